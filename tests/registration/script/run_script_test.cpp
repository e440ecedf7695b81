// RunScript against the real registry: each construct of the language in both
// modes, root entries and the undo of a failed one, whole-tree results, and
// every key handle and buffer released on every path.

#include "framework/platform.h"
#include "registration/script/key_body.h"
#include "registration/script/registry_operations.h"
#include "registration/script/replacement_map.h"
#include "tests/registration/script/script_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sddl.h>
#include <winternl.h>

#include <string>
#include <vector>

namespace {

using scripttest::RunChecked;
using scripttest::Scripted;
using scripttest::Seed;
using scripttest::Snapshot;
using vyxtest::BinaryValue;
using vyxtest::DwordValue;
using vyxtest::RegistryTree;
using vyxtest::RegistryValue;
using vyxtest::StringValue;

// A key name that begins with a brace. It shows that a token opens a body only when it is the
// brace alone.
const char kClsid[] = "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}";

// One run of a script, with the registry before and after it. Trees are compared whole, so a row
// also proves what the run left alone. A seed may name just a deep key such as A\clsid\Z, while
// the wanted tree lists each key on the way, with the scratch key itself under the empty name.
struct RunCase {
    const char* name;
    RegistryTree seed;  // beneath the scratch key, before the run
    std::string script; // "@{" and "@}" stand for the scratch key's path
    HRESULT want;
    RegistryTree wantTree; // beneath the scratch key, after the run
};

// Fixture that keeps a module running during each test and supplies the loop that the two big
// tables share.
class RunScriptTest : public testing::Test {
protected:
    vyxtest::RunningModule module_;

