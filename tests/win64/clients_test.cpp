// 64-bit clients of the 32-bit server on a 64-bit system: the agent out of
// process in the 32-bit surrogate, early bound through IVYXEFSAgent2 and late
// bound through IDispatch; where the agent's writes land when the caller is
// 64-bit; the 64-bit script host running the script samples, and the 64-bit
// build of the C++ sample.

#include "vyxfsa.h"

#include "tests/support/dispatch_arguments.h"
#include "tests/support/local_server_agent.h"
#include "tests/win64/wow64_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyxtest {
namespace {

using vyx::plain::ComPtr;

std::string Quote(const std::string& text) {
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

TestBstr B(const std::string& text) {
    return TestBstr(Widen(text));
}

// The server registered by the 32-bit regsvr32 for the whole suite.
class Wow64ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registered_ = RunWow64Regsvr32(ServerDllPath()) == 0; }
    static void TearDownTestSuite() { EXPECT_EQ(RunWow64Regsvr32(ServerDllPath(), true), 0u); }
    void SetUp() override {
        ASSERT_EQ(sizeof(void*), 8u) << "these clients must be 64-bit programs";
        ASSERT_TRUE(registered_) << "the 32-bit regsvr32 did not register " << ServerDllPath();
        ASSERT_TRUE(SUCCEEDED(apartment_.result()));
    }

    ComApartment apartment_;
    ScratchDirectory scratch_{"win64"};

private:
    static bool registered_;
};

bool Wow64ClientTest::registered_ = false;

// The new processes that host vyxfsa.dll since `before` was taken.
std::vector<ModuleHost> NewHosts(const std::vector<ModuleHost>& before) {
    std::vector<ModuleHost> added;
    for (const ModuleHost& host : ProcessesWithModule("vyxfsa.dll")) {
        bool known = false;
        for (const ModuleHost& old : before) {
            known = known || old.processId == host.processId;
        }
        if (!known) {
            added.push_back(host);
        }
    }
    return added;
}

// The agent just created lives in the one new process that hosts the DLL: a
// 32-bit surrogate with the built DLL loaded. This process has not loaded it.
void ExpectAgentInA32BitSurrogate(const std::vector<ModuleHost>& hostsBefore) {
    EXPECT_EQ(::GetModuleHandleA("vyxfsa.dll"), nullptr) << "a 64-bit client cannot load the DLL";
    const std::vector<ModuleHost> hosts = NewHosts(hostsBefore);
    ASSERT_EQ(hosts.size(), 1u) << "one new process hosts the agent";
    EXPECT_EQ(::lstrcmpiA(hosts[0].programName.c_str(), "dllhost.exe"), 0) << hosts[0].programName;
    EXPECT_EQ(::lstrcmpiA(hosts[0].modulePath.c_str(), ServerDllPath().c_str()), 0)
        << hosts[0].modulePath;
    EXPECT_TRUE(RunsAs32BitProgram(hosts[0].processId)) << "the surrogate must be 32-bit";
}

// One call and what it must give: the result, and whether its effect is there.
struct Row {
    const char* call;
    HRESULT got;
    HRESULT want;
    bool effect;
};

void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_EQ(Hex(row.got), Hex(row.want)) << row.call;
        EXPECT_TRUE(row.effect) << row.call << ": the effect is missing";
    }
}

