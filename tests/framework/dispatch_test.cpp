// IDispatch from the module's TypeInfoCache: loading once from the TYPELIB
// resource of the module's own file (this program carries the DLL's resources)
// whatever the registry says, the name cache and the type information's own lookups, calls
// made through the slots of the pointer they arrive on, the loader's errors,
// the one release at shutdown, and first loads racing on several threads.

#include "vyxfsa.h"

#include "framework/dispatch.h"
#include "framework/platform.h"
#include "framework/server_module.h"
#include "framework/type_info_cache.h"
#include "server/object_creation.h"
#include "tests/framework/counted_type_library.h"
#include "tests/support/late_bound_names.h"
#include "tests/support/module_seams.h"
#include "tests/support/registered_type_library.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using vyx::agentTypeInfo;
using vyx::serverModule;
namespace platform = vyx::platform;

using vyxtest::CallCounter;
using vyxtest::FailNextCall;

// Termination-list entries for the agent's type information record.
int ReleaseEntries() {
    int count = 0;
    for (const vyx::TermFunctionNode* node = serverModule.termFunctions; node; node = node->next) {
        if (node->function == vyx::ReleaseTypeInfoCache &&
            node->argument == reinterpret_cast<DWORD_PTR>(&agentTypeInfo)) {
            ++count;
        }
    }
    return count;
}

int TermEntries() {
    int count = 0;
    for (const vyx::TermFunctionNode* node = serverModule.termFunctions; node; node = node->next) {
        ++count;
    }
    return count;
}

std::wstring ModuleFile(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

// What the platform's loader answers for the file of `module`, registering nothing.
HRESULT ModuleLibraryLoadResult(HMODULE module) {
    vyx::plain::ComPtr<ITypeLib> library;
    return ::LoadTypeLibEx(ModuleFile(module).c_str(), REGKIND_NONE, library.put());
}

// The started module's type library taken from the file of `module` while
// the object lives: kernel32's, say, which holds none.
class TypeLibraryModule {
public:
    explicit TypeLibraryModule(HMODULE module) : saved_(serverModule.typeLibInstance) {
        serverModule.typeLibInstance = module;
    }
    ~TypeLibraryModule() { serverModule.typeLibInstance = saved_; }
    TypeLibraryModule(const TypeLibraryModule&) = delete;
    TypeLibraryModule& operator=(const TypeLibraryModule&) = delete;

private:
    HMODULE saved_;
};

HMODULE ModuleWithoutTypeLibrary() {
    return ::GetModuleHandleA("kernel32.dll");
}

HRESULT ModuleGetIdsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
    return vyx::DispatchGetIDsOfNames(IID_NULL, names, count, 0, ids);
}

HRESULT IdsOfNames(std::vector<std::wstring> names, std::vector<DISPID>& ids) {
    return vyxtest::IdsOfNames(ModuleGetIdsOfNames, std::move(names), ids);
}

// The module started for a scope; loaded type information must be on its
// termination list when it stops.
class RunningModule {
public:
    RunningModule() = default;
    ~RunningModule() {
        EXPECT_FALSE(agentTypeInfo.typeInfo && ReleaseEntries() == 0)
            << "loaded type information must be on the termination list";
    }
    RunningModule(const RunningModule&) = delete;
    RunningModule& operator=(const RunningModule&) = delete;

private:
    vyxtest::RunningModule module_;
};

