#include "registration/script_resource.h"

#include <cstring>

#include "framework/exact_ansi.h"
#include "framework/owners.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/server_module.h"
#include "registration/module_path.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/replacement_map.h"
#include "registration/script/run_script.h"

namespace vyx {

namespace {

constexpr char kScriptResourceType[] = "REGISTRY";
constexpr wchar_t kModuleVariable[] = L"Module";

HRESULT LastErrorResult() {
    return HresultFromLastError(::GetLastError(), E_FAIL);
}

// The resource's bytes with a terminator behind them: the resource has none of
// its own, and nothing beyond its size may be read.
HRESULT CopyScriptText(HMODULE module, WORD resourceId, AnsiText& text) {
    HRSRC resource =
        platform::FindResourceA(module, MAKEINTRESOURCEA(resourceId), kScriptResourceType);
    if (!resource) {
        return LastErrorResult();
    }
    HGLOBAL loaded = platform::LoadResource(module, resource);
    if (!loaded) {
        return LastErrorResult();
    }
    const void* bytes = ::LockResource(loaded);
    if (!bytes) {
        return LastErrorResult();
    }
    const DWORD size = ::SizeofResource(module, resource);
    text = AllocateText<char>(size + 1);
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.get());
    memcpy(text.get(), bytes, size);
    text.get()[size] = '\0';
    return S_OK;
}

} // namespace

void DoubleQuotes(wchar_t* destination, const wchar_t* source) {
    for (; *source; ++source) {
        *destination++ = *source;
        if (*source == L'\'') {
            *destination++ = L'\'';
        }
    }
    *destination = L'\0';
}

HRESULT RunScriptFromModule(ReplacementMap& map, const wchar_t* widePath, WORD resourceId,
                            bool registering) {
    // Opened through a file function, so named in that function's code page.
    AnsiText path;
    VYX_RETURN_IF_FAILED(NarrowText(FileApisCodePage(), widePath, path));
    RegistryScriptParser parser{nullptr, &map};

    HMODULE loaded = platform::LoadLibraryExA(path.get(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!loaded) {
        return LastErrorResult();
    }
    UniqueLibrary module(loaded);
    AnsiText text;
    VYX_RETURN_IF_FAILED(CopyScriptText(module.get(), resourceId, text));
    return RunScript(parser, text.get(), registering);
}

HRESULT RunScriptResource(WORD resourceId, bool registering) {
    ReplacementMap map;
    AnsiText modulePath;
    VYX_RETURN_IF_FAILED(GetModulePath(serverModule.moduleInstance, modulePath));
    WideText widePath;
    VYX_RETURN_IF_FAILED(WidenText(modulePath.get(), widePath));
    WideText escapedPath =
        AllocateText<wchar_t>(2 * static_cast<DWORD>(::lstrlenW(widePath.get())) + 1);
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, escapedPath.get());
    DoubleQuotes(escapedPath.get(), widePath.get());
    // Not checked: without the entry the script fails at its first "%MODULE%".
    map.Insert(kModuleVariable, escapedPath.get());
    // The file is opened under the path as it is, without doubled apostrophes.
    return RunScriptFromModule(map, widePath.get(), resourceId, registering);
}

} // namespace vyx
