// The registry script interpreter fuzzed: a short deterministic run of
// mutated and grammar-made bodies in both modes, each judged by the oracle
// (script_sandbox.h), the sandbox's own guarantee, and the inputs that once
// went wrong, kept as rows. The same program runs under code page 1252 and
// under code page 932.

#include "framework/plain_owners.h"
#include "tests/fuzz/script_generator.h"
#include "tests/fuzz/script_sandbox.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using fuzz::Printable;
using vyxtest::Hex;

constexpr uint64_t kSeed = 20240601;
constexpr uint64_t kInputs = 1500;
// The run in parts of equal length, each a test with a sandbox of its own, so
// that a sharded run spreads them over prefixes side by side. Each part holds
// to the shares that the whole run holds to.
constexpr uint64_t kParts = 3;

class ShortRun : public testing::TestWithParam<uint64_t> {};

TEST_P(ShortRun, EveryInputBehaves) {
    const uint64_t first = GetParam() * kInputs / kParts;
    const uint64_t end = (GetParam() + 1) * kInputs / kParts;
    const uint64_t inputs = end - first;
    fuzz::ScriptSandbox sandbox;
    const fuzz::ScriptGenerator generator(kSeed);
    uint64_t ran = 0, judged = 0, registeredOk = 0, refused = 0;
    for (uint64_t index = first; index < end; ++index) {
        const std::string body = generator.Body(index);
        const fuzz::Outcome outcome = sandbox.Run(body);
        EXPECT_EQ(outcome.problem, "") << "input " << index << " of seed " << kSeed
                                       << " (code page " << ::GetACP() << "): " << Printable(body);
        if (outcome.hung) {
            break; // the next runs would hang as well
        }
        ran += outcome.ran;
        judged += outcome.judged;
        registeredOk += outcome.ran && outcome.registered == S_OK;
        refused += outcome.ran && outcome.registered == DISP_E_EXCEPTION;
    }
    sandbox.Wipe();
    EXPECT_EQ(sandbox.OutsideChanges(), "") << "writes outside the scratch key";
    // The inputs reach both the interpreter's successes and its refusals.
    EXPECT_GT(ran, inputs * 9 / 10) << "most inputs must stay inside the sandbox and run";
    EXPECT_GT(judged, ran * 9 / 10) << "the oracle must know what most inputs name";
    EXPECT_GT(registeredOk, inputs / 10);
    EXPECT_GT(refused, inputs / 10);
}

INSTANTIATE_TEST_SUITE_P(ScriptFuzz, ShortRun, testing::Range<uint64_t>(0, kParts),
                         [](const testing::TestParamInfo<uint64_t>& info) {
                             return "Inputs" + std::to_string(info.param * kInputs / kParts) +
                                    "To" + std::to_string((info.param + 1) * kInputs / kParts - 1);
                         });

TEST(ScriptFuzz, TheSameSeedMakesTheSameInputs) {
    const fuzz::ScriptGenerator one(7), again(7), other(8);
    for (uint64_t index : {0ull, 1ull, 999ull}) {
        EXPECT_EQ(one.Body(index), again.Body(index)) << "input " << index;
    }
    EXPECT_NE(one.Body(3) + one.Body(4), other.Body(3) + other.Body(4));
}

// The sandbox refuses a body that could close every level around it, and a
// body that closes fewer still lands inside the scratch key.
TEST(ScriptFuzz, TheSandboxHoldsWhatABodyCanReach) {
    fuzz::ScriptSandbox sandbox;
    std::string closers;
    for (int level = 0; level < fuzz::ScriptSandbox::kPadding - 1; ++level) {
        closers += "} ";
    }
    EXPECT_FALSE(sandbox.Run(closers + "'}' HKLM { Escaped }").ran);
    EXPECT_FALSE(sandbox.Run(closers + "%MODULE% } Escaped").ran) << "counted after expansion";

    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, sandbox.ScratchPath().c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    // Register mode leaves "Reached" below the first padding key; unregister
    // mode removes it again, so the key is looked for after register mode alone.
    const fuzz::Outcome outcome = sandbox.Run(closers + "Reached = s 'x' Delete Reached");
    EXPECT_TRUE(outcome.ran);
    EXPECT_EQ(outcome.problem, "");
    EXPECT_EQ(sandbox.OutsideChanges(), "");
    sandbox.Wipe();

    // And the comparison sees a key written anywhere else.
    const std::string probe = "Software\\vyxfsa-fuzz-probe";
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, probe.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    EXPECT_NE(sandbox.OutsideChanges(), "");
    vyxtest::DeleteRegistryTree(HKEY_CURRENT_USER, probe);
    EXPECT_EQ(sandbox.OutsideChanges(), "");
}

