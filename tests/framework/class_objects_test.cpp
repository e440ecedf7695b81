// Class objects and agent creation inside the module: the lazy, once-only
// class object of a class table row, the class factory's counts and module
// locks, and the exact lock count around every creation that succeeds or fails.

#include "vyxfsa.h"

#include "framework/class_factory.h"
#include "framework/class_objects.h"
#include "framework/platform.h"
#include "framework/server_module.h"
#include "server/object_creation.h"
#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

using vyx::serverModule;
namespace platform = vyx::platform;

constexpr CLSID kOtherClsid = {0x6A2B0010, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kUnknownClsid = {0x6A2B0011, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

using vyxtest::FailNextCall;
using vyxtest::RunningModule;

LONG OutstandingBlocks() {
    return platform::Outstanding(platform::Resource::HeapBlock);
}

// A class object creator that counts its calls and can be made to fail.
volatile LONG creations = 0;
HRESULT failCreationWith = S_OK;
vyx::InstanceCreator creatorReceived = nullptr;
IID iidReceived = {};

HRESULT CountingCreator(vyx::InstanceCreator instanceCreator, REFIID riid, void** out) {
    ::InterlockedIncrement(&creations);
    creatorReceived = instanceCreator;
    iidReceived = riid;
    if (FAILED(failCreationWith)) {
        return failCreationWith;
    }
    return vyx::CreateClassFactory(instanceCreator, riid, out);
}

HRESULT OtherInstanceCreator(IUnknown*, REFIID, void** out) {
    *out = nullptr;
    return E_NOTIMPL;
}

void NoInitTerm(BOOL) {}

// Row 0 may not be created by COM and shares its CLSID with row 1.
struct TestClassTable {
    vyx::ClassEntry rows[4] = {
        {&CLSID_VYXEFSAgent, nullptr, nullptr, vyx::CreateAgentInstance, nullptr, nullptr, nullptr,
         NoInitTerm},
        {&CLSID_VYXEFSAgent, nullptr, CountingCreator, vyx::CreateAgentInstance, nullptr, nullptr,
         nullptr, NoInitTerm},
        {&kOtherClsid, nullptr, CountingCreator, OtherInstanceCreator, nullptr, nullptr, nullptr,
         NoInitTerm},
        {},
    };
};

class FindClassObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        creations = 0;
        failCreationWith = S_OK;
    }
    TestClassTable table;
    RunningModule module{table.rows};
};

