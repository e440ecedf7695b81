#include "tests/fuzz/budgeted_worker.h"

#include <malloc.h>

namespace fuzz {

namespace {

// The worker's stack: room for recursion many times deeper than the budget.
constexpr SIZE_T kWorkerStack = 64u << 20;
// A band this wide, painted just past the budget: a run that uses more stack
// than the budget writes into it (every frame writes its return address).
constexpr size_t kBand = 64u << 10;
constexpr unsigned char kPaint = 0xA5;

} // namespace

BudgetedWorker::BudgetedWorker(DWORD timeLimitMs, size_t stackBudget)
    : timeLimitMs_(timeLimitMs), stackBudget_(stackBudget) {
    Start();
}

BudgetedWorker::~BudgetedWorker() {
    Stop();
}

void BudgetedWorker::Start() {
    quit_ = false;
    go_.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    done_.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    thread_.reset(::CreateThread(nullptr, kWorkerStack, Main, this,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
}

void BudgetedWorker::Stop() {
    if (!thread_) {
        return;
    }
    quit_ = true;
    ::SetEvent(go_.get());
    ::WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

BudgetedWorker::Verdict BudgetedWorker::Run(const std::function<void()>& step) {
    step_ = &step;
    ::SetEvent(go_.get());
    if (::WaitForSingleObject(done_.get(), timeLimitMs_) != WAIT_OBJECT_0) {
        // Stopped where it stands: what the run held stays held.
        ::TerminateThread(thread_.get(), 1);
        ::WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
        Start();
        return {false, true};
    }
    return {true, withinStack_};
}

DWORD WINAPI BudgetedWorker::Main(void* self) {
    auto& worker = *static_cast<BudgetedWorker*>(self);
    for (;;) {
        ::WaitForSingleObject(worker.go_.get(), INFINITE);
        if (worker.quit_) {
            return 0;
        }
        worker.PaintBand();
        (*worker.step_)();
        worker.withinStack_ = worker.BandIntact();
        ::SetEvent(worker.done_.get());
    }
}

void BudgetedWorker::PaintBand() {
    // alloca probes page by page, so the whole stretch is the stack's own;
    // its lowest kBand bytes lie a budget's length below the caller's frame.
    // The stores are volatile: the stretch is the compiler's to forget once
    // this function returns, and the band is read after that.
    auto* stretch = static_cast<volatile unsigned char*>(alloca(stackBudget_ + kBand));
    for (size_t at = 0; at < kBand; ++at) {
        stretch[at] = kPaint;
    }
    band_ = stretch;
}

bool BudgetedWorker::BandIntact() const {
    for (size_t at = 0; at < kBand; ++at) {
        if (band_[at] != kPaint) {
            return false;
        }
    }
    return true;
}

} // namespace fuzz
