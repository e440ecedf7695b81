#pragma once
// register / unregister: the DLL beside the client registers itself through
// its own exports, as any installer would call them.

#include "tools/client/exit_status.h"

namespace vyxclient {

ExitStatus RunRegistration(bool install);

} // namespace vyxclient
