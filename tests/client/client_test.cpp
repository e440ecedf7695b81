// vyxfsa-client.exe run as a user runs it: its exit status and what it prints
// for each command, for success and for each kind of failure, with the effect
// on the file system and the registry checked afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "resources/server_values.h"
#include "tests/support/registered_server.h"
#include "tests/support/test_support.h"

namespace vyxtest {
namespace {

// The client's exit statuses as these tests expect them. A command that ran and did not succeed
// gives 1, while 2 means that the command line itself was refused.
constexpr DWORD kSucceeded = 0;
constexpr DWORD kFailed = 1;
constexpr DWORD kBadCommandLine = 2;
// Covers more than a class that cannot be created: the tests also expect 3 when the creation times
// out and when the DLL beside the client cannot be loaded or lacks the export that was asked for.
constexpr DWORD kAgentUnavailable = 3;
// Expected from the exists command alone, so that a script can tell "not there" from "could not
// look", which is 1.
constexpr DWORD kNotFound = 4;

// Runs the client that lives in the folder `directory` (the build's own by default).
ProcessRun RunClientIn(const std::string& directory, const std::string& arguments) {
    // The program's path is quoted because its folder may hold spaces. The arguments go onto the
    // command line exactly as given, so a caller quotes any name that needs it.
    return RunProcessWithOutput("\"" + directory + "\\vyxfsa-client.exe\" " + arguments);
}

// The type of the literal chooses the overload: a narrow string comes here and a wide one goes to
// the UTF-16 form below.
ProcessRun RunClient(const std::string& arguments) {
    return RunClientIn(ProgramDirectory(), arguments);
}

// The client run with a command line in UTF-16: names outside the ANSI code page.
ProcessRun RunClient(const std::wstring& arguments) {
    // Only the arguments need UTF-16. The program's own folder comes as a narrow string and is
    // widened to join them on one wide command line.
    return RunProcessWithOutput(L"\"" + Widen(ProgramDirectory()) + L"\\vyxfsa-client.exe\" " +
                                arguments);
}

// The wrapper adds quotation marks and escapes nothing. Text ending in a backslash would turn the
// closing mark into an escaped one when the command line is split, so callers pass names without a
// trailing backslash.
std::wstring Quote(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

// Checks the exit status and that each fragment appears in the output.
void ExpectRun(const ProcessRun& run, DWORD wantExit, const std::vector<std::string>& fragments) {
    // Expectations rather than assertions: after a wrong status the fragments are still compared,
    // and the caller still goes on to check the files or the registry.
    EXPECT_EQ(run.exitCode, wantExit) << "output:\n" << run.output;
    // Each fragment is searched from the start of the output, so their order in the list is not
    // checked and an empty list checks the status alone.
    for (const std::string& fragment : fragments) {
        EXPECT_NE(run.output.find(fragment), std::string::npos)
            << "want '" << fragment << "' in the output:\n"
            << run.output;
    }
}

// Looks only for the presence of the class's key, not at the values below it. Tests that need
// proof of a usable registration create the agent as well.
bool ClassIsRegistered() {
    return RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kAgentClsid);
}

// The text with every run of spaces and line breaks as one space, so that a
// fragment is found wherever the help wraps its lines.
std::string Unwrapped(const std::string& text) {
    // Spaces before the first word are dropped and a run at the end leaves a single space: "  copy
    // SRC\r\n      DST\n" becomes "copy SRC DST ". Tabs are kept as they are.
    std::string flat;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\r';
        if (!space) {
            flat += c;
        } else if (!flat.empty() && flat.back() != ' ') {
            // Added only when the text so far does not end in a space, which is what folds a line
            // break and the indentation after it into one space.
            flat += ' ';
        }
    }
    return flat;
}

// One help command line with the texts its page must hold. The fragments are compared with the
// unwrapped output, so they are written with single spaces and without line breaks, even where the
// page wraps or aligns in columns.
struct HelpPage {
    const char* arguments;
    std::vector<std::string> fragments;
};

// GoogleTest finds this function through the type's namespace and uses it to show the parameter in
// its messages. Without it a failing row would be shown as a dump of the structure's bytes.
void PrintTo(const HelpPage& row, std::ostream* out) {
    *out << row.arguments;
}

const std::vector<std::string> kOverview{
    "usage: vyxfsa-client [--elevated | --local | --inproc] [--timeout SECONDS] COMMAND",
    "move SRC DST", "copy SRC DST [--fail-if-exists]", "delete FILE", "mkdir DIR", "exists PATH",
    "hklm-write KEY NAME VALUE", "register", "unregister", "doctor [--json]",
    "vyxfsa-client help COMMAND", "--version",
    // Examples come first, ready to copy, in the form that keeps the output in order.
    "Examples (under Wine, through the vyxfsa-client shell function that scripts/prefix prints;",
    "vyxfsa-client --local copy 'C:\\data\\a.txt' 'C:\\data\\b.txt' --fail-if-exists",
    "create how the agent is created",
    "results how to read every method's result, and the exit status", "Only S_OK is success.",
    "1 failure, 2 bad command line, 3 no agent, 4 exists: not found, 5 interrupted"};

class ClientHelp : public testing::TestWithParam<HelpPage> {};

// Each page says what it is for, in lines of at most 80 columns.
TEST_P(ClientHelp, ExplainsItsSubjectInEightyColumns) {
    // The fragments are looked for in the unwrapped text, but the width is measured on the raw
    // output, since unwrapping removes the very line breaks that the width depends on.
    ProcessRun run = RunClient(GetParam().arguments);
    EXPECT_EQ(run.exitCode, kSucceeded) << run.output;
    const std::string flat = Unwrapped(run.output);
    for (const std::string& fragment : GetParam().fragments) {
        EXPECT_NE(flat.find(fragment), std::string::npos)
            << "want '" << fragment << "' in the output:\n"
            << run.output;
    }
    // Walks the output line by line, with a count from 0 that the message shows from 1. For
    // "ab\ncd" the lines are [0,2) and [3,5); the position then becomes 6, past the size of 5, and
    // the loop ends.
    size_t number = 0;
    for (size_t at = 0; at < run.output.size(); ++number) {
        // For a last line without a line break find returns npos, the largest value, so the
        // minimum picks the end of the output instead.
        size_t end = std::min(run.output.find('\n', at), run.output.size());
        EXPECT_LE(end - at, 80u) << "line " << number + 1 << " is too wide:\n"
                                 << run.output.substr(at, end - at);
        // Steps over the line break. When the output ends in one, the position equals the size and
        // no empty extra line is examined.
        at = end + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ClientHelp,
    testing::Values(
        HelpPage{"--help", kOverview}, HelpPage{"-h", kOverview}, HelpPage{"/?", kOverview},
        HelpPage{"help", kOverview}, HelpPage{"help help", kOverview},
        HelpPage{"help move",
                 {"usage: vyxfsa-client [--elevated | --local | --inproc] move SRC DST",
                  "(Move_File)", "0x80070000 | e",
                  // What the DLL returns where its call failed without an error code.
                  "E_FAIL (0x80004005) when the call failed without an error code",
                  "Every method E_INVALIDARG (0x80070057)", "Only S_OK is success",
                  "vyxfsa-client --local move"}},
        // The page of the command named before --help.
        HelpPage{"copy --help",
                 {"copy SRC DST [--fail-if-exists]", "0x80070050 ERROR_FILE_EXISTS",
                  "replacing DST unless --fail-if-exists", "vyxfsa-client --local copy"}},
        HelpPage{"help delete",
                 {"delete FILE", "BARE Win32 error code", "SUCCEEDED()",
                  "E_FAIL when the call failed without an error code"}},
        HelpPage{"help mkdir", {"mkdir DIR", "its parent must exist", "BARE Win32 error code"}},
        HelpPage{"help exists",
                 {"exists PATH", "(no error code) mean \"not found\" (exit 4)",
                  "means the path could not be examined (exit 1)"}},
        HelpPage{"help hklm-write",
                 {"hklm-write KEY NAME VALUE", "E_FAIL (0x80004005) whatever the registry said",
                  "the root itself"}},
        HelpPage{"help register",
                 {"usage: vyxfsa-client register",
                  "0x8007007E HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"}},
        HelpPage{"help unregister", {"DllUnregisterServer", "the loader's error"}},
        HelpPage{"help doctor",
                 {"doctor: checks the registration and tries the agent",
                  "ok | warning | failure | skipped [VIEW] CHECK",
                  "--json prints the same checks"}},
        HelpPage{"help create",
                 {"--elevated", "--local", "--inproc",
                  "Elevation:Administrator!new:", "falls back to --local",
                  "--timeout SECONDS how long the creation may take", "(default 60)"}},
        HelpPage{"help names",
                 {"exactly the name it is given", "0x80070459", "0x800700CE",
                  "Check the same string you pass", "Relative paths are made absolute first"}},
        HelpPage{"help results",
                 {"BARE Win32 error code", "SUCCEEDED()", "Exit status",
                  "4 exists: the path was not found (2, 3 or S_FALSE)",
                  "5 interrupted: Ctrl-C, Ctrl-Break or the console closed",
                  "WriteStrValToHKLM S_OK, or E_FAIL", "0x800700CE",
                  "0x8007007E HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"}},
        HelpPage{"help wine",
                 {"send the client's standard error to a file (2>err.txt), not to a pipe",
                  "Standard output may be a pipe", "'wineserver -k'", "scripts/prefix DIR"}}),
    [](const testing::TestParamInfo<HelpPage>& info) {
        std::string name;
        for (const char* c = info.param.arguments; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name + "_" + std::to_string(info.index);
    });

// An unknown subject counts as a bad command line, not as a failed command, and the answer lists
// the subjects so that the user need not ask for help again.
TEST(ClientHelpAbout, AnUnknownSubjectIsRefusedWithTheSubjectsThereAre) {
    ExpectRun(RunClient("help remove"), kBadCommandLine,
              {"no help about 'remove'", "move, copy", "results", "wine"});
}

TEST(ClientVersion, IsTheBuildsVersion) {
    ProcessRun run = RunClient("--version");
    EXPECT_EQ(run.exitCode, kSucceeded);
    const std::string version =
        std::to_string(VYXFSA_VERSION_MAJOR) + "." + std::to_string(VYXFSA_VERSION_MINOR) + "." +
        std::to_string(VYXFSA_VERSION_BUILD) + "." + std::to_string(VYXFSA_VERSION_REVISION);
    // Compared as a whole and not by fragment: a script may parse this line, so nothing may come
    // before or after it. The numbers come from the same header that the test includes, so a new
    // version needs no change here.
    EXPECT_EQ(run.output, "vyxfsa-client " + version + "\n");
}

// One command line that must be refused. Wherever "FILE" stands in the arguments, the test puts
// the quoted path of a real file.
struct BadCommandLine {
    // Becomes the test's name as it stands, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    const char* arguments;
    const char* wantMessage;
};

void PrintTo(const BadCommandLine& row, std::ostream* out) {
    *out << row.name;
}

class ClientRefuses : public testing::TestWithParam<BadCommandLine> {};

// Refusal is shown from two sides: the status and the message with its pointer to --help, and a
// file whose content must survive a command line that names it.
TEST_P(ClientRefuses, TheCommandLineAndDoesNothing) {
    ScratchDirectory sandbox("client-bad");
    const std::string file = sandbox / "keep.txt";
    WriteFileText(file, "keep");
    // Every row names the file, so a command that ran anyway would show.
    std::string arguments = GetParam().arguments;
    // Replaces one placeholder in each pass and searches again from the start, so "delete FILE
    // FILE" takes two passes. The loop ends only because the inserted path does not itself contain
    // "FILE" in capitals, a rule that the sandbox's name has to keep.
    for (size_t at; (at = arguments.find("FILE")) != std::string::npos;) {
        arguments.replace(at, 4, Quote(file));
    }
    ProcessRun run = RunClient(arguments);
    ExpectRun(run, kBadCommandLine, {GetParam().wantMessage, "vyxfsa-client --help"});
    EXPECT_EQ(ReadFileText(file), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClientRefuses,
    testing::Values(
        BadCommandLine{"NoCommand", "--inproc", "no command given"},
        BadCommandLine{"UnknownCommand", "remove FILE", "unknown command 'remove'"},
        BadCommandLine{"MoveWithOneArgument", "move FILE",
                       "move takes 2 arguments (SRC DST), got 1"},
        BadCommandLine{"DeleteWithTwoArguments", "delete FILE FILE",
                       "delete takes 1 argument (FILE), got 2"},
        BadCommandLine{"HklmWriteWithTwoArguments", "hklm-write FILE name",
                       "hklm-write takes 3 arguments"},
        BadCommandLine{"UnknownOption", "--force delete FILE", "unknown option --force"},
        BadCommandLine{"TwoActivations", "--local --inproc delete FILE",
                       "not both --local and --inproc"},
        BadCommandLine{"FailIfExistsOutsideCopy", "move FILE FILE --fail-if-exists",
                       "--fail-if-exists applies to copy only"},
        BadCommandLine{"RegisterWithAnArgument", "register FILE", "register takes 0 arguments"},
        BadCommandLine{"ActivationForUnregister", "--inproc unregister",
                       "--inproc applies to the agent's commands only"},
        BadCommandLine{"HklmWriteToCurrentUser", "hklm-write HKCU\\Software\\Vyx FILE v",
                       "KEY begins with HKCU, another root"},
        BadCommandLine{"HklmWriteToUsersSpelledOut", "hklm-write hkey_users FILE v",
                       "KEY begins with HKEY_USERS, another root"},
        BadCommandLine{"HklmWriteToClassesRoot", "hklm-write HKCR\\CLSID FILE v",
                       "KEY begins with HKCR, another root"},
        BadCommandLine{"TimeoutWithoutSeconds", "delete FILE --timeout",
                       "--timeout takes a number of seconds from 1 to 3600"},
        BadCommandLine{"TimeoutOfZero", "--timeout 0 delete FILE", "--timeout takes a number"},
        BadCommandLine{"TimeoutNotANumber", "--timeout 5s delete FILE", "--timeout takes a number"},
        BadCommandLine{"TimeoutOverAnHour", "--timeout 3601 delete FILE",
                       "--timeout takes a number"},
        BadCommandLine{"TimeoutForRegister", "--timeout 5 register",
                       "--timeout applies to the agent's commands only"},
        BadCommandLine{"VersionWithMore", "--version FILE",
                       "--version takes nothing else, got 1 more argument"}),
    [](const testing::TestParamInfo<BadCommandLine>& info) { return info.param.name; });

// The class is not registered in the test run's prefix unless a test registers it.
TEST(ClientWithoutRegistration, ReportsTheClassAsNotRegistered) {
    // An assertion, because with the class registered the expectations below would fail for a
    // reason that has nothing to do with the client.
    ASSERT_FALSE(ClassIsRegistered()) << "an earlier test left the class registered";
    ExpectRun(RunClient("--inproc exists C:\\"), kAgentUnavailable,
              {"cannot create the agent in process (--inproc): 0x80040154 REGDB_E_CLASSNOTREG",
               "vyxfsa-client register"});
    // The code is the same as in process, but the message must name the activation that was tried,
    // since that decides what the user looks at next.
    ExpectRun(RunClient("--local exists C:\\"), kAgentUnavailable,
              {"cannot create the agent out of process (--local): 0x80040154",
               "run 'vyxfsa-client doctor'"});
}

TEST(ClientWithoutRegistration, RegisterAndUnregisterTheDllBesideIt) {
    ASSERT_FALSE(ClassIsRegistered()) << "an earlier test left the class registered";
    // Taken before the first command changes anything. Its destructor puts the server's keys back
    // even if an expectation fails between register and unregister, so the next test again finds
    // the class unregistered.
    RegistryRestorePoint restore(HKEY_CLASSES_ROOT, ServerKeys());
    const std::string dll = BuiltDllPath();

    ExpectRun(RunClient("register"), kSucceeded,
              {"DllRegisterServer returned 0x00000000 S_OK", "succeeded: registered " + dll});
    EXPECT_TRUE(ClassIsRegistered());
    // Creating the agent and calling it shows that the registration leads to a DLL that loads,
    // which the presence of the key alone does not.
    ExpectRun(RunClient("--inproc exists C:\\"), kSucceeded, {"found: \"C:\\\""});

    ExpectRun(RunClient("unregister"), kSucceeded,
              {"DllUnregisterServer returned 0x00000000 S_OK", "succeeded: unregistered " + dll});
    EXPECT_FALSE(ClassIsRegistered());
}

// A kit unpacked elsewhere while the built DLL is registered: its unregister
// says which file is registered, fails, and leaves that registration whole;
// the registered file's own client then removes it.
TEST(ClientWithoutRegistration, UnregisterOfAnotherCopyNamesTheRegisteredFileAndKeepsIt) {
    ASSERT_FALSE(ClassIsRegistered()) << "an earlier test left the class registered";
    RegistryRestorePoint restore(HKEY_CLASSES_ROOT, ServerKeys());
    ScratchDirectory kit("client-kit");
    for (const char* file : {"vyxfsa-client.exe", "vyxfsa.dll"}) {
        ASSERT_TRUE(
            ::CopyFileA((ProgramDirectory() + "\\" + file).c_str(), (kit / file).c_str(), FALSE));
    }
    const std::string dll = BuiltDllPath();
    ExpectRun(RunClient("register"), kSucceeded, {"succeeded: registered " + dll});

    ExpectRun(RunClientIn(kit.path(), "unregister"), kFailed,
              {"registered: \"" + dll + "\"", "DllUnregisterServer returned 0x80040201",
               "failed: " + kit / "vyxfsa.dll" +
                   " was not unregistered: the registration is that of \"" + dll +
                   "\", another copy, and stays"});
    EXPECT_TRUE(ClassIsRegistered());

    ExpectRun(RunClient("unregister"), kSucceeded,
              {"registered: \"" + dll + "\"", "succeeded: unregistered " + dll});
    EXPECT_FALSE(ClassIsRegistered());
    ExpectRun(RunClientIn(kit.path(), "unregister"), kSucceeded,
              {"registered: no file", "succeeded: unregistered " + kit / "vyxfsa.dll"});
}

// The client registers the vyxfsa.dll beside itself: a copy of the client in a
// folder of its own meets each way that DLL can fail to load.
struct LoaderFailure {
    // Each row puts something else in the place of vyxfsa.dll and names the command that has to
    // load it. The name becomes the test's name.
    const char* name;
    const char* dllContent; // null: no DLL at all; "": a copy of a program without the exports
    const char* command;
    std::vector<std::string> wantOutput;
};

void PrintTo(const LoaderFailure& row, std::ostream* out) {
    *out << row.name;
}

class ClientRegistrationFailure : public testing::TestWithParam<LoaderFailure> {};

// The copied client finds what the row put beside it, not the build's DLL, because it looks in its
// own folder. The loader's errors must appear as HRESULTs: error 126 is 0x7E, so a missing DLL
// shows as 0x8007007E.
TEST_P(ClientRegistrationFailure, ShowsTheLoadersCodeAsAnHresultWithItsMessage) {
    const LoaderFailure& row = GetParam();
    ScratchDirectory folder("client-alone");
    ASSERT_TRUE(::CopyFileA((ProgramDirectory() + "\\vyxfsa-client.exe").c_str(),
                            (folder / "vyxfsa-client.exe").c_str(), FALSE));
    const std::string dll = folder / "vyxfsa.dll";
    // Three cases share one pointer: null leaves the folder without a DLL, text is written as a
    // file that is no program, and the empty string copies a real executable under the DLL's name,
    // so that loading succeeds and only the lookup of the export fails. The null test must come
    // first, as the content is read through the pointer.
    if (row.dllContent != nullptr && *row.dllContent != '\0') {
        WriteFileText(dll, row.dllContent);
    } else if (row.dllContent != nullptr) {
        ASSERT_TRUE(::CopyFileA((ProgramDirectory() + "\\harness_crash_probe.exe").c_str(),
                                dll.c_str(), FALSE));
    }
    ProcessRun run = RunClientIn(folder.path(), row.command);
    // Status 3 and not 1: the DLL's registration function was never reached, so there is no result
    // of its own to report.
    ExpectRun(run, kAgentUnavailable, row.wantOutput);
    // "bare Win32" marks codes that a method returned unwrapped. A loader error carries the
    // HRESULT form, so the words must not appear.
    EXPECT_EQ(run.output.find("bare Win32"), std::string::npos) << run.output;
    // A message that names its subject names the DLL, never a placeholder.
    EXPECT_EQ(run.output.find("%1"), std::string::npos) << run.output;
    // There is no restore point in this test because no row can register anything; this line is
    // what checks that.
    EXPECT_FALSE(ClassIsRegistered());
}

// The three loader errors are 126, 193 and 127, or 0x7E, 0xC1 and 0x7F in the low half of the
// HRESULT. The missing export is tried with unregister, which shows that this command loads the
// DLL in the same way.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClientRegistrationFailure,
    testing::Values(
        LoaderFailure{
            "NoDll",
            nullptr,
            "register",
            {"cannot load ", "vyxfsa.dll: 0x8007007E HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND): "}},
        LoaderFailure{"NotAProgram",
                      "not a program",
                      "register",
                      {"vyxfsa.dll: 0x800700C1 HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT): "}},
        LoaderFailure{"NoExport",
                      "",
                      "unregister",
                      {"vyxfsa.dll has no DllUnregisterServer: 0x8007007F "
                       "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND): "}}),
    [](const testing::TestParamInfo<LoaderFailure>& info) { return info.param.name; });

// The client and the DLL beside it in a folder whose name the code page cannot
// carry exactly: registration is refused in words and nothing is registered.
TEST(ClientWithoutRegistration, RefusesToRegisterFromAFolderOutsideTheCodePage) {
    ASSERT_FALSE(ClassIsRegistered()) << "an earlier test left the class registered";
    RegistryRestorePoint restore(HKEY_CLASSES_ROOT, ServerKeys());
    ScratchDirectory scratch("client-kit");
    // U+FF3C is a full-width backslash. To the file system it is an ordinary character, so this is
    // one folder, but the default conversion to code page 1252 turns it into a real backslash and
    // would name "app\bin", a different place.
    const std::wstring folder = Widen(scratch.path()) + L"\\app\uFF3Cbin";
    // The wide functions are needed from here to the end of the test, because the narrow ones
    // could not name this folder.
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    for (const wchar_t* file : {L"vyxfsa-client.exe", L"vyxfsa.dll"}) {
        ASSERT_TRUE(::CopyFileW((Widen(ProgramDirectory()) + L"\\" + file).c_str(),
                                (folder + L"\\" + file).c_str(), FALSE));
    }
    const std::wstring dll = folder + L"\\vyxfsa.dll";
    // Status 1 and not 3, because here the DLL loads and its own DllRegisterServer refuses. The
    // low half of 0x80070459 is 1113, ERROR_NO_UNICODE_TRANSLATION. The client prints the path in
    // UTF-8, so the expected text is converted to UTF-8 too.
    ExpectRun(
        RunProcessWithOutput(L"\"" + folder + L"\\vyxfsa-client.exe\" register"), kFailed,
        {"DllRegisterServer returned 0x80070459",
         "failed: the path " + Narrow(dll, CP_UTF8) +
             " cannot be represented exactly in the system code page 1252; nothing was changed"});
    EXPECT_FALSE(ClassIsRegistered());
    // Removed by hand with wide names, files first, because RemoveDirectoryW takes only an empty
    // folder.
    for (const wchar_t* file : {L"vyxfsa-client.exe", L"vyxfsa.dll"}) {
        ::DeleteFileW((folder + L"\\" + file).c_str());
    }
    ::RemoveDirectoryW(folder.c_str());
}

// A sandbox folder with two files and a sub-folder, for each operation row.
struct Sandbox {
    // Initialised before the constructor's body runs, so the folder exists by the time the files
    // are written into it.
    ScratchDirectory folder{"client-op"};
    std::string operator/(const std::string& name) const { return folder / name; }
    // Each row gets a new sandbox with the same content, "alpha" in a.txt and "beta" in b.txt. The
    // different texts let a check tell which file ended up under a name.
    Sandbox() {
        WriteFileText(folder / "a.txt", "alpha");
        WriteFileText(folder / "b.txt", "beta");
        ::CreateDirectoryA((folder / "sub").c_str(), nullptr);
    }
    // One row makes a.txt read-only, and Windows refuses to delete such a file. The destructor's
    // body runs before the folder member is destroyed, so the attribute is cleared in time. Where
    // a row has moved or deleted a.txt, the call fails and its result is ignored.
    ~Sandbox() { ::SetFileAttributesA((folder / "a.txt").c_str(), FILE_ATTRIBUTE_NORMAL); }
};

// One command with its surroundings. The test calls arrange, then arguments, then runs the client,
// and calls checkEffect last, all with the same sandbox.
struct OperationCase {
    const char* name;
    std::function<void(const Sandbox&)> arrange;
    // A function and not a string, because the sandbox's path is known only when the test runs.
    // The result starts with the command's name; the test puts --inproc in front of it.
    std::function<std::string(const Sandbox&)> arguments;
    DWORD wantExit;
    // Fragments of the output, in which "{S}" may stand for the sandbox's folder.
    std::vector<std::string> wantOutput;
    std::function<void(const Sandbox&)> checkEffect;
};

void PrintTo(const OperationCase& row, std::ostream* out) {
    *out << row.name;
}

// Fills the arrange or the checkEffect place of a row that needs none. An empty std::function
// there would throw when the test calls it.
void Nothing(const Sandbox&) {}

// The agent is registered once for each suite of these.
class ClientOperation : public RegisteredAgentSuite,
                        public testing::WithParamInterface<OperationCase> {};

// The effect is checked even when the status or the output was wrong, so a failing row also shows
// whether the files were changed.
TEST_P(ClientOperation, ReportsTheResultAndHasTheEffect) {
    const OperationCase& row = GetParam();
    Sandbox sandbox;
    row.arrange(sandbox);
    ProcessRun run = RunClient("--inproc " + row.arguments(sandbox));
    // "{S}" in a fragment stands for the sandbox's folder.
    std::vector<std::string> want = row.wantOutput;
    // Works on a copy because the rows are constant. Each pass replaces the three characters of
    // "{S}" with the path, until none is left in the fragment; one row uses the placeholder twice
    // in a single fragment.
    for (std::string& fragment : want) {
        for (size_t at; (at = fragment.find("{S}")) != std::string::npos;) {
            fragment.replace(at, 3, sandbox.folder.path());
        }
    }
    ExpectRun(run, row.wantExit, want);
    row.checkEffect(sandbox);
}

const OperationCase kOperationCases[] = {
    {"MoveFile",
     Nothing,
     [](const Sandbox& s) { return "move " + Quote(s / "a.txt") + " " + Quote(s / "moved.txt"); },
     kSucceeded,
     {"Move_File returned 0x00000000 S_OK", "succeeded: moved"},
     [](const Sandbox& s) {
         // Both ends are checked: a copy would also leave "alpha" under the new name, and only the
         // missing source shows that the file was moved.
         EXPECT_FALSE(PathExists(s / "a.txt"));
         EXPECT_EQ(ReadFileText(s / "moved.txt"), "alpha");
     }},
    {"MoveMissingFile",
     Nothing,
     [](const Sandbox& s) { return "move " + Quote(s / "none.txt") + " " + Quote(s / "x.txt"); },
     kFailed,
     {"Move_File returned 0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): ", "failed: \""},
     [](const Sandbox& s) { EXPECT_FALSE(PathExists(s / "x.txt")); }},
    {"MoveOntoExistingFile",
     Nothing,
     [](const Sandbox& s) { return "move " + Quote(s / "a.txt") + " " + Quote(s / "b.txt"); },
     kFailed,
     {"Move_File returned 0x800700B7 HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)", "failed:"},
     [](const Sandbox& s) {
         // A refused move must leave both files alone. The texts differ, so a replaced destination
         // would show as "alpha".
         EXPECT_EQ(ReadFileText(s / "a.txt"), "alpha");
         EXPECT_EQ(ReadFileText(s / "b.txt"), "beta");
     }},
    {"CopyOverExistingFile",
     Nothing,
     [](const Sandbox& s) { return "copy " + Quote(s / "a.txt") + " " + Quote(s / "b.txt"); },
     kSucceeded,
     {"Copy_File returned 0x00000000 S_OK", "succeeded: copied"},
     [](const Sandbox& s) {
         // The source keeps its text and the destination takes it over: without --fail-if-exists
         // an existing file is replaced.
         EXPECT_EQ(ReadFileText(s / "a.txt"), "alpha");
         EXPECT_EQ(ReadFileText(s / "b.txt"), "alpha");
     }},
    {"CopyFailIfExists",
     Nothing,
     [](const Sandbox& s) {
         // The option stands after the names here and before them in the next row, so both
         // positions have to be accepted.
         return "copy " + Quote(s / "a.txt") + " " + Quote(s / "b.txt") + " --fail-if-exists";
     },
     kFailed,
     {"Copy_File returned 0x80070050 HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)", "failed:"},
     [](const Sandbox& s) { EXPECT_EQ(ReadFileText(s / "b.txt"), "beta"); }},
    {"CopyFailIfExistsToNewFile",
     Nothing,
     [](const Sandbox& s) {
         return "copy --fail-if-exists " + Quote(s / "a.txt") + " " + Quote(s / "c.txt");
     },
     kSucceeded,
     {"Copy_File returned 0x00000000 S_OK"},
     [](const Sandbox& s) { EXPECT_EQ(ReadFileText(s / "c.txt"), "alpha"); }},
    {"DeleteFile",
     Nothing,
     [](const Sandbox& s) { return "delete " + Quote(s / "a.txt"); },
     kSucceeded,
     {"Delete_File returned 0x00000000 S_OK", "succeeded: deleted"},
     [](const Sandbox& s) { EXPECT_FALSE(PathExists(s / "a.txt")); }},
    {"DeleteMissingFileIsABareCode",
     Nothing,
     [](const Sandbox& s) { return "delete " + Quote(s / "none.txt"); },
     kFailed,
     {"Delete_File returned 0x00000002 ERROR_FILE_NOT_FOUND (bare Win32 error 2): ",
      "failed: \"{S}\\none.txt\" was not deleted: the file \"{S}\\none.txt\" does not exist"},
     Nothing},
    {"DeleteReadOnlyFileIsAccessDenied",
     [](const Sandbox& s) { ::SetFileAttributesA((s / "a.txt").c_str(), FILE_ATTRIBUTE_READONLY); },
     [](const Sandbox& s) { return "delete " + Quote(s / "a.txt"); },
     kFailed,
     {"Delete_File returned 0x00000005 ERROR_ACCESS_DENIED (bare Win32 error 5): ", "failed:"},
     [](const Sandbox& s) { EXPECT_EQ(ReadFileText(s / "a.txt"), "alpha"); }},
    {"MakeFolder",
     Nothing,
     [](const Sandbox& s) { return "mkdir " + Quote(s / "new"); },
     kSucceeded,
     {"Create_Folder returned 0x00000000 S_OK", "succeeded: created folder"},
     [](const Sandbox& s) {
         EXPECT_NE(::GetFileAttributesA((s / "new").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
     }},
    {"MakeExistingFolderIsABareCode",
     Nothing,
     [](const Sandbox& s) { return "mkdir " + Quote(s / "sub"); },
     kFailed,
     {"Create_Folder returned 0x000000B7 ERROR_ALREADY_EXISTS (bare Win32 error 183): ",
      "was not created"},
     Nothing},
    {"MakeFolderWithoutParent",
     Nothing,
     [](const Sandbox& s) { return "mkdir " + Quote(s / "none\\new"); },
     kFailed,
     {"Create_Folder returned 0x00000003 ERROR_PATH_NOT_FOUND (bare Win32 error 3)"},
     [](const Sandbox& s) { EXPECT_FALSE(PathExists(s / "none")); }},
    {"MakeFolderWithAnAnsiName",
     Nothing,
     [](const Sandbox& s) { return "mkdir " + Quote(s / "caf\xE9"); },
     kSucceeded,
     {"succeeded: created folder", "caf\xC3\xA9\""},
     [](const Sandbox& s) { EXPECT_TRUE(PathExists(s / "caf\xE9")); }},
    {"ExistingFile",
     Nothing,
     [](const Sandbox& s) { return "exists " + Quote(s / "a.txt"); },
     kSucceeded,
     {"CheckWhetherFileExists returned 0x00000000 S_OK", "found: \""},
     Nothing},
    {"ExistingFolder",
     Nothing,
     [](const Sandbox& s) { return "exists " + Quote(s / "sub"); },
     kSucceeded,
     {"found: \""},
     Nothing},
    {"MissingFileIsNotFound",
     Nothing,
     [](const Sandbox& s) { return "exists " + Quote(s / "none.txt"); },
     kNotFound,
     {"CheckWhetherFileExists returned 0x00000002 ERROR_FILE_NOT_FOUND (bare Win32 error 2)",
      "not found: \""},
     Nothing},
    // Only 2, 3 and S_FALSE say "not there"; any other code is a failure to look.
    {"NameTooLongCannotBeExamined",
     Nothing,
     [](const Sandbox& s) { return "exists " + Quote(s / std::string(300, 'n')); },
     kFailed,
     {"CheckWhetherFileExists returned 0x000000CE ERROR_FILENAME_EXCED_RANGE (bare Win32 error "
      "206)",
      "failed: could not examine \""},
     Nothing},
    {"InvalidNameCannotBeExamined",
     Nothing,
     [](const Sandbox& s) { return "exists " + Quote(s / "a<b|c"); },
     kFailed,
     {"CheckWhetherFileExists returned 0x0000007B ERROR_INVALID_NAME (bare Win32 error 123)",
      "failed: could not examine \""},
     Nothing},
    {"MissingFolderIsNotFound",
     Nothing,
     [](const Sandbox& s) { return "exists " + Quote(s / "none\\a.txt"); },
     kNotFound,
     {"0x00000003 ERROR_PATH_NOT_FOUND (bare Win32 error 3)", "not found: \""},
     Nothing},
    // What the result alone does not say: which name the failure is about, and
    // the next step.
    {"DeleteAFolderSaysItWorksOnFiles",
     Nothing,
     [](const Sandbox& s) { return "delete " + Quote(s / "sub"); },
     kFailed,
     {"Delete_File returned 0x00000005 ERROR_ACCESS_DENIED",
      "failed: \"{S}\\sub\" was not deleted: \"{S}\\sub\" is a folder; delete works on files only"},
     [](const Sandbox& s) { EXPECT_TRUE(PathExists(s / "sub")); }},
    {"CopyAFolderSaysItWorksOnFiles",
     Nothing,
     [](const Sandbox& s) { return "copy " + Quote(s / "sub") + " " + Quote(s / "sub2"); },
     kFailed,
     {"Copy_File returned 0x80070005",
      "is a folder; copy works on files only (move moves a folder)"},
     [](const Sandbox& s) { EXPECT_FALSE(PathExists(s / "sub2")); }},
    {"CopyOntoAFolderSaysToNameTheFile",
     Nothing,
     [](const Sandbox& s) { return "copy " + Quote(s / "a.txt") + " " + Quote(s / "sub"); },
     kFailed,
     {"Copy_File returned 0x80070005", "is a folder; name the file to create in it"},
     [](const Sandbox& s) { EXPECT_FALSE(PathExists(s / "sub\\a.txt")); }},
    {"CopyIntoAMissingFolderNamesTheDestination",
     Nothing,
     [](const Sandbox& s) { return "copy " + Quote(s / "a.txt") + " " + Quote(s / "nope\\a.txt"); },
     kFailed,
     {"Copy_File returned 0x80070003 HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)",
      "the folder of the destination, \"{S}\\nope\", does not exist; create it first "
      "(vyxfsa-client mkdir \"{S}\\nope\")"},
     [](const Sandbox& s) {
         // The message only suggests mkdir. The check makes sure that the client did not create
         // the missing folder itself.
         EXPECT_EQ(ReadFileText(s / "a.txt"), "alpha");
         EXPECT_FALSE(PathExists(s / "nope"));
     }},
    {"CopyAMissingSourceNamesTheSource",
     Nothing,
     [](const Sandbox& s) { return "copy " + Quote(s / "none.txt") + " " + Quote(s / "c.txt"); },
     kFailed,
     {"Copy_File returned 0x80070002", "the source \"{S}\\none.txt\" does not exist"},
     [](const Sandbox& s) { EXPECT_FALSE(PathExists(s / "c.txt")); }},
    {"MoveOntoAnExistingNameNeverReplaces",
     Nothing,
     [](const Sandbox& s) { return "move " + Quote(s / "a.txt") + " " + Quote(s / "b.txt"); },
     kFailed,
     {"the destination \"{S}\\b.txt\" exists already; move never replaces a file or folder: choose "
      "another name"},
     [](const Sandbox& s) { EXPECT_EQ(ReadFileText(s / "b.txt"), "beta"); }},
    {"MoveAFolder",
     [](const Sandbox& s) { WriteFileText(s / "sub\\in.txt", "inside"); },
     [](const Sandbox& s) { return "move " + Quote(s / "sub") + " " + Quote(s / "moved"); },
     kSucceeded,
     {"Move_File returned 0x00000000 S_OK", "succeeded: moved"},
     [](const Sandbox& s) {
         // The file put into the folder beforehand shows that the content moves along with the
         // folder's name.
         EXPECT_FALSE(PathExists(s / "sub"));
         EXPECT_EQ(ReadFileText(s / "moved\\in.txt"), "inside");
     }},
    {"MakeFolderWithoutParentNamesTheParent",
     Nothing,
     [](const Sandbox& s) { return "mkdir " + Quote(s / "nope\\new"); },
     kFailed,
     {"its parent folder \"{S}\\nope\" does not exist; mkdir creates one folder at a time: create "
      "the parent first"},
     [](const Sandbox& s) { EXPECT_FALSE(PathExists(s / "nope")); }},
    // The shell passed the quotes on: no file is named so.
    {"QuotedNameIsWarnedAbout",
     Nothing,
     [](const Sandbox& s) { return "exists \\\"" + s / "a.txt" + "\\\""; },
     kFailed,
     {"warning: \"{S}\\a.txt\" holds a quotation mark (\"), which no file name can hold",
      "give it without them"},
     Nothing},
    {"DeleteInAMissingFolder",
     Nothing,
     [](const Sandbox& s) { return "delete " + Quote(s / "nope\\a.txt"); },
     kFailed,
     {"Delete_File returned 0x00000003",
      "its folder \"{S}\\nope\" does not exist, nor does the file"},
     Nothing},
};

// The row's name serves as the test's name without any change, so a new row needs a name that is
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, ClientOperation, testing::ValuesIn(kOperationCases),
                         [](const testing::TestParamInfo<OperationCase>& info) {
                             return std::string(info.param.name);
                         });

// These tests write below HKEY_LOCAL_MACHINE, so each one that expects a write, or an attempt at
// one, works under a scratch key of its own.
class ClientHklmWrite : public RegisteredAgentSuite {};

// The registry keeps a "/" as part of a key's name: one key, not two.
TEST_F(ClientHklmWrite, WarnsAboutASlashInTheKey) {
    // The scratch key's path comes without the root's name, so it can serve both as the KEY
    // argument and as the subkey when the value is read back.
    ScratchRegistryKey key(HKEY_LOCAL_MACHINE, "client");
    ExpectRun(RunClient("--inproc hklm-write " + Quote(key.path() + "\\Vyx/Sub") + " name value"),
              kSucceeded,
              {"warning: KEY " + key.path() + "\\Vyx/Sub holds a \"/\"", "succeeded: wrote"});
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key.path() + "\\Vyx/Sub", "name"), "value");
    // Had the slash been taken as a separator, a key named "Vyx" with a subkey "Sub" would exist.
    // Its absence shows that "Vyx/Sub" is a single name.
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key.path() + "\\Vyx"));
}

