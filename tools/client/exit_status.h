#pragma once
// The client's exit status: 0 only when the operation really succeeded.

namespace vyxclient {

enum ExitStatus : int {
    kExitSucceeded = 0,        // the operation succeeded; exists: the path exists
    kExitFailed = 1,           // the agent (or the DLL's registration) reported a failure,
                               // or exists: the path could not be examined
    kExitBadCommandLine = 2,   // nothing was done
    kExitAgentUnavailable = 3, // the agent could not be created or the DLL not loaded
    kExitNotFound = 4,         // exists: the path does not exist (2, 3 or S_FALSE)
    kExitInterrupted = 5,      // cut off (Ctrl-C, the console closed, the agent's process
                               // lost) while the call was made: it may or may not have run
};

} // namespace vyxclient
