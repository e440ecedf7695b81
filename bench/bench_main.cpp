// vyxfsa-bench: one measurement group per run, its samples on standard
// output; "table" turns the sample files of several runs into the one table
// of ratios. scripts/bench runs them all in the right prefixes.

#include "bench/agent_calls_bench.h"
#include "bench/allocator_bench.h"
#include "bench/call_paths.h"
#include "bench/marshal_memory_bench.h"
#include "bench/ratio_table.h"
#include "bench/registration_bench.h"
#include "bench/side_by_side.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: vyxfsa-bench MODE [--quick] [--rounds N] [--batch-ms MS] [--first-round N]\n"
    "  calls            in-process calls: early bound, GetIDsOfNames, Invoke\n"
    "  cross own|platform  calls into the surrogate, with the proxies the registry names\n"
    "  mta              calls from a multithreaded caller to an agent in process\n"
    "  client           every call path into the surrogate, as this 32-bit client\n"
    "  registration     DllRegisterServer in process and as a process, against reg import\n"
    "  script           RunScript on generated scripts of 1x, 2x, 4x and 8x the size\n"
    "  allocator        ModuleAlloc/ModuleFree against HeapAlloc/HeapFree\n"
    "  memory           memory left per marshalled agent: own proxies, IDispatch marshaler\n"
    "  use-platform-marshaler  point the interfaces at the type-library marshaler\n"
    "  table FILE...    the table of ratios from the sample files of earlier runs\n";

struct Mode {
    const char* name;
    vyxbench::RunPlan plan; // rounds, seconds per batch
};

// Many short rounds rather than a few long ones: the two sides of a ratio
// then run close together in time, and the median of the rounds' ratios
// shrugs off the moments when the machine is busy elsewhere.
constexpr Mode kModes[] = {
    {"calls", {41, 0.025, 0}},    {"cross", {8, 0.2, 0}},         {"mta", {41, 0.05, 0}},
    {"client", {8, 0.2, 0}},      {"registration", {11, 0.5, 0}}, {"script", {21, 0.08, 0}},
    {"allocator", {21, 0.05, 0}}, {"memory", {3, 1, 0}},
};

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string mode = argv[1];
    if (mode == "table") {
        return vyxbench::PrintRatioTable(argc - 2, argv + 2);
    }
    if (mode == "use-platform-marshaler") {
        return vyxbench::UsePlatformMarshaler();
    }
    const Mode* chosen = nullptr;
    for (const Mode& row : kModes) {
        if (mode == row.name) {
            chosen = &row;
        }
    }
    if (!chosen) {
        return Usage();
    }
    vyxbench::RunPlan plan = chosen->plan;
    int next = 2;
    std::string marshaler;
    if (mode == "cross") {
        if (argc < 3 || (std::strcmp(argv[2], "own") != 0 && std::strcmp(argv[2], "platform"))) {
            return Usage();
        }
        marshaler = argv[next++];
    }
    for (; next < argc; ++next) {
        const std::string option = argv[next];
        const bool hasValue = next + 1 < argc;
        if (option == "--quick") {
            plan.rounds = 2;
            plan.batchSeconds = 0.001;
        } else if (option == "--rounds" && hasValue) {
            plan.rounds = std::atoi(argv[++next]);
        } else if (option == "--batch-ms" && hasValue) {
            plan.batchSeconds = std::atof(argv[++next]) / 1000;
        } else if (option == "--first-round" && hasValue) {
            plan.firstRound = std::atoi(argv[++next]);
        } else {
            return Usage();
        }
    }
    if (plan.rounds < 1 || plan.batchSeconds <= 0) {
        return Usage();
    }
    if (mode == "calls") {
        return vyxbench::RunInProcessCalls(plan);
    }
    if (mode == "cross") {
        return vyxbench::RunCrossProcessCalls(plan, marshaler);
    }
    if (mode == "client") {
        return vyxbench::RunClientCalls(plan, "client32");
    }
    if (mode == "mta") {
        return vyxbench::RunMultithreadedCallerCalls(plan);
    }
    if (mode == "registration") {
        return vyxbench::RunRegistrationProcesses(plan);
    }
    if (mode == "script") {
        return vyxbench::RunScriptScaling(plan);
    }
    if (mode == "memory") {
        return vyxbench::RunMarshalMemory(plan);
    }
    return vyxbench::RunAllocator(plan);
}
