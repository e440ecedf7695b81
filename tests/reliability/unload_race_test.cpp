// The built DLL's counts under races: many threads get the class object,
// create agents and release everything while another thread polls
// DllCanUnloadNow. An agent held throughout each round must keep every poll at
// S_FALSE (a lost increment or a doubled decrement would let the count reach 0
// early), and once everything is released the answer must be S_OK.

#include "vyxfsa.h"

#include "tests/support/test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(WINAPI*)();

constexpr int kRounds = 20;
constexpr int kThreads = 8;
constexpr int kAgentsPerThread = 2000;

class UnloadRace : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = ::LoadLibraryA(vyxtest::BuiltDllPath().c_str());
        ASSERT_NE(module_, nullptr) << ::GetLastError();
        getClassObject_ = reinterpret_cast<GetClassObjectFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module_, "DllGetClassObject")));
        canUnloadNow_ = reinterpret_cast<CanUnloadNowFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module_, "DllCanUnloadNow")));
        ASSERT_TRUE(getClassObject_ && canUnloadNow_);
    }
    void TearDown() override {
        if (module_) {
            ::FreeLibrary(module_);
        }
    }

    // One client's whole use of an agent: the class object is released before
    // the agent is used, so only the agent holds the module.
    HRESULT CreateAgent(IVYXEFSAgent2** agent) const {
        *agent = nullptr;
        IClassFactory* factory = nullptr;
        HRESULT result = getClassObject_(CLSID_VYXEFSAgent, IID_IClassFactory,
                                         reinterpret_cast<void**>(&factory));
        if (FAILED(result)) {
            return result;
        }
        result =
            factory->CreateInstance(nullptr, IID_IVYXEFSAgent2, reinterpret_cast<void**>(agent));
        factory->Release();
        return result;
    }

    HMODULE module_ = nullptr;
    GetClassObjectFunction getClassObject_ = nullptr;
    CanUnloadNowFunction canUnloadNow_ = nullptr;
};

TEST_F(UnloadRace, CountsHoldWhileThreadsCreateAndReleaseAgents) {
    ASSERT_EQ(vyxtest::Hex(canUnloadNow_()), vyxtest::Hex(S_OK)) << "nothing held at the start";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        IVYXEFSAgent2* witness = nullptr;
        ASSERT_EQ(vyxtest::Hex(CreateAgent(&witness)), vyxtest::Hex(S_OK));

        std::atomic<int> failedCreations{0}, wrongCounts{0}, running{kThreads};
        std::atomic<long> polls{0}, earlyUnloads{0}, otherAnswers{0};
        // Every thread starts at once, so that their calls overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < kAgentsPerThread; ++i) {
                    // Halfway through, wait for the poller's first answer: on a
                    // loaded machine it may not be scheduled at all otherwise, and
                    // this thread's agents are still coming and going after it.
                    if (i == kAgentsPerThread / 2) {
                        while (polls.load() == 0) {
                            std::this_thread::yield();
                        }
                    }
                    IVYXEFSAgent2* agent = nullptr;
                    if (CreateAgent(&agent) != S_OK || !agent) {
                        ++failedCreations;
                        continue;
                    }
                    // A second reference and its release: the object's own count.
                    agent->AddRef();
                    if (agent->Release() != 1) {
                        ++wrongCounts;
                    }
                    if (agent->Release() != 0) {
                        ++wrongCounts;
                    }
                }
                --running;
            });
        }
        std::thread poller([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            while (running.load() > 0) {
                const HRESULT answer = canUnloadNow_();
                ++polls;
                if (answer == S_OK) {
                    ++earlyUnloads;
                } else if (answer != S_FALSE) {
                    ++otherAnswers;
                }
            }
        });
        go = true;
        for (std::thread& worker : workers) {
            worker.join();
        }
        poller.join();

        EXPECT_EQ(failedCreations.load(), 0);
        EXPECT_EQ(wrongCounts.load(), 0) << "an agent's own count went wrong";
        EXPECT_EQ(earlyUnloads.load(), 0)
            << "DllCanUnloadNow said S_OK while an agent was held (" << polls.load() << " polls)";
        EXPECT_EQ(otherAnswers.load(), 0) << "answers other than S_OK and S_FALSE";
        EXPECT_EQ(vyxtest::Hex(canUnloadNow_()), vyxtest::Hex(S_FALSE)) << "the witness holds it";
        EXPECT_EQ(witness->Release(), 0u);
        EXPECT_EQ(vyxtest::Hex(canUnloadNow_()), vyxtest::Hex(S_OK)) << "everything released";
    }
}

} // namespace
