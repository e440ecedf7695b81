#pragma once
// The agent's calls against the platform calls they stand for: early bound
// and late bound in process, and across processes through the surrogate.

#include <string>

#include "bench/side_by_side.h"

namespace vyxbench {

// CheckWhetherFileExists and Copy_File early bound against GetFileAttributesA
// and CopyFileA; GetIDsOfNames from the name cache against the type
// information's own; Invoke against the early-bound call. Needs the type
// library registered. Returns the process exit code.
int RunInProcessCalls(const RunPlan& plan);

// CheckWhetherFileExists on an agent in the surrogate, against the same call
// in process, and every call path (early bound, dual, IDispatch) in the
// surrogate. `marshaler` ("own" or "platform") names the proxies that the
// registry is expected to choose, and is checked against what was loaded.
int RunCrossProcessCalls(const RunPlan& plan, const std::string& marshaler);

// CheckWhetherFileExists early bound, late bound through the dual interface
// and through the IDispatch of QueryInterface, on an agent that a
// multithreaded apartment created in process (it lives in COM's host
// apartment). Needs the server registered.
int RunMultithreadedCallerCalls(const RunPlan& plan);

// Points both interfaces' ProxyStubClsid32 at the platform's type-library
// marshaler, for a prefix in which the platform marshals the agent's calls.
int UsePlatformMarshaler();

} // namespace vyxbench
