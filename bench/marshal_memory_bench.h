#pragma once
// What marshalled agents leave behind in the process: agents made in a
// multithreaded apartment and used from a single-threaded one, one after
// another, each called once and released, through the DLL's proxies and
// through the platform's IDispatch marshaler; and stubs alone, the run time's
// delegating stub against the platform's IDispatch stub.

#include "bench/side_by_side.h"

namespace vyxbench {

// Samples are kilobytes per 1,000 agents (resident and heap growth), one per
// round and side. Runs in a prefix where the DLL's proxies are registered.
// Returns the process exit code.
int RunMarshalMemory(const RunPlan& plan);

} // namespace vyxbench
