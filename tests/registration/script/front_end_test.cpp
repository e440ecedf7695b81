// The front end of the registry script interpreter: the replacement map,
// variable expansion, the tokenizer and the root key table.

#include "framework/platform.h"
#include "framework/result.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/replacement_map.h"
#include "registration/script/root_keys.h"
#include "tests/registration/script/script_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace platform = vyx::platform;
using platform::Call;
using platform::CallBit;
using scripttest::FaultInjection;
using scripttest::Held;
using scripttest::HeldResources;
using vyx::ReplacementMap;

// Fixture for all tests below. It keeps a module running and remembers which resources were held
// before the test body began. The member order matters: module_ is constructed first, so whatever
// it holds is already part of the baseline in before_.
class ScriptFrontEnd : public testing::Test {
protected:
    vyxtest::RunningModule module_;
    HeldResources before_ = Held();

    // Compares everything held now with the baseline, so it is meaningful once the objects under
    // test are destroyed or released. Several tests put their map in an inner block for that
    // reason: the array of a living map would count as held.
    void ExpectNothingHeld() {
        EXPECT_EQ(Held(), before_) << "held: " << scripttest::Describe(Held());
    }
};

// Distinct indexes give distinct names, such as name0 and name10, so a map filled in a loop holds
// no duplicates.
std::wstring Name(int index) {
    return L"name" + std::to_wstring(index);
}

// ---- ReplacementMap -------------------------------------------------------

TEST_F(ScriptFrontEnd, MapStartsEmptyWithRoomForTenAndDoublesWhenFull) {
    {
        ReplacementMap map;
        EXPECT_EQ(map.count(), 0);
        EXPECT_EQ(map.capacity(), 10);
        EXPECT_NE(map.entries(), nullptr);
        // The insert counts are totals, not increments. The eleventh pair finds ten slots full and
        // doubles them to 20; the twentieth still fits, so filling the array exactly does not grow
        // it; pairs 21 and 41 double it to 40 and 80.
        const struct {
            int inserts;
            LONG wantCapacity;
        } steps[] = {{10, 10}, {11, 20}, {20, 20}, {21, 40}, {41, 80}};
        // Runs on from row to row, so the second row inserts just the pair with index 10.
        int inserted = 0;
        for (const auto& step : steps) {
            for (; inserted < step.inserts; ++inserted) {
                ASSERT_EQ(map.Insert(Name(inserted).c_str(), L"v"), S_OK);
            }
            EXPECT_EQ(map.count(), step.inserts);
            EXPECT_EQ(map.capacity(), step.wantCapacity) << "after " << step.inserts << " pairs";
        }
        // By now the array has grown three times. Each pair must still sit at the index of its
        // insertion, because lookup depends on that order when names repeat.
        for (int index = 0; index < inserted; ++index) {
            ASSERT_NE(map.entries()[index], nullptr);
            EXPECT_EQ(std::wstring(map.entries()[index]->name), Name(index)) << "pair " << index;
        }
    }
    ExpectNothingHeld();
}

TEST_F(ScriptFrontEnd, LookupIgnoresCaseAndTheFirstOfEqualNamesWins) {
    ReplacementMap map;
    ASSERT_EQ(map.Insert(L"Module", L"first"), S_OK);
    // An equal name is accepted and stored as a further pair. It neither replaces the first nor
    // fails, so the order of insertion decides which value is found.
    ASSERT_EQ(map.Insert(L"MODULE", L"second"), S_OK);
    ASSERT_EQ(map.Insert(L"Other", L"other value"), S_OK);
    // A null want means the name must not be found. The rows with one letter less and one letter
    // more than Module show that the whole name has to match, not a prefix.
    const struct {
        const char* name;
        const wchar_t* want;
    } rows[] = {
        {"Module", L"first"}, {"module", L"first"}, {"MODULE", L"first"}, {"oTHER", L"other value"},
        {"Modul", nullptr},   {"Modules", nullptr}, {"", nullptr},
    };
    for (const auto& row : rows) {
        const wchar_t* got = map.Lookup(row.name);
        if (!row.want) {
            EXPECT_EQ(got, nullptr) << "Lookup(\"" << row.name << "\")";
        } else {
            // Stops the test before a null pointer is turned into a std::wstring, which would be
            // undefined behaviour.
            ASSERT_NE(got, nullptr) << "Lookup(\"" << row.name << "\")";
            EXPECT_EQ(std::wstring(got), row.want) << "Lookup(\"" << row.name << "\")";
        }
    }
}