// A module whose file holds no type library: the library is registered, and
// still every call returns the file loader's error.
TEST(DispatchWithoutTypeLibrary, EveryCallReturnsTheLoadersErrorAndTheReleaseIsListedOnce) {
    const HRESULT loaderError = ModuleLibraryLoadResult(ModuleWithoutTypeLibrary());
    ASSERT_TRUE(FAILED(loaderError));
    vyxtest::RegisteredTypeLibrary registered;
    ASSERT_EQ(registered.result(), S_OK);
    const LONG blocksBefore = platform::Outstanding(platform::Resource::HeapBlock);
    const LONG bstrsBefore = platform::Outstanding(platform::Resource::Bstr);
    std::optional<RunningModule> module(std::in_place);
    std::optional<TypeLibraryModule> without(std::in_place, ModuleWithoutTypeLibrary());

    {
        CallCounter loads(platform::Call::LoadTypeLibEx);
        for (int attempt = 0; attempt < 4; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            ITypeInfo* typeInfo = reinterpret_cast<ITypeInfo*>(0x1234);
            EXPECT_EQ(vyxtest::Hex(vyx::DispatchGetTypeInfo(0, 0, &typeInfo)),
                      vyxtest::Hex(loaderError));
            EXPECT_EQ(typeInfo, nullptr);
            std::vector<DISPID> ids;
            EXPECT_EQ(vyxtest::Hex(IdsOfNames({L"Move_File"}, ids)), vyxtest::Hex(loaderError));
            DISPPARAMS none{};
            EXPECT_EQ(vyxtest::Hex(vyx::DispatchInvoke(nullptr, 1, IID_NULL, 0, DISPATCH_METHOD,
                                                       &none, nullptr, nullptr, nullptr)),
                      vyxtest::Hex(loaderError));
            EXPECT_EQ(ReleaseEntries(), 1) << "retries must not grow the termination list";
            EXPECT_EQ(TermEntries(), 1);
        }
        EXPECT_EQ(loads.count(), 12) << "every call tries to load again";
    }
    EXPECT_EQ(platform::Outstanding(platform::Resource::HeapBlock), blocksBefore + 1)
        << "only the node";
    EXPECT_EQ(platform::Outstanding(platform::Resource::Bstr), bstrsBefore);
    EXPECT_EQ(agentTypeInfo.typeInfo, nullptr);
    EXPECT_EQ(agentTypeInfo.nameCache, nullptr);

    // A later successful load, from this program's own file, keeps the one
    // entry and is released by it.
    without.reset();
    ITypeInfo* ours = nullptr;
    {
        std::vector<DISPID> ids;
        ASSERT_EQ(IdsOfNames({L"Move_File"}, ids), S_OK);
        EXPECT_EQ(ids[0], 1);
        EXPECT_EQ(ReleaseEntries(), 1);
        ASSERT_EQ(vyx::DispatchGetTypeInfo(0, 0, &ours), S_OK);
    }
    ASSERT_NE(agentTypeInfo.nameCache, nullptr);
    ours->AddRef();
    const ULONG countWhileLoaded = ours->Release();

    module.reset();
    EXPECT_EQ(agentTypeInfo.typeInfo, nullptr);
    EXPECT_EQ(agentTypeInfo.nameCache, nullptr);
    EXPECT_EQ(agentTypeInfo.nameCount, 0);
    ours->AddRef();
    EXPECT_EQ(ours->Release(), countWhileLoaded - 1) << "the record's one reference is gone";
    ours->Release();
    EXPECT_EQ(platform::Outstanding(platform::Resource::HeapBlock), blocksBefore)
        << "name cache and node freed";
    EXPECT_EQ(platform::Outstanding(platform::Resource::Bstr), bstrsBefore) << "member names freed";
}

TEST(DispatchWithoutTypeLibrary, AFailedPushIsRetriedByTheNextPass) {
    ASSERT_TRUE(FAILED(ModuleLibraryLoadResult(ModuleWithoutTypeLibrary())));
    RunningModule module;
    const TypeLibraryModule without(ModuleWithoutTypeLibrary());
    std::vector<DISPID> ids;
    {
        FailNextCall noNode(platform::Call::HeapAlloc);
        EXPECT_TRUE(FAILED(IdsOfNames({L"Move_File"}, ids)));
    }
    EXPECT_EQ(ReleaseEntries(), 0);
    EXPECT_TRUE(FAILED(IdsOfNames({L"Move_File"}, ids)));
    EXPECT_EQ(ReleaseEntries(), 1);
    EXPECT_TRUE(FAILED(IdsOfNames({L"Move_File"}, ids)));
    EXPECT_EQ(ReleaseEntries(), 1);
}

