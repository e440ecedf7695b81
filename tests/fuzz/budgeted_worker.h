#pragma once
// Runs each interpreter run of the fuzzer on a thread of its own, within a
// time and a stack budget. The thread's stack is far larger than the budget,
// so a run that goes past the budget (recursion without a limit) is seen and
// reported instead of ending the program; a run that does not end in time is
// stopped, and the next one gets a new thread.

#include <windows.h>

#include <functional>

#include "framework/plain_owners.h"

namespace fuzz {

class BudgetedWorker {
public:
    struct Verdict {
        bool ended = true;       // within the time budget
        bool withinStack = true; // within the stack budget
    };

    BudgetedWorker(DWORD timeLimitMs, size_t stackBudget);
    ~BudgetedWorker();
    BudgetedWorker(const BudgetedWorker&) = delete;
    BudgetedWorker& operator=(const BudgetedWorker&) = delete;

    Verdict Run(const std::function<void()>& step);

private:
    static DWORD WINAPI Main(void* self);
    void Start();
    void Stop();
    // Paints a band of the stack just past the budget below the caller's frame.
    __attribute__((noinline)) void PaintBand();
    bool BandIntact() const;

    DWORD timeLimitMs_;
    size_t stackBudget_;
    vyx::plain::UniqueHandle thread_, go_, done_;
    const std::function<void()>* step_ = nullptr;
    volatile bool quit_ = false;
    bool withinStack_ = true;
    volatile unsigned char* band_ = nullptr;
};

} // namespace fuzz
