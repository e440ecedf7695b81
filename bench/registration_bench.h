#pragma once
// Registration: the server's DllRegisterServer against the platform's
// "reg import" of the same tree, and the script interpreter as scripts grow.

#include "bench/side_by_side.h"

namespace vyxbench {

// DllRegisterServer called repeatedly in this process, and a whole process
// that registers the server, against a whole "reg import" process that writes
// the same tree from a .reg file. Leaves the server registered. Returns the
// process exit code.
int RunRegistrationProcesses(const RunPlan& plan);

// RunScript in register and in unregister mode on generated scripts of 1, 2,
// 4 and 8 times a base size, below a scratch key of HKEY_CURRENT_USER.
int RunScriptScaling(const RunPlan& plan);

} // namespace vyxbench
