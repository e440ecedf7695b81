// Calls on the agent's interfaces from one single-threaded apartment to another,
// through the proxies and stubs of the built vyxfsa.dll. ProxyRegister writes
// the entries that lead COM to the DLL; from there COM loads the DLL by its
// registered path and uses only its exports.

#include "proxy/proxy.h"

#include "tests/proxy/fake_agent.h"
#include "tests/proxy/serving_apartment.h"
#include "tests/support/registered_type_library.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <climits>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using vyxtest::ArrivedCall;
using vyxtest::ArrivedString;
using vyxtest::FakeAgent;

using vyxtest::kAgent2Iid;
using vyxtest::kAgentIid;

std::string InterfaceKey(const std::string& iid) {
    return "Interface\\" + iid;
}
std::string ProxyStubClassKey() {
    return "CLSID\\" + kAgent2Iid;
}

std::optional<std::string> ReadString(const std::string& path, const char* valueName) {
    return vyxtest::ReadRegistryString(HKEY_CLASSES_ROOT, path, valueName ? valueName : "");
}

bool SameText(const std::optional<std::string>& got, const std::string& want) {
    return got && ::lstrcmpiA(got->c_str(), want.c_str()) == 0;
}

std::string Show(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "(missing)";
}

// The proxy part's registry keys, which the tests put back as they were.
std::vector<std::string> ProxyEntryKeys() {
    return {InterfaceKey(kAgent2Iid), InterfaceKey(kAgentIid), ProxyStubClassKey()};
}

// The built DLL, loaded so that the proxy part registers its file, as the DLL's
// entry point would have it record its instance handle.
class RegisteredDll {
public:
    RegisteredDll() : dll_(::LoadLibraryA(vyxtest::BuiltDllPath().c_str())) {
        if (!dll_) {
            return;
        }
        ProxyEntryHook(dll_.get(), DLL_PROCESS_ATTACH, nullptr);
        registerResult_ = ProxyRegister();
    }
    ~RegisteredDll() {
        if (registerResult_ == S_OK) {
            ProxyUnregister();
        }
    }
    RegisteredDll(const RegisteredDll&) = delete;
    RegisteredDll& operator=(const RegisteredDll&) = delete;

    HMODULE handle() const { return dll_.get(); }
    HRESULT registerResult() const { return registerResult_; }
    std::string path() const {
        char path[MAX_PATH * 4];
        const DWORD length = ::GetModuleFileNameA(dll_.get(), path, sizeof path);
        return std::string(path, length);
    }
    // The DLL's own unloading test, which consults its proxy part.
    HRESULT CanUnloadNow() const {
        auto function = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(::GetProcAddress(dll_.get(), "DllCanUnloadNow")));
        return function ? function() : E_UNEXPECTED;
    }

private:
    vyx::plain::UniqueLibrary dll_;
    HRESULT registerResult_ = E_UNEXPECTED;
};

// The module whose image holds `address`, or null.
HMODULE ModuleOf(const void* address) {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(address), &module);
    return module;
}

const void* VtableOf(const void* object) {
    return *static_cast<const void* const*>(object);
}

// A thread with its own single-threaded apartment that exports an object as
// IVYXEFSAgent2 and serves calls on it until the apartment object goes.
using AgentApartment = vyxtest::ServingApartment<>;

