#pragma once
// Commands that the client prints for a person to paste: each word quoted for
// a POSIX shell (bash under Wine), so that backslashes, spaces and quotation
// marks reach the program as printed.

#include <initializer_list>
#include <string>

namespace vyxclient {

// The word as it is when the shell would pass it on unchanged, else in single
// quotes (a single quote inside as '\'').
std::wstring ShellWord(const std::wstring& text);

// The words, each through ShellWord, separated by spaces.
std::wstring ShellCommand(std::initializer_list<std::wstring> words);

} // namespace vyxclient