TEST(DispatchWithoutTypeLibrary, NullPointersAreRefusedWithoutALoad) {
    RunningModule module;
    CallCounter loads(platform::Call::LoadTypeLibEx);
    LPOLESTR name = const_cast<LPOLESTR>(L"Move_File");
    DISPID id = 0;
    EXPECT_EQ(vyx::DispatchGetTypeInfoCount(nullptr), E_POINTER);
    EXPECT_EQ(vyx::DispatchGetTypeInfo(0, 0, nullptr), E_POINTER);
    EXPECT_EQ(vyx::DispatchGetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
    EXPECT_EQ(vyx::DispatchGetIDsOfNames(IID_NULL, &name, 1, 0, nullptr), E_POINTER);
    EXPECT_EQ(loads.count(), 0);
    UINT count = 0;
    EXPECT_EQ(vyx::DispatchGetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u) << "one type description, loaded or not";
}

// A stand-in for the agent that records which slot a call reached, and with what.
class RecordingAgent final : public IVYXEFSAgent2 {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return Reached(3); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return Reached(4); }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return Reached(5);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return Reached(6);
    }
    HRESULT STDMETHODCALLTYPE Move_File(BSTR a, BSTR b, LONG n) override {
        return Reached(7, a, b, nullptr, n);
    }
    HRESULT STDMETHODCALLTYPE Create_Folder(BSTR a) override { return Reached(8, a); }
    HRESULT STDMETHODCALLTYPE Delete_File(BSTR a) override { return Reached(9, a); }
    HRESULT STDMETHODCALLTYPE Copy_File(BSTR a, BSTR b, LONG n) override {
        return Reached(10, a, b, nullptr, n);
    }
    HRESULT STDMETHODCALLTYPE CheckWhetherFileExists(BSTR a) override { return Reached(11, a); }
    HRESULT STDMETHODCALLTYPE WriteStrValToHKLM(BSTR a, BSTR b, BSTR c) override {
        return Reached(12, a, b, c);
    }

    int slot = 0;
    std::vector<std::wstring> strings;
    LONG number = -1;
    HRESULT answer = S_OK;

private:
    HRESULT Reached(int reached, BSTR a = nullptr, BSTR b = nullptr, BSTR c = nullptr,
                    LONG n = -1) {
        slot = reached;
        strings.clear();
        for (BSTR text : {a, b, c}) {
            if (text) {
                strings.emplace_back(text, ::SysStringLen(text));
            }
        }
        number = n;
        return answer;
    }
};

// The registry names another file for the library (as a per-user TypeLib key
// would, merged into HKEY_CLASSES_ROOT): the type information still comes
// from the module's own file.
class LoadedDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        vyxtest::WriteRegistryTree(
            HKEY_CLASSES_ROOT, "TypeLib\\" + vyxtest::kLibraryId,
            vyxtest::RegistryTree{
                {{"1.0\\0\\win32", {{"", vyxtest::StringValue("C:\\planted\\vyxfsa.tlb")}}}}});
        ASSERT_TRUE(FAILED(vyxtest::RegisteredLibraryLoadResult()));
    }

    vyxtest::RegistryRestorePoint saved{HKEY_CLASSES_ROOT, vyxtest::TypeLibraryKeys()};
    RunningModule module;
};

TEST_F(LoadedDispatchTest, LoadsOnceAndServesEveryIndexWithTheSameTypeInformation) {
    CallCounter loads(platform::Call::LoadTypeLibEx);
    ITypeInfo* first = nullptr;
    ITypeInfo* seventh = nullptr;
    ASSERT_EQ(vyx::DispatchGetTypeInfo(0, 0, &first), S_OK);
    ASSERT_EQ(vyx::DispatchGetTypeInfo(7, 0x409, &seventh), S_OK);
    EXPECT_EQ(loads.count(), 1);
    EXPECT_EQ(first, seventh);
    EXPECT_EQ(first, agentTypeInfo.typeInfo);

    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(first->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualIID(attributes->guid, IID_IVYXEFSAgent2));
    EXPECT_EQ(agentTypeInfo.nameCount, attributes->cFuncs) << "one entry per function";
    first->ReleaseTypeAttr(attributes);

    ITypeInfo2* second = nullptr;
    EXPECT_EQ(first->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&second)), S_OK);
    // Wine answers with the same object, whichever form the record keeps:
    // CountedLibraryTest tells the two apart.
    EXPECT_EQ(static_cast<ITypeInfo*>(second), first);
    second->Release();
    first->Release();
    seventh->Release();
}