TEST(ProxyRegistration, EntersBothInterfacesAndTheProxyStubClassThenRemovesThem) {
    vyxtest::RegistryRestorePoint saved(HKEY_CLASSES_ROOT, ProxyEntryKeys());
    std::string dllPath;
    {
        RegisteredDll dll;
        ASSERT_NE(dll.handle(), nullptr) << vyxtest::BuiltDllPath();
        ASSERT_EQ(dll.registerResult(), S_OK);
        dllPath = dll.path();

        struct Entry {
            std::string key;
            const char* value; // null: the default value
            std::string want;
        };
        const Entry entries[] = {
            {InterfaceKey(kAgent2Iid), nullptr, "IVYXEFSAgent2"},
            {InterfaceKey(kAgent2Iid) + "\\ProxyStubClsid32", nullptr, kAgent2Iid},
            {InterfaceKey(kAgent2Iid) + "\\NumMethods", nullptr, "13"},
            {InterfaceKey(kAgentIid), nullptr, "IVYXEFSAgent"},
            {InterfaceKey(kAgentIid) + "\\ProxyStubClsid32", nullptr, kAgent2Iid},
            {InterfaceKey(kAgentIid) + "\\NumMethods", nullptr, "12"},
            {ProxyStubClassKey() + "\\InprocServer32", nullptr, dllPath},
            {ProxyStubClassKey() + "\\InprocServer32", "ThreadingModel", "Both"},
        };
        for (const auto& row : entries) {
            const auto got = ReadString(row.key, row.value);
            EXPECT_TRUE(SameText(got, row.want))
                << "HKCR\\" << row.key << " " << (row.value ? row.value : "(default)")
                << ": want \"" << row.want << "\", got " << Show(got);
        }
        EXPECT_TRUE(SameText(dllPath, vyxtest::BuiltDllPath()))
            << "registered the DLL whose instance the entry hook recorded: " << dllPath;

        ASSERT_EQ(ProxyUnregister(), S_OK);
        for (const std::string& path : ProxyEntryKeys()) {
            EXPECT_FALSE(vyxtest::RegistryKeyExists(HKEY_CLASSES_ROOT, path))
                << "HKCR\\" << path << " left after ProxyUnregister";
        }
    }
}

class MarshalledAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(dll_.handle(), nullptr) << vyxtest::BuiltDllPath();
        ASSERT_EQ(dll_.registerResult(), S_OK);
        ASSERT_HRESULT_SUCCEEDED(apartment_.result());
        server_ = std::make_unique<AgentApartment>(&agent_);
        ASSERT_EQ(server_->marshalResult(), S_OK) << "the stub comes from the DLL's factory";
        ASSERT_EQ(server_->Unmarshal(&agent2_), S_OK) << "the proxy comes from the DLL's factory";
        ASSERT_NE(agent2_, nullptr);
        ASSERT_EQ(agent2_->QueryInterface(IID_IVYXEFSAgent, reinterpret_cast<void**>(&agent1_)),
                  S_OK);
    }
    void TearDown() override {
        ReleaseProxies();
        server_.reset();
    }
    void ReleaseProxies() {
        if (agent1_) {
            agent1_->Release();
            agent1_ = nullptr;
        }
        if (agent2_) {
            agent2_->Release();
            agent2_ = nullptr;
        }
    }

    vyxtest::RegistryRestorePoint saved_{HKEY_CLASSES_ROOT, ProxyEntryKeys()};
    RegisteredDll dll_;
    vyxtest::ComApartment apartment_;
    FakeAgent agent_;
    std::unique_ptr<AgentApartment> server_;
    IVYXEFSAgent2* agent2_ = nullptr;
    IVYXEFSAgent* agent1_ = nullptr;
};

TEST_F(MarshalledAgent, GoesThroughTheDllsOwnProxiesAndStubs) {
    for (const auto& [name, iid] : {std::pair{"IVYXEFSAgent2", IID_IVYXEFSAgent2},
                                    std::pair{"IVYXEFSAgent", IID_IVYXEFSAgent}}) {
        CLSID proxyStubClass = GUID_NULL;
        ASSERT_EQ(::CoGetPSClsid(iid, &proxyStubClass), S_OK) << name;
        EXPECT_TRUE(proxyStubClass == IID_IVYXEFSAgent2)
            << name << ": the proxy/stub class is the IID of IVYXEFSAgent2";
    }
    EXPECT_NE(static_cast<void*>(agent2_), static_cast<IVYXEFSAgent2*>(&agent_))
        << "the caller holds a proxy, not the object";
    EXPECT_EQ(ModuleOf(VtableOf(agent2_)), dll_.handle())
        << "IVYXEFSAgent2's proxy vtable lies in the built DLL";
    EXPECT_EQ(ModuleOf(VtableOf(agent1_)), dll_.handle())
        << "IVYXEFSAgent's proxy vtable lies in the built DLL";
}

