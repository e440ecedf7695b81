#pragma once
// What the 64-bit client tests need of a 64-bit system that runs 32-bit
// programs (WoW64): the 32-bit DLL and the 32-bit regsvr32, the processes that
// host a module and whether they are 32-bit, and the registry as each of the
// two views sees it.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vyxtest {

// The 32-bit build's vyxfsa.dll, full path.
std::string ServerDllPath();
// C:\windows\system32 as this (64-bit) process sees it, and the 32-bit
// programs' folder, C:\windows\syswow64.
std::string SystemDirectory();
std::string Wow64Directory();

// The 32-bit regsvr32 /s (and /u) on `path`; its exit code.
DWORD RunWow64Regsvr32(const std::string& path, bool unregister = false);

// Whether the process runs as a 32-bit program on this 64-bit system.
bool RunsAs32BitProgram(DWORD processId);

// A process other than this one with a module of the given name loaded.
struct ModuleHost {
    DWORD processId;
    std::string programName; // as the process list names it
    std::string modulePath;  // the loaded module's full path
};
std::vector<ModuleHost> ProcessesWithModule(const std::string& moduleName);

// HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE\Software, each in the 32-bit and the
// 64-bit view.
struct RegistryViews {
    RegistryTree classes32;
    RegistryTree classes64;
    RegistryTree software32;
    RegistryTree software64;
};
RegistryViews SnapshotRegistryViews();
// Expects `now` to equal `before` tree by tree, and names the trees and lines that differ.
void ExpectSameRegistryViews(const RegistryViews& before, const RegistryViews& now,
                             const std::string& when);

// The platform's script engines register their own type library the first
// time each host runs; a throw-away script under the 64-bit and the 32-bit
// cscript does that before a snapshot.
void WarmUpScriptHosts();

} // namespace vyxtest
