#include "framework/dispatch.h"

#include "framework/type_info_cache.h"

namespace vyx {

namespace {

// The type information, loading it first if need be; null with the loader's
// error in `result` when it cannot be had.
ITypeInfo* RequireTypeInfo(LCID locale, HRESULT& result) {
    result = S_OK;
    ITypeInfo* typeInfo = LoadedTypeInfo(agentTypeInfo);
    if (typeInfo && ReleaseScheduled(agentTypeInfo)) {
        return typeInfo;
    }
    result = EnsureTypeInfo(agentTypeInfo, locale);
    return LoadedTypeInfo(agentTypeInfo);
}

} // namespace

HRESULT DispatchGetTypeInfoCount(UINT* count) {
    if (!count) {
        return E_POINTER;
    }
    *count = 1;
    return S_OK;
}

// Every index is answered with the one type information.
HRESULT DispatchGetTypeInfo(UINT /*index*/, LCID locale, ITypeInfo** out) {
    if (!out) {
        return E_POINTER;
    }
    HRESULT result;
    ITypeInfo* typeInfo = RequireTypeInfo(locale, result);
    *out = typeInfo;
    if (!typeInfo) {
        return result;
    }
    typeInfo->AddRef();
    return S_OK;
}

HRESULT DispatchGetIDsOfNames(REFIID /*riid*/, LPOLESTR* names, UINT nameCount, LCID locale,
                              DISPID* ids) {
    if (!names || !ids) {
        return E_POINTER;
    }
    HRESULT result;
    ITypeInfo* typeInfo = RequireTypeInfo(locale, result);
    if (!typeInfo) {
        return result;
    }
    // The count is taken as signed: a count past 0x7FFFFFFF names nothing.
    for (int index = 0; index < static_cast<int>(nameCount); ++index) {
        if (const NameCacheEntry* entry = FindCachedName(agentTypeInfo, names[index])) {
            ids[index] = entry->memberId;
            continue;
        }
        // The type information resolves the whole array at once: the first name
        // as a member, the others as its parameters, without regard to case.
        result = typeInfo->GetIDsOfNames(names, nameCount, ids);
        if (FAILED(result)) {
            return result;
        }
    }
    return result;
}

HRESULT DispatchInvoke(IDispatch* instance, DISPID memberId, REFIID /*riid*/, LCID locale,
                       WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                       UINT* argumentError) {
    HRESULT loaded;
    ITypeInfo* typeInfo = RequireTypeInfo(locale, loaded);
    if (!typeInfo) {
        return loaded;
    }
    return typeInfo->Invoke(instance, memberId, flags, parameters, result, exception,
                            argumentError);
}

} // namespace vyx
