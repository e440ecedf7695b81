// regsvr32 on the built DLL, as an installer would run it: exactly the
// script's entries, the type library and the proxy/stub entries; the same
// registry after a second registration; everything removed again, and nothing
// else touched. A copy of the DLL under an awkward path registers that path.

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

// A folder tree whose file paths are longer than MAX_PATH; made and removed
// through the platform's long-path form, which the ANSI calls cannot take.
class LongPathFolder {
public:
    LongPathFolder() : scratch_("long") {
        path_ = Widen(scratch_.path());
        for (wchar_t letter : {L'a', L'b', L'c'}) {
            path_ += L"\\" + std::wstring(100, letter);
            if (!::CreateDirectoryW((L"\\\\?\\" + path_).c_str(), nullptr)) {
                ADD_FAILURE() << "cannot create " << Narrow(path_) << ": " << ::GetLastError();
            }
            made_.push_back(path_);
        }
    }
    ~LongPathFolder() {
        for (const std::wstring& file : files_) {
            ::DeleteFileW((L"\\\\?\\" + file).c_str());
        }
        for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
            ::RemoveDirectoryW((L"\\\\?\\" + *folder).c_str());
        }
    }
    std::wstring Copy(const std::string& from, const std::wstring& name) {
        std::wstring to = path_ + L"\\" + name;
        if (!::CopyFileW(Widen(from).c_str(), (L"\\\\?\\" + to).c_str(), FALSE)) {
            ADD_FAILURE() << "cannot copy to " << Narrow(to) << ": " << ::GetLastError();
        }
        files_.push_back(to);
        return to;
    }

private:
    ScratchDirectory scratch_;
    std::wstring path_;
    std::vector<std::wstring> made_;
    std::vector<std::wstring> files_;
};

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
