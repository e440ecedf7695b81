#include "tests/reliability/reliability_support.h"

#include <cstdio>

namespace reliability {

namespace platform = vyx::platform;

ResourceBalance::ResourceBalance() {
    for (unsigned kind = 0; kind < kKinds; ++kind) {
        start_[kind] = platform::Outstanding(static_cast<platform::Resource>(kind));
    }
}

std::string ResourceBalance::Leaks() const {
    static const char* const names[kKinds] = {"heap blocks", "registry keys", "task memory",
                                              "BSTRs", "libraries"};
    std::string leaks;
    for (unsigned kind = 0; kind < kKinds; ++kind) {
        const LONG now = platform::Outstanding(static_cast<platform::Resource>(kind));
        if (now != start_[kind]) {
            leaks += std::string(names[kind]) + " " + std::to_string(now - start_[kind]) + "; ";
        }
    }
    return leaks;
}

FaultPlan::FaultPlan(unsigned calls, LONG n) {
    platform::seams.faults.countdown = 0;
    platform::seams.faults.injected = 0;
    platform::seams.faults.calls = calls;
    platform::seams.faults.countdown = n;
}

FaultPlan::~FaultPlan() {
    platform::seams.faults.countdown = 0;
    platform::seams.faults.calls = 0;
}

bool FaultPlan::injected() const {
    return platform::seams.faults.injected != 0;
}

std::string Hex(HRESULT value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

} // namespace reliability
