/*
 * Measures how much memory the process still holds after many agents have been made, used and
 * released one after another. Each Side pairs a sample name with a function that runs one agent's
 * whole life; RunAgents repeats it, and RunMarshalMemory takes a Footprint before and after each
 * batch and writes the difference as samples. Two sides marshal the agent to the client thread's
 * apartment, the other two only make and drop a stub. The first failing HRESULT ends the run with
 * exit code 1.
 */
#include "bench/marshal_memory_bench.h"

#include "bench/bench_failure.h"
#include "bench/bench_support.h"
#include "bench/delegating_stub.h"
#include "framework/plain_apartment_thread.h"
#include "framework/plain_heap_usage.h"

#include <psapi.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace vyxbench {

namespace {

constexpr long kAgentsPerBatch = 1000;
constexpr long kWarmUpAgents = 100;

struct Footprint {
    double residentBytes;
    double heapBytes; // busy bytes in every heap of the process
};

// The working set moves in steps of megabytes while the platform's RPC threads
// come and go; letting them settle first keeps those steps out of most rounds.
constexpr DWORD kSettleMs = 300;

Footprint Measure() {
    ::Sleep(kSettleMs);
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    // Kept as doubles so that a batch after which the process is smaller gives a negative growth
    // instead of wrapping around.
    return {static_cast<double>(counters.WorkingSetSize), vyx::plain::ProcessHeapUsage().bytes};
}

// One agent's life on one side; its first failure, or S_OK.
using AgentLife = std::function<HRESULT()>;

struct Side {
    std::string name;
    AgentLife life;
};

HRESULT CheckedAgent(ComPtr<IVYXEFSAgent2>& agent) {
    const HRESULT made = CreateInProcessAgent(agent);
    // Success without a pointer becomes E_POINTER, so callers need only test the result before
    // using the agent.
    return SUCCEEDED(made) && !agent ? E_POINTER : made;
}

// Made here (the multithreaded apartment), marshalled as `iid`, unmarshalled
// in the client's apartment, called once, released there.
AgentLife MarshalledAgent(vyx::plain::ApartmentThread& client, const IID& iid, BSTR folder) {
    // The function keeps references to `client` and `iid` and a bare BSTR, so all three must
    // outlive it.
    return [&client, &iid, folder] {
        ComPtr<IVYXEFSAgent2> agent;
        HRESULT result = CheckedAgent(agent);
        if (FAILED(result)) {
            return result;
        }
        IStream* stream = nullptr;
        result = ::CoMarshalInterThreadInterfaceInStream(iid, agent.get(), &stream);
        // The marshalled stream now keeps the agent alive. Dropping this reference leaves the
        // client's proxy as the last holder, so the agent's end is driven from the other
        // apartment.
        agent.reset();
        if (FAILED(result)) {
            return result;
        }
        // The lambda borrows locals of this call, and its result is this agent's result. The
        // stream is released by the unmarshalling call, so nothing here releases it.
        return client.Run([&] {
            ComPtr<IUnknown> proxy;
            HRESULT called = ::CoGetInterfaceAndReleaseStream(stream, iid, proxy.putVoid());
            if (FAILED(called)) {
                return called;
            }
            UINT typeInfoCount = 0;
            if (iid == IID_IDispatch) {
                return static_cast<IDispatch*>(proxy.get())->GetTypeInfoCount(&typeInfoCount);
            }
            // The cast holds because the proxy was asked for as `iid`, which is not IDispatch on
            // this path.
            auto* early = static_cast<IVYXEFSAgent2*>(proxy.get());
            called = early->CheckWhetherFileExists(folder);
            return FAILED(called) ? called : early->GetTypeInfoCount(&typeInfoCount);
        });
    };
}

using StubMaker = HRESULT (*)(IUnknown* server, IRpcStubBuffer** stub);

// Asks COM which class marshals IDispatch on this machine and has that class's factory make the
// stub.
HRESULT PlatformDispatchStub(IUnknown* server, IRpcStubBuffer** stub) {
    CLSID marshaler;
    HRESULT result = ::CoGetPSClsid(IID_IDispatch, &marshaler);
    ComPtr<IPSFactoryBuffer> factory;
    if (SUCCEEDED(result)) {
        result = ::CoGetClassObject(marshaler, CLSCTX_INPROC_SERVER, nullptr, IID_IPSFactoryBuffer,
                                    factory.putVoid());
    }
    return SUCCEEDED(result) ? factory->CreateStub(IID_IDispatch, server, stub) : result;
}

HRESULT RuntimeDelegatingStub(IUnknown* server, IRpcStubBuffer** stub) {
    return CreateDelegatingStub(IID_IVYXEFSAgent2, server, stub);
}

// A stub made on a new agent and released again, without a call.
AgentLife StubOnly(StubMaker make) {
    return [make] {
        ComPtr<IVYXEFSAgent2> agent;
        HRESULT result = CheckedAgent(agent);
        ComPtr<IRpcStubBuffer> stub;
        if (SUCCEEDED(result)) {
            result = make(agent.get(), stub.put());
        }
        // Disconnect makes the stub let go of the agent before both owners release what they hold.
        // The test is on the pointer, since a failed step leaves no stub.
        if (stub) {
            stub->Disconnect();
        }
        return result;
    };
}

bool RunAgents(const Side& side, long count) {
    for (long index = 0; index < count; ++index) {
        const HRESULT result = side.life();
        // Success codes other than S_OK pass.
        if (FAILED(result)) {
            ReportWrongResult(side.name.c_str(), result, S_OK);
            return false;
        }
    }
    return true;
}

void WriteSample(const std::string& name, int round, double bytes, long agents) {
    // Scales to kilobytes per 1,000 agents, so batches of different sizes compare: 256,000 bytes
    // after 250 agents are 250 KB, written as 1000. The tabs are what ReadSampleFile splits on.
    std::printf("sample\t%s\t%d\t%.9g\n", name.c_str(), round, bytes / 1024 * 1000 / agents);
}

} // namespace