TEST_F(LoadedDispatchTest, TheNameCacheHoldsEveryMethodWithItsDispid) {
    std::vector<DISPID> ids;
    ASSERT_EQ(IdsOfNames({L"Move_File"}, ids), S_OK);
    ASSERT_NE(agentTypeInfo.nameCache, nullptr);
    const LONG count = agentTypeInfo.nameCount;
    EXPECT_EQ(reinterpret_cast<const LONG*>(agentTypeInfo.nameCache)[-1], count)
        << "the entry count stands in front of the entries";
    const struct {
        const wchar_t* name;
        DISPID id;
    } methods[] = {{L"Move_File", 1}, {L"Create_Folder", 2},          {L"Delete_File", 3},
                   {L"Copy_File", 4}, {L"CheckWhetherFileExists", 5}, {L"WriteStrValToHKLM", 6}};
    for (const auto& method : methods) {
        const vyx::NameCacheEntry* entry = vyx::FindCachedName(agentTypeInfo, method.name);
        ASSERT_NE(entry, nullptr) << vyxtest::Narrow(method.name);
        EXPECT_EQ(entry->memberId, method.id) << vyxtest::Narrow(method.name);
        EXPECT_EQ(entry->nameLength, static_cast<LONG>(wcslen(method.name)));
    }
    EXPECT_EQ(vyx::FindCachedName(agentTypeInfo, L"move_file"), nullptr) << "case matters";
    EXPECT_EQ(vyx::FindCachedName(agentTypeInfo, L"Move_Fil"), nullptr) << "length matters";
}

TEST_F(LoadedDispatchTest, ResolvesMemberAndParameterNames) {
    vyxtest::ExpectLateBoundNames(ModuleGetIdsOfNames);
}

TEST_F(LoadedDispatchTest, ExactCaseComesFromTheCacheOtherCaseFromTheTypeInformation) {
    std::vector<DISPID> ids;
    ASSERT_EQ(IdsOfNames({L"Move_File"}, ids), S_OK);
    auto* entry =
        const_cast<vyx::NameCacheEntry*>(vyx::FindCachedName(agentTypeInfo, L"Move_File"));
    ASSERT_NE(entry, nullptr);
    entry->memberId = 99; // marks answers that come from the cache
    EXPECT_EQ(IdsOfNames({L"Move_File"}, ids), S_OK);
    EXPECT_EQ(ids, std::vector<DISPID>{99});
    EXPECT_EQ(IdsOfNames({L"move_file"}, ids), S_OK);
    EXPECT_EQ(ids, std::vector<DISPID>{1});
    // A miss hands the whole array to the type information.
    EXPECT_EQ(IdsOfNames({L"Move_File", L"lFlags"}, ids), S_OK);
    EXPECT_EQ(ids, (std::vector<DISPID>{1, 2}));
    entry->memberId = 1;
}

TEST_F(LoadedDispatchTest, NoNamesWritesNothing) {
    DISPID id = 0x5A5A;
    LPOLESTR name = const_cast<LPOLESTR>(L"Move_File");
    EXPECT_EQ(vyx::DispatchGetIDsOfNames(IID_NULL, &name, 0, 0, &id), S_OK);
    EXPECT_EQ(id, 0x5A5A);
    EXPECT_NE(agentTypeInfo.typeInfo, nullptr) << "the type information is loaded first";
}

struct InvokeCase {
    DISPID memberId;
    std::vector<std::wstring> strings; // in the method's order
    std::optional<LONG> number;        // the trailing long, where the method has one
    int wantSlot;
};

VARIANT StringArgument(const std::wstring& text) {
    VARIANT value;
    ::VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return value;
}

// Dispatch arguments stand in reverse order.
std::vector<VARIANT> Arguments(const InvokeCase& row) {
    std::vector<VARIANT> arguments;
    if (row.number) {
        VARIANT value;
        ::VariantInit(&value);
        V_VT(&value) = VT_I4;
        V_I4(&value) = *row.number;
        arguments.push_back(value);
    }
    for (auto text = row.strings.rbegin(); text != row.strings.rend(); ++text) {
        arguments.push_back(StringArgument(*text));
    }
    return arguments;
}

// Each method's DISPID with arguments it takes.
const InvokeCase kMethodCases[] = {
    {1, {L"from", L"to"}, 7, 7},       {2, {L"new folder"}, std::nullopt, 8},
    {3, {L"doomed"}, std::nullopt, 9}, {4, {L"source", L"copy"}, 1, 10},
    {5, {L"probe"}, std::nullopt, 11}, {6, {L"SOFTWARE\\Vyx", L"name", L"value"}, std::nullopt, 12},
};

