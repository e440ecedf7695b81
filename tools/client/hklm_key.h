#pragma once
// The key a user names for hklm-write, as the agent takes it: relative to
// HKEY_LOCAL_MACHINE, which the user may also spell out.

#include <string>

namespace vyxclient {

// "HKLM\SOFTWARE\Vyx" and "HKEY_LOCAL_MACHINE\SOFTWARE\Vyx" give "SOFTWARE\Vyx";
// the root's name alone ("HKLM", "HKLM\") gives "", the root itself.
std::wstring KeyBelowLocalMachine(const std::wstring& key);

// The name of another root that `key` begins with ("HKCU", "HKEY_USERS", ...),
// which the agent would take for a key of that name below HKEY_LOCAL_MACHINE;
// empty when it begins with none.
std::wstring OtherRootOf(const std::wstring& key);

// A warning for a key with a "/", which the registry keeps as part of a key's
// name; empty for any other key.
std::wstring SlashedKeyWarning(const std::wstring& key);

} // namespace vyxclient
