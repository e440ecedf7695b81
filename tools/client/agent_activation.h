#pragma once
// Creating the agent: elevated through the system's elevation moniker, out of
// process in the system's surrogate, or in process.

#include "framework/plain_owners.h"
#include "tools/client/command_line.h"

#include "vyxfsa.h"

namespace vyxclient {

// On failure the reason has already been printed. A creation still waiting
// after `timeoutSeconds` ends the process with kExitAgentUnavailable.
HRESULT CreateAgent(Activation activation, DWORD timeoutSeconds,
                    vyx::plain::ComPtr<IVYXEFSAgent2>& agent);

} // namespace vyxclient