TEST_F(LoadedDispatchTest, InvokeReachesEachMethodsSlotWithItsArguments) {
    for (const InvokeCase& row : kMethodCases) {
        SCOPED_TRACE("DISPID " + std::to_string(row.memberId));
        RecordingAgent agent;
        std::vector<VARIANT> arguments = Arguments(row);
        DISPPARAMS parameters{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
        VARIANT result;
        ::VariantInit(&result);
        EXCEPINFO exception{};
        UINT argumentError = 0;
        EXPECT_EQ(vyx::DispatchInvoke(&agent, row.memberId, IID_NULL, 0, DISPATCH_METHOD,
                                      &parameters, &result, &exception, &argumentError),
                  S_OK);
        EXPECT_EQ(agent.slot, row.wantSlot);
        EXPECT_EQ(agent.strings, row.strings);
        EXPECT_EQ(agent.number, row.number.value_or(-1));
        ::VariantClear(&result);
        for (VARIANT& argument : arguments) {
            ::VariantClear(&argument);
        }
    }
}

// The caller's flags reach the type information unchanged: a property access
// on a method's DISPID is the type information's error, and the method (a
// delete, a move...) is not called.
TEST_F(LoadedDispatchTest, InvokePassesTheCallersFlagsOnUnchanged) {
    ITypeInfo* typeInfo = nullptr;
    ASSERT_EQ(vyx::DispatchGetTypeInfo(0, 0, &typeInfo), S_OK);
    const struct {
        const char* name;
        WORD flags;
    } accesses[] = {{"DISPATCH_PROPERTYGET", DISPATCH_PROPERTYGET},
                    {"DISPATCH_PROPERTYPUT", DISPATCH_PROPERTYPUT}};
    for (const auto& access : accesses) {
        for (const InvokeCase& row : kMethodCases) {
            SCOPED_TRACE(std::string(access.name) + " on DISPID " + std::to_string(row.memberId));
            HRESULT results[2];
            int slots[2];
            for (int way = 0; way < 2; ++way) {
                RecordingAgent agent;
                std::vector<VARIANT> arguments = Arguments(row);
                DISPPARAMS parameters{arguments.data(), nullptr,
                                      static_cast<UINT>(arguments.size()), 0};
                VARIANT result;
                ::VariantInit(&result);
                EXCEPINFO exception{};
                UINT argumentError = 0;
                results[way] =
                    way == 0 ? vyx::DispatchInvoke(&agent, row.memberId, IID_NULL, 0, access.flags,
                                                   &parameters, &result, &exception, &argumentError)
                             : typeInfo->Invoke(&agent, row.memberId, access.flags, &parameters,
                                                &result, &exception, &argumentError);
                slots[way] = agent.slot;
                ::VariantClear(&result);
                for (VARIANT& argument : arguments) {
                    ::VariantClear(&argument);
                }
            }
            EXPECT_EQ(vyxtest::Hex(results[0]), vyxtest::Hex(results[1]))
                << "the module's result, then the type information's";
            EXPECT_EQ(vyxtest::Hex(results[0]), vyxtest::Hex(DISP_E_MEMBERNOTFOUND));
            EXPECT_EQ(slots[0], 0) << "the method must not be called";
            EXPECT_EQ(slots[1], 0);
        }
    }
    typeInfo->Release();
}

TEST_F(LoadedDispatchTest, InvokeReturnsTheTypeInformationsResultUnchanged) {
    ITypeInfo* typeInfo = nullptr;
    ASSERT_EQ(vyx::DispatchGetTypeInfo(0, 0, &typeInfo), S_OK);
    struct Case {
        const char* name;
        DISPID memberId;
        HRESULT methodResult;
        UINT argumentCount;
        bool wantFailure; // a positive result reaches a late-bound caller as S_OK
    };
    const Case cases[] = {
        {"failing method", 3, E_ACCESSDENIED, 1, true},
        {"bare Win32 code", 3, static_cast<HRESULT>(183), 1, false},
        {"unknown member", 42, S_OK, 1, true},
        {"missing argument", 3, S_OK, 0, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        HRESULT results[2];
        SCODE scodes[2];
        for (int way = 0; way < 2; ++way) {
            RecordingAgent agent;
            agent.answer = row.methodResult;
            VARIANT argument = StringArgument(L"file");
            DISPPARAMS parameters{&argument, nullptr, row.argumentCount, 0};
            VARIANT result;
            ::VariantInit(&result);
            EXCEPINFO exception{};
            UINT argumentError = 0;
            results[way] =
                way == 0 ? vyx::DispatchInvoke(&agent, row.memberId, IID_NULL, 0, DISPATCH_METHOD,
                                               &parameters, &result, &exception, &argumentError)
                         : typeInfo->Invoke(&agent, row.memberId, DISPATCH_METHOD, &parameters,
                                            &result, &exception, &argumentError);
            scodes[way] = exception.scode;
            ::SysFreeString(exception.bstrSource);
            ::SysFreeString(exception.bstrDescription);
            ::SysFreeString(exception.bstrHelpFile);
            ::VariantClear(&result);
            ::VariantClear(&argument);
        }
        EXPECT_EQ(vyxtest::Hex(results[0]), vyxtest::Hex(results[1]));
        EXPECT_EQ(vyxtest::Hex(scodes[0]), vyxtest::Hex(scodes[1]));
        EXPECT_EQ(FAILED(results[0]), row.wantFailure) << vyxtest::Hex(results[0]);
    }
    typeInfo->Release();
}

// A record for an interface that the library does not describe; it stands on
// the termination list until the module stops, so it outlives the test.
constexpr IID kUndescribedIid = {0x6A2B0030, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
vyx::TypeInfoCache undescribed = {
    &kUndescribedIid, &LIBID_VYXFSALib, 1, 0, nullptr, nullptr, 0, FALSE,
};

TEST_F(LoadedDispatchTest, AnInterfaceTheLibraryLacksGivesTheLookupsError) {
    ITypeLib* library = nullptr;
    ASSERT_EQ(::LoadTypeLibEx(ModuleFile(nullptr).c_str(), REGKIND_NONE, &library), S_OK);
    ITypeInfo* none = nullptr;
    const HRESULT lookupError = library->GetTypeInfoOfGuid(kUndescribedIid, &none);
    library->Release();
    ASSERT_TRUE(FAILED(lookupError));

    const LONG blocksBefore = platform::Outstanding(platform::Resource::HeapBlock);
    EXPECT_EQ(vyxtest::Hex(vyx::EnsureTypeInfo(undescribed, 0)), vyxtest::Hex(lookupError));
    EXPECT_EQ(vyxtest::Hex(vyx::EnsureTypeInfo(undescribed, 0)), vyxtest::Hex(lookupError));
    EXPECT_EQ(undescribed.typeInfo, nullptr);
    EXPECT_EQ(undescribed.nameCache, nullptr);
    EXPECT_EQ(platform::Outstanding(platform::Resource::HeapBlock), blocksBefore + 1)
        << "only the termination-list node";
}

// The module's file must hold the library a record names, in a version that a
// lookup by identifier would accept; any other is refused as an unregistered
// library is, and nothing is loaded.
constexpr GUID kOtherLibrary = {0x6A2B0031, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
vyx::TypeInfoCache otherLibrary = {
    &IID_IVYXEFSAgent2, &kOtherLibrary, 1, 0, nullptr, nullptr, 0, FALSE};
vyx::TypeInfoCache laterMinor = {
    &IID_IVYXEFSAgent2, &LIBID_VYXFSALib, 1, 1, nullptr, nullptr, 0, FALSE};
vyx::TypeInfoCache otherMajor = {
    &IID_IVYXEFSAgent2, &LIBID_VYXFSALib, 2, 0, nullptr, nullptr, 0, FALSE};
vyx::TypeInfoCache earlierMinorAsked = {
    &IID_IVYXEFSAgent2, &LIBID_VYXFSALib, 1, 0, nullptr, nullptr, 0, FALSE};

TEST(DispatchLibraryIdentity, OnlyTheNamedLibraryInAnAcceptedVersionIsUsed) {
    RunningModule module;
    const struct {
        const char* what;
        vyx::TypeInfoCache* record;
        HRESULT want;
    } rows[] = {
        {"another library", &otherLibrary, TYPE_E_LIBNOTREGISTERED},
        {"a later minor version than the file's", &laterMinor, TYPE_E_LIBNOTREGISTERED},
        {"another major version", &otherMajor, TYPE_E_LIBNOTREGISTERED},
        {"the file's own version", &earlierMinorAsked, S_OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(vyxtest::Hex(vyx::EnsureTypeInfo(*row.record, 0)), vyxtest::Hex(row.want));
        EXPECT_EQ(row.record->typeInfo != nullptr, row.want == S_OK);
    }
}

TEST(DispatchNameCacheMemory, WithoutMemoryForTheCacheLookupsGoToTheTypeInformation) {
    RunningModule module;
    std::vector<DISPID> ids;
    {
        FailNextCall noCache(platform::Call::HeapAlloc);
        ASSERT_EQ(IdsOfNames({L"WriteStrValToHKLM"}, ids), S_OK);
    }
    EXPECT_EQ(agentTypeInfo.nameCache, nullptr);
    EXPECT_EQ(agentTypeInfo.nameCount, 0);
    EXPECT_EQ(ids, std::vector<DISPID>{6});
    EXPECT_EQ(IdsOfNames({L"Copy_File", L"bFailIfExists"}, ids), S_OK);
    EXPECT_EQ(ids, (std::vector<DISPID>{4, 2}));
    EXPECT_EQ(ReleaseEntries(), 1);
}

TEST(DispatchRace, EightAgentsLoadingAtOnceShareOneLoad) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    const std::wstring names[kThreads] = {
        L"Move_File", L"Create_Folder",          L"Delete_File",
        L"Copy_File", L"CheckWhetherFileExists", L"WriteStrValToHKLM",
        L"move_file", L"write_file_nowhere"};
    const DISPID wantIds[kThreads] = {1, 2, 3, 4, 5, 6, 1, DISPID_UNKNOWN};
    const HRESULT wantResults[kThreads] = {S_OK, S_OK, S_OK, S_OK,
                                           S_OK, S_OK, S_OK, DISP_E_UNKNOWNNAME};
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunningModule module;
        CallCounter loads(platform::Call::LoadTypeLibEx);
        HANDLE start = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::vector<HRESULT> results(kThreads, E_FAIL);
        std::vector<DISPID> ids(kThreads, 0);
        std::vector<ITypeInfo*> typeInfos(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                vyxtest::ComApartment apartment;
                IDispatch* agent = nullptr;
                if (vyx::CreateAgentInstance(nullptr, IID_IDispatch,
                                             reinterpret_cast<void**>(&agent)) != S_OK) {
                    return;
                }
                std::wstring name = names[i];
                LPOLESTR pointer = name.data();
                ::WaitForSingleObject(start, INFINITE);
                results[i] = agent->GetIDsOfNames(IID_NULL, &pointer, 1, 0, &ids[i]);
                agent->GetTypeInfo(0, 0, &typeInfos[i]);
                agent->Release();
            });
        }
        ::SetEvent(start);
        for (std::thread& thread : threads) {
            thread.join();
        }
        ::CloseHandle(start);
        EXPECT_EQ(loads.count(), 1);
        EXPECT_EQ(ReleaseEntries(), 1);
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(vyxtest::Hex(results[i]), vyxtest::Hex(wantResults[i])) << "thread " << i;
            EXPECT_EQ(ids[i], wantIds[i]) << "thread " << i;
            EXPECT_EQ(typeInfos[i], agentTypeInfo.typeInfo) << "thread " << i;
            if (typeInfos[i]) {
                typeInfos[i]->Release();
            }
        }
        EXPECT_EQ(serverModule.lockCount, 0);
    }
}

