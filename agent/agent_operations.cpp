#include "agent/agent_operations.h"

#include "agent/ansi_path.h"
#include "agent/operation_results.h"
#include "framework/owners.h"
#include "framework/platform.h"
#include "framework/result.h"

namespace vyx::agent {

// Each operation reads GetLastError() immediately after its Win32 call, before
// anything else (releasing the ANSI copies included) can change it.

HRESULT Move_File(BSTR sourceName, BSTR destName, long /*lFlags: the move never depends on it*/) {
    AnsiArguments<2> paths;
    VYX_RETURN_IF_FAILED(paths.PrepareFileNames({sourceName, destName}));
    if (platform::MoveFileA(paths[0], paths[1])) {
        return S_OK;
    }
    return FacilityWin32Result(::GetLastError());
}

HRESULT Create_Folder(BSTR newFolderName) {
    AnsiArguments<1> paths;
    VYX_RETURN_IF_FAILED(paths.PrepareFileNames({newFolderName}));
    if (platform::CreateDirectoryA(paths[0], nullptr)) {
        return S_OK;
    }
    return BareCodeResult(::GetLastError());
}

HRESULT Delete_File(BSTR fileName) {
    AnsiArguments<1> paths;
    VYX_RETURN_IF_FAILED(paths.PrepareFileNames({fileName}));
    if (platform::DeleteFileA(paths[0])) {
        return S_OK;
    }
    return BareCodeResult(::GetLastError());
}

HRESULT Copy_File(BSTR sourceName, BSTR destName, long bFailIfExists) {
    AnsiArguments<2> paths;
    VYX_RETURN_IF_FAILED(paths.PrepareFileNames({sourceName, destName}));
    if (platform::CopyFileA(paths[0], paths[1], bFailIfExists)) {
        return S_OK;
    }
    return FacilityWin32Result(::GetLastError());
}

HRESULT CheckWhetherFileExists(BSTR fileName) {
    AnsiArguments<1> paths;
    VYX_RETURN_IF_FAILED(paths.PrepareFileNames({fileName}));
    if (platform::GetFileAttributesA(paths[0]) != INVALID_FILE_ATTRIBUTES) {
        return S_OK;
    }
    return ExistenceResult(::GetLastError());
}

HRESULT WriteStrValToHKLM(BSTR keyName, BSTR valueName, BSTR value) {
    AnsiArguments<3> text;
    // The key and the value's name are names; the value is data, written with
    // its explicit size, so no length of names applies to it.
    VYX_RETURN_IF_FAILED(text.Prepare(
        {keyName, valueName, value},
        {ArgumentKind::RegistryName, ArgumentKind::RegistryName, ArgumentKind::RegistryText}));

    // Declared after the copies, so the key is closed before they are released.
    UniqueRegistryKey key;
    const LONG created =
        platform::RegCreateKeyExA(HKEY_LOCAL_MACHINE, text[0], 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (created != ERROR_SUCCESS) {
        key.release(); // not opened: whatever the slot holds is no handle of ours
        return E_FAIL;
    }
    // The stored size counts the NUL, so the value keeps its terminator.
    const DWORD size = static_cast<DWORD>(::lstrlenA(text[2])) + 1;
    const LONG written = ::RegSetValueExA(key.get(), text[1], 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(text[2]), size);
    return written == ERROR_SUCCESS ? S_OK : E_FAIL;
}

} // namespace vyx::agent