    // Runs each row on its own: make a scratch key, seed it, put its path into the script, run,
    // then compare the result code and the tree that is left. The flag registering chooses the
    // mode for the whole table.
    void RunRows(const RunCase* rows, size_t count, bool registering) {
        for (size_t index = 0; index < count; ++index) {
            const RunCase& row = rows[index];
            SCOPED_TRACE(std::string(scripttest::ModeName(registering)) + ": " + row.name);
            // Created anew for each row and destroyed at the end of the pass, so no row sees keys
            // that an earlier one left.
            vyxtest::ScratchRegistryKey scratch(HKEY_CURRENT_USER, "script");
            Seed(scratch, row.seed);
            // The script can be completed only now, because the path of the scratch key is not
            // known when the table is built.
            const std::string text = Scripted(scratch, row.script);
            const HRESULT got = RunChecked(text, registering);
            // Expectations that do not stop the test, so the tree is compared even when the result
            // code is wrong and the remaining rows still run.
            EXPECT_EQ(got, row.want) << "got " << vyxtest::Hex(got) << ", want "
                                     << vyxtest::Hex(row.want) << "\nscript: " << text;
            const RegistryTree tree = Snapshot(scratch);
            EXPECT_EQ(tree, row.wantTree) << vyxtest::DescribeDifference(row.wantTree, tree);
        }
    }
};

// The scratch key alone, with no values.
RegistryTree Empty() {
    // The scratch key exists even when nothing is left beneath it, so a snapshot of it has this
    // one entry and is not an empty tree.
    return RegistryTree{{{"", {}}}};
}

// Register mode creates or reuses the keys that a script names and writes their values. When an
// item fails, the run returns the error and undoes the root entry it was in, but not the entries
// completed before. The undo goes by what the script names, not by what the run created: in the
// row with Existing and New, Existing was there before and is removed as well. A key marked
// NoRemove survives it, while a key in its body, such as Gone, does not.
TEST_F(RunScriptTest, RegisterMode) {
    // Binary text is read two digits to a byte, so 0A1B gives 0A and 1B, and three digits fail
    // with E_FAIL. A character that is no hexadecimal digit counts as zero: 0G gives 00. For d
    // values 4294967295 is the largest that fits, and one more overflows. An empty string is still
    // stored with its terminating zero byte. The name of 300 letters exceeds the 255 characters
    // that the registry allows for a key name, so creating it fails after A, B and X were already
    // written.
    const RunCase rows[] = {
        {"empty body", {}, "@{ @}", S_OK, Empty()},
        {"key with default value",
         {},
         "@{ Foo = s 'v' @}",
         S_OK,
         {{{"", {}}, {"Foo", {{"", StringValue("v")}}}}}},
        {"nested keys",
         {},
         "@{ A { B { C } } @}",
         S_OK,
         {{{"", {}}, {"A", {}}, {"A\\B", {}}, {"A\\B\\C", {}}}}},
        {"value types",
         {},
         "@{ Foo { val X = s 'a' val Y = S 'a' val E = s '' val D = d 1 val Big = d 4294967295 "
         "val Hex = D &H10 val B = b 0A1B val BE = B '' val G = b 0G val Low = b abCDef } @}",
         S_OK,
         {{{"", {}},
           {"Foo",
            {{"X", StringValue("a")},
             {"Y", StringValue("a")},
             {"E", RegistryValue{REG_SZ, {0}}},
             {"D", DwordValue(1)},
             {"Big", DwordValue(4294967295u)},
             {"Hex", DwordValue(16)},
             {"B", BinaryValue({0x0A, 0x1B})},
             {"BE", BinaryValue({})},
             {"G", BinaryValue({0x00})},
             {"Low", BinaryValue({0xAB, 0xCD, 0xEF})}}}}}},
        {"keywords and type letters in any case",
         {},
         "@{ Foo { VAL x = S 'a' vAl y = d 2 } @}",
         S_OK,
         {{{"", {}}, {"Foo", {{"x", StringValue("a")}, {"y", DwordValue(2)}}}}}},
        {"value name with backslash",
         {},
         "@{ val A\\B = s 'x' @}",
         S_OK,
         {{{"", {{"A\\B", StringValue("x")}}}}}},
        {"value of the scratch key itself",
         {},
         "@{ val V = s 'top' @}",
         S_OK,
         {{{"", {{"V", StringValue("top")}}}}}},
        {"only a lone { opens a body",
         {},
         std::string("@{ Foo = s 'v' ") + kClsid + " @}",
         S_OK,
         {{{"", {}}, {"Foo", {{"", StringValue("v")}}}, {kClsid, {}}}}},
        {"quoted key names",
         {},
         "@{ 'Two words' = s 'x' 'it''s' @}",
         S_OK,
         {{{"", {}}, {"Two words", {{"", StringValue("x")}}}, {"it's", {}}}}},
        {"existing key is reused and written",
         {{{"Foo", {{"Old", StringValue("o")}}}}},
         "@{ Foo = s 'new' { val X = s 'x' } @}",
         S_OK,
         {{{"", {}},
           {"Foo",
            {{"", StringValue("new")}, {"Old", StringValue("o")}, {"X", StringValue("x")}}}}}},
        {"ForceRemove deletes the whole tree first",
         {{{"Foo", {{"Old", StringValue("o")}}}, {"Foo\\A\\B", {{"Deep", DwordValue(3)}}}}},
         "@{ ForceRemove Foo = s 'fresh' { Kept } @}",
         S_OK,
         {{{"", {}}, {"Foo", {{"", StringValue("fresh")}}}, {"Foo\\Kept", {}}}}},
        {"ForceRemove and Delete spare the never-delete names at any depth",
         {{{"CLSID\\X", {}}, {"TypeLib\\Y", {}}, {"A\\clsid\\Z", {}}}},
         "@{ ForceRemove CLSID Delete typelib A { ForceRemove clsid } @}",
         S_OK,
         {{{"", {}},
           {"CLSID", {}},
           {"CLSID\\X", {}},
           {"TypeLib", {}},
           {"TypeLib\\Y", {}},
           {"A", {}},
           {"A\\clsid", {}},
           {"A\\clsid\\Z", {}}}}},
        {"Delete removes the tree and creates nothing",
         {{{"Foo\\Sub", {{"V", StringValue("v")}}}, {"Other", {}}}},
         "@{ Delete Foo = s 'ignored' Bar @}",
         S_OK,
         {{{"", {}}, {"Other", {}}, {"Bar", {}}}}},
        {"Delete of a missing key", {}, "@{ Delete Missing @}", S_OK, Empty()},
        {"ForceRemove then NoRemove: a key called NoRemove is deleted, then a mark",
         {{{"NoRemove", {}}}},
         "@{ ForceRemove NoRemove Foo @}",
         S_OK,
         {{{"", {}}, {"Foo", {}}}}},
        {"key name with backslash", {}, "@{ Foo A\\B @}", DISP_E_EXCEPTION, Empty()},
        {"ForceRemove name with backslash",
         {},
         "@{ ForceRemove A\\B @}",
         DISP_E_EXCEPTION,
         Empty()},
        {"Delete name with backslash",
         {{{"A\\B", {}}}},
         "@{ Delete A\\B @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"A", {}}, {"A\\B", {}}}}},
        {"empty key name",
         {{{"Keep", {}}}},
         "@{ Foo '' @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Keep", {}}}}},
        {"ForceRemove of an empty name deletes nothing",
         {{{"Keep", {}}}},
         "@{ ForceRemove '' @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Keep", {}}}}},
        {"value item without =", {}, "@{ Foo { val X s 'x' } @}", DISP_E_EXCEPTION, Empty()},
        {"unknown type letter", {}, "@{ Foo { val X = q 1 } @}", DISP_E_EXCEPTION, Empty()},
        {"type word longer than a letter", {}, "@{ Foo = sz 'x' @}", DISP_E_EXCEPTION, Empty()},
        {"odd count of hexadecimal digits", {}, "@{ Foo { val X = b 0A1 } @}", E_FAIL, Empty()},
        {"D value that is no number",
         {},
         "@{ Foo { val X = d abc } @}",
         DISP_E_TYPEMISMATCH,
         Empty()},
        {"D value out of range",
         {},
         "@{ Foo { val X = d 4294967296 } @}",
         DISP_E_OVERFLOW,
         Empty()},
        {"body after a Delete item",
         {{{"Foo", {}}}},
         "@{ Delete Foo { Bar } @}",
         DISP_E_EXCEPTION,
         Empty()},
        {"body after a value item",
         {},
         "@{ Foo { val X = s 'a' { Bar } } @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Foo", {}}}}},
        {"missing closing braces: the tree is undone",
         {{{"Other", {}}}},
         "@{ Foo { val X = s 'x' } Bar",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Other", {}}}}},
        {"key that cannot be created, deep inside: the whole entry is undone",
         {{{"Other", {{"V", StringValue("v")}}}}},
         "@{ A = s 'a' { B { val X = s 'x' " + std::string(300, 'L') + " } } @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Other", {{"V", StringValue("v")}}}}}},
        {"the undo removes keys it did not create",
         {{{"Existing", {}}}},
         "@{ Existing New { val X = q 1 } @}",
         DISP_E_EXCEPTION,
         Empty()},
        {"NoRemove keys survive the undo",
         {},
         "@{ NoRemove Kept { Gone } Bad\\Name @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Kept", {}}}}},
        {"two root entries",
         {},
         "@{ A = s '1' @} @{ B = s '2' @}",
         S_OK,
         {{{"", {}}, {"A", {{"", StringValue("1")}}}, {"B", {{"", StringValue("2")}}}}}},
        {"failure in the second root entry undoes only the second",
         {},
         "@{ A = s '1' @}\r\n@{ B { C val X = q 1 } @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"A", {{"", StringValue("1")}}}}}},
        {"failure while reading the second root entry",
         {},
         "@{ A @} HKXX { }",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"A", {}}}}},
        {"blanks after the last root entry",
         {},
         "\r\n @{ A @} \t\r\n ",
         S_OK,
         {{{"", {}}, {"A", {}}}}},
        {"root body token only has to begin with {",
         {},
         "HKCU {x @[ A @] }",
         S_OK,
         {{{"", {}}, {"A", {}}}}},
    };
    RunRows(rows, std::size(rows), true);
}

