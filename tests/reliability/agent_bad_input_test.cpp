// Bad input at the agent's six operations beyond the agent's own tables:
// strings of 32 767 characters (the longest a path can be), mixed with null,
// empty, embedded-NUL and unmappable ones, and files or keys that another
// handle holds open. Each row checks the result, that nothing was touched where
// the call fails, and that nothing was left outstanding.
//
// The error codes are the ones Wine's file functions give; the agent passes
// each on in its method's form.

#include "agent/agent_operations.h"
#include "tests/agent/operation_harness.h"
#include "tests/support/test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using agenttest::Arg;
using agenttest::Bare;
using agenttest::CallCheck;
using agenttest::CallCopy;
using agenttest::CallCreateFolder;
using agenttest::CallDelete;
using agenttest::CallMove;
using agenttest::FileOperation;
using agenttest::kFolder;
using agenttest::Listing;
using agenttest::Win32;
using vyxtest::RegistryTree;

namespace agent = vyx::agent;

constexpr size_t kLongest = 32767;
// Stands for a path of exactly kLongest characters inside the scratch folder
// (or, for key names, below the scratch key).
const std::wstring kLong = L"<longest>";
const std::wstring kThai = L"\u0E01"; // not in code page 1252
// What Wine's ANSI file functions report for a name of kLongest characters:
// the conversion of the name to UTF-16 refuses it before any file is looked at.
constexpr DWORD kTooLong = ERROR_INVALID_PARAMETER;

std::wstring Longest(const std::wstring& start) {
    return start + std::wstring(kLongest - start.size(), L'x');
}

vyxtest::TestBstr MakeBadArg(const Arg& arg, const std::string& folder, const std::string& key) {
    if (arg && *arg == kLong) {
        const std::wstring start =
            key.empty() ? vyxtest::Widen(folder) + L"\\" : vyxtest::Widen(key) + L"\\";
        const std::wstring text = Longest(start);
        return vyxtest::TestBstr::FromUnits(text.data(), static_cast<UINT>(text.size()));
    }
    return agenttest::MakeArg(arg, folder, key);
}

struct FileCase {
    const char* method;
    FileOperation operation;
    const char* name;
    Listing before;
    std::vector<Arg> args;
    HRESULT want;
    Listing after;
    const wchar_t* busy = nullptr; // an entry of `before` held open without sharing
};

const Listing kA{{L"a.txt", L"alpha"}};
const Listing kAB{{L"a.txt", L"alpha"}, {L"b.txt", L"beta"}};

class AgentBadInput : public agenttest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(::GetACP(), 1252u) << "these rows are written for code page 1252";
    }
};

