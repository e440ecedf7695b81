// vyxfsa-client doctor against the real registry of the test prefix: a clean
// registration, then one fault at a time, each put back afterwards. Every row
// names the lines that must not be ok; every other line must be ok, in the text
// report and in the JSON document alike, field by field. Then the mends the row
// printed are run as printed, and doctor must pass; a mend never names a file
// that is not this build's vyxfsa.dll.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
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
const std::string kClassKey = "CLSID\\" + kAgentClsid;

// The x86-64 client under test instead of the 32-bit one: VYXFSA_DOCTOR_X64_CLIENT
// names its build (a Unix path), which runs laid out as the kit ships it,
// <kit>\\x64\\vyxfsa-client.exe below <kit>\\vyxfsa.dll and the 32-bit client.
bool X64Client() {
    const char* program = std::getenv("VYXFSA_DOCTOR_X64_CLIENT");
    return program != nullptr && *program != '\0';
}

const std::string& ClientProgram() {
    static const std::string program = []() -> std::string {
        if (!X64Client()) {
            return ProgramDirectory() + "\\vyxfsa-client.exe";
        }
        static ScratchDirectory kit("kit");
        std::string built = std::string("Z:") + std::getenv("VYXFSA_DOCTOR_X64_CLIENT");
        std::replace(built.begin(), built.end(), '/', '\\');
        ::CreateDirectoryA((kit / "x64").c_str(), nullptr);
        bool copied = ::CopyFileA(BuiltDllPath().c_str(), (kit / "vyxfsa.dll").c_str(), FALSE) &&
                      ::CopyFileA((ProgramDirectory() + "\\vyxfsa-client.exe").c_str(),
                                  (kit / "vyxfsa-client.exe").c_str(), FALSE) &&
                      ::CopyFileA(built.c_str(), (kit / "x64\\vyxfsa-client.exe").c_str(), FALSE);
        EXPECT_TRUE(copied) << "cannot lay out the kit in " << kit.path() << ": "
                            << ::GetLastError();
        return kit / "x64\\vyxfsa-client.exe";
    }();
    return program;
}

// Appended piece by piece: gcc 12 warns falsely (-Wrestrict) on "..." + std::string.
// `program` empty: the client under test where it was built (or its kit).
std::string ClientCommand(const std::string& arguments, const std::string& program = "") {
    std::string command(1, '"');
    command += program.empty() ? ClientProgram() : program;
    command += "\" ";
    command += arguments;
    return command;
}

ProcessRun RunDoctor(const std::string& options, const std::string& program = "") {
    return RunProcessWithOutput(ClientCommand("doctor " + options, program), 180000);
}

// The client under test copied into `folder` as the kit lays it out (the
// x86-64 one in its x64 folder, beside the 32-bit one), whatever vyxfsa.dll
// the folder holds: the program to run.
std::string ClientBeside(const std::string& folder) {
    bool copied = ::CopyFileA((ProgramDirectory() + "\\vyxfsa-client.exe").c_str(),
                              (folder + "\\vyxfsa-client.exe").c_str(), FALSE);
    if (!X64Client()) {
        EXPECT_TRUE(copied) << "cannot copy the client to " << folder << ": " << ::GetLastError();
        return folder + "\\vyxfsa-client.exe";
    }
    ::CreateDirectoryA((folder + "\\x64").c_str(), nullptr);
    copied = copied && ::CopyFileA(ClientProgram().c_str(),
                                   (folder + "\\x64\\vyxfsa-client.exe").c_str(), FALSE);
    EXPECT_TRUE(copied) << "cannot copy the clients to " << folder << ": " << ::GetLastError();
    return folder + "\\x64\\vyxfsa-client.exe";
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

// One check: "verdict [view] name: found -- mend: mend -- run: run" in the text
// report, the same six fields in the JSON document.
struct CheckLine {
    std::string verdict, view, name, found, mend, run;
    std::string Head() const { return verdict + " [" + view + "] " + name; }
};

// Cuts "text<marker>tail" into text and tail; no marker: tail empty.
std::string CutTail(std::string& text, const std::string& marker) {
    size_t at = text.rfind(marker);
    if (at == std::string::npos) {
        return {};
    }
    std::string tail = text.substr(at + marker.size());
    text.resize(at);
    return tail;
}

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
        CheckLine check{verdict,
                        line.substr(open + 2, close - open - 2),
                        line.substr(close + 2, colon - close - 2),
                        line.substr(colon + 2),
                        {},
                        {}};
        check.run = CutTail(check.found, " -- run: ");
        check.mend = CutTail(check.found, " -- mend: ");
        checks.push_back(check);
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

// The checks of the JSON document, with its own exit status and headline.
struct JsonReport {
    std::vector<CheckLine> checks;
    std::string headline;
    double exitStatus = -1;
    std::map<std::string, double> counts; // "ok", "warnings", "failures", "skipped"
};

// The checks' verdicts counted, under the names of the JSON document's counts.
std::map<std::string, double> CountVerdicts(const std::vector<CheckLine>& checks) {
    std::map<std::string, double> counts{
        {"ok", 0}, {"warnings", 0}, {"failures", 0}, {"skipped", 0}};
    for (const CheckLine& check : checks) {
        const std::string name = check.verdict == "ok"        ? "ok"
                                 : check.verdict == "warning" ? "warnings"
                                 : check.verdict == "failure" ? "failures"
                                 : check.verdict == "skipped" ? "skipped"
                                                              : check.verdict;
        counts[name] += 1;
    }
    return counts;
}

// The text report's last line, "N ok, N warning(s), N failure(s), N skipped",
// as the same counts; empty when there is no such line.
std::map<std::string, double> TextSummary(const std::string& output) {
    static const std::regex summary(
        R"(^(\d+) ok, (\d+) warning\(s\), (\d+) failure\(s\), (\d+) skipped$)");
    std::map<std::string, double> counts;
    for (const std::string& line : Lines(output)) {
        std::smatch match;
        if (std::regex_match(line, match, summary)) {
            counts = {{"ok", std::stod(match[1])},
                      {"warnings", std::stod(match[2])},
                      {"failures", std::stod(match[3])},
                      {"skipped", std::stod(match[4])}};
        }
    }
    return counts;
}

std::string Member(const JsonValue& object, const char* name) {
    const JsonValue* member = object.Find(name);
    EXPECT_TRUE(member != nullptr && member->kind == JsonValue::Kind::String)
        << "no string \"" << name << "\"";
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
                                 Member(check, "check"), Member(check, "found"),
                                 Member(check, "mend"), Member(check, "run")});
    }
    report.headline = Member(*document, "headline");
    for (const char* name : {"ok", "warnings", "failures", "skipped"}) {
        const JsonValue* count = document->Find(name);
        if (count != nullptr && count->kind == JsonValue::Kind::Number) {
            report.counts[name] = count->number;
        } else {
            ADD_FAILURE() << "the document has no number \"" << name << "\"";
        }
    }
    const JsonValue* number = document->Find("exitStatus");
    if (number != nullptr && number->kind == JsonValue::Kind::Number) {
        report.exitStatus = number->number;
    } else {
        ADD_FAILURE() << "the document has no number \"exitStatus\"";
    }
    return report;
}

