#pragma once
// For programs outside the DLL (the tests, the benchmarks): a thread with its
// own COM apartment that runs the jobs handed to it, one at a time, while the
// caller waits. A caller in one apartment uses it to act in another, as a
// client of objects marshalled to it.

#include <windows.h>
#include <objbase.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/plain_owners.h"

namespace vyx::plain {

class ApartmentThread {
public:
    explicit ApartmentThread(DWORD model = COINIT_APARTMENTTHREADED)
        : model_(model), thread_([this] { Serve(); }) {}
    ~ApartmentThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ApartmentThread(const ApartmentThread&) = delete;
    ApartmentThread& operator=(const ApartmentThread&) = delete;

    // Runs `job` in the thread's apartment and returns its result, or the
    // apartment's failure to start.
    HRESULT Run(std::function<HRESULT()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
        return result_;
    }

private:
    void Serve() {
        ComApartment apartment(model_);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ || stopping_; });
            if (!pending_) {
                return;
            }
            std::function<HRESULT()> job = std::move(job_);
            lock.unlock();
            const HRESULT result = FAILED(apartment.result()) ? apartment.result() : job();
            lock.lock();
            result_ = result;
            pending_ = false;
            changed_.notify_all();
        }
    }

    DWORD model_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<HRESULT()> job_;
    bool pending_ = false;
    bool stopping_ = false;
    HRESULT result_ = E_UNEXPECTED;
    std::thread thread_; // last: it starts serving once everything above is made
};

} // namespace vyx::plain
