// The proxy part seen from inside: the IID lookup the run time searches the
// tables with, the proxy/stub class object, and the unloading test that counts
// the proxies and stubs made from it.

#include "proxy/proxy.h"
#include "proxy/proxy_lookup.h"

#include "tests/proxy/fake_agent.h"
#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

namespace {

std::string GuidText(const GUID& guid) {
    wchar_t text[40];
    ::StringFromGUID2(guid, text, 40);
    return vyxtest::Narrow(text);
}

GUID WithByte(GUID guid, size_t index, int delta) {
    auto* bytes = reinterpret_cast<unsigned char*>(&guid);
    bytes[index] = static_cast<unsigned char>(bytes[index] + delta);
    return guid;
}

struct LookupCase {
    const char* name;
    GUID iid;
    int wantFound;
    int wantIndex; // when found
};

TEST(LookupProxyIndex, FindsExactlyTheTwoInterfacesInTheirTableOrder) {
    const LookupCase cases[] = {
        {"IVYXEFSAgent2", IID_IVYXEFSAgent2, 1, 0},
        {"IVYXEFSAgent", IID_IVYXEFSAgent, 1, 1},
        {"IUnknown", IID_IUnknown, 0, 0},
        {"IDispatch", IID_IDispatch, 0, 0},
        {"the agent's CLSID", CLSID_VYXEFSAgent, 0, 0},
        {"the type library's LIBID", LIBID_VYXFSALib, 0, 0},
        {"null GUID", GUID_NULL, 0, 0},
        {"IVYXEFSAgent2, last byte + 1", WithByte(IID_IVYXEFSAgent2, 15, +1), 0, 0},
        {"IVYXEFSAgent2, last byte - 1", WithByte(IID_IVYXEFSAgent2, 15, -1), 0, 0},
        {"IVYXEFSAgent2, first byte + 1", WithByte(IID_IVYXEFSAgent2, 0, +1), 0, 0},
        {"IVYXEFSAgent2, first byte - 1", WithByte(IID_IVYXEFSAgent2, 0, -1), 0, 0},
        {"IVYXEFSAgent, last byte + 1", WithByte(IID_IVYXEFSAgent, 15, +1), 0, 0},
        {"IVYXEFSAgent, last byte - 1", WithByte(IID_IVYXEFSAgent, 15, -1), 0, 0},
        {"IVYXEFSAgent, first byte + 1", WithByte(IID_IVYXEFSAgent, 0, +1), 0, 0},
        {"IVYXEFSAgent, first byte - 1", WithByte(IID_IVYXEFSAgent, 0, -1), 0, 0},
        // Data1 is stored little-endian: these differ from an IID only in the byte
        // that the memory comparison sees last within Data1.
        {"IVYXEFSAgent2, Data1 high byte + 1", WithByte(IID_IVYXEFSAgent2, 3, +1), 0, 0},
        {"IVYXEFSAgent, Data1 high byte - 1", WithByte(IID_IVYXEFSAgent, 3, -1), 0, 0},
        {"between the two", WithByte(IID_IVYXEFSAgent2, 0, 0x50), 0, 0},
        {"all bytes 0xFF",
         {0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}},
         0,
         0},
    };
    for (const auto& row : cases) {
        const int untouched = -7;
        int index = untouched;
        const int found = LookupProxyIndex(&row.iid, &index);
        EXPECT_EQ(found, row.wantFound) << row.name << " " << GuidText(row.iid);
        EXPECT_EQ(index, row.wantFound ? row.wantIndex : untouched)
            << row.name << ": the index is written only when found";
    }
}

TEST(ProxyGetClassObject, AnswersOnlyForTheProxyStubClass) {
    vyxtest::ComApartment apartment;
    ASSERT_HRESULT_SUCCEEDED(apartment.result());

    IPSFactoryBuffer* factory = nullptr;
    ASSERT_EQ(ProxyGetClassObject(IID_IVYXEFSAgent2, IID_IPSFactoryBuffer,
                                  reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_NE(factory, nullptr);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(
        ProxyGetClassObject(IID_IVYXEFSAgent2, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
        S_OK);
    ASSERT_NE(unknown, nullptr);
    IUnknown* factoryUnknown = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&factoryUnknown)),
              S_OK);
    EXPECT_EQ(unknown, factoryUnknown) << "one factory buffer serves every request";
    factoryUnknown->Release();
    unknown->Release();
    factory->Release();

    struct Refused {
        const char* name;
        CLSID clsid;
    };
    for (const auto& row : {Refused{"the agent's CLSID", CLSID_VYXEFSAgent},
                            Refused{"IDispatch", IID_IDispatch}, Refused{"null GUID", GUID_NULL}}) {
        void* out = reinterpret_cast<void*>(1);
        const HRESULT hr = ProxyGetClassObject(row.clsid, IID_IPSFactoryBuffer, &out);
        EXPECT_NE(hr, S_OK) << row.name;
        EXPECT_EQ(out, nullptr) << row.name;
    }

    EXPECT_EQ(ProxyGetClassObject(IID_IVYXEFSAgent2, IID_IPSFactoryBuffer, nullptr), E_POINTER);
}