TEST_F(ScriptFrontEnd, InsertCopiesBothStrings) {
    ReplacementMap map;
    wchar_t name[] = L"Name";
    wchar_t value[] = L"Value";
    ASSERT_EQ(map.Insert(name, value), S_OK);
    // Changing the caller's buffers after the insert exposes a map that kept the pointers: its
    // pair would now be called Xame and the lookup of Name would find nothing.
    name[0] = L'X';
    value[0] = L'X';
    ASSERT_NE(map.Lookup("Name"), nullptr);
    EXPECT_EQ(std::wstring(map.Lookup("Name")), L"Value");
}

TEST_F(ScriptFrontEnd, ClearReleasesEveryPairAndKeepsTheArray) {
    ReplacementMap map;
    // Taken after the map was constructed, so this baseline includes the array that an empty map
    // already owns.
    const HeldResources empty = Held();
    // Fifteen pairs force one growth from 10 to 20. The capacity checked after Clear therefore
    // tells the kept array from a new one of the initial size.
    for (int index = 0; index < 15; ++index) {
        ASSERT_EQ(map.Insert(Name(index).c_str(), L"value"), S_OK);
    }
    EXPECT_EQ(map.Clear(), S_OK);
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(map.capacity(), 20);
    // The name and value copies live in task memory and the records on the heap, so the two counts
    // are checked separately.
    EXPECT_EQ(Held().taskMemory, empty.taskMemory);
    EXPECT_EQ(Held().heapBlocks, empty.heapBlocks) << "only the array stays";
    EXPECT_EQ(map.Lookup("name1"), nullptr);
    // A cleared map accepts pairs again and counts from zero, in contrast to a released one.
    EXPECT_EQ(map.Insert(L"again", L"v"), S_OK);
    EXPECT_EQ(map.count(), 1);
}

TEST_F(ScriptFrontEnd, ReleasedMapHoldsNothingAndRefusesInserts) {
    {
        ReplacementMap map;
        ASSERT_EQ(map.Insert(L"a", L"b"), S_OK);
        // Release gives up the array as well as the pairs, which is why the whole baseline of the
        // fixture must be reached while the map still exists.
        map.Release();
        ExpectNothingHeld();
        EXPECT_EQ(map.count(), 0);
        // Insert does not build a new array after Release; it reports the missing array as
        // E_OUTOFMEMORY. The check after it shows that the refused insert left no record or string
        // copy behind.
        EXPECT_EQ(map.Insert(L"c", L"d"), E_OUTOFMEMORY);
        ExpectNothingHeld();
    } // the destructor releases again, harmlessly
    ExpectNothingHeld();
}

