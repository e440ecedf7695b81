#pragma once
// doctor: reads what registration wrote in each registry view that exists,
// checks it against what this build registers, then tries the agent for real.

#include "tools/client/exit_status.h"

namespace vyxclient {

// kExitSucceeded when every check is ok (warnings alone too), kExitFailed when any failed.
ExitStatus RunDoctor(bool json);

} // namespace vyxclient
