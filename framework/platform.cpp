#include "framework/platform.h"

namespace vyx::platform {

constinit Seams seams{};

namespace {

LONG& Counter(Resource resource) {
    return const_cast<LONG&>(seams.outstanding[static_cast<unsigned>(resource)]);
}

} // namespace

bool InjectFault(Call call) {
    if (seams.faults.countdown == 0 || (seams.faults.calls & CallBit(call)) == 0) {
        return false;
    }
    if (InterlockedDecrement(&seams.faults.countdown) != 0) {
        return false;
    }
    InterlockedIncrement(&seams.faults.injected);
    return true;
}

bool FailWithoutErrorCode(Call call) {
    if ((seams.failWithoutErrorCode & CallBit(call)) == 0) {
        return false;
    }
    ::SetLastError(ERROR_SUCCESS);
    return true;
}

void Account(Resource resource, LONG delta) {
    InterlockedExchangeAdd(&Counter(resource), delta);
}

LONG Outstanding(Resource resource) {
    return InterlockedCompareExchange(&Counter(resource), 0, 0);
}

void ReadSystemFacts(SystemFacts& facts) {
    ZeroMemory(&facts, sizeof facts);
    facts.version.dwOSVersionInfoSize = sizeof facts.version;
    if (seams.readSystemFacts) {
        seams.readSystemFacts(facts);
        return;
    }
    if (!::GetVersionExA(&facts.version)) {
        ZeroMemory(&facts.version, sizeof facts.version);
        facts.version.dwOSVersionInfoSize = sizeof facts.version;
    }
    ::GetSystemInfo(&facts.system);
}

HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize) {
    if (InjectFault(Call::HeapCreate)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE heap = ::HeapCreate(options, initialSize, maximumSize);
    if (heap) {
        Account(Resource::Heap, 1);
    }
    return heap;
}

BOOL HeapDestroy(HANDLE heap) {
    BOOL destroyed = ::HeapDestroy(heap);
    if (destroyed) {
        Account(Resource::Heap, -1);
    }
    return destroyed;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    if (InjectFault(Call::HeapAlloc)) {
        return nullptr;
    }
    LPVOID block = ::HeapAlloc(heap, flags, size);
    if (block) {
        Account(Resource::HeapBlock, 1);
    }
    return block;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
    if (InjectFault(Call::HeapReAlloc)) {
        return nullptr;
    }
    return ::HeapReAlloc(heap, flags, block, size);
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    BOOL freed = ::HeapFree(heap, flags, block);
    if (freed && block) {
        Account(Resource::HeapBlock, -1);
    }
    return freed;
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
    if (InjectFault(Call::CoTaskMemAlloc)) {
        return nullptr;
    }
    LPVOID block = ::CoTaskMemAlloc(size);
    if (block) {
        Account(Resource::TaskMemory, 1);
    }
    return block;
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
    if (InjectFault(Call::CoTaskMemRealloc)) {
        return nullptr;
    }
    LPVOID resized = ::CoTaskMemRealloc(block, size);
    if (resized && !block) {
        Account(Resource::TaskMemory, 1);
    }
    return resized;
}

void CoTaskMemFree(LPVOID block) {
    if (block) {
        Account(Resource::TaskMemory, -1);
    }
    ::CoTaskMemFree(block);
}

BSTR SysAllocString(const OLECHAR* text) {
    if (InjectFault(Call::SysAllocString)) {
        return nullptr;
    }
    BSTR copy = ::SysAllocString(text);
    if (copy) {
        Account(Resource::Bstr, 1);
    }
    return copy;
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (InjectFault(Call::SysAllocString)) {
        return nullptr;
    }
    BSTR copy = ::SysAllocStringLen(text, length);
    if (copy) {
        Account(Resource::Bstr, 1);
    }
    return copy;
}

void SysFreeString(BSTR text) {
    if (text) {
        Account(Resource::Bstr, -1);
    }
    ::SysFreeString(text);
}

void AdoptBstr(BSTR text) {
    if (text) {
        Account(Resource::Bstr, 1);
    }
}

LONG RegOpenKeyExA(HKEY parent, LPCSTR name, DWORD options, REGSAM access, PHKEY key) {
    if (InjectFault(Call::RegOpenKeyEx)) {
        *key = nullptr;
        return ERROR_OUTOFMEMORY;
    }
    LONG status = ::RegOpenKeyExA(parent, name, options, access, key);
    if (status == ERROR_SUCCESS) {
        Account(Resource::RegistryKey, 1);
    }
    return status;
}

LONG RegCreateKeyExA(HKEY parent, LPCSTR name, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY key,
                     LPDWORD disposition) {
    if (InjectFault(Call::RegCreateKeyEx)) {
        *key = nullptr;
        return ERROR_OUTOFMEMORY;
    }
    LONG status = ::RegCreateKeyExA(parent, name, reserved, keyClass, options, access, security,
                                    key, disposition);
    if (status == ERROR_SUCCESS) {
        Account(Resource::RegistryKey, 1);
    }
    return status;
}

LONG RegCloseKey(HKEY key) {
    LONG status = ::RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
        Account(Resource::RegistryKey, -1);
    }
    return status;
}