// A JSON string's text as the text report shows it: control characters escaped.
std::string AsInText(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            shown += code;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// What may differ between two runs of doctor: the live lines' times, and
// whether a surrogate of an earlier run was still there.
std::string Steady(const std::string& text) {
    static const std::regex time(R"(\d+\.\d{3} ms)");
    std::string steady = std::regex_replace(text, time, "N ms");
    size_t note = steady.find(" (a surrogate, dllhost.exe, was already running");
    if (note != std::string::npos) {
        steady.erase(note, steady.find(')', note) + 1 - note);
    }
    return steady;
}

bool Contains(const std::string& text, const std::string& part) {
    return !part.empty() &&
           std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// The DLL registered from a scratch folder of its own, so that a fault may
// move or delete it without touching the build that other tests use; every
// key that registration writes, in the machine's and the user's classes, is
// put back when the object goes, after the fault's own undo steps.
struct ScratchRegistration {
    RegistryRestorePoint machine{HKEY_CLASSES_ROOT, ServerKeys()};
    RegistryRestorePoint user{HKEY_CURRENT_USER, UserClassesKeys()};
    ScratchDirectory folder{"doctor"};
    std::string dll = folder / "vyxfsa.dll";
    HRESULT registered = E_UNEXPECTED;
    std::vector<std::string> foreign; // files that no printed command may name
    std::string client;               // the client that doctor runs as; empty: the one under test
    std::vector<std::function<void()>> undo;

    ScratchRegistration() {
        if (!::CopyFileA(BuiltDllPath().c_str(), dll.c_str(), TRUE)) {
            ADD_FAILURE() << "cannot copy the DLL to " << dll << ": " << ::GetLastError();
            return;
        }
        registered = CallRegistrationExport(dll, true);
    }
    ~ScratchRegistration() {
        for (auto step = undo.rbegin(); step != undo.rend(); ++step) {
            (*step)();
        }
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

void PointServerAt(const std::string& file) {
    SetString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "", file);
}

std::string SystemFile(const char* name) {
    char system[MAX_PATH];
    EXPECT_GT(::GetSystemDirectoryA(system, MAX_PATH), 0u);
    return std::string(system) + "\\" + name;
}

// A file of the scratch folder's "other" subfolder, named vyxfsa.dll, that the
// class is pointed at: a file in the registered DLL's place.
std::string OtherFile(ScratchRegistration& r) {
    ::CreateDirectoryA((r.folder / "other").c_str(), nullptr);
    return r.folder / "other\\vyxfsa.dll";
}

// The scratch DLL's fixed file version changed to 2.MINOR.BUILD.REVISION.
void PatchFileVersion(const std::string& path, WORD minor, WORD build, WORD revision) {
    std::string bytes = ReadFileText(path);
    const std::string signature("\xBD\x04\xEF\xFE", 4); // VS_FIXEDFILEINFO
    size_t at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos) << "no VS_FIXEDFILEINFO in " << path;
    DWORD ms = MAKELONG(minor, 2), ls = MAKELONG(revision, build);
    std::memcpy(&bytes[at + 8], &ms, 4);
    std::memcpy(&bytes[at + 12], &ls, 4);
    WriteFileText(path, bytes);
}

// The file without one of its resources, as a build that lacks it would be:
// the type's name in the resource directory (a counted UTF-16 string) made
// another. (Wine's UpdateResource leaves a resource in place when asked to
// delete it.)
void RenameResourceType(const std::string& path, const std::string& type) {
    auto counted = [](const std::string& name) {
        std::string bytes(1, static_cast<char>(name.size()));
        bytes += '\0';
        for (char c : name) {
            bytes += c;
            bytes += '\0';
        }
        return bytes;
    };
    std::string file = ReadFileText(path);
    size_t at = file.find(counted(type));
    ASSERT_NE(at, std::string::npos) << "no resource type " << type << " in " << path;
    file[at + 2 * type.size()] = 'X'; // its last letter
    WriteFileText(path, file);
}

// Gives the key HKCR\path a DACL with one entry, Everyone: `access`; the DACL
// it had comes back when the registration goes.
void RestrictKey(ScratchRegistration& r, const std::string& path, DWORD access) {
    vyx::plain::UniqueRegistryKey key;
    ASSERT_EQ(
        ::RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, READ_CONTROL | WRITE_DAC, key.put()),
        ERROR_SUCCESS);
    DWORD size = 0;
    ::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> saved(size);
    ASSERT_EQ(::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved.data(), &size),
              ERROR_SUCCESS);
    r.undo.push_back([path, saved]() mutable {
        vyx::plain::UniqueRegistryKey again;
        ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, WRITE_DAC, again.put()),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegSetKeySecurity(again.get(), DACL_SECURITY_INFORMATION, saved.data()),
                  ERROR_SUCCESS);
    });
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(
        ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    std::vector<BYTE> acl(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(everyone));
    auto* list = reinterpret_cast<ACL*>(acl.data());
    bool built = ::InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
                 ::AddAccessAllowedAce(list, ACL_REVISION, access, everyone);
    ::FreeSid(everyone);
    ASSERT_TRUE(built);
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
    ASSERT_EQ(::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &descriptor),
              ERROR_SUCCESS);
}

void MoveToUserClasses(const std::string& key) {
    RegistryTree tree = SnapshotRegistry(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + key);
    WriteRegistryTree(HKEY_CURRENT_USER, "Software\\Classes\\" + key, tree);
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + key);
}

enum class AfterMend {
    Passes,    // the printed commands, run as printed, leave doctor passing (--strict)
    NoCommand, // no line prints a command: the mend is a step for an administrator
};

struct DoctorCase {
    const char* name;
    std::function<void(ScratchRegistration&)> fault;
    DWORD wantExit;                  // without --strict
    DWORD wantStrictExit;            // with --strict: warnings count as failures
    std::set<std::string> wantNotOk; // "failure [32-bit] DllSurrogate", ...
    std::string wantFragment;        // in the text report, e.g. the fault's finding
    AfterMend afterMend = AfterMend::Passes;
    std::string headline = {}; // the start of the line before the checks; empty: none
    // For the x86-64 client on a 64-bit system: lines not ok there as well, and
    // lines of wantNotOk that are ok there. Its "in process" line is always skipped.
    std::set<std::string> alsoNotOk64 = {};
    std::set<std::string> okOn64 = {};
    // Lines the out-of-process live line's mend must name ("[32-bit] DllSurrogate"); it
    // may name no other line but one that fails or warns. Empty: not checked.
    std::set<std::string> outOfProcessMendNames = {};
};

std::set<std::string> WantNotOk(const DoctorCase& row) {
    if (!X64Client()) {
        return row.wantNotOk;
    }
    std::set<std::string> want;
    for (const std::string& head : row.wantNotOk) {
        if (row.okOn64.count(head) == 0 && head != "failure [live] in process") {
            want.insert(head);
        }
    }
    want.insert("skipped [live] in process");
    want.insert(row.alsoNotOk64.begin(), row.alsoNotOk64.end());
    return want;
}

void PrintTo(const DoctorCase& row, std::ostream* out) {
    *out << row.name;
}

// The out-of-process live line's mend, "mend the lines above: [VIEW] NAME, ...",
// names each wanted line and no line that is ok or skipped.
void ExpectOutOfProcessMendNames(const std::vector<CheckLine>& checks,
                                 const std::set<std::string>& want) {
    auto live = std::find_if(checks.begin(), checks.end(), [](const CheckLine& check) {
        return check.view == "live" && check.name == "out of process";
    });
    ASSERT_NE(live, checks.end()) << "no out-of-process live line";
    const std::string lead = "mend the lines above: ";
    ASSERT_EQ(live->mend.rfind(lead, 0), 0u) << live->mend;
    std::set<std::string> named;
    std::string list = live->mend.substr(lead.size());
    for (size_t start = 0, comma; start <= list.size(); start = comma + 2) {
        comma = std::min(list.find(", ", start), list.size());
        named.insert(list.substr(start, comma - start));
    }
    for (const std::string& line : want) {
        EXPECT_EQ(named.count(line), 1u) << "the mend does not name " << line << ": " << live->mend;
    }
    for (const std::string& line : named) {
        const bool faulty = std::any_of(checks.begin(), checks.end(), [&](const CheckLine& c) {
            return c.verdict != "ok" && c.verdict != "skipped" &&
                   "[" + c.view + "] " + c.name == line;
        });
        EXPECT_TRUE(faulty) << "the mend names " << line
                            << ", which is not a failing or warning line: " << live->mend;
    }
}

