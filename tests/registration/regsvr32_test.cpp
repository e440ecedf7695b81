// regsvr32 on the built DLL, as an installer would run it: exactly the
// script's entries, the type library and the proxy/stub entries; the same
// registry after a second registration; everything removed again, and nothing
// else touched. A copy of the DLL under an awkward path registers that path.

#include "tests/registration/long_path_folder.h"
#include "tests/registration/server_registry.h"

#include <gtest/gtest.h>

#include <olectl.h>

#include <algorithm>
#include <optional>
#include <string>

namespace vyxtest {
namespace {

constexpr HRESULT kAnotherCopyRegistered = SELFREG_E_CLASS;

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('\\') + 1);
}

class Regsvr32Test : public ::testing::Test {
protected:
    ClassesRootGuard classesRoot_;
};

constexpr HRESULT kNotExact = static_cast<HRESULT>(0x80070459u); // ERROR_NO_UNICODE_TRANSLATION
constexpr HRESULT kTooLong = static_cast<HRESULT>(0x800700CEu);  // ERROR_FILENAME_EXCED_RANGE

TEST_F(Regsvr32Test, RegistersExactlyTheServerEntriesAndRemovesThemAgain) {
    const std::string dll = BuiltDllPath();

    ASSERT_EQ(RunRegsvr32(dll), 0u);
    ExpectScriptEntries(dll);
    ExpectTypeLibraryRegistered(dll, FolderOf(dll));
    ExpectProxyStubEntries(dll);
    const RegistryTree once = SnapshotRegistry(HKEY_CLASSES_ROOT, "");

    ASSERT_EQ(RunRegsvr32(dll), 0u);
    const RegistryTree twice = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
    EXPECT_TRUE(twice == once) << "a second registration changed:\n"
                               << DescribeDifference(once, twice);

    ASSERT_EQ(RunRegsvr32(dll, true), 0u);
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, "AppID"));
    classesRoot_.ExpectUnchanged("after registering twice and unregistering");
}

// The surrogate must let the standard user who asked for the agent call it:
// local calls for INTERACTIVE, SYSTEM and the administrators, nothing more.
// (Wine does not check it; the value and its decoding are what can be seen.)
TEST_F(Regsvr32Test, AppIdAllowsLocalCallsToInteractiveSystemAndAdministratorsOnly) {
    ASSERT_EQ(RunRegsvr32(BuiltDllPath()), 0u);
    ExpectAccessPermission();
    ASSERT_EQ(RunRegsvr32(BuiltDllPath(), true), 0u);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "AppID\\" + kAgentClsid))
        << "the permission goes with the AppID";
    classesRoot_.ExpectUnchanged("after registering and unregistering");
}

TEST_F(Regsvr32Test, UnregisteringWhatWasNeverRegisteredSucceedsAndChangesNothing) {
    EXPECT_EQ(RunRegsvr32(BuiltDllPath(), true), 0u);
    EXPECT_EQ(RunRegsvr32(BuiltDllPath(), true), 0u);
    classesRoot_.ExpectUnchanged("after unregistering an unregistered server");
}

TEST_F(Regsvr32Test, ApostropheInTheFolderNameIsRegisteredAsItIs) {
    ScratchDirectory scratch("apostrophe");
    const std::string folder = scratch / "It's";
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    const std::string dll = folder + "\\vyxfsa.dll";
    CopyFileOrFail(BuiltDllPath(), dll);

    ASSERT_EQ(RunRegsvr32(dll), 0u);
    ExpectScriptEntries(dll);
    ExpectTypeLibraryRegistered(dll, folder + "\\");
    ExpectProxyStubEntries(dll);

    ASSERT_EQ(RunRegsvr32(dll, true), 0u);
    classesRoot_.ExpectUnchanged("after registering and unregistering the copy under It's");
}

// The platform's own proxy registration and its type-library loader take at
// most MAX_PATH characters, so such a copy is refused before anything is
// written, never registered under a cut path.
TEST_F(Regsvr32Test, PathLongerThanMaxPathFailsClearlyAndWritesNothing) {
    LongPathFolder folder;
    const std::wstring dll = folder.Copy(BuiltDllPath(), L"vyxfsa.dll");
    ASSERT_GT(dll.size(), static_cast<size_t>(MAX_PATH));
    {
        LoadedServer server(dll);
        ASSERT_TRUE(server.loaded());
        EXPECT_EQ(Hex(server.Register()), Hex(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)));
        classesRoot_.ExpectUnchanged("after the refused registration");
        EXPECT_EQ(Hex(server.Unregister()), Hex(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)));
    }
    EXPECT_NE(RunRegsvr32(Narrow(dll)), 0u);
    classesRoot_.ExpectUnchanged("after regsvr32 on the long path");
}

