#pragma once
// A time limit for one step that the platform may never finish, such as the
// creation of an out-of-process agent whose surrogate never answers: unless
// the object is destroyed within the limit, a thread of its own calls
// `onExpiry` and ends this process with kExitAgentUnavailable.

#include "framework/plain_owners.h"

#include <functional>

namespace vyxclient {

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
