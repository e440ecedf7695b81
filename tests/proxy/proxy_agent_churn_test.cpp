// Agents made one after another in a multithreaded apartment and used from a
// single-threaded one, each called once and released: through the proxies and
// stubs of the DLL's code (this program's copy, which COM is told to use in
// both apartments) and through the platform's IDispatch marshaler. What the
// DLL counts (agents, module locks, proxies and stubs alive) must come back to
// where it was after every agent, and the process's heaps must not keep a
// block per agent: the run time's delegating stub left one behind each time
// one was released. An IDispatch call through the agent's own interface goes
// to a stub of the platform's IDispatch marshaler that the DLL's stub makes on
// the first such call and keeps: one per agent, however many calls it serves,
// and none left over many calls.

#include "framework/plain_apartment_thread.h"
#include "framework/plain_heap_usage.h"
#include "framework/server_module.h"
#include "proxy/dispatch_forwarding_stub.h"
#include "proxy/proxy.h"
#include "server/object_creation.h"
#include "vyxfsa.h"

#include "tests/proxy/fake_agent.h"
#include "tests/proxy/serving_apartment.h"
#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <future>
#include <optional>
#include <thread>
#include <ostream>
#include <string>

namespace {

// In the calling thread's apartment, COM marshals the agent's two interfaces
// with this program's copy of the proxy part, without any registry entry,
// while the object lives.
class ProxyPartInApartment {
public:
    ProxyPartInApartment() {
        result_ = ProxyGetClassObject(IID_IVYXEFSAgent2, IID_IUnknown, classObject_.putVoid());
        if (SUCCEEDED(result_)) {
            result_ = ::CoRegisterClassObject(IID_IVYXEFSAgent2, classObject_.get(),
                                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
        }
        for (const IID* iid : {&IID_IVYXEFSAgent2, &IID_IVYXEFSAgent}) {
            if (SUCCEEDED(result_)) {
                result_ = ::CoRegisterPSClsid(*iid, IID_IVYXEFSAgent2);
            }
        }
    }
    ~ProxyPartInApartment() {
        if (cookie_) {
            ::CoRevokeClassObject(cookie_);
        }
    }
    ProxyPartInApartment(const ProxyPartInApartment&) = delete;
    ProxyPartInApartment& operator=(const ProxyPartInApartment&) = delete;
    HRESULT result() const { return result_; }

private:
    vyx::ComPtr<IUnknown> classObject_;
    DWORD cookie_ = 0;
    HRESULT result_ = E_UNEXPECTED;
};

struct ChurnCase {
    const char* name;
    const IID* iid;        // the interface the agents are marshalled as
    bool ownProxies;       // their proxies and stubs come from the DLL's code
    const char* calls;     // what each agent is called with, for messages
    int dispatchCalls = 1; // IDispatch calls through the agent's own interface
};

void PrintTo(const ChurnCase& row, std::ostream* out) {
    *out << row.name;
}

// Each agent once through its early-bound interface and `dispatchCalls` times
// through an IDispatch method; through IDispatch only where that is what was
// marshalled.
HRESULT CallOnce(const ChurnCase& row, IUnknown* agent, BSTR existingFolder) {
    UINT typeInfoCount = 0;
    if (!row.ownProxies) {
        const HRESULT result = static_cast<IDispatch*>(agent)->GetTypeInfoCount(&typeInfoCount);
        return FAILED(result) ? result : typeInfoCount == 1 ? S_OK : E_UNEXPECTED;
    }
    auto* agent2 = static_cast<IVYXEFSAgent2*>(agent);
    const HRESULT exists = agent2->CheckWhetherFileExists(existingFolder);
    if (exists != S_OK) {
        return FAILED(exists) ? exists : E_UNEXPECTED;
    }
    for (int call = 0; call < row.dispatchCalls; ++call) {
        typeInfoCount = 0;
        const HRESULT result = agent2->GetTypeInfoCount(&typeInfoCount);
        if (FAILED(result) || typeInfoCount != 1) {
            return FAILED(result) ? result : E_UNEXPECTED;
        }
    }
    return S_OK;
}

constexpr int kWarmUpAgents = 50;
constexpr int kAgents = 300;
// Some blocks come and go with the platform's own caches and its RPC threads
// (on a loaded machine up to one in ten agents' worth); one in three agents is
// well above that and well below the block per agent that a leaking stub leaves.
constexpr long kBlocksAllowed = kAgents / 3;

class AgentChurn : public ::testing::TestWithParam<ChurnCase> {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(apartment_.result());
        ASSERT_EQ(module_.result(), S_OK);
        ASSERT_EQ(ownPart_.result(), S_OK);
        ASSERT_EQ(client_.Run([this] {
            clientPart_.emplace();
            return clientPart_->result();
        }),
                  S_OK);
    }
    void TearDown() override {
        client_.Run([this] {
            clientPart_.reset();
            return S_OK;
        });
    }