// The oracle itself: writes that an interpreter must not make, made by hand
// after a mode's run, are each reported, wherever in the sandbox's tree they
// are: below the body's keys, beside a padding key, in a padding key that was
// deleted and made again.
TEST(ScriptFuzz, TheOracleSeesWhatARunMayNotDo) {
    fuzz::ScriptSandbox sandbox;
    const std::string padding = "\\p\\p\\p\\p\\p\\p\\p\\p\\p\\p\\p\\p";
    // Below the scratch key.
    const auto write = [&](const std::string& key, const char* value) {
        vyx::plain::UniqueRegistryKey opened;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, (sandbox.ScratchPath() + key).c_str(), 0,
                                    nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.put(), nullptr),
                  ERROR_SUCCESS);
        if (value != nullptr) {
            ASSERT_EQ(::RegSetValueExA(opened.get(), value, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>("x"), 2),
                      ERROR_SUCCESS);
        }
    };
    // As the oracle names a key: below the scratch key, in upper case.
    std::string scratch = sandbox.ScratchPath();
    std::transform(scratch.begin(), scratch.end(), scratch.begin(),
                   [](unsigned char c) { return static_cast<char>(::toupper(c)); });
    const struct {
        const char* name;
        bool afterRegistering;
        std::function<void()> stray;
        std::string wantProblem;
    } rows[] = {
        {"a key the script does not name", true, [&] { write(padding + "\\Stray", nullptr); },
         "register mode: key "},
        {"a value the script does not name", true, [&] { write(padding + "\\Foo", "Stray"); },
         "register mode: value 'STRAY' of "},
        {"a key written by unregister mode", false, [&] { write(padding + "\\Stray", nullptr); },
         "unregister mode: key "},
        {"a key that unregistration kept", false, [&] { write(padding + "\\Foo", nullptr); },
         "was written by registration and left by unregistration"},
        {"a key beside a padding key", true, [&] { write("\\p\\p\\p\\Stray", nullptr); },
         "register mode: key " + scratch + "\\P\\P\\P\\STRAY added"},
        {"a value of a padding key", true, [&] { write("\\p\\p", "Stray"); },
         "register mode: value 'STRAY' of " + scratch + "\\P\\P written"},
        {"a key in a padding key deleted and made again", true,
         [&] {
             vyxtest::DeleteRegistryTree(HKEY_CURRENT_USER,
                                         sandbox.ScratchPath() + "\\p\\p\\p\\p\\p\\p");
             write(padding + "\\Stray", nullptr);
         },
         "register mode: key " + scratch + "\\P\\P\\P\\P\\P\\P\\P\\P\\P\\P\\P\\P\\STRAY added"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fuzz::Outcome outcome = sandbox.Run("Foo { Bar }", [&](bool registering) {
            if (registering == row.afterRegistering) {
                row.stray();
            }
        });
        EXPECT_TRUE(outcome.judged);
        EXPECT_NE(outcome.problem.find(row.wantProblem), std::string::npos) << outcome.problem;
    }
    EXPECT_EQ(sandbox.Run("Foo { Bar }").problem, "") << "and nothing when nothing strays";
}

// Inputs kept from earlier runs: each once showed a fault or sits on an edge
// of the language that the generator reaches only rarely.
TEST(ScriptFuzz, RegressionRows) {
    const struct {
        const char* name;
        std::string body;
    } rows[] = {
        {"a key name of exactly the token buffer's size", std::string(4094, 'k')},
        {"a key name one byte longer", std::string(4095, 'k')},
        {"a binary value filling the token buffer",
         "K { val B = b " + std::string(4094, 'a') + " }"},
        {"a value name past its buffer", "K { val " + std::string(300, 'n') + " = s 'x' }"},
        {"a key name past the deletion buffer", std::string(300, 'k') + " { X }"},
        {"a body after a value item", "K { val V = s 'x' { Inner } }"},
        {"a body after a delete item", "K { Delete D { Inner } }"},
        {"a lone opening brace", "{"},
        {"an unterminated quote", "K = s 'never closed"},
        {"a zero byte inside", std::string("K { X }\0Y", 9)},
        {"a variable name too long", "%ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%"},
        {"a variable never closed", "K = s '%MODULE"},
        {"a number too large", "K { val D = d 4294967296 }"},
        {"no number at all", "K { val D = d 'x' }"},
        {"modifiers without a key", "ForceRemove NoRemove Delete"},
        {"a double-byte lead byte before a backslash", "K\x81\\ { }"},
    };
    fuzz::ScriptSandbox sandbox;
    for (const auto& row : rows) {
        const fuzz::Outcome outcome = sandbox.Run(row.body);
        EXPECT_TRUE(outcome.ran) << row.name;
        EXPECT_EQ(outcome.problem, "") << row.name << " (register " << Hex(outcome.registered)
                                       << ", unregister " << Hex(outcome.unregistered) << ")";
        sandbox.Wipe();
    }
    EXPECT_EQ(sandbox.OutsideChanges(), "");
}

} // namespace
