#pragma once
// The root key names that may open a root entry of a registry script.

#include <windows.h>

namespace vyx {

struct RootKeyEntry {
    const char* name;
    ULONG_PTR key; // the predefined key's value
};

// Short names first, then the long ones; searched in this order.
constexpr RootKeyEntry kRootKeyTable[] = {
    {"HKCR", 0x80000000},
    {"HKCU", 0x80000001},
    {"HKLM", 0x80000002},
    {"HKU", 0x80000003},
    {"HKPD", 0x80000004},
    {"HKDD", 0x80000006},
    {"HKCC", 0x80000005},
    {"HKEY_CLASSES_ROOT", 0x80000000},
    {"HKEY_CURRENT_USER", 0x80000001},
    {"HKEY_LOCAL_MACHINE", 0x80000002},
    {"HKEY_USERS", 0x80000003},
    {"HKEY_PERFORMANCE_DATA", 0x80000004},
    {"HKEY_DYN_DATA", 0x80000006},
    {"HKEY_CURRENT_CONFIG", 0x80000005},
};

// The predefined key of the first row whose name equals `name` without regard
// to case, or null.
HKEY FindRootKey(const char* name);

} // namespace vyx
