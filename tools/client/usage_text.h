#pragma once
// The client's help: a short overview with examples (--help), and each command
// and topic in full (help COMMAND, help TOPIC), in lines of at most 80 columns.

#include <optional>
#include <string>
#include <string_view>

namespace vyxclient {

std::wstring UsageText();
// The page about a command or a topic; nothing when there is no such subject.
std::optional<std::wstring> HelpText(std::wstring_view subject);
// "move, copy, ..., results, wine": what HelpText knows.
std::wstring HelpSubjects();
// "vyxfsa-client 2.0.0.1"
std::wstring VersionText();

} // namespace vyxclient
