#pragma once
// A time limit for one step that the platform may never finish, such as the
// creation of an out-of-process agent whose surrogate never answers: unless
// the object is destroyed within the limit, a thread of its own calls
// `onExpiry` and ends this process with kExitAgentUnavailable.

#include "framework/plain_owners.h"

#include <functional>

namespace vyxclient {

// The platform gives up on a surrogate that has not handed over the class
// object after about 30 s, and the creation then fails with E_NOINTERFACE. When
// many clients create at the same moment, some surrogates are answered by a
// creation other than the one that started them, and the creations left
// waiting end so, with the registration in order; one more try succeeds. A
// creation whose marshaler lines are missing fails with the same code, but
// within a second or two, and a retry cannot mend it.
constexpr DWORD kSurrogateWaitMilliseconds = 20000; // well past a missing marshaler's second

struct FailedCreation {
    HRESULT result;
    DWORD milliseconds;         // how long the creation took to fail
    bool outOfProcess;          // a creation through the surrogate
    bool marshalerLinesPresent; // both interfaces name a proxy/stub class
};

// True for a creation that only the platform's wait for the surrogate ended,
// which is worth one more try.
bool IsSurrogateWaitRunOut(const FailedCreation& creation);

class CreationDeadline {
public:
    CreationDeadline(DWORD seconds, std::function<void()> onExpiry);
    // Disarms the deadline, or, when it has already expired, waits for the
    // end of the process that the expiry has begun.
    ~CreationDeadline();
    CreationDeadline(const CreationDeadline&) = delete;
    CreationDeadline& operator=(const CreationDeadline&) = delete;

private:
    static DWORD WINAPI Watch(void* self);

    enum : LONG { kArmed, kDisarmed, kExpired };
    DWORD milliseconds_;
    std::function<void()> onExpiry_;
    volatile LONG state_ = kArmed;
    vyx::plain::UniqueHandle disarmed_;
    vyx::plain::UniqueHandle thread_;
};

} // namespace vyxclient