TEST_F(ClientHklmWrite, WritesTheValueWithOrWithoutTheRootName) {
    ScratchRegistryKey key(HKEY_LOCAL_MACHINE, "client");
    ExpectRun(RunClient("--inproc hklm-write " + Quote(key.path()) + " Greeting \"hello there\""),
              kSucceeded, {"WriteStrValToHKLM returned 0x00000000 S_OK", "succeeded: wrote"});
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key.path(), "Greeting"), "hello there");

    // Two rules in one run: a leading "HKLM\" is removed from KEY, and an empty value name means
    // the key's default value. The key "Sub" does not exist yet, so the write also has to create
    // it.
    ExpectRun(RunClient("--inproc hklm-write " + Quote("HKLM\\" + key.path() + "\\Sub") +
                        " \"\" default"),
              kSucceeded, {"(default)"});
    // Read without a value name, which gives the default value, and without "HKLM\": a prefix
    // taken literally would have put the value under another key, and this read would find
    // nothing.
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key.path() + "\\Sub"), "default");
}

// A key that names nothing below the root would make the agent write straight
// onto HKEY_LOCAL_MACHINE itself.
TEST_F(ClientHklmWrite, RefusesTheRootItself) {
    // A distinctive name, so that finding it on the root can only mean that one of these runs
    // wrote it there.
    const std::string probe = "vyxfsa-client-root-probe";
    // Four spellings of "nothing below the root": an empty argument, the short name with a
    // backslash, the long name in lower case, and the short name alone. The empty one needs its
    // quotation marks to count as an argument at all.
    for (const char* key : {"\"\"", "HKLM\\", "hkey_local_machine\\", "HKLM"}) {
        SCOPED_TRACE(key);
        ProcessRun run = RunClient("--inproc hklm-write " + std::string(key) + " " + probe + " v");
        ExpectRun(run, kBadCommandLine,
                  {"hklm-write needs a KEY below HKEY_LOCAL_MACHINE, not the root itself"});
        bool written = ReadRegistryString(HKEY_LOCAL_MACHINE, "", probe).has_value();
        EXPECT_FALSE(written) << "the value was written onto the root of HKEY_LOCAL_MACHINE";
        // Removed at once, so that one failing spelling neither leaves a value behind nor makes
        // the spellings after it fail too.
        if (written) {
            ::RegDeleteValueA(HKEY_LOCAL_MACHINE, probe.c_str());
        }
    }
}

