#include "bench/registration_bench.h"

#include "bench/bench_failure.h"
#include "bench/bench_support.h"
#include "bench/registry_tree.h"
#include "bench/stopwatch.h"
#include "framework/server_module.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/replacement_map.h"
#include "registration/script/run_script.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vyxbench {

namespace {

using RegistrationExport = HRESULT(WINAPI*)();

// Every key below HKEY_CLASSES_ROOT that registering the server writes.
const std::vector<std::string> kRegistrationKeys = {
    "CLSID\\{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}",
    "AppID\\{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}",
    "Vyxfsa.VYXEFSAgent",
    "Vyxfsa.VYXEFSAgent.1",
    "CLSID\\{2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0}", // the proxy/stub class
    "TypeLib\\{C81F5A02-6E4B-4D97-A3C8-2B0E9F71D456}",
    "Interface\\{93B6D4E7-1A28-4C5F-B07E-E4A912C3F85D}",
    "Interface\\{2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0}",
};
// The keys that the server's script marks ForceRemove: registration deletes
// them before writing them afresh, and so does the .reg file.
const std::vector<std::string> kRecreatedKeys = {
    "CLSID\\{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}",
    "AppID\\{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}",
};

RegistryTree RegisteredTree() {
    RegistryTree tree;
    for (const std::string& key : kRegistrationKeys) {
        ReadSubtree(HKEY_CLASSES_ROOT, key, tree);
    }
    return tree;
}

RegistrationExport FindExport(HMODULE server, const char* name) {
    return reinterpret_cast<RegistrationExport>(
        reinterpret_cast<void*>(::GetProcAddress(server, name)));
}

// Starts `commandLine` with its output discarded and waits for it; the exit
// code, or -1 when it could not be started.
DWORD RunWholeProcess(const std::string& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nothing =
        ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = nothing;
    startup.hStdError = nothing;
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    DWORD exitCode = static_cast<DWORD>(-1);
    if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process)) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(nothing);
    return exitCode;
}

WorkloadBody WholeProcesses(const std::string& commandLine) {
    return [commandLine](long iterations) {
        Stopwatch watch;
        watch.Start();
        for (long index = 0; index < iterations; ++index) {
            const DWORD exitCode = RunWholeProcess(commandLine);
            if (exitCode != 0) {
                ReportWrongResult(commandLine.c_str(), static_cast<HRESULT>(exitCode), 0);
            }
        }
        watch.Stop();
        return watch.Seconds();
    };
}

// Both processes must write the tree that DllRegisterServer writes in this
// process: checked by removing the registration and running the process.
bool CheckWritesRegisteredTree(RegistrationExport unregister, const std::string& commandLine,
                               const RegistryTree& registered) {
    unregister();
    if (RunWholeProcess(commandLine) != 0) {
        std::fprintf(stderr, "vyxfsa-bench: %s failed\n", commandLine.c_str());
        ReportFailure("a registering process failed");
        return false;
    }
    const std::string differences = DifferentKeys(registered, RegisteredTree());
    if (!differences.empty()) {
        std::fprintf(stderr, "%s", differences.c_str());
        std::fprintf(stderr, "vyxfsa-bench: %s\n", commandLine.c_str());
        ReportFailure("the process did not write the tree that DllRegisterServer writes");
        return false;
    }
    return true;
}

} // namespace

