#pragma once
// What the client tells a user about the system it runs on: whether it runs
// under Wine, whether the registry has two views, and the surrogates that
// out-of-process creations left running.

#include <string>

namespace vyxclient {

// Wine's ntdll exports wine_get_version; Windows' does not.
bool RunsUnderWine();

// A 64-bit system, which keeps a 32-bit and a 64-bit registry view. The agent
// is 32-bit, so its HKLM writes land in the 32-bit one there.
bool RegistryHasTwoViews();

// The system's full form of PATH (GetFullPathNameW: relative to the current
// folder and drive), or PATH itself when the system has none for it.
std::wstring FullPathName(const std::wstring& path);

// The command, for the shell the client is used from, that shows the string
// value NAME of HKEY_LOCAL_MACHINE\KEY in the view the agent writes to.
std::wstring RegistryQueryCommand(const std::wstring& key, const std::wstring& name);

// Under Wine, where surrogates stay until the prefix's server ends: a reminder
// of how many are running, how much memory they hold and the line that ends
// them, when their number has just reached a step (5, 10, 20, 40, ...), so
// that a series of calls is reminded once at each step; else empty.
std::wstring SurrogateReminder();

} // namespace vyxclient
