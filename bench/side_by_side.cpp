#include "bench/side_by_side.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

namespace vyxbench {

namespace {

constexpr long kMostIterations = 50000000;

// Grows the batch until it takes a noticeable share of the wanted time, then
// scales it to that time. The trial batches also warm the workload up.
long CalibrateIterations(const Workload& workload, double batchSeconds) {
    long iterations = 1;
    for (;;) {
        const double seconds = workload.body(iterations);
        if (seconds >= batchSeconds / 8 || iterations >= kMostIterations) {
            const double scaled =
                seconds > 0 ? iterations * batchSeconds / seconds : iterations * 8.0;
            return std::clamp(static_cast<long>(std::ceil(scaled)), 1L, kMostIterations);
        }
        const double growth = seconds > 0 ? batchSeconds / (8 * seconds) : 64.0;
        iterations = std::min(kMostIterations,
                              iterations * std::clamp(static_cast<long>(growth) + 1, 2L, 64L));
    }
}

} // namespace

void RunSideBySide(const char* group, const std::vector<Workload>& workloads, const RunPlan& plan) {
    std::fprintf(stderr, "%s: calibrating %u workloads\n", group,
                 static_cast<unsigned>(workloads.size()));
    std::vector<long> iterations;
    for (const Workload& workload : workloads) {
        iterations.push_back(CalibrateIterations(workload, plan.batchSeconds));
        WriteNote(workload.name + ".iterations", std::to_string(iterations.back()));
    }
    // A fixed seed: every run meets the same orders.
    std::mt19937 shuffler(20240607);
    std::vector<size_t> order(workloads.size());
    std::iota(order.begin(), order.end(), size_t{0});
    for (int round = 0; round < plan.rounds; ++round) {
        std::fprintf(stderr, "%s: round %d of %d\n", group, round + 1, plan.rounds);
        std::shuffle(order.begin(), order.end(), shuffler);
        for (size_t index : order) {
            const double seconds = workloads[index].body(iterations[index]);
            std::printf("sample\t%s\t%d\t%.9g\n", workloads[index].name.c_str(),
                        plan.firstRound + round, seconds / iterations[index]);
        }
        std::fflush(stdout);
    }
}

void WriteNote(const std::string& key, const std::string& text) {
    std::printf("note\t%s\t%s\n", key.c_str(), text.c_str());
    std::fflush(stdout);
}

} // namespace vyxbench
