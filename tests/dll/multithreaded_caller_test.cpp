// A caller that creates agents in process, one after another, calls each once
// and releases it, then ends its apartment: afterwards DllCanUnloadNow must
// answer S_OK, so that CoFreeUnusedLibraries can unload the DLL.
//
// The agent's class is registered for the apartment threading model, so a
// caller in the multithreaded apartment gets each agent from a host apartment
// that COM makes and hands out proxies. Wine 8's host apartment keeps one
// reference on the class object for every object it creates there and never
// gives it back. The test creates a probe class (host_apartment_probe.dll,
// which shares no code with the server) the same way in the same apartment:
// the server's class object must hold exactly what the probe's holds, and
// once those references are given back, nothing may be left that keeps the
// module: no agent, no stub, no lock.

#include "tests/dll/host_apartment_probe.h"
#include "tests/support/registered_server.h"
#include "tests/support/test_support.h"

// The interface's GUIDs are defined here: a black-box test links nothing of the DLL.
#include <initguid.h>

#include "vyxfsa.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>

namespace {

using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(WINAPI*)();

constexpr int kAgents = 200;

template <typename Function> Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The probe class registered in process for the apartment threading model,
// as the agent's class is, while the object lives.
class RegisteredProbe {
public:
    RegisteredProbe() : restorePoint_(HKEY_CLASSES_ROOT, {ClassKey()}) {
        const std::string server =
            vyxtest::ProgramDirectory() + "\\" + vyxtest::kHostApartmentProbeDll;
        vyxtest::RegistryTree tree;
        tree.keys["InprocServer32"][""] = vyxtest::StringValue(server);
        tree.keys["InprocServer32"]["ThreadingModel"] = vyxtest::StringValue("Apartment");
        vyxtest::WriteRegistryTree(HKEY_CLASSES_ROOT, ClassKey(), tree);
    }

private:
    static std::string ClassKey() {
        return std::string("CLSID\\") + vyxtest::kHostApartmentProbeClsidText;
    }
    vyxtest::RegistryRestorePoint restorePoint_;
};

struct CallerCase {
    const char* name;
    DWORD model; // the caller's apartment
};

void PrintTo(const CallerCase& row, std::ostream* out) {
    *out << row.name;
}

// The caller's whole work on its own thread: every agent created in process,
// called once and released, then a probe object likewise; then its apartment
// ends. The first failure, or S_OK.
HRESULT ChurnInApartment(DWORD model, int count) {
    HRESULT result = S_OK;
    std::thread caller([&] {
        vyxtest::ComApartment apartment(model);
        result = apartment.result();
        const vyxtest::TestBstr folder(vyxtest::Widen(vyxtest::ProgramDirectory()));
        for (int index = 0; index < count && SUCCEEDED(result); ++index) {
            vyx::plain::ComPtr<IVYXEFSAgent2> agent;
            result = ::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IVYXEFSAgent2, agent.putVoid());
            if (SUCCEEDED(result)) {
                result = agent->CheckWhetherFileExists(folder.get());
            }
            vyx::plain::ComPtr<IUnknown> probe;
            if (SUCCEEDED(result)) {
                result = ::CoCreateInstance(vyxtest::kHostApartmentProbeClsid, nullptr,
                                            CLSCTX_INPROC_SERVER, IID_IUnknown, probe.putVoid());
            }
        }
    });
    caller.join();
    return result;
}

