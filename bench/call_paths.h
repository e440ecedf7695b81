#pragma once
// The pieces every call benchmark shares: a check of each call's result that
// reports after the batch, the timed loop of one workload, and the three ways
// a client can call one method of an agent.

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "bench/bench_failure.h"
#include "bench/side_by_side.h"
#include "bench/stopwatch.h"
#include "vyxfsa.h"

namespace vyxbench {

constexpr DISPID kCheckWhetherFileExistsId = 5;

// Counts wrong results inside a batch and reports the first after it, so the
// timed loop only compares.
class ResultCheck {
public:
    explicit ResultCheck(const char* what) : what_(what) {}
    void Expect(HRESULT got, HRESULT want) {
        if (got != want && wrong_++ == 0) {
            got_ = got;
            want_ = want;
        }
    }
    ~ResultCheck() {
        if (wrong_ > 0) {
            ReportWrongResult(what_, got_, want_);
        }
    }

private:
    const char* what_;
    long wrong_ = 0;
    HRESULT got_ = S_OK;
    HRESULT want_ = S_OK;
};

// A workload that calls `call(index, check)` for each of its iterations.
template <typename Call> WorkloadBody Timed(const char* what, Call call) {
    return [what, call](long iterations) {
        ResultCheck check(what);
        Stopwatch watch;
        watch.Start();
        for (long index = 0; index < iterations; ++index) {
            call(index, check);
        }
        watch.Stop();
        return watch.Seconds();
    };
}

// One existence check of `text` in each way a client can call it on one agent:
// early bound, late bound through the dual interface's own IDispatch slots,
// and late bound through the IDispatch that QueryInterface hands out. Named
// PREFIX.CheckWhetherFileExists, PREFIX.dual.Invoke, PREFIX.IDispatch.Invoke.
struct CallPaths {
    IVYXEFSAgent2* dual;
    IDispatch* dispatch;
    BSTR text;
};

std::vector<Workload> EveryCallPath(const std::string& prefix, const CallPaths& paths);

// Every call path on an agent that this client creates out of process, in the
// system's surrogate (a 64-bit client asks for the 32-bit server), each
// workload named PREFIX...; the samples go to standard output. Returns the
// process exit code.
int RunClientCalls(const RunPlan& plan, const std::string& prefix);

} // namespace vyxbench