// Unregister mode takes away what the same script would register. A key's body is worked through
// first, then the key goes unless it still has subkeys or is marked NoRemove. Named values do not
// keep a key: Foo with X and Y but no body is deleted. When another subkey holds the key, the
// values that the body does not name stay on it too.
TEST_F(RunScriptTest, UnregisterMode) {
    // An error here stops the run without putting anything back: in the row with a body after a
    // value item, X is already deleted and stays so, while Foo remains because the run ends before
    // reaching its deletion. The body of a missing key is read to find its end, but its items are
    // not applied, even where a key of the same name exists beside it. ForceRemove, Delete and the
    // never-delete names have no special effect in this mode.
    const RunCase rows[] = {
        {"empty body does nothing", {{{"Foo", {}}}}, "@{ @}", S_OK, {{{"", {}}, {"Foo", {}}}}},
        {"empty key is deleted", {{{"Foo", {}}}}, "@{ Foo @}", S_OK, Empty()},
        {"key holding only its default value is deleted, body passed over",
         {{{"Foo", {{"", StringValue("v")}}}, {"Baz", {}}}},
         "@{ Foo = s 'v' { Bar { val X = s 'x' } } Baz @}",
         S_OK,
         Empty()},
        {"key without body holding named values is deleted",
         {{{"Foo", {{"X", StringValue("x")}, {"Y", StringValue("y")}}}, {"Next", {}}}},
         "@{ Foo Next @}",
         S_OK,
         Empty()},
        {"key without body holding subkeys stays",
         {{{"Foo\\Sub", {}}, {"Next", {}}}},
         "@{ Foo Next @}",
         S_OK,
         {{{"", {}}, {"Foo", {}}, {"Foo\\Sub", {}}}}},
        {"body removes named values and subkeys, then the key",
         {{{"Foo", {{"", StringValue("d")}, {"X", StringValue("x")}}}, {"Foo\\Sub", {}}}},
         "@{ Foo = s 'd' { val X = s 'x' Sub } @}",
         S_OK,
         Empty()},
        {"key that keeps subkeys of others stays",
         {{{"Foo\\Mine", {}}, {"Foo\\Other", {{"V", DwordValue(1)}}}}},
         "@{ Foo { Mine } @}",
         S_OK,
         {{{"", {}}, {"Foo", {}}, {"Foo\\Other", {{"V", DwordValue(1)}}}}}},
        {"value items delete values; the rest stays on a key that stays",
         {{{"Foo", {{"X", StringValue("x")}, {"Y", StringValue("y")}}}, {"Foo\\Other", {}}}},
         "@{ Foo { val X = s 'x' } @}",
         S_OK,
         {{{"", {}}, {"Foo", {{"Y", StringValue("y")}}}, {"Foo\\Other", {}}}}},
        {"NoRemove keeps an empty key",
         {{{"Foo", {}}}},
         "@{ NoRemove Foo @}",
         S_OK,
         {{{"", {}}, {"Foo", {}}}}},
        {"NoRemove key still loses the values its body names",
         {{{"Foo", {{"X", StringValue("x")}, {"Y", StringValue("y")}}}}},
         "@{ NoRemove Foo { val X = s 'x' } @}",
         S_OK,
         {{{"", {}}, {"Foo", {{"Y", StringValue("y")}}}}}},
        {"NoRemove marks its own key item alone",
         {{{"A", {}}, {"B", {}}}},
         "@{ NoRemove A B @}",
         S_OK,
         {{{"", {}}, {"A", {}}}}},
        {"missing key without body: the next item is processed",
         {{{"Present", {}}}},
         "@{ Missing Present @}",
         S_OK,
         Empty()},
        {"missing key with body touches nothing its body names",
         {{{"A", {{"X", StringValue("x")}}}, {"Present", {}}}},
         "@{ Missing = s 'm' { A { val X = s 'x' } val X = s 'x' } Present @}",
         S_OK,
         {{{"", {}}, {"A", {{"X", StringValue("x")}}}}}},
        {"missing key nested in a skipped body",
         {{{"A", {}}}},
         "@{ Missing { Deeper { A } A } A @}",
         S_OK,
         Empty()},
        {"ForceRemove and Delete are key items here",
         {{{"Foo", {}}, {"Bar", {{"", StringValue("b")}}}}},
         "@{ ForceRemove Foo Delete Bar = s 'b' @}",
         S_OK,
         Empty()},
        {"value item with an unknown type is passed over",
         {{{"", {{"X", StringValue("x")}}}}},
         "@{ val X = q 1 @}",
         S_OK,
         Empty()},
        {"value item without =",
         {{{"Foo", {}}}},
         "@{ val X s 'x' Foo @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Foo", {}}}}},
        {"key name with backslash",
         {{{"A\\B", {}}}},
         "@{ A\\B @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"A", {}}, {"A\\B", {}}}}},
        {"empty key name never names the parent",
         {{{"Foo\\Sub", {}}}},
         "@{ Foo { '' } @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Foo", {}}, {"Foo\\Sub", {}}}}},
        {"body after a value item",
         {{{"Foo", {{"X", StringValue("x")}}}, {"Foo\\Bar", {}}}},
         "@{ Foo { val X = s 'x' { Bar } } @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Foo", {}}, {"Foo\\Bar", {}}}}},
        {"body after a Delete item",
         {{{"Foo\\Bar", {}}}},
         "@{ Delete Foo { Bar } @}",
         DISP_E_EXCEPTION,
         {{{"", {}}, {"Foo", {}}, {"Foo\\Bar", {}}}}},
        {"never-delete names are not special here",
         {{{"CLSID", {}}}},
         "@{ CLSID @}",
         S_OK,
         Empty()},
        {"two root entries", {{{"A", {}}, {"B", {}}}}, "@{ A @} @{ B @}", S_OK, Empty()},
    };
    RunRows(rows, std::size(rows), false);
}

