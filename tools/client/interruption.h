#pragma once
// The console's interrupt and close events (Ctrl-C, Ctrl-Break, the window
// closed, logoff, shutdown): the client says what is known about the operation
// it was doing and ends with kExitInterrupted, instead of ending in silence.
// Under Wine a SIGINT to the client arrives as CTRL_C_EVENT.

#include <string>

namespace vyxclient {

// Installs the handler for the rest of the process. Until a stage is set, an
// interrupt is reported as coming before anything was changed.
void WatchForInterrupts();

// The stages of one call, in order; each replaces the one before.
// `doing`: what is under way ("DllRegisterServer", "Copy_File"); `check`: how
// to see what it did, a command to paste or a sentence.
void InterruptsNowMeanCreating();
void InterruptsNowMeanCalling(const std::wstring& doing, const std::wstring& check);
// The result is known and is being printed: an interrupt waits for it.
void InterruptsNowWaitForTheResult();

// What the handler prints for an event in the stage set last (for tests and
// the help).
std::wstring InterruptionText(unsigned long event);

} // namespace vyxclient