class MultithreadedCaller : public ::testing::TestWithParam<CallerCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(registration_.result(), S_OK);
        // Loaded here as well, so that the exports can be asked after COM has
        // let go of the DLLs.
        ASSERT_TRUE(server_) << vyxtest::BuiltDllPath();
        ASSERT_TRUE(probe_) << vyxtest::kHostApartmentProbeDll;
        getClassObject_ = Export<GetClassObjectFunction>(server_.get(), "DllGetClassObject");
        canUnloadNow_ = Export<CanUnloadNowFunction>(server_.get(), "DllCanUnloadNow");
        probeReferences_ = Export<vyxtest::ProbeClassObjectReferencesFunction>(
            probe_.get(), "ProbeClassObjectReferences");
        ASSERT_TRUE(getClassObject_ && canUnloadNow_ && probeReferences_);
    }

    // The references held on the server's class object besides the one its
    // class table keeps, and the factory itself, through which a test may give
    // references back.
    LONG ServerClassObjectReferences(vyx::plain::ComPtr<IClassFactory>& factory) {
        if (FAILED(getClassObject_(CLSID_VYXEFSAgent, IID_IClassFactory, factory.putVoid()))) {
            return -1;
        }
        // The count after an AddRef, less that AddRef, this test's reference
        // and the class table's.
        const LONG count = static_cast<LONG>(factory->AddRef());
        factory->Release();
        return count - 3;
    }

    vyxtest::RegisteredAgent registration_;
    RegisteredProbe probeRegistration_;
    vyx::plain::UniqueLibrary server_{::LoadLibraryA(vyxtest::BuiltDllPath().c_str())};
    vyx::plain::UniqueLibrary probe_{::LoadLibraryA(
        (vyxtest::ProgramDirectory() + "\\" + vyxtest::kHostApartmentProbeDll).c_str())};
    GetClassObjectFunction getClassObject_ = nullptr;
    CanUnloadNowFunction canUnloadNow_ = nullptr;
    vyxtest::ProbeClassObjectReferencesFunction probeReferences_ = nullptr;
};

TEST_P(MultithreadedCaller, TheDllCanUnloadOnceEveryAgentIsReleasedAndTheApartmentIsGone) {
    const CallerCase& row = GetParam();
    ASSERT_EQ(vyxtest::Hex(canUnloadNow_()), vyxtest::Hex(S_OK)) << "nothing held at the start";
    const LONG probeBefore = probeReferences_();

    ASSERT_EQ(vyxtest::Hex(ChurnInApartment(row.model, kAgents)), vyxtest::Hex(S_OK)) << row.name;

    const LONG platformHeld = probeReferences_() - probeBefore;
    vyx::plain::ComPtr<IClassFactory> factory;
    const LONG serverHeld = ServerClassObjectReferences(factory);
    ASSERT_TRUE(factory);
    EXPECT_EQ(serverHeld, platformHeld)
        << row.name << ": the server's class object holds what COM holds on any class made "
        << "this way, and nothing more";
    if (platformHeld == 0) {
        factory.reset();
        EXPECT_EQ(vyxtest::Hex(canUnloadNow_()), vyxtest::Hex(S_OK)) << row.name;
        return;
    }
    // The platform's own hold: Wine's host apartment keeps one reference per
    // object made in it (documented in docs/integration.md).
    EXPECT_EQ(platformHeld, kAgents)
        << row.name << ": the host apartment kept one class-object reference per creation";
    EXPECT_EQ(vyxtest::Hex(canUnloadNow_()), vyxtest::Hex(S_FALSE))
        << row.name << ": the platform's references on the class object hold the module";
    for (LONG given = 0; given < serverHeld; ++given) {
        factory->Release();
    }
    factory.reset();
    EXPECT_EQ(vyxtest::Hex(canUnloadNow_()), vyxtest::Hex(S_OK))
        << row.name << ": with the host apartment's references given back nothing holds the "
        << "module: every agent, stub and lock is gone";
}

INSTANTIATE_TEST_SUITE_P(BothApartments, MultithreadedCaller,
                         ::testing::Values(CallerCase{"multithreaded caller", COINIT_MULTITHREADED},
                                           CallerCase{"single-threaded caller",
                                                      COINIT_APARTMENTTHREADED}),
                         [](const ::testing::TestParamInfo<CallerCase>& info) {
                             return info.param.model == COINIT_MULTITHREADED
                                        ? std::string("Multithreaded")
                                        : std::string("SingleThreaded");
                         });

} // namespace
