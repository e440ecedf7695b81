#include "tools/client/usage_text.h"

#include "tools/client/command_line.h"
#include "tools/client/doctor_expectations.h"
#include "tools/client/doctor_usage.h"
#include "tools/client/help_layout.h"

#include <array>

namespace vyxclient {

namespace {

constexpr const wchar_t* kIntroduction =
    L"vyxfsa-client performs one operation of the VYX Elevated FS Assistant\n"
    L"(vyxfsa.dll) per call.\n"
    L"\n"
    L"usage: vyxfsa-client [--elevated | --local | --inproc] [--timeout SECONDS]\n"
    L"                     COMMAND ARGUMENTS...\n"
    L"       vyxfsa-client register | unregister | --help | --version\n"
    L"       vyxfsa-client doctor [--json] [--strict]\n"
    L"       vyxfsa-client help COMMAND | TOPIC\n"
    L"\n"
    L"Examples (under Wine, through the vyxfsa-client shell function that\n"
    L"scripts/prefix prints; the raw wine vyxfsa-client.exe ... needs its standard\n"
    L"error sent to a file, see 'vyxfsa-client help wine'):\n"
    L"  vyxfsa-client register\n"
    L"  vyxfsa-client mkdir 'C:\\data\\archive'\n"
    L"  vyxfsa-client --local copy 'C:\\data\\a.txt' 'C:\\data\\b.txt' --fail-if-exists\n"
    L"  vyxfsa-client --local exists 'C:\\data\\b.txt'\n"
    L"  vyxfsa-client --local hklm-write 'SOFTWARE\\Vyx' Greeting hello\n"
    L"  vyxfsa-client doctor";

constexpr const wchar_t* kOverviewEnd =
    L"Each call prints the method's result, then one line that starts with "
    L"\"succeeded:\", \"failed:\", \"found:\" or \"not found:\". Only S_OK is success. "
    L"Exit status: 0 success (exists: found), 1 failure, 2 bad command line, 3 no agent, "
    L"4 exists: not found, 5 interrupted (it may or may not have run).\n"
    L"\n"
    L"'vyxfsa-client help COMMAND' shows a command in full, with its results.";

constexpr std::array kCreating{
    HelpRow{L"--elevated",
            L"(default) through the elevation moniker "
            L"\"Elevation:Administrator!new:{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}\": "
            L"out of process, in the system's surrogate, with administrative rights (the system "
            L"may ask for consent). Where the system has no elevation moniker (Wine), the client "
            L"says so and falls back to --local."},
    HelpRow{L"--local", L"out of process, in the system's surrogate (dllhost.exe), with the "
                        L"rights of the surrogate's process."},
    HelpRow{L"--inproc", L"vyxfsa.dll loaded into this program, with this program's rights."},
    HelpRow{L"--timeout SECONDS",
            L"how long the creation may take, 1 to 3600 seconds (default 60). A creation "
            L"still waiting then is given up: the client says what it waited for and exits "
            L"with status 3."},
};

constexpr const wchar_t* kNames =
    L"The agent acts with administrator rights on exactly the name it is given, in the "
    L"system's ANSI code page, or refuses it. A name that the code page cannot carry "
    L"exactly (a look-alike such as a full-width backslash or dot, which would become "
    L"\\ or ., an s with a circumflex, which would become s, a character with no mapping) "
    L"is refused with 0x80070459 HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) and "
    L"nothing is changed; so is a string with text after an embedded NUL (E_INVALIDARG), "
    L"and a name longer than 32,767 bytes in the code page, which the system would cut to "
    L"a shorter one (0x800700CE HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)). "
    L"Check the same string you pass. Junctions and links inside folders that a "
    L"standard user can write are followed by the system.\n"
    L"Relative paths are made absolute first: the surrogate has a current folder of its "
    L"own.";

constexpr const wchar_t* kResultsIntroduction =
    L"Results: the client prints the method's HRESULT in hexadecimal, its name and the "
    L"system's message text, then one line that starts with \"succeeded:\", \"failed:\", "
    L"\"found:\" or \"not found:\". The methods report failures in different ways:";

// How each method reports its result; the rows are shared by the commands'
// pages and the results topic.
constexpr HelpRow kHresultResults{
    L"Move_File, Copy_File",
    L"S_OK, or a failure HRESULT: a Win32 error e comes as 0x80070000 | e, e.g. 0x80070002 "
    L"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x80070005 access denied, 0x80070050 "
    L"ERROR_FILE_EXISTS (copy --fail-if-exists); E_FAIL (0x80004005) when the call failed "
    L"without an error code."};

constexpr HelpRow kBareWin32Results{
    L"Create_Folder, Delete_File",
    L"S_OK, or the BARE Win32 error code, e.g. 0x000000B7 (183, ERROR_ALREADY_EXISTS), "
    L"0x00000002 (2, ERROR_FILE_NOT_FOUND), 0x00000005 (5, ERROR_ACCESS_DENIED). These are "
    L"positive values that SUCCEEDED() accepts; they are failures all the same. E_FAIL when "
    L"the call failed without an error code."};

constexpr HelpRow kExistenceResults{
    L"CheckWhetherFileExists",
    L"S_OK when the path exists (file or folder). Only the bare codes 2 "
    L"(ERROR_FILE_NOT_FOUND), 3 (ERROR_PATH_NOT_FOUND) and S_FALSE (no error code) mean "
    L"\"not found\" (exit 4); any other bare code (206 name too long, 123 invalid name, 5 "
    L"access denied, ...) means the path could not be examined (exit 1)."};

constexpr HelpRow kRegistryResults{L"WriteStrValToHKLM",
                                   L"S_OK, or E_FAIL (0x80004005) whatever the registry said."};

constexpr HelpRow kEveryMethodResults{
    L"Every method",
    L"E_INVALIDARG (0x80070057) for a missing string or one with a NUL followed by more "
    L"text; 0x80070459 HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) for a string the "
    L"ANSI code page cannot represent exactly; 0x800700CE "
    L"HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) for a name (not the value of hklm-write) "
    L"longer than 32,767 bytes in the code page; E_FAIL when a string cannot be converted at "
    L"all or there is no memory for its copy.\n"
    L"Only S_OK is success."};

constexpr HelpRow kRegistrationResults{
    L"register, unregister",
    L"the HRESULT of the DLL's export; a DLL that cannot be loaded or lacks the export is "
    L"reported with the loader's error as an HRESULT, e.g. 0x8007007E "
    L"HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND). unregister names the file that is registered; "
    L"0x80040201 SELFREG_E_CLASS: that is another copy, whose registration stays."};

constexpr std::array kExitStatus{
    HelpRow{L"0", L"the operation succeeded (exists: the path exists), or help was shown"},
    HelpRow{L"1", L"the agent, or the DLL's registration export, reported a failure; exists: "
                  L"the path could not be examined"},
    HelpRow{L"2", L"the command line was refused; nothing was done"},
    HelpRow{L"3", L"the agent could not be created (or not within --timeout), or vyxfsa.dll "
                  L"could not be loaded"},
    HelpRow{L"4", L"exists: the path was not found (2, 3 or S_FALSE)"},
    HelpRow{L"5", L"interrupted: Ctrl-C, Ctrl-Break or the console closed while the agent was "
                  L"created or called, or the connection to the agent's process was lost during "
                  L"the call; the client says what it was doing, whether it may have run and "
                  L"the command that shows what it did"},
};

constexpr const wchar_t* kWine =
    L"Under Wine, every process that Wine starts keeps the standard error of the process "
    L"that started it, and the surrogate that an out-of-process creation starts outlives the "
    L"client: send the client's standard error to a file (2>err.txt), not to a pipe "
    L"(2>&1 | tee), or the pipe's reader waits until the prefix's server ends. Standard "
    L"output may be a pipe.\n"
    L"Each out-of-process creation starts a surrogate (dllhost.exe) that stays until the "
    L"prefix's server ends; 'wineserver -k', with the prefix's WINEPREFIX, ends them with "
    L"every other process of the prefix. Windows ends a surrogate itself once its last "
    L"object is released.\n"
    L"Once 5, 10, 20, ... surrogates are running, the client says how many and how much "
    L"memory they hold. An interrupt (Ctrl-C, a SIGINT to the client) ends the client "
    L"with status 5; a surrogate it started stays like the others.\n"
    L"scripts/prefix DIR in the source tree makes a prefix ready for the client and prints "
    L"the lines that use it and end it: an export of WINEPREFIX and a vyxfsa-client shell "
    L"function that keeps the client's notices in order before its result and works with "
    L"2>&1 | tee; scripts/prefix --print DIR prints them again.";

// Where a results row's text starts.
constexpr size_t kResultsIndent = 6;

// What `help COMMAND` adds to the command's summary: how to read its result,
// what else to know, and an example.
struct CommandHelp {
    Command command;
    const wchar_t* brief;   // the overview's line
    const HelpRow* results; // the method's convention or the export's; null: none
    const wchar_t* remarks; // empty when there is nothing more to say
    const wchar_t* example;
};

constexpr std::array kCommandHelp{
    CommandHelp{Command::Move, L"move or rename a file or folder (Move_File)", &kHresultResults,
                L"A folder moves too, with everything in it. move never replaces: onto a name that "
                L"exists it fails with 0x800700B7 ERROR_ALREADY_EXISTS.",
                L"vyxfsa-client --local move 'C:\\data\\b.txt' 'C:\\data\\archive\\b.txt'"},
    CommandHelp{Command::Copy, L"copy a file (Copy_File)", &kHresultResults,
                L"SRC is a file, and DST the name of the copy, not its folder: a folder as either "
                L"fails with 0x80070005 access denied. DST's folder must exist (else "
                L"0x80070003 ERROR_PATH_NOT_FOUND).",
                L"vyxfsa-client --local copy a.txt b.txt --fail-if-exists"},
    CommandHelp{Command::Delete, L"delete a file (Delete_File)", &kBareWin32Results,
                L"Files only: a folder fails with 5 (ERROR_ACCESS_DENIED).",
                L"vyxfsa-client --local delete 'C:\\data\\a.txt'"},
    CommandHelp{Command::MakeFolder, L"create a folder (Create_Folder)", &kBareWin32Results, L"",
                L"vyxfsa-client mkdir 'C:\\data\\archive'"},
    CommandHelp{Command::Exists, L"is the path there? (CheckWhetherFileExists)", &kExistenceResults,
                L"", L"vyxfsa-client --local exists 'C:\\data\\archive\\b.txt'"},
    CommandHelp{
        Command::HklmWrite, L"write a string under HKLM (WriteStrValToHKLM)", &kRegistryResults,
        L"KEY may begin with HKLM\\ or HKEY_LOCAL_MACHINE\\; the root itself (an empty "
        L"KEY) is refused, and so is a KEY that begins with another root's name (HKCU\\..., "
        L"HKEY_USERS\\...), which would become a key of that name. A / in KEY is part of "
        L"a key's name; \\ separates keys.",
        L"vyxfsa-client --local hklm-write 'SOFTWARE\\Vyx' Greeting hello"},
    CommandHelp{Command::Register, L"register vyxfsa.dll beside this program",
                &kRegistrationResults, L"", L"vyxfsa-client register"},
    CommandHelp{Command::Unregister, L"unregister vyxfsa.dll beside this program",
                &kRegistrationResults, L"", L"vyxfsa-client unregister"},
    CommandHelp{Command::Doctor, L"what is wrong with the registration, and the mend", nullptr, L"",
                L"vyxfsa-client doctor --json"},
    CommandHelp{Command::Help, L"this overview, or a command or topic in full", nullptr, L"",
                L"vyxfsa-client help copy"},
};

const CommandHelp* FindCommandHelp(Command command) {
    for (const CommandHelp& help : kCommandHelp) {
        if (help.command == command) {
            return &help;
        }
    }
    return nullptr;
}

std::wstring CreatingTopic() {
    return L"Creating the agent:\n" + Rows(kCreating, 6);
}

std::wstring NamesTopic() {
    return L"Names the agent accepts:\n" + Wrapped(kNames, 2);
}

std::wstring ResultsTopic() {
    const std::array rows{kHresultResults,  kBareWin32Results,   kExistenceResults,
                          kRegistryResults, kEveryMethodResults, kRegistrationResults};
    return Wrapped(kResultsIntroduction, 0) + L"\n" + Rows(rows, kResultsIndent) +
           L"\n\nExit status:\n" + Rows(kExitStatus, 5);
}

std::wstring WineTopic() {
    return Wrapped(kWine, 0);
}

struct HelpTopic {
    const wchar_t* name;
    const wchar_t* brief;
    std::wstring (*text)();
};

constexpr std::array kTopics{
    HelpTopic{L"create", L"how the agent is created: --elevated, --local, --inproc, --timeout",
              CreatingTopic},
    HelpTopic{L"names", L"the names the agent accepts, relative paths", NamesTopic},
    HelpTopic{L"results", L"how to read every method's result, and the exit status", ResultsTopic},
    HelpTopic{L"wine", L"using the client under Wine: pipes, surrogates, prefixes", WineTopic},
};

std::wstring Synopsis(const CommandSpec& spec) {
    std::wstring synopsis = spec.name;
    if (*spec.arguments != L'\0') {
        synopsis += L" " + std::wstring(spec.arguments);
    }
    return synopsis;
}

std::wstring CommandPage(const CommandSpec& spec) {
    std::wstring usage = L"usage: vyxfsa-client";
    if (spec.usesAgent) {
        usage += L" [--elevated | --local | --inproc]";
    }
    // The synopsis stays on one line, on the next one when this one is full.
    const std::wstring synopsis = Synopsis(spec);
    usage += usage.size() + 1 + synopsis.size() <= kHelpWidth ? L" " : L"\n       ";
    std::wstring page = usage + synopsis + L"\n\n";
    if (spec.command == Command::Doctor) {
        return page + DoctorUsageText();
    }
    page += Wrapped(spec.summary, 0);
    const CommandHelp* help = FindCommandHelp(spec.command);
    if (help == nullptr || help->results == nullptr) {
        return page;
    }
    if (*help->remarks != L'\0') {
        page += L"\n" + Wrapped(help->remarks, 0);
    }
    page += L"\n\nResults:\n" + Rows(std::span(help->results, 1), kResultsIndent);
    if (spec.usesAgent) {
        page += L"\n" + Rows(std::span(&kEveryMethodResults, 1), kResultsIndent);
    }
    page += L"\n\nExample:\n  " + std::wstring(help->example);
    if (spec.usesAgent) {
        page += L"\n\nSee also: vyxfsa-client help create | names | results";
    }
    return page;
}

} // namespace

std::wstring UsageText() {
    std::wstring text = std::wstring(kIntroduction) + L"\n\nCommands:";
    for (const CommandSpec& spec : Commands()) {
        const CommandHelp* help = FindCommandHelp(spec.command);
        std::wstring synopsis = Synopsis(spec);
        HelpRow row{synopsis.c_str(), help != nullptr ? help->brief : L""};
        text += L"\n" + Rows(std::span(&row, 1), 30);
    }
    text += L"\n\nTopics (vyxfsa-client help TOPIC):";
    for (const HelpTopic& topic : kTopics) {
        HelpRow row{topic.name, topic.brief};
        text += L"\n" + Rows(std::span(&row, 1), 12);
    }
    return text + L"\n\n" + Wrapped(kOverviewEnd, 0);
}

std::optional<std::wstring> HelpText(std::wstring_view subject) {
    if (const CommandSpec* spec = FindCommand(subject)) {
        if (spec->command == Command::Help) {
            return UsageText();
        }
        return CommandPage(*spec);
    }
    for (const HelpTopic& topic : kTopics) {
        if (subject == topic.name) {
            return topic.text();
        }
    }
    return std::nullopt;
}

std::wstring HelpSubjects() {
    std::wstring subjects;
    for (const CommandSpec& spec : Commands()) {
        subjects += (subjects.empty() ? L"" : L", ") + std::wstring(spec.name);
    }
    for (const HelpTopic& topic : kTopics) {
        subjects += L", " + std::wstring(topic.name);
    }
    return subjects;
}

std::wstring VersionText() {
    return L"vyxfsa-client " + ThisBuild().versionText;
}

} // namespace vyxclient
