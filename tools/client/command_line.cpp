#include "tools/client/command_line.h"

#include "tools/client/hklm_key.h"

#include <array>

namespace vyxclient {

namespace {

constexpr std::array kCommands{
    CommandSpec{L"move", Command::Move, 2, L"SRC DST",
                L"Move (or rename) the file SRC to DST (Move_File).", true},
    CommandSpec{L"copy", Command::Copy, 2, L"SRC DST [--fail-if-exists]",
                L"Copy the file SRC to DST, replacing DST unless --fail-if-exists (Copy_File).",
                true},
    CommandSpec{L"delete", Command::Delete, 1, L"FILE", L"Delete the file FILE (Delete_File).",
                true},
    CommandSpec{L"mkdir", Command::MakeFolder, 1, L"DIR",
                L"Create the folder DIR; its parent must exist (Create_Folder).", true},
    CommandSpec{L"exists", Command::Exists, 1, L"PATH",
                L"Tell whether the file or folder PATH exists (CheckWhetherFileExists).", true},
    CommandSpec{L"hklm-write", Command::HklmWrite, 3, L"KEY NAME VALUE",
                L"Create HKEY_LOCAL_MACHINE\\KEY if needed and set its string value NAME "
                L"to VALUE; an empty NAME (\"\") sets the default value (WriteStrValToHKLM).",
                true},
    CommandSpec{L"register", Command::Register, 0, L"",
                L"Register vyxfsa.dll from this program's folder (its DllRegisterServer).", false},
    CommandSpec{L"unregister", Command::Unregister, 0, L"",
                L"Unregister vyxfsa.dll from this program's folder (its DllUnregisterServer).",
                false},
    CommandSpec{L"doctor", Command::Doctor, 0, L"[--json] [--strict]",
                L"Check the registration in each registry view against this build, then "
                L"create the agent in and out of process; --json for one JSON document, "
                L"--strict to count warnings as failures (use it in scripts).",
                false},
    CommandSpec{L"help", Command::Help, 0, L"[COMMAND | TOPIC]",
                L"Show the overview, or a command or a topic in full (also --help, -h, /?, "
                L"and COMMAND --help).",
                false, 1},
};

struct ActivationOption {
    const wchar_t* name;
    Activation activation;
};

constexpr std::array kActivationOptions{
    ActivationOption{L"--elevated", Activation::Elevated},
    ActivationOption{L"--local", Activation::Local},
    ActivationOption{L"--inproc", Activation::InProcess},
};

const ActivationOption* FindActivationOption(std::wstring_view name) {
    for (const ActivationOption& option : kActivationOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

bool IsHelpOption(std::wstring_view text) {
    return text == L"--help" || text == L"-h" || text == L"/?";
}

// --help, with the page of the command named before it ("copy --help").
ParsedCommandLine HelpAbout(const CommandSpec* command) {
    ParsedCommandLine parsed;
    parsed.valid = true;
    if (command != nullptr && command->command != Command::Help) {
        parsed.request.arguments.emplace_back(command->name);
    }
    return parsed;
}

// Whole seconds, 1 to kLongestTimeoutSeconds, in decimal digits only.
bool ParseSeconds(std::wstring_view text, DWORD& seconds) {
    if (text.empty() || text.size() > 4) {
        return false;
    }
    unsigned long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (value == 0 || value > kLongestTimeoutSeconds) {
        return false;
    }
    seconds = value;
    return true;
}

ParsedCommandLine Refuse(std::wstring error) {
    ParsedCommandLine parsed;
    parsed.error = std::move(error);
    return parsed;
}

} // namespace

std::span<const CommandSpec> Commands() {
    return kCommands;
}

const CommandSpec* FindCommand(std::wstring_view name) {
    for (const CommandSpec& spec : kCommands) {
        if (name == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}

ParsedCommandLine ParseCommandLine(int argc, wchar_t** argv) {
    ParsedCommandLine parsed;
    const ActivationOption* activation = nullptr;
    const CommandSpec* command = nullptr;
    bool optionsEnded = false;
    bool timeoutGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring_view text = argv[i];
        bool isOption = !optionsEnded && text.size() > 1 && text.substr(0, 2) == L"--";
        if (!optionsEnded && IsHelpOption(text)) {
            return HelpAbout(command);
        }
        if (!optionsEnded && text == L"--version") {
            if (argc != 2) {
                return Refuse(L"--version takes nothing else, got " + std::to_wstring(argc - 2) +
                              L" more argument" + (argc == 3 ? L"" : L"s"));
            }
            parsed.valid = true;
            parsed.request = Request{};
            parsed.request.command = Command::Version;
            return parsed;
        }
        if (isOption && text == L"--") {
            optionsEnded = true;
        } else if (isOption && FindActivationOption(text) != nullptr) {
            if (activation != nullptr && activation != FindActivationOption(text)) {
                return Refuse(L"choose one of --elevated, --local and --inproc, not both " +
                              std::wstring(activation->name) + L" and " + std::wstring(text));
            }
            activation = FindActivationOption(text);
        } else if (isOption && text == L"--timeout") {
            if (i + 1 == argc || !ParseSeconds(argv[i + 1], parsed.request.timeoutSeconds)) {
                return Refuse(L"--timeout takes a number of seconds from 1 to " +
                              std::to_wstring(kLongestTimeoutSeconds));
            }
            timeoutGiven = true;
            ++i;
        } else if (isOption && text == L"--fail-if-exists") {
            parsed.request.failIfExists = true;
        } else if (isOption && text == L"--json") {
            parsed.request.json = true;
        } else if (isOption && text == L"--strict") {
            parsed.request.strict = true;
        } else if (isOption) {
            return Refuse(L"unknown option " + std::wstring(text));
        } else if (command == nullptr) {
            command = FindCommand(text);
            if (command == nullptr) {
                return Refuse(L"unknown command '" + std::wstring(text) + L"'");
            }
        } else {
            parsed.request.arguments.emplace_back(text);
        }
    }
    if (command == nullptr) {
        return Refuse(L"no command given");
    }
    const size_t given = parsed.request.arguments.size();
    const size_t most = command->argumentCount + command->optionalArgumentCount;
    if (given < command->argumentCount || given > most) {
        return Refuse(std::wstring(command->name) + L" takes " +
                      std::to_wstring(command->argumentCount) +
                      (most == command->argumentCount ? L"" : L" or " + std::to_wstring(most)) +
                      L" argument" + (most == 1 ? L"" : L"s") +
                      (most == 0 ? L"" : L" (" + std::wstring(command->arguments) + L")") +
                      L", got " + std::to_wstring(given));
    }
    // The agent would write straight onto the root of HKEY_LOCAL_MACHINE.
    if (command->command == Command::HklmWrite &&
        KeyBelowLocalMachine(parsed.request.arguments[0]).empty()) {
        return Refuse(L"hklm-write needs a KEY below HKEY_LOCAL_MACHINE, not the root itself");
    }
    if (command->command == Command::HklmWrite &&
        !OtherRootOf(parsed.request.arguments[0]).empty()) {
        return Refuse(L"hklm-write writes below HKEY_LOCAL_MACHINE only; KEY begins with " +
                      OtherRootOf(parsed.request.arguments[0]) +
                      L", another root, which would become a key of that name below it");
    }
    if (parsed.request.failIfExists && command->command != Command::Copy) {
        return Refuse(L"--fail-if-exists applies to copy only");
    }
    if (parsed.request.json && command->command != Command::Doctor) {
        return Refuse(L"--json applies to doctor only");
    }
    if (parsed.request.strict && command->command != Command::Doctor) {
        return Refuse(L"--strict applies to doctor only");
    }
    if (activation != nullptr && !command->usesAgent) {
        return Refuse(std::wstring(activation->name) + L" applies to the agent's commands only");
    }
    if (timeoutGiven && !command->usesAgent) {
        return Refuse(L"--timeout applies to the agent's commands only");
    }
    parsed.request.command = command->command;
    if (activation != nullptr) {
        parsed.request.activation = activation->activation;
    }
    parsed.valid = true;
    return parsed;
}

} // namespace vyxclient
