// The agent's six operations against real files and the real HKEY_LOCAL_MACHINE,
// in the default ANSI code page (1252): results, effects, argument handling,
// allocation and conversion failures, and nothing left behind by any call.
//
// The error codes are the ones Wine's file functions give (as root, where
// access-denied failures come only from what Wine itself refuses).

#include "agent/agent_operations.h"
#include "agent/ansi_path.h"
#include "agent/operation_results.h"
#include "framework/platform.h"
#include "tests/agent/operation_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using agenttest::Arg;
using agenttest::Bare;
using agenttest::FileCall;
using agenttest::FileCase;
using agenttest::kFolder;
using agenttest::Listing;
using agenttest::Win32;
using vyxtest::RegistryTree;
using vyxtest::StringValue;

namespace agent = vyx::agent;

// A character that code page 1252 cannot represent: converted by default it
// would become the default character '?'.
const std::wstring kThai = L"\u0E01";
using agenttest::kNotExact;

class AgentOperations : public agenttest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(::GetACP(), 1252u) << "these rows are written for code page 1252";
    }
};

std::wstring ProcVersion() {
    return vyxtest::Widen(vyxtest::ReadFileText("Z:\\proc\\version"), CP_UTF8);
}

const Listing kA{{L"a.txt", L"alpha"}};
const Listing kAB{{L"a.txt", L"alpha"}, {L"b.txt", L"beta"}};

TEST_F(AgentOperations, MoveFileRows) {
    // clang-format off
    const std::vector<FileCase> rows = {
        {"moves a file", kA, {L"%D\\a.txt", L"%D\\b.txt"}, 0, S_OK, {{L"b.txt", L"alpha"}}},
        {"moves a folder with its content", {{L"d", kFolder}, {L"d\\x.txt", L"x"}},
            {L"%D\\d", L"%D\\e"}, 0, S_OK, {{L"e", kFolder}, {L"e\\x.txt", L"x"}}},
        {"lFlags -1 moves as 0 does", kA, {L"%D\\a.txt", L"%D\\b.txt"}, -1, S_OK,
            {{L"b.txt", L"alpha"}}},
        {"lFlags 0x7FFFFFFF moves as 0 does", kA, {L"%D\\a.txt", L"%D\\b.txt"}, 0x7FFFFFFF, S_OK,
            {{L"b.txt", L"alpha"}}},
        {"an existing destination is not replaced", kAB, {L"%D\\a.txt", L"%D\\b.txt"}, 0,
            Win32(ERROR_ALREADY_EXISTS), kAB},
        {"not even with lFlags asking to replace it", kAB, {L"%D\\a.txt", L"%D\\b.txt"},
            MOVEFILE_REPLACE_EXISTING, Win32(ERROR_ALREADY_EXISTS), kAB},
        {"missing source", kA, {L"%D\\none.txt", L"%D\\b.txt"}, 0, Win32(ERROR_FILE_NOT_FOUND), kA},
        {"destination folder missing", kA, {L"%D\\a.txt", L"%D\\none\\b.txt"}, 0,
            Win32(ERROR_PATH_NOT_FOUND), kA},
        // Wine moves a file to another device by copying it and then deleting
        // the source, which it may not do in /proc (Z:\proc): the copy stays.
        {"access denied", {}, {L"Z:\\proc\\version", L"%D\\version"}, 0,
            Win32(ERROR_ACCESS_DENIED), {{L"version", ProcVersion()}}},
        {"null source", kA, {std::nullopt, L"%D\\b.txt"}, 0, E_INVALIDARG, kA},
        {"null destination with a valid source", kA, {L"%D\\a.txt", std::nullopt}, 0,
            E_INVALIDARG, kA},
        {"both null", kA, {std::nullopt, std::nullopt}, 0, E_INVALIDARG, kA},
        {"empty source", kA, {L"", L"%D\\b.txt"}, 0, Win32(ERROR_PATH_NOT_FOUND), kA},
        {"empty destination", kA, {L"%D\\a.txt", L""}, 0, Win32(ERROR_PATH_NOT_FOUND), kA},
        {"text after an embedded NUL in the source is refused", kA,
            {L"%D\\a.txt\0.missing"s, L"%D\\b.txt"}, 0, E_INVALIDARG, kA},
        {"text after an embedded NUL in the destination is refused", kA,
            {L"%D\\a.txt", L"%D\\b.txt\0.bak"s}, 0, E_INVALIDARG, kA},
        {"NULs alone after the text: used up to the first NUL", kA,
            {L"%D\\a.txt\0\0"s, L"%D\\b.txt\0"s}, 0, S_OK, {{L"b.txt", L"alpha"}}},
        {"a character of the code page is kept", kA, {L"%D\\a.txt", L"%D\\caf\u00E9.txt"}, 0,
            S_OK, {{L"caf\u00E9.txt", L"alpha"}}},
        {"a character outside the code page is refused", kA,
            {L"%D\\a.txt", L"%D\\b" + kThai + L".txt"}, 0, kNotExact, kA},
        {"a failed move that left no error code is still a failure", kA,
            {L"%D\\a.txt", L"%D\\b.txt"}, 0, E_FAIL, kA, nullptr, FileCall::FailsWithoutErrorCode},
    };
    // clang-format on
    agenttest::RunFileCases("Move_File", agenttest::CallMove, rows);
}