// Every allocation that Insert makes, failed one at a time: the pair is not
// added, the earlier pairs stay, and nothing is left over.
TEST_F(ScriptFrontEnd, InsertThatCannotAllocateLeavesTheMapAsItWas) {
    // The field n picks which matching call fails, starting at 1. An insert copies the name before
    // the value, so the value copy is its second CoTaskMemAlloc.
    const struct {
        const char* allocation;
        unsigned calls;
        LONG n;
        int pairsBefore; // 10 makes the insert grow the array
    } rows[] = {
        {"the record", CallBit(Call::HeapAlloc), 1, 0},
        {"the name copy", CallBit(Call::CoTaskMemAlloc), 1, 0},
        {"the value copy", CallBit(Call::CoTaskMemAlloc), 2, 0},
        {"the grown array", CallBit(Call::HeapReAlloc), 1, 10},
        {"the record, map holding pairs", CallBit(Call::HeapAlloc), 1, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.allocation);
        {
            ReplacementMap map;
            // Ten old pairs fill the initial array exactly, so the insert under test has to
            // reallocate it.
            for (int index = 0; index < row.pairsBefore; ++index) {
                ASSERT_EQ(map.Insert(Name(index).c_str(), L"old"), S_OK);
            }
            // Taken after filling and before the fault, so it covers the older pairs, which must
            // survive the failure.
            const HeldResources filled = Held();
            {
                // The inner block ends the fault before the same insert is tried again further
                // down, where it has to succeed.
                FaultInjection fault(row.calls, row.n);
                EXPECT_EQ(map.Insert(L"new", L"value"), E_OUTOFMEMORY);
                // Without this check a row would prove nothing if Insert no longer made the call
                // that is meant to fail.
                EXPECT_TRUE(fault.injected());
            }
            EXPECT_EQ(Held(), filled) << scripttest::Describe(Held());
            EXPECT_EQ(map.count(), row.pairsBefore);
            // Holds for the row that fails to grow too: the capacity may change only once the
            // larger array has been obtained.
            EXPECT_EQ(map.capacity(), 10);
            EXPECT_EQ(map.Lookup("new"), nullptr);
            for (int index = 0; index < row.pairsBefore; ++index) {
                EXPECT_NE(map.Lookup(vyxtest::Narrow(Name(index)).c_str()), nullptr);
            }
            // The map stays usable.
            EXPECT_EQ(map.Insert(L"new", L"value"), S_OK);
            EXPECT_NE(map.Lookup("new"), nullptr);
        }
        ExpectNothingHeld();
    }
}

TEST_F(ScriptFrontEnd, MapWhoseArrayCouldNotBeHadRefusesInserts) {
    {
        // The fault has to be in place before the map is constructed, because the constructor
        // allocates the array.
        FaultInjection fault(CallBit(Call::HeapAlloc), 1);
        ReplacementMap map;
        EXPECT_TRUE(fault.injected());
        // The failed construction shows as a null array. Later calls must cope with it: Insert
        // refuses and Lookup finds nothing.
        EXPECT_EQ(map.entries(), nullptr);
        EXPECT_EQ(map.Insert(L"a", L"b"), E_OUTOFMEMORY);
        EXPECT_EQ(map.count(), 0);
        EXPECT_EQ(map.Lookup("a"), nullptr);
    }
    ExpectNothingHeld();
}

// ---- ExpandVariables ------------------------------------------------------

struct ExpansionCase {
    // Borrowed, not copied: a row built from a std::string needs that string to outlive it.
    const char* text;
    HRESULT want;
    std::string wantText; // when want is S_OK
};

const std::string kModule = "C:\\Program Files\\Vyx\\vyxfsa.dll";
// 26 letters and five digits make 31 characters, the longest variable name that the expansion
// accepts.
const std::string k31 = "abcdefghijklmnopqrstuvwxyz01234";
// One character too many. It is built from k31, which works because namespace-scope objects in one
// source file are initialized in the order of their definitions.
const std::string k32 = k31 + "5";

