#pragma once
// The text of --help: every command, how the agent is created, how to read results.

#include <string>

namespace vyxclient {

std::wstring UsageText();

} // namespace vyxclient