// Texts that end or fail before they name a key below a root, so no scratch key is needed. An
// empty text succeeds while blanks alone fail, since a text that is not empty must begin with a
// root key.
TEST_F(RunScriptTest, TextsWithoutRootEntries) {
    const struct {
        const char* name;
        const char* text;
        HRESULT want;
    } rows[] = {
        {"empty text", "", S_OK},
        {"blanks only", " \t\r\n", DISP_E_EXCEPTION},
        {"unknown root key", "HKXX { }", DISP_E_EXCEPTION},
        {"root key without body", "HKCU", DISP_E_EXCEPTION},
        {"root key followed by another word", "HKCU Software { }", DISP_E_EXCEPTION},
        {"empty root body", "HKCU { }", S_OK},
        {"root body without its end", "HKCU {", DISP_E_EXCEPTION},
        {"unknown variable", "HKCU { %NOPE% }", DISP_E_EXCEPTION},
        {"variable name too long", "HKCU { %abcdefghijklmnopqrstuvwxyz0123456% }", E_FAIL},
    };
    // The results do not depend on the mode, so each text is run in both.
    for (bool registering : {true, false}) {
        for (const auto& row : rows) {
            EXPECT_EQ(RunChecked(row.text, registering), row.want)
                << scripttest::ModeName(registering) << ": " << row.name;
        }
    }
}

