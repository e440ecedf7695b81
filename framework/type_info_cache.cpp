#include "framework/type_info_cache.h"

#include "framework/owners.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/server_module.h"

namespace vyx {

namespace {

static_assert(sizeof(NameCacheEntry) == 12, "a name cache entry is three 32-bit fields");

constexpr DWORD kCountSize = sizeof(LONG);

LONG& EntryCount(NameCacheEntry* entries) {
    return *reinterpret_cast<LONG*>(reinterpret_cast<BYTE*>(entries) - kCountSize);
}

NameCacheEntry* AllocateNameCache(WORD count) {
    void* block = ModuleAlloc(kCountSize + sizeof(NameCacheEntry) * count);
    if (!block) {
        return nullptr;
    }
    auto* entries = reinterpret_cast<NameCacheEntry*>(static_cast<BYTE*>(block) + kCountSize);
    EntryCount(entries) = count;
    for (WORD index = 0; index < count; ++index) {
        entries[index] = {nullptr, 0, 0};
    }
    return entries;
}

void ReadEntry(ITypeInfo* typeInfo, UINT index, NameCacheEntry& entry) {
    FUNCDESC* function = nullptr;
    if (FAILED(typeInfo->GetFuncDesc(index, &function))) {
        return;
    }
    BSTR name = nullptr;
    if (SUCCEEDED(typeInfo->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr))) {
        platform::AdoptBstr(name);
        entry = {name, static_cast<LONG>(::SysStringLen(name)), function->memid};
    }
    typeInfo->ReleaseFuncDesc(function);
}

// The library from the TYPELIB resource of the module's own file, loaded by
// path and registered nowhere. Looking it up by its identifier instead would
// read HKEY_CLASSES_ROOT, into which the user's own classes are merged: in the
// elevated process a per-user TypeLib key would choose the file, and with it
// which method and argument types ITypeInfo::Invoke calls.
HRESULT LoadModuleLibrary(const TypeInfoCache& cache, ComPtr<ITypeLib>& library) {
    // The loader reads no longer path (nor is one ever registered).
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(serverModule.typeLibInstance, path, MAX_PATH);
    if (length == 0) {
        return HresultFromLastError(::GetLastError(), E_FAIL);
    }
    VYX_RETURN_HR_IF(HresultFromWin32(ERROR_FILENAME_EXCED_RANGE), length >= MAX_PATH);
    VYX_RETURN_IF_FAILED(platform::LoadTypeLibEx(path, REGKIND_NONE, library.put()));
    // The library must be the one the record names, in a version that
    // registered lookup would accept: the same major version, the same or a
    // later minor one. Another is answered as a missing registration is.
    TLIBATTR* attributes = nullptr;
    VYX_RETURN_IF_FAILED(library.get()->GetLibAttr(&attributes));
    const bool named = IsEqualGUID(attributes->guid, *cache.libraryGuid) &&
                       attributes->wMajorVerNum == cache.majorVersion &&
                       attributes->wMinorVerNum >= cache.minorVersion;
    library.get()->ReleaseTLibAttr(attributes);
    if (!named) {
        library.reset();
        return TYPE_E_LIBNOTREGISTERED;
    }
    return S_OK;
}

// Runs under moduleLock. The record keeps the ITypeInfo2 form when there is one.
// The locale served for a lookup by identifier; a library loaded from a file
// is the one the file holds, whatever the locale.
HRESULT LoadTypeInfo(TypeInfoCache& cache, LCID /*locale*/) {
    ComPtr<ITypeLib> library;
    VYX_RETURN_IF_FAILED(LoadModuleLibrary(cache, library));
    ComPtr<ITypeInfo> typeInfo;
    VYX_RETURN_IF_FAILED(library.get()->GetTypeInfoOfGuid(*cache.interfaceGuid, typeInfo.put()));
    ComPtr<ITypeInfo2> typeInfo2;
    const HRESULT asTypeInfo2 = typeInfo.get()->QueryInterface(IID_ITypeInfo2, typeInfo2.putVoid());
    ITypeInfo* kept =
        SUCCEEDED(asTypeInfo2) && typeInfo2 ? typeInfo2.release() : typeInfo.release();
    BuildNameCache(cache, kept);
    __atomic_store_n(&cache.typeInfo, kept, __ATOMIC_RELEASE);
    return S_OK;
}

} // namespace

ITypeInfo* LoadedTypeInfo(const TypeInfoCache& cache) {
    return __atomic_load_n(&cache.typeInfo, __ATOMIC_ACQUIRE);
}

bool ReleaseScheduled(const TypeInfoCache& cache) {
    return __atomic_load_n(&cache.releaseScheduled, __ATOMIC_ACQUIRE) != FALSE;
}

HRESULT EnsureTypeInfo(TypeInfoCache& cache, LCID locale) {
    // A loaded record whose release could not be listed still comes through,
    // so that a later call lists it.
    if (LoadedTypeInfo(cache) && ReleaseScheduled(cache)) {
        return S_OK;
    }
    ::EnterCriticalSection(&serverModule.moduleLock);
    const HRESULT result = cache.typeInfo ? S_OK : LoadTypeInfo(cache, locale);
    const bool schedule = !cache.releaseScheduled;
    cache.releaseScheduled = TRUE;
    ::LeaveCriticalSection(&serverModule.moduleLock);

    // Pushed outside the lock (the push takes moduleLock itself), once per
    // record: a retry after a failed load must not grow the list. Only a push
    // that failed leaves the way open for a later pass to try again.
    if (schedule &&
        FAILED(PushTermFunction(ReleaseTypeInfoCache, reinterpret_cast<DWORD_PTR>(&cache)))) {
        ::EnterCriticalSection(&serverModule.moduleLock);
        cache.releaseScheduled = FALSE;
        ::LeaveCriticalSection(&serverModule.moduleLock);
    }
    return result;
}

void BuildNameCache(TypeInfoCache& cache, ITypeInfo* typeInfo) {
    TYPEATTR* attributes = nullptr;
    if (FAILED(typeInfo->GetTypeAttr(&attributes))) {
        return;
    }
    const WORD count = attributes->cFuncs;
    cache.nameCache = count > 0 ? AllocateNameCache(count) : nullptr;
    cache.nameCount = cache.nameCache ? count : 0;
    for (LONG index = 0; index < cache.nameCount; ++index) {
        ReadEntry(typeInfo, static_cast<UINT>(index), cache.nameCache[index]);
    }
    typeInfo->ReleaseTypeAttr(attributes);
}

const NameCacheEntry* FindCachedName(const TypeInfoCache& cache, const OLECHAR* name) {
    const LONG length = ::lstrlenW(name);
    for (LONG index = cache.nameCount; index-- > 0;) {
        const NameCacheEntry& entry = cache.nameCache[index];
        if (entry.memberName && entry.nameLength == length &&
            memcmp(entry.memberName, name, sizeof(OLECHAR) * length) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

void FreeNameCache(NameCacheEntry* entries) {
    for (LONG index = EntryCount(entries); index-- > 0;) {
        platform::SysFreeString(entries[index].memberName);
    }
    ModuleFree(&EntryCount(entries));
}

void ReleaseTypeInfoCache(DWORD_PTR record) {
    auto& cache = *reinterpret_cast<TypeInfoCache*>(record);
    if (cache.typeInfo) {
        cache.typeInfo->Release();
        cache.typeInfo = nullptr;
    }
    if (cache.nameCache) {
        FreeNameCache(cache.nameCache);
        cache.nameCache = nullptr;
    }
    cache.nameCount = 0;
    cache.releaseScheduled = FALSE;
}

} // namespace vyx