TEST_F(AgentOperations, CopyFileRows) {
    const Listing copied{{L"a.txt", L"alpha"}, {L"b.txt", L"alpha"}};
    // clang-format off
    const std::vector<FileCase> rows = {
        {"copies a file", kA, {L"%D\\a.txt", L"%D\\b.txt"}, 0, S_OK, copied},
        {"bFailIfExists 0 overwrites the destination", kAB, {L"%D\\a.txt", L"%D\\b.txt"}, 0, S_OK,
            copied},
        {"bFailIfExists 1 keeps the destination", kAB, {L"%D\\a.txt", L"%D\\b.txt"}, 1,
            Win32(ERROR_FILE_EXISTS), kAB},
        {"bFailIfExists -1 keeps the destination", kAB, {L"%D\\a.txt", L"%D\\b.txt"}, -1,
            Win32(ERROR_FILE_EXISTS), kAB},
        {"bFailIfExists 2 keeps the destination", kAB, {L"%D\\a.txt", L"%D\\b.txt"}, 2,
            Win32(ERROR_FILE_EXISTS), kAB},
        {"bFailIfExists 1 with no destination copies", kA, {L"%D\\a.txt", L"%D\\b.txt"}, 1, S_OK,
            copied},
        {"missing source", kA, {L"%D\\none.txt", L"%D\\b.txt"}, 0, Win32(ERROR_FILE_NOT_FOUND), kA},
        {"destination folder missing", kA, {L"%D\\a.txt", L"%D\\none\\b.txt"}, 0,
            Win32(ERROR_PATH_NOT_FOUND), kA},
        {"access denied: the destination is a folder", {{L"a.txt", L"alpha"}, {L"d", kFolder}},
            {L"%D\\a.txt", L"%D\\d"}, 0, Win32(ERROR_ACCESS_DENIED),
            {{L"a.txt", L"alpha"}, {L"d", kFolder}}},
        {"null source", kA, {std::nullopt, L"%D\\b.txt"}, 0, E_INVALIDARG, kA},
        {"null destination", kA, {L"%D\\a.txt", std::nullopt}, 1, E_INVALIDARG, kA},
        {"empty source", kA, {L"", L"%D\\b.txt"}, 0, Win32(ERROR_PATH_NOT_FOUND), kA},
        {"text after an embedded NUL in the source is refused", kA,
            {L"%D\\a.txt\0.missing"s, L"%D\\b.txt"}, 0, E_INVALIDARG, kA},
        {"text after an embedded NUL in the destination is refused", kA,
            {L"%D\\a.txt", L"%D\\b.txt\0.bak"s}, 0, E_INVALIDARG, kA},
        {"NULs alone after the text: used up to the first NUL", kA,
            {L"%D\\a.txt\0"s, L"%D\\b.txt\0\0\0"s}, 0, S_OK, copied},
        {"a character of the code page is kept", kA, {L"%D\\a.txt", L"%D\\caf\u00E9.txt"}, 0,
            S_OK, {{L"a.txt", L"alpha"}, {L"caf\u00E9.txt", L"alpha"}}},
        {"a character outside the code page is refused", kA,
            {L"%D\\a.txt", L"%D\\b" + kThai + L".txt"}, 0, kNotExact, kA},
        {"a failed copy that left no error code is still a failure", kA,
            {L"%D\\a.txt", L"%D\\b.txt"}, 0, E_FAIL, kA, nullptr, FileCall::FailsWithoutErrorCode},
    };
    // clang-format on
    agenttest::RunFileCases("Copy_File", agenttest::CallCopy, rows);
}