// The factory counts every proxy and stub it made; the stubs' Release slot must
// give the count back, or the DLL could never unload.
TEST(ProxyCanUnloadNow, AnswersNoWhileProxiesOrStubsLiveAndYesAfter) {
    vyxtest::ComApartment apartment;
    ASSERT_HRESULT_SUCCEEDED(apartment.result());
    // The stubs live in module memory, as in the DLL.
    vyxtest::RunningModule module;
    ASSERT_EQ(module.result(), S_OK);
    ASSERT_EQ(ProxyCanUnloadNow(), S_OK) << "nothing handed out yet";

    IPSFactoryBuffer* factory = nullptr;
    ASSERT_EQ(ProxyGetClassObject(IID_IVYXEFSAgent2, IID_IPSFactoryBuffer,
                                  reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(ProxyCanUnloadNow(), S_FALSE) << "the factory is held";

    vyxtest::FakeAgent agent;
    agent.AddRef();
    for (const auto& [name, iid] : {std::pair{"IVYXEFSAgent2", IID_IVYXEFSAgent2},
                                    std::pair{"IVYXEFSAgent", IID_IVYXEFSAgent}}) {
        IRpcStubBuffer* stub = nullptr;
        ASSERT_EQ(factory->CreateStub(iid, &agent, &stub), S_OK) << name;
        ASSERT_NE(stub, nullptr) << name;
        EXPECT_EQ(stub->IsIIDSupported(iid), stub) << name;

        IUnknown* proxyInterface = nullptr;
        IRpcProxyBuffer* proxy = nullptr;
        vyxtest::FakeAgent outer; // stands for the proxy manager
        ASSERT_EQ(
            factory->CreateProxy(&outer, iid, &proxy, reinterpret_cast<void**>(&proxyInterface)),
            S_OK)
            << name;
        ASSERT_NE(proxy, nullptr) << name;

        factory->Release();
        factory = nullptr;
        EXPECT_EQ(ProxyCanUnloadNow(), S_FALSE) << name << ": a proxy and a stub live";

        // The interface pointer holds a reference on the outer object, as the
        // proxy manager's own interfaces do.
        proxyInterface->Release();
        proxy->Release();
        EXPECT_EQ(ProxyCanUnloadNow(), S_FALSE) << name << ": the stub lives";
        stub->Disconnect();
        EXPECT_EQ(stub->Release(), 0u) << name;
        EXPECT_EQ(ProxyCanUnloadNow(), S_OK) << name << ": everything released";
        EXPECT_EQ(outer.references(), 0u) << name;

        ASSERT_EQ(ProxyGetClassObject(IID_IVYXEFSAgent2, IID_IPSFactoryBuffer,
                                      reinterpret_cast<void**>(&factory)),
                  S_OK);
    }
    factory->Release();
    EXPECT_EQ(ProxyCanUnloadNow(), S_OK);
    EXPECT_EQ(agent.Release(), 0u) << "the stubs released the object they served";
}

// The stub holds the object it serves until it is disconnected, and holds the
// one it is connected to next in its place; it refuses to connect to none.
TEST(ProxyStub, DisconnectLetsGoOfTheObjectAndConnectTakesTheNextOne) {
    vyxtest::ComApartment apartment;
    ASSERT_HRESULT_SUCCEEDED(apartment.result());
    vyxtest::RunningModule module;
    ASSERT_EQ(module.result(), S_OK);
    IPSFactoryBuffer* factory = nullptr;
    ASSERT_EQ(ProxyGetClassObject(IID_IVYXEFSAgent2, IID_IPSFactoryBuffer,
                                  reinterpret_cast<void**>(&factory)),
              S_OK);
    vyxtest::FakeAgent first;
    vyxtest::FakeAgent next;
    first.AddRef();
    IRpcStubBuffer* stub = nullptr;
    ASSERT_EQ(factory->CreateStub(IID_IVYXEFSAgent2, &first, &stub), S_OK);
    factory->Release();
    EXPECT_GT(first.references(), 1u) << "the stub holds the object it serves";
    stub->Disconnect();
    EXPECT_EQ(first.references(), 1u) << "a disconnected stub holds nothing";

    EXPECT_EQ(stub->Connect(nullptr), E_POINTER);
    ASSERT_EQ(stub->Connect(&next), S_OK);
    EXPECT_GT(next.references(), 0u) << "the stub holds the object it was connected to";
    EXPECT_EQ(first.references(), 1u);
    stub->Disconnect();
    EXPECT_EQ(next.references(), 0u) << "a disconnected stub holds nothing";
    EXPECT_EQ(stub->Release(), 0u);
    EXPECT_EQ(first.Release(), 0u);
    EXPECT_EQ(ProxyCanUnloadNow(), S_OK);
}

} // namespace