// Loads through a library whose references are counted and whose type
// information answers ITypeInfo2 with an object of its own (Wine's answers
// with the same pointer, which would hide which form the record keeps).
class CountedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vyxtest::Hex(loader.result()), vyxtest::Hex(S_OK));
        module.emplace();
    }
    void RestartModule() {
        module.reset();
        module.emplace();
    }

    vyxtest::CountedTypeLibraryLoader loader;
    std::optional<RunningModule> module; // stopped before the loader goes
};

TEST_F(CountedLibraryTest, TheRecordKeepsTheITypeInfo2FormAndReleasesEveryOtherReference) {
    std::vector<DISPID> ids;
    ASSERT_EQ(IdsOfNames({L"Delete_File"}, ids), S_OK);
    EXPECT_EQ(ids, std::vector<DISPID>{3});
    ASSERT_EQ(loader.loads().size(), 1u);
    EXPECT_EQ(agentTypeInfo.typeInfo, loader.typeInfo2Form()) << "the ITypeInfo2 form is kept";
    EXPECT_EQ(loader.typeInfo2References(), 1) << "the record's own reference";
    EXPECT_EQ(loader.typeInfoReferences(), 0) << "the form the library handed out is released";
    EXPECT_EQ(loader.libraryReferences(), 0) << "the loaded library is released";

    // A caller's type information carries the caller's reference, and a call
    // made through the record takes none.
    ITypeInfo* handedOut = nullptr;
    ASSERT_EQ(vyx::DispatchGetTypeInfo(0, 0, &handedOut), S_OK);
    EXPECT_EQ(handedOut, loader.typeInfo2Form());
    EXPECT_EQ(loader.typeInfo2References(), 2);
    handedOut->Release();
    RecordingAgent agent;
    VARIANT argument = StringArgument(L"file");
    DISPPARAMS parameters{&argument, nullptr, 1, 0};
    EXPECT_EQ(vyx::DispatchInvoke(&agent, 3, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr,
                                  nullptr, nullptr),
              S_OK);
    ::VariantClear(&argument);
    EXPECT_EQ(agent.slot, 9);
    EXPECT_EQ(loader.typeInfo2References(), 1);
    EXPECT_EQ(loader.typeInfoReferences(), 0);
    EXPECT_EQ(loader.libraryReferences(), 0);

    module.reset();
    EXPECT_EQ(agentTypeInfo.typeInfo, nullptr);
    EXPECT_EQ(loader.typeInfo2References(), 0) << "the record's reference goes at shutdown";
    EXPECT_EQ(loader.typeInfoReferences(), 0);
    EXPECT_EQ(loader.libraryReferences(), 0);
}

