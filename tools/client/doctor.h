#pragma once
// doctor: reads what registration wrote in each registry view that exists,
// checks it against what this build registers, then tries the agent for real.

#include "tools/client/exit_status.h"

namespace vyxclient {

// kExitSucceeded when no check failed (and, with `strict`, none warned);
// kExitFailed otherwise. The exit status never depends on the live lines'
// timing: every registry fault has a line of its own.
ExitStatus RunDoctor(bool json, bool strict);

} // namespace vyxclient
