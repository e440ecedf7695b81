// The registration driver inside the module: the path forms, the script
// resource steps and their failures, the type library's loading, and the walk
// over a class table. Scripts come from this program's own resources and
// write below HKEY_CURRENT_USER only.

#include "vyxfsa.h"

#include "framework/platform.h"
#include "framework/server_module.h"
#include "registration/module_path.h"
#include "registration/registration_driver.h"
#include "registration/script/replacement_map.h"
#include "registration/script_resource.h"
#include "registration/type_library_paths.h"
#include "registration/type_library_registration.h"
#include "tests/registration/long_path_folder.h"
#include "tests/support/module_seams.h"
#include "tests/support/registered_type_library.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyxtest {
namespace {

namespace platform = vyx::platform;
using vyx::serverModule;

constexpr WORD kModuleValueScript = 201;
constexpr WORD kEmptyScript = 202;
constexpr WORD kZeroInsideScript = 203;
const std::string kTestsKey = "Software\\vyxfsa-tests";
const std::string kDriverScriptKey = kTestsKey + "\\driver-script";
const std::string kZeroCutKey = kTestsKey + "\\zero-cut";

std::string ThisProgram() {
    wchar_t path[MAX_PATH * 4];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return Narrow(path);
}

// The module started with this program as its instance; `table` is the class table.
class DriverTest : public ::testing::Test {
protected:
    explicit DriverTest(vyx::ClassEntry* table = nullptr) : module_(table) {}
    ~DriverTest() override {
        DeleteRegistryTree(HKEY_CURRENT_USER, kDriverScriptKey);
        DeleteRegistryTree(HKEY_CURRENT_USER, kZeroCutKey);
    }

private:
    RunningModule module_;
};

TEST_F(DriverTest, TypeLibraryFilePathReplacesTheTextFromTheLastDotAnywhere) {
    const struct {
        const char* path;
        const char* want;
    } rows[] = {
        {"C:\\App\\vyxfsa.dll", "C:\\App\\vyxfsa.tlb"},
        {"C:\\App\\vyxfsa", "C:\\App\\vyxfsa.tlb"},
        {"C:\\my.app\\vyxfsa", "C:\\my.tlb"},
        {"C:\\App\\vyxfsa.tar.dll", "C:\\App\\vyxfsa.tar.tlb"},
        {"vyxfsa.", "vyxfsa.tlb"},
        {"", ".tlb"},
    };
    for (const auto& row : rows) {
        vyx::AnsiText got;
        ASSERT_EQ(Hex(vyx::MakeTypeLibraryFilePath(row.path, got)), Hex(S_OK)) << row.path;
        EXPECT_STREQ(got.get(), row.want) << "from \"" << row.path << "\"";
    }
}

TEST_F(DriverTest, HelpDirectoryEndsBehindTheLastSeparator) {
    const struct {
        const wchar_t* path;
        const wchar_t* want;
    } rows[] = {
        {L"C:\\App\\vyxfsa.dll", L"C:\\App\\"},
        {L"D:vyxfsa.dll", L"D:"},
        {L"C:/App/vyxfsa.dll", L"C:/App/"},
        {L"C:\\App/sub\\vyxfsa.dll", L"C:\\App/sub\\"},
        {L"\\\\server\\share\\vyxfsa.tlb", L"\\\\server\\share\\"},
        {L"C:\\App\\", L"C:\\App\\"},
        {L"vyxfsa.dll", L""},
        {L"", L""},
    };
    for (const auto& row : rows) {
        vyx::WideText got;
        ASSERT_EQ(Hex(vyx::MakeHelpDirectory(row.path, got)), Hex(S_OK));
        EXPECT_EQ(std::wstring(got.get()), std::wstring(row.want))
            << "from \"" << Narrow(row.path) << "\": got \"" << Narrow(got.get()) << "\"";
    }
}

TEST_F(DriverTest, DoubleQuotesWritesEveryApostropheTwice) {
    const struct {
        const wchar_t* source;
        const wchar_t* want;
    } rows[] = {
        {L"C:\\It's\\vyxfsa.dll", L"C:\\It''s\\vyxfsa.dll"},  {L"''", L"''''"}, {L"'", L"''"},
        {L"C:\\plain\\vyxfsa.dll", L"C:\\plain\\vyxfsa.dll"}, {L"", L""},
    };
    for (const auto& row : rows) {
        std::vector<wchar_t> destination(2 * wcslen(row.source) + 1, L'#');
        vyx::DoubleQuotes(destination.data(), row.source);
        EXPECT_EQ(std::wstring(destination.data()), std::wstring(row.want))
            << "from \"" << Narrow(row.source) << "\"";
    }
}

TEST_F(DriverTest, ModulePathIsTheWholePathAlsoBeyondMaxPath) {
    vyx::AnsiText path;
    ASSERT_EQ(Hex(vyx::GetModulePath(::GetModuleHandleA(nullptr), path)), Hex(S_OK));
    EXPECT_EQ(std::string(path.get()), ThisProgram());
    EXPECT_EQ(Hex(vyx::CheckModulePathForRegistration(::GetModuleHandleA(nullptr))), Hex(S_OK));

    LongPathFolder folder;
    const std::wstring longPath = folder.Copy(BuiltDllPath(), L"vyxfsa.dll");
    ASSERT_GT(longPath.size(), static_cast<size_t>(MAX_PATH));
    const vyx::plain::UniqueLibrary module(::LoadLibraryW(longPath.c_str()));
    ASSERT_TRUE(module) << ::GetLastError();
    EXPECT_EQ(Hex(vyx::GetModulePath(module.get(), path)), Hex(S_OK));
    EXPECT_EQ(std::string(path.get()), Narrow(longPath));
    EXPECT_EQ(Hex(vyx::CheckModulePathForRegistration(module.get())),
              Hex(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)));
}

