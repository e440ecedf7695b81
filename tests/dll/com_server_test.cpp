// The built DLL as COM sees it, through its real exports only: class objects,
// creation with and without aggregation, QueryInterface and reference counts,
// LockServer, and DllCanUnloadNow after every step.

#include "tests/support/test_support.h"

// The interface's GUIDs are defined here: a black-box test links nothing of the DLL.
#include <initguid.h>

#include "vyxfsa.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(WINAPI*)();

constexpr CLSID kUnknownClsid = {0x6A2B0020, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kUnknownIid = {0x6A2B0021, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// The DLL loaded afresh, and unloaded (process detach) when the object goes.
class LoadedServer {
public:
    LoadedServer() : module_(::LoadLibraryA(vyxtest::BuiltDllPath().c_str())) {
        if (!module_) {
            ADD_FAILURE() << "cannot load " << vyxtest::BuiltDllPath() << ": " << ::GetLastError();
            return;
        }
        getClassObject = reinterpret_cast<GetClassObjectFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module_.get(), "DllGetClassObject")));
        canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module_.get(), "DllCanUnloadNow")));
        if (!getClassObject || !canUnloadNow) {
            ADD_FAILURE() << "the DLL lacks its class-object exports";
        }
    }
    ~LoadedServer() {
        if (module_) {
            module_.reset();
            EXPECT_EQ(::GetModuleHandleA("vyxfsa.dll"), nullptr) << "the DLL must unload";
        }
    }
    LoadedServer(const LoadedServer&) = delete;
    LoadedServer& operator=(const LoadedServer&) = delete;
    bool loaded() const { return getClassObject && canUnloadNow; }

    IClassFactory* Factory() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(getClassObject(CLSID_VYXEFSAgent, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)),
                  S_OK);
        return factory;
    }

    GetClassObjectFunction getClassObject = nullptr;
    CanUnloadNowFunction canUnloadNow = nullptr;

private:
    vyx::plain::UniqueLibrary module_;
};

// The count an object reports, seen through an AddRef and Release pair.
ULONG CountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

class ComServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.loaded()); }
    LoadedServer server;
};

