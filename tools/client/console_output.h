#pragma once
// Output of the client: UTF-16 text to a console window as it is, and as UTF-8
// to a file or a pipe, so that paths and messages survive redirection whatever
// the system code page is.

#include <string>

namespace vyxclient {

void PrintOut(const std::wstring& line);
void PrintError(const std::wstring& line);

// A name as the client's messages and command-prompt commands show it: in
// double quotes.
inline std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

} // namespace vyxclient
