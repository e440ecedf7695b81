#include "tools/client/shell_words.h"

namespace vyxclient {

namespace {

// Characters that no POSIX shell treats specially anywhere in a word.
bool IsPlain(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'_' || c == L'.' || c == L'/' || c == L',' || c == L'+' ||
           c == L'@' || c == L'%' || c == L':';
}

} // namespace

std::wstring ShellWord(const std::wstring& text) {
    bool plain = !text.empty();
    for (wchar_t c : text) {
        plain = plain && IsPlain(c);
    }
    if (plain) {
        return text;
    }
    std::wstring word = L"'";
    for (wchar_t c : text) {
        word += c == L'\'' ? std::wstring(L"'\\''") : std::wstring(1, c);
    }
    return word + L"'";
}

std::wstring ShellCommand(std::initializer_list<std::wstring> words) {
    std::wstring command;
    for (const std::wstring& word : words) {
        command += (command.empty() ? L"" : L" ") + ShellWord(word);
    }
    return command;
}

} // namespace vyxclient
