#include "registration/registered_module.h"

#include "framework/owners.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "registration/module_path.h"

#include <utility>

namespace vyx {

namespace {

constexpr char kClassesKeyPrefix[] = "Software\\Classes\\CLSID\\";
constexpr char kServerKeySuffix[] = "\\InprocServer32";
constexpr int kGuidTextLength = 38; // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}

HRESULT LastErrorResult() {
    return HresultFromLastError(::GetLastError(), E_FAIL);
}

// Software\Classes\CLSID\{clsid}\InprocServer32, all of it ASCII.
void ServerKeyName(
    REFCLSID clsid,
    char (&name)[sizeof kClassesKeyPrefix + kGuidTextLength + sizeof kServerKeySuffix]) {
    wchar_t guid[kGuidTextLength + 1] = {};
    ::StringFromGUID2(clsid, guid, kGuidTextLength + 1);
    char* out = name;
    for (const char* in = kClassesKeyPrefix; *in; ++in) {
        *out++ = *in;
    }
    for (const wchar_t* in = guid; *in; ++in) {
        *out++ = static_cast<char>(*in);
    }
    for (const char* in = kServerKeySuffix; *in; ++in) {
        *out++ = *in;
    }
    *out = '\0';
}

// The server value as a path: nothing (`path` empty) when the class names no
// server; expanded when the value is REG_EXPAND_SZ; without the quotes around it.
HRESULT ReadRegisteredPath(REFCLSID clsid, WideText& path, bool& text) {
    path.reset();
    text = true;
    char keyName[sizeof kClassesKeyPrefix + kGuidTextLength + sizeof kServerKeySuffix];
    ServerKeyName(clsid, keyName);
    UniqueRegistryKey key;
    const LONG opened =
        platform::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    VYX_RETURN_IF_FAILED(HresultFromRegistryStatus(opened));
    DWORD type = 0;
    DWORD size = 0;
    LONG queried = ::RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &size);
    if (queried == ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    VYX_RETURN_IF_FAILED(HresultFromRegistryStatus(queried));
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        text = false;
        return S_OK;
    }
    // Room for a terminator that the stored text may lack.
    const DWORD characters = size / sizeof(wchar_t) + 1;
    WideText value = AllocateText<wchar_t>(characters);
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, value.get());
    DWORD read = size;
    queried = ::RegQueryValueExW(key.get(), nullptr, nullptr, &type,
                                 reinterpret_cast<BYTE*>(value.get()), &read);
    VYX_RETURN_IF_FAILED(HresultFromRegistryStatus(queried));
    value.get()[read / sizeof(wchar_t)] = L'\0'; // read <= size: within the block
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ::ExpandEnvironmentStringsW(value.get(), nullptr, 0);
        VYX_RETURN_HR_IF(LastErrorResult(), needed == 0);
        WideText expanded = AllocateText<wchar_t>(needed);
        VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, expanded.get());
        VYX_RETURN_HR_IF(LastErrorResult(),
                         ::ExpandEnvironmentStringsW(value.get(), expanded.get(), needed) == 0);
        value = std::move(expanded);
    }
    // A path in quotes names the file inside them.
    wchar_t* start = value.get();
    const int length = ::lstrlenW(start);
    if (length >= 2 && start[0] == L'"' && start[length - 1] == L'"') {
        start[length - 1] = L'\0';
        ++start;
    }
    if (*start == L'\0') {
        return S_OK; // an empty server names no file
    }
    path = AllocateText<wchar_t>(static_cast<DWORD>(::lstrlenW(start)) + 1);
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, path.get());
    ::lstrcpyW(path.get(), start);
    return S_OK;
}

struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

// The file's identity, when the system can open it for no access at all.
bool IdentifyFile(const wchar_t* path, FileIdentity& identity) {
    HANDLE opened = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return false;
    }
    UniqueFileHandle file(opened);
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(file.get(), &information)) {
        return false;
    }
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
                information.nFileIndexLow};
    return true;
}

HRESULT FullPath(const wchar_t* path, WideText& full) {
    const DWORD needed = ::GetFullPathNameW(path, 0, nullptr, nullptr);
    VYX_RETURN_HR_IF(LastErrorResult(), needed == 0);
    full = AllocateText<wchar_t>(needed);
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, full.get());
    const DWORD written = ::GetFullPathNameW(path, needed, full.get(), nullptr);
    VYX_RETURN_HR_IF(LastErrorResult(), written == 0 || written >= needed);
    return S_OK;
}

HRESULT SameFile(const wchar_t* registered, const wchar_t* own, bool& same) {
    FileIdentity registeredFile{};
    FileIdentity ownFile{};
    if (IdentifyFile(registered, registeredFile) && IdentifyFile(own, ownFile)) {
        same = registeredFile.volume == ownFile.volume &&
               registeredFile.indexHigh == ownFile.indexHigh &&
               registeredFile.indexLow == ownFile.indexLow;
        return S_OK;
    }
    // A file that cannot be opened is told by its name.
    WideText registeredFull;
    WideText ownFull;
    VYX_RETURN_IF_FAILED(FullPath(registered, registeredFull));
    VYX_RETURN_IF_FAILED(FullPath(own, ownFull));
    same = ::lstrcmpiW(registeredFull.get(), ownFull.get()) == 0;
    return S_OK;
}

} // namespace

HRESULT CheckRegisteredServerIs(REFCLSID clsid, HMODULE module) {
    WideText registered;
    bool text = true;
    VYX_RETURN_IF_FAILED(ReadRegisteredPath(clsid, registered, text));
    VYX_RETURN_HR_IF(kAnotherModuleRegistered, !text);
    if (!registered) {
        return S_OK;
    }
    WideText own;
    VYX_RETURN_IF_FAILED(GetModuleWidePath(module, own));
    bool same = false;
    VYX_RETURN_IF_FAILED(SameFile(registered.get(), own.get(), same));
    return same ? S_OK : kAnotherModuleRegistered;
}

} // namespace vyx
