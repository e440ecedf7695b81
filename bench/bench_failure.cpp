/*
 * Prints failures to standard error, apart from the samples on standard output, and sets one
 * process-wide flag that stays set, for RunFailed to return.
 */
#include "bench/bench_failure.h"

#include <cstdio>

namespace vyxbench {

namespace {

bool failed = false;

} // namespace

void ReportWrongResult(const char* what, HRESULT got, HRESULT want) {
    std::fprintf(stderr, "vyxfsa-bench: %s: got 0x%08lX, want 0x%08lX\n", what,
                 static_cast<unsigned long>(got), static_cast<unsigned long>(want));
    failed = true;
}

void ReportFailure(const char* what) {
    std::fprintf(stderr, "vyxfsa-bench: %s\n", what);
    failed = true;
}

bool RunFailed() {
    return failed;
}

} // namespace vyxbench