// Create_Folder, Delete_File and CheckWhetherFileExists pass the bare Win32
// code on: a positive value, not an error HRESULT.
TEST_F(AgentOperations, CreateFolderRows) {
    const Listing made{{L"new", kFolder}};
    // clang-format off
    const std::vector<FileCase> rows = {
        {"creates a folder", {}, {L"%D\\new"}, 0, S_OK, made},
        {"the folder exists", made, {L"%D\\new"}, 0, Bare(ERROR_ALREADY_EXISTS), made},
        {"a file has the name", kA, {L"%D\\a.txt"}, 0, Bare(ERROR_ALREADY_EXISTS), kA},
        {"the parent is missing", {}, {L"%D\\none\\new"}, 0, Bare(ERROR_PATH_NOT_FOUND), {}},
        {"null name", {}, {std::nullopt}, 0, E_INVALIDARG, {}},
        {"empty name", {}, {L""}, 0, Bare(ERROR_PATH_NOT_FOUND), {}},
        {"text after an embedded NUL is refused", {}, {L"%D\\new\0er"s}, 0, E_INVALIDARG, {}},
        {"NULs alone after the text: used up to the first NUL", {}, {L"%D\\new\0\0"s}, 0, S_OK,
            made},
        {"a character of the code page is kept", {}, {L"%D\\caf\u00E9"}, 0, S_OK,
            {{L"caf\u00E9", kFolder}}},
        {"a character outside the code page is refused", {}, {L"%D\\n" + kThai}, 0, kNotExact,
            {}},
        {"a failure that left no error code is E_FAIL", {}, {L"%D\\new"}, 0, E_FAIL, {},
            nullptr, FileCall::FailsWithoutErrorCode},
    };
    // clang-format on
    agenttest::RunFileCases("Create_Folder", agenttest::CallCreateFolder, rows);
}

TEST_F(AgentOperations, DeleteFileRows) {
    // clang-format off
    const std::vector<FileCase> rows = {
        {"deletes a file", kAB, {L"%D\\a.txt"}, 0, S_OK, {{L"b.txt", L"beta"}}},
        {"missing file", kA, {L"%D\\none.txt"}, 0, Bare(ERROR_FILE_NOT_FOUND), kA},
        {"missing folder", kA, {L"%D\\none\\a.txt"}, 0, Bare(ERROR_PATH_NOT_FOUND), kA},
        {"a folder is not a file", {{L"d", kFolder}}, {L"%D\\d"}, 0, Bare(ERROR_ACCESS_DENIED),
            {{L"d", kFolder}}},
        {"read-only file", kA, {L"%D\\a.txt"}, 0, Bare(ERROR_ACCESS_DENIED), kA, L"a.txt"},
        {"null name", kA, {std::nullopt}, 0, E_INVALIDARG, kA},
        {"empty name", kA, {L""}, 0, Bare(ERROR_PATH_NOT_FOUND), kA},
        {"text after an embedded NUL is refused", kAB, {L"%D\\b.txt\0\\..\\a.txt"s}, 0,
            E_INVALIDARG, kAB},
        {"one character after a NUL at the very end is refused", kA, {L"%D\\a.txt\0x"s}, 0,
            E_INVALIDARG, kA},
        {"NULs alone after the text: used up to the first NUL", kAB, {L"%D\\a.txt\0"s}, 0, S_OK,
            {{L"b.txt", L"beta"}}},
        {"a character outside the code page is refused", kA, {L"%D\\a" + kThai + L".txt"}, 0,
            kNotExact, kA},
        {"a character of the code page is kept", {{L"caf\u00E9.txt", L"x"}},
            {L"%D\\caf\u00E9.txt"}, 0, S_OK, {}},
        {"a failure that left no error code is E_FAIL", kA, {L"%D\\a.txt"}, 0, E_FAIL, kA,
            nullptr, FileCall::FailsWithoutErrorCode},
    };
    // clang-format on
    agenttest::RunFileCases("Delete_File", agenttest::CallDelete, rows);
}

