#include "tests/win64/wow64_system.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

namespace vyxtest {

namespace {

using vyx::plain::UniqueHandle;
using vyx::plain::WithoutInvalidHandle;

// Quotes a path for a command line (gcc 12 warns falsely on a literal + string).
std::string Quoted(const std::string& path) {
    std::string quoted(1, '"');
    quoted += path;
    quoted += '"';
    return quoted;
}

bool SameText(const std::string& a, const std::string& b) {
    return ::lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

} // namespace

std::string ServerDllPath() {
    const std::string relative = ProgramDirectory() + "\\" + VYXFSA_SERVER_DLL_FROM_PROGRAMS;
    char full[MAX_PATH * 4];
    DWORD length = ::GetFullPathNameA(relative.c_str(), sizeof full, full, nullptr);
    return std::string(full, length);
}

std::string SystemDirectory() {
    char path[MAX_PATH];
    UINT length = ::GetSystemDirectoryA(path, sizeof path);
    return std::string(path, length);
}

std::string Wow64Directory() {
    char path[MAX_PATH];
    UINT length = ::GetSystemWow64DirectoryA(path, sizeof path);
    EXPECT_NE(length, 0u) << "not a 64-bit system: " << ::GetLastError();
    return std::string(path, length);
}

DWORD RunWow64Regsvr32(const std::string& path, bool unregister) {
    std::string command = Quoted(Wow64Directory() + "\\regsvr32.exe");
    command += unregister ? " /s /u " : " /s ";
    command += Quoted(path);
    return RunProcess(command);
}

bool RunsAs32BitProgram(DWORD processId) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        ADD_FAILURE() << "cannot open process " << processId << ": " << ::GetLastError();
        return false;
    }
    BOOL wow64 = FALSE;
    BOOL asked = ::IsWow64Process(process.get(), &wow64);
    EXPECT_TRUE(asked);
    return wow64 != FALSE;
}

std::vector<ModuleHost> ProcessesWithModule(const std::string& moduleName) {
    std::vector<ModuleHost> found;
    UniqueHandle processes(WithoutInvalidHandle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
    if (!processes) {
        ADD_FAILURE() << "no process snapshot: " << ::GetLastError();
        return found;
    }
    PROCESSENTRY32 process{};
    process.dwSize = sizeof process;
    for (BOOL more = ::Process32First(processes.get(), &process); more;
         more = ::Process32Next(processes.get(), &process)) {
        if (process.th32ProcessID == ::GetCurrentProcessId()) {
            continue;
        }
        // EnumProcessModulesEx lists a 32-bit process's modules to a 64-bit one
        // (LIST_MODULES_ALL); Wine's Toolhelp module snapshot of such a process is empty.
        UniqueHandle host(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                        process.th32ProcessID));
        HMODULE modules[1024];
        DWORD size = 0;
        if (!host ||
            !::EnumProcessModulesEx(host.get(), modules, sizeof modules, &size, LIST_MODULES_ALL)) {
            continue;
        }
        for (DWORD i = 0; i < size / sizeof(HMODULE) && i < 1024; ++i) {
            char path[MAX_PATH * 4];
            DWORD length = ::GetModuleFileNameExA(host.get(), modules[i], path, sizeof path);
            const std::string modulePath(path, length);
            if (SameText(modulePath.substr(modulePath.find_last_of("\\/") + 1), moduleName)) {
                found.push_back({process.th32ProcessID, process.szExeFile, modulePath});
            }
        }
    }
    return found;
}

RegistryViews SnapshotRegistryViews() {
    return {SnapshotRegistry(HKEY_CLASSES_ROOT, "", KEY_WOW64_32KEY),
            SnapshotRegistry(HKEY_CLASSES_ROOT, "", KEY_WOW64_64KEY),
            SnapshotRegistry(HKEY_LOCAL_MACHINE, "Software", KEY_WOW64_32KEY),
            SnapshotRegistry(HKEY_LOCAL_MACHINE, "Software", KEY_WOW64_64KEY)};
}

void ExpectSameRegistryViews(const RegistryViews& before, const RegistryViews& now,
                             const std::string& when) {
    const struct {
        const char* name;
        const RegistryTree& before;
        const RegistryTree& now;
    } trees[] = {
        {"HKCR, 32-bit view", before.classes32, now.classes32},
        {"HKCR, 64-bit view", before.classes64, now.classes64},
        {"HKLM\\Software, 32-bit view", before.software32, now.software32},
        {"HKLM\\Software, 64-bit view", before.software64, now.software64},
    };
    for (const auto& tree : trees) {
        EXPECT_FALSE(tree.before.keys.empty()) << tree.name << " read nothing";
        EXPECT_TRUE(tree.before == tree.now) << tree.name << " " << when << ":\n"
                                             << DescribeDifference(tree.before, tree.now);
    }
}

void WarmUpScriptHosts() {
    ScratchDirectory scratch("warm-up");
    const std::string script = scratch / "warm-up.vbs";
    WriteFileText(script, "WScript.Quit 7\r\n");
    for (const std::string& folder : {SystemDirectory(), Wow64Directory()}) {
        EXPECT_EQ(RunProcess(Quoted(folder + "\\cscript.exe") + " //nologo " + Quoted(script)), 7u)
            << folder;
    }
}

} // namespace vyxtest