// A key below HKLM\Software that a test writes through the agent, deleted from
// both views when the object goes.
class MachineKey {
public:
    explicit MachineKey(const std::string& tag)
        : path_("Software\\vyxfsa-tests\\" + tag + "-" + std::to_string(::GetCurrentProcessId()) +
                "-" + std::to_string(::GetTickCount())) {}
    ~MachineKey() {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            DeleteRegistryTree(HKEY_LOCAL_MACHINE, path_, view);
            ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Software\\vyxfsa-tests", view, 0);
        }
    }
    MachineKey(const MachineKey&) = delete;
    MachineKey& operator=(const MachineKey&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST_F(Wow64ClientTest, EarlyBoundCallsReachTheAgentInThe32BitSurrogate) {
    const std::vector<ModuleHost> hostsBefore = ProcessesWithModule("vyxfsa.dll");
    // One class object for several agents: every local-server creation starts a surrogate.
    ComPtr<IClassFactory> factory;
    ComPtr<IVYXEFSAgent2> agent;
    ASSERT_NO_FATAL_FAILURE(MakeLocalServerAgent(&factory, &agent));
    ExpectAgentInA32BitSurrogate(hostsBefore);

    const auto& [folder, source, copy, moved] = OperationFiles(scratch_);
    MachineKey key("win64-early");

    // Each row's call is made before the next row is built, in this order.
    std::vector<Row> rows;
    rows.push_back({"Create_Folder", agent->Create_Folder(B(folder)), S_OK, PathExists(folder)});
    rows.push_back({"Create_Folder on an existing folder: bare 183",
                    agent->Create_Folder(B(folder)), ERROR_ALREADY_EXISTS, PathExists(folder)});
    rows.push_back({"CheckWhetherFileExists on the folder",
                    agent->CheckWhetherFileExists(B(folder)), S_OK, true});
    rows.push_back({"CheckWhetherFileExists on a missing file: bare 2",
                    agent->CheckWhetherFileExists(B(scratch_ / "missing")), ERROR_FILE_NOT_FOUND,
                    true});
    rows.push_back({"CheckWhetherFileExists in a missing folder: bare 3",
                    agent->CheckWhetherFileExists(B(scratch_ / "missing\\file")),
                    ERROR_PATH_NOT_FOUND, true});
    rows.push_back({"Copy_File", agent->Copy_File(B(source), B(copy), 0), S_OK,
                    ReadFileText(copy) == "payload"});
    rows.push_back({"Copy_File failing if the copy exists", agent->Copy_File(B(source), B(copy), 1),
                    HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), ReadFileText(copy) == "payload"});
    rows.push_back({"Move_File", agent->Move_File(B(copy), B(moved), 0), S_OK,
                    !PathExists(copy) && ReadFileText(moved) == "payload"});
    rows.push_back({"Move_File of the missing source", agent->Move_File(B(copy), B(moved), 0),
                    HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ReadFileText(moved) == "payload"});
    rows.push_back({"Delete_File", agent->Delete_File(B(moved)), S_OK, !PathExists(moved)});
    rows.push_back({"Delete_File on a missing file: bare 2", agent->Delete_File(B(moved)),
                    ERROR_FILE_NOT_FOUND, true});
    rows.push_back({"WriteStrValToHKLM",
                    agent->WriteStrValToHKLM(B(key.path()), B("Written"), B("early bound")), S_OK,
                    ReadRegistryString(HKEY_LOCAL_MACHINE, key.path(), "Written",
                                       KEY_WOW64_32KEY) == "early bound"});
    rows.push_back({"Delete_File with a null name", agent->Delete_File(nullptr), E_INVALIDARG,
                    PathExists(source)});

    // The base interface of the same agent, and a second agent from the same class object.
    ComPtr<IVYXEFSAgent> base;
    ASSERT_EQ(Hex(agent->QueryInterface(IID_IVYXEFSAgent, base.putVoid())), Hex(S_OK));
    rows.push_back({"CheckWhetherFileExists through IVYXEFSAgent",
                    base->CheckWhetherFileExists(B(source)), S_OK, true});
    ComPtr<IVYXEFSAgent2> second;
    ASSERT_EQ(Hex(factory->CreateInstance(nullptr, IID_IVYXEFSAgent2, second.putVoid())),
              Hex(S_OK));
    rows.push_back({"Delete_File through a second agent", second->Delete_File(B(source)), S_OK,
                    !PathExists(source)});
    ExpectRows(rows);
}

