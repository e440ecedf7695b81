#pragma once
// How a benchmark reports that what it measured did not behave: a wrong
// result makes the whole run fail, since its timings would mean nothing.

#include <windows.h>

namespace vyxbench {

// Prints "vyxfsa-bench: <what>: got 0x..., want 0x..." and marks the run failed.
void ReportWrongResult(const char* what, HRESULT got, HRESULT want);
// Prints "vyxfsa-bench: <what>" and marks the run failed.
void ReportFailure(const char* what);
bool RunFailed();

} // namespace vyxbench
