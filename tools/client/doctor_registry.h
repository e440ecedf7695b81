#pragma once
// Reading what registration wrote, in one registry view: the machine's classes
// (HKEY_LOCAL_MACHINE\Software\Classes) and the user's
// (HKEY_CURRENT_USER\Software\Classes), which together make HKEY_CLASSES_ROOT.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace vyxclient {

enum class RegistryView { Bits32, Bits64 };

// "32-bit", "64-bit"
const wchar_t* ViewName(RegistryView view);

// A 32-bit program on a 64-bit system (WoW64) sees both views, as a 64-bit
// program does; on a 32-bit system the 64-bit view does not exist.
bool ViewExists(RegistryView view);
bool IsSixtyFourBitSystem();

enum class ClassesScope { Machine, User };

// "HKEY_LOCAL_MACHINE\Software\Classes"
std::wstring ScopeRootName(ClassesScope scope);

struct RegistryRead {
    bool accessDenied = false; // the key, or its value, exists but may not be read
    bool keyFound = false;
    bool valueFound = false;
    DWORD type = REG_NONE;
    std::wstring text;       // REG_SZ, REG_EXPAND_SZ (expanded)
    DWORD number = 0;        // REG_DWORD
    std::vector<BYTE> bytes; // REG_BINARY
};

class ClassesRegistry {
public:
    explicit ClassesRegistry(RegistryView view) : view_(view) {}
    RegistryView view() const { return view_; }

    // True also for a key that exists but denies reading.
    bool KeyExists(ClassesScope scope, const std::wstring& path) const;
    // Where a key is: the machine's classes when it is there, else the user's
    // when it is there, else the machine's (where registration writes it).
    ClassesScope ScopeOf(const std::wstring& path) const;
    // `name` empty: the key's default value.
    RegistryRead Read(ClassesScope scope, const std::wstring& path,
                      const std::wstring& name = L"") const;
    // A string value, or nothing when the key, the value or a string is missing.
    std::optional<std::wstring> Text(ClassesScope scope, const std::wstring& path,
                                     const std::wstring& name = L"") const;
    // True when the key exists and its permissions refuse this process the
    // setting of values (opened for it, and closed again: nothing is written).
    bool RefusesValueWrites(ClassesScope scope, const std::wstring& path) const;
    // `reg` command-line option that names this view ("/reg:32"), empty on a 32-bit system.
    std::wstring RegOption() const;
    // The full name of a key for messages: "HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{...}".
    std::wstring FullName(ClassesScope scope, const std::wstring& path) const;
    // The name by which reg and regedit reach the key from any prompt: for a
    // key of the 32-bit view's own copy on a 64-bit system, below WOW6432Node
    // ("HKEY_LOCAL_MACHINE\Software\Classes\WOW6432Node\CLSID\{...}"); else FullName.
    std::wstring ReachedName(ClassesScope scope, const std::wstring& path) const;

private:
    RegistryView view_;
};

} // namespace vyxclient