TEST_F(FindClassObjectTest, MakesTheClassObjectOnceFromTheFirstCreatableRow) {
    IUnknown* first = nullptr;
    ASSERT_EQ(vyx::FindClassObject(CLSID_VYXEFSAgent, IID_IClassFactory,
                                   reinterpret_cast<void**>(&first)),
              S_OK);
    EXPECT_EQ(creations, 1);
    EXPECT_EQ(creatorReceived, vyx::CreateAgentInstance);
    EXPECT_TRUE(IsEqualIID(iidReceived, IID_IUnknown)) << "the cache asks for IUnknown";
    EXPECT_EQ(table.rows[0].classObject, nullptr);
    ASSERT_NE(table.rows[1].classObject, nullptr);

    IUnknown* second = nullptr;
    ASSERT_EQ(
        vyx::FindClassObject(CLSID_VYXEFSAgent, IID_IUnknown, reinterpret_cast<void**>(&second)),
        S_OK);
    EXPECT_EQ(creations, 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(table.rows[1].classObject, first);

    // The cache's reference and the two clients'.
    EXPECT_EQ(first->AddRef(), 4u);
    EXPECT_EQ(first->Release(), 3u);
    first->Release();
    second->Release();
}

TEST_F(FindClassObjectTest, AnswersEveryRowByItsOwnClsid) {
    IUnknown* agentFactory = nullptr;
    IUnknown* otherFactory = nullptr;
    ASSERT_EQ(vyx::FindClassObject(CLSID_VYXEFSAgent, IID_IUnknown,
                                   reinterpret_cast<void**>(&agentFactory)),
              S_OK);
    ASSERT_EQ(
        vyx::FindClassObject(kOtherClsid, IID_IUnknown, reinterpret_cast<void**>(&otherFactory)),
        S_OK);
    EXPECT_NE(agentFactory, otherFactory);
    EXPECT_EQ(creatorReceived, OtherInstanceCreator);
    EXPECT_EQ(creations, 2);
    agentFactory->Release();
    otherFactory->Release();
}

TEST_F(FindClassObjectTest, FailuresLeaveTheOutPointerNull) {
    struct Case {
        const char* name;
        const CLSID* clsid;
        const IID* riid;
        HRESULT creatorResult;
        HRESULT want;
        bool wantCached;
    };
    const Case cases[] = {
        {"unknown CLSID", &kUnknownClsid, &IID_IUnknown, S_OK, CLASS_E_CLASSNOTAVAILABLE, false},
        {"creator fails", &CLSID_VYXEFSAgent, &IID_IUnknown, E_OUTOFMEMORY, E_OUTOFMEMORY, false},
        {"class object lacks the IID", &CLSID_VYXEFSAgent, &IID_IDispatch, S_OK, E_NOINTERFACE,
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        failCreationWith = row.creatorResult;
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(vyxtest::Hex(vyx::FindClassObject(*row.clsid, *row.riid, &out)),
                  vyxtest::Hex(row.want));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(table.rows[1].classObject != nullptr, row.wantCached);
    }
    EXPECT_EQ(serverModule.lockCount, 0) << "a cached class object alone holds no lock";
}

TEST_F(FindClassObjectTest, AFailedCreationIsTriedAgainOnTheNextRequest) {
    failCreationWith = E_OUTOFMEMORY;
    void* out = nullptr;
    EXPECT_EQ(vyx::FindClassObject(CLSID_VYXEFSAgent, IID_IUnknown, &out), E_OUTOFMEMORY);
    failCreationWith = S_OK;
    ASSERT_EQ(vyx::FindClassObject(CLSID_VYXEFSAgent, IID_IUnknown, &out), S_OK);
    EXPECT_EQ(creations, 2);
    static_cast<IUnknown*>(out)->Release();
}

TEST_F(FindClassObjectTest, NullOutPointerIsRefusedBeforeAnythingIsMade) {
    EXPECT_EQ(vyx::FindClassObject(CLSID_VYXEFSAgent, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(creations, 0);
}

TEST(ClassObjectRace, EightThreadsAskingFirstGetOneClassObject) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        creations = 0;
        failCreationWith = S_OK;
        TestClassTable table;
        RunningModule module(table.rows);
        HANDLE start = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::vector<IUnknown*> got(kThreads, nullptr);
        std::vector<HRESULT> results(kThreads, E_FAIL);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ::WaitForSingleObject(start, INFINITE);
                results[i] = vyx::FindClassObject(CLSID_VYXEFSAgent, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&got[i]));
            });
        }
        ::SetEvent(start);
        for (std::thread& thread : threads) {
            thread.join();
        }
        ::CloseHandle(start);
        EXPECT_EQ(creations, 1);
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(results[i], S_OK) << "thread " << i;
            EXPECT_EQ(got[i], table.rows[1].classObject) << "thread " << i;
        }
        ASSERT_NE(got[0], nullptr);
        EXPECT_EQ(got[0]->AddRef(), kThreads + 2u) << "cache + threads + this one";
        for (int i = 0; i <= kThreads; ++i) {
            got[0]->Release();
        }
        EXPECT_EQ(serverModule.lockCount, 0);
    }
}

class ClassFactoryTest : public ::testing::Test {
protected:
    RunningModule module{nullptr};
};

