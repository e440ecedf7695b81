// The agent's operations where the system's ANSI code page is UTF-8 (65001):
// every character has a form of its own there, so names outside every
// single-byte code page are acted on exactly, and only a lone surrogate, which
// UTF-8 cannot carry, is refused. The platform allows neither
// WC_NO_BEST_FIT_CHARS nor a default character or used-default flag with UTF-8
// (Wine accepts them, Windows refuses the call): every conversion is checked
// for the flags it asked for.

#include "agent/agent_operations.h"
#include "agent/ansi_path.h"
#include "tests/agent/operation_harness.h"
#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using agenttest::FileCase;
using agenttest::kFolder;
using agenttest::kNotExact;
using agenttest::Listing;

namespace agent = vyx::agent;

// Each would be a look-alike or the default character in code page 1252.
const std::wstring kSHat = L"\u015D";                          // ŝ, best fit 's'
// In UTF-8 this character is the three bytes EF BC BC. None of them is 5C, the byte of a real
// backslash, so an exact conversion cannot split a path at it.
const std::wstring kWideBackslash = L"\uFF3C";                 // best fit '\'
const std::wstring kName = L"\u0438\u043C\u044F";              // имя
const std::wstring kValue = L"\u0437\u043D\u0430\u0447\u0435"; // знач

// A fatal failure in SetUp makes GoogleTest skip the test body, so under another code page these
// tests fail at the check instead of running rows whose expected results hold only for UTF-8.
class Utf8Operations : public agenttest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8))
            << "run with LC_ALL=hi_IN.UTF-8 and the compiled locale";
    }
};

// Every conversion of `call` asked for UTF-8 with WC_ERR_INVALID_CHARS and
// nothing else, and there were `want` of them.
void ExpectUtf8Conversions(const std::function<HRESULT()>& call, LONG want) {
    // The recorder must exist before the call, since its count is compared with what that one call
    // made. The call's own result is dropped: callers use this for operations that succeed and for
    // one that is refused.
    const vyxtest::NarrowingRecorder recorder;
    call();
    EXPECT_EQ(recorder.count(), want) << "conversions made";
    // With nothing recorded this loop checks nothing, so the count above is what catches a call
    // that made no conversions.
    for (const vyx::platform::NarrowingCall& made : recorder.calls()) {
        EXPECT_EQ(made.codePage, static_cast<UINT>(CP_UTF8));
        EXPECT_EQ(made.flags, static_cast<DWORD>(WC_ERR_INVALID_CHARS));
        EXPECT_FALSE(made.defaultChar) << "no default character is allowed with UTF-8";
        EXPECT_FALSE(made.usedDefault) << "no used-default flag is allowed with UTF-8";
    }
}

// A row gives the listing to start from, the arguments, the expected result and the listing
// expected afterwards. Comparing whole listings shows both that the right name was acted on and
// that its look-alike was left alone.
TEST_F(Utf8Operations, NamesOutsideSingleByteCodePagesAreActedOnExactly) {
    const Listing sFile{{L"s.txt", L"ess"}};
    const Listing both{{L"s.txt", L"ess"}, {kSHat + L".txt", L"hat"}};
    // If the wide backslash became a plain one, safe\..＼new would turn into safe\..\new and the
    // folder would appear beside safe. The row expects it inside safe, with x.txt unchanged.
    const Listing safe{{L"safe", kFolder}, {L"x.txt", L"outside"}};
    agenttest::RunFileTables({
        // clang-format off
        {"Create_Folder", agenttest::CallCreateFolder, {
            {"an s with a circumflex beside s.txt", sFile, {L"%D\\" + kSHat}, 0, S_OK,
                {{L"s.txt", L"ess"}, {kSHat, kFolder}}},
            {"a full-width backslash is a character of the name", safe,
                {L"%D\\safe\\.." + kWideBackslash + L"new"}, 0, S_OK,
                {{L"safe", kFolder}, {L"safe\\.." + kWideBackslash + L"new", kFolder},
                 {L"x.txt", L"outside"}}},
        }},
        {"Move_File", agenttest::CallMove, {
            {"into a Cyrillic name", sFile, {L"%D\\s.txt", L"%D\\" + kName}, 0, S_OK,
                {{kName, L"ess"}}},
        }},
        {"Copy_File", agenttest::CallCopy, {
            {"onto the name whose look-alike exists", sFile, {L"%D\\s.txt", L"%D\\" + kSHat + L".txt"},
                1, S_OK, {{L"s.txt", L"ess"}, {kSHat + L".txt", L"ess"}}},
        }},
        {"Delete_File", agenttest::CallDelete, {
            {"only the name given, not its look-alike", both, {L"%D\\" + kSHat + L".txt"}, 0, S_OK,
                sFile},
            {"a missing name beside its look-alike", sFile, {L"%D\\" + kSHat + L".txt"}, 0,
                agenttest::Bare(ERROR_FILE_NOT_FOUND), sFile},
        }},
        {"CheckWhetherFileExists", agenttest::CallCheck, {
            {"a missing name beside its look-alike", sFile, {L"%D\\" + kSHat + L".txt"}, 0,
                agenttest::Bare(ERROR_FILE_NOT_FOUND), sFile},
        }},
        // clang-format on
    });
}

