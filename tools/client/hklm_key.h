#pragma once
// The key a user names for hklm-write, as the agent takes it: relative to
// HKEY_LOCAL_MACHINE, which the user may also spell out.

#include <string>

namespace vyxclient {

// "HKLM\SOFTWARE\Vyx" and "HKEY_LOCAL_MACHINE\SOFTWARE\Vyx" give "SOFTWARE\Vyx";
// the root's name alone ("HKLM", "HKLM\") gives "", the root itself.
std::wstring KeyBelowLocalMachine(const std::wstring& key);

} // namespace vyxclient
