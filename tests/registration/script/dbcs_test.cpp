// The interpreter under a double-byte ANSI code page (932, run with a Japanese
// locale): characters are stepped whole, so a trail byte that equals a
// backslash or a brace is never taken for one, substituted values keep their
// characters whole, and the room rule counts bytes.

#include "framework/platform.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/replacement_map.h"
#include "tests/registration/script/script_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace platform = vyx::platform;
using scripttest::RunChecked;
using vyxtest::RegistryTree;
using vyxtest::StringValue;

// Code page 932 bytes. The trail bytes of So, Hyo and No are 0x5C, a backslash
// in single-byte text; that of Bo is 0x7B, an opening brace.
const std::string kSo = "\x83\x5C";  // U+30BD
const std::string kHyo = "\x95\x5C"; // U+8868
const std::string kJi = "\x8E\xA6";  // U+793A
const std::string kFu = "\x83\x74";  // U+30D5
const std::string kTo = "\x83\x67";  // U+30C8
const std::string kBo = "\x83\x7B";  // U+30DC
const std::string kNo = "\x94\x5C";  // U+80FD
const std::string kSoft = kSo + kFu + kTo;
const std::string kDisplay = kHyo + kJi;
const wchar_t kWideSoft[] = L"\u30BD\u30D5\u30C8";
const wchar_t kWideDisplay[] = L"\u8868\u793A";

std::string Repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

class DoubleByteScript : public testing::Test {
protected:
    vyxtest::RunningModule module_;

    void SetUp() override {
        ASSERT_EQ(::GetACP(), 932u) << "run this program with LC_ALL=ja_JP.UTF-8";
        ASSERT_TRUE(::IsDBCSLeadByte(0x83));
    }
};

struct TokenCase {
    const char* name;
    std::string text;
    int capacity;
    std::vector<std::string> wantTokens;
    bool wantFailure; // a read before the end of the text fails
};

TEST_F(DoubleByteScript, TokensKeepDoubleByteCharactersWholeAndCountBytes) {
    const TokenCase rows[] = {
        {"quoted", "'" + kSo + kHyo + "' x", 4096, {kSo + kHyo, "x"}, false},
        {"bare", kSoft + kDisplay + "\t" + kNo, 4096, {kSoft + kDisplay, kNo}, false},
        {"doubled quote between", "'" + kSo + "''" + kHyo + "'", 4096, {kSo + "'" + kHyo}, false},
        {"trail byte 0x7B is no brace", kBo + " " + kBo + "{", 4096, {kBo, kBo + "{"}, false},
        {"last character double-byte fills 3 of 4", "a" + kSo, 4, {"a" + kSo}, false},
        {"double-byte character after 2 of 4 bytes", "aa" + kSo, 4, {}, true},
        {"quoted, double-byte after 2 of 4", "'aa" + kSo + "'", 4, {}, true},
        {"4093 bytes and a double-byte character",
         std::string(4093, 'a') + kSo,
         4096,
         {std::string(4093, 'a') + kSo},
         false},
        {"4094 bytes and a double-byte character", std::string(4094, 'a') + kSo, 4096, {}, true},
        {"4094 bytes", "'" + std::string(4094, 'a') + "'", 4096, {std::string(4094, 'a')}, false},
        {"lone lead byte at the end of the text", "a\x83", 4096, {"a\x83"}, false},
        {"lone lead byte at the end of a quote", "'a\x83", 4096, {}, true},
    };
    for (const TokenCase& row : rows) {
        SCOPED_TRACE(row.name);
        vyx::RegistryScriptParser parser{row.text.c_str(), nullptr};
        std::vector<char> buffer(static_cast<size_t>(row.capacity) + 8, '\x7f');
        std::vector<std::string> got;
        const char* failedAt = parser.cursor;
        while (vyx::ReadToken(parser, buffer.data(), row.capacity) == S_OK) {
            got.push_back(buffer.data());
            failedAt = parser.cursor;
            ASSERT_LT(got.size(), 10u);
        }
        EXPECT_EQ(got, row.wantTokens);
        for (size_t index = static_cast<size_t>(row.capacity); index < buffer.size(); ++index) {
            ASSERT_EQ(buffer[index], '\x7f') << "written past the capacity at " << index;
        }
        vyx::RegistryScriptParser rest{failedAt, nullptr};
        vyx::SkipBlanks(rest);
        EXPECT_EQ(*rest.cursor != '\0', row.wantFailure);
        EXPECT_LE(parser.cursor, row.text.c_str() + row.text.size()) << "read past the text";
    }
}

