// Clients of the server as regsvr32 registered it: one here that asks for the
// agent out of process only, so that the platform hosts the DLL in its
// surrogate and the calls cross through the DLL's own proxies, and a VBScript
// run by the platform's script host that calls the operations by name.

#include "vyxfsa.h"

#include "tests/registration/server_registry.h"
#include "tests/support/local_server_agent.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace vyxtest {
namespace {

bool SameText(const std::string& a, const std::string& b) {
    return ::lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// The processes other than this one that have `moduleName` loaded.
std::set<DWORD> ProcessesWithModule(const char* moduleName) {
    std::set<DWORD> found;
    HANDLE processes = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no process snapshot: " << ::GetLastError();
        return found;
    }
    PROCESSENTRY32 process{};
    process.dwSize = sizeof process;
    for (BOOL more = ::Process32First(processes, &process); more;
         more = ::Process32Next(processes, &process)) {
        if (process.th32ProcessID == ::GetCurrentProcessId()) {
            continue;
        }
        HANDLE modules = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process.th32ProcessID);
        if (modules == INVALID_HANDLE_VALUE) {
            continue;
        }
        MODULEENTRY32 module{};
        module.dwSize = sizeof module;
        for (BOOL next = ::Module32First(modules, &module); next;
             next = ::Module32Next(modules, &module)) {
            if (SameText(module.szModule, moduleName)) {
                found.insert(process.th32ProcessID);
            }
        }
        ::CloseHandle(modules);
    }
    ::CloseHandle(processes);
    return found;
}

std::string ProcessName(DWORD processId) {
    HANDLE processes = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 process{};
    process.dwSize = sizeof process;
    std::string name = "<gone>";
    for (BOOL more = ::Process32First(processes, &process); more;
         more = ::Process32Next(processes, &process)) {
        if (process.th32ProcessID == processId) {
            name = process.szExeFile;
        }
    }
    ::CloseHandle(processes);
    return name;
}

// The platform's script engine registers its own type library the first time
// it runs; that happens before the snapshot, so that only the server's own
// registration is compared.
void WarmUpScriptHost() {
    ScratchDirectory scratch("warm-up");
    const std::string script = scratch / "warm-up.vbs";
    WriteFileText(script, "WScript.Quit 7\r\n");
    EXPECT_EQ(RunProcess("cscript.exe //nologo \"" + script + "\""), 7u);
}

// The server registered by regsvr32 for the whole suite, and HKEY_CLASSES_ROOT
// as it was once the suite is over.
class RegisteredServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WarmUpScriptHost();
        classesRoot_ = std::make_unique<ClassesRootGuard>();
        ASSERT_EQ(RunRegsvr32(BuiltDllPath()), 0u);
        // Every creation and call below runs with the AppID's access permission in place.
        ExpectAccessPermission();
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(RunRegsvr32(BuiltDllPath(), true), 0u);
        classesRoot_->ExpectUnchanged("after the clients' suite");
        classesRoot_.reset();
    }

    ScratchDirectory scratch_{"client"};
    ScratchRegistryKey machineKey_{HKEY_LOCAL_MACHINE, "client"};

private:
    static std::unique_ptr<ClassesRootGuard> classesRoot_;
};

std::unique_ptr<ClassesRootGuard> RegisteredServerTest::classesRoot_;

using vyx::plain::ComPtr;