TEST_F(AgentOperations, CheckWhetherFileExistsRows) {
    const Listing both{{L"a.txt", L"alpha"}, {L"d", kFolder}};
    // clang-format off
    const std::vector<FileCase> rows = {
        {"an existing file", both, {L"%D\\a.txt"}, 0, S_OK, both},
        {"an existing folder", both, {L"%D\\d"}, 0, S_OK, both},
        {"missing file", both, {L"%D\\none.txt"}, 0, Bare(ERROR_FILE_NOT_FOUND), both},
        {"missing folder", both, {L"%D\\none\\a.txt"}, 0, Bare(ERROR_PATH_NOT_FOUND), both},
        {"null name", both, {std::nullopt}, 0, E_INVALIDARG, both},
        {"empty name", both, {L""}, 0, Bare(ERROR_PATH_NOT_FOUND), both},
        {"text after an embedded NUL is refused", both, {L"%D\\a.txt\0.missing"s}, 0,
            E_INVALIDARG, both},
        {"one character after a NUL at the very end is refused", both, {L"%D\\a.txt\0x"s}, 0,
            E_INVALIDARG, both},
        {"NULs alone after the text: used up to the first NUL", both, {L"%D\\a.txt\0\0"s}, 0,
            S_OK, both},
        {"a character of the code page is kept", {{L"caf\u00E9", kFolder}}, {L"%D\\caf\u00E9"}, 0,
            S_OK, {{L"caf\u00E9", kFolder}}},
        {"a character outside the code page is refused", both, {L"%D\\a" + kThai}, 0, kNotExact,
            both},
        {"a failure that left no error code reads as \"not there\"", both, {L"%D\\a.txt"}, 0,
            S_FALSE, both, nullptr, FileCall::FailsWithoutErrorCode},
    };
    // clang-format on
    agenttest::RunFileCases("CheckWhetherFileExists", agenttest::CallCheck, rows);
}

// Names whose default conversion under code page 1252 names another file: a
// look-alike separator or dot leads out of "safe", a letter with a best fit
// names its plain neighbour. Each is refused before any file is touched.
TEST_F(AgentOperations, LookAlikeNamesAreRefused) {
    agenttest::RunLookAlikeRows({
        {"a full-width backslash", L"%D\\safe\\..\uFF3Cx.txt"},
        {"a set-minus backslash", L"%D\\safe\\..\u2216x.txt"},
        {"full-width dots", L"%D\\safe\\\uFF0E\uFF0E\\x.txt"},
        {"a full-width slash", L"%D\\safe\\..\uFF0Fx.txt"},
        {"a division slash", L"%D\\safe\\..\u2215x.txt"},
        {"a fraction slash", L"%D\\safe\\..\u2044x.txt"},
        {"an s with a circumflex beside s.txt", L"%D\\\u015D.txt"},
        {"a character with no mapping", L"%D\\" + kThai + L".txt"},
        {"a lone surrogate", L"%D\\x\xD800.txt"},
    });
}

