#include "registration/script/registry_operations.h"

#include "framework/platform.h"

namespace vyx {

namespace {

// Subkey names as RegEnumKeyExA gives them: up to 255 characters.
constexpr DWORD kSubkeyNameBytes = 256;
constexpr DWORD kValueNameBytes = 4096;

} // namespace

LONG OpenSubkey(UniqueRegistryKey& holder, HKEY parent, const char* name, REGSAM access) {
    HKEY opened = nullptr;
    const LONG status = platform::RegOpenKeyExA(parent, name, 0, access, &opened);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return holder.reset(opened);
}

LONG DeleteTree(HKEY parent, const char* name) {
    UniqueRegistryKey opened;
    const LONG status = OpenSubkey(opened, parent, name, KEY_READ | KEY_WRITE);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Index 0 every time: each deletion moves the remaining subkeys up, and a
    // subkey that cannot be deleted ends the loop through its error.
    for (;;) {
        char subkey[kSubkeyNameBytes];
        DWORD length = kSubkeyNameBytes;
        if (::RegEnumKeyExA(opened.get(), 0, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        // A name that holds a NUL comes back cut short there: opened by that
        // name, another key would be deleted, or, cut to nothing, this key
        // again and again. Such a subkey cannot be deleted by name.
        if (length != static_cast<DWORD>(::lstrlenA(subkey))) {
            return ERROR_INVALID_NAME;
        }
        const LONG deleted = DeleteTree(opened.get(), subkey);
        if (deleted != ERROR_SUCCESS) {
            return deleted;
        }
    }
    opened.reset();
    return ::RegDeleteKeyA(parent, name);
}

bool HoldsSubkeys(HKEY key) {
    DWORD subkeys = 0;
    ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
    return subkeys > 0;
}

bool HoldsNamedValues(HKEY key) {
    DWORD values = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                           nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    if (values != 1) {
        return values > 1;
    }
    // One value: it counts only when it is not the unnamed default value.
    char name[kValueNameBytes];
    DWORD length = kValueNameBytes;
    if (::RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    return name[0] != '\0';
}

} // namespace vyx
