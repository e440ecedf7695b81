#pragma once
// The owners of framework/unique_resource.h for programs outside the DLL (the
// client, the build-time tools and the tests): the same template, with traits
// that call the platform directly. Code inside the DLL uses framework/owners.h,
// whose owners release through the platform seam instead.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "framework/unique_resource.h"

namespace vyx::plain {

struct RegistryKeyTraits {
    using Type = HKEY;
    static LONG Close(HKEY key) { return ::RegCloseKey(key); }
};

struct BstrTraits {
    using Type = BSTR;
    static int Close(BSTR text) {
        ::SysFreeString(text);
        return 0;
    }
};

struct LibraryTraits {
    using Type = HMODULE;
    static BOOL Close(HMODULE module) { return ::FreeLibrary(module); }
};

// A block from LocalAlloc, as FormatMessage and the security functions hand out.
template <typename T> struct LocalMemoryTraits {
    using Type = T*;
    static HLOCAL Close(T* block) { return ::LocalFree(block); }
};

// A kernel object (process, file, snapshot). Calls that report failure with
// INVALID_HANDLE_VALUE hand their result over as null (WithoutInvalidHandle).
struct HandleTraits {
    using Type = HANDLE;
    static BOOL Close(HANDLE handle) { return ::CloseHandle(handle); }
};
inline HANDLE WithoutInvalidHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;
using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueBstr = UniqueResource<BstrTraits>;
using UniqueLibrary = UniqueResource<LibraryTraits>;
template <typename T> using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<T>>;
using vyx::ComPtr;

// COM on the calling thread for the life of the object; uninitialised again
// only when the initialisation succeeded.
class ComApartment {
public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED)
        : result_(::CoInitializeEx(nullptr, model)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

} // namespace vyx::plain