// The failure results for every error code, including a failed call that left
// no error code, which must not read as success. Wine's file functions always
// leave one; the operations' rows above get such a failure through the seam.
TEST(OperationResults, MapTheErrorCodeOfAFailedCall) {
    const struct {
        const char* name;
        DWORD error;
        HRESULT facility;  // Move_File, Copy_File
        HRESULT bare;      // Create_Folder, Delete_File
        HRESULT existence; // CheckWhetherFileExists
    } rows[] = {
        {"no error code", 0, E_FAIL, E_FAIL, S_FALSE},
        {"file not found", ERROR_FILE_NOT_FOUND, Win32(2), Bare(2), Bare(2)},
        {"access denied", ERROR_ACCESS_DENIED, Win32(5), Bare(5), Bare(5)},
        // Bits above the facility's field: only the low word may reach the HRESULT.
        {"a code above 16 bits keeps its low word in an HRESULT", 0x00F80005,
         static_cast<HRESULT>(0x80070005), Bare(0x00F80005), Bare(0x00F80005)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(agent::FacilityWin32Result(row.error), row.facility);
        EXPECT_EQ(agent::BareCodeResult(row.error), row.bare);
        EXPECT_EQ(agent::ExistenceResult(row.error), row.existence);
    }
}

// WriteStrValToHKLM works below a scratch key of HKEY_LOCAL_MACHINE; "%K" in
// the key name is the scratch key's path.
struct WriteCase {
    const char* name;
    void (*setup)(HKEY scratch);
    Arg keyName, valueName, value;
    HRESULT want;
    RegistryTree after; // the scratch key's tree; "" is the scratch key itself
};

void CreateExistingValues(HKEY scratch) {
    vyxtest::WriteRegistryTree(
        scratch, "New",
        RegistryTree{{{"", {{"Name", StringValue("old")}, {"Other", vyxtest::DwordValue(7)}}}}});
}

void CreateVolatileChild(HKEY scratch) {
    ASSERT_EQ(vyxtest::CreateVolatileKey(scratch, "Volatile"), ERROR_SUCCESS);
}

RegistryTree Tree(std::map<std::string, std::map<std::string, vyxtest::RegistryValue>> keys) {
    keys[""]; // the scratch key is always there
    return RegistryTree{std::move(keys)};
}

RegistryTree ExistingValues() {
    return Tree({{"New", {{"Name", StringValue("old")}, {"Other", vyxtest::DwordValue(7)}}}});
}

TEST_F(AgentOperations, WriteStrValToHKLMRows) {
    // One unit short of the most a copy on the stack holds, so that the rows
    // end in a character of two UTF-16 bytes on either side of the limit.
    const std::wstring kLongestOnStack(agent::kStackCopyUnits - 1, L'v');
    const std::vector<WriteCase> rows = {
        {"creates the key and writes the value", nullptr, L"%K\\New", L"Name", L"text", S_OK,
         Tree({{"New", {{"Name", StringValue("text")}}}})},
        {"opens an existing key and replaces only that value", CreateExistingValues, L"%K\\New",
         L"Name", L"text", S_OK,
         Tree({{"New", {{"Name", StringValue("text")}, {"Other", vyxtest::DwordValue(7)}}}})},
        {"creates every missing key on the way", nullptr, L"%K\\A\\B\\C", L"Name", L"text", S_OK,
         Tree({{"A", {}}, {"A\\B", {}}, {"A\\B\\C", {{"Name", StringValue("text")}}}})},
        {"an empty value name writes the default value", nullptr, L"%K\\New", L"", L"text", S_OK,
         Tree({{"New", {{"", StringValue("text")}}}})},
        {"an empty value stores just the NUL", nullptr, L"%K\\New", L"Name", L"", S_OK,
         Tree({{"New", {{"Name", vyxtest::RegistryValue{REG_SZ, {0}}}}}})},
        {"text after an embedded NUL in the value is refused", nullptr, L"%K\\New", L"Name",
         L"te\0xt"s, E_INVALIDARG, Tree({})},
        {"text after an embedded NUL in the value name is refused", nullptr, L"%K\\New", L"Na\0me"s,
         L"text", E_INVALIDARG, Tree({})},
        {"text after an embedded NUL in the key name is refused", nullptr, L"%K\\New\0\\Deeper"s,
         L"Name", L"text", E_INVALIDARG, Tree({})},
        {"NULs alone after the texts: each used up to its first NUL", nullptr, L"%K\\New\0"s,
         L"Name\0\0"s, L"text\0"s, S_OK, Tree({{"New", {{"Name", StringValue("text")}}}})},
        {"a character outside the code page in the value is refused", nullptr, L"%K\\New", L"Name",
         L"a" + kThai + L"b", kNotExact, Tree({})},
        {"Cyrillic names and text are refused, not stored as '?'", nullptr,
         L"%K\\\u0418\u043C\u044F", L"\u0438\u043C\u044F",
         L"\u0437\u043D\u0430\u0447\u0435\u043D\u0438\u0435", kNotExact, Tree({})},
        {"a full-width backslash in the key name is refused, not taken for a separator", nullptr,
         L"%K\\A\uFF3CB", L"Name", L"text", kNotExact, Tree({})},
        {"a value name whose best fit names an existing value is refused (a macron a)",
         CreateExistingValues, L"%K\\New", L"N\u0101me", L"text", kNotExact, ExistingValues()},
        {"best-fit letters and a look-alike quote in the value are refused", CreateExistingValues,
         L"%K\\New", L"Name", L"\u015Dtr\u02BAng", kNotExact, ExistingValues()},
        {"a value as long as a copy on the stack holds is stored whole", nullptr, L"%K\\New",
         L"Name", kLongestOnStack + L"\u00E9", S_OK,
         Tree({{"New",
                {{"Name", StringValue(std::string(agent::kStackCopyUnits - 1, 'v') + "\xE9")}}}})},
        {"one unit longer, copied to the module heap, is stored whole", nullptr, L"%K\\New",
         L"Name", kLongestOnStack + L"v\u00E9", S_OK,
         Tree({{"New",
                {{"Name", StringValue(std::string(agent::kStackCopyUnits, 'v') + "\xE9")}}}})},
        {"null key name", nullptr, std::nullopt, L"Name", L"text", E_INVALIDARG, Tree({})},
        {"null value name", nullptr, L"%K\\New", std::nullopt, L"text", E_INVALIDARG, Tree({})},
        {"null value", nullptr, L"%K\\New", L"Name", std::nullopt, E_INVALIDARG, Tree({})},
        {"a key that cannot be created writes nothing (lasting key below a volatile one)",
         CreateVolatileChild, L"%K\\Volatile\\Child", L"Name", L"text", E_FAIL,
         Tree({{"Volatile", {}}})},
        {"a value that cannot be written leaves the created key (name too long)", nullptr,
         L"%K\\New", std::wstring(20000, L'v'), L"text", E_FAIL, Tree({{"New", {}}})},
    };
    for (const WriteCase& row : rows) {
        SCOPED_TRACE(std::string("WriteStrValToHKLM: ") + row.name);
        vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "agent");
        if (row.setup) {
            row.setup(scratch.handle());
        }
        const vyxtest::TestBstr key = agenttest::MakeArg(row.keyName, "", scratch.path());
        const vyxtest::TestBstr name = agenttest::MakeArg(row.valueName, "", scratch.path());
        const vyxtest::TestBstr value = agenttest::MakeArg(row.value, "", scratch.path());

        const agenttest::Observed got =
            agenttest::Observe([&] { return agent::WriteStrValToHKLM(key, name, value); });

        EXPECT_EQ(got.result, row.want) << "got " << agenttest::ResultText(got.result) << ", want "
                                        << agenttest::ResultText(row.want);
        EXPECT_EQ(got.platformCalls, agenttest::ExpectedPlatformCalls(
                                         row.want, {key.get(), name.get(), value.get()}, 1))
            << "conversions, allocations and key creations made";
        const RegistryTree tree = vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path());
        EXPECT_EQ(tree, row.after) << vyxtest::DescribeDifference(row.after, tree);
    }
}