TEST_F(DoubleByteScript, SubstitutedValuesAndNamesStayWhole) {
    vyx::ReplacementMap map;
    const std::wstring widePath =
        std::wstring(L"C:\\") + kWideSoft + L"\\" + kWideDisplay + L".dll";
    ASSERT_EQ(map.Insert(L"Module", widePath.c_str()), S_OK);
    ASSERT_EQ(map.Insert(kWideDisplay, kWideSoft), S_OK);
    const std::wstring name31 = std::wstring(15, L'\u8868') + L"a";
    const std::wstring name32 = std::wstring(16, L'\u8868');
    ASSERT_EQ(map.Insert(name31.c_str(), L"31"), S_OK);
    ASSERT_EQ(map.Insert(name32.c_str(), L"32"), S_OK);
    const std::string path = "C:\\" + kSoft + "\\" + kDisplay + ".dll";
    const struct {
        std::string text;
        HRESULT want;
        std::string wantText;
    } rows[] = {
        {"s '%MODULE%'", S_OK, "s '" + path + "'"},
        {"<%" + kDisplay + "%>", S_OK, "<" + kSoft + ">"},
        {kSo + "%%" + kSo, S_OK, kSo + "%" + kSo},
        {"%" + Repeat(kHyo, 15) + "a%", S_OK, "31"},
        {"%" + Repeat(kHyo, 16) + "%", E_FAIL, ""},
        {"%" + kSo + "%", DISP_E_EXCEPTION, ""},
    };
    for (const auto& row : rows) {
        vyx::RegistryScriptParser parser{nullptr, &map};
        char* expanded = nullptr;
        EXPECT_EQ(vyx::ExpandVariables(parser, row.text.c_str(), &expanded), row.want)
            << "text " << row.text;
        if (expanded) {
            EXPECT_EQ(std::string(expanded), row.wantText);
            platform::CoTaskMemFree(expanded);
        }
    }
}

TEST_F(DoubleByteScript, KeyNamesWithBackslashTrailBytesAreRegisteredAndRemoved) {
    vyxtest::ScratchRegistryKey scratch(HKEY_CURRENT_USER, "dbcs");
    vyx::ReplacementMap map;
    const std::wstring widePath = std::wstring(L"C:\\") + kWideSoft + L"\\a.dll";
    ASSERT_EQ(map.Insert(L"Module", widePath.c_str()), S_OK);
    const std::string script = "@{ " + kSoft + " = s '" + kDisplay + "' { val " + kHyo + " = s '" +
                               kSo + "' " + kNo + " } " + kBo +
                               " InprocServer32 = s '%MODULE%' { val " + kSo + " = d 5 } @}";
    const std::string text = scripttest::Scripted(scratch, script);
    ASSERT_EQ(RunChecked(text, true, &map), S_OK);
    const RegistryTree want{{
        {"", {}},
        {kSoft, {{"", StringValue(kDisplay)}, {kHyo, StringValue(kSo)}}},
        {kSoft + "\\" + kNo, {}},
        {kBo, {}},
        {"InprocServer32",
         {{"", StringValue("C:\\" + kSoft + "\\a.dll")}, {kSo, vyxtest::DwordValue(5)}}},
    }};
    RegistryTree got = scripttest::Snapshot(scratch);
    EXPECT_EQ(got, want) << vyxtest::DescribeDifference(want, got);
    // The names arrived as the characters they are, not as code page bytes.
    EXPECT_TRUE(vyxtest::RegistryKeyExists(
        HKEY_CURRENT_USER, scratch.path() + "\\" + vyxtest::Narrow(kWideSoft, CP_ACP)));
    vyx::plain::UniqueRegistryKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER,
                              (vyxtest::Widen(scratch.path()) + L"\\" + kWideSoft).c_str(), 0,
                              KEY_READ, key.put()),
              ERROR_SUCCESS);

    ASSERT_EQ(RunChecked(text, false, &map), S_OK);
    got = scripttest::Snapshot(scratch);
    const RegistryTree empty{{{"", {}}}};
    EXPECT_EQ(got, empty) << vyxtest::DescribeDifference(empty, got);
}

TEST_F(DoubleByteScript, OnlyARealBackslashMakesAKeyNameInvalid) {
    vyxtest::ScratchRegistryKey scratch(HKEY_CURRENT_USER, "dbcs");
    for (bool registering : {true, false}) {
        EXPECT_EQ(RunChecked(scripttest::Scripted(scratch, "@{ " + kSo + "\\" + kSo + " @}"),
                             registering),
                  DISP_E_EXCEPTION)
            << scripttest::ModeName(registering);
    }
    EXPECT_EQ(scripttest::Snapshot(scratch), (RegistryTree{{{"", {}}}}));
}

// Unregistration deletes a key by the name it copied. A name too long for that
// copy is not cut short, since the cut name can be another key's: here the
// 259-byte cut of a 261-byte name is exactly the sibling's name.
TEST_F(DoubleByteScript, KeyNamesLongerThanTheNameBufferAreNotCutToDelete) {
    vyxtest::ScratchRegistryKey scratch(HKEY_CURRENT_USER, "dbcs");
    const std::string fits = Repeat(kHyo, 129) + "K";    // 259 bytes
    const std::string tooLong = "K" + Repeat(kHyo, 130); // 261 bytes
    const std::string sibling = "K" + Repeat(kHyo, 129); // its first 259 bytes
    scripttest::Seed(scratch, RegistryTree{{{fits, {}}, {tooLong, {}}, {sibling, {}}}});
    ASSERT_EQ(
        RunChecked(scripttest::Scripted(scratch, "@{ " + fits + " " + tooLong + " @}"), false),
        S_OK);
    const RegistryTree want{{{"", {}}, {tooLong, {}}, {sibling, {}}}};
    const RegistryTree got = scripttest::Snapshot(scratch);
    EXPECT_EQ(got, want) << vyxtest::DescribeDifference(want, got);
}

} // namespace