TEST_F(ScriptFrontEnd, ExpansionReplacesVariablesAndEscapes) {
    ReplacementMap map;
    ASSERT_EQ(map.Insert(L"Module", vyxtest::Widen(kModule).c_str()), S_OK);
    ASSERT_EQ(map.Insert(L"MODULE", L"second"), S_OK);
    ASSERT_EQ(map.Insert(vyxtest::Widen(k31).c_str(), L"thirty-one"), S_OK);
    // The map itself takes the 32-character name. The E_FAIL expected below thus comes from the
    // length of the name; a name that is merely unknown gives DISP_E_EXCEPTION.
    ASSERT_EQ(map.Insert(vyxtest::Widen(k32).c_str(), L"thirty-two"), S_OK);
    ASSERT_EQ(map.Insert(L"Empty", L""), S_OK);
    // The doubled quote must come through unchanged. Turning it into one quote is the work of
    // ReadToken, later on.
    ASSERT_EQ(map.Insert(L"Quote", L"it''s"), S_OK);
    const std::string text31 = "<%" + k31 + "%>";
    const std::string text32 = "<%" + k32 + "%>";
    // Percent signs are taken from left to right: in %%%MODULE% the first two give one percent
    // sign and the third opens the name. In the row "%% %" the last sign opens a name that is
    // never closed, which fails. Blanks belong to the name, so "% MODULE%" does not match Module.
    const ExpansionCase rows[] = {
        {"", S_OK, ""},
        {"plain text", S_OK, "plain text"},
        {"100%% done", S_OK, "100% done"},
        {"%%%MODULE%", S_OK, "%" + kModule},
        {"%MODULE%", S_OK, kModule},
        {"%module%", S_OK, kModule},
        {"%Module%", S_OK, kModule},
        {"s '%MODULE%' and '@%MODULE%,-100'", S_OK,
         "s '" + kModule + "' and '@" + kModule + ",-100'"},
        {"[%Empty%]", S_OK, "[]"},
        {"'%Quote%'", S_OK, "'it''s'"},
        {"%%%%", S_OK, "%%"},
        {"%% %", DISP_E_EXCEPTION, ""},
        {text31.c_str(), S_OK, "<thirty-one>"},
        {text32.c_str(), E_FAIL, ""},
        {"%UNKNOWN%", DISP_E_EXCEPTION, ""},
        {"abc%", DISP_E_EXCEPTION, ""},
        {"%abc", DISP_E_EXCEPTION, ""},
        {"%MODULE", DISP_E_EXCEPTION, ""},
        {"% MODULE%", DISP_E_EXCEPTION, ""},
    };
    for (const ExpansionCase& row : rows) {
        // ExpandVariables gets its text as an argument, so the parser needs the map but no cursor.
        vyx::RegistryScriptParser parser{nullptr, &map};
        const HeldResources before = Held();
        // Starts as a pointer that is not null, so the failing rows prove that ExpandVariables
        // itself sets the output to null.
        char* expanded = reinterpret_cast<char*>(1);
        const HRESULT got = vyx::ExpandVariables(parser, row.text, &expanded);
        EXPECT_EQ(got, row.want) << "text \"" << row.text << "\": got " << vyxtest::Hex(got)
                                 << ", want " << vyxtest::Hex(row.want);
        if (got == S_OK && expanded) {
            EXPECT_EQ(std::string(expanded), row.wantText) << "text \"" << row.text << "\"";
            // The expanded text is task memory that belongs to the caller, and it must be freed
            // before the held resources are compared.
            platform::CoTaskMemFree(expanded);
        } else if (got != S_OK) {
            EXPECT_EQ(expanded, nullptr) << "text \"" << row.text << "\"";
        }
        EXPECT_EQ(Held(), before) << "text \"" << row.text << "\" left "
                                  << scripttest::Describe(Held());
    }
}

TEST_F(ScriptFrontEnd, ExpansionWithoutAMapKnowsNoVariable) {
    vyx::RegistryScriptParser parser{nullptr, nullptr};
    char* expanded = nullptr;
    // A doubled percent sign needs no lookup, so it works without a map.
    EXPECT_EQ(vyx::ExpandVariables(parser, "a %%b", &expanded), S_OK);
    ASSERT_NE(expanded, nullptr);
    EXPECT_EQ(std::string(expanded), "a %b");
    platform::CoTaskMemFree(expanded);
    // On entry expanded still holds the pointer freed above. The failing call must overwrite it
    // with null, or a caller could free it twice.
    EXPECT_EQ(vyx::ExpandVariables(parser, "%Module%", &expanded), DISP_E_EXCEPTION);
    EXPECT_EQ(expanded, nullptr);
    ExpectNothingHeld();
}