// A handle that holds a file (or folder) open with no sharing at all.
class ExclusiveHandle {
public:
    explicit ExclusiveHandle(const std::wstring& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~ExclusiveHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    ExclusiveHandle(const ExclusiveHandle&) = delete;
    ExclusiveHandle& operator=(const ExclusiveHandle&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST_F(AgentBadInput, FileOperationsWithLongestAndBusyPaths) {
    // clang-format off
    const std::vector<FileCase> rows = {
        {"Move_File", CallMove, "longest source", kA, {kLong, L"%D\\b.txt"},
            Win32(kTooLong), kA},
        {"Move_File", CallMove, "longest destination", kA, {L"%D\\a.txt", kLong},
            Win32(kTooLong), kA},
        {"Move_File", CallMove, "longest source, null destination", kA, {kLong, std::nullopt},
            E_INVALIDARG, kA},
        {"Move_File", CallMove, "longest source, empty destination", kA, {kLong, L""},
            Win32(kTooLong), kA},
        {"Move_File", CallMove, "a busy source", kA, {L"%D\\a.txt", L"%D\\b.txt"},
            Win32(ERROR_SHARING_VIOLATION), kA, L"a.txt"},
        {"Copy_File", CallCopy, "longest source", kA, {kLong, L"%D\\b.txt"},
            Win32(kTooLong), kA},
        {"Copy_File", CallCopy, "longest destination", kA, {L"%D\\a.txt", kLong},
            Win32(kTooLong), kA},
        {"Copy_File", CallCopy, "longest unmappable destination: refused before its length", kA,
            {L"%D\\a.txt", L"%D\\" + kThai + std::wstring(kLongest, L'x')},
            agenttest::kNotExact, kA},
        {"Copy_File", CallCopy, "a busy source", kA, {L"%D\\a.txt", L"%D\\b.txt"},
            Win32(ERROR_SHARING_VIOLATION), kA, L"a.txt"},
        {"Copy_File", CallCopy, "a busy destination", kAB, {L"%D\\a.txt", L"%D\\b.txt"},
            Win32(ERROR_SHARING_VIOLATION), kAB, L"b.txt"},
        {"Create_Folder", CallCreateFolder, "longest name", {}, {kLong},
            Bare(kTooLong), {}},
        {"Create_Folder", CallCreateFolder, "longest name with text after an embedded NUL", {},
            {L"%D\\new\0"s + std::wstring(kLongest, L'x')}, E_INVALIDARG, {}},
        {"Create_Folder", CallCreateFolder, "longest name of NULs after the text", {},
            {L"%D\\new"s + std::wstring(kLongest, L'\0')}, S_OK, {{L"new", kFolder}}},
        {"Create_Folder", CallCreateFolder, "the name of a busy file", kA, {L"%D\\a.txt"},
            Bare(ERROR_ALREADY_EXISTS), kA, L"a.txt"},
        {"Create_Folder", CallCreateFolder, "inside a busy folder", {{L"d", kFolder}},
            {L"%D\\d\\new"}, S_OK, {{L"d", kFolder}, {L"d\\new", kFolder}}, L"d"},
        {"Delete_File", CallDelete, "longest name", kA, {kLong},
            Bare(kTooLong), kA},
        {"Delete_File", CallDelete, "a busy file", kA, {L"%D\\a.txt"},
            Bare(ERROR_SHARING_VIOLATION), kA, L"a.txt"},
        {"CheckWhetherFileExists", CallCheck, "longest name", kA, {kLong},
            Bare(kTooLong), kA},
        {"CheckWhetherFileExists", CallCheck, "a busy file is there", kA, {L"%D\\a.txt"}, S_OK,
            kA, L"a.txt"},
    };
    // clang-format on
    for (const FileCase& row : rows) {
        SCOPED_TRACE(std::string(row.method) + ": " + row.name);
        vyxtest::ScratchDirectory folder("bad");
        agenttest::CreateListing(folder.path(), row.before);
        std::vector<vyxtest::TestBstr> owned;
        std::vector<BSTR> args;
        for (const Arg& arg : row.args) {
            owned.push_back(MakeBadArg(arg, folder.path(), ""));
        }
        for (const vyxtest::TestBstr& bstr : owned) {
            args.push_back(bstr.get());
        }
        HRESULT got;
        {
            std::optional<ExclusiveHandle> busy;
            if (row.busy) {
                busy.emplace(vyxtest::Widen(folder.path()) + L"\\" + row.busy);
                ASSERT_TRUE(busy->held()) << ::GetLastError();
            }
            got = agenttest::Observe([&] { return row.operation(args.data(), 0); }).result;
        }
        EXPECT_EQ(vyxtest::Hex(got), vyxtest::Hex(row.want));
        const Listing after = agenttest::ReadListing(folder.path());
        EXPECT_EQ(after, row.after)
            << "got " << agenttest::Describe(after) << ", want " << agenttest::Describe(row.after);
    }
}

// A key that another handle holds open.
class HeldKey {
public:
    HeldKey(HKEY parent, const char* name) {
        ::RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~HeldKey() {
        if (key_) {
            ::RegCloseKey(key_);
        }
    }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

enum class Holder { None, Held, HeldAndDeleted };

TEST_F(AgentBadInput, WriteStrValToHKLMWithLongestAndBusyKeys) {
    const std::string longestValue(kLongest, 'v');
    const struct {
        const char* name;
        Arg keyName, valueName, value;
        Holder holder; // of the scratch key's subkey "Held"
        HRESULT want;
        std::map<std::string, std::map<std::string, vyxtest::RegistryValue>> after;
    } rows[] = {
        {"longest key name", kLong, L"Name", L"text", Holder::None, E_FAIL, {{"", {}}}},
        {"longest value name: the key stays",
         L"%K\\New",
         std::wstring(kLongest, L'n'),
         L"text",
         Holder::None,
         E_FAIL,
         {{"", {}}, {"New", {}}}},
        {"longest value: stored whole",
         L"%K\\New",
         L"Name",
         std::wstring(kLongest, L'v'),
         Holder::None,
         S_OK,
         {{"", {}}, {"New", {{"Name", vyxtest::StringValue(longestValue)}}}}},
        {"longest value, null value name",
         L"%K\\New",
         std::nullopt,
         std::wstring(kLongest, L'v'),
         Holder::None,
         E_INVALIDARG,
         {{"", {}}}},
        {"longest unmappable value: refused, nothing written",
         L"%K\\New",
         L"",
         std::wstring(kLongest, kThai[0]),
         Holder::None,
         agenttest::kNotExact,
         {{"", {}}}},
        {"a key that another handle holds",
         L"%K\\Held",
         L"Name",
         L"text",
         Holder::Held,
         S_OK,
         {{"", {}}, {"Held", {{"Name", vyxtest::StringValue("text")}}}}},
        {"a key deleted while another handle holds it is made afresh",
         L"%K\\Held",
         L"Name",
         L"text",
         Holder::HeldAndDeleted,
         S_OK,
         {{"", {}}, {"Held", {{"Name", vyxtest::StringValue("text")}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("WriteStrValToHKLM: ") + row.name);
        vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "bad");
        std::optional<HeldKey> held;
        if (row.holder != Holder::None) {
            held.emplace(scratch.handle(), "Held");
            ASSERT_NE(held->get(), nullptr);
        }
        if (row.holder == Holder::HeldAndDeleted) {
            ASSERT_EQ(::RegDeleteKeyA(scratch.handle(), "Held"), ERROR_SUCCESS);
        }
        const vyxtest::TestBstr key = MakeBadArg(row.keyName, "", scratch.path());
        const vyxtest::TestBstr name = MakeBadArg(row.valueName, "", scratch.path());
        const vyxtest::TestBstr value = MakeBadArg(row.value, "", scratch.path());
        const HRESULT got =
            agenttest::Observe([&] { return agent::WriteStrValToHKLM(key, name, value); }).result;
        EXPECT_EQ(vyxtest::Hex(got), vyxtest::Hex(row.want));
        const RegistryTree tree = vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path());
        const RegistryTree want{row.after};
        EXPECT_TRUE(tree == want) << vyxtest::DescribeDifference(want, tree);
    }
}

} // namespace
