// The agent in a host process that has set its file functions to the OEM code
// page (SetFileApisToOEM): under ANSI code page 1252 the file functions then
// read names in code page 437, where the byte of "é" in 1252 (0xE9) is "Θ".
// The file operations must name exactly the file the caller gave; the
// registry, which always reads the ANSI code page, must too.

#include "agent/agent_operations.h"
#include "tests/agent/operation_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using agenttest::Bare;
using agenttest::FileCase;
using agenttest::kFolder;
using agenttest::kNotExact;
using agenttest::Listing;

namespace agent = vyx::agent;

const std::wstring kCafe = L"caf\u00E9";  // café: 0xE9 in 1252, 0x82 in 437
const std::wstring kTheta = L"caf\u0398"; // cafΘ: what 437 reads for 1252's bytes of café
const std::wstring kEuro = L"\u20AC";     // in 1252 (0x80), not in 437
const std::wstring kCedilla = L"\u00C7";  // Ç: what 437 reads for 1252's 0x80
const std::wstring kBoxCross = L"\u256C"; // ╬: in 437 (0xCE), not in 1252

class OemFileApis : public agenttest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(::GetACP(), 1252u) << "these rows are written for code page 1252";
        ASSERT_EQ(::GetOEMCP(), 437u) << "and its OEM code page 437";
        ::SetFileApisToOEM();
        ASSERT_FALSE(::AreFileApisANSI());
    }
    void TearDown() override {
        ::SetFileApisToANSI();
        ModuleTest::TearDown();
    }
};

TEST_F(OemFileApis, FileNamesActExactlyOnThemselves) {
    const Listing cafeAndTheta{{kCafe + L".txt", L"cafe"}, {kTheta + L".txt", L"theta"}};
    const Listing thetaFolder{{kTheta, kFolder}};
    const Listing cedilla{{kCedilla + L".txt", L"decoy"}};
    agenttest::RunFileTables({
        // clang-format off
        {"Create_Folder", agenttest::CallCreateFolder, {
            {"café makes café", {}, {L"%D\\" + kCafe}, 0, S_OK, {{kCafe, kFolder}}},
            {"a character of the OEM code page that the ANSI one lacks", {},
                {L"%D\\" + kBoxCross}, 0, S_OK, {{kBoxCross, kFolder}}},
            {"a character that the OEM code page lacks is refused", cedilla,
                {L"%D\\" + kEuro}, 0, kNotExact, cedilla},
        }},
        {"Delete_File", agenttest::CallDelete, {
            {"café.txt, not cafΘ.txt", cafeAndTheta, {L"%D\\" + kCafe + L".txt"}, 0, S_OK,
                {{kTheta + L".txt", L"theta"}}},
            {"€.txt is refused, Ç.txt stays", cedilla, {L"%D\\" + kEuro + L".txt"}, 0,
                kNotExact, cedilla},
        }},
        {"Move_File", agenttest::CallMove, {
            {"onto café.txt", {{L"a.txt", L"alpha"}}, {L"%D\\a.txt", L"%D\\" + kCafe + L".txt"},
                0, S_OK, {{kCafe + L".txt", L"alpha"}}},
            {"a source the OEM code page lacks is refused", cedilla,
                {L"%D\\" + kEuro + L".txt", L"%D\\moved.txt"}, 0, kNotExact, cedilla},
        }},
        {"Copy_File", agenttest::CallCopy, {
            {"from café.txt, not cafΘ.txt", cafeAndTheta,
                {L"%D\\" + kCafe + L".txt", L"%D\\copy.txt"}, 0, S_OK,
                {{kCafe + L".txt", L"cafe"}, {kTheta + L".txt", L"theta"}, {L"copy.txt", L"cafe"}}},
            {"a destination the OEM code page lacks is refused", cedilla,
                {L"%D\\" + kCedilla + L".txt", L"%D\\" + kEuro + L".txt"}, 0, kNotExact, cedilla},
        }},
        {"CheckWhetherFileExists", agenttest::CallCheck, {
            {"café is not cafΘ", thetaFolder, {L"%D\\" + kCafe}, 0, Bare(ERROR_FILE_NOT_FOUND),
                thetaFolder},
            {"cafΘ is there", thetaFolder, {L"%D\\" + kTheta}, 0, S_OK, thetaFolder},
        }},
        // clang-format on
    });
}

// The registry reads its names in the ANSI code page whatever the file
// functions do: café is stored as café, and a character of the OEM code page
// alone is refused.
TEST_F(OemFileApis, TheRegistryKeepsTheAnsiCodePage) {
    vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "agentoem");
    const vyxtest::TestBstr key = agenttest::MakeArg(L"%K\\" + kCafe, "", scratch.path());
    const vyxtest::TestBstr name(kCafe);
    const vyxtest::TestBstr value(kCafe + L" au lait");
    ASSERT_EQ(agenttest::ResultText(agenttest::Observe([&] {
                                        return agent::WriteStrValToHKLM(key, name, value);
                                    }).result),
              agenttest::ResultText(S_OK));
    const agenttest::WrittenValue written =
        agenttest::ReadWrittenValue(scratch.handle(), kCafe, kCafe);
    ASSERT_EQ(written.opened, ERROR_SUCCESS) << "no key named café";
    EXPECT_EQ(written.queried, ERROR_SUCCESS) << "no value named café";
    EXPECT_EQ(written.text, kCafe + L" au lait") << agenttest::Utf8(written.text);

    const vyxtest::TestBstr box(kBoxCross);
    EXPECT_EQ(agenttest::ResultText(agenttest::Observe([&] {
                                        return agent::WriteStrValToHKLM(key, box, value);
                                    }).result),
              agenttest::ResultText(kNotExact));
    const vyxtest::RegistryTree tree =
        vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path());
    EXPECT_EQ(tree.keys.size(), 2u) << "the scratch key and café";
}

} // namespace