TEST_F(ClassFactoryTest, LocksTheModuleExactlyWhileAClientHoldsIt) {
    const LONG blocksBefore = OutstandingBlocks();
    IClassFactory* factory = nullptr;
    ASSERT_EQ(vyx::CreateClassFactory(vyx::CreateAgentInstance, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(serverModule.lockCount, 0) << "count 1 is the cache's reference";

    struct Step {
        const char* name;
        bool addRef;
        ULONG wantCount;
        LONG wantLocks;
    };
    const Step steps[] = {
        {"AddRef to 2", true, 2, 1},       {"AddRef to 3", true, 3, 1},
        {"Release to 2", false, 2, 1},     {"Release to 1", false, 1, 0},
        {"AddRef to 2 again", true, 2, 1}, {"Release to 1 again", false, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.addRef ? factory->AddRef() : factory->Release(), step.wantCount);
        EXPECT_EQ(serverModule.lockCount, step.wantLocks);
    }
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(OutstandingBlocks(), blocksBefore) << "the last Release frees the factory";
}

TEST_F(ClassFactoryTest, FailedCreationsLeaveNothingBehind) {
    const LONG blocksBefore = OutstandingBlocks();
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(vyx::CreateClassFactory(vyx::CreateAgentInstance, IID_IDispatch, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    {
        FailNextCall failing(platform::Call::HeapAlloc);
        EXPECT_EQ(vyx::CreateClassFactory(vyx::CreateAgentInstance, IID_IUnknown, &out),
                  E_OUTOFMEMORY);
    }
    EXPECT_EQ(OutstandingBlocks(), blocksBefore);
    EXPECT_EQ(serverModule.lockCount, 0);
}

TEST_F(ClassFactoryTest, LockServerCountsBothWays) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(vyx::CreateClassFactory(vyx::CreateAgentInstance, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(serverModule.lockCount, 2);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(serverModule.lockCount, 1);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(serverModule.lockCount, 0);
    factory->Release();
}

// An outer object that counts its references and gives no interfaces.
class CountingOuter : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    LONG refs = 1;
};

struct CreationCase {
    const char* name;
    bool aggregated;
    const IID* riid;
    bool failAllocation;
    HRESULT want;
};

TEST_F(ClassFactoryTest, CreateInstanceHoldsTheModuleForEachAgentAndNeverLeaksALock) {
    const CreationCase cases[] = {
        {"plain IVYXEFSAgent2", false, &IID_IVYXEFSAgent2, false, S_OK},
        {"plain IVYXEFSAgent", false, &IID_IVYXEFSAgent, false, S_OK},
        {"plain IDispatch", false, &IID_IDispatch, false, S_OK},
        {"plain IUnknown", false, &IID_IUnknown, false, S_OK},
        {"plain IClassFactory", false, &IID_IClassFactory, false, E_NOINTERFACE},
        {"plain, no memory", false, &IID_IVYXEFSAgent2, true, E_OUTOFMEMORY},
        {"aggregated IUnknown", true, &IID_IUnknown, false, S_OK},
        {"aggregated IDispatch", true, &IID_IDispatch, false, CLASS_E_NOAGGREGATION},
        {"aggregated IVYXEFSAgent2", true, &IID_IVYXEFSAgent2, false, CLASS_E_NOAGGREGATION},
        {"aggregated, no memory", true, &IID_IUnknown, true, E_OUTOFMEMORY},
    };
    IClassFactory* factory = nullptr;
    ASSERT_EQ(vyx::CreateClassFactory(vyx::CreateAgentInstance, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->AddRef(); // a client's reference, as through DllGetClassObject
    const LONG locksBefore = serverModule.lockCount;
    const LONG blocksBefore = OutstandingBlocks();

    for (const CreationCase& row : cases) {
        SCOPED_TRACE(row.name);
        CountingOuter outer;
        IUnknown* object = reinterpret_cast<IUnknown*>(0x1234);
        HRESULT got;
        {
            std::optional<FailNextCall> failing;
            if (row.failAllocation) {
                failing.emplace(platform::Call::HeapAlloc);
            }
            got = factory->CreateInstance(row.aggregated ? &outer : nullptr, *row.riid,
                                          reinterpret_cast<void**>(&object));
        }
        EXPECT_EQ(vyxtest::Hex(got), vyxtest::Hex(row.want));
        if (got != S_OK) {
            EXPECT_EQ(object, nullptr);
        } else {
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(serverModule.lockCount, locksBefore + 1) << "the agent holds the module";
            EXPECT_EQ(object->AddRef(), 2u) << "created with a count of 1";
            EXPECT_EQ(object->Release(), 1u);
            EXPECT_EQ(object->Release(), 0u);
        }
        EXPECT_EQ(outer.refs, 1) << "the aggregate takes no reference on its outer object";
        EXPECT_EQ(serverModule.lockCount, locksBefore);
        EXPECT_EQ(OutstandingBlocks(), blocksBefore);
    }
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(serverModule.lockCount, locksBefore);
    factory->Release();
    factory->Release();
}

} // namespace