// Each distinct command of the report, run as printed through the command
// interpreter (the mends are for a prompt), in the order printed.
void RunPrintedMends(const std::vector<CheckLine>& checks) {
    std::vector<std::string> runs;
    for (const CheckLine& check : checks) {
        if (!check.run.empty() && std::find(runs.begin(), runs.end(), check.run) == runs.end()) {
            runs.push_back(check.run);
        }
    }
    ASSERT_FALSE(runs.empty()) << "no line printed a command to run";
    for (const std::string& run : runs) {
        std::string command = "cmd /c \"";
        command += run;
        command += "\"";
        ProcessRun mend = RunProcessWithOutput(command, 120000);
        EXPECT_EQ(mend.exitCode, 0u) << run << ":\n" << mend.output;
    }
}

class Doctor : public testing::TestWithParam<DoctorCase> {};

TEST_P(Doctor, NamesTheFaultyLineAndAMendThatWorks) {
    const DoctorCase& row = GetParam();
    ScratchRegistration registration;
    ASSERT_EQ(Hex(registration.registered), Hex(S_OK)) << "DllRegisterServer of the copy failed";
    row.fault(registration);
    if (testing::Test::HasFatalFailure()) {
        return;
    }

    ProcessRun text = RunDoctor("", registration.client);
    std::vector<CheckLine> textChecks = TextChecks(text.output);
    EXPECT_EQ(text.exitCode, row.wantExit) << text.output;
    // The summary counts the lines as they are: a skipped line is no ok one.
    EXPECT_EQ(TextSummary(text.output), CountVerdicts(textChecks)) << text.output;
    EXPECT_EQ(Joined(NotOk(textChecks)), Joined(WantNotOk(row))) << text.output;
    EXPECT_TRUE(Contains(text.output, row.wantFragment))
        << "want '" << row.wantFragment << "' in:\n"
        << text.output;
    std::vector<std::string> lines = Lines(text.output);
    ASSERT_GE(lines.size(), 2u) << text.output;
    if (row.headline.empty()) {
        EXPECT_EQ(TextChecks(lines[1]).size(), 1u) << "a headline where none is due:\n"
                                                   << text.output;
    } else {
        EXPECT_EQ(lines[1].rfind(row.headline, 0), 0u)
            << "want the headline '" << row.headline << "' first:\n"
            << text.output;
        // The headline sums up the class key's line: one mend, one command.
        const std::string run = " -- run: ";
        for (const std::string& line : lines) {
            if (line.rfind("failure [32-bit] class key:", 0) != 0 || !Contains(line, run)) {
                continue;
            }
            ASSERT_TRUE(Contains(lines[1], run)) << text.output;
            EXPECT_EQ(lines[1].substr(lines[1].find(run)), line.substr(line.find(run)))
                << text.output;
        }
    }
    // A registry value's control characters never reach the terminal as they are.
    EXPECT_EQ(text.output.find('\x1b'), std::string::npos) << text.output;
    // Every check of the list shows up, whatever the fault.
    for (const char* name : {"class key",
                             "InprocServer32",
                             "DLL version",
                             "DLL location",
                             "package",
                             "ThreadingModel",
                             "AppId value",
                             "AppID key",
                             "DllSurrogate",
                             "AccessPermission",
                             "Elevation Enabled",
                             "LocalizedString",
                             "machine registration",
                             "per-user keys",
                             "ProgID Vyxfsa.VYXEFSAgent.1",
                             "ProgID Vyxfsa.VYXEFSAgent",
                             "type library",
                             "type library file",
                             "type library help directory",
                             "IVYXEFSAgent ProxyStubClsid32",
                             "IVYXEFSAgent2 ProxyStubClsid32",
                             "proxy/stub class",
                             "in process",
                             "out of process"}) {
        EXPECT_TRUE(std::any_of(textChecks.begin(), textChecks.end(),
                                [&](const CheckLine& check) { return check.name == name; }))
            << "no line for " << name << ":\n"
            << text.output;
    }
    if (!row.outOfProcessMendNames.empty()) {
        ExpectOutOfProcessMendNames(textChecks, row.outOfProcessMendNames);
    }
    // The 64-bit view: one line saying it does not exist on a 32-bit system,
    // its own checks on a 64-bit one.
    BOOL wow64 = FALSE;
    ::IsWow64Process(::GetCurrentProcess(), &wow64);
    EXPECT_EQ(Contains(text.output, "ok      [64-bit] registry view: does not exist"), !wow64)
        << text.output;

    // The JSON document of --strict: its exit status counts warnings too; its
    // checks are the text's, line by line and field by field.
    ProcessRun json = RunDoctor("--json --strict", registration.client);
    EXPECT_EQ(json.exitCode, row.wantStrictExit) << json.output;
    JsonReport report = ReadJsonReport(json.output);
    EXPECT_EQ(report.exitStatus, static_cast<double>(row.wantStrictExit));
    EXPECT_EQ(report.headline.rfind(row.headline, 0), 0u) << report.headline;
    EXPECT_EQ(row.headline.empty(), report.headline.empty()) << report.headline;
    ASSERT_EQ(report.checks.size(), textChecks.size()) << json.output << "\n" << text.output;
    EXPECT_EQ(report.counts, CountVerdicts(report.checks)) << json.output;
    for (size_t i = 0; i < textChecks.size(); ++i) {
        const CheckLine &t = textChecks[i], &j = report.checks[i];
        std::string where = "line " + std::to_string(i + 1) + " (" + t.Head() + ")";
        EXPECT_EQ(j.verdict, t.verdict) << where;
        EXPECT_EQ(j.view, t.view) << where;
        EXPECT_EQ(j.name, t.name) << where;
        EXPECT_EQ(Steady(AsInText(j.found)), Steady(t.found)) << where;
        EXPECT_EQ(AsInText(j.mend), t.mend) << where;
        EXPECT_EQ(AsInText(j.run), t.run) << where;
        // A mend only ever names this build's DLL to register.
        for (const std::string& file : registration.foreign) {
            EXPECT_FALSE(Contains(j.run, file)) << where << " runs a command on " << file;
        }
        // No placeholder stands where a path belongs.
        EXPECT_FALSE(Contains(j.mend + j.run, "<")) << where << ": " << j.mend << j.run;
        if (row.afterMend == AfterMend::NoCommand) {
            EXPECT_EQ(j.run, "") << where;
        }
    }
    const std::set<std::string> notOk = WantNotOk(row);
    const bool faulty = std::any_of(notOk.begin(), notOk.end(), [](const std::string& head) {
        return head.rfind("skipped", 0) != 0;
    });
    if (row.afterMend == AfterMend::Passes && faulty) {
        RunPrintedMends(report.checks);
        ProcessRun after = RunDoctor("--strict", registration.client);
        EXPECT_EQ(after.exitCode, kSucceeded) << "after the printed mends:\n" << after.output;
    }
}

void NoFault(ScratchRegistration&) {}

// What the class's own DLL being foreign, damaged or another build leaves:
// the DLL version line, and the live lines where the DLL cannot serve.
// The class's own DLL foreign, damaged or another build: the DLL version line
// fails, and the live lines load nothing of it (its code would run).
const std::set<std::string> kForeignDll = {
    "failure [32-bit] DLL version", "skipped [32-bit] DLL location",
    "skipped [32-bit] LocalizedString", "skipped [live] in process",
    "skipped [live] out of process"};

