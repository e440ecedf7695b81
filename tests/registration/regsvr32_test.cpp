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
        EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
    }
    EXPECT_NE(RunRegsvr32(Narrow(dll)), 0u);
    classesRoot_.ExpectUnchanged("after regsvr32 on the long path");
}

} // namespace
} // namespace vyxtest
