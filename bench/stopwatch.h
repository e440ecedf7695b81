#pragma once
// Elapsed time from the platform's performance counter, the clock every
// measurement of the benchmarks uses.

#include <windows.h>

namespace vyxbench {

inline double CounterSeconds(LONGLONG ticks) {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER value;
        ::QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return static_cast<double>(ticks) / static_cast<double>(frequency);
}

inline LONGLONG CounterNow() {
    LARGE_INTEGER value;
    ::QueryPerformanceCounter(&value);
    return value.QuadPart;
}

// Adds up the timed stretches of a batch, so that the set-up a workload needs
// between its operations stays out of the measurement.
class Stopwatch {
public:
    void Start() { started_ = CounterNow(); }
    void Stop() { total_ += CounterNow() - started_; }
    double Seconds() const { return CounterSeconds(total_); }

private:
    LONGLONG started_ = 0;
    LONGLONG total_ = 0;
};

} // namespace vyxbench