TEST_F(RegisteredServerTest, LocalServerAgentRunsInTheSurrogateBehindTheDllsProxies) {
    ComApartment apartment;
    ASSERT_TRUE(SUCCEEDED(apartment.result()));
    ASSERT_EQ(::GetModuleHandleA("vyxfsa.dll"), nullptr) << "this client never loads the server";
    const std::set<DWORD> hostsBefore = ProcessesWithModule("vyxfsa.dll");

    ComPtr<IClassFactory> factory;
    ComPtr<IVYXEFSAgent2> agent;
    ASSERT_NO_FATAL_FAILURE(MakeLocalServerAgent(&factory, &agent));

    // The DLL is in this process only as the interfaces' proxy/stub server...
    HMODULE proxyServer = ::GetModuleHandleA("vyxfsa.dll");
    ASSERT_NE(proxyServer, nullptr) << "the calls must go through the DLL's own proxies";
    char proxyPath[MAX_PATH] = {};
    ::GetModuleFileNameA(proxyServer, proxyPath, sizeof proxyPath);
    EXPECT_TRUE(SameText(proxyPath, BuiltDllPath())) << proxyPath;
    // ...and the agent lives in a process that the platform started for it.
    std::set<DWORD> newHosts;
    for (DWORD id : ProcessesWithModule("vyxfsa.dll")) {
        if (!hostsBefore.count(id)) {
            newHosts.insert(id);
        }
    }
    ASSERT_EQ(newHosts.size(), 1u) << "one new process hosts the agent";
    EXPECT_TRUE(SameText(ProcessName(*newHosts.begin()), "dllhost.exe"))
        << ProcessName(*newHosts.begin());

    const auto& [folder, source, copy, moved] = OperationFiles(scratch_);
    auto B = [](const std::string& text) { return TestBstr(Widen(text)); };

    struct Row {
        const char* call;
        HRESULT got;
        HRESULT want;
        bool effect;
    };
    // Each row's call is made before the next row is built, in this order.
    std::vector<Row> rows;
    rows.push_back({"Create_Folder", agent->Create_Folder(B(folder)), S_OK, PathExists(folder)});
    rows.push_back({"Create_Folder on an existing folder", agent->Create_Folder(B(folder)),
                    ERROR_ALREADY_EXISTS, PathExists(folder)});
    rows.push_back({"CheckWhetherFileExists on the folder",
                    agent->CheckWhetherFileExists(B(folder)), S_OK, true});
    rows.push_back({"CheckWhetherFileExists on a missing file",
                    agent->CheckWhetherFileExists(B(scratch_ / "missing")), ERROR_FILE_NOT_FOUND,
                    true});
    rows.push_back({"Copy_File", agent->Copy_File(B(source), B(copy), 0), S_OK,
                    ReadFileText(copy) == "payload"});
    rows.push_back({"Copy_File failing if the copy exists", agent->Copy_File(B(source), B(copy), 1),
                    HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), ReadFileText(copy) == "payload"});
    rows.push_back({"Move_File", agent->Move_File(B(copy), B(moved), 0), S_OK,
                    !PathExists(copy) && ReadFileText(moved) == "payload"});
    rows.push_back({"Delete_File", agent->Delete_File(B(moved)), S_OK, !PathExists(moved)});
    rows.push_back({"Delete_File on a missing file", agent->Delete_File(B(moved)),
                    ERROR_FILE_NOT_FOUND, true});
    rows.push_back(
        {"WriteStrValToHKLM",
         agent->WriteStrValToHKLM(B(machineKey_.path()), B("Written"), B("by the host")), S_OK,
         ReadRegistryString(HKEY_LOCAL_MACHINE, machineKey_.path(), "Written") == "by the host"});

    // Refused in the surrogate: a full-width backslash that the default
    // conversion would make a separator, leading out of "safe" to outside.txt,
    // and text after an embedded NUL. Both files stay.
    const std::string outside = scratch_ / "outside.txt";
    WriteFileText(outside, "outside");
    ASSERT_TRUE(::CreateDirectoryA((scratch_ / "safe").c_str(), nullptr));
    const TestBstr lookAlike(Widen(scratch_ / "safe") + L"\\..\uFF3Coutside.txt");
    rows.push_back({"Delete_File with a look-alike backslash", agent->Delete_File(lookAlike),
                    HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION), PathExists(outside)});
    const std::wstring withNul = Widen(source) + std::wstring(1, L'\0') + L".tmp";
    const TestBstr embedded =
        TestBstr::FromUnits(withNul.data(), static_cast<UINT>(withNul.size()));
    rows.push_back({"Delete_File with text after an embedded NUL", agent->Delete_File(embedded),
                    E_INVALIDARG, PathExists(source)});

    // A name of 65,536 + n bytes, which the platform's 16-bit counts would cut
    // to its first n: "...\\source.txt". Refused in the surrogate; the file stays.
    const std::wstring wrapping = Widen(source) + L"\\" + std::wstring(65535, L'a');
    const TestBstr tooLong(wrapping);
    rows.push_back({"Delete_File with a name that would wrap around to source.txt",
                    agent->Delete_File(tooLong), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
                    ReadFileText(source) == "payload"});

    ComPtr<IVYXEFSAgent> base;
    ASSERT_EQ(Hex(agent->QueryInterface(IID_IVYXEFSAgent, base.putVoid())), Hex(S_OK));
    rows.push_back({"CheckWhetherFileExists through IVYXEFSAgent",
                    base->CheckWhetherFileExists(B(source)), S_OK, true});

    for (const Row& row : rows) {
        EXPECT_EQ(Hex(row.got), Hex(row.want)) << row.call;
        EXPECT_TRUE(row.effect) << row.call << ": the effect is missing";
    }
}