TEST_F(ClientHklmWrite, ReportsAKeyThatCannotBeCreatedAsEFail) {
    ScratchRegistryKey key(HKEY_LOCAL_MACHINE, "client");
    // The registry refuses a lasting key below a volatile one.
    ASSERT_EQ(CreateVolatileKey(key.handle(), "volatile"), ERROR_SUCCESS);
    // The parent is volatile, and the agent asks for a lasting key below it, which the registry
    // rejects. This gives a certain failure without depending on the account's rights.
    const std::string target = key.path() + "\\volatile\\lasting";
    ExpectRun(RunClient("--inproc hklm-write " + Quote(target) + " Name value"), kFailed,
              {"WriteStrValToHKLM returned 0x80004005 E_FAIL", "failed: HKEY_LOCAL_MACHINE\\"});
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, target));
}

// Names that the system code page cannot carry exactly, tried as a user would:
// each is refused in words, with the HRESULT and exit 1, and neither the name
// nor the file that its default conversion would name is touched.
class ClientRefusesInexactNames : public RegisteredAgentSuite {};

// Each name here has a look-alike in code page 1252. Files and folders stand where the converted
// names would lead, so a conversion that was let through would show as a changed file or a new
// folder and not only as a missing message.
TEST_F(ClientRefusesInexactNames, AndTouchesNothing) {
    ScratchDirectory sandbox("client-exact");
    const std::wstring root = Widen(sandbox.path());
    WriteFileText(sandbox / "s.txt", "ess");
    WriteFileText(sandbox / "x.txt", "outside");
    ASSERT_TRUE(::CreateDirectoryA((sandbox / "safe").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA((sandbox / "inp").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA((sandbox / "inp\\deeper").c_str(), nullptr));
    // Delete_File, Create_Folder and CheckWhetherFileExists return bare codes for the system's
    // errors, but this refusal comes in the HRESULT form from all the methods tried here.
    const std::string refused = "0x80070459 HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)";
    const std::string inWords = " cannot be represented exactly in the system code page 1252; "
                                "nothing was changed";
    // U+015D is an s with a circumflex, and the default conversion makes it a plain "s". A delete
    // that was let through would remove s.txt, which exists.
    const std::wstring sHat = root + L"\\\u015D.txt";
    // Two full-width full stops and a full-width backslash become "..\" when converted, so
    // "safe\..\x.txt" would lead out of the folder to the x.txt beside it.
    const std::wstring outOfSafe = root + L"\\safe\\\uFF0E\uFF0E\uFF3Cx.txt";
    // The dots are real here and only the last two separators are full-width. Converted,
    // "inp\deeper\..\..\traversed" would create the folder directly in the sandbox.
    const std::wstring traversal = root + L"\\inp\\deeper\\..\uFF3C..\uFF3Ctraversed";
    // The last field is the name that the message must show. For the copy it is the destination,
    // as the source, s.txt, can be represented exactly.
    const struct {
        const char* name;
        std::wstring arguments;
        std::string method;
        std::wstring named;
    } rows[] = {
        {"delete a missing name beside its look-alike", L"--inproc delete " + Quote(sHat),
         "Delete_File", sHat},
        {"delete through look-alike dots and backslash", L"--inproc delete " + Quote(outOfSafe),
         "Delete_File", outOfSafe},
        {"exists is a failure, not \"not found\"", L"--inproc exists " + Quote(sHat),
         "CheckWhetherFileExists", sHat},
        {"mkdir out of the folder, in the surrogate", L"--local mkdir " + Quote(traversal),
         "Create_Folder", traversal},
        {"copy onto a look-alike",
         L"--inproc copy " + Quote(root + L"\\s.txt") + L" " + Quote(sHat), "Copy_File", sHat},
    };
    // The sandbox is shared by all the rows and checked after each, so the trace shows which
    // command changed something. The mkdir row goes through the surrogate, which shows that the
    // refusal is the same out of process.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectRun(RunClient(row.arguments), kFailed,
                  {row.method + " returned " + refused,
                   "failed: " + Narrow(Quote(row.named), CP_UTF8) + inWords});
        EXPECT_EQ(ReadFileText(sandbox / "s.txt"), "ess");
        EXPECT_EQ(ReadFileText(sandbox / "x.txt"), "outside");
        EXPECT_FALSE(PathExists(sandbox / "inp\\traversed"));
        EXPECT_FALSE(PathExists(sandbox / "traversed"));
    }

    // The key's name can be represented, and only the value's name and its data, both in Cyrillic
    // letters, cannot. The key must still not be created, so the names have to be checked before
    // the first write.
    ScratchRegistryKey key(HKEY_LOCAL_MACHINE, "client");
    ExpectRun(RunClient(L"--inproc hklm-write " + Quote(Widen(key.path()) + L"\\VyxU") +
                        L" \u0438\u043C\u044F \u0437\u043D\u0430\u0447\u0435\u043D\u0438\u0435"),
              kFailed, {"WriteStrValToHKLM returned " + refused, inWords});
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key.path() + "\\VyxU"));
}