// A record whose interface the library lacks: its lookup fails after the load.
vyx::TypeInfoCache undescribedInCountedLibrary = {
    &kUndescribedIid, &LIBID_VYXFSALib, 1, 0, nullptr, nullptr, 0, FALSE,
};

TEST_F(CountedLibraryTest, ALookupThatFailsAfterTheLoadReleasesTheLibrary) {
    EXPECT_TRUE(FAILED(vyx::EnsureTypeInfo(undescribedInCountedLibrary, 0)));
    EXPECT_EQ(loader.loads().size(), 1u);
    EXPECT_EQ(undescribedInCountedLibrary.typeInfo, nullptr);
    EXPECT_EQ(loader.libraryReferences(), 0) << "the loaded library is released";
    EXPECT_EQ(loader.typeInfoReferences(), 0);
    EXPECT_EQ(loader.typeInfo2References(), 0);
}

// Whichever call comes first, and with whatever locale, the library is loaded
// once, from the file of the module's type-library instance, registering
// nothing; later calls with another locale load nothing.
TEST_F(CountedLibraryTest, TheLibraryIsLoadedOnceFromTheModulesOwnFileRegisteringNothing) {
    constexpr LCID kFirst = 0x411;
    constexpr LCID kLater = 0x409;
    const struct {
        const char* name;
        HRESULT (*call)(LCID locale);
    } entries[] = {
        {"GetTypeInfo",
         [](LCID locale) {
             ITypeInfo* typeInfo = nullptr;
             const HRESULT result = vyx::DispatchGetTypeInfo(0, locale, &typeInfo);
             if (typeInfo) {
                 typeInfo->Release();
             }
             return result;
         }},
        {"GetIDsOfNames",
         [](LCID locale) {
             LPOLESTR name = const_cast<LPOLESTR>(L"Copy_File");
             DISPID id = 0;
             return vyx::DispatchGetIDsOfNames(IID_NULL, &name, 1, locale, &id);
         }},
        {"Invoke",
         [](LCID locale) {
             RecordingAgent agent;
             VARIANT argument = StringArgument(L"probe");
             DISPPARAMS parameters{&argument, nullptr, 1, 0};
             const HRESULT result =
                 vyx::DispatchInvoke(&agent, 5, IID_NULL, locale, DISPATCH_METHOD, &parameters,
                                     nullptr, nullptr, nullptr);
             ::VariantClear(&argument);
             return result;
         }},
    };
    for (const auto& first : entries) {
        SCOPED_TRACE(std::string("first caller: ") + first.name);
        RestartModule();
        const size_t loadsBefore = loader.loads().size();
        ASSERT_EQ(vyxtest::Hex(first.call(kFirst)), vyxtest::Hex(S_OK));
        ASSERT_EQ(loader.loads().size(), loadsBefore + 1);
        const vyxtest::LibraryLoad load = loader.loads().back();
        EXPECT_EQ(load.path, ModuleFile(serverModule.typeLibInstance));
        EXPECT_EQ(load.kind, REGKIND_NONE);
        for (const auto& later : entries) {
            EXPECT_EQ(vyxtest::Hex(later.call(kLater)), vyxtest::Hex(S_OK)) << later.name;
        }
        EXPECT_EQ(loader.loads().size(), loadsBefore + 1)
            << "a later call with another locale loads nothing";
    }
}

} // namespace