// A script run by the platform's script host that echoes one line "name number"
// for each call it makes and quits with 42 once it has made them all.
class ScriptReport {
public:
    // Writes `text` to `scriptPath`, runs it, and reads the calls' numbers
    // from its output (kept beside the script).
    void Run(const std::string& scriptPath, const std::string& text) {
        outputPath_ = scriptPath + ".out";
        WriteFileText(scriptPath, text);
        ASSERT_EQ(RunProcess("cscript.exe //nologo \"" + scriptPath + "\"", 120000, outputPath_),
                  42u)
            << "the script did not run to its end:\n"
            << ReadFileText(outputPath_);
        std::istringstream lines(ReadFileText(outputPath_));
        for (std::string name, number; lines >> name >> number;) {
            numbers_[name] = std::strtol(number.c_str(), nullptr, 10);
        }
    }

    // The number the script reported for `call`, as an HRESULT, is `want`.
    void ExpectResult(const char* call, HRESULT want) const {
        const auto found = numbers_.find(call);
        ASSERT_TRUE(found != numbers_.end()) << call << " not reported:\n"
                                             << ReadFileText(outputPath_);
        EXPECT_EQ(Hex(static_cast<uint32_t>(found->second)), Hex(want)) << call;
    }

private:
    std::string outputPath_;
    std::map<std::string, long> numbers_;
};

std::string VbString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// Late bound: every call goes by name through the agent's IDispatch.
TEST_F(RegisteredServerTest, ScriptHostCallsTheOperationsByName) {
    const auto& [folder, source, copy, moved] = OperationFiles(scratch_);

    std::ostringstream script;
    script << "On Error Resume Next\r\n"
           << "Set agent = CreateObject(\"Vyxfsa.VYXEFSAgent\")\r\n"
           << "If Err.Number <> 0 Then\r\n"
           << "  WScript.Echo \"CreateObject \" & Err.Number\r\n"
           << "  WScript.Quit 1\r\n"
           << "End If\r\n"
           << "Sub Report(name)\r\n"
           << "  WScript.Echo name & \" \" & Err.Number\r\n"
           << "  Err.Clear\r\n"
           << "End Sub\r\n"
           << "agent.Create_Folder " << VbString(folder) << "\r\nReport \"Create_Folder\"\r\n"
           << "agent.CheckWhetherFileExists " << VbString(folder)
           << "\r\nReport \"CheckWhetherFileExists\"\r\n"
           << "agent.Copy_File " << VbString(source) << ", " << VbString(copy)
           << ", 0\r\nReport \"Copy_File\"\r\n"
           << "agent.Copy_File " << VbString(source) << ", " << VbString(copy)
           << ", 1\r\nReport \"Copy_File_again\"\r\n"
           << "agent.Move_File " << VbString(copy) << ", " << VbString(moved)
           << ", 0\r\nReport \"Move_File\"\r\n"
           << "agent.Delete_File " << VbString(moved) << "\r\nReport \"Delete_File\"\r\n"
           << "agent.WriteStrValToHKLM " << VbString(machineKey_.path())
           << ", \"Written\", \"by the script\"\r\nReport \"WriteStrValToHKLM\"\r\n"
           << "agent.No_Such_Method\r\nReport \"No_Such_Method\"\r\n"
           << "WScript.Quit 42\r\n";
    ScriptReport report;
    ASSERT_NO_FATAL_FAILURE(report.Run(scratch_ / "client.vbs", script.str()));
    const struct {
        const char* call;
        HRESULT want;
        bool effect;
    } rows[] = {
        {"Create_Folder", S_OK, PathExists(folder)},
        {"CheckWhetherFileExists", S_OK, true},
        {"Copy_File", S_OK, true},
        {"Copy_File_again", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), true},
        {"Move_File", S_OK, !PathExists(copy)},
        {"Delete_File", S_OK, !PathExists(moved)},
        {"WriteStrValToHKLM", S_OK,
         ReadRegistryString(HKEY_LOCAL_MACHINE, machineKey_.path(), "Written") == "by the script"},
        // The script engine's own "object doesn't support this property or method".
        {"No_Such_Method", 438, true},
    };
    for (const auto& row : rows) {
        ASSERT_NO_FATAL_FAILURE(report.ExpectResult(row.call, row.want));
        EXPECT_TRUE(row.effect) << row.call << ": the effect is missing";
    }
}