// The scratch DLL itself changed: the lines that load it as the type library
// and the proxies are skipped too, the DLL version line says why.
const std::set<std::string> kChangedDll = {
    "failure [32-bit] DLL version",      "skipped [32-bit] DLL location",
    "skipped [32-bit] LocalizedString",  "skipped [32-bit] type library file",
    "skipped [32-bit] proxy/stub class", "skipped [live] in process",
    "skipped [live] out of process"};

// The registered DLL deleted: what the DllMovedAway row reports.
const std::set<std::string> kDllGone = {
    "failure [32-bit] InprocServer32",    "skipped [32-bit] DLL version",
    "skipped [32-bit] DLL location",      "skipped [32-bit] LocalizedString",
    "skipped [32-bit] type library file", "skipped [32-bit] proxy/stub class",
    "failure [live] in process",          "failure [live] out of process"};

// Four bytes of the file's code inverted, 4 KB into its first section: the
// version block, the resources and the size stay as they were.
void FlipCodeBytes(const std::string& path) {
    std::string bytes = ReadFileText(path);
    ASSERT_GT(bytes.size(), 0x1404u) << path;
    for (size_t at = 0x1400; at < 0x1404; ++at) {
        bytes[at] = static_cast<char>(~bytes[at]);
    }
    WriteFileText(path, bytes);
}

const std::string kAccessDenied = "access denied: HKEY_LOCAL_MACHINE\\Software\\Classes\\";

// A key of the 32-bit view's own copy (CLSID, Interface) as a message names
// it: on a 64-bit system below WOW6432Node, where reg and regedit reach it.
std::string View32(const std::string& path) {
    return (X64Client() ? "WOW6432Node\\" : "") + path;
}