// A name longer than the system's "A" functions can carry, tried as a user
// would. Under code page 1252 no command line (at most 32,767 characters) holds
// one; under 932 one of 16,400 double-byte characters does: client_cp932_test
// runs this suite with the locale of code page 932, which the client inherits.
class ClientRefusesTooLongNames : public RegisteredAgentSuite {
protected:
    void SetUp() override {
        // The skip returns before the base class's set-up, so under any other code page nothing is
        // done for a test that will not run.
        if (::GetACP() != 932) {
            GTEST_SKIP() << "run by client_cp932_test, under code page 932";
        }
        RegisteredAgentSuite::SetUp();
    }
};

TEST_F(ClientRefusesTooLongNames, InWordsAndTouchesNothing) {
    ScratchDirectory sandbox("client-long");
    WriteFileText(sandbox / "decoy.txt", "decoy");
    // 16,400 characters fit on a command line of 32,767, but at two bytes each in code page 932
    // they make 32,800 bytes, more than a narrow name can hold. The long part follows
    // "decoy.txt\", so a name cut short at that point could reach the real file.
    const std::wstring name = Widen(sandbox / "decoy.txt") + L"\\" + std::wstring(16400, L'\u8868');
    const std::string refused =
        "returned 0x800700CE HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)";
    // Begins at "bytes)" so that the test does not depend on the exact length the client reports
    // before it.
    const std::string inWords = "bytes) is longer than the system can carry; nothing was changed";
    ExpectRun(RunClient(L"--inproc delete " + Quote(name)), kFailed,
              {"Delete_File " + refused, "failed: the name \"", inWords});
    // The long name is the second argument this time, which shows that the destination is measured
    // as well as the source.
    ExpectRun(
        RunClient(L"--inproc copy " + Quote(Widen(sandbox / "decoy.txt")) + L" " + Quote(name)),
        kFailed, {"Copy_File " + refused, inWords});
    EXPECT_EQ(ReadFileText(sandbox / "decoy.txt"), "decoy");
}