// Every platform call that preparation and the registry write can see fail, one
// after the other: each failure is E_FAIL, touches nothing and leaves nothing
// behind. Once the n-th call is past the last one, the call succeeds, and its
// count of calls is checked.
struct FaultScenario {
    const char* name;
    Listing files;
    std::vector<Arg> args;
    HRESULT (*call)(const BSTR* args);
    LONG keyCreations;
};

TEST_F(AgentOperations, EveryPreparationFailureIsEFailAndTouchesNothing) {
    // clang-format off
    const std::vector<FaultScenario> scenarios = {
        {"Move_File", kA, {L"%D\\a.txt", L"%D\\b.txt"},
            [](const BSTR* a) { return agent::Move_File(a[0], a[1], 0); }, 0},
        {"Copy_File", kA, {L"%D\\a.txt", L"%D\\b.txt"},
            [](const BSTR* a) { return agent::Copy_File(a[0], a[1], 0); }, 0},
        {"Create_Folder", {}, {L"%D\\new"},
            [](const BSTR* a) { return agent::Create_Folder(a[0]); }, 0},
        {"Delete_File", kA, {L"%D\\a.txt"},
            [](const BSTR* a) { return agent::Delete_File(a[0]); }, 0},
        {"CheckWhetherFileExists", kA, {L"%D\\a.txt"},
            [](const BSTR* a) { return agent::CheckWhetherFileExists(a[0]); }, 0},
        {"WriteStrValToHKLM", {}, {L"%K\\New", L"Name", L"text"},
            [](const BSTR* a) { return agent::WriteStrValToHKLM(a[0], a[1], a[2]); }, 1},
    };
    // clang-format on
    for (const FaultScenario& scenario : scenarios) {
        vyxtest::ScratchDirectory folder("agent");
        vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "agent");
        agenttest::CreateListing(folder.path(), scenario.files);
        std::vector<vyxtest::TestBstr> owned;
        std::vector<BSTR> args;
        for (const Arg& arg : scenario.args) {
            owned.push_back(agenttest::MakeArg(arg, folder.path(), scratch.path()));
        }
        for (const vyxtest::TestBstr& bstr : owned) {
            args.push_back(bstr.get());
        }
        const Listing filesBefore = agenttest::ReadListing(folder.path());
        const RegistryTree keysBefore =
            vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path());

        const LONG wantCalls = agenttest::PreparationCalls(args) + scenario.keyCreations;
        for (LONG n = 1;; ++n) {
            SCOPED_TRACE(std::string(scenario.name) + " with call " + std::to_string(n) +
                         " failing");
            const agenttest::Injected got =
                agenttest::InjectNth(n, [&] { return scenario.call(args.data()); });
            if (got.injected == 0) {
                EXPECT_EQ(got.result, S_OK) << "got " << agenttest::ResultText(got.result);
                EXPECT_EQ(n - 1, wantCalls) << "platform calls made by a successful call";
                break;
            }
            EXPECT_EQ(got.result, E_FAIL) << "got " << agenttest::ResultText(got.result);
            const Listing files = agenttest::ReadListing(folder.path());
            EXPECT_EQ(files, filesBefore) << "folder: got " << agenttest::Describe(files)
                                          << ", want " << agenttest::Describe(filesBefore);
            const RegistryTree keys = vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path());
            EXPECT_EQ(keys, keysBefore) << vyxtest::DescribeDifference(keysBefore, keys);
            if (n > wantCalls) {
                ADD_FAILURE() << "more platform calls than expected";
                break;
            }
        }
    }
}

} // namespace
