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
};

CheckCounts Count(const CheckList& checks);

std::wstring TextReport(const CheckList& checks);
std::wstring JsonReport(const CheckList& checks, int exitStatus);

} // namespace vyxclient