ArrivedString Units(const wchar_t* units, size_t length) {
    return std::wstring(units, length);
}

std::wstring LongText(size_t length) {
    std::wstring text(length, L'\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<wchar_t>(L'A' + i % 26);
    }
    return text;
}

struct MethodCase {
    const char* name;
    int slot;
    std::vector<ArrivedString> strings;
    std::optional<LONG> number;
    HRESULT result;
};

const ArrivedString nullString = std::nullopt;
const ArrivedString emptyString = std::wstring();
const ArrivedString embeddedNuls = Units(L"a\0b\0\0c", 6);
const ArrivedString nonAscii = std::wstring(L"\u00e9t\u00e9 \u65e5\u672c \U0001F600 \u0416");
const ArrivedString loneSurrogates = Units(L"\xD800x\xDC00", 3);

const std::vector<MethodCase>& MethodCases() {
    static const std::vector<MethodCase> cases = {
        {"Move_File plain", 7, {L"C:\\data\\old.txt", L"C:\\data\\new.txt"}, 1, S_OK},
        {"Move_File empty and null", 7, {emptyString, nullString}, -1, HRESULT(0x80070002)},
        {"Move_File long and non-ASCII", 7, {LongText(100000), nonAscii}, LONG_MIN, S_FALSE},
        {"Create_Folder plain", 8, {L"C:\\data\\sub"}, std::nullopt, HRESULT(0x800700B7)},
        {"Create_Folder null", 8, {nullString}, std::nullopt, E_INVALIDARG},
        {"Delete_File embedded NULs", 9, {embeddedNuls}, std::nullopt, HRESULT(5)},
        {"Copy_File plain", 10, {L"a.txt", L"b.txt"}, LONG_MAX, HRESULT(0x80070050)},
        {"Copy_File non-ASCII and lone surrogates",
         10,
         {nonAscii, loneSurrogates},
         0,
         HRESULT(183)},
        {"CheckWhetherFileExists plain", 11, {L"C:\\data"}, std::nullopt, S_FALSE},
        {"CheckWhetherFileExists empty", 11, {emptyString}, std::nullopt, E_FAIL},
        {"WriteStrValToHKLM plain",
         12,
         {L"Software\\Vyx", L"InstallDir", L"C:\\Program Files\\Vyx"},
         std::nullopt,
         S_OK},
        {"WriteStrValToHKLM empty and null",
         12,
         {emptyString, nullString, emptyString},
         std::nullopt,
         HRESULT(2)},
        {"WriteStrValToHKLM embedded NULs, non-ASCII, lone surrogates",
         12,
         {embeddedNuls, nonAscii, loneSurrogates},
         std::nullopt,
         HRESULT(0x80070005)},
        {"WriteStrValToHKLM long",
         12,
         {LongText(100000), LongText(65537), L"x"},
         std::nullopt,
         HRESULT(0x7FFFFFFF)},
    };
    return cases;
}

vyxtest::TestBstr MakeBstr(const ArrivedString& text) {
    if (!text) {
        return vyxtest::TestBstr();
    }
    return vyxtest::TestBstr::FromUnits(text->data(), static_cast<UINT>(text->size()));
}

HRESULT Call(IVYXEFSAgent* agent, const MethodCase& row, const std::vector<BSTR>& s) {
    switch (row.slot) {
    case 7:
        return agent->Move_File(s[0], s[1], *row.number);
    case 8:
        return agent->Create_Folder(s[0]);
    case 9:
        return agent->Delete_File(s[0]);
    case 10:
        return agent->Copy_File(s[0], s[1], *row.number);
    case 11:
        return agent->CheckWhetherFileExists(s[0]);
    case 12:
        return static_cast<IVYXEFSAgent2*>(agent)->WriteStrValToHKLM(s[0], s[1], s[2]);
    }
    return E_UNEXPECTED;
}