    // One agent's life: made here, marshalled, unmarshalled and called once in
    // the client's apartment, released there. Counts that are not as they must
    // be at each step go to `wrongCounts`, described once in `firstWrong`.
    HRESULT OneAgent(const ChurnCase& row, int& wrongCounts, std::string& firstWrong) {
        auto expect = [&](const char* step, LONG got, LONG want) {
            if (got != want && wrongCounts++ == 0) {
                firstWrong = std::string(step) + ": " + std::to_string(got) + ", want " +
                             std::to_string(want);
            }
        };
        const LONG own = row.ownProxies ? 1 : 0;
        const LONG dispatchStubsBefore = ProxyDispatchStubsMade();
        vyx::ComPtr<IUnknown> agent;
        HRESULT result = vyx::CreateAgentInstance(nullptr, IID_IUnknown, agent.putVoid());
        if (FAILED(result)) {
            return result;
        }
        IStream* stream = nullptr;
        result = ::CoMarshalInterThreadInterfaceInStream(*row.iid, agent.get(), &stream);
        agent.reset();
        if (FAILED(result)) {
            return result;
        }
        expect("stubs alive once marshalled", ProxyLiveStubs(), own);
        expect("agents alive once marshalled", vyx::serverModule.lockCount, 1);
        result = client_.Run([&] {
            vyx::ComPtr<IUnknown> proxy;
            HRESULT called = ::CoGetInterfaceAndReleaseStream(stream, *row.iid, proxy.putVoid());
            if (FAILED(called)) {
                return called;
            }
            expect("proxies alive once unmarshalled", ProxyLiveProxies(), own);
            return CallOnce(row, proxy.get(), existingFolder_.get());
        });
        expect("IDispatch stubs made for the agent", ProxyDispatchStubsMade() - dispatchStubsBefore,
               own);
        expect("agents alive after the release", vyx::serverModule.lockCount, 0);
        expect("proxies alive after the release", ProxyLiveProxies(), 0);
        expect("stubs alive after the release", ProxyLiveStubs(), 0);
        return result;
    }

