#include "registration/type_library_registration.h"

#include "framework/owners.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/server_module.h"
#include "registration/module_path.h"
#include "registration/type_library_paths.h"

namespace vyx {

namespace {

using UnRegisterTypeLibFunction = HRESULT(WINAPI*)(REFGUID libraryId, WORD major, WORD minor,
                                                   LCID locale, SYSKIND kind);

HRESULT LoadTypeLibraryFrom(const char* path, WideText& widePath, ComPtr<ITypeLib>& library) {
    VYX_RETURN_IF_FAILED(WidenText(path, widePath));
    // The platform's loader overruns its own buffers on a longer path.
    VYX_RETURN_IF_FAILED(CheckPathFitsPlatform(widePath.get()));
    return platform::LoadTypeLib(widePath.get(), library.put());
}

// Looked up at run time: an older system's oleaut32 has no UnRegisterTypeLib,
// and the registration then simply stays.
void RemoveRegistration(const TLIBATTR& attributes) {
    UniqueLibrary automation(platform::LoadLibraryA("oleaut32.dll"));
    if (!automation) {
        return;
    }
    FARPROC found = ::GetProcAddress(automation.get(), "UnRegisterTypeLib");
    if (!found) {
        return;
    }
    auto unregister =
        reinterpret_cast<UnRegisterTypeLibFunction>(reinterpret_cast<void (*)()>(found));
    unregister(attributes.guid, attributes.wMajorVerNum, attributes.wMinorVerNum, attributes.lcid,
               attributes.syskind);
}

} // namespace

HRESULT LoadModuleTypeLibrary(BSTR* typeLibPath, ITypeLib** typeLib) {
    *typeLibPath = nullptr;
    *typeLib = nullptr;
    AnsiText modulePath;
    VYX_RETURN_IF_FAILED(GetModulePath(serverModule.typeLibInstance, modulePath));

    // For the DLL's own path the platform reads the module's TYPELIB resource.
    WideText widePath;
    ComPtr<ITypeLib> library;
    HRESULT loaded = LoadTypeLibraryFrom(modulePath.get(), widePath, library);
    if (FAILED(loaded)) {
        AnsiText tlbPath;
        VYX_RETURN_IF_FAILED(MakeTypeLibraryFilePath(modulePath.get(), tlbPath));
        loaded = LoadTypeLibraryFrom(tlbPath.get(), widePath, library);
        VYX_RETURN_IF_FAILED(loaded);
    }
    BSTR path = platform::SysAllocString(widePath.get());
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, path);
    *typeLibPath = path;
    *typeLib = library.release();
    return loaded;
}

HRESULT RegisterTypeLibrary() {
    UniqueBstr path;
    ComPtr<ITypeLib> library;
    VYX_RETURN_IF_FAILED(LoadModuleTypeLibrary(path.put(), library.put()));
    WideText helpDirectory;
    VYX_RETURN_IF_FAILED(MakeHelpDirectory(path.get(), helpDirectory));
    return platform::RegisterTypeLib(library.get(), path.get(), helpDirectory.get());
}

HRESULT UnregisterTypeLibrary() {
    UniqueBstr path;
    ComPtr<ITypeLib> library;
    const HRESULT loaded = LoadModuleTypeLibrary(path.put(), library.put());
    VYX_RETURN_IF_FAILED(loaded);
    TLIBATTR* attributes = nullptr;
    if (SUCCEEDED(library.get()->GetLibAttr(&attributes))) {
        RemoveRegistration(*attributes);
        library.get()->ReleaseTLibAttr(attributes);
    }
    return loaded;
}

} // namespace vyx