std::string Describe(const ArrivedString& text) {
    if (!text) {
        return "null";
    }
    std::string out = std::to_string(text->size()) + " units";
    if (text->size() <= 40) {
        out += " [";
        for (size_t i = 0; i < text->size(); ++i) {
            out += (i ? " " : "") + vyxtest::Hex((*text)[i]);
        }
        out += "]";
    }
    return out;
}

void ExpectArrivedUnchanged(FakeAgent& agent, IVYXEFSAgent* proxy, const MethodCase& row,
                            const char* through) {
    std::vector<vyxtest::TestBstr> owned;
    std::vector<BSTR> args;
    for (const auto& text : row.strings) {
        owned.push_back(MakeBstr(text));
        args.push_back(owned.back().get());
    }
    agent.SetResult(row.result);
    const HRESULT got = Call(proxy, row, args);
    const ArrivedCall call = agent.TakeCall();

    EXPECT_EQ(vyxtest::Hex(got), vyxtest::Hex(row.result))
        << row.name << " through " << through << ": the HRESULT comes back unchanged";
    EXPECT_EQ(call.slot, row.slot) << row.name << " through " << through;
    ASSERT_EQ(call.strings.size(), row.strings.size()) << row.name << " through " << through;
    for (size_t i = 0; i < row.strings.size(); ++i) {
        EXPECT_TRUE(call.strings[i] == row.strings[i])
            << row.name << " through " << through << ", string " << i << ": want "
            << Describe(row.strings[i]) << ", got " << Describe(call.strings[i]);
    }
    EXPECT_EQ(call.number, row.number) << row.name << " through " << through;
}

TEST_F(MarshalledAgent, EveryMethodsArgumentsAndResultArriveUnchangedThroughIVYXEFSAgent2) {
    for (const auto& row : MethodCases()) {
        ExpectArrivedUnchanged(agent_, agent2_, row, "IVYXEFSAgent2");
    }
}

TEST_F(MarshalledAgent, InheritedMethodsArriveUnchangedThroughIVYXEFSAgent) {
    for (const auto& row : MethodCases()) {
        if (row.slot < 12) {
            ExpectArrivedUnchanged(agent_, agent1_, row, "IVYXEFSAgent");
        }
    }
}

TEST_F(MarshalledAgent, IDispatchCallsPassThroughToTheObject) {
    UINT count = 0;
    EXPECT_EQ(agent2_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, FakeAgent::typeInfoCount);
    EXPECT_EQ(agent_.TakeCall().slot, 3) << "GetTypeInfoCount";

    LPOLESTR names[] = {const_cast<LPOLESTR>(L"WriteStrValToHKLM"),
                        const_cast<LPOLESTR>(L"keyName")};
    DISPID ids[2] = {};
    EXPECT_EQ(agent1_->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), S_OK);
    const ArrivedCall call = agent_.TakeCall();
    EXPECT_EQ(call.slot, 5) << "GetIDsOfNames";
    ASSERT_EQ(call.strings.size(), 2u);
    EXPECT_TRUE(call.strings[0] == ArrivedString(L"WriteStrValToHKLM"));
    EXPECT_TRUE(call.strings[1] == ArrivedString(L"keyName"));
    EXPECT_EQ(ids[0], FakeAgent::firstDispid);
    EXPECT_EQ(ids[1], FakeAgent::firstDispid + 1);
}

TEST_F(MarshalledAgent, ReleasesTheObjectAndLetsTheDllUnloadOnceTheProxiesGo) {
    EXPECT_EQ(dll_.CanUnloadNow(), S_FALSE) << "proxies and stubs of the DLL are alive";
    ReleaseProxies();
    server_.reset();
    EXPECT_EQ(agent_.references(), 0u) << "the stubs let go of the object";
    EXPECT_EQ(dll_.CanUnloadNow(), S_OK) << "every proxy and stub is gone";
}

} // namespace