std::string JsString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    }
    return quoted + "\"";
}

// Late bound from JScript, whose strings carry any UTF-16 unit: names that the
// code page cannot carry exactly, text after an embedded NUL, and names too
// long for the platform's 16-bit counts are refused
// and reach the script as the method's HRESULT; nothing is touched.
TEST_F(RegisteredServerTest, ScriptHostIsRefusedNamesThatAreNotExact) {
    const std::string outside = scratch_ / "outside.txt";
    const std::string kept = scratch_ / "kept.txt";
    const std::string plain = scratch_ / "s.txt";
    WriteFileText(outside, "outside");
    WriteFileText(kept, "kept");
    WriteFileText(plain, "ess");
    ASSERT_TRUE(::CreateDirectoryA((scratch_ / "safe").c_str(), nullptr));

    std::ostringstream script;
    script << "var agent = new ActiveXObject(\"Vyxfsa.VYXEFSAgent\");\r\n"
           << "function report(name, call) {\r\n"
           << "  try { call(); WScript.Echo(name + \" 0\"); }\r\n"
           << "  catch (e) { WScript.Echo(name + \" \" + e.number); }\r\n"
           << "}\r\n"
           << "var safe = " << JsString(scratch_ / "safe") << ";\r\n"
           << "report(\"look-alike\", function () { agent.Delete_File(safe + \"\\\\..\" +"
           << " String.fromCharCode(0xFF3C) + \"outside.txt\"); });\r\n"
           << "report(\"best-fit\", function () { agent.Move_File(" << JsString(scratch_.path())
           << " + \"\\\\\" + String.fromCharCode(0x15D) + \".txt\", "
           << JsString(scratch_ / "moved.txt") << ", 0); });\r\n"
           << "report(\"embedded-NUL\", function () { agent.Delete_File(" << JsString(kept)
           << " + String.fromCharCode(0) + \".tmp\"); });\r\n"
           << "report(\"lone-surrogate\", function () { agent.Create_Folder("
           << JsString(scratch_ / "x")
           << " + String.fromCharCode(0xD800)); });\r\n"
           // 65,536 + n bytes would be cut to the first n, kept.txt itself.
           << "report(\"too-long\", function () { agent.Delete_File(" << JsString(kept)
           << " + \"\\\\\" + new Array(65536).join(\"a\")); });\r\n"
           << "WScript.Quit(42);\r\n";
    ScriptReport report;
    ASSERT_NO_FATAL_FAILURE(report.Run(scratch_ / "refused.js", script.str()));
    const struct {
        const char* call;
        HRESULT want;
    } rows[] = {
        {"look-alike", HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)},
        {"best-fit", HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)},
        {"embedded-NUL", E_INVALIDARG},
        {"lone-surrogate", HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)},
        {"too-long", HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
    };
    for (const auto& row : rows) {
        ASSERT_NO_FATAL_FAILURE(report.ExpectResult(row.call, row.want));
    }
    EXPECT_EQ(ReadFileText(outside), "outside");
    EXPECT_EQ(ReadFileText(kept), "kept");
    EXPECT_EQ(ReadFileText(plain), "ess");
    EXPECT_FALSE(PathExists(scratch_ / "moved.txt"));
}

} // namespace
} // namespace vyxtest