// A value much longer than the text makes the buffer grow several times, and a
// value longer than a doubled MAX_PATH is converted outside the stack.
TEST_F(ScriptFrontEnd, ExpansionGrowsItsBufferForLongValues) {
    ReplacementMap map;
    // Two uses of this value and the four brackets make 40004 characters out of a text of 16.
    const std::string longValue(20000, 'x');
    ASSERT_EQ(map.Insert(L"Long", vyxtest::Widen(longValue).c_str()), S_OK);
    vyx::RegistryScriptParser parser{nullptr, &map};
    char* expanded = nullptr;
    ASSERT_EQ(vyx::ExpandVariables(parser, "[%LONG%][%long%]", &expanded), S_OK);
    ASSERT_NE(expanded, nullptr);
    EXPECT_EQ(std::string(expanded), "[" + longValue + "][" + longValue + "]");
    platform::CoTaskMemFree(expanded);
}

TEST_F(ScriptFrontEnd, ExpansionThatCannotAllocateFailsAndKeepsNothing) {
    ReplacementMap map;
    // At 3000 characters the value is too long for the conversion on the stack, so its conversion
    // adds a task-memory call that can fail.
    ASSERT_EQ(map.Insert(L"Long", std::wstring(3000, L'x').c_str()), S_OK);
    const HeldResources filled = Held();
    // The first task-memory call is the buffer itself; later ones are the long
    // value's conversion and the buffer's growth.
    for (LONG n = 1;; ++n) {
        SCOPED_TRACE("task-memory call " + std::to_string(n));
        vyx::RegistryScriptParser parser{nullptr, &map};
        char* expanded = nullptr;
        // Fails the n-th task-memory call of one expansion and tells whether that call was
        // reached.
        const auto [got, injected] = vyxtest::RunWithFault(
            CallBit(Call::CoTaskMemAlloc) | CallBit(Call::CoTaskMemRealloc), n,
            [&] { return vyx::ExpandVariables(parser, "ab %LONG% cd", &expanded); });
        // A fault that was not reached means that n has passed the last allocation. Each of them
        // has then been failed once, and this run is the undisturbed one that ends the loop.
        if (!injected) {
            EXPECT_EQ(got, S_OK);
            ASSERT_NE(expanded, nullptr);
            EXPECT_EQ(std::string(expanded), "ab " + std::string(3000, 'x') + " cd");
            platform::CoTaskMemFree(expanded);
            EXPECT_GT(n, 3) << "the buffer, the conversion and at least one growth";
            break;
        }
        EXPECT_EQ(got, E_OUTOFMEMORY);
        EXPECT_EQ(expanded, nullptr);
        EXPECT_EQ(Held(), filled) << scripttest::Describe(Held());
        // Bounds the loop in case the fault is still reached at every n.
        ASSERT_LT(n, 50);
    }
}

TEST_F(ScriptFrontEnd, ExpansionWhoseValueCannotBeConvertedFails) {
    ReplacementMap map;
    ASSERT_EQ(map.Insert(L"Module", L"value"), S_OK);
    const HeldResources filled = Held();
    vyx::RegistryScriptParser parser{nullptr, &map};
    char* expanded = nullptr;
    // The first conversion is the lookup's (its pair then does not match), the
    // second the value's.
    const struct {
        // Which conversion fails. A failure in the lookup makes the variable unknown, while a
        // failure in converting the value comes back as its own Win32 error.
        LONG n;
        HRESULT want;
    } rows[] = {{1, DISP_E_EXCEPTION}, {2, vyx::HresultFromWin32(ERROR_INSUFFICIENT_BUFFER)}};
    for (const auto& row : rows) {
        FaultInjection fault(CallBit(Call::WideCharToMultiByte), row.n);
        EXPECT_EQ(vyx::ExpandVariables(parser, "%Module%", &expanded), row.want)
            << "conversion " << row.n;
        EXPECT_TRUE(fault.injected());
        EXPECT_EQ(expanded, nullptr);
        EXPECT_EQ(Held(), filled) << scripttest::Describe(Held());
    }
}

