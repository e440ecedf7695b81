// The agent's operations in a double-byte ANSI code page (932, Japanese), where
// the second byte of a character may be 0x5C, the byte of '\'. Each name below
// holds such a character: 表 is 0x95 0x5C and ソ is 0x83 0x5C. A copy that split
// them would give the file system other folders than the caller named.

#include "agent/agent_operations.h"
#include "tests/agent/operation_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using agenttest::Arg;
using agenttest::Bare;
using agenttest::FileCase;
using agenttest::kFolder;
using agenttest::Listing;

namespace agent = vyx::agent;

const std::wstring kHyo = L"\u8868"; // 表
const std::wstring kSo = L"\u30BD";  // ソ
// Not in code page 932: converted by default it would become '?'.
const std::wstring kThai = L"\u0E01";
using agenttest::kNotExact;

class DoubleByteOperations : public agenttest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(::GetACP(), 932u) << "run with LC_ALL=ja_JP.UTF-8 and the compiled locale";
        char bytes[8] = {};
        ASSERT_EQ(::WideCharToMultiByte(CP_ACP, 0, (kHyo + kSo).c_str(), -1, bytes, sizeof bytes,
                                        nullptr, nullptr),
                  5);
        ASSERT_EQ(bytes[1], '\\') << "the trail byte these rows are about";
    }
};

TEST_F(DoubleByteOperations, FileOperationsKeepEveryCharacterWhole) {
    const std::wstring hyoTxt = kHyo + L".txt";
    const std::wstring soTxt = kSo + L".txt";
    const Listing hyoFile{{hyoTxt, L"alpha"}};
    const Listing soFolder{{kSo, kFolder}};
    agenttest::RunFileTables({
        // clang-format off
        {"Create_Folder", agenttest::CallCreateFolder, {
            {"creates a folder", {}, {L"%D\\" + kHyo}, 0, S_OK, {{kHyo, kFolder}}},
            {"inside a folder with a double-byte name", soFolder, {L"%D\\" + kSo + L"\\" + kHyo},
                0, S_OK, {{kSo, kFolder}, {kSo + L"\\" + kHyo, kFolder}}},
            {"the folder exists", soFolder, {L"%D\\" + kSo}, 0, Bare(ERROR_ALREADY_EXISTS),
                soFolder},
            {"a character outside the code page is refused", {}, {L"%D\\" + kThai}, 0,
                kNotExact, {}},
            // The full-width forms that code page 1252 turns into separators
            // and dots are characters of code page 932: kept whole, one name.
            {"a full-width backslash is a character of the name", {{L"safe", kFolder}},
                {L"%D\\safe\\..\uFF3Cnew"}, 0, S_OK,
                {{L"safe", kFolder}, {L"safe\\..\uFF3Cnew", kFolder}}},
            {"full-width dots and slash are characters of the name", {{L"safe", kFolder}},
                {L"%D\\safe\\\uFF0E\uFF0E\uFF0Fnew"}, 0, S_OK,
                {{L"safe", kFolder}, {L"safe\\\uFF0E\uFF0E\uFF0Fnew", kFolder}}},
        }},
        {"Move_File", agenttest::CallMove, {
            {"moves a file", hyoFile, {L"%D\\" + hyoTxt, L"%D\\" + soTxt}, 0, S_OK,
                {{soTxt, L"alpha"}}},
            {"into a folder with a double-byte name", {{hyoTxt, L"alpha"}, {kSo, kFolder}},
                {L"%D\\" + hyoTxt, L"%D\\" + kSo + L"\\" + hyoTxt}, 0, S_OK,
                {{kSo, kFolder}, {kSo + L"\\" + hyoTxt, L"alpha"}}},
        }},
        {"Copy_File", agenttest::CallCopy, {
            {"copies a file", hyoFile, {L"%D\\" + hyoTxt, L"%D\\" + soTxt}, 1, S_OK,
                {{hyoTxt, L"alpha"}, {soTxt, L"alpha"}}},
        }},
        {"Delete_File", agenttest::CallDelete, {
            {"deletes a file", hyoFile, {L"%D\\" + hyoTxt}, 0, S_OK, {}},
            {"a missing file", hyoFile, {L"%D\\" + soTxt}, 0, Bare(ERROR_FILE_NOT_FOUND), hyoFile},
        }},
        {"CheckWhetherFileExists", agenttest::CallCheck, {
            {"an existing folder", soFolder, {L"%D\\" + kSo}, 0, S_OK, soFolder},
            {"a missing file", soFolder, {L"%D\\" + kHyo}, 0, Bare(ERROR_FILE_NOT_FOUND), soFolder},
        }},
        // clang-format on
    });
}

