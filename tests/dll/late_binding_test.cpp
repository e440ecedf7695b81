// Late binding through the built DLL: GetIDsOfNames and Invoke reach the six
// operations with the type library's DISPIDs, from the library in the DLL's
// own file whether the registry names it, names another file or nothing; a
// build without the library returns the loader's error from every call.

#include "tests/support/late_bound_names.h"
#include "tests/support/registered_type_library.h"
#include "tests/support/dispatch_arguments.h"
#include "tests/support/test_support.h"

// The interface's GUIDs are defined here: a black-box test links nothing of the DLL.
#include <initguid.h>

#include "vyxfsa.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(WINAPI*)();

// The DLL loaded afresh with one agent made through its class object.
class AgentFromDll {
public:
    explicit AgentFromDll(const std::string& path = vyxtest::BuiltDllPath())
        : module_(::LoadLibraryA(path.c_str())) {
        if (!module_) {
            ADD_FAILURE() << "cannot load " << path;
            return;
        }
        auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module_.get(), "DllGetClassObject")));
        canUnloadNow_ = reinterpret_cast<CanUnloadNowFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module_.get(), "DllCanUnloadNow")));
        IClassFactory* factory = nullptr;
        if (!getClassObject || FAILED(getClassObject(CLSID_VYXEFSAgent, IID_IClassFactory,
                                                     reinterpret_cast<void**>(&factory)))) {
            ADD_FAILURE() << "no class object";
            return;
        }
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&agent)),
                  S_OK);
        factory->Release();
    }
    ~AgentFromDll() {
        if (agent) {
            EXPECT_EQ(agent->Release(), 0u);
        }
        if (module_) {
            EXPECT_EQ(canUnloadNow_(), S_OK);
        }
    }
    AgentFromDll(const AgentFromDll&) = delete;
    AgentFromDll& operator=(const AgentFromDll&) = delete;

    IDispatch* agent = nullptr;

private:
    vyx::plain::UniqueLibrary module_;
    CanUnloadNowFunction canUnloadNow_ = nullptr;
};

vyxtest::GetIdsOfNamesCall GetIdsOfNamesOf(IDispatch* agent) {
    return [agent](LPOLESTR* names, UINT count, DISPID* ids) {
        return agent->GetIDsOfNames(IID_NULL, names, count, LOCALE_USER_DEFAULT, ids);
    };
}

HRESULT IdsOfNames(IDispatch* agent, std::vector<std::wstring> names, std::vector<DISPID>& ids) {
    return vyxtest::IdsOfNames(GetIdsOfNamesOf(agent), std::move(names), ids);
}

// Arguments of one late-bound call, in the method's order; held as VARIANTs.
using Arguments = vyxtest::DispatchArguments;

struct CallResult {
    HRESULT result;
    SCODE exceptionCode; // the method's own failure, when the result is DISP_E_EXCEPTION
};

CallResult Call(IDispatch* agent, DISPID memberId, const Arguments& arguments) {
    DISPPARAMS parameters = arguments.Parameters();
    VARIANT result;
    ::VariantInit(&result);
    EXCEPINFO exception{};
    UINT argumentError = 0;
    const HRESULT got = agent->Invoke(memberId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                      &parameters, &result, &exception, &argumentError);
    ::VariantClear(&result);
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    return {got, exception.scode};
}