const DoctorCase kDoctorCases[] = {
    {"CleanRegistration",
     NoFault,
     kSucceeded,
     kSucceeded,
     {},
     "ok      [live] out of process: created in"},
    {"DllMovedAway",
     [](ScratchRegistration& r) {
         ::CreateDirectoryA((r.folder / "moved").c_str(), nullptr);
         ASSERT_TRUE(::MoveFileA(r.dll.c_str(), (r.folder / "moved\\vyxfsa.dll").c_str()));
     },
     kFailed,
     kFailed,
     {"failure [32-bit] InprocServer32", "skipped [32-bit] DLL version",
      "skipped [32-bit] DLL location", "skipped [32-bit] LocalizedString",
      "skipped [32-bit] type library file", "skipped [32-bit] proxy/stub class",
      "failure [live] in process", "failure [live] out of process"},
     "does not exist: the DLL was moved or deleted after registration"},
    {"AnotherDllInItsPlace",
     [](ScratchRegistration& r) {
         // A DLL of the server's name that is not the server: the system's oleaut32.
         const std::string impostor = OtherFile(r);
         ASSERT_TRUE(::CopyFileA(SystemFile("oleaut32.dll").c_str(), impostor.c_str(), TRUE));
         PointServerAt(impostor);
         r.foreign.push_back(impostor);
     },
     kFailed, kFailed, kForeignDll,
     // Wine's system DLLs have an empty InternalName: the other names tell.
     "\" is another program's DLL (\"oleaut32.dll\", \"Wine OLE dll\", \"Wine\", version "
     "6.0.6001.18000) by its version block: not vyxfsa.dll -- mend: not vyxfsa.dll: put back "
     "vyxfsa.dll from the kit at"},
    {"ServerIsTheSystemsOleaut32",
     [](ScratchRegistration& r) {
         PointServerAt(SystemFile("oleaut32.dll"));
         r.foreign.push_back("oleaut32");
     },
     kFailed, kFailed, kForeignDll,
     "oleaut32.dll\" is another program's DLL (\"oleaut32.dll\", \"Wine OLE dll\", \"Wine\", "
     "version 6.0.6001.18000) by its version block: not vyxfsa.dll -- mend: not vyxfsa.dll, and "
     "not to be replaced: register this build's vyxfsa.dll"},
    {"TruncatedDll",
     [](ScratchRegistration& r) {
         const std::string damaged = OtherFile(r);
         WriteFileText(damaged, ReadFileText(r.dll).substr(0, 4096));
         PointServerAt(damaged);
         r.foreign.push_back(damaged);
     },
     kFailed, kFailed, kForeignDll, "has no version block (4096 bytes): it is damaged"},
    {"TextFileAsDll",
     [](ScratchRegistration& r) {
         const std::string text = OtherFile(r);
         WriteFileText(text, "not a DLL\r\n");
         PointServerAt(text);
         r.foreign.push_back(text);
     },
     kFailed, kFailed, kForeignDll, "has no version block (11 bytes)"},
    {"BuildWithoutTypeLibrary",
     [](ScratchRegistration& r) {
         const std::string build = OtherFile(r);
         ASSERT_TRUE(::CopyFileA(r.dll.c_str(), build.c_str(), TRUE));
         RenameResourceType(build, "TYPELIB");
         PointServerAt(build);
         r.foreign.push_back(build);
     },
     kFailed, kFailed, kForeignDll,
     "is vyxfsa 2.0.0.1 without its type library: damaged, or the wrong build -- mend: replace"},
    {"BuildWithoutScript",
     [](ScratchRegistration& r) {
         const std::string build = OtherFile(r);
         ASSERT_TRUE(::CopyFileA(r.dll.c_str(), build.c_str(), TRUE));
         RenameResourceType(build, "REGISTRY");
         PointServerAt(build);
         r.foreign.push_back(build);
     },
     kFailed, kFailed, kForeignDll, "is vyxfsa 2.0.0.1 without its registry script"},
    {"OtherMinorVersion",
     [](ScratchRegistration& r) {
         PatchFileVersion(r.dll, 1, 0, 1);
         r.foreign.push_back(r.dll);
     },
     kFailed, kFailed, kChangedDll, "is vyxfsa 2.1.0.1; this build is 2.0.0.1"},
    {"OtherBuildNumber",
     [](ScratchRegistration& r) {
         PatchFileVersion(r.dll, 0, 7, 1);
         r.foreign.push_back(r.dll);
     },
     kFailed, kFailed, kChangedDll, "is vyxfsa 2.0.7.1; this build is 2.0.0.1"},
    {"OtherRevision",
     [](ScratchRegistration& r) {
         PatchFileVersion(r.dll, 0, 0, 9);
         r.foreign.push_back(r.dll);
     },
     kFailed, kFailed, kChangedDll, "is vyxfsa 2.0.0.9; this build is 2.0.0.1"},
    {"AnotherBuildOfThisVersion",
     [](ScratchRegistration& r) {
         // Same version block, other bytes: an appended block stands for another build.
         WriteFileText(r.dll, ReadFileText(r.dll) + std::string(512, '\0'));
         r.foreign.push_back(r.dll);
     },
     kFailed, kFailed, kChangedDll, "is another build of vyxfsa 2.0.0.1"},
    // The kit's layout: the registered DLL is the one beside the client, and
    // four bytes of its code differ from this build's. Comparing it with the
    // file beside the client compares it with itself; its digest tells.
    {"FourBytesOtherBesideTheClient",
     [](ScratchRegistration& r) {
         r.client = ClientBeside(r.folder.path());
         FlipCodeBytes(r.dll);
         r.foreign.push_back(r.dll);
     },
     kFailed, kFailed, kChangedDll, "bytes): its image is not the one this client was built with",
     AfterMend::NoCommand},
    // Nothing of this build to register: the file beside the client is a text
    // file, or another build, and no command names it.
    {"DllGoneWithATextFileBesideTheClient",
     [](ScratchRegistration& r) {
         ::CreateDirectoryA((r.folder / "kit").c_str(), nullptr);
         WriteFileText(r.folder / "kit\\vyxfsa.dll", "not a DLL\r\n");
         r.client = ClientBeside(r.folder / "kit");
         r.foreign.push_back(r.folder / "kit");
         ASSERT_TRUE(::DeleteFileA(r.dll.c_str()));
     },
     kFailed, kFailed, kDllGone,
     "put back vyxfsa.dll 2.0.0.1 from the kit beside vyxfsa-client.exe", AfterMend::NoCommand},
    {"DllGoneWithAnotherBuildBesideTheClient",
     [](ScratchRegistration& r) {
         ::CreateDirectoryA((r.folder / "kit").c_str(), nullptr);
         ASSERT_TRUE(::CopyFileA(r.dll.c_str(), (r.folder / "kit\\vyxfsa.dll").c_str(), FALSE));
         FlipCodeBytes(r.folder / "kit\\vyxfsa.dll");
         r.client = ClientBeside(r.folder / "kit");
         r.foreign.push_back(r.folder / "kit");
         ASSERT_TRUE(::DeleteFileA(r.dll.c_str()));
     },
     kFailed, kFailed, kDllGone, "is another build of vyxfsa 2.0.0.1", AfterMend::NoCommand},
    {"RelativeServerPath",
     [](ScratchRegistration&) { PointServerAt("vyxfsa.dll"); },
     kFailed,
     kFailed,
     // A relative name could load any file: the live lines load nothing.
     {"failure [32-bit] InprocServer32", "skipped [32-bit] DLL version",
      "skipped [32-bit] DLL location", "skipped [32-bit] LocalizedString",
      "skipped [live] in process", "skipped [live] out of process"},
     "\"vyxfsa.dll\" is a relative path"},
    // Quotation marks around a full path are part of the name COM looks for.
    {"QuotedServerPath",
     [](ScratchRegistration& r) { PointServerAt("\"" + r.dll + "\""); },
     kFailed,
     kFailed,
     {"failure [32-bit] InprocServer32", "skipped [32-bit] DLL version",
      "skipped [32-bit] DLL location", "skipped [32-bit] LocalizedString",
      "skipped [live] in process", "skipped [live] out of process"},
     "vyxfsa.dll\"\" is in quotation marks"},
    // Another spelling of the same file, expanded from REG_EXPAND_SZ: the
    // proxies, the type library and the display name are the class's DLL's.
    {"ServerNamedByAnotherSpelling",
     [](ScratchRegistration& r) {
         std::string spelled = r.dll;
         ASSERT_EQ(spelled.rfind("C:\\", 0), 0u) << spelled;
         spelled.replace(0, 3, "%SystemDrive%\\.\\");
         spelled.insert(spelled.rfind('\\'), "\\other\\..");
         ::CreateDirectoryA((r.folder / "other").c_str(), nullptr);
         vyx::plain::UniqueRegistryKey key;
         ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, (kClassKey + "\\InprocServer32").c_str(), 0,
                                   KEY_SET_VALUE, key.put()),
                   ERROR_SUCCESS);
         ASSERT_EQ(::RegSetValueExA(key.get(), "", 0, REG_EXPAND_SZ,
                                    reinterpret_cast<const BYTE*>(spelled.c_str()),
                                    static_cast<DWORD>(spelled.size() + 1)),
                   ERROR_SUCCESS);
     },
     kSucceeded,
     kSucceeded,
     {},
     "ok      [32-bit] proxy/stub class: {2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0} is served by the "
     "same DLL"},
    {"ThreadingModelFree",
     [](ScratchRegistration&) {
         SetString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "ThreadingModel", "Free");
     },
     kFailed,
     kFailed,
     {"failure [32-bit] ThreadingModel"},
     "ThreadingModel: \"Free\", want \"Apartment\""},
    {"DllSurrogateDeleted",
     [](ScratchRegistration&) {
         vyx::plain::UniqueRegistryKey key;
         ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, ("AppID\\" + kAgentClsid).c_str(), 0,
                                   KEY_SET_VALUE, key.put()),
                   ERROR_SUCCESS);
         ASSERT_EQ(::RegDeleteValueA(key.get(), "DllSurrogate"), ERROR_SUCCESS);
     },
     kFailed,
     kFailed,
     // Wine's COM starts its surrogate for the class all the same (Windows
     // refuses): only the registry line can tell.
     {"failure [32-bit] DllSurrogate"},
     "DllSurrogate: the value is missing: COM will not host the DLL in its surrogate",
     AfterMend::Passes,
     {},
     // AppID is one key for both views: its fault is reported once, in the
     // 32-bit view.
     {"skipped [64-bit] DllSurrogate"}},
    // Registering again fails on a key that refuses writes: the mend is its
    // permissions, in words, and no command.
    {"DllSurrogateDeletedInAReadOnlyAppIdKey",
     [](ScratchRegistration& r) {
         vyx::plain::UniqueRegistryKey key;
         ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, ("AppID\\" + kAgentClsid).c_str(), 0,
                                   KEY_SET_VALUE, key.put()),
                   ERROR_SUCCESS);
         ASSERT_EQ(::RegDeleteValueA(key.get(), "DllSurrogate"), ERROR_SUCCESS);
         RestrictKey(r, "AppID\\" + kAgentClsid, KEY_READ | WRITE_DAC);
     },
     kFailed,
     kFailed,
     {"failure [32-bit] DllSurrogate"},
     "DllSurrogate: the value is missing: COM will not host the DLL in its surrogate "
     "(out-of-process and elevated creation fail); " +
         kAccessDenied + "AppID\\" + kAgentClsid +
         " refuses writes, so registering again fails on it -- mend: an administrator can give "
         "write access to HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID\\" +
         kAgentClsid + " back (regedit: Permissions)",
     AfterMend::NoCommand,
     {},
     {"skipped [64-bit] DllSurrogate"}},
    {"AccessPermissionOfSystemOnly",
     [](ScratchRegistration&) {
         vyx::plain::UniqueRegistryKey key;
         ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, ("AppID\\" + kAgentClsid).c_str(), 0,
                                   KEY_SET_VALUE, key.put()),
                   ERROR_SUCCESS);
         const std::vector<uint8_t> systemOnly = SecurityDescriptorBytes("O:BAG:BAD:(A;;0x3;;;SY)");
         ASSERT_EQ(::RegSetValueExA(key.get(), "AccessPermission", 0, REG_BINARY, systemOnly.data(),
                                    static_cast<DWORD>(systemOnly.size())),
                   ERROR_SUCCESS);
     },
     kFailed,
     kFailed,
     // Wine's COM does not check it: only the registry line can tell.
     {"failure [32-bit] AccessPermission"},
     "AccessPermission: \"O:BAG:BAD:(A;;CCDC;;;SY)\", want "
     "O:BAG:BAD:(A;;0x3;;;IU)(A;;0x3;;;SY)(A;;0x3;;;BA): a standard user's program cannot call",
     AfterMend::Passes},
    {"SurrogateThatNeverHandsOutTheClass",
     [](ScratchRegistration&) {
         // A program of the system that ends at once, whatever its arguments:
         // Wine's COM then gives up on the creation with E_NOINTERFACE.
         SetString(HKEY_CLASSES_ROOT, "AppID\\" + kAgentClsid, "DllSurrogate",
                   SystemFile("hostname.exe"));
     },
     kFailed,
     kFailed,
     {"warning [32-bit] DllSurrogate", "failure [live] out of process"},
     "[live] out of process: CoCreateInstance returned 0x80004002 E_NOINTERFACE",
     AfterMend::Passes,
     {},
     // AppID is one key for both views: its fault is reported once, in the
     // 32-bit view.
     {"skipped [64-bit] DllSurrogate"},
     {},
     // The surrogate's line, not the interfaces' marshalers, which are ok.
     {"[32-bit] DllSurrogate"}},
    {"ElevationDisabled",
     [](ScratchRegistration&) {
         RegistryTree tree;
         tree.keys[""]["Enabled"] = DwordValue(0);
         WriteRegistryTree(HKEY_CLASSES_ROOT, kClassKey + "\\Elevation", tree);
     },
     kFailed,
     kFailed,
     {"failure [32-bit] Elevation Enabled"},
     "Enabled: REG_DWORD 0, want REG_DWORD 1"},
    {"LocalizedStringOfAnotherText",
     [](ScratchRegistration&) {
         SetString(HKEY_CLASSES_ROOT, kClassKey, "LocalizedString", "Vyx helper");
     },
     kFailed,
     kFailed,
     {"failure [32-bit] LocalizedString"},
     "resolves to \"Vyx helper\", want \"Vyx assistant\""},
    {"LocalizedStringOfAMissingId",
     [](ScratchRegistration& r) {
         SetString(HKEY_CLASSES_ROOT, kClassKey, "LocalizedString", "@" + r.dll + ",-117");
     },
     kFailed,
     kFailed,
     {"failure [32-bit] LocalizedString"},
     "vyxfsa.dll\" has no string 117"},
    {"ClassNamesOtherProgIds",
     [](ScratchRegistration&) {
         SetString(HKEY_CLASSES_ROOT, kClassKey + "\\ProgID", "", "Other.Thing.1");
         SetString(HKEY_CLASSES_ROOT, kClassKey + "\\VersionIndependentProgID", "", "Other.Thing");
     },
     kFailed,
     kFailed,
     {"failure [32-bit] ProgID Vyxfsa.VYXEFSAgent.1", "failure [32-bit] ProgID Vyxfsa.VYXEFSAgent"},
     "ProgID: \"Other.Thing.1\", want \"Vyxfsa.VYXEFSAgent.1\": the class names another ProgID"},
    {"TypeLibraryFileGone",
     [](ScratchRegistration& r) {
         // The library registered from a file of its own, which is then deleted.
         const std::string file = r.folder / "library.tlb";
         ASSERT_TRUE(::CopyFileA(r.dll.c_str(), file.c_str(), TRUE));
         SetString(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibraryId + "\\1.0\\0\\win32", "", file);
         ASSERT_TRUE(::DeleteFileA(file.c_str()));
     },
     kFailed,
     kFailed,
     {"failure [32-bit] type library file"},
     "library.tlb\" does not exist",
     AfterMend::Passes,
     {},
     // A 64-bit client marshals from the type library.
     {"failure [live] out of process"}},
    {"HelpDirectoryGone",
     [](ScratchRegistration& r) {
         SetString(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibraryId + "\\1.0\\HELPDIR", "",
                   r.folder / "no-such-folder");
     },
     kSucceeded,
     kFailed,
     {"warning [32-bit] type library help directory"},
     "no-such-folder\" does not exist"},
    {"InterfaceMarshalledByTheTypeLibrary",
     [](ScratchRegistration&) {
         SetString(HKEY_CLASSES_ROOT, "Interface\\" + kAgent2Iid + "\\ProxyStubClsid32", "",
                   kTypeLibraryMarshaler);
     },
     kSucceeded,
     kFailed,
     {"warning [32-bit] IVYXEFSAgent2 ProxyStubClsid32"},
     "is the platform's type-library marshaler, not the DLL's proxies"},
    {"RegistrationInterruptedAfterTheInterfaces",
     [](ScratchRegistration&) {
         for (const std::string& iid : {kAgentIid, kAgent2Iid}) {
             SetString(HKEY_CLASSES_ROOT, "Interface\\" + iid + "\\ProxyStubClsid32", "",
                       kTypeLibraryMarshaler);
         }
     },
     kSucceeded,
     kFailed,
     {"warning [32-bit] IVYXEFSAgent ProxyStubClsid32",
      "warning [32-bit] IVYXEFSAgent2 ProxyStubClsid32"},
     "is the platform's type-library marshaler"},
    {"InterfaceWithoutMarshaler",
     [](ScratchRegistration&) {
         DeleteRegistryTree(HKEY_CLASSES_ROOT, "Interface\\" + kAgent2Iid + "\\ProxyStubClsid32");
     },
     kFailed,
     kFailed,
     {"failure [32-bit] IVYXEFSAgent2 ProxyStubClsid32", "failure [live] out of process"},
     "[32-bit] IVYXEFSAgent2 ProxyStubClsid32: HKEY_LOCAL_MACHINE\\Software\\Classes\\" +
         View32("Interface\\") + kAgent2Iid + "\\ProxyStubClsid32 is missing",
     AfterMend::Passes,
     {},
     {},
     // A 64-bit client marshals through the 64-bit view's keys.
     {"failure [live] out of process"}},
    {"ClassRegisteredOnlyPerUser",
     [](ScratchRegistration& r) {
         for (const std::string& key : ServerKeys()) {
             MoveToUserClasses(key);
         }
         // A path from the user's classes, which the user chose: the mends
         // register the client's own copy instead.
         r.foreign.push_back(r.dll);
     },
     kFailed,
     kFailed,
     // Wine's HKEY_CLASSES_ROOT holds the machine's classes only: there even a
     // client without elevation, and the type library's loader, miss the class.
     {"failure [32-bit] machine registration", "failure [32-bit] per-user keys",
      "failure [32-bit] type library file", "failure [live] in process",
      "failure [live] out of process"},
     "registered only per user (HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\" + kAgentClsid,
     AfterMend::Passes,
     {},
     {"failure [64-bit] DllSurrogate"}},
    // Keys of the registration in the user's classes, beside the machine's or
    // alone: a registry line says so, whatever the live lines find.
    {"ProgIdsOnlyPerUser",
     [](ScratchRegistration&) {
         MoveToUserClasses("Vyxfsa.VYXEFSAgent");
         MoveToUserClasses("Vyxfsa.VYXEFSAgent.1");
     },
     kFailed,
     kFailed,
     {"failure [32-bit] per-user keys"},
     "only in the user's classes: HKEY_CURRENT_USER\\Software\\Classes\\Vyxfsa.VYXEFSAgent.1, "
     "HKEY_CURRENT_USER\\Software\\Classes\\Vyxfsa.VYXEFSAgent (elevated processes"},
    {"ProgIdOverriddenPerUser",
     [](ScratchRegistration&) {
         SetString(HKEY_CURRENT_USER, "Software\\Classes\\Vyxfsa.VYXEFSAgent\\CLSID", "",
                   "{00020424-0000-0000-C000-000000000046}");
     },
     kFailed,
     kFailed,
     {"failure [32-bit] per-user keys"},
     "the user's classes override HKEY_CURRENT_USER\\Software\\Classes\\Vyxfsa.VYXEFSAgent "
     "(clients without elevation get these"},
    {"AppIdInterfaceAndTypeLibOverriddenPerUser",
     [](ScratchRegistration&) {
         for (const std::string& key :
              {"AppID\\" + kAgentClsid, "Interface\\" + kAgent2Iid, "TypeLib\\" + kLibraryId}) {
             WriteRegistryTree(HKEY_CURRENT_USER, "Software\\Classes\\" + key,
                               SnapshotRegistry(HKEY_CLASSES_ROOT, key));
         }
     },
     kFailed,
     kFailed,
     {"failure [32-bit] per-user keys"},
     "override HKEY_CURRENT_USER\\Software\\Classes\\AppID\\" + kAgentClsid +
         ", HKEY_CURRENT_USER\\Software\\Classes\\TypeLib\\" + kLibraryId +
         ", HKEY_CURRENT_USER\\Software\\Classes\\Interface\\" + kAgent2Iid},
    {"OnlyTheClassKeyPerUser",
     [](ScratchRegistration& r) {
         MoveToUserClasses(kClassKey);
         r.foreign.push_back(r.dll);
     },
     kFailed,
     kFailed,
     // Every other key is read where it is, in the machine's classes.
     {"failure [32-bit] machine registration", "failure [live] in process",
      "failure [live] out of process"},
     "registered only per user"},
    {"PerUserCopyBesideTheMachines",
     [](ScratchRegistration&) {
         WriteRegistryTree(HKEY_CURRENT_USER, "Software\\Classes\\" + kClassKey,
                           SnapshotRegistry(HKEY_CLASSES_ROOT, kClassKey));
     },
     kSucceeded,
     kFailed,
     {"warning [32-bit] machine registration"},
     "also registered per user"},
    {"PerUserCopyWithAnotherDll",
     [](ScratchRegistration& r) {
         WriteRegistryTree(HKEY_CURRENT_USER, "Software\\Classes\\" + kClassKey,
                           SnapshotRegistry(HKEY_CLASSES_ROOT, kClassKey));
         SetString(HKEY_CURRENT_USER, "Software\\Classes\\" + kClassKey + "\\InprocServer32", "",
                   OtherFile(r));
     },
     kFailed,
     kFailed,
     {"failure [32-bit] machine registration"},
     "a per-user copy (HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\" + kAgentClsid +
         ") names another DLL"},
    {"ClassKeyMissing",
     [](ScratchRegistration&) { DeleteRegistryTree(HKEY_CLASSES_ROOT, kClassKey); },
     kFailed,
     kFailed,
     // One cause, one failure: the lines that read the class key's contents
     // are skipped, and the proxy/stub class, which is fine, is ok.
     {"failure [32-bit] class key", "skipped [32-bit] InprocServer32",
      "skipped [32-bit] DLL version", "skipped [32-bit] DLL location",
      "skipped [32-bit] ThreadingModel", "skipped [32-bit] AppId value",
      "skipped [32-bit] Elevation Enabled", "skipped [32-bit] LocalizedString",
      "skipped [32-bit] machine registration", "failure [live] in process",
      "failure [live] out of process"},
     "[live] out of process: CoCreateInstance returned 0x80040154 REGDB_E_CLASSNOTREG"},
    {"ClassKeyDeniesReading",
     [](ScratchRegistration& r) { RestrictKey(r, kClassKey, READ_CONTROL | WRITE_DAC); },
     kFailed,
     kFailed,
     {"failure [32-bit] class key", "skipped [32-bit] AppId value",
      "skipped [32-bit] LocalizedString", "failure [live] in process",
      "failure [live] out of process"},
     kAccessDenied + View32(kClassKey) +
         " exists but may not be read -- mend: an administrator can",
     AfterMend::NoCommand,
     {},
     // A 64-bit process reaching the 32-bit view is refused below the key too:
     // each of those lines says access denied, none advises registering.
     {"failure [32-bit] InprocServer32", "failure [32-bit] ThreadingModel",
      "failure [32-bit] Elevation Enabled", "failure [32-bit] ProgID Vyxfsa.VYXEFSAgent",
      "failure [32-bit] ProgID Vyxfsa.VYXEFSAgent.1", "failure [32-bit] type library",
      "skipped [32-bit] DLL version", "skipped [32-bit] DLL location"}},
    // The library's own key unreadable: the platform's loader fails on it, and
    // registering again would not mend it.
    {"TypeLibKeyDeniesReading",
     [](ScratchRegistration& r) {
         RestrictKey(r, "TypeLib\\" + kLibraryId, READ_CONTROL | WRITE_DAC);
     },
     kFailed,
     kFailed,
     {"failure [32-bit] type library", "skipped [32-bit] type library file"},
     kAccessDenied + "TypeLib\\" + kLibraryId +
         " exists but may not be read -- mend: an administrator can",
     AfterMend::NoCommand},
    {"InterfaceKeyDeniesReading",
     [](ScratchRegistration& r) {
         RestrictKey(r, "Interface\\" + kAgent2Iid, READ_CONTROL | WRITE_DAC);
     },
     kFailed,
     kFailed,
     {"failure [32-bit] IVYXEFSAgent2 ProxyStubClsid32"},
     kAccessDenied + View32("Interface\\" + kAgent2Iid) +
         " exists but may not be read -- mend: an administrator can",
     AfterMend::NoCommand},
    {"ClassKeyReadOnly",
     [](ScratchRegistration& r) { RestrictKey(r, kClassKey, KEY_READ | WRITE_DAC); },
     kSucceeded,
     kSucceeded,
     {},
     "ok      [32-bit] AppId value"},
    {"ControlCharactersInAValue",
     [](ScratchRegistration&) {
         SetString(HKEY_CLASSES_ROOT, kClassKey, "", "VYXEFSAgent\nClass\x1b[31m");
     },
     kSucceeded,
     kFailed,
     {"warning [32-bit] class key"},
     "= \"VYXEFSAgent\\nClass\\u001b[31m\", want \"VYXEFSAgent Class\""},
    {"NothingRegistered",
     [](ScratchRegistration& r) { EXPECT_EQ(CallRegistrationExport(r.dll, false), S_OK); },
     kFailed,
     kFailed,
     {"failure [32-bit] class key",
      "skipped [32-bit] InprocServer32",
      "skipped [32-bit] DLL version",
      "skipped [32-bit] DLL location",
      "skipped [32-bit] ThreadingModel",
      "skipped [32-bit] AppId value",
      "failure [32-bit] AppID key",
      "skipped [32-bit] AccessPermission",
      "skipped [32-bit] DllSurrogate",
      "skipped [32-bit] Elevation Enabled",
      "skipped [32-bit] LocalizedString",
      "skipped [32-bit] machine registration",
      "failure [32-bit] ProgID Vyxfsa.VYXEFSAgent.1",
      "failure [32-bit] ProgID Vyxfsa.VYXEFSAgent",
      "failure [32-bit] type library",
      "skipped [32-bit] type library file",
      "skipped [32-bit] type library help directory",
      "failure [32-bit] IVYXEFSAgent ProxyStubClsid32",
      "failure [32-bit] IVYXEFSAgent2 ProxyStubClsid32",
      "failure [32-bit] proxy/stub class",
      "failure [live] in process",
      "failure [live] out of process"},
     "failure [32-bit] class key: HKEY_LOCAL_MACHINE\\Software\\Classes\\" + View32(kClassKey) +
         " is missing",
     AfterMend::Passes,
     "vyxfsa is not registered: register this build's vyxfsa.dll from an elevated "
     "(administrator) prompt -- run: \"",
     {"skipped [64-bit] DllSurrogate", "failure [64-bit] IVYXEFSAgent ProxyStubClsid32",
      "failure [64-bit] IVYXEFSAgent2 ProxyStubClsid32"}},
};