    vyxtest::ComApartment apartment_{COINIT_MULTITHREADED};
    vyxtest::RunningModule module_;
    ProxyPartInApartment ownPart_;
    vyx::plain::ApartmentThread client_;
    std::optional<ProxyPartInApartment> clientPart_;
    vyxtest::TestBstr existingFolder_{vyxtest::Widen(vyxtest::ProgramDirectory())};
};

TEST_P(AgentChurn, EveryAgentLeavesNothingBehind) {
    const ChurnCase& row = GetParam();
    int wrongCounts = 0;
    std::string firstWrong;
    for (int index = 0; index < kWarmUpAgents; ++index) {
        ASSERT_EQ(vyxtest::Hex(OneAgent(row, wrongCounts, firstWrong)), vyxtest::Hex(S_OK))
            << row.name << ", warm-up agent " << index << ": " << row.calls;
    }
    const vyxtest::ResourceBalance moduleResources;
    const long blocksBefore = vyx::plain::ProcessHeapUsage().blocks;
    for (int index = 0; index < kAgents; ++index) {
        ASSERT_EQ(vyxtest::Hex(OneAgent(row, wrongCounts, firstWrong)), vyxtest::Hex(S_OK))
            << row.name << ", agent " << index << ": " << row.calls;
    }
    const long blocksLeft = vyx::plain::ProcessHeapUsage().blocks - blocksBefore;

    EXPECT_EQ(wrongCounts, 0) << row.name << ": the first count that was wrong: " << firstWrong;
    EXPECT_EQ(moduleResources.Leaks(), "") << row.name << ": the module's own memory";
    EXPECT_LT(blocksLeft, kBlocksAllowed)
        << row.name << ": heap blocks left behind by " << kAgents << " agents";
}

INSTANTIATE_TEST_SUITE_P(
    OwnProxiesAndPlatformMarshaler, AgentChurn,
    ::testing::Values(
        ChurnCase{"the DLL's proxies and stubs", &IID_IVYXEFSAgent2, true,
                  "CheckWhetherFileExists and GetTypeInfoCount through IVYXEFSAgent2"},
        ChurnCase{"the DLL's proxies and stubs, several IDispatch calls", &IID_IVYXEFSAgent2, true,
                  "CheckWhetherFileExists and GetTypeInfoCount 3 times through IVYXEFSAgent2", 3},
        ChurnCase{"the platform's IDispatch marshaler", &IID_IDispatch, false,
                  "GetTypeInfoCount through IDispatch"}),
    [](const ::testing::TestParamInfo<ChurnCase>& info) {
        if (!info.param.ownProxies) {
            return std::string("PlatformMarshaler");
        }
        return info.param.dispatchCalls > 1 ? std::string("OwnProxiesSeveralDispatchCalls")
                                            : std::string("OwnProxies");
    });

// One object marshalled once through the DLL's proxies and stubs and called
// kManyCalls times from another apartment, early bound and through IDispatch
// in turn (a name, a count, a string argument): the stub makes one IDispatch
// stub for all of them, and the calls leave no heap blocks behind. The object
// lives in a single-threaded apartment that serves calls from its message
// loop, the caller in the multithreaded one, as when a multithreaded client
// creates an agent in process.
constexpr long kManyCalls = 200000;
constexpr long kManyCallsWarmUp = 1000;
constexpr long kManyCallsBlocksAllowed = 100;

HRESULT CallInTurn(IVYXEFSAgent2* agent, long index, BSTR name) {
    switch (index % 3) {
    case 0: {
        UINT count = 0;
        const HRESULT result = agent->GetTypeInfoCount(&count);
        return FAILED(result) ? result : count == vyxtest::FakeAgent::typeInfoCount ? S_OK : E_FAIL;
    }
    case 1: {
        OLECHAR member[] = L"Move_File";
        LPOLESTR names[] = {member};
        DISPID id = DISPID_UNKNOWN;
        const HRESULT result = agent->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        return FAILED(result) ? result : id == vyxtest::FakeAgent::firstDispid ? S_OK : E_FAIL;
    }
    default:
        return agent->CheckWhetherFileExists(name);
    }
}

// A thread whose single-threaded apartment marshals an object through the
// DLL's proxy part and serves its calls until the object goes.
using ServingApartment = vyxtest::ServingApartment<ProxyPartInApartment>;

TEST(ManyCalls, OneIDispatchStubServesEveryCallAndTheCallsLeaveNothing) {
    vyxtest::ComApartment apartment(COINIT_MULTITHREADED);
    ASSERT_HRESULT_SUCCEEDED(apartment.result());
    vyxtest::RunningModule module;
    ASSERT_EQ(module.result(), S_OK);
    ProxyPartInApartment callerPart;
    ASSERT_EQ(callerPart.result(), S_OK);
    const vyxtest::TestBstr name(L"C:\\windows");
    vyxtest::FakeAgent agent;
    const LONG dispatchStubsBefore = ProxyDispatchStubsMade();
    {
        ServingApartment server(static_cast<IVYXEFSAgent2*>(&agent));
        ASSERT_EQ(vyxtest::Hex(server.marshalResult()), vyxtest::Hex(S_OK));
        vyx::ComPtr<IVYXEFSAgent2> proxy;
        ASSERT_EQ(vyxtest::Hex(server.Unmarshal(proxy.put())), vyxtest::Hex(S_OK));
        long blocksBefore = 0;
        long failedAt = -1;
        HRESULT failure = S_OK;
        for (long index = 0; index < kManyCallsWarmUp + kManyCalls; ++index) {
            if (index == kManyCallsWarmUp) {
                blocksBefore = vyx::plain::ProcessHeapUsage().blocks;
            }
            const HRESULT result = CallInTurn(proxy.get(), index, name.get());
            if (result != S_OK && failedAt < 0) {
                failedAt = index;
                failure = result;
            }
        }
        const long blocksLeft = vyx::plain::ProcessHeapUsage().blocks - blocksBefore;
        EXPECT_EQ(failedAt, -1) << "the first failed call: " << vyxtest::Hex(failure);
        EXPECT_EQ(ProxyDispatchStubsMade() - dispatchStubsBefore, 1)
            << "IDispatch stubs made for one marshalled object";
        EXPECT_LT(blocksLeft, kManyCallsBlocksAllowed)
            << "heap blocks left behind by " << kManyCalls << " calls";
        proxy.reset();
    }
    EXPECT_EQ(ProxyLiveStubs(), 0) << "the stub is released with the proxy";
    EXPECT_EQ(agent.references(), 0u) << "the stubs released the object they served";
}

// Once COM lets go of the proxy/stub class object in both apartments, nothing
// of the proxy part is held.
TEST(AgentChurnEnd, TheProxyPartCanUnloadOnceTheClassObjectIsRevoked) {
    vyxtest::ComApartment apartment(COINIT_MULTITHREADED);
    ASSERT_HRESULT_SUCCEEDED(apartment.result());
    {
        ProxyPartInApartment part;
        ASSERT_EQ(part.result(), S_OK);
        EXPECT_EQ(ProxyCanUnloadNow(), S_FALSE) << "COM holds the class object";
    }
    EXPECT_EQ(ProxyCanUnloadNow(), S_OK);
}

} // namespace