// ---- ReadToken and SkipBlanks ---------------------------------------------

struct TokenCase {
    const char* name;
    std::string text;
    // Size of the buffer given to ReadToken. The longest token that fits is two less: 4094 for
    // 4096, 258 for 260 and 2 for 4.
    int capacity;
    std::vector<std::string> wantTokens;
    bool wantCleanEnd; // only blanks follow the tokens; else a token there cannot be read
};

std::vector<TokenCase> TokenCases() {
    // The limit applies to the text between the quotes, so 4094 characters fit although the source
    // is two longer.
    const std::string q4094 = "'" + std::string(4094, 'q') + "'";
    const std::string q4095 = "'" + std::string(4095, 'q') + "'";
    return {
        {"empty text", "", 4096, {}, true},
        {"blanks only", " \t\r\n ", 4096, {}, true},
        {"words between blanks",
         "\t HKCR\r\n{\r\n\tFoo = s 'x'\r\n}\r\n",
         4096,
         {"HKCR", "{", "Foo", "=", "s", "x", "}"},
         true},
        {"doubled quote", "'it''s'", 4096, {"it's"}, true},
        {"empty quoted", "''", 4096, {""}, true},
        {"quoted quote", "''''", 4096, {"'"}, true},
        {"unterminated quote", "'abc", 4096, {}, false},
        {"doubled quote is no closing quote", "'abc''", 4096, {}, false},
        {"token right after closing quote", "'a'b", 4096, {"a", "b"}, true},
        {"quote inside a bare token", "a'b", 4096, {"a'b"}, true},
        {"brace inside a bare token", "key{ }x", 4096, {"key{", "}x"}, true},
        {"equals inside a bare token", "a=b = s", 4096, {"a=b", "=", "s"}, true},
        {"blanks inside quotes", "' a b ' c", 4096, {" a b ", "c"}, true},
        {"vertical tab and form feed are no blanks", "a\vb\fc d", 4096, {"a\vb\fc", "d"}, true},
        {"quoted 4094 bytes", q4094, 4096, {std::string(4094, 'q')}, true},
        {"quoted 4095 bytes", q4095, 4096, {}, false},
        {"bare 4094 bytes",
         std::string(4094, 'b') + " x",
         4096,
         {std::string(4094, 'b'), "x"},
         true},
        {"bare 4095 bytes", std::string(4095, 'b'), 4096, {}, false},
        {"small buffer, fits", "ab", 4, {"ab"}, true},
        {"small buffer, too long", "abc", 4, {}, false},
        {"small buffer, quoted too long", "'abc'", 4, {}, false},
        {"260-byte buffer takes 258",
         std::string(258, 'n') + " " + std::string(259, 'n'),
         260,
         {std::string(258, 'n')},
         false},
    };
}

