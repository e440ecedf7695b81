// A surrogate that starts as the system's would and then never hands over an
// object: it neither registers a class nor ends (for ten minutes, so that it
// cannot outlive a test run for long). A creation that waits for it waits for
// good unless the creating side limits the wait.

#include <windows.h>

int main() {
    ::Sleep(10 * 60 * 1000);
    return 0;
}
