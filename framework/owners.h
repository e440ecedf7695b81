#pragma once
// Owners of the server's resources: the generic UniqueResource with one small
// traits type per kind of handle. Each releases through the platform seam, so
// that the seam's accounting sees every release.

#include "framework/platform.h"
#include "framework/server_module.h"
#include "framework/unique_resource.h"

namespace vyx {

struct RegistryKeyTraits {
    using Type = HKEY;
    static LONG Close(HKEY key) { return platform::RegCloseKey(key); }
};

struct BstrTraits {
    using Type = BSTR;
    static int Close(BSTR text) {
        platform::SysFreeString(text);
        return 0;
    }
};

struct LibraryTraits {
    using Type = HMODULE;
    static BOOL Close(HMODULE module) { return platform::FreeLibrary(module); }
};

template <typename T> struct TaskMemoryTraits {
    using Type = T*;
    static int Close(T* block) {
        platform::CoTaskMemFree(block);
        return 0;
    }
};

template <typename T> struct ModuleBlockTraits {
    using Type = T*;
    static int Close(T* block) {
        ModuleFree(block);
        return 0;
    }
};

// A predefined key that RegOverridePredefKey redirected: going, it gets its
// default mapping back.
struct PredefinedKeyOverrideTraits {
    using Type = HKEY;
    static LONG Close(HKEY key) { return platform::RegOverridePredefKey(key, nullptr); }
};

// A file opened to tell which file a path names.
struct FileHandleTraits {
    using Type = HANDLE;
    static BOOL Close(HANDLE file) { return ::CloseHandle(file); }
};

using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;
using UniquePredefinedKeyOverride = UniqueResource<PredefinedKeyOverrideTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueBstr = UniqueResource<BstrTraits>;
using UniqueLibrary = UniqueResource<LibraryTraits>;
template <typename T> using UniqueTaskMemory = UniqueResource<TaskMemoryTraits<T>>;
template <typename T> using UniqueModuleBlock = UniqueResource<ModuleBlockTraits<T>>;

} // namespace vyx