TEST_F(ComServerTest, CanUnloadRightAfterLoadingAndAfterTheClassObjectIsReleased) {
    EXPECT_EQ(server.canUnloadNow(), S_OK);
    IClassFactory* factory = server.Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(server.canUnloadNow(), S_FALSE) << "a client holds the class object";
    EXPECT_EQ(factory->Release(), 1u) << "the cache keeps its reference";
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(ComServerTest, HandsOutOneCachedClassObject) {
    IUnknown* asUnknown = nullptr;
    IUnknown* asFactory = nullptr;
    IUnknown* again = nullptr;
    ASSERT_EQ(server.getClassObject(CLSID_VYXEFSAgent, IID_IUnknown,
                                    reinterpret_cast<void**>(&asUnknown)),
              S_OK);
    ASSERT_EQ(server.getClassObject(CLSID_VYXEFSAgent, IID_IClassFactory,
                                    reinterpret_cast<void**>(&asFactory)),
              S_OK);
    ASSERT_EQ(
        server.getClassObject(CLSID_VYXEFSAgent, IID_IUnknown, reinterpret_cast<void**>(&again)),
        S_OK);
    EXPECT_EQ(asUnknown, asFactory);
    EXPECT_EQ(asUnknown, again);
    EXPECT_EQ(CountOf(asUnknown), 4u) << "the cache and three clients";

    void* dispatch = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(server.getClassObject(CLSID_VYXEFSAgent, IID_IDispatch, &dispatch), E_NOINTERFACE);
    EXPECT_EQ(dispatch, nullptr);
    EXPECT_EQ(CountOf(asUnknown), 4u) << "the failed request keeps the cache and adds nothing";

    EXPECT_EQ(again->Release(), 3u);
    EXPECT_EQ(asFactory->Release(), 2u);
    EXPECT_EQ(asUnknown->Release(), 1u);
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(ComServerTest, RefusesUnknownClassesAndNullOutPointers) {
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(server.getClassObject(kUnknownClsid, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(server.getClassObject(CLSID_VYXEFSAgent, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(server.getClassObject(kUnknownClsid, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(ComServerTest, LockServerHoldsTheModuleUntilTheMatchingUnlock) {
    IClassFactory* factory = server.Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK); // the cache's reference keeps it alive
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(ComServerTest, APlainAgentAnswersItsFourInterfacesAtOnePointer) {
    IClassFactory* factory = server.Factory();
    ASSERT_NE(factory, nullptr);
    IUnknown* agent = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVYXEFSAgent2, reinterpret_cast<void**>(&agent)),
              S_OK);
    factory->Release();
    EXPECT_EQ(CountOf(agent), 1u) << "created with a count of 1";
    EXPECT_EQ(server.canUnloadNow(), S_FALSE) << "the agent holds the module";

    ULONG count = 1;
    for (const IID* riid : {&IID_IUnknown, &IID_IVYXEFSAgent, &IID_IVYXEFSAgent2, &IID_IDispatch}) {
        void* out = nullptr;
        EXPECT_EQ(agent->QueryInterface(*riid, &out), S_OK);
        EXPECT_EQ(out, agent);
        EXPECT_EQ(CountOf(agent), ++count);
    }
    for (const IID* riid : {&IID_IClassFactory, &kUnknownIid, &IID_ITypeInfo}) {
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(agent->QueryInterface(*riid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(CountOf(agent), count);
    }
    EXPECT_EQ(agent->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    while (count > 1) {
        EXPECT_EQ(agent->Release(), --count);
    }
    EXPECT_EQ(agent->Release(), 0u) << "the destroying Release returns 0";
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

// A controlling object that aggregates the agent, counting its own references.
class OuterObject : public IUnknown {
public:
    explicit OuterObject(bool delegates) : delegates_(delegates) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        ++queries;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (delegates_ && inner &&
            (IsEqualIID(riid, IID_IVYXEFSAgent) || IsEqualIID(riid, IID_IVYXEFSAgent2) ||
             IsEqualIID(riid, IID_IDispatch))) {
            return inner->QueryInterface(riid, out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    LONG refs = 1;
    int queries = 0;
    IUnknown* inner = nullptr;

private:
    bool delegates_;
};

TEST_F(ComServerTest, FailedCreationsLeaveTheLockCountWhereItWas) {
    OuterObject outer(true);
    struct Case {
        const char* name;
        IUnknown* outer;
        const IID* riid;
        HRESULT want;
    };
    const Case cases[] = {
        {"plain agent lacking IClassFactory", nullptr, &IID_IClassFactory, E_NOINTERFACE},
        {"plain agent lacking an unknown IID", nullptr, &kUnknownIid, E_NOINTERFACE},
        {"outer object asking for IDispatch", &outer, &IID_IDispatch, CLASS_E_NOAGGREGATION},
        {"outer object asking for IVYXEFSAgent2", &outer, &IID_IVYXEFSAgent2,
         CLASS_E_NOAGGREGATION},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        IClassFactory* factory = server.Factory();
        ASSERT_NE(factory, nullptr);
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(vyxtest::Hex(factory->CreateInstance(row.outer, *row.riid, &out)),
                  vyxtest::Hex(row.want));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IVYXEFSAgent2, nullptr), E_POINTER);
        factory->Release();
        EXPECT_EQ(server.canUnloadNow(), S_OK) << "no lock left behind";
        EXPECT_EQ(outer.refs, 1);
        EXPECT_EQ(outer.queries, 0) << "refused before any object is made";
    }
}

class AggregationTest : public ComServerTest {
protected:
    void Aggregate(OuterObject& outer) {
        IClassFactory* factory = server.Factory();
        ASSERT_NE(factory, nullptr);
        ASSERT_EQ(
            factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
        factory->Release();
        ASSERT_NE(outer.inner, nullptr);
        ASSERT_NE(outer.inner, static_cast<IUnknown*>(&outer));
        EXPECT_EQ(outer.refs, 1) << "the aggregate does not count its outer object";
    }
};

TEST_F(AggregationTest, TheAggregatesOwnUnknownCountsOnlyTheAggregate) {
    OuterObject outer(true);
    Aggregate(outer);
    EXPECT_EQ(CountOf(outer.inner), 1u);
    EXPECT_EQ(server.canUnloadNow(), S_FALSE) << "the aggregate holds the module";

    IUnknown* self = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
    EXPECT_EQ(self, outer.inner) << "its own IUnknown";
    EXPECT_EQ(CountOf(outer.inner), 2u);
    EXPECT_EQ(self->Release(), 1u);
    EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(AggregationTest, TheAgentsInterfacesCountTheOuterObject) {
    OuterObject outer(true);
    Aggregate(outer);

    IVYXEFSAgent* agent = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IVYXEFSAgent, reinterpret_cast<void**>(&agent)),
              S_OK);
    ASSERT_NE(agent, nullptr);
    EXPECT_NE(static_cast<IUnknown*>(agent), outer.inner) << "the contained agent's pointer";
    EXPECT_EQ(outer.refs, 2) << "the reference goes to the outer object";
    EXPECT_EQ(CountOf(outer.inner), 1u) << "not to the aggregate";

    EXPECT_EQ(agent->AddRef(), 3u);
    EXPECT_EQ(agent->Release(), 2u);

    // Through the agent, QueryInterface asks the outer object first.
    IUnknown* identity = nullptr;
    ASSERT_EQ(agent->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    IVYXEFSAgent2* agent2 = nullptr;
    ASSERT_EQ(agent->QueryInterface(IID_IVYXEFSAgent2, reinterpret_cast<void**>(&agent2)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(agent2), static_cast<IUnknown*>(agent));
    EXPECT_EQ(outer.refs, 3);
    agent2->Release();

    void* none = reinterpret_cast<void*>(0x1234);
    const int queriesBefore = outer.queries;
    EXPECT_EQ(agent->QueryInterface(kUnknownIid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(outer.queries, queriesBefore + 1);
    EXPECT_EQ(outer.refs, 2);

    EXPECT_EQ(agent->Release(), 1u);
    EXPECT_EQ(CountOf(outer.inner), 1u);
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(AggregationTest, WhatTheOuterObjectDeclinesTheAgentAnswersFromItsOwnTable) {
    OuterObject outer(false); // hands out nothing of the agent's
    Aggregate(outer);
    IDispatch* agent = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&agent)), S_OK);
    EXPECT_EQ(outer.refs, 2);

    void* out = nullptr;
    const int queriesBefore = outer.queries;
    ASSERT_EQ(agent->QueryInterface(IID_IVYXEFSAgent2, &out), S_OK);
    EXPECT_EQ(outer.queries, queriesBefore + 1) << "the outer object was asked first";
    EXPECT_EQ(out, static_cast<void*>(agent));
    EXPECT_EQ(outer.refs, 3) << "the fallback's reference also goes to the outer object";
    agent->Release();
    agent->Release();
    EXPECT_EQ(outer.refs, 1);
    outer.inner->Release();
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST(ComServerRace, EightThreadsAskingFirstGetTheSameClassObject) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LoadedServer server; // a fresh process attach each round
        ASSERT_TRUE(server.loaded());
        HANDLE start = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::vector<IClassFactory*> got(kThreads, nullptr);
        std::vector<HRESULT> results(kThreads, E_FAIL);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ::WaitForSingleObject(start, INFINITE);
                results[i] = server.getClassObject(CLSID_VYXEFSAgent, IID_IClassFactory,
                                                   reinterpret_cast<void**>(&got[i]));
            });
        }
        ::SetEvent(start);
        for (std::thread& thread : threads) {
            thread.join();
        }
        ::CloseHandle(start);
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(results[i], S_OK) << "thread " << i;
            EXPECT_EQ(got[i], got[0]) << "thread " << i;
        }
        ASSERT_NE(got[0], nullptr);
        EXPECT_EQ(CountOf(got[0]), kThreads + 1u) << "the cache and every thread";
        for (IClassFactory* factory : got) {
            factory->Release();
        }
        EXPECT_EQ(server.canUnloadNow(), S_OK);
    }
}

} // namespace