INSTANTIATE_TEST_SUITE_P(Faults, Doctor, testing::ValuesIn(kDoctorCases),
                         [](const testing::TestParamInfo<DoctorCase>& info) {
                             return std::string(info.param.name);
                         });

// The places that doctor-unix-folders made with the Unix tools, in the
// prefix's drive C:, each with a copy of the built DLL and client.
std::string UnixMadeDll(const char* folder) {
    return std::string("C:\\") + folder + "\\vyxfsa.dll";
}

// The copy in `folder` registered in place of the scratch one; no printed
// command may name its folder.
void RegisterFrom(ScratchRegistration& r, const char* folder) {
    const std::string dll = UnixMadeDll(folder);
    ASSERT_EQ(Hex(CallRegistrationExport(dll, true)), Hex(S_OK)) << dll;
    r.foreign.push_back(std::string("C:\\") + folder);
}

void DeleteDllSurrogate() {
    vyx::plain::UniqueRegistryKey key;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, ("AppID\\" + kAgentClsid).c_str(), 0,
                              KEY_SET_VALUE, key.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegDeleteValueA(key.get(), "DllSurrogate"), ERROR_SUCCESS);
}

// This build's DLL where a standard user could replace it: the location line
// fails, and nothing loads it.
const std::set<std::string> kUnsafeDll = {
    "failure [32-bit] DLL location", "skipped [live] in process", "skipped [live] out of process"};