TEST_F(Utf8Operations, LoneSurrogatesAreRefused) {
    // The three rows cover a high half followed by an ordinary character, a low half with no high
    // half before it, and a high half with nothing after it. A hex escape takes in as many hex
    // digits as follow, so the character after one must not be a digit or a letter from a to f.
    agenttest::RunLookAlikeRows({
        {"a lone high surrogate", L"%D\\x\xD83D.txt"},
        {"a lone low surrogate", L"%D\\x\xDE00.txt"},
        {"a lone high surrogate at the end", L"%D\\x.txt\xD800"},
    });
}

TEST_F(Utf8Operations, WriteStrValToHKLMStoresEveryCharacterExactly) {
    vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "agentutf8");
    const vyxtest::TestBstr key = agenttest::MakeArg(L"%K\\" + kName, "", scratch.path());
    const vyxtest::TestBstr name(kName);
    const vyxtest::TestBstr value(kValue);
    ASSERT_EQ(agenttest::Observe([&] { return agent::WriteStrValToHKLM(key, name, value); }).result,
              S_OK);

    // The same text names both the key and the value, so one lookup proves both names. The stored
    // text is different, so a mix-up of name and data would show.
    const agenttest::WrittenValue written =
        agenttest::ReadWrittenValue(scratch.handle(), kName, kName);
    ASSERT_EQ(written.opened, ERROR_SUCCESS) << "no key named " << agenttest::Utf8(kName);
    EXPECT_EQ(written.queried, ERROR_SUCCESS);
    EXPECT_EQ(written.text, kValue) << "got " << agenttest::Utf8(written.text);

    const vyxtest::TestBstr lone(L"x\xDBFF");
    // The count below needs a key that starts empty, and the first scratch key already holds the
    // subkey written above.
    vyxtest::ScratchRegistryKey refused(HKEY_LOCAL_MACHINE, "agentutf8");
    const vyxtest::TestBstr refusedKey = agenttest::MakeArg(L"%K\\New", "", refused.path());
    const agenttest::Observed got =
        agenttest::Observe([&] { return agent::WriteStrValToHKLM(refusedKey, name, lone); });
    EXPECT_EQ(got.result, kNotExact) << agenttest::ResultText(got.result);
    // The one key counted is the scratch key itself. A count of two would mean New was created
    // before the value was refused.
    EXPECT_EQ(vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, refused.path()).keys.size(), 1u)
        << "nothing below the scratch key";
}

TEST_F(Utf8Operations, ConversionsAskForUtf8WithOnlyTheFlagItAllows) {
    vyxtest::ScratchDirectory folder("utf8");
    vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "agentutf8");
    const vyxtest::TestBstr path(vyxtest::Widen(folder.path()) + L"\\" + kSHat);
    const vyxtest::TestBstr other(vyxtest::Widen(folder.path()) + L"\\" + kName);
    const vyxtest::TestBstr key = agenttest::MakeArg(L"%K\\New", "", scratch.path());
    const vyxtest::TestBstr name(kName);
    const vyxtest::TestBstr lone(L"\xD800");
    {
        SCOPED_TRACE("Create_Folder");
        ExpectUtf8Conversions([&] { return agent::Create_Folder(path); }, 1);
    }
    {
        SCOPED_TRACE("CheckWhetherFileExists");
        ExpectUtf8Conversions([&] { return agent::CheckWhetherFileExists(path); }, 1);
    }
    {
        SCOPED_TRACE("Move_File");
        ExpectUtf8Conversions([&] { return agent::Move_File(path, other, 0); }, 2);
    }
    {
        SCOPED_TRACE("WriteStrValToHKLM");
        ExpectUtf8Conversions([&] { return agent::WriteStrValToHKLM(key, name, name); }, 3);
    }
    {
        SCOPED_TRACE("a name too long for a copy on the stack: measured, then converted");
        const vyxtest::TestBstr longPath(vyxtest::Widen(folder.path()) + L"\\" +
                                         std::wstring(vyx::agent::kStackCopyUnits, L'x') + kSHat);
        ExpectUtf8Conversions([&] { return agent::CheckWhetherFileExists(longPath); }, 2);
    }
    {
        SCOPED_TRACE("a refused lone surrogate");
        ExpectUtf8Conversions([&] { return agent::Delete_File(lone); }, 1);
    }
}

} // namespace
