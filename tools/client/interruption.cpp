#include "tools/client/interruption.h"

#include "tools/client/console_output.h"
#include "tools/client/exit_status.h"

#include <windows.h>

#include <atomic>

namespace vyxclient {

namespace {

enum class Stage : int { Preparing, Creating, Calling, Reporting };

// Written before the stage that reads them is published, and never after.
std::wstring g_doing;
std::wstring g_check;
std::atomic<Stage> g_stage{Stage::Preparing};

const wchar_t* EventText(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return L"Ctrl-C";
    case CTRL_BREAK_EVENT:
        return L"Ctrl-Break";
    case CTRL_CLOSE_EVENT:
        return L"the console was closed";
    case CTRL_LOGOFF_EVENT:
        return L"the user logs off";
    default:
        return L"the system shuts down";
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (g_stage.load(std::memory_order_acquire) == Stage::Reporting) {
        return TRUE; // the result is known; it is printed in a moment
    }
    PrintError(InterruptionText(event));
    // Ends every thread of the client at once, the one waiting on the call too;
    // what the client owns goes with the process.
    ::TerminateProcess(::GetCurrentProcess(), kExitInterrupted);
    return TRUE;
}

} // namespace

void WatchForInterrupts() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InterruptsNowMeanCreating() {
    g_stage.store(Stage::Creating, std::memory_order_release);
}

void InterruptsNowMeanCalling(const std::wstring& doing, const std::wstring& check) {
    if (g_stage.load(std::memory_order_acquire) != Stage::Calling) {
        g_doing = doing;
        g_check = check;
        g_stage.store(Stage::Calling, std::memory_order_release);
    }
}

void InterruptsNowWaitForTheResult() {
    g_stage.store(Stage::Reporting, std::memory_order_release);
}

std::wstring InterruptionText(unsigned long event) {
    std::wstring text = L"vyxfsa-client: interrupted (" + std::wstring(EventText(event)) + L") ";
    switch (g_stage.load(std::memory_order_acquire)) {
    case Stage::Preparing:
        text += L"before anything was done: nothing was changed";
        break;
    case Stage::Creating:
        text += L"while the agent was being created: no method was called, nothing was changed";
        break;
    default:
        text += L"during " + g_doing +
                L": it may or may not have run, and may still be running; check with: " + g_check;
        break;
    }
    return text + L" (exit status " + std::to_wstring(kExitInterrupted) + L")";
}

} // namespace vyxclient
