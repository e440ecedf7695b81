#pragma once
// The layout of the client's help: text wrapped to 80 columns, and tables of
// rows, each a heading with its text beside or below it.

#include <span>
#include <string>
#include <string_view>

namespace vyxclient {

constexpr size_t kHelpWidth = 80;

struct HelpRow {
    const wchar_t* heading;
    const wchar_t* text;
};

// `text` in lines of at most kHelpWidth columns, each after `indent` spaces; a
// "\n" in the text ends a line there. A word longer than a line stands alone.
std::wstring Wrapped(std::wstring_view text, size_t indent);

// Each heading two columns in, its text from column `indent`: beside the
// heading where it fits, else on the lines below it.
std::wstring Rows(std::span<const HelpRow> rows, size_t indent);

} // namespace vyxclient
