#pragma once
// The six commands that call the agent: each makes one call and reports its
// result under the called method's result convention.

#include "tools/client/command_line.h"
#include "tools/client/exit_status.h"

namespace vyxclient {

ExitStatus RunAgentCommand(const Request& request);

} // namespace vyxclient