TEST_F(DriverTest, ScriptResourceRegistersTheModulePathAndRemovesItAgain) {
    const ResourceBalance balance;
    EXPECT_EQ(Hex(vyx::RunScriptResource(kModuleValueScript, true)), Hex(S_OK));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kDriverScriptKey, "Module"), ThisProgram());
    EXPECT_EQ(Hex(vyx::RunScriptResource(kModuleValueScript, false)), Hex(S_OK));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kDriverScriptKey));
    EXPECT_EQ(balance.Leaks(), "");
}

TEST_F(DriverTest, ScriptIsReadAsExactlyTheResourcesOwnText) {
    const std::wstring program = Widen(ThisProgram());
    const RegistryTree before =
        WithoutOtherProgramsScratchKeys(SnapshotRegistry(HKEY_CURRENT_USER, kTestsKey));
    vyx::ReplacementMap map;
    EXPECT_EQ(Hex(vyx::RunScriptFromModule(map, program.c_str(), kEmptyScript, true)), Hex(S_OK));
    const RegistryTree after =
        WithoutOtherProgramsScratchKeys(SnapshotRegistry(HKEY_CURRENT_USER, kTestsKey));
    EXPECT_TRUE(after == before) << "an empty script changes nothing:\n"
                                 << DescribeDifference(before, after);

    EXPECT_EQ(Hex(vyx::RunScriptFromModule(map, program.c_str(), kZeroInsideScript, true)),
              Hex(S_OK))
        << "the text ends at its zero byte";
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, kZeroCutKey));
    EXPECT_EQ(Hex(vyx::RunScriptFromModule(map, program.c_str(), kZeroInsideScript, false)),
              Hex(S_OK));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kZeroCutKey));
}

