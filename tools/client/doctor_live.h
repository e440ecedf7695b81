#pragma once
// The agent tried for real: created in process and out of process (in the
// system's surrogate), each asked whether the system folder exists.

#include "tools/client/doctor_check.h"

namespace vyxclient {

// COM must be initialised on the calling thread.
CheckList CheckLiveAgent();

} // namespace vyxclient