TEST_F(ScriptFrontEnd, ReadTokenSplitsTheTextAsTheLanguageSays) {
    for (const TokenCase& row : TokenCases()) {
        SCOPED_TRACE(row.name);
        vyx::RegistryScriptParser parser{row.text.c_str(), nullptr};
        // Sixteen marked bytes follow the stated capacity, so that a write past it shows up
        // without leaving the vector.
        std::vector<char> buffer(static_cast<size_t>(row.capacity) + 16, '\x7f');
        std::vector<std::string> got;
        HRESULT result;
        // Remembers where the last successful read ended, so the check below does not depend on
        // where a failing read leaves the cursor.
        const char* failedAt = parser.cursor;
        while ((result = vyx::ReadToken(parser, buffer.data(), row.capacity)) == S_OK) {
            got.push_back(buffer.data());
            failedAt = parser.cursor;
            ASSERT_LT(got.size(), 100u);
        }
        // The end of the text and an unreadable token give the same result, which is why the
        // remaining text has to be examined as well.
        EXPECT_EQ(result, DISP_E_EXCEPTION);
        EXPECT_EQ(got, row.wantTokens);
        for (size_t index = static_cast<size_t>(row.capacity); index < buffer.size(); ++index) {
            ASSERT_EQ(buffer[index], '\x7f') << "written past the capacity at " << index;
        }
        // Skipping blanks from there reaches the terminator at a clean end. For 'abc' read with
        // capacity 4 it stops at the opening quote instead.
        vyx::RegistryScriptParser rest{failedAt, nullptr};
        vyx::SkipBlanks(rest);
        EXPECT_EQ(*rest.cursor == '\0', row.wantCleanEnd)
            << "unread: \"" << std::string(rest.cursor).substr(0, 20) << "\"";
    }
}

TEST_F(ScriptFrontEnd, ReadTokenLeavesTheCursorRightAfterTheToken) {
    const struct {
        const char* text;
        // Blanks before a token are consumed and blanks after it are not. For a quoted token the
        // closing quote is consumed too.
        const char* wantRest;
    } rows[] = {
        {"abc def", " def"}, {"'a'b", "b"}, {"  x", ""}, {"'it''s' }", " }"}, {"a\t", "\t"},
    };
    for (const auto& row : rows) {
        vyx::RegistryScriptParser parser{row.text, nullptr};
        char buffer[64];
        ASSERT_EQ(vyx::ReadToken(parser, buffer, sizeof buffer), S_OK) << row.text;
        EXPECT_STREQ(parser.cursor, row.wantRest) << "text \"" << row.text << "\"";
    }
}

TEST_F(ScriptFrontEnd, SkipBlanksStopsAtTheFirstOtherCharacter) {
    const struct {
        const char* text;
        const char* wantRest;
    } rows[] = {
        {" \t\r\nx", "x"}, {"x ", "x "}, {"\v x", "\v x"}, {"\f", "\f"}, {"   ", ""}, {"", ""},
    };
    for (const auto& row : rows) {
        vyx::RegistryScriptParser parser{row.text, nullptr};
        vyx::SkipBlanks(parser);
        EXPECT_STREQ(parser.cursor, row.wantRest);
    }
}

// ---- FindRootKey ----------------------------------------------------------

TEST_F(ScriptFrontEnd, FindRootKeyKnowsTheFourteenNamesInAnyCase) {
    // Seven roots, each under a short and a long name. The rows wanting null show that a prefix
    // such as HKC, or a name with a trailing blank, does not match.
    const struct {
        const char* name;
        HKEY want;
    } rows[] = {
        {"HKCR", HKEY_CLASSES_ROOT},
        {"hkcr", HKEY_CLASSES_ROOT},
        {"HKEY_classes_root", HKEY_CLASSES_ROOT},
        {"HKCU", HKEY_CURRENT_USER},
        {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKU", HKEY_USERS},
        {"HKPD", HKEY_PERFORMANCE_DATA},
        {"HKDD", HKEY_DYN_DATA},
        {"HKCC", HKEY_CURRENT_CONFIG},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKEY_USERS", HKEY_USERS},
        {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {"hkey_current_config", HKEY_CURRENT_CONFIG},
        {"HKXX", nullptr},
        {"HKC", nullptr},
        {"HKCR ", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        // The expected handles are predefined constants, so they can be compared directly and
        // nothing needs closing.
        EXPECT_EQ(vyx::FindRootKey(row.name), row.want) << "name \"" << row.name << "\"";
    }
}

} // namespace
