#pragma once
// Creating the agent: elevated through the system's elevation moniker, out of
// process in the system's surrogate, or in process.

#include "tools/client/client_owners.h"
#include "tools/client/command_line.h"

#include "vyxfsa.h"

namespace vyxclient {

// On failure the reason has already been printed.
HRESULT CreateAgent(Activation activation, ComPointer<IVYXEFSAgent2>& agent);

} // namespace vyxclient