TEST_F(DriverTest, FileOrResourceThatCannotBeHadIsTheSystemsError) {
    ScratchDirectory scratch("driver");
    const std::string text = scratch / "not-a-module.dll";
    WriteFileText(text, "HKCU { }");
    const struct {
        const char* row;
        std::string path;
        WORD resourceId;
        HRESULT want;
    } rows[] = {
        {"resource id absent", ThisProgram(), 299,
         HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
        {"no such file", scratch / "missing.dll", kModuleValueScript,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"not a module", text, kModuleValueScript, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
    };
    for (const auto& row : rows) {
        vyx::ReplacementMap map;
        const ResourceBalance balance;
        const std::wstring path = Widen(row.path);
        EXPECT_EQ(Hex(vyx::RunScriptFromModule(map, path.c_str(), row.resourceId, true)),
                  Hex(row.want))
            << row.row;
        EXPECT_EQ(balance.Leaks(), "") << row.row;
    }
}

TEST_F(DriverTest, EachFailingPlatformCallOfTheResourceStepsIsReported) {
    const struct {
        const char* row;
        platform::Call call;
        HRESULT want;
    } rows[] = {
        {"path to UTF-16", platform::Call::MultiByteToWideChar,
         HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        {"path to ANSI", platform::Call::WideCharToMultiByte,
         HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        {"loading the data file", platform::Call::LoadLibraryEx,
         HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
        {"finding the resource", platform::Call::FindResource,
         HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)},
        {"loading the resource", platform::Call::LoadResource,
         HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
    };
    for (const auto& row : rows) {
        const ResourceBalance balance;
        HRESULT got;
        {
            FaultInjection fault(platform::CallBit(row.call), 1);
            got = vyx::RunScriptResource(kModuleValueScript, true);
            EXPECT_TRUE(fault.injected()) << row.row;
        }
        EXPECT_EQ(Hex(got), Hex(row.want)) << row.row;
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kDriverScriptKey)) << row.row;
        EXPECT_EQ(balance.Leaks(), "") << row.row;
    }
}

// A load step that fails and leaves last error 0 is still a failure, and the
// run writes nothing.
TEST_F(DriverTest, AFailedLoadStepThatLeftNoErrorCodeIsEFail) {
    const struct {
        const char* row;
        platform::Call call;
    } rows[] = {
        {"loading the data file", platform::Call::LoadLibraryEx},
        {"finding the resource", platform::Call::FindResource},
        {"loading the resource", platform::Call::LoadResource},
    };
    for (const auto& row : rows) {
        const ResourceBalance balance;
        HRESULT got;
        {
            CallsFailingWithoutErrorCode failing(platform::CallBit(row.call));
            got = vyx::RunScriptResource(kModuleValueScript, true);
        }
        EXPECT_EQ(Hex(got), Hex(E_FAIL)) << row.row;
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kDriverScriptKey)) << row.row;
        EXPECT_EQ(balance.Leaks(), "") << row.row;
    }
}

// Every allocation, conversion and load of a registration run failed in turn:
// the run either registers the true path and succeeds, or fails, writes
// nothing and releases everything.
TEST_F(DriverTest, NoFailingStepIsEverReportedAsSuccess) {
    const unsigned calls = platform::CallBit(platform::Call::HeapAlloc) |
                           platform::CallBit(platform::Call::HeapReAlloc) |
                           platform::CallBit(platform::Call::CoTaskMemAlloc) |
                           platform::CallBit(platform::Call::CoTaskMemRealloc) |
                           platform::CallBit(platform::Call::LoadLibraryEx) |
                           platform::CallBit(platform::Call::FindResource) |
                           platform::CallBit(platform::Call::LoadResource) |
                           platform::CallBit(platform::Call::WideCharToMultiByte) |
                           platform::CallBit(platform::Call::MultiByteToWideChar);
    LONG n = 1;
    for (;; ++n) {
        SCOPED_TRACE("failing armed call " + std::to_string(n));
        const ResourceBalance balance;
        const auto [got, injected] = RunWithFault(
            calls, n, [&] { return vyx::RunScriptResource(kModuleValueScript, true); });
        if (!injected) {
            EXPECT_EQ(Hex(got), Hex(S_OK));
            EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kDriverScriptKey, "Module"),
                      ThisProgram());
            break;
        }
        EXPECT_TRUE(FAILED(got)) << Hex(got);
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kDriverScriptKey));
        EXPECT_EQ(balance.Leaks(), "");
        ASSERT_LT(n, 1000) << "the run never got through";
    }
    EXPECT_GT(n, 5) << "the sweep must have failed the driver's own steps";
}

class TypeLibraryLoadTest : public DriverTest {
protected:
    // The built DLL as the module that holds the type library.
    void UseBuiltDll() {
        dll_.reset(::LoadLibraryA(BuiltDllPath().c_str()));
        ASSERT_TRUE(dll_);
        serverModule.typeLibInstance = dll_.get();
    }
    HRESULT Load(BSTR* path, ITypeLib** library) {
        *path = reinterpret_cast<BSTR>(1);
        *library = reinterpret_cast<ITypeLib*>(1);
        return vyx::LoadModuleTypeLibrary(path, library);
    }
    vyx::plain::UniqueLibrary dll_;
};

TEST_F(TypeLibraryLoadTest, LoadsTheModulesOwnLibraryUnderTheModulesPath) {
    UseBuiltDll();
    const ResourceBalance balance;
    BSTR path;
    ITypeLib* library;
    ASSERT_EQ(Hex(Load(&path, &library)), Hex(S_OK));
    EXPECT_EQ(Narrow(path), BuiltDllPath());
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(Hex(library->GetLibAttr(&attributes)), Hex(S_OK));
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_VYXFSALib));
    library->ReleaseTLibAttr(attributes);
    library->Release();
    platform::SysFreeString(path);
    EXPECT_EQ(balance.Leaks(), "");
}

