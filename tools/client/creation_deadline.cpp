#include "tools/client/creation_deadline.h"

#include "tools/client/exit_status.h"

namespace vyxclient {

bool IsSurrogateWaitRunOut(const FailedCreation& creation) {
    return creation.result == E_NOINTERFACE && creation.outOfProcess &&
           creation.milliseconds >= kSurrogateWaitMilliseconds && creation.marshalerLinesPresent;
}

CreationDeadline::CreationDeadline(DWORD seconds, std::function<void()> onExpiry)
    : milliseconds_(seconds * 1000), onExpiry_(std::move(onExpiry)),
      disarmed_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (disarmed_.get() != nullptr) {
        thread_.reset(::CreateThread(nullptr, 0, Watch, this, 0, nullptr));
    }
}

CreationDeadline::~CreationDeadline() {
    if (thread_.get() == nullptr) {
        return;
    }
    if (::InterlockedCompareExchange(&state_, kDisarmed, kArmed) != kArmed) {
        // The watch thread is reporting the expiry and will end the process.
        ::Sleep(INFINITE);
    }
    ::SetEvent(disarmed_.get());
    ::WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI CreationDeadline::Watch(void* self) {
    auto* deadline = static_cast<CreationDeadline*>(self);
    if (::WaitForSingleObject(deadline->disarmed_.get(), deadline->milliseconds_) != WAIT_TIMEOUT ||
        ::InterlockedCompareExchange(&deadline->state_, kExpired, kArmed) != kArmed) {
        return 0;
    }
    deadline->onExpiry_();
    // Not ExitProcess: the thread that waits may hold locks that the
    // process's orderly exit would wait for.
    ::TerminateProcess(::GetCurrentProcess(), kExitAgentUnavailable);
    return 0;
}

} // namespace vyxclient