// The elevated agent must not take its type information from whatever the
// registry (merged with the user's own classes) names: not registered, or
// registered as another file, the library in the DLL's file serves.
TEST(LateBindingWithoutRegistration, TheDllsOwnLibraryServesWhateverTheRegistryNames) {
    const struct {
        const char* what;
        const char* file; // null: no registration at all
    } rows[] = {
        {"no registration", nullptr},
        {"a registration that names another file", "C:\\planted\\vyxfsa.tlb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        vyxtest::RegistryRestorePoint saved(HKEY_CLASSES_ROOT, vyxtest::TypeLibraryKeys());
        vyxtest::DeleteRegistryTree(HKEY_CLASSES_ROOT, vyxtest::TypeLibraryKeys()[0]);
        if (row.file) {
            vyxtest::WriteRegistryTree(
                HKEY_CLASSES_ROOT, vyxtest::TypeLibraryKeys()[0],
                vyxtest::RegistryTree{{{"1.0\\0\\win32", {{"", vyxtest::StringValue(row.file)}}}}});
        }
        vyxtest::ComApartment apartment;
        ASSERT_TRUE(FAILED(vyxtest::RegisteredLibraryLoadResult()))
            << "the registry must not lead to the library for this test to mean anything";
        AgentFromDll dll;
        ASSERT_NE(dll.agent, nullptr);
        std::vector<DISPID> ids;
        EXPECT_EQ(vyxtest::Hex(IdsOfNames(dll.agent, {L"Copy_File", L"bFailIfExists"}, ids)),
                  vyxtest::Hex(S_OK));
        EXPECT_EQ(ids, (std::vector<DISPID>{4, 2}));
        ITypeInfo* typeInfo = nullptr;
        EXPECT_EQ(vyxtest::Hex(dll.agent->GetTypeInfo(0, 0, &typeInfo)), vyxtest::Hex(S_OK));
        if (typeInfo) {
            typeInfo->Release();
        }
        vyxtest::ScratchDirectory scratch("unregistered");
        const std::string file = scratch / "gone.txt";
        vyxtest::WriteFileText(file, "x");
        EXPECT_EQ(vyxtest::Hex(Call(dll.agent, 3, Arguments().Text(file)).result),
                  vyxtest::Hex(S_OK));
        EXPECT_FALSE(vyxtest::PathExists(file)) << "Delete_File was not reached";
    }
}

// A build whose file carries no type library: with the library registered all
// the same, every call returns the file loader's error, and each tries again.
TEST(LateBindingWithoutTypeLibrary, EveryCallReturnsTheLoadersErrorWhateverIsRegistered) {
    const std::string variant = vyxtest::ProgramDirectory() + "\\vyxfsa_no_type_library.dll";
    vyxtest::ComApartment apartment;
    vyxtest::RegisteredTypeLibrary registered;
    ASSERT_EQ(registered.result(), S_OK);
    vyx::plain::ComPtr<ITypeLib> none;
    const HRESULT loaderError =
        ::LoadTypeLibEx(vyxtest::Widen(variant).c_str(), REGKIND_NONE, none.put());
    ASSERT_TRUE(FAILED(loaderError));
    AgentFromDll dll(variant);
    ASSERT_NE(dll.agent, nullptr);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ITypeInfo* typeInfo = reinterpret_cast<ITypeInfo*>(0x1234);
        EXPECT_EQ(vyxtest::Hex(dll.agent->GetTypeInfo(0, 0, &typeInfo)), vyxtest::Hex(loaderError));
        EXPECT_EQ(typeInfo, nullptr);
        std::vector<DISPID> ids;
        EXPECT_EQ(vyxtest::Hex(IdsOfNames(dll.agent, {L"Delete_File"}, ids)),
                  vyxtest::Hex(loaderError));
        EXPECT_EQ(vyxtest::Hex(Call(dll.agent, 3, Arguments().Text("x")).result),
                  vyxtest::Hex(loaderError));
    }
    UINT count = 0;
    EXPECT_EQ(dll.agent->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

class LateBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(registered.result(), S_OK);
        ASSERT_NE(dll.agent, nullptr);
    }

    vyxtest::ComApartment apartment;
    vyxtest::RegisteredTypeLibrary registered;
    AgentFromDll dll;
    vyxtest::ScratchDirectory scratch{"late"};
};

TEST_F(LateBindingTest, NamesResolveToTheTypeLibrarysDispids) {
    vyxtest::ExpectLateBoundNames(GetIdsOfNamesOf(dll.agent));
}

TEST_F(LateBindingTest, InvokeMovesCopiesDeletesAndCreates) {
    const std::string source = scratch / "source.txt";
    vyxtest::WriteFileText(source, "payload");

    EXPECT_EQ(
        Call(dll.agent, 4, Arguments().Text(source).Text(scratch / "copy.txt").Number(1)).result,
        S_OK);
    EXPECT_EQ(vyxtest::ReadFileText(scratch / "copy.txt"), "payload");

    EXPECT_EQ(Call(dll.agent, 1,
                   Arguments().Text(scratch / "copy.txt").Text(scratch / "moved.txt").Number(0))
                  .result,
              S_OK);
    EXPECT_FALSE(vyxtest::PathExists(scratch / "copy.txt"));
    EXPECT_EQ(vyxtest::ReadFileText(scratch / "moved.txt"), "payload");

    EXPECT_EQ(Call(dll.agent, 3, Arguments().Text(scratch / "moved.txt")).result, S_OK);
    EXPECT_FALSE(vyxtest::PathExists(scratch / "moved.txt"));

    EXPECT_EQ(Call(dll.agent, 2, Arguments().Text(scratch / "folder")).result, S_OK);
    EXPECT_TRUE(vyxtest::PathExists(scratch / "folder"));

    EXPECT_EQ(Call(dll.agent, 5, Arguments().Text(source)).result, S_OK);
    EXPECT_TRUE(vyxtest::PathExists(source)) << "the test changes nothing";
}

