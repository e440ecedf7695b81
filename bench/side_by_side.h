#pragma once
// Measures several workloads side by side in one process: each gets its own
// batch size, then every round runs one batch of each, in an order shuffled
// afresh each round. A slow phase of the machine then falls on all of them
// alike, and no workload always follows the same one: what one batch leaves
// behind (warm file caches, dirty pages of a copy) must not bias the next.
// Each batch gives one sample: seconds per operation.
//
// Samples go to standard output, one line each, for the ratio table:
//   sample <TAB> workload <TAB> round <TAB> seconds per operation
//   note <TAB> key <TAB> text

#include <functional>
#include <string>
#include <vector>

namespace vyxbench {

// Runs `iterations` operations and returns the seconds they took, set-up
// between them left out.
using WorkloadBody = std::function<double(long iterations)>;

struct Workload {
    std::string name;
    WorkloadBody body;
};

struct RunPlan {
    int rounds;
    double batchSeconds; // what one batch of a workload should take
    // Index of the first round written, so that the rounds of runs in
    // different processes pair up in the table.
    int firstRound;
};

void RunSideBySide(const char* group, const std::vector<Workload>& workloads, const RunPlan& plan);

void WriteNote(const std::string& key, const std::string& text);

} // namespace vyxbench