// Out of process: each run starts the system's surrogate, and the results come
// back through the DLL's proxies, bare Win32 codes included.
class ClientOutOfProcess : public RegisteredAgentSuite {};

// One run succeeds and one fails. The failure matters most: 2 is a success code to COM because its
// top bit is clear, and it must still arrive unchanged from the other process.
TEST_F(ClientOutOfProcess, LocalRunsTheAgentInTheSurrogate) {
    ScratchDirectory sandbox("client-local");
    ExpectRun(RunClient("--local mkdir " + Quote(sandbox / "made")), kSucceeded,
              {"Create_Folder returned 0x00000000 S_OK"});
    EXPECT_TRUE(PathExists(sandbox / "made"));
    ExpectRun(RunClient("--local delete " + Quote(sandbox / "none.txt")), kFailed,
              {"Delete_File returned 0x00000002 ERROR_FILE_NOT_FOUND (bare Win32 error 2)"});
}

// No activation option is given, so this run takes the client's default, which tries for an
// elevated agent first. The fallback must not change the exit status.
TEST_F(ClientOutOfProcess, ElevatedFallsBackToLocalWhereThereIsNoElevationMoniker) {
    ScratchDirectory sandbox("client-elevated");
    WriteFileText(sandbox / "a.txt", "alpha");
    ProcessRun run = RunClient("copy " + Quote(sandbox / "a.txt") + " " + Quote(sandbox / "b.txt"));
    // The whole line with its line break, so that nothing can be added to the end of it unnoticed.
    const std::string fallback = "vyxfsa-client: no elevation moniker here (0x800401EA "
                                 "MK_E_CANTOPENFILE); the agent runs in the surrogate, not "
                                 "elevated, as with --local\n";
    ExpectRun(run, kSucceeded, {fallback, "Copy_File returned 0x00000000 S_OK"});
    // One calm line, and only one.
    EXPECT_EQ(run.output.find("vyxfsa-client:"), run.output.rfind("vyxfsa-client:")) << run.output;
    // The copy took place, so the agent that the fallback created is a working one.
    EXPECT_EQ(ReadFileText(sandbox / "b.txt"), "alpha");
}