// The class contexts a 64-bit client may ask for: in process there is no class
// for it (the 32-bit DLL is registered in the 32-bit view only); any context
// that includes the local server gets the agent from the surrogate.
TEST_F(Wow64ClientTest, OnlyContextsWithTheLocalServerGiveA64BitClientTheAgent) {
    const struct {
        const char* name;
        DWORD context;
        HRESULT want;
    } rows[] = {
        {"CLSCTX_INPROC_SERVER", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"CLSCTX_LOCAL_SERVER", CLSCTX_LOCAL_SERVER, S_OK},
        {"CLSCTX_SERVER", CLSCTX_SERVER, S_OK},
        {"CLSCTX_ALL", CLSCTX_ALL, S_OK},
    };
    for (const auto& row : rows) {
        ComPtr<IVYXEFSAgent2> agent;
        EXPECT_EQ(Hex(::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, row.context, IID_IVYXEFSAgent2,
                                         agent.putVoid())),
                  Hex(row.want))
            << row.name;
        EXPECT_EQ(agent.get() != nullptr, row.want == S_OK) << row.name;
    }
}

// Through proxies each interface of the agent is a pointer of its own: the
// object's identity is its IUnknown, the same from every interface.
TEST_F(Wow64ClientTest, ThroughProxiesIdentityIsComparedThroughIUnknown) {
    ComPtr<IClassFactory> factory;
    ComPtr<IVYXEFSAgent2> agent;
    ASSERT_NO_FATAL_FAILURE(MakeLocalServerAgent(&factory, &agent));
    ComPtr<IVYXEFSAgent> base;
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(Hex(agent->QueryInterface(IID_IVYXEFSAgent, base.putVoid())), Hex(S_OK));
    ASSERT_EQ(Hex(agent->QueryInterface(IID_IDispatch, dispatch.putVoid())), Hex(S_OK));
    const void* pointers[] = {agent.get(), base.get(), dispatch.get()};
    EXPECT_NE(pointers[0], pointers[1]) << "IVYXEFSAgent2 and IVYXEFSAgent";
    EXPECT_NE(pointers[0], pointers[2]) << "IVYXEFSAgent2 and IDispatch";
    EXPECT_NE(pointers[1], pointers[2]) << "IVYXEFSAgent and IDispatch";

    ComPtr<IUnknown> identities[3];
    ASSERT_EQ(Hex(agent->QueryInterface(IID_IUnknown, identities[0].putVoid())), Hex(S_OK));
    ASSERT_EQ(Hex(base->QueryInterface(IID_IUnknown, identities[1].putVoid())), Hex(S_OK));
    ASSERT_EQ(Hex(dispatch->QueryInterface(IID_IUnknown, identities[2].putVoid())), Hex(S_OK));
    EXPECT_EQ(identities[0].get(), identities[1].get());
    EXPECT_EQ(identities[0].get(), identities[2].get());
}

// Arguments of one late-bound call, in the method's order; held as VARIANTs.
using Arguments = vyxtest::DispatchArguments;

// A call by name through IDispatch. A method's failure HRESULT arrives as
// DISP_E_EXCEPTION with the code in the exception; this gives that code, and
// Invoke's own result otherwise.
HRESULT CallByName(IDispatch* agent, const wchar_t* method, Arguments& arguments) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(method);
    HRESULT found = agent->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(found)) {
        ADD_FAILURE() << "GetIDsOfNames " << Narrow(method) << ": " << Hex(found);
        return found;
    }
    DISPPARAMS parameters = arguments.Parameters();
    VARIANT result;
    ::VariantInit(&result);
    EXCEPINFO exception{};
    UINT argumentError = 0;
    HRESULT got = agent->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                &result, &exception, &argumentError);
    ::VariantClear(&result);
    // The failure arrives as its code alone: no text that a caller could show.
    const UINT describedLength =
        ::SysStringLen(exception.bstrDescription) + ::SysStringLen(exception.bstrSource);
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    if (got == DISP_E_EXCEPTION) {
        EXPECT_EQ(describedLength, 0u) << Narrow(method) << ": the exception carries a text";
        return exception.scode;
    }
    EXPECT_TRUE(SUCCEEDED(got)) << Narrow(method)
                                << ": a method's failure must arrive as DISP_E_EXCEPTION, got "
                                << Hex(got);
    return got;
}

