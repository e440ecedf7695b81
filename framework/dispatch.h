#pragma once
// The server's four IDispatch operations, served from its one TypeInfoCache
// (agentTypeInfo): names are looked up in its name cache or its type
// information, calls are made by the type information through the slots of
// the interface pointer they arrive on.

#include <windows.h>
#include <oleauto.h>

namespace vyx {

HRESULT DispatchGetTypeInfoCount(UINT* count);
HRESULT DispatchGetTypeInfo(UINT index, LCID locale, ITypeInfo** out);
HRESULT DispatchGetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount, LCID locale,
                              DISPID* ids);
// `instance` is the interface pointer on which Invoke was called.
HRESULT DispatchInvoke(IDispatch* instance, DISPID memberId, REFIID riid, LCID locale, WORD flags,
                       DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                       UINT* argumentError);

} // namespace vyx
