#pragma once
// The check's report: one line per check as text, or the same checks as one
// JSON document for scripts and support tickets.

#include "tools/client/doctor_check.h"

#include <string>

namespace vyxclient {

struct CheckCounts {
    size_t ok = 0;
    size_t warnings = 0;
    size_t failures = 0;
    size_t skipped = 0;
};

CheckCounts Count(const CheckList& checks);

// `headline`: one line before the checks for a cause that explains them all
// (nothing registered); empty: none.
std::wstring TextReport(const CheckList& checks, const std::wstring& headline);
std::wstring JsonReport(const CheckList& checks, const std::wstring& headline, int exitStatus);

// Control characters as JSON writes them ("\n", "\u001b"), so that a
// registry value cannot break or recolour a line of the text report.
std::wstring EscapedText(const std::wstring& text);

} // namespace vyxclient
