// Passes its one test, then crashes in a static destructor, after GoogleTest
// has printed its passing summary: the test run must report this program as
// failed, which shows that a crash on the way out (a DLL's detach, a module's
// shutdown) is never taken for a pass.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

struct CrashOnTheWayOut {
    ~CrashOnTheWayOut() {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
};

CrashOnTheWayOut crashOnTheWayOut;

TEST(CrashAfterSummary, ThisTestPasses) {
    EXPECT_EQ(1 + 1, 2);
}

} // namespace