TEST_F(Wow64ClientTest, LateBoundCallsReachTheAgentInThe32BitSurrogate) {
    const std::vector<ModuleHost> hostsBefore = ProcessesWithModule("vyxfsa.dll");
    // Asking for the 32-bit server outright gives the same as letting COM choose.
    ComPtr<IDispatch> agent;
    ASSERT_EQ(Hex(::CoCreateInstance(CLSID_VYXEFSAgent, nullptr,
                                     CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER,
                                     IID_IDispatch, agent.putVoid())),
              Hex(S_OK));
    ExpectAgentInA32BitSurrogate(hostsBefore);

    const auto& [folder, source, copy, moved] = OperationFiles(scratch_);
    MachineKey key("win64-late");
    IDispatch* a = agent.get();

    // Through IDispatch a positive result arrives as S_OK: the bare Win32 codes are lost.
    std::vector<Row> rows;
    rows.push_back({"Create_Folder", CallByName(a, L"Create_Folder", Arguments().Text(folder)),
                    S_OK, PathExists(folder)});
    rows.push_back({"Create_Folder on an existing folder (bare 183 lost)",
                    CallByName(a, L"Create_Folder", Arguments().Text(folder)), S_OK,
                    PathExists(folder)});
    rows.push_back(
        {"CheckWhetherFileExists on a missing file (bare 2 lost)",
         CallByName(a, L"CheckWhetherFileExists", Arguments().Text(scratch_ / "missing")), S_OK,
         true});
    rows.push_back({"Copy_File",
                    CallByName(a, L"Copy_File", Arguments().Text(source).Text(copy).Number(0)),
                    S_OK, ReadFileText(copy) == "payload"});
    rows.push_back({"Copy_File failing if the copy exists",
                    CallByName(a, L"Copy_File", Arguments().Text(source).Text(copy).Number(1)),
                    HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), ReadFileText(copy) == "payload"});
    rows.push_back({"Move_File",
                    CallByName(a, L"Move_File", Arguments().Text(copy).Text(moved).Number(0)), S_OK,
                    !PathExists(copy) && ReadFileText(moved) == "payload"});
    rows.push_back({"Move_File of the missing source",
                    CallByName(a, L"Move_File", Arguments().Text(copy).Text(moved).Number(0)),
                    HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true});
    rows.push_back({"CheckWhetherFileExists on the moved file",
                    CallByName(a, L"CheckWhetherFileExists", Arguments().Text(moved)), S_OK, true});
    rows.push_back({"Delete_File", CallByName(a, L"Delete_File", Arguments().Text(moved)), S_OK,
                    !PathExists(moved)});
    rows.push_back({"WriteStrValToHKLM",
                    CallByName(a, L"WriteStrValToHKLM",
                               Arguments().Text(key.path()).Text("Written").Text("late bound")),
                    S_OK,
                    ReadRegistryString(HKEY_LOCAL_MACHINE, key.path(), "Written",
                                       KEY_WOW64_32KEY) == "late bound"});
    ExpectRows(rows);
}