// Names whose default conversion under code page 932 names another file: the
// yen sign's best fit is the backslash (0x5C), an accented letter's its plain
// letter. Each is refused before any file is touched.
TEST_F(DoubleByteOperations, LookAlikeNamesAreRefused) {
    agenttest::RunLookAlikeRows({
        {"a yen sign", L"%D\\safe\\..\u00A5x.txt"},
        {"an e with an acute accent beside cafe.txt", L"%D\\caf\u00E9.txt"},
        {"a character with no mapping", L"%D\\" + kThai + L".txt"},
        {"a lone surrogate", L"%D\\x\xDC00.txt"},
    });
}

TEST_F(DoubleByteOperations, WriteStrValToHKLMRefusesWhatTheCodePageCannotCarry) {
    const struct {
        const char* name;
        std::wstring keyName, valueName, value;
    } rows[] = {
        {"a yen sign in the key name", L"%K\\A\u00A5B", L"Name", L"text"},
        {"an accented letter in the value name", L"%K\\New", L"caf\u00E9", L"text"},
        {"a character with no mapping in the value", L"%K\\New", L"Name", kHyo + kThai},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "agent932");
        const vyxtest::TestBstr key = agenttest::MakeArg(row.keyName, "", scratch.path());
        const vyxtest::TestBstr name(row.valueName);
        const vyxtest::TestBstr value(row.value);
        const agenttest::Observed got =
            agenttest::Observe([&] { return agent::WriteStrValToHKLM(key, name, value); });
        EXPECT_EQ(got.result, kNotExact) << agenttest::ResultText(got.result);
        EXPECT_EQ(got.platformCalls, 3) << "the first pass alone";
        const vyxtest::RegistryTree tree =
            vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path());
        EXPECT_EQ(tree.keys.size(), 1u) << "nothing below the scratch key";
    }
}

// The registry is read back with the wide functions: the key, the value's name
// and its text must be the characters the caller gave, and the stored size the
// double-byte text's byte length plus its NUL.
TEST_F(DoubleByteOperations, WriteStrValToHKLMKeepsEveryCharacterWhole) {
    vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "agent932");
    const vyxtest::TestBstr key = agenttest::MakeArg(L"%K\\" + kHyo, "", scratch.path());
    const vyxtest::TestBstr name(kSo);
    const vyxtest::TestBstr value(kHyo + kSo);

    const agenttest::Observed got =
        agenttest::Observe([&] { return agent::WriteStrValToHKLM(key, name, value); });
    ASSERT_EQ(got.result, S_OK) << agenttest::ResultText(got.result);
    EXPECT_EQ(got.platformCalls, agenttest::PreparationCalls(3) + 1);

    const agenttest::WrittenValue written =
        agenttest::ReadWrittenValue(scratch.handle(), kHyo, kSo);
    ASSERT_EQ(written.opened, ERROR_SUCCESS) << "no key named " << agenttest::Utf8(kHyo);
    EXPECT_EQ(written.queried, ERROR_SUCCESS);
    EXPECT_EQ(written.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(written.text, kHyo + kSo) << "got " << agenttest::Utf8(written.text);

    BYTE bytes[16] = {};
    DWORD type = 0;
    DWORD size = sizeof bytes;
    EXPECT_EQ(::RegQueryValueExA(written.key.get(), vyxtest::Narrow(kSo).c_str(), nullptr, &type,
                                 bytes, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 5u) << "two double-byte characters and the NUL";

    // Nothing else below the scratch key: a split name would have made other keys.
    const vyxtest::RegistryTree tree =
        vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path());
    EXPECT_EQ(tree.keys.size(), 2u) << "the scratch key and the written key only";
}

} // namespace