int RunMarshalMemory(const RunPlan& plan) {
    ComApartment apartment(COINIT_MULTITHREADED);
    if (FAILED(apartment.result())) {
        ReportWrongResult("CoInitializeEx", apartment.result(), S_OK);
        return 1;
    }
    // Declared before `sides`, as is `folder`, because the functions in `sides` refer to both
    // until they are destroyed.
    vyx::plain::ApartmentThread client;
    const UniqueBstr folder = NewBstr(Widen(ProgramDirectory()));
    const std::vector<Side> sides = {
        {"memory.own-proxies", MarshalledAgent(client, IID_IVYXEFSAgent2, folder.get())},
        {"memory.platform-marshaler", MarshalledAgent(client, IID_IDispatch, folder.get())},
        {"memory.runtime-delegating-stub", StubOnly(RuntimeDelegatingStub)},
        {"memory.platform-dispatch-stub", StubOnly(PlatformDispatchStub)},
    };
    // Rounds of a quick run still marshal enough agents to show a block per agent.
    const long agents = plan.batchSeconds < 0.01 ? kAgentsPerBatch / 4 : kAgentsPerBatch;
    // One-time costs, such as loading the DLL and the marshalers, fall in these unmeasured agents
    // and not in the first round.
    for (const Side& side : sides) {
        if (!RunAgents(side, kWarmUpAgents)) {
            return 1;
        }
    }
    WriteNote("memory.agents-per-batch", std::to_string(agents));
    std::mt19937 shuffler(20240607);
    std::vector<size_t> order(sides.size());
    std::iota(order.begin(), order.end(), size_t{0});
    for (int round = 0; round < plan.rounds; ++round) {
        std::fprintf(stderr, "memory: round %d of %d\n", round + 1, plan.rounds);
        // A new order each round keeps one side from always following the same neighbour; the
        // fixed seed makes the orders repeatable.
        std::shuffle(order.begin(), order.end(), shuffler);
        for (size_t index : order) {
            const Footprint before = Measure();
            if (!RunAgents(sides[index], agents)) {
                return 1;
            }
            const Footprint after = Measure();
            // Lets several runs fill one table without overwriting each other: with a first round
            // of 3, three rounds are written as 3, 4 and 5.
            const int sampleRound = plan.firstRound + round;
            WriteSample(sides[index].name + ".resident", sampleRound,
                        after.residentBytes - before.residentBytes, agents);
            WriteSample(sides[index].name + ".heap", sampleRound,
                        after.heapBytes - before.heapBytes, agents);
        }
        std::fflush(stdout);
    }
    return RunFailed() ? 1 : 0;
}

} // namespace vyxbench