int RunRegistrationProcesses(const RunPlan& plan) {
    // Declared first, so that the DLL is freed only after the apartment ends.
    const UniqueLibrary server(::LoadLibraryA(BuiltDllPath().c_str()));
    ComApartment apartment;
    if (!server) {
        ReportFailure("cannot load the built DLL");
        return 1;
    }
    RegistrationExport registerServer = FindExport(server.get(), "DllRegisterServer");
    RegistrationExport unregisterServer = FindExport(server.get(), "DllUnregisterServer");
    const HRESULT registered = registerServer();
    if (registered != S_OK) {
        ReportWrongResult("DllRegisterServer", registered, S_OK);
        return 1;
    }
    const RegistryTree tree = RegisteredTree();
    WriteNote("register.keys", std::to_string(tree.size()));

    ScratchFolder folder("registration");
    const std::string regFile = folder / "vyxfsa-equivalent.reg";
    if (!WriteTextFile(regFile, RegFileText("HKEY_CLASSES_ROOT", kRecreatedKeys, tree))) {
        ReportFailure("cannot write the .reg file");
        return 1;
    }
    const std::string importCommand = "reg.exe import \"" + regFile + "\"";
    const std::string registerCommand =
        "\"" + ProgramDirectory() + "\\vyxfsa-bench-register.exe\" \"" + BuiltDllPath() + "\"";
    if (!CheckWritesRegisteredTree(unregisterServer, importCommand, tree) ||
        !CheckWritesRegisteredTree(unregisterServer, registerCommand, tree)) {
        return 1;
    }
    const std::vector<Workload> workloads = {
        {"register.in-process.DllRegisterServer",
         [registerServer](long iterations) {
             Stopwatch watch;
             watch.Start();
             for (long index = 0; index < iterations; ++index) {
                 const HRESULT result = registerServer();
                 if (result != S_OK) {
                     ReportWrongResult("DllRegisterServer", result, S_OK);
                 }
             }
             watch.Stop();
             return watch.Seconds();
         }},
        {"register.process.DllRegisterServer", WholeProcesses(registerCommand)},
        {"register.process.load-only", WholeProcesses(registerCommand + " --load-only")},
        {"register.process.reg-import", WholeProcesses(importCommand)},
    };
    RunSideBySide("registration processes", workloads, plan);
    // What the run leaves: the server registered by its own DllRegisterServer.
    const HRESULT last = registerServer();
    if (last != S_OK) {
        ReportWrongResult("DllRegisterServer", last, S_OK);
    }
    return RunFailed() ? 1 : 0;
}

namespace {

constexpr int kUnitsAtBaseSize = 32;
constexpr int kScales[] = {1, 2, 4, 8};

// One unit of a generated script: the kinds of item the server's own script
// has (keys with default values, named values of all three types, a nested
// body, a variable), under a name of its own.
std::string ScriptUnit(int index) {
    const std::string number = std::to_string(index);
    return "\t\t\tBench.Unit" + number + " = s 'Benchmark unit " + number +
           "'\n"
           "\t\t\t{\n"
           "\t\t\t\tCLSID = s '{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}'\n"
           "\t\t\t\tInprocServer32 = s '%MODULE%'\n"
           "\t\t\t\t{\n"
           "\t\t\t\t\tval ThreadingModel = s 'Apartment'\n"
           "\t\t\t\t}\n"
           "\t\t\t\tval Count = d " +
           number +
           "\n"
           "\t\t\t\tval Bytes = b 0A1B2C3D\n"
           "\t\t\t}\n";
}

std::string GeneratedScript(const std::string& scratchName, int units) {
    std::string script =
        "HKCU\n{\n\tNoRemove Software\n\t{\n\t\tNoRemove '" + scratchName + "'\n\t\t{\n";
    for (int index = 0; index < units; ++index) {
        script += ScriptUnit(index);
    }
    return script + "\t\t}\n\t}\n}\n";
}

// The tree of `units` script units written straight through the registry
// API, one creation per key and one write per value: what the script asks of
// the registry, without the interpreter and its open-before-create rule.
// Timed as a whole: each key's creation and its RegCloseKey are the measured
// work, so they stay explicit calls rather than owners.
bool WriteUnitsDirectly(const std::string& scratchPath, int units, const std::string& module) {
    HKEY scratch = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, scratchPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &scratch, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    auto create = [](HKEY parent, const std::string& name, const std::string& text) {
        HKEY key = nullptr;
        ::RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr);
        ::RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
        return key;
    };
    bool allWritten = true;
    for (int index = 0; index < units; ++index) {
        const std::string number = std::to_string(index);
        HKEY unit = create(scratch, "Bench.Unit" + number, "Benchmark unit " + number);
        allWritten = allWritten && unit != nullptr;
        ::RegCloseKey(create(unit, "CLSID", "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}"));
        HKEY server = create(unit, "InprocServer32", module);
        ::RegSetValueExA(server, "ThreadingModel", 0, REG_SZ,
                         reinterpret_cast<const BYTE*>("Apartment"), sizeof "Apartment");
        ::RegCloseKey(server);
        const DWORD count = static_cast<DWORD>(index);
        ::RegSetValueExA(unit, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                         sizeof count);
        const BYTE bytes[] = {0x0A, 0x1B, 0x2C, 0x3D};
        ::RegSetValueExA(unit, "Bytes", 0, REG_BINARY, bytes, sizeof bytes);
        ::RegCloseKey(unit);
    }
    ::RegCloseKey(scratch);
    return allWritten;
}