TEST_F(Wow64ClientTest, WritesGoWhereThe32BitSurrogateSendsThem) {
    ComPtr<IVYXEFSAgent2> agent;
    ASSERT_EQ(Hex(::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IVYXEFSAgent2, agent.putVoid())),
              Hex(S_OK));

    // HKLM\Software of a 32-bit process is the 32-bit view, whoever the caller is.
    MachineKey key("win64-view");
    ASSERT_EQ(Hex(agent->WriteStrValToHKLM(B(key.path()), B("Where"), B("the agent's view"))),
              Hex(S_OK));
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key.path(), "Where", KEY_WOW64_32KEY),
              "the agent's view");
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key.path(), KEY_WOW64_64KEY))
        << "the key must not be in the 64-bit view, where this process reads by default";
    EXPECT_FALSE(ReadRegistryString(HKEY_LOCAL_MACHINE, key.path(), "Where").has_value());

    // The system folder this client names is the 32-bit programs' folder for the agent.
    const std::string name = "vyxfsa-win64-" + std::to_string(::GetCurrentProcessId());
    const std::string named = SystemDirectory() + "\\" + name;
    const std::string landed = Wow64Directory() + "\\" + name;
    EXPECT_EQ(Hex(agent->Create_Folder(B(named))), Hex(S_OK)) << named;
    EXPECT_TRUE(PathExists(landed)) << "want the folder at " << landed;
    EXPECT_FALSE(PathExists(named)) << "the 64-bit system folder must not have it: " << named;
    // The agent finds it under the name it was given, as a 32-bit program would.
    EXPECT_EQ(Hex(agent->CheckWhetherFileExists(B(named))), Hex(S_OK));
    ::RemoveDirectoryA(landed.c_str());
    ::RemoveDirectoryA(named.c_str());
}

ProcessRun RunScript(const std::string& arguments) {
    return RunProcessWithOutput(
        Quote(SystemDirectory() + "\\cscript.exe") + " //nologo " + arguments, 180000);
}

TEST_F(Wow64ClientTest, The64BitScriptHostRunsTheScriptSamples) {
    // The script host in the system folder of a 64-bit process is the 64-bit one.
    const std::string probe = scratch_ / "architecture.vbs";
    WriteFileText(probe, "WScript.Echo CreateObject(\"WScript.Shell\").Environment(\"PROCESS\")"
                         "(\"PROCESSOR_ARCHITECTURE\")\r\n");
    ProcessRun architecture = RunScript(Quote(probe));
    ASSERT_EQ(architecture.exitCode, 0u) << architecture.output;
    EXPECT_EQ(architecture.output.substr(0, architecture.output.find_first_of("\r\n")), "AMD64")
        << "the host must be a 64-bit process";

    const struct {
        const char* script;
        const char* greeting;
        const char* workFolder;
    } samples[] = {
        {"agent.vbs", "hello from VBScript", "vbs"},
        {"agent.js", "hello from JScript", "js"},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.script);
        MachineKey key("win64-sample");
        ProcessRun run = RunScript(Quote(ProgramDirectory() + "\\examples\\" + sample.script) +
                                   " " + Quote(scratch_.path()) + " " + Quote(key.path()));
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_NE(run.output.find("all steps behaved as documented"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("UNEXPECTED"), std::string::npos) << run.output;
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key.path(), "Greeting", KEY_WOW64_32KEY),
                  sample.greeting);
        EXPECT_FALSE(PathExists(scratch_ / sample.workFolder)) << "the sample did not clean up";
    }
}

TEST_F(Wow64ClientTest, The64BitCppSampleRunsEveryStep) {
    MachineKey key("win64-cpp");
    const ProcessRun run =
        RunProcessWithOutput(Quote(ProgramDirectory() + "\\vyxfsa-example.exe") + " " +
                                 Quote(scratch_.path()) + " " + Quote(key.path()),
                             180000);
    const std::string& output = run.output;
    EXPECT_EQ(run.exitCode, 0u) << output;
    for (const std::string& line :
         {std::string(
              "ok         Create_Folder cpp again: bare ERROR_ALREADY_EXISTS -> 0x000000B7"),
          std::string("ok         Delete_File moved.txt again: bare not found -> 0x00000002"),
          // The sample reads the value back from the agent's (32-bit) view.
          "           HKLM\\" + key.path() + "\\Greeting = hello from C++",
          std::string("all steps behaved as documented")}) {
        EXPECT_NE(output.find(line), std::string::npos) << "want '" << line << "' in:\n" << output;
    }
    EXPECT_EQ(output.find("UNEXPECTED"), std::string::npos) << output;
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key.path(), "Greeting", KEY_WOW64_32KEY),
              "hello from C++");
    EXPECT_FALSE(PathExists(scratch_ / "cpp")) << "the sample did not clean up";
}

} // namespace
} // namespace vyxtest
