#pragma once
// What the reliability programs share: the balance of every resource kind the
// platform seam counts, and a fault plan that fails the n-th armed call.

#include "framework/platform.h"

#include <windows.h>

#include <array>
#include <string>

namespace reliability {

// The seam's outstanding counters when the object was made; Leaks() names
// every kind whose count has moved since, with the difference.
class ResourceBalance {
public:
    ResourceBalance();
    std::string Leaks() const;

private:
    static constexpr unsigned kKinds = static_cast<unsigned>(vyx::platform::Resource::Count);
    std::array<LONG, kKinds> start_{};
};

// While the object lives, the n-th call of those in `calls` (CallBit values)
// fails the way the platform fails; injected() tells whether it came.
class FaultPlan {
public:
    FaultPlan(unsigned calls, LONG n);
    ~FaultPlan();
    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;
    bool injected() const;
};

// Every call the seam can fail.
constexpr unsigned kEveryCall = vyx::platform::AllCalls;

std::string Hex(HRESULT value);

} // namespace reliability
