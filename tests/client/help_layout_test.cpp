// The layout of the client's help pages: text wrapped to 80 columns, and rows
// whose text starts in one column, beside the heading where at least two
// columns part them, else on the lines below it.

#include "tools/client/help_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vyxclient::HelpRow;
using vyxclient::kHelpWidth;

// A word of `columns` letters.
std::wstring Word(size_t columns, wchar_t letter = L'w') {
    return std::wstring(columns, letter);
}

std::wstring Spaces(size_t columns) {
    return std::wstring(columns, L' ');
}

std::string Shown(const std::wstring& text) {
    std::string shown;
    for (wchar_t c : text) {
        shown += c == L' ' ? '.' : static_cast<char>(c);
    }
    return shown;
}

// With the text from column 12, a heading (two columns in) ends beside it at
// column 10 at most: from column 11 on, it and its text would run together.
TEST(ClientHelpRows, TheTextStandsBesideOnlyAHeadingThatLeavesTwoColumns) {
    constexpr size_t kIndent = 12;
    const struct {
        const char* name;
        std::wstring heading;
        std::wstring want;
    } rows[] = {
        {"short heading", L"ab", L"  ab" + Spaces(8) + L"text"},
        {"two columns short of the text", Word(8), L"  " + Word(8) + Spaces(2) + L"text"},
        {"one column short of the text", Word(9),
         L"  " + Word(9) + L"\n" + Spaces(kIndent) + L"text"},
        {"as wide as the text's indent", Word(10),
         L"  " + Word(10) + L"\n" + Spaces(kIndent) + L"text"},
        {"past the text's column", Word(20), L"  " + Word(20) + L"\n" + Spaces(kIndent) + L"text"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HelpRow help{row.heading.c_str(), L"text"};
        const std::wstring got = vyxclient::Rows(std::span(&help, 1), kIndent);
        EXPECT_EQ(Shown(got), Shown(row.want));
    }
}

// A row's text wraps onto lines of its own column, each line within the page's
// width, and rows follow each other line by line.
TEST(ClientHelpRows, WrapTheirTextInTheirColumn) {
    constexpr size_t kIndent = 24;
    // The line would end one column past the page's width with "bb" on it.
    const std::wstring first = Word(kHelpWidth - kIndent - 2, L'a') + L" bb";
    const HelpRow rows[] = {{L"one", L"x y"}, {L"two", first.c_str()}};
    const std::wstring got = vyxclient::Rows(rows, kIndent);
    EXPECT_EQ(Shown(got),
              Shown(L"  one" + Spaces(kIndent - 5) + L"x y\n" + L"  two" + Spaces(kIndent - 5) +
                    Word(kHelpWidth - kIndent - 2, L'a') + L"\n" + Spaces(kIndent) + L"bb"));
}

// Words fill a line up to its last column and no further.
TEST(ClientHelpText, WrapsAtTheEightiethColumn) {
    const struct {
        const char* name;
        std::wstring text;
        size_t indent;
        std::wstring want;
    } rows[] = {
        {"a line of exactly 80 columns", Word(40) + L" " + Word(39, L'v'), 0,
         Word(40) + L" " + Word(39, L'v')},
        {"one column more", Word(40) + L" " + Word(40, L'v'), 0, Word(40) + L"\n" + Word(40, L'v')},
        {"exactly 80 columns after the indent", Word(30) + L" " + Word(45, L'v'), 4,
         Spaces(4) + Word(30) + L" " + Word(45, L'v')},
        {"one column more after the indent", Word(30) + L" " + Word(46, L'v'), 4,
         Spaces(4) + Word(30) + L"\n" + Spaces(4) + Word(46, L'v')},
        {"a word longer than a line stands alone", L"a " + Word(90) + L" b", 0,
         L"a\n" + Word(90) + L"\nb"},
        {"a line break ends the line there", L"one\ntwo", 2, L"  one\n  two"},
        {"a line's own leading spaces indent what it wraps onto",
         L"  " + Word(40) + L" " + Word(40, L'v'), 0, L"  " + Word(40) + L"\n  " + Word(40, L'v')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Shown(vyxclient::Wrapped(row.text, row.indent)), Shown(row.want));
    }
}

} // namespace