// Nested bodies of a key that does not exist touch nothing, so unregister mode
// shows the nesting limit without building a deep tree.
TEST_F(RunScriptTest, BodiesNestAsDeepAsRegistryKeysAndNoDeeper) {
    // Builds a script with the given number of bodies, counting that of the root entry. For 3 it
    // gives the missing key, then { a { } }, inside the root's braces.
    const auto nested = [](int bodies) {
        // The root entry's body is the first.
        std::string text = "HKCU { vyxfsa-tests-missing-key";
        // Starts at 2 because the root's body is already open. The innermost body gets no key, as
        // it would otherwise name a key without a body of its own.
        for (int level = 2; level <= bodies; ++level) {
            text += " {" + std::string(level < bodies ? " a" : "");
        }
        for (int level = 1; level <= bodies; ++level) {
            text += " }";
        }
        return text;
    };
    // A condition for what follows: if this key existed, the runs in unregister mode would delete
    // it.
    ASSERT_FALSE(vyxtest::RegistryKeyExists(HKEY_CURRENT_USER, "vyxfsa-tests-missing-key"));
    EXPECT_EQ(RunChecked(nested(vyx::kMaxBodyDepth), false), S_OK);
    // One body more fails although the key is missing and no registry key of that depth is ever
    // asked for, so it is the interpreter that counts the bodies.
    EXPECT_EQ(RunChecked(nested(vyx::kMaxBodyDepth + 1), false), DISP_E_EXCEPTION);
}

} // namespace

