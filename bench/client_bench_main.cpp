// vyxfsa-bench-client: the calls of a 64-bit client into the agent in the
// system's 32-bit surrogate, every call path side by side; its samples on
// standard output, for vyxfsa-bench's table. scripts/bench runs it in a 64-bit
// prefix, in turns with "vyxfsa-bench client" there, so that the rounds of the
// two clients pair up.

#include "bench/call_paths.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    vyxbench::RunPlan plan{8, 0.2, 0};
    for (int next = 1; next < argc; ++next) {
        const std::string option = argv[next];
        const bool hasValue = next + 1 < argc;
        if (option == "--quick") {
            plan.rounds = 2;
            plan.batchSeconds = 0.001;
        } else if (option == "--first-round" && hasValue) {
            plan.firstRound = std::atoi(argv[++next]);
        } else {
            std::fputs("usage: vyxfsa-bench-client [--quick] [--first-round N]\n", stderr);
            return 2;
        }
    }
    return vyxbench::RunClientCalls(plan, "client64");
}
