// regsvr32 on the built DLL, as an installer would run it: exactly the
// script's entries, the type library and the proxy/stub entries; the same
// registry after a second registration; everything removed again, and nothing
// else touched. A copy of the DLL under an awkward path registers that path.

#include "tests/registration/long_path_folder.h"
#include "tests/registration/server_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace vyxtest {
namespace {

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

} // namespace
} // namespace vyxtest
