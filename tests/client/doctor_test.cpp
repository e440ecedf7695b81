// vyxfsa-client doctor against the real registry of the test prefix: a clean
// registration, then one fault at a time, each put back afterwards. Every row
// names the lines that must not be ok; every other line must be ok, in the text
// report and in the JSON document alike.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/json_document.h"
#include "tests/support/registered_server.h"
#include "tests/support/test_support.h"

namespace vyxtest {
namespace {

constexpr DWORD kSucceeded = 0;
constexpr DWORD kFailed = 1;
const std::string kTypeLibraryMarshaler = "{00020424-0000-0000-C000-000000000046}";

// Appended piece by piece: gcc 12 warns falsely (-Wrestrict) on "..." + std::string.
std::string ClientCommand(const std::string& arguments) {
    std::string command(1, '"');
    command += ProgramDirectory();
    command += "\\vyxfsa-client.exe\" ";
    command += arguments;
    return command;
}

ProcessRun RunDoctor(const std::string& options) {
    return RunProcessWithOutput(ClientCommand("doctor " + options), 180000);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// A check as "verdict [view] name", the head of its line in the text report.
struct CheckLine {
    std::string verdict, view, name, rest;
    std::string Head() const { return verdict + " [" + view + "] " + name; }
};

std::vector<CheckLine> TextChecks(const std::string& output) {
    std::vector<CheckLine> checks;
    for (const std::string& line : Lines(output)) {
        size_t open = line.find(" ["), close = line.find("] "), colon = line.find(": ", close);
        if (open == std::string::npos || close == std::string::npos || colon == std::string::npos ||
            open > 8) {
            continue;
        }
        std::string verdict = line.substr(0, open);
        while (!verdict.empty() && verdict.back() == ' ') {
            verdict.pop_back();
        }
        checks.push_back({verdict, line.substr(open + 2, close - open - 2),
                          line.substr(close + 2, colon - close - 2), line.substr(colon + 2)});
    }
    return checks;
}

std::set<std::string> NotOk(const std::vector<CheckLine>& checks) {
    std::set<std::string> heads;
    for (const CheckLine& check : checks) {
        if (check.verdict != "ok") {
            heads.insert(check.Head());
        }
    }
    return heads;
}

std::string Joined(const std::set<std::string>& heads) {
    std::string text;
    for (const std::string& head : heads) {
        text += "\n  " + head;
    }
    return text.empty() ? "\n  (none)" : text;
}

// The checks of the JSON document, with its own exit status.
struct JsonReport {
    std::vector<CheckLine> checks;
    double exitStatus = -1;
    double failures = -1;
};

std::string Member(const JsonValue& object, const char* name) {
    const JsonValue* member = object.Find(name);
    EXPECT_TRUE(member != nullptr && member->kind == JsonValue::Kind::String)
        << "the check has no string \"" << name << "\"";
    return member ? member->text : "";
}

JsonReport ReadJsonReport(const std::string& output) {
    JsonReport report;
    std::string error;
    std::optional<JsonValue> document = ParseJson(output, error);
    if (!document) {
        ADD_FAILURE() << "--json printed no JSON document (" << error << "):\n" << output;
        return report;
    }
    const JsonValue* checks = document->Find("checks");
    if (checks == nullptr || checks->kind != JsonValue::Kind::Array) {
        ADD_FAILURE() << "the document has no \"checks\" array:\n" << output;
        return report;
    }
    for (const JsonValue& check : checks->items) {
        report.checks.push_back({Member(check, "verdict"), Member(check, "view"),
                                 Member(check, "check"), Member(check, "found")});
    }
    for (auto [name, slot] :
         {std::pair{"exitStatus", &report.exitStatus}, std::pair{"failures", &report.failures}}) {
        const JsonValue* number = document->Find(name);
        if (number != nullptr && number->kind == JsonValue::Kind::Number) {
            *slot = number->number;
        } else {
            ADD_FAILURE() << "the document has no number \"" << name << "\"";
        }
    }
    return report;
}

// The DLL registered from a scratch folder of its own, so that a fault may
// move or delete it without touching the build that other tests use; every
// key that registration writes, in the machine's and the user's classes, is
// put back when the object goes.
struct ScratchRegistration {
    RegistryRestorePoint machine{HKEY_CLASSES_ROOT, ServerKeys()};
    RegistryRestorePoint user{HKEY_CURRENT_USER, UserClassesKeys()};
    ScratchDirectory folder{"doctor"};
    std::string dll = folder / "vyxfsa.dll";
    HRESULT registered = E_UNEXPECTED;

    ScratchRegistration() {
        if (!::CopyFileA(BuiltDllPath().c_str(), dll.c_str(), TRUE)) {
            ADD_FAILURE() << "cannot copy the DLL to " << dll << ": " << ::GetLastError();
            return;
        }
        registered = CallRegistrationExport(dll, true);
    }

    static std::vector<std::string> UserClassesKeys() {
        std::vector<std::string> keys;
        for (const std::string& key : ServerKeys()) {
            keys.push_back("Software\\Classes\\" + key);
        }
        return keys;
    }
};

void SetString(HKEY root, const std::string& path, const std::string& name,
               const std::string& value) {
    RegistryTree tree;
    tree.keys[""][name] = StringValue(value);
    WriteRegistryTree(root, path, tree);
}

struct DoctorCase {
    const char* name;
    std::function<void(ScratchRegistration&)> fault;
    DWORD wantExit;
    std::set<std::string> wantNotOk; // "failure [32-bit] DllSurrogate", ...
    std::string wantFragment;        // in the line of the fault, e.g. its mend
};

void PrintTo(const DoctorCase& row, std::ostream* out) {
    *out << row.name;
}

class Doctor : public testing::TestWithParam<DoctorCase> {};

TEST_P(Doctor, NamesTheFaultyLineAndItsMend) {
    const DoctorCase& row = GetParam();
    ScratchRegistration registration;
    ASSERT_EQ(Hex(registration.registered), Hex(S_OK)) << "DllRegisterServer of the copy failed";
    row.fault(registration);

    ProcessRun text = RunDoctor("");
    std::vector<CheckLine> textChecks = TextChecks(text.output);
    EXPECT_EQ(text.exitCode, row.wantExit) << text.output;
    EXPECT_EQ(Joined(NotOk(textChecks)), Joined(row.wantNotOk)) << text.output;
    EXPECT_NE(text.output.find(row.wantFragment), std::string::npos)
        << "want '" << row.wantFragment << "' in:\n"
        << text.output;
    // Every check of the list shows up, whatever the fault.
    for (const char* name :
         {"class key", "InprocServer32", "DLL version", "ThreadingModel", "AppId value",
          "AppID key", "DllSurrogate", "Elevation Enabled", "LocalizedString",
          "machine registration", "type library", "type library file",
          "IVYXEFSAgent ProxyStubClsid32", "IVYXEFSAgent2 ProxyStubClsid32", "proxy/stub class",
          "in process", "out of process"}) {
        bool shown = false;
        for (const CheckLine& check : textChecks) {
            shown = shown || check.name == name;
        }
        EXPECT_TRUE(shown) << "no line for " << name << ":\n" << text.output;
    }

    // The 64-bit view: one line saying it does not exist on a 32-bit system,
    // its own checks on a 64-bit one.
    BOOL wow64 = FALSE;
    ::IsWow64Process(::GetCurrentProcess(), &wow64);
    EXPECT_EQ(text.output.find("ok      [64-bit] registry view: does not exist") !=
                  std::string::npos,
              !wow64)
        << text.output;

    ProcessRun json = RunDoctor("--json");
    EXPECT_EQ(json.exitCode, row.wantExit) << json.output;
    JsonReport report = ReadJsonReport(json.output);
    EXPECT_EQ(report.exitStatus, static_cast<double>(row.wantExit));
    EXPECT_EQ(Joined(NotOk(report.checks)), Joined(row.wantNotOk)) << json.output;
    std::set<std::string> textHeads, jsonHeads;
    for (const CheckLine& check : textChecks) {
        textHeads.insert(check.Head());
    }
    for (const CheckLine& check : report.checks) {
        jsonHeads.insert(check.Head());
    }
    EXPECT_EQ(Joined(jsonHeads), Joined(textHeads)) << "the JSON verdicts differ from the text's";
}

void NoFault(ScratchRegistration&) {}

const DoctorCase kDoctorCases[] = {
    {"CleanRegistration", NoFault, kSucceeded, {}, "ok      [live] out of process: created in"},
    {"DllMovedAway",
     [](ScratchRegistration& r) {
         ::CreateDirectoryA((r.folder / "moved").c_str(), nullptr);
         ASSERT_TRUE(::MoveFileA(r.dll.c_str(), (r.folder / "moved\\vyxfsa.dll").c_str()));
     },
     kFailed,
     {"failure [32-bit] InprocServer32", "failure [32-bit] DLL version",
      "failure [32-bit] LocalizedString", "failure [32-bit] type library file",
      "failure [32-bit] proxy/stub class", "failure [live] in process",
      "failure [live] out of process"},
     "does not exist: the DLL was moved or deleted after registration"},
    {"AnotherDllInItsPlace",
     [](ScratchRegistration& r) {
         // A DLL of the same name that is not the server: the system's oleaut32.
         char system[MAX_PATH];
         ASSERT_GT(::GetSystemDirectoryA(system, MAX_PATH), 0u);
         ::CreateDirectoryA((r.folder / "other").c_str(), nullptr);
         const std::string impostor = r.folder / "other\\vyxfsa.dll";
         ASSERT_TRUE(
             ::CopyFileA((std::string(system) + "\\oleaut32.dll").c_str(), impostor.c_str(), TRUE));
         SetString(HKEY_CLASSES_ROOT, "CLSID\\" + kAgentClsid + "\\InprocServer32", "", impostor);
     },
     kFailed,
     {"failure [32-bit] DLL version", "failure [32-bit] proxy/stub class",
      "failure [live] in process", "failure [live] out of process"},
     "by its version block, not vyxfsa"},
    {"DllSurrogateDeleted",
     [](ScratchRegistration&) {
         vyx::plain::UniqueRegistryKey key;
         ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, ("AppID\\" + kAgentClsid).c_str(), 0,
                                   KEY_SET_VALUE, key.put()),
                   ERROR_SUCCESS);
         ASSERT_EQ(::RegDeleteValueA(key.get(), "DllSurrogate"), ERROR_SUCCESS);
     },
     kFailed,
     // Wine's COM starts its surrogate for the class all the same (Windows
     // refuses): only the registry line can tell.
     {"failure [32-bit] DllSurrogate"},
     "DllSurrogate: the value is missing: COM will not host the DLL in its surrogate"},
    {"ElevationDisabled",
     [](ScratchRegistration&) {
         RegistryTree tree;
         tree.keys[""]["Enabled"] = DwordValue(0);
         WriteRegistryTree(HKEY_CLASSES_ROOT, "CLSID\\" + kAgentClsid + "\\Elevation", tree);
     },
     kFailed,
     {"failure [32-bit] Elevation Enabled"},
     "Enabled: REG_DWORD 0, want REG_DWORD 1"},
    {"TypeLibraryFileGone",
     [](ScratchRegistration& r) {
         // The library registered from a file of its own, which is then deleted.
         const std::string file = r.folder / "library.tlb";
         ASSERT_TRUE(::CopyFileA(r.dll.c_str(), file.c_str(), TRUE));
         SetString(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibraryId + "\\1.0\\0\\win32", "", file);
         ASSERT_TRUE(::DeleteFileA(file.c_str()));
     },
     kFailed,
     {"failure [32-bit] type library file"},
     "library.tlb\" does not exist"},
    {"InterfaceMarshalledByTheTypeLibrary",
     [](ScratchRegistration&) {
         SetString(HKEY_CLASSES_ROOT, "Interface\\" + kAgent2Iid + "\\ProxyStubClsid32", "",
                   kTypeLibraryMarshaler);
     },
     kSucceeded,
     {"warning [32-bit] IVYXEFSAgent2 ProxyStubClsid32"},
     "is the platform's type-library marshaler, not the DLL's proxies"},
    {"InterfaceWithoutMarshaler",
     [](ScratchRegistration&) {
         DeleteRegistryTree(HKEY_CLASSES_ROOT, "Interface\\" + kAgent2Iid + "\\ProxyStubClsid32");
     },
     kFailed,
     {"failure [32-bit] IVYXEFSAgent2 ProxyStubClsid32", "failure [live] out of process"},
     "out of process: CoCreateInstance returned 0x80004002 E_NOINTERFACE"},
    {"ClassRegisteredOnlyPerUser",
     [](ScratchRegistration&) {
         for (const std::string& key : ServerKeys()) {
             RegistryTree tree = SnapshotRegistry(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + key);
             WriteRegistryTree(HKEY_CURRENT_USER, "Software\\Classes\\" + key, tree);
             DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + key);
         }
     },
     kFailed,
     // Wine's HKEY_CLASSES_ROOT holds the machine's classes only: there even a
     // client without elevation, and the type library's loader, miss the class.
     {"failure [32-bit] machine registration", "failure [32-bit] type library file",
      "failure [live] in process", "failure [live] out of process"},
     "registered only per user (HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\" + kAgentClsid},
    {"NothingRegistered",
     [](ScratchRegistration& r) { EXPECT_EQ(CallRegistrationExport(r.dll, false), S_OK); },
     kFailed,
     {"failure [32-bit] class key",
      "failure [32-bit] InprocServer32",
      "failure [32-bit] DLL version",
      "failure [32-bit] ThreadingModel",
      "failure [32-bit] AppId value",
      "failure [32-bit] AppID key",
      "failure [32-bit] DllSurrogate",
      "failure [32-bit] Elevation Enabled",
      "failure [32-bit] LocalizedString",
      "failure [32-bit] machine registration",
      "failure [32-bit] ProgID Vyxfsa.VYXEFSAgent.1",
      "failure [32-bit] ProgID Vyxfsa.VYXEFSAgent",
      "failure [32-bit] type library",
      "failure [32-bit] type library file",
      "warning [32-bit] type library help directory",
      "failure [32-bit] IVYXEFSAgent ProxyStubClsid32",
      "failure [32-bit] IVYXEFSAgent2 ProxyStubClsid32",
      "failure [32-bit] proxy/stub class",
      "failure [live] in process",
      "failure [live] out of process"},
     "failure [32-bit] class key: HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\" + kAgentClsid +
         " is missing"},
};

INSTANTIATE_TEST_SUITE_P(Faults, Doctor, testing::ValuesIn(kDoctorCases),
                         [](const testing::TestParamInfo<DoctorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DoctorHelp, DescribesEveryCheckAndItsMend) {
    const ProcessRun run = RunProcessWithOutput(ClientCommand("help doctor"), 60000);
    ASSERT_EQ(run.exitCode, kSucceeded);
    const std::string& help = run.output;
    for (const char* fragment :
         {"vyxfsa-client doctor [--json]", "class key", "InprocServer32", "DLL version",
          "ThreadingModel", "DllSurrogate", "Elevation Enabled", "LocalizedString",
          "machine registration", "ProgID", "type library file", "help directory",
          "ProxyStubClsid32", "proxy/stub class", "in process, out of process", "64-bit",
          "regsvr32", "reg delete", "--json"}) {
        EXPECT_NE(help.find(fragment), std::string::npos) << "want '" << fragment << "' in:\n"
                                                          << help;
    }
}

struct RefusedDoctorLine {
    const char* arguments;
    const char* wantMessage;
};

// Nothing is checked, and the line is refused with the command line's status.
TEST(DoctorCommandLine, RefusesWhatDoesNotApply) {
    for (const RefusedDoctorLine& row : {
             RefusedDoctorLine{"doctor extra", "doctor takes 0 arguments"},
             RefusedDoctorLine{"--local doctor", "--local applies to the agent's commands only"},
             RefusedDoctorLine{"--json exists C:\\", "--json applies to doctor only"},
             RefusedDoctorLine{"doctor --yaml", "unknown option --yaml"},
         }) {
        const ProcessRun run = RunProcessWithOutput(ClientCommand(row.arguments), 60000);
        EXPECT_EQ(run.exitCode, 2u) << row.arguments;
        const std::string& output = run.output;
        EXPECT_NE(output.find(row.wantMessage), std::string::npos)
            << row.arguments << ": want '" << row.wantMessage << "' in:\n"
            << output;
        EXPECT_EQ(output.find("[32-bit]"), std::string::npos) << output;
    }
}

struct JsonText {
    const char* name;
    const char* text;
    bool valid;
};

TEST(DoctorJsonReader, TakesOnlyOneWellFormedValue) {
    for (const JsonText& row : {
             JsonText{"Object", R"({"a": [1, -2.5e3, true, false, null, "x\"\\\u00e9"]})", true},
             JsonText{"Empty", "", false},
             JsonText{"TrailingComma", R"({"a": 1,})", false},
             JsonText{"UnquotedName", "{a: 1}", false},
             JsonText{"BareBackslash", R"({"a": "C:\windows"})", false},
             JsonText{"TextAfter", R"({"a": 1} x)", false},
             JsonText{"NotClosed", R"({"a": "b)", false},
             JsonText{"LeadingZero", "[01]", false},
         }) {
        std::string error;
        EXPECT_EQ(ParseJson(row.text, error).has_value(), row.valid) << row.name << ": " << error;
    }
    std::string error;
    std::optional<JsonValue> value = ParseJson(R"({"a": ["x\u00e9", true]})", error);
    ASSERT_TRUE(value.has_value()) << error;
    const JsonValue* a = value->Find("a");
    ASSERT_TRUE(a != nullptr && a->items.size() == 2);
    EXPECT_EQ(a->items[0].text, "x\xC3\xA9");
    EXPECT_TRUE(a->items[1].boolean);
}

} // namespace
} // namespace vyxtest