TEST_F(TypeLibraryLoadTest, FailureLeavesBothOutputsNull) {
    const std::string program = ThisProgram();
    const std::string besideProgram = program.substr(0, program.rfind('.')) + ".tlb";
    const std::string besideDll = BuiltDllPath().substr(0, BuiltDllPath().rfind('.')) + ".tlb";
    const struct {
        const char* row;
        bool builtDll;
        platform::Call failing;
        HRESULT want;
    } rows[] = {
        // This program has no library, and none beside it: the second attempt's code.
        {"no library anywhere", false, platform::Call::Count,
         TypeLibraryFileLoadResult(besideProgram)},
        {"first attempt fails, none beside the DLL", true, platform::Call::LoadTypeLib,
         TypeLibraryFileLoadResult(besideDll)},
        {"path copy fails", true, platform::Call::SysAllocString, E_OUTOFMEMORY},
    };
    for (const auto& row : rows) {
        if (row.builtDll && !dll_) {
            UseBuiltDll();
        }
        const ResourceBalance balance;
        BSTR path;
        ITypeLib* library;
        HRESULT got;
        {
            FaultInjection fault(
                row.failing == platform::Call::Count ? 0 : platform::CallBit(row.failing), 1);
            got = Load(&path, &library);
        }
        ASSERT_TRUE(FAILED(row.want)) << row.row;
        EXPECT_EQ(Hex(got), Hex(row.want)) << row.row;
        EXPECT_EQ(path, nullptr) << row.row;
        EXPECT_EQ(library, nullptr) << row.row;
        EXPECT_EQ(balance.Leaks(), "") << row.row;
    }
}

// A class table of four rows whose registration functions log their calls.
std::vector<std::string> registrationLog;
HRESULT failingRow = S_OK; // the result of row "A"

HRESULT RegisterA(BOOL install) {
    registrationLog.push_back(std::string("A ") + (install ? "register" : "unregister"));
    return failingRow;
}
HRESULT RegisterB(BOOL install) {
    registrationLog.push_back(std::string("B ") + (install ? "register" : "unregister"));
    return S_OK;
}
HRESULT RegisterC(BOOL install) {
    registrationLog.push_back(std::string("C ") + (install ? "register" : "unregister"));
    return E_ACCESSDENIED;
}
const char* Described() {
    return "described";
}
const char* NotDescribed() {
    return nullptr;
}
void NoInitTerm(BOOL) {}

const CLSID kClassA = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const CLSID kClassB = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
const CLSID kClassC = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
const CLSID kClassD = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};

vyx::ClassEntry walkTable[] = {
    // Selected: no description at all.
    {&kClassA, RegisterA, nullptr, nullptr, nullptr, nullptr, nullptr, NoInitTerm},
    // Left out: describes itself.
    {&kClassB, RegisterB, nullptr, nullptr, nullptr, Described, nullptr, NoInitTerm},
    // Selected: its description is null.
    {&kClassD, RegisterB, nullptr, nullptr, nullptr, NotDescribed, nullptr, NoInitTerm},
    // Selected, and always fails.
    {&kClassC, RegisterC, nullptr, nullptr, nullptr, nullptr, nullptr, NoInitTerm},
    {},
};

class ClassWalkTest : public DriverTest {
protected:
    ClassWalkTest() : DriverTest(walkTable) {
        registrationLog.clear();
        failingRow = S_OK;
    }
};

TEST_F(ClassWalkTest, RegistrationStopsAtTheFirstFailingClass) {
    EXPECT_EQ(Hex(vyx::RegisterAllClasses()), Hex(E_ACCESSDENIED));
    EXPECT_EQ(registrationLog,
              (std::vector<std::string>{"A register", "B register", "C register"}));

    registrationLog.clear();
    failingRow = E_OUTOFMEMORY;
    EXPECT_EQ(Hex(vyx::RegisterAllClasses()), Hex(E_OUTOFMEMORY));
    EXPECT_EQ(registrationLog, (std::vector<std::string>{"A register"}));
}

TEST_F(ClassWalkTest, UnregistrationVisitsEverySelectedClassAndSucceeds) {
    failingRow = E_FAIL;
    EXPECT_EQ(Hex(vyx::UnregisterAllClasses()), Hex(S_OK));
    EXPECT_EQ(registrationLog,
              (std::vector<std::string>{"A unregister", "B unregister", "C unregister"}));
}

// With every class registered, the type library decides: this program has none.
TEST_F(DriverTest, TableWithoutClassesStillRegistersTheTypeLibrary) {
    BSTR path;
    ITypeLib* library;
    const HRESULT noLibrary = vyx::LoadModuleTypeLibrary(&path, &library);
    ASSERT_TRUE(FAILED(noLibrary));
    EXPECT_EQ(Hex(vyx::RegisterAllClasses()), Hex(noLibrary));
    EXPECT_EQ(Hex(vyx::UnregisterAllClasses()), Hex(S_OK));
}

} // namespace
} // namespace vyxtest