namespace {

using vyxtest::RestrictedKey;

// Everyone may read the key, nobody may change it.
const char kReadOnly[] = "D:(A;;KR;;;WD)";

// A key that may be read but not changed is opened read-only, and the first
// value the registry refuses there, of any type, fails the run with the
// registry's error: the items after it are not run, and the root entry is
// undone as after any other failure (the key written before it goes again).
TEST_F(RunScriptTest, RegisterModeFailsOnAValueThatAReadOnlyKeyRefuses) {
    const struct {
        const char* what;
        const char* script;
    } rows[] = {
        {"the default value", "@{ First = s 'f' RO = s 'new' Next = s 'n' @}"},
        {"a string", "@{ First = s 'f' RO { val X = s 'x' } Next = s 'n' @}"},
        {"a number", "@{ First = s 'f' RO { val X = d 7 } Next = s 'n' @}"},
        {"binary data", "@{ First = s 'f' RO { val X = b 0A1B } Next = s 'n' @}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        vyxtest::ScratchRegistryKey scratch(HKEY_CURRENT_USER, "script");
        Seed(scratch, RegistryTree{{{"RO", {{"Old", StringValue("o")}}}}});
        RestrictedKey readOnly(HKEY_CURRENT_USER, scratch.path() + "\\RO", kReadOnly);
        vyx::plain::UniqueRegistryKey key;
        ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, (scratch.path() + "\\RO").c_str(), 0,
                                  KEY_ALL_ACCESS, key.put()),
                  ERROR_ACCESS_DENIED)
            << "the key must refuse writers for this test to mean anything";

        EXPECT_EQ(vyxtest::Hex(RunChecked(Scripted(scratch, row.script), true)),
                  vyxtest::Hex(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
        const RegistryTree got = Snapshot(scratch);
        EXPECT_EQ(got.keys.count("First"), 0u) << "the undo left the key written before";
        EXPECT_EQ(got.keys.count("Next"), 0u) << "an item after the refused write ran";
        // The undo deletes the read-only key where the registry lets a key be
        // deleted without the right to (Wine does); if it stays, unchanged.
        if (got.keys.count("RO")) {
            EXPECT_EQ(got.keys.at("RO"),
                      (std::map<std::string, vyxtest::RegistryValue>{{"Old", StringValue("o")}}))
                << "the read-only key changed";
        }
    }
}

// A key that may be read but not changed is still walked: its value stays
// (the deletion is refused), its subkeys that the script names go, and the
// items after it are processed.
TEST_F(RunScriptTest, UnregisterModeWalksAReadOnlyKeyAndGoesOn) {
    vyxtest::ScratchRegistryKey scratch(HKEY_CURRENT_USER, "script");
    Seed(scratch, RegistryTree{{{"RO", {{"Old", StringValue("o")}}},
                                {"RO\\Mine", {}},
                                {"RO\\Other", {}},
                                {"Next", {}}}});
    RestrictedKey readOnly(HKEY_CURRENT_USER, scratch.path() + "\\RO", kReadOnly);

    EXPECT_EQ(RunChecked(Scripted(scratch, "@{ RO { val Old = s 'o' Mine } Next @}"), false), S_OK);
    const RegistryTree want{{{"", {}}, {"RO", {{"Old", StringValue("o")}}}, {"RO\\Other", {}}}};
    const RegistryTree got = Snapshot(scratch);
    EXPECT_EQ(got, want) << vyxtest::DescribeDifference(want, got);
}

// A subkey that may be read but not changed cannot be deleted, nor can the
// tree above it. Deleting that tree must stop at the refusal: asking for
// subkey 0 again and again would find the same subkey for ever, and the
// registration or unregistration would never end. Every run here must end
// well within the limit; each starts from a scratch key holding such a tree.
constexpr DWORD kLimitMs = 20000;

struct TreeWithALockedSubkey {
    // Also serves as the expected tree where a run must change nothing.
    static RegistryTree Seeded() {
        return RegistryTree{{{"", {}},
                             {"Foo", {{"Old", StringValue("o")}}},
                             {"Foo\\Locked", {{"V", StringValue("v")}}}}};
    }

    // Seeds the tree and names the subkey to lock.
    static std::string SeedAndNameLocked(const vyxtest::ScratchRegistryKey& scratch) {
        // Called from the initializer of locked, so the tree exists by the time RestrictedKey
        // opens the subkey.
        Seed(scratch, Seeded());
        return scratch.path() + "\\Foo\\Locked";
    }

    vyxtest::ScratchRegistryKey scratch{HKEY_CURRENT_USER, "script"};
    RestrictedKey locked{HKEY_CURRENT_USER, SeedAndNameLocked(scratch), kReadOnly};
};

TEST_F(RunScriptTest, DeleteTreeOfATreeWithALockedSubkeyEndsWithTheRefusal) {
    TreeWithALockedSubkey tree;
    // Set inside the lambda and examined only after FinishesWithin has reported that the call
    // ended.
    LONG got = ERROR_SUCCESS;
    ASSERT_TRUE(vyxtest::FinishesWithin(kLimitMs, [&] {
        got = vyx::DeleteTree(tree.scratch.handle(), "Foo");
    })) << "the deletion did not end";
    // The refusal met on the inner key is what the caller gets back for the whole tree.
    EXPECT_EQ(got, ERROR_ACCESS_DENIED);
    const RegistryTree after = Snapshot(tree.scratch);
    // Even Old on Foo is still there: DeleteTree does not strip the values of a key that it cannot
    // delete.
    EXPECT_EQ(after, tree.Seeded()) << vyxtest::DescribeDifference(tree.Seeded(), after);
}

// The same refusal met from inside a script. ForceRemove and Delete both ignore it, so the run
// goes on and can still succeed.
TEST_F(RunScriptTest, RunsOverATreeWithALockedSubkeyEndAndKeepWhatTheyCannotDelete) {
    // In the first row Foo is reused as it stands, so it ends up with the fresh default value next
    // to Old. In the undo row the result remains that of the bad type letter, although the undo
    // cannot delete the tree either. In the last row Old goes because the script names it, and Foo
    // stays because Locked is beneath it.
    const struct {
        const char* name;
        bool registering;
        const char* script;
        HRESULT want;
        RegistryTree wantTree;
    } rows[] = {
        {"ForceRemove goes on with the key it could not delete",
         true,
         "@{ ForceRemove Foo = s 'fresh' { Kept } @}",
         S_OK,
         {{{"", {}},
           {"Foo", {{"", StringValue("fresh")}, {"Old", StringValue("o")}}},
           {"Foo\\Locked", {{"V", StringValue("v")}}},
           {"Foo\\Kept", {}}}}},
        {"Delete goes on with the next item",
         true,
         "@{ Delete Foo Next @}",
         S_OK,
         {{{"", {}},
           {"Foo", {{"Old", StringValue("o")}}},
           {"Foo\\Locked", {{"V", StringValue("v")}}},
           {"Next", {}}}}},
        {"the undo of a registration that failed after ForceRemove", true,
         "@{ ForceRemove Foo { val X = q 1 } @}", DISP_E_EXCEPTION,
         TreeWithALockedSubkey::Seeded()},
        {"unregistration keeps the key above the locked one",
         false,
         "@{ Foo { val Old = s 'o' } @}",
         S_OK,
         {{{"", {}}, {"Foo", {}}, {"Foo\\Locked", {{"V", StringValue("v")}}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(scripttest::ModeName(row.registering)) + ": " + row.name);
        // Each row changes the tree, so each gets a new one. It has to exist before the script
        // text is made, which contains its path.
        TreeWithALockedSubkey tree;
        const std::string text = Scripted(tree.scratch, row.script);
        HRESULT got = S_OK;
        // A run that does not end stops the whole test here, so neither the result nor the tree is
        // examined.
        ASSERT_TRUE(
            vyxtest::FinishesWithin(kLimitMs, [&] { got = RunChecked(text, row.registering); }))
            << "the run did not end: " << text;
        EXPECT_EQ(got, row.want) << "got " << vyxtest::Hex(got) << ", want "
                                 << vyxtest::Hex(row.want);
        const RegistryTree after = Snapshot(tree.scratch);
        EXPECT_EQ(after, row.wantTree) << vyxtest::DescribeDifference(row.wantTree, after);
    }
}

// A subkey whose name holds a NUL, which the registry allows and only the
// system's native calls can give, comes back from RegEnumKeyExA cut short at
// the NUL. Opened by that name, another key would be deleted, or, the name
// cut to nothing, the key itself again and again, until the stack ran out.
// Such a subkey cannot be deleted by name: it ends the deletion as a refused
// one does.
class SubkeyNamedWithANul {
public:
    // Creates the subkey beneath the given parent, which must be open with the right to create
    // subkeys.
    explicit SubkeyNamedWithANul(HKEY parent) {
        // The function is looked up at run time in ntdll.dll, which is loaded in every Windows
        // process.
        const auto create = reinterpret_cast<NativeCreateKey>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtCreateKey")));
        // The name begins with the NUL, so a reader that stops at a NUL sees an empty name. This
        // is the case in which the key itself would be opened in place of its subkey.
        wchar_t name[] = L"\0tail";
        // The length is counted in bytes and leaves out the final terminator: the NUL and the four
        // letters of tail make 10 bytes of the 12 in the array. Because the length is explicit,
        // the leading NUL is part of the name.
        UNICODE_STRING counted{sizeof name - sizeof(wchar_t), sizeof name, name};
        // Giving the parent as root directory makes the name relative to it.
        OBJECT_ATTRIBUTES attributes{sizeof attributes, parent, &counted, 0, nullptr, nullptr};
        HANDLE key = nullptr;
        // Native calls return a status that is negative on an error, so zero or more is success.
        EXPECT_GE(create(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr), 0);
        // The handle is kept for the life of the object, because the destructor deletes the key
        // through it and not by name.
        key_.reset(static_cast<HKEY>(key));
    }
    // The scratch key's own removal could not name it either.
    ~SubkeyNamedWithANul() {
        const auto remove = reinterpret_cast<NativeDeleteKey>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
        // Empty if the creation failed, and then there is nothing to delete. Otherwise the key is
        // marked for deletion here, before the handle is closed with the member.
        if (key_) {
            remove(key_.get());
        }
    }
    // Two objects must not own the same handle and delete the same key.
    SubkeyNamedWithANul(const SubkeyNamedWithANul&) = delete;
    SubkeyNamedWithANul& operator=(const SubkeyNamedWithANul&) = delete;

private:
    using NativeCreateKey = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG,
                                         PUNICODE_STRING, ULONG, PULONG);
    using NativeDeleteKey = LONG(NTAPI*)(HANDLE);
    vyx::plain::UniqueRegistryKey key_;
};

TEST_F(RunScriptTest, DeleteTreeOfATreeWithASubkeyNamedWithANulEnds) {
    vyxtest::ScratchRegistryKey scratch(HKEY_CURRENT_USER, "script");
    Seed(scratch, RegistryTree{{{"Foo", {{"Old", StringValue("o")}}}}});
    vyx::plain::UniqueRegistryKey foo;
    ASSERT_EQ(::RegOpenKeyExA(scratch.handle(), "Foo", 0, KEY_ALL_ACCESS, foo.put()),
              ERROR_SUCCESS);
    // Declared last, so it is destroyed first. The odd subkey is then gone before foo is closed
    // and before the scratch key tries to remove its own tree.
    SubkeyNamedWithANul odd(foo.get());

    LONG got = ERROR_SUCCESS;
    ASSERT_TRUE(vyxtest::FinishesWithin(kLimitMs, [&] {
        got = vyx::DeleteTree(scratch.handle(), "Foo");
    })) << "the deletion did not end";
    // The deletion gives up with an error of its own and does not go on with the shortened name.
    EXPECT_EQ(got, ERROR_INVALID_NAME);
    HRESULT run = S_OK;
    // The same obstacle met through a script: ForceRemove cannot delete Foo, and the run then
    // opens the existing key and writes to it.
    const std::string text = Scripted(scratch, "@{ ForceRemove Foo = s 'fresh' @}");
    ASSERT_TRUE(vyxtest::FinishesWithin(kLimitMs, [&] { run = RunChecked(text, true); }))
        << "the registration did not end";
    EXPECT_EQ(run, S_OK);
    // The new default value shows that the item was carried out in full after the failed deletion.
    EXPECT_EQ(vyxtest::ReadRegistryString(scratch.root(), scratch.path() + "\\Foo"), "fresh");
}

} // namespace