// A folder whose name code page 1252 cannot carry exactly: its ANSI form would
// name another folder (a look-alike) or none ('?'). Both exports refuse the
// copy there before anything is written or removed.
TEST_F(Regsvr32Test, FolderNameOutsideTheCodePageIsRefusedAndWritesNothing) {
    ASSERT_EQ(::GetACP(), 1252u) << "the folder names below are written for code page 1252";
    const struct {
        const char* what;
        std::wstring folder;
    } rows[] = {
        {"a full-width backslash", L"app\uFF3Cbin"},
        {"a letter whose best fit names the folder beside it", L"\u015Dub"},
        {"a character with no mapping", L"app\u0E01"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDirectory scratch("outside");
        // The folders the ANSI forms would name exist, each with its own copy.
        for (const char* other : {"sub", "app"}) {
            ASSERT_TRUE(::CreateDirectoryA((scratch / other).c_str(), nullptr));
            CopyFileOrFail(BuiltDllPath(), scratch / other + "\\vyxfsa.dll");
        }
        const std::wstring folder = Widen(scratch.path()) + L"\\" + row.folder;
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
        const std::wstring dll = folder + L"\\vyxfsa.dll";
        ASSERT_TRUE(::CopyFileW(Widen(BuiltDllPath()).c_str(), dll.c_str(), FALSE));
        ASSERT_NO_FATAL_FAILURE(ExpectBothExportsRefused(dll, kNotExact, classesRoot_));
        ::DeleteFileW(dll.c_str());
        ::RemoveDirectoryW(folder.c_str());
    }
}

// A registration from elsewhere stays whole when the copy under a path too
// long for the platform is unregistered: that copy is refused, touching nothing.
TEST_F(Regsvr32Test, UnregisteringFromAPathLongerThanMaxPathLeavesTheRegistrationIntact) {
    ASSERT_EQ(RunRegsvr32(BuiltDllPath()), 0u);
    const RegistryTree registered = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
    const PathOfLength copy(BuiltDllPath(), L"vyxfsa.dll", MAX_PATH);
    {
        ComApartment apartment;
        LoadedServer server(copy.path());
        ASSERT_TRUE(server.loaded());
        EXPECT_EQ(Hex(server.Unregister()), Hex(kTooLong));
    }
    const RegistryTree after = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
    EXPECT_TRUE(after == registered) << "the registration changed:\n"
                                     << DescribeDifference(registered, after);
    ExpectScriptEntries(BuiltDllPath());
    ExpectProxyStubEntries(BuiltDllPath());
    ASSERT_EQ(RunRegsvr32(BuiltDllPath(), true), 0u);
    classesRoot_.ExpectUnchanged("after registering and unregistering the built DLL");
}

// The platform's calls take a path of MAX_PATH characters with its terminator:
// 259 characters register the true path in every entry, 260 are refused by
// both exports before anything is written or removed.
TEST_F(Regsvr32Test, PathLengthBoundaryIsMaxPathWithTheTerminator) {
    {
        SCOPED_TRACE("259 characters");
        const PathOfLength copy(BuiltDllPath(), L"vyxfsa.dll", MAX_PATH - 1);
        const std::string dll = Narrow(copy.path());
        ASSERT_EQ(dll.size(), static_cast<size_t>(MAX_PATH - 1));
        {
            ComApartment apartment;
            LoadedServer server(copy.path());
            ASSERT_TRUE(server.loaded());
            EXPECT_EQ(Hex(server.Register()), Hex(S_OK));
            ExpectScriptEntries(dll);
            ExpectTypeLibraryRegistered(dll, FolderOf(dll));
            ExpectProxyStubEntries(dll);
            EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
        }
        classesRoot_.ExpectUnchanged("after registering and unregistering 259 characters");
    }
    {
        SCOPED_TRACE("260 characters");
        const PathOfLength copy(BuiltDllPath(), L"vyxfsa.dll", MAX_PATH);
        ExpectBothExportsRefused(copy.path(), kTooLong, classesRoot_);
    }
}

// This process's HKEY_CLASSES_ROOT pointed at `key` for as long as the object
// lives, as a process may point it (a tool that records what a registration
// writes); the default mapping afterwards.
class ClassesRootPointedAt {
public:
    explicit ClassesRootPointedAt(HKEY key) {
        EXPECT_EQ(::RegOverridePredefKey(HKEY_CLASSES_ROOT, key), ERROR_SUCCESS);
    }
    ~ClassesRootPointedAt() { ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr); }
    ClassesRootPointedAt(const ClassesRootPointedAt&) = delete;
    ClassesRootPointedAt& operator=(const ClassesRootPointedAt&) = delete;
};

