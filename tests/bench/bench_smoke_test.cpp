// The benchmark programs, run with few iterations: every mode completes with
// the results it checks as it measures, the table pairs a ratio for every
// row, and the run leaves the registry and the temporary folder as it found
// them. No timing is judged here.

#include "tests/support/registered_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyxtest {
namespace {

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

// Subkeys of root\\key whose names begin with "vyxfsa-bench-".
std::vector<std::string> BenchLeftovers(HKEY root, const std::string& key) {
    std::vector<std::string> found;
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return found;
    }
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        if (::RegEnumKeyExA(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        if (std::string(name).rfind("vyxfsa-bench-", 0) == 0) {
            found.push_back(key + "\\" + name);
        }
    }
    ::RegCloseKey(opened);
    return found;
}

std::vector<std::string> TemporaryLeftovers() {
    char temp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, temp);
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA((std::string(temp) + "vyxfsa-bench-*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            found.emplace_back(entry.cFileName);
        } while (::FindNextFileA(search, &entry));
        ::FindClose(search);
    }
    return found;
}

struct BenchRun {
    const char* arguments;
    const char* sampleFile;  // null: the run writes no samples for the table
    bool scriptHost = false; // cscript runs the script beside the benchmark with `arguments`
};

// In this order: the cross-process and memory runs with the DLL's proxies
// need them registered, the one with the platform's marshaler comes after the switch,
// and the registration run registers the server afresh. The memory run, by far
// the longest, runs beside the runs before the switch (they leave the
// registration alone), and the switch waits for its end.
const BenchRun kMemoryRun = {"memory --quick", "memory.txt"};
const BenchRun kRunsBesideMemory[] = {
    {"calls --quick", "calls.txt"},
    {"script --quick", "script.txt"},
    {"allocator --quick", "allocator.txt"},
    {"cross own --quick", "cross-own.txt"},
    {"mta --quick", "mta.txt"},
    {"client --quick", "client32.txt"},
    {"2 0.02 0", "script-host.txt", true},
};
const BenchRun kRunsAfterMemory[] = {
    {"use-platform-marshaler", nullptr},
    {"cross platform --quick --first-round 0", "cross-platform.txt"},
    {"registration --quick", "registration.txt"},
};
constexpr DWORD kRunTimeoutMs = 300000;

TEST(BenchSmoke, EveryModeRunsAndTheTablePairsEveryRow) {
    // The benchmarks register the server and point its interfaces at the
    // platform's marshaler; every key goes back as it was.
    RegistryRestorePoint restore(HKEY_CLASSES_ROOT, ServerKeys());
    ScratchDirectory output("smoke");
    const std::string bin = ProgramDirectory();
    const std::string bench = Quote(bin + "\\vyxfsa-bench.exe");

    ASSERT_EQ(RunProcess(Quote(bin + "\\vyxfsa-bench-register.exe") + " " + Quote(BuiltDllPath())),
              0u);
    std::string sampleFiles;
    const auto outputOf = [&](const BenchRun& run) {
        return output / (run.sampleFile ? run.sampleFile : "switch.txt");
    };
    // The script checks its own file.
    const std::string script = Quote(bin + "\\vyxfsa-bench-script-calls.vbs");
    const auto start = [&](const BenchRun& run) {
        if (run.scriptHost) {
            return StartProcess("cscript //nologo " + script + " " + script + " " + run.arguments,
                                outputOf(run));
        }
        return StartProcess(bench + " " + run.arguments, outputOf(run));
    };
    const auto finished = [&](const BenchRun& run, DWORD exitCode) {
        EXPECT_EQ(exitCode, 0u) << run.arguments << ":\n" << ReadProcessOutput(outputOf(run));
        if (run.sampleFile) {
            sampleFiles.append(" ").append(Quote(outputOf(run)));
        }
    };
    StartedProcess memory = start(kMemoryRun);
    for (const BenchRun& run : kRunsBesideMemory) {
        finished(run, start(run).Finish(kRunTimeoutMs));
    }
    finished(kMemoryRun, memory.Finish(kRunTimeoutMs));
    for (const BenchRun& run : kRunsAfterMemory) {
        finished(run, start(run).Finish(kRunTimeoutMs));
    }

    const std::string table = output / "table.txt";
    EXPECT_EQ(RunProcess(bench + " table" + sampleFiles, 120000, table), 0u)
        << ReadProcessOutput(table);
    const std::string text = ReadProcessOutput(table);
    EXPECT_EQ(text.find("no data"), std::string::npos) << text;
    for (const char* row : {"CheckWhetherFileExists early bound / GetFileAttributesA",
                            "surrogate call, own proxies / type-library marshaler",
                            "multithreaded caller: Invoke, dual interface / IDispatch from QI",
                            "script host: late-bound call / IDispatch from QI in C++, in process",
                            "surrogate: Invoke, dual interface / IDispatch from QI, own proxies",
                            "process calling DllRegisterServer / reg import process",
                            "RunScript unregister, script 8x / 4x",
                            "ModuleAlloc+ModuleFree, extra heaps / one heap, threads",
                            "heap growth, marshalled agents: own proxies / IDispatch marshaler"}) {
        EXPECT_NE(text.find(row), std::string::npos) << "want the row '" << row << "':\n" << text;
    }
    // The platform's marshaler served where the registry named it.
    EXPECT_NE(text.find("cross.platform.client-loaded-vyxfsa.dll = no"), std::string::npos) << text;
    EXPECT_NE(text.find("cross.own.client-loaded-vyxfsa.dll = yes"), std::string::npos) << text;

    EXPECT_EQ(BenchLeftovers(HKEY_CURRENT_USER, "Software"), std::vector<std::string>{});
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

} // namespace
} // namespace vyxtest
