#pragma once
// The agent's six methods as the client's commands call them: each method's
// name, and the result convention under which the client reads what it
// returns (see result_text.h).

#include "tools/client/command_line.h"
#include "tools/client/result_text.h"

#include <span>

namespace vyxclient {

struct AgentMethod {
    Command command;
    const wchar_t* name;
    ResultConvention convention;
};

std::span<const AgentMethod> AgentMethods();

// The method that `command` calls; null for a command that calls none.
const AgentMethod* FindAgentMethod(Command command);

} // namespace vyxclient
