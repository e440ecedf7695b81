#include "tools/client/help_layout.h"

#include <algorithm>

namespace vyxclient {

namespace {

// One line of text (no "\n") wrapped at spaces.
std::wstring WrappedLine(std::wstring_view text, size_t indent) {
    const std::wstring margin(indent, L' ');
    std::wstring lines;
    std::wstring line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(L' ', at);
        if (end == std::wstring_view::npos) {
            end = text.size();
        }
        std::wstring_view word = text.substr(at, end - at);
        if (!line.empty() && indent + line.size() + 1 + word.size() > kHelpWidth) {
            lines += margin + line + L"\n";
            line.clear();
        }
        if (!word.empty()) {
            line += (line.empty() ? L"" : L" ") + std::wstring(word);
        }
        at = end + 1;
    }
    return lines + margin + line;
}

} // namespace

std::wstring Wrapped(std::wstring_view text, size_t indent) {
    std::wstring lines;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(L'\n', at);
        std::wstring_view line =
            text.substr(at, end == std::wstring_view::npos ? text.npos : end - at);
        // A line's own leading spaces indent it, and what it wraps onto, further.
        size_t leading = std::min(line.find_first_not_of(L' '), line.size());
        lines += WrappedLine(line.substr(leading), indent + leading);
        if (end == std::wstring_view::npos) {
            return lines;
        }
        lines += L"\n";
        at = end + 1;
    }
}

std::wstring Rows(std::span<const HelpRow> rows, size_t indent) {
    std::wstring text;
    for (const HelpRow& row : rows) {
        if (!text.empty()) {
            text += L"\n";
        }
        std::wstring heading = L"  " + std::wstring(row.heading);
        std::wstring body = Wrapped(row.text, indent);
        if (heading.size() + 1 < indent) {
            text += heading + body.substr(heading.size());
        } else {
            text += heading + L"\n" + body;
        }
    }
    return text;
}

} // namespace vyxclient