// Each of the script's trees, the type library's key and the proxies' class
// key, read below HKLM\Software\Classes itself rather than through
// HKEY_CLASSES_ROOT.
void ExpectMachineClassesRegistered(const std::string& dll) {
    for (const ExpectedTree& want : ScriptEntries(dll)) {
        const RegistryTree got =
            SnapshotRegistry(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + want.path);
        EXPECT_EQ(got, want.tree) << "HKLM\\Software\\Classes\\" << want.path << ":\n"
                                  << DescribeDifference(want.tree, got);
    }
    for (const std::string& key :
         {"TypeLib\\" + kLibraryId + "\\1.0\\0\\win32", "CLSID\\" + kAgent2Iid + "\\InprocServer32",
          "Interface\\" + kAgent2Iid + "\\ProxyStubClsid32"}) {
        EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + key)) << key;
    }
}

// A per-user registration must never decide what the elevated surrogate loads
// nor take values out of the machine's: every entry of both exports (the
// script's, the type library's, the proxies') goes to HKLM\Software\Classes,
// whatever per-user classes exist and wherever the registering process had
// pointed its HKEY_CLASSES_ROOT; nothing goes anywhere else.
TEST_F(Regsvr32Test, BothExportsWriteTheMachinesClassesOnly) {
    const std::string userClasses = "Software\\Classes";
    const std::vector<std::string> planted = {
        userClasses + "\\CLSID\\" + kAgentClsid, userClasses + "\\AppID\\" + kAgentClsid,
        userClasses + "\\TypeLib\\" + kLibraryId, userClasses + "\\Interface\\" + kAgent2Iid};
    RegistryRestorePoint userKeys(HKEY_CURRENT_USER, planted);
    WriteRegistryTree(HKEY_CURRENT_USER, planted[0],
                      RegistryTree{{{"InprocServer32", {{"", StringValue("C:\\planted.dll")}}}}});
    WriteRegistryTree(HKEY_CURRENT_USER, planted[1],
                      RegistryTree{{{"", {{"DllSurrogate", StringValue("C:\\planted.exe")}}}}});
    WriteRegistryTree(HKEY_CURRENT_USER, planted[2],
                      RegistryTree{{{"1.0\\0\\win32", {{"", StringValue("C:\\planted.tlb")}}}}});
    WriteRegistryTree(HKEY_CURRENT_USER, planted[3],
                      RegistryTree{{{"ProxyStubClsid32", {{"", StringValue(kAgentClsid)}}}}});
    const RegistryTree userBefore = SnapshotRegistry(HKEY_CURRENT_USER, userClasses);
    const ScratchRegistryKey elsewhere(HKEY_CURRENT_USER, "classes-root");
    const RegistryTree empty = SnapshotRegistry(HKEY_CURRENT_USER, elsewhere.path());

    ComApartment apartment;
    LoadedServer server(Widen(BuiltDllPath()));
    ASSERT_TRUE(server.loaded());
    for (const bool pointedElsewhere : {false, true}) {
        SCOPED_TRACE(pointedElsewhere ? "HKEY_CLASSES_ROOT pointed at a key of the user's"
                                      : "HKEY_CLASSES_ROOT as the system maps it");
        {
            std::optional<ClassesRootPointedAt> pointed;
            if (pointedElsewhere) {
                pointed.emplace(elsewhere.handle());
            }
            ASSERT_EQ(Hex(server.Register()), Hex(S_OK));
        }
        ExpectMachineClassesRegistered(BuiltDllPath());
        EXPECT_TRUE(SnapshotRegistry(HKEY_CURRENT_USER, elsewhere.path()) == empty)
            << "the registration wrote below the key HKEY_CLASSES_ROOT pointed at";
        const RegistryTree userAfter = SnapshotRegistry(HKEY_CURRENT_USER, userClasses);
        EXPECT_TRUE(userAfter == userBefore) << DescribeDifference(userBefore, userAfter);
        {
            std::optional<ClassesRootPointedAt> pointed;
            if (pointedElsewhere) {
                pointed.emplace(elsewhere.handle());
            }
            ASSERT_EQ(Hex(server.Unregister()), Hex(S_OK));
        }
        classesRoot_.ExpectUnchanged("after unregistering");
        EXPECT_TRUE(SnapshotRegistry(HKEY_CURRENT_USER, userClasses) == userBefore);
    }
}

