// vyxfsa-client: creates the agent and performs one operation per call.

#include <windows.h>

#include "tools/client/agent_commands.h"
#include "tools/client/command_line.h"
#include "tools/client/console_output.h"
#include "tools/client/dll_registration.h"
#include "tools/client/doctor.h"
#include "tools/client/exit_status.h"
#include "tools/client/help_layout.h"
#include "tools/client/interruption.h"
#include "tools/client/usage_text.h"

using namespace vyxclient;

namespace {

// Before anything else: DLLs that this process loads by name come from the
// system folder only, never from the program's folder or the current one,
// where a file planted beside a downloaded client would run elevated. (The
// client imports only the system's known DLLs, which the loader takes from
// the system folder before main.)
void RestrictDllSearch() {
    ::SetDllDirectoryW(L"");
    using SetDefault = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto setDefault = kernel ? reinterpret_cast<SetDefault>(reinterpret_cast<void*>(
                                   ::GetProcAddress(kernel, "SetDefaultDllDirectories")))
                             : nullptr;
    if (setDefault != nullptr) {
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    RestrictDllSearch();
    WatchForInterrupts();
    ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (!parsed.valid) {
        PrintError(L"vyxfsa-client: " + parsed.error);
        PrintError(L"vyxfsa-client: run 'vyxfsa-client --help' for the commands and their "
                   L"arguments");
        return kExitBadCommandLine;
    }
    switch (parsed.request.command) {
    case Command::Help: {
        if (parsed.request.arguments.empty()) {
            PrintOut(UsageText());
            return kExitSucceeded;
        }
        std::optional<std::wstring> page = HelpText(parsed.request.arguments[0]);
        if (!page) {
            PrintError(Wrapped(L"vyxfsa-client: no help about '" + parsed.request.arguments[0] +
                                   L"'; there is help about " + HelpSubjects(),
                               0));
            return kExitBadCommandLine;
        }
        PrintOut(*page);
        return kExitSucceeded;
    }
    case Command::Version:
        PrintOut(VersionText());
        return kExitSucceeded;
    case Command::Register:
        InterruptsNowMeanCalling(L"DllRegisterServer",
                                 L"vyxfsa-client doctor (a registration cut off may be partial)");
        return RunRegistration(true);
    case Command::Unregister:
        InterruptsNowMeanCalling(
            L"DllUnregisterServer",
            L"vyxfsa-client doctor (an unregistration cut off may be partial)");
        return RunRegistration(false);
    case Command::Doctor:
        return RunDoctor(parsed.request.json, parsed.request.strict);
    default:
        return RunAgentCommand(parsed.request);
    }
}