const std::string kPromptRewrites = "no command is printed, since its path holds a character "
                                    "that the command prompt rewrites";

const DoctorCase kUnixFolderCases[] = {
    {"WorldWritableFolder", [](ScratchRegistration& r) { RegisterFrom(r, "vyx-open"); }, kFailed,
     kFailed, kUnsafeDll,
     "a standard user can replace the code that runs elevated: Everyone may add files to, delete "
     "files within, delete or rename \"C:\\vyx-open\""},
    {"WorldWritableFolderAbove",
     [](ScratchRegistration& r) { RegisterFrom(r, "vyx-open-above\\kit"); }, kFailed, kFailed,
     kUnsafeDll, "replace the folders within \"C:\\vyx-open-above\""},
    {"WorldWritableDll", [](ScratchRegistration& r) { RegisterFrom(r, "vyx-open-file"); }, kFailed,
     kFailed, kUnsafeDll, "may change"},
    {"DllOfAnotherUnixUser", [](ScratchRegistration& r) { RegisterFrom(r, "vyx-foreign"); },
     kFailed, kFailed, kUnsafeDll, "owns \"C:\\vyx-foreign\\vyxfsa.dll\" and so may change its"},
    {"ReachedThroughALink", [](ScratchRegistration& r) { RegisterFrom(r, "vyx-link"); }, kFailed,
     kFailed, kUnsafeDll,
     "\"C:\\vyx-link\\vyxfsa.dll\": the path passes through a link or mount point and leads to "
     "\"C:\\vyx-real\\vyxfsa.dll\""},
    // A safe copy whose name the prompt would rewrite: its mends are words.
    {"PercentInTheFolderName",
     [](ScratchRegistration& r) {
         RegisterFrom(r, "vyx%OS%x");
         r.foreign.push_back("C:\\vyxWindows_NTx");
         DeleteDllSurrogate();
     },
     kFailed,
     kFailed,
     {"failure [32-bit] DllSurrogate"},
     kPromptRewrites,
     AfterMend::NoCommand},
    {"ExclamationMarksInTheFolderName",
     [](ScratchRegistration& r) {
         RegisterFrom(r, "vyx!x!y");
         DeleteDllSurrogate();
     },
     kFailed,
     kFailed,
     {"failure [32-bit] DllSurrogate"},
     kPromptRewrites,
     AfterMend::NoCommand},
    {"CaretAndAmpersandInTheFolderName",
     [](ScratchRegistration& r) {
         RegisterFrom(r, "vyx^&x");
         DeleteDllSurrogate();
     },
     kFailed,
     kFailed,
     {"failure [32-bit] DllSurrogate"},
     kPromptRewrites,
     AfterMend::NoCommand},
};