// The agent's class served by a surrogate that never hands it over: the
// registration's AppID names the stalled surrogate instead of the system's.
class ClientCreationTimeout : public testing::Test {
protected:
    // The order matters: registering writes the AppID, so the surrogate's name can be changed only
    // afterwards. The member is constructed before SetUp runs, and its result is checked first.
    void SetUp() override {
        ASSERT_EQ(registration_.result(), S_OK);
        const std::string surrogate = ProgramDirectory() + "\\client_stalled_surrogate.exe";
        ASSERT_TRUE(PathExists(surrogate)) << surrogate;
        RegistryTree stalled;
        // COM starts the program named by the DllSurrogate value of the class's AppID to host the
        // DLL, so changing this one value is enough to bring in the stalled program.
        stalled.keys[""]["DllSurrogate"] = StringValue(surrogate);
        WriteRegistryTree(HKEY_CLASSES_ROOT, "AppID\\" + kAgentClsid, stalled);
    }

private:
    // A member and not a suite-wide registration: each test registers afresh, and the destructor
    // runs after the test's body, so the changed AppID does not reach other tests.
    RegisteredAgent registration_; // puts the AppID back as it was
};

TEST_F(ClientCreationTimeout, EndsTheWaitSaysWhatItWaitedForAndExitsThree) {
    // Wine gives up on a surrogate itself only after 30 s, with E_NOINTERFACE;
    // the client's own limit is what ends this wait. Without --local the
    // client falls back to the surrogate where there is no elevation moniker,
    // and the wait that follows is limited as well.
    for (const char* activation : {"--local", ""}) {
        SCOPED_TRACE(activation);
        // The tick count is in milliseconds and wraps to 0 after about 49.7 days. The unsigned
        // subtraction still gives the right span: from 0xFFFFFF00 to 0x00000100 is 0x200, or 512
        // ms.
        const DWORD start = ::GetTickCount();
        ProcessRun run = RunClient(std::string(activation) + " --timeout 3 exists C:\\");
        const DWORD elapsed = ::GetTickCount() - start;
        ExpectRun(run, kAgentUnavailable,
                  {"vyxfsa-client: no agent after 3 s out of process (--local): waited for the "
                   "system's surrogate (dllhost.exe) to start and hand over the agent",
                   "run 'vyxfsa-client doctor'", "--timeout SECONDS waits longer"});
        // No method may be reported, because without an agent none was called.
        EXPECT_EQ(run.output.find("CheckWhetherFileExists"), std::string::npos) << run.output;
        // Only the lower bound is checked. The measured time includes starting the client, so it
        // can exceed 3 s by an amount that depends on the machine.
        EXPECT_GE(elapsed, 3000u) << "the client gave up before its time limit";
    }
}