TEST_F(LateBindingTest, InvokeWritesAStringValueUnderHklm) {
    vyxtest::ScratchRegistryKey key(HKEY_LOCAL_MACHINE, "late");
    EXPECT_EQ(
        Call(dll.agent, 6, Arguments().Text(key.path() + "\\Sub").Text("Name").Text("text")).result,
        S_OK);
    const vyxtest::RegistryTree tree = vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, key.path());
    vyxtest::RegistryTree want;
    want.keys[""];
    want.keys["Sub"]["Name"] = vyxtest::StringValue("text");
    EXPECT_EQ(tree, want) << vyxtest::DescribeDifference(want, tree);
}

TEST_F(LateBindingTest, AMethodsFailureArrivesAsItsException) {
    for (DISPID memberId : {2, 3, 5}) {
        SCOPED_TRACE("null name to DISPID " + std::to_string(memberId));
        const CallResult got = Call(dll.agent, memberId, Arguments().NullText());
        EXPECT_EQ(vyxtest::Hex(got.result), vyxtest::Hex(DISP_E_EXCEPTION));
        EXPECT_EQ(vyxtest::Hex(got.exceptionCode), vyxtest::Hex(E_INVALIDARG));
    }
    // A Win32 failure as an HRESULT of the Win32 facility passes through as well.
    const CallResult moved = Call(
        dll.agent, 1, Arguments().Text(scratch / "missing.txt").Text(scratch / "to.txt").Number(0));
    EXPECT_EQ(vyxtest::Hex(moved.result), vyxtest::Hex(DISP_E_EXCEPTION));
    EXPECT_EQ(vyxtest::Hex(moved.exceptionCode), vyxtest::Hex(0x80070002));
}

TEST_F(LateBindingTest, NamedArgumentsReachTheirParameters) {
    const std::string source = scratch / "named-source.txt";
    vyxtest::WriteFileText(source, "named");
    std::vector<DISPID> ids;
    ASSERT_EQ(
        IdsOfNames(dll.agent, {L"Copy_File", L"destName", L"sourceName", L"bFailIfExists"}, ids),
        S_OK);
    // Named arguments in an order of the caller's choosing: rgvarg[i] goes with id i.
    VARIANT values[3];
    for (VARIANT& value : values) {
        ::VariantInit(&value);
    }
    V_VT(&values[0]) = VT_BSTR;
    V_BSTR(&values[0]) = ::SysAllocString(vyxtest::Widen(scratch / "named-copy.txt").c_str());
    V_VT(&values[1]) = VT_BSTR;
    V_BSTR(&values[1]) = ::SysAllocString(vyxtest::Widen(source).c_str());
    V_VT(&values[2]) = VT_I4;
    V_I4(&values[2]) = 0;
    DISPID named[3] = {ids[1], ids[2], ids[3]};
    DISPPARAMS parameters{values, named, 3, 3};
    EXPECT_EQ(dll.agent->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(vyxtest::ReadFileText(scratch / "named-copy.txt"), "named");
    for (VARIANT& value : values) {
        ::VariantClear(&value);
    }
}

// An outer object that hands out the aggregated agent's interfaces.
class OuterObject : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    LONG refs = 1;
    IUnknown* inner = nullptr;
};

TEST_F(LateBindingTest, AnAggregatedAgentIsCalledThroughItsContainedInterface) {
    IClassFactory* factory = nullptr;
    // The class object again, through the same loaded DLL.
    auto getClassObject = reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("vyxfsa.dll"), "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_EQ(
        getClassObject(CLSID_VYXEFSAgent, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    OuterObject outer;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    factory->Release();
    IDispatch* agent = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&agent)), S_OK);

    const std::string doomed = scratch / "doomed.txt";
    vyxtest::WriteFileText(doomed, "x");
    std::vector<DISPID> ids;
    ASSERT_EQ(IdsOfNames(agent, {L"Delete_File"}, ids), S_OK);
    EXPECT_EQ(Call(agent, ids[0], Arguments().Text(doomed)).result, S_OK);
    EXPECT_FALSE(vyxtest::PathExists(doomed));

    agent->Release();
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(outer.inner->Release(), 0u);
}

} // namespace