WorkloadBody TimedDirectWrites(const std::string& scratchPath, int units) {
    return [scratchPath, units](long iterations) {
        const std::string module = BuiltDllPath();
        Stopwatch watch;
        for (long index = 0; index < iterations; ++index) {
            ::RegDeleteTreeA(HKEY_CURRENT_USER, scratchPath.c_str());
            watch.Start();
            const bool written = WriteUnitsDirectly(scratchPath, units, module);
            watch.Stop();
            if (!written) {
                ReportFailure("the registry refused a key of the direct writes");
            }
        }
        return watch.Seconds();
    };
}

// The module's heap, which the replacement map allocates from.
class ModuleRun {
public:
    ModuleRun() { vyx::InitServerModule(nullptr, ::GetModuleHandleA(nullptr)); }
    ~ModuleRun() { vyx::TermServerModule(); }
    ModuleRun(const ModuleRun&) = delete;
    ModuleRun& operator=(const ModuleRun&) = delete;
};

struct ScriptRun {
    vyx::RegistryScriptParser* parser;
    std::string scratchPath;
    std::string text;
};

HRESULT Run(const ScriptRun& run, bool registering) {
    return vyx::RunScript(*run.parser, run.text.c_str(), registering);
}

WorkloadBody TimedScript(const ScriptRun& run, bool registering) {
    return [run, registering](long iterations) {
        Stopwatch watch;
        for (long index = 0; index < iterations; ++index) {
            // Register mode starts from no tree, unregister mode from the whole one.
            if (registering) {
                ::RegDeleteTreeA(HKEY_CURRENT_USER, run.scratchPath.c_str());
            } else if (Run(run, true) != S_OK) {
                ReportFailure("the generated script did not register");
            }
            watch.Start();
            const HRESULT result = Run(run, registering);
            watch.Stop();
            if (result != S_OK) {
                ReportWrongResult("RunScript on the generated script", result, S_OK);
            }
        }
        return watch.Seconds();
    };
}

} // namespace

int RunScriptScaling(const RunPlan& plan) {
    ModuleRun module;
    vyx::ReplacementMap replacements;
    if (FAILED(replacements.Insert(L"Module", Widen(BuiltDllPath()).c_str()))) {
        ReportFailure("cannot fill the replacement map");
        return 1;
    }
    vyx::RegistryScriptParser parser{nullptr, &replacements};
    const std::string scratchName = "vyxfsa-bench-" + std::to_string(::GetCurrentProcessId());
    const std::string scratchPath = "Software\\" + scratchName;

    std::vector<Workload> workloads;
    for (int scale : kScales) {
        ScriptRun run{&parser, scratchPath, GeneratedScript(scratchName, kUnitsAtBaseSize * scale)};
        const std::string size = std::to_string(scale) + "x";
        WriteNote("script." + size + ".bytes", std::to_string(run.text.size()));
        workloads.push_back({"script.register." + size, TimedScript(run, true)});
        workloads.push_back({"script.unregister." + size, TimedScript(run, false)});
    }
    workloads.push_back(
        {"script.register.direct-api.1x", TimedDirectWrites(scratchPath, kUnitsAtBaseSize)});
    RunSideBySide("registry script", workloads, plan);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, scratchPath.c_str());
    return RunFailed() ? 1 : 0;
}

} // namespace vyxbench
