#pragma once
/* The stub that COM gets for each of the agent's interfaces: the run time's
   plain stub for the agent's own methods, and for the four IDispatch methods a
   stub of the platform's IDispatch marshaler on the same object, made on the
   first IDispatch call and kept for the stub's life. Shared by the proxy's C
   files and its C++ one. */

#include <windows.h>
#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Takes over `plain` (the run time's plain stub of an agent interface, made
   for `server`) and hands out the stub that wraps it. On failure `plain` is
   released and *stub is null. */
HRESULT WINAPI WrapPlainStub(IRpcStubBuffer* plain, IUnknown* server, IRpcStubBuffer** stub);

/* The IDispatch stubs made so far by the wrapping stubs of this module, for
   the tests: one per stub that has served an IDispatch call. */
LONG WINAPI ProxyDispatchStubsMade(void);

#ifdef __cplusplus
}
#endif
