// Crashes on purpose: the test run must report this program as failed, which
// shows that a crash under Wine is never taken for a pass.
#include <windows.h>

int main() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
