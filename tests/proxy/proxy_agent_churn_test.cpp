// Agents made one after another in a multithreaded apartment and used from a
// single-threaded one, each called once and released: through the proxies and
// stubs of the DLL's code (this program's copy, which COM is told to use in
// both apartments) and through the platform's IDispatch marshaler. What the
// DLL counts (agents, module locks, proxies and stubs alive) must come back to
// where it was after every agent, and the process's heaps must not keep a
// block per agent: the run time's delegating stub left one behind each time
// one was released.

#include "framework/plain_apartment_thread.h"
#include "framework/plain_heap_usage.h"
#include "framework/server_module.h"
#include "proxy/proxy.h"
#include "server/object_creation.h"
#include "vyxfsa.h"

#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <optional>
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
    const IID* iid;    // the interface the agents are marshalled as
    bool ownProxies;   // their proxies and stubs come from the DLL's code
    const char* calls; // what each agent is called with, for messages
};

void PrintTo(const ChurnCase& row, std::ostream* out) {
    *out << row.name;
}

// Each agent once through its early-bound interface and once through an
// IDispatch method; through IDispatch only where that is what was marshalled.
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
    const HRESULT result = agent2->GetTypeInfoCount(&typeInfoCount);
    return FAILED(result) ? result : typeInfoCount == 1 ? S_OK : E_UNEXPECTED;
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
        ChurnCase{"the platform's IDispatch marshaler", &IID_IDispatch, false,
                  "GetTypeInfoCount through IDispatch"}),
    [](const ::testing::TestParamInfo<ChurnCase>& info) {
        return info.param.ownProxies ? std::string("OwnProxies") : std::string("PlatformMarshaler");
    });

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
