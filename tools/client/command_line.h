#pragma once
// The client's command line: one command with its arguments, and options for
// how the agent is created. Arguments stay UTF-16 as the system passed them.

#include <windows.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyxclient {

enum class Command {
    Help,
    Version,
    Move,
    Copy,
    Delete,
    MakeFolder,
    Exists,
    HklmWrite,
    Register,
    Unregister,
    Doctor
};

enum class Activation {
    Elevated,  // the elevation moniker, falling back to Local where the system has none
    Local,     // out of process, in the system's surrogate
    InProcess, // the DLL loaded into the client
};

struct CommandSpec {
    const wchar_t* name;
    Command command;
    size_t argumentCount;
    const wchar_t* arguments;
    const wchar_t* summary;
    bool usesAgent;
    size_t optionalArgumentCount = 0; // that many more may follow the required ones
};

std::span<const CommandSpec> Commands();
const CommandSpec* FindCommand(std::wstring_view name);

constexpr unsigned long kDefaultTimeoutSeconds = 60;
constexpr unsigned long kLongestTimeoutSeconds = 3600;

struct Request {
    Command command = Command::Help;
    Activation activation = Activation::Elevated;
    bool failIfExists = false;
    DWORD timeoutSeconds = kDefaultTimeoutSeconds; // how long the agent's creation may take
    bool json = false;                             // doctor: the report as one JSON document
    bool strict = false;                           // doctor: warnings count as failures
    std::vector<std::wstring> arguments;           // help: the command or topic asked about, if any
};

struct ParsedCommandLine {
    bool valid = false;
    Request request;
    std::wstring error; // why the command line was refused, when it was
};

// argv[0] is the program and is skipped.
ParsedCommandLine ParseCommandLine(int argc, wchar_t** argv);

} // namespace vyxclient