LONG RegOverridePredefKey(HKEY key, HKEY newKey) {
    if (newKey && InjectFault(Call::RegOverridePredefKey)) {
        return ERROR_OUTOFMEMORY;
    }
    LONG status = ::RegOverridePredefKey(key, newKey);
    if (status == ERROR_SUCCESS) {
        Account(Resource::ClassesRootOverride, newKey ? 1 : -1);
    }
    return status;
}

HMODULE LoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags) {
    if (InjectFault(Call::LoadLibraryEx)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (FailWithoutErrorCode(Call::LoadLibraryEx)) {
        return nullptr;
    }
    HMODULE module = ::LoadLibraryExA(path, file, flags);
    if (module) {
        Account(Resource::Library, 1);
    }
    return module;
}

HMODULE LoadLibraryA(LPCSTR path) {
    if (InjectFault(Call::LoadLibraryEx)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (FailWithoutErrorCode(Call::LoadLibraryEx)) {
        return nullptr;
    }
    HMODULE module = ::LoadLibraryA(path);
    if (module) {
        Account(Resource::Library, 1);
    }
    return module;
}

BOOL FreeLibrary(HMODULE module) {
    BOOL freed = ::FreeLibrary(module);
    if (freed) {
        Account(Resource::Library, -1);
    }
    return freed;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (InjectFault(Call::FindResource)) {
        ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (FailWithoutErrorCode(Call::FindResource)) {
        return nullptr;
    }
    return ::FindResourceA(module, name, type);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    if (InjectFault(Call::LoadResource)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (FailWithoutErrorCode(Call::LoadResource)) {
        return nullptr;
    }
    return ::LoadResource(module, resource);
}

BOOL MoveFileA(LPCSTR source, LPCSTR destination) {
    if (FailWithoutErrorCode(Call::MoveFile)) {
        return FALSE;
    }
    return ::MoveFileA(source, destination);
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    if (FailWithoutErrorCode(Call::CreateDirectory)) {
        return FALSE;
    }
    return ::CreateDirectoryA(path, security);
}

BOOL DeleteFileA(LPCSTR path) {
    if (FailWithoutErrorCode(Call::DeleteFile)) {
        return FALSE;
    }
    return ::DeleteFileA(path);
}

BOOL CopyFileA(LPCSTR source, LPCSTR destination, BOOL failIfExists) {
    if (FailWithoutErrorCode(Call::CopyFile)) {
        return FALSE;
    }
    return ::CopyFileA(source, destination, failIfExists);
}

DWORD GetFileAttributesA(LPCSTR path) {
    if (FailWithoutErrorCode(Call::GetFileAttributes)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return ::GetFileAttributesA(path);
}

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** library) {
    if (InjectFault(Call::LoadTypeLib)) {
        *library = nullptr;
        return E_OUTOFMEMORY;
    }
    return ::LoadTypeLib(path, library);
}

HRESULT LoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** library) {
    if (InjectFault(Call::LoadTypeLibEx)) {
        *library = nullptr;
        return E_OUTOFMEMORY;
    }
    if (seams.loadTypeLibEx) {
        return seams.loadTypeLibEx(path, kind, library);
    }
    return ::LoadTypeLibEx(path, kind, library);
}

HRESULT RegisterTypeLib(ITypeLib* library, OLECHAR* path, OLECHAR* helpDirectory) {
    if (InjectFault(Call::RegisterTypeLib)) {
        return TYPE_E_REGISTRYACCESS;
    }
    return ::RegisterTypeLib(library, path, helpDirectory);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR narrow,
                        int narrowSize, LPCSTR defaultChar, LPBOOL usedDefault) {
    if (seams.narrowing.recording) {
        const LONG slot = InterlockedIncrement(&seams.narrowing.count) - 1;
        if (slot <
            static_cast<LONG>(sizeof seams.narrowing.calls / sizeof seams.narrowing.calls[0])) {
            seams.narrowing.calls[slot] = {codePage, flags, defaultChar != nullptr,
                                           usedDefault != nullptr};
        }
    }
    if (InjectFault(Call::WideCharToMultiByte)) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return ::WideCharToMultiByte(codePage, flags, wide, wideLength, narrow, narrowSize, defaultChar,
                                 usedDefault);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR narrow, int narrowLength, LPWSTR wide,
                        int wideSize) {
    if (InjectFault(Call::MultiByteToWideChar)) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return ::MultiByteToWideChar(codePage, flags, narrow, narrowLength, wide, wideSize);
}

} // namespace vyx::platform