INSTANTIATE_TEST_SUITE_P(UnixMadeFolders, Doctor, testing::ValuesIn(kUnixFolderCases),
                         [](const testing::TestParamInfo<DoctorCase>& info) {
                             return std::string(info.param.name);
                         });

struct RegisterFromCase {
    const char* folder;
    DWORD wantExit;
    const char* wantMessage;
};

// `register` from each place: refused in the doctor's words where a standard
// user could replace the DLL, and nothing of it written.
TEST(UnixMadeFoldersRegister, RefusesADllThatAStandardUserCouldReplace) {
    for (const RegisterFromCase& row : {
             RegisterFromCase{"vyx-open", kFailed, "Everyone may add files to"},
             RegisterFromCase{"vyx-open-above\\kit", kFailed, "replace the folders within"},
             RegisterFromCase{"vyx-open-file", kFailed, "may change"},
             RegisterFromCase{"vyx-foreign", kFailed, "and so may change its permissions"},
             RegisterFromCase{"vyx-link", kFailed, "passes through a link or mount point"},
             RegisterFromCase{"vyx-real", kSucceeded, "succeeded: registered C:\\vyx-real"},
         }) {
        RegistryRestorePoint machine{HKEY_CLASSES_ROOT, ServerKeys()};
        const std::string client = std::string("C:\\") + row.folder + "\\vyxfsa-client.exe";
        const ProcessRun run = RunProcessWithOutput("\"" + client + "\" register", 120000);
        EXPECT_EQ(run.exitCode, row.wantExit) << row.folder << ":\n" << run.output;
        EXPECT_TRUE(Contains(run.output, row.wantMessage))
            << "want '" << row.wantMessage << "' in:\n"
            << run.output;
        if (row.wantExit != kSucceeded) {
            EXPECT_TRUE(Contains(run.output, "not registering")) << run.output;
            EXPECT_TRUE(Contains(run.output, "under Program Files")) << run.output;
            RegistryTree written = SnapshotRegistry(HKEY_CLASSES_ROOT, kClassKey);
            for (const auto& [key, values] : written.keys) {
                for (const auto& [name, value] : values) {
                    // A string's UTF-16 units, the high bytes dropped: the folders are ASCII.
                    std::string text;
                    for (size_t i = 0; i < value.data.size(); i += 2) {
                        text += static_cast<char>(value.data[i]);
                    }
                    EXPECT_FALSE(Contains(text, row.folder))
                        << row.folder << ": registered in " << key << " " << name;
                }
            }
        }
    }
}

// The AppID only in the user's classes: under Wine the out-of-process line
// then succeeds on one run and fails on the next, so the table's rows, which
// compare two runs line by line, cannot hold it. The exit status is the
// registry line's, the same on every run.
TEST(DoctorExitStatus, NeverDependsOnTheLiveLines) {
    ScratchRegistration registration;
    ASSERT_EQ(Hex(registration.registered), Hex(S_OK));
    MoveToUserClasses("AppID\\" + kAgentClsid);
    for (int run = 1; run <= 4; ++run) {
        ProcessRun doctor = RunDoctor("--strict");
        EXPECT_EQ(doctor.exitCode, kFailed) << "run " << run << ":\n" << doctor.output;
        EXPECT_TRUE(
            Contains(doctor.output, "failure [32-bit] per-user keys: only in the user's classes: "
                                    "HKEY_CURRENT_USER\\Software\\Classes\\AppID\\" +
                                        kAgentClsid))
            << "run " << run << ":\n"
            << doctor.output;
    }
}

TEST(DoctorHelp, DescribesEveryCheckAndItsMend) {
    const ProcessRun run = RunProcessWithOutput(ClientCommand("help doctor"), 60000);
    ASSERT_EQ(run.exitCode, kSucceeded);
    const std::string& help = run.output;
    for (const char* fragment : {"vyxfsa-client doctor [--json] [--strict]",
                                 "--strict counts",
                                 "class key",
                                 "InprocServer32",
                                 "DLL version",
                                 "DLL location",
                                 "ThreadingModel",
                                 "DllSurrogate",
                                 "Elevation Enabled",
                                 "LocalizedString",
                                 "machine registration",
                                 "ProgID",
                                 "type library file",
                                 "help directory",
                                 "ProxyStubClsid32",
                                 "proxy/stub class",
                                 "in process, out of process",
                                 "64-bit",
                                 "regsvr32",
                                 "reg delete",
                                 "--json"}) {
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
             RefusedDoctorLine{"--strict exists C:\\", "--strict applies to doctor only"},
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