// The test program's current folder, which the client inherits, for the
// object's lifetime.
class CurrentFolder {
public:
    // The current folder belongs to the whole process, so objects of this class must end in the
    // reverse order of their creation for each to put back the right one.
    explicit CurrentFolder(const std::string& folder) {
        char previous[MAX_PATH] = {};
        ::GetCurrentDirectoryA(MAX_PATH, previous);
        previous_ = previous;
        // Kept for the caller to assert, since GoogleTest's fatal assertions cannot be used in a
        // constructor.
        set_ = ::SetCurrentDirectoryA(folder.c_str()) != FALSE;
    }
    // Also needed for cleaning up: Windows does not remove a folder that is a process's current
    // one.
    ~CurrentFolder() { ::SetCurrentDirectoryA(previous_.c_str()); }
    // A copy would put the folder back a second time, possibly after another object had changed
    // it.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    bool set() const { return set_; }

private:
    std::string previous_;
    bool set_ = false;
};

// A relative name means the client's current folder, so the client makes it
// absolute before the call: on Windows the surrogate runs in the system folder.
// Wine starts the surrogate in the client's own current folder, where a relative
// name would land in the same place; there the names that the client reports
// having passed are what shows that they were made absolute.
TEST_F(ClientOutOfProcess, RelativeNamesMeanTheClientsCurrentFolder) {
    ScratchDirectory sandbox("client-relative");
    WriteFileText(sandbox / "a.txt", "alpha");
    {
        // The inner block ends the change of folder before the checks below and before the scratch
        // folder is removed.
        CurrentFolder here(sandbox.path());
        ASSERT_TRUE(here.set()) << sandbox.path();
        // The command gives bare names, while the expected message holds full paths built from the
        // sandbox, so the test passes only if the client expanded both names.
        ExpectRun(RunClient("--local move a.txt moved.txt"), kSucceeded,
                  {"Move_File returned 0x00000000 S_OK",
                   "moved \"" + sandbox / "a.txt" + "\" to \"" + sandbox / "moved.txt" + "\""});
    }
    EXPECT_FALSE(PathExists(sandbox / "a.txt"));
    EXPECT_EQ(ReadFileText(sandbox / "moved.txt"), "alpha");
}

} // namespace
} // namespace vyxtest