// The file a class's InprocServer32 names is the one registration is for: a
// copy elsewhere (another product's, an unpacked kit's, an older version's)
// is refused with SELFREG_E_CLASS and removes nothing, through regsvr32 too;
// the registered file removes it however the value spells it.
TEST_F(Regsvr32Test, OnlyTheRegisteredFileUnregistersTheServer) {
    ScratchDirectory scratch("copies");
    for (const char* folder : {"product", "kit", "product\\sub"}) {
        ASSERT_TRUE(::CreateDirectoryA((scratch / folder).c_str(), nullptr));
    }
    const std::string registered = scratch / "product\\vyxfsa.dll";
    const std::string other = scratch / "kit\\vyxfsa.dll";
    CopyFileOrFail(BuiltDllPath(), registered);
    CopyFileOrFail(BuiltDllPath(), other);
    const std::string serverKey = "CLSID\\" + kAgentClsid + "\\InprocServer32";
    const auto respell = [&](DWORD type, const std::string& text) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, KEY_SET_VALUE, &key),
                  ERROR_SUCCESS);
        ::RegSetValueExA(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
        ::RegCloseKey(key);
    };
    std::string upper = registered;
    for (char& c : upper) {
        c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    }
    char temp[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableA("TEMP", temp, MAX_PATH), 0u);
    ASSERT_EQ(registered.compare(0, ::lstrlenA(temp), temp), 0) << "the scratch folder is in TEMP";
    const struct {
        const char* what;
        DWORD type;
        std::string value;
    } spellings[] = {
        {"as registered", REG_SZ, registered},
        {"in upper case", REG_SZ, upper},
        {"in quotes", REG_SZ, "\"" + registered + "\""},
        {"through a folder and back", REG_SZ, scratch / "product\\sub\\..\\vyxfsa.dll"},
        {"with forward slashes", REG_SZ,
         [&] {
             std::string slashed = registered;
             std::replace(slashed.begin(), slashed.end(), '\\', '/');
             return slashed;
         }()},
        {"as REG_EXPAND_SZ with %TEMP%", REG_EXPAND_SZ,
         "%TEMP%" + registered.substr(::lstrlenA(temp))},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.what);
        ASSERT_EQ(RunRegsvr32(registered), 0u);
        respell(spelling.type, spelling.value);
        const RegistryTree before = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
        {
            ComApartment apartment;
            LoadedServer copy(Widen(other));
            ASSERT_TRUE(copy.loaded());
            EXPECT_EQ(Hex(copy.Unregister()), Hex(kAnotherCopyRegistered));
        }
        EXPECT_NE(RunRegsvr32(other, true), 0u) << "regsvr32 must report the refusal";
        const RegistryTree after = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
        EXPECT_TRUE(after == before) << "the other copy changed:\n"
                                     << DescribeDifference(before, after);

        EXPECT_EQ(RunRegsvr32(registered, true), 0u);
        classesRoot_.ExpectUnchanged("after the registered file unregistered itself");
    }

    // Named files that are not this one: missing, a folder, no text at all.
    const struct {
        const char* what;
        DWORD type;
        std::string value;
    } others[] = {
        {"a file that is gone", REG_SZ, scratch / "gone\\vyxfsa.dll"},
        {"a folder", REG_SZ, scratch / "product"},
        {"a value that is no text", REG_BINARY, registered},
    };
    for (const auto& row : others) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(RunRegsvr32(registered), 0u);
        respell(row.type, row.value);
        const RegistryTree before = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
        EXPECT_NE(RunRegsvr32(registered, true), 0u);
        const RegistryTree after = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
        EXPECT_TRUE(after == before) << DescribeDifference(before, after);
        respell(REG_SZ, registered);
        EXPECT_EQ(RunRegsvr32(registered, true), 0u);
        classesRoot_.ExpectUnchanged("after the registered file unregistered itself");
    }

    // A class key whose server names no file is no other copy's registration.
    ASSERT_EQ(RunRegsvr32(registered), 0u);
    respell(REG_SZ, "");
    EXPECT_EQ(RunRegsvr32(other, true), 0u);
    classesRoot_.ExpectUnchanged("after unregistering a class that named no file");
}

} // namespace
} // namespace vyxtest
