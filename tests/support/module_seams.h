#pragma once
// For the test programs that link the DLL's code: the server module started
// for a scope, and the platform seam steered for a scope (a call that fails, a
// count of calls) or read (what a step left outstanding).

#include <windows.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "framework/platform.h"
#include "framework/server_module.h"

namespace vyxtest {

// The module started with this program as its instance, as the DLL's entry
// point starts it with the DLL, and `table` as its class table; stopped when
// the object goes.
class RunningModule {
public:
    explicit RunningModule(vyx::ClassEntry* table = nullptr)
        : result_(vyx::InitServerModule(table, ::GetModuleHandleA(nullptr))) {}
    ~RunningModule() { vyx::TermServerModule(); }
    RunningModule(const RunningModule&) = delete;
    RunningModule& operator=(const RunningModule&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// While the object lives, the n-th call of those in `calls` (CallBit values)
// fails the way the platform fails; injected() tells whether it came.
class FaultInjection {
public:
    FaultInjection(unsigned calls, LONG n) {
        vyx::platform::seams.faults.injected = 0;
        vyx::platform::seams.faults.calls = calls;
        vyx::platform::seams.faults.countdown = n;
    }
    ~FaultInjection() { vyx::platform::seams.faults = {}; }
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;
    bool injected() const { return vyx::platform::seams.faults.injected != 0; }
};

// While the object lives, every call of those in `calls` (CallBit values)
// fails the way the platform fails but leaves last error 0, as a failed call
// that set no error code would.
class CallsFailingWithoutErrorCode {
public:
    explicit CallsFailingWithoutErrorCode(unsigned calls) {
        vyx::platform::seams.failWithoutErrorCode = calls;
    }
    ~CallsFailingWithoutErrorCode() { vyx::platform::seams.failWithoutErrorCode = 0; }
    CallsFailingWithoutErrorCode(const CallsFailingWithoutErrorCode&) = delete;
    CallsFailingWithoutErrorCode& operator=(const CallsFailingWithoutErrorCode&) = delete;
};

// What a step did with the n-th of `calls` failing: its result, and whether
// that call came (when it did not, the step made fewer such calls).
struct FaultedRun {
    HRESULT result;
    bool injected;
};

template <typename Step> FaultedRun RunWithFault(unsigned calls, LONG n, Step&& step) {
    FaultInjection fault(calls, n);
    const HRESULT result = step();
    return {result, fault.injected()};
}

// The next call of one kind fails, while the object lives.
class FailNextCall : public FaultInjection {
public:
    explicit FailNextCall(vyx::platform::Call call)
        : FaultInjection(vyx::platform::CallBit(call), 1) {}
};

// Counts the calls of one kind while the object lives: a countdown that never
// runs out.
class CallCounter : public FaultInjection {
public:
    explicit CallCounter(vyx::platform::Call call)
        : FaultInjection(vyx::platform::CallBit(call), kStart) {}
    LONG count() const { return kStart - vyx::platform::seams.faults.countdown; }

private:
    static constexpr LONG kStart = 1000000;
};

// Records the WideCharToMultiByte calls made while the object lives; calls()
// gives the first ones (as many as the seam keeps), count() how many came.
class NarrowingRecorder {
public:
    NarrowingRecorder() {
        vyx::platform::seams.narrowing = {};
        vyx::platform::seams.narrowing.recording = 1;
    }
    ~NarrowingRecorder() { vyx::platform::seams.narrowing.recording = 0; }
    NarrowingRecorder(const NarrowingRecorder&) = delete;
    NarrowingRecorder& operator=(const NarrowingRecorder&) = delete;
    LONG count() const { return vyx::platform::seams.narrowing.count; }
    std::vector<vyx::platform::NarrowingCall> calls() const {
        const auto& log = vyx::platform::seams.narrowing;
        const LONG seen = log.count;
        const LONG kept = std::min(seen, static_cast<LONG>(std::size(log.calls)));
        return std::vector<vyx::platform::NarrowingCall>(log.calls, log.calls + kept);
    }
};

// The seam's outstanding counts of every resource kind when the object was
// made; Leaks() names each kind whose count has moved since, with the change
// ("" when none has).
class ResourceBalance {
public:
    ResourceBalance() {
        for (unsigned kind = 0; kind < kKinds; ++kind) {
            start_[kind] = vyx::platform::Outstanding(static_cast<vyx::platform::Resource>(kind));
        }
    }
    std::string Leaks() const {
        static const char* const names[] = {
            "heap blocks", "registry keys", "task memory",           "BSTRs",
            "libraries",   "heaps",         "classes root overrides"};
        static_assert(std::size(names) == kKinds, "a name for every kind");
        std::string leaks;
        for (unsigned kind = 0; kind < kKinds; ++kind) {
            const LONG now = vyx::platform::Outstanding(static_cast<vyx::platform::Resource>(kind));
            if (now != start_[kind]) {
                leaks += std::string(names[kind]) + " " + std::to_string(now - start_[kind]) + "; ";
            }
        }
        return leaks;
    }

private:
    static constexpr unsigned kKinds = static_cast<unsigned>(vyx::platform::Resource::Count);
    std::array<LONG, kKinds> start_{};
};

} // namespace vyxtest
