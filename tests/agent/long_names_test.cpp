// Names of any length at the agent's six operations, in the ANSI code page the
// program runs with (1252, or the double-byte 932, where a character takes
// two bytes and the lengths below are counted in bytes, not characters).
//
// The platform's "A" functions count a name's bytes in 16 bits: a name of
// 65,536 + n bytes is acted on as its first n bytes. Every row below puts a
// decoy where that cut name points (a file, a folder name relative to the
// current folder, a key, a value with known data): the agent must refuse the
// name and leave the decoy as it was.

#include "agent/agent_operations.h"
#include "tests/agent/operation_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using agenttest::Bare;
using agenttest::kFolder;
using agenttest::Listing;
using agenttest::Win32;
using vyxtest::RegistryTree;
using vyxtest::StringValue;

namespace agent = vyx::agent;

// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), written out here.
constexpr HRESULT kTooLong = static_cast<HRESULT>(0x800700CEu);
constexpr size_t kLongestBytes = 32767;
// What the platform's 16-bit counts wrap around at.
constexpr size_t kWrap = 65536;

// How long a row's name is made: as written, or grown from what is written.
enum class Length {
    AsWritten,
    WrapsAround, // 65,536 bytes more than the text, which is what the platform would act on
    Longest,     // exactly kLongestBytes bytes
    OneTooLong,  // kLongestBytes + 1 bytes
};

struct Name {
    std::wstring text; // "%D" the scratch folder, "%K" the scratch key's path
    Length length = Length::AsWritten;
};

size_t Bytes(const std::wstring& text) {
    return vyxtest::Narrow(text).size();
}

// `start`, a backslash and filler up to exactly `bytes` bytes in the ANSI code
// page: 'a' in a single-byte code page; in 932 the double-byte 表 (0x95 0x5C,
// whose second byte is a backslash), after one 'a' where the count is odd.
std::wstring GrowTo(const std::wstring& start, size_t bytes) {
    std::wstring name = start + L"\\";
    size_t left = bytes - Bytes(name);
    if (::GetACP() == 932) {
        if (left % 2 != 0) {
            name += L'a';
            --left;
        }
        name.append(left / 2, L'\u8868');
    } else {
        name.append(left, L'a');
    }
    return name;
}

std::wstring Build(const Name& name, const std::string& folder, const std::string& key) {
    const std::wstring text = agenttest::Expand(name.text, folder, key);
    switch (name.length) {
    case Length::AsWritten:
        return text;
    case Length::WrapsAround:
        return GrowTo(text, kWrap + Bytes(text));
    case Length::Longest:
        return GrowTo(text, kLongestBytes);
    case Length::OneTooLong:
        return GrowTo(text, kLongestBytes + 1);
    }
    return text;
}

// The row's names as BSTRs, each checked to have the byte length it is for.
struct Arguments {
    std::vector<vyxtest::TestBstr> owned;
    std::vector<BSTR> bstrs;
    std::vector<std::wstring> texts;
};

Arguments MakeArguments(const std::vector<Name>& names, const std::string& folder,
                        const std::string& key) {
    Arguments made;
    for (const Name& name : names) {
        made.texts.push_back(Build(name, folder, key));
        const std::wstring& text = made.texts.back();
        made.owned.push_back(
            vyxtest::TestBstr::FromUnits(text.data(), static_cast<UINT>(text.size())));
        const size_t bytes = Bytes(text);
        switch (name.length) {
        case Length::AsWritten:
            break;
        case Length::WrapsAround:
            EXPECT_GT(bytes, kWrap) << "a name that wraps around";
            break;
        case Length::Longest:
            EXPECT_EQ(bytes, kLongestBytes);
            break;
        case Length::OneTooLong:
            EXPECT_EQ(bytes, kLongestBytes + 1);
            break;
        }
    }
    for (const vyxtest::TestBstr& bstr : made.owned) {
        made.bstrs.push_back(bstr.get());
    }
    return made;
}

std::string Describe(const std::vector<std::wstring>& texts) {
    std::string described;
    for (const std::wstring& text : texts) {
        described += (described.empty() ? "" : ", ") + agenttest::Describe(text) + " of " +
                     std::to_string(Bytes(text)) + " bytes";
    }
    return described;
}

using Operation = std::function<HRESULT(const BSTR* args)>;

HRESULT Move(const BSTR* a) {
    return agent::Move_File(a[0], a[1], 0);
}
HRESULT Copy(const BSTR* a) {
    return agent::Copy_File(a[0], a[1], 0);
}
HRESULT MakeFolder(const BSTR* a) {
    return agent::Create_Folder(a[0]);
}
HRESULT Delete(const BSTR* a) {
    return agent::Delete_File(a[0]);
}
HRESULT Check(const BSTR* a) {
    return agent::CheckWhetherFileExists(a[0]);
}
HRESULT Write(const BSTR* a) {
    return agent::WriteStrValToHKLM(a[0], a[1], a[2]);
}

// The current folder for a scope: relative names mean the scratch folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) {
        ::GetCurrentDirectoryW(MAX_PATH, saved_);
        EXPECT_TRUE(::SetCurrentDirectoryA(folder.c_str()));
    }
    ~CurrentFolder() { ::SetCurrentDirectoryW(saved_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    wchar_t saved_[MAX_PATH] = {};
};

class LongNames : public agenttest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        const UINT codePage = ::GetACP();
        ASSERT_TRUE(codePage == 1252 || codePage == 932) << "code page " << codePage;
    }
};

// The scratch folder of the file rows: the files and folders that a cut name
// would reach, with contents that show whether they were touched.
const Listing kDecoys{{L"decoy.txt", L"decoy"}, {L"src.txt", L"source"}, {L"d", kFolder}};

// The scratch key of the registry rows: a key "decoy" with a value "Greeting".
const RegistryTree kDecoyKeys{{{"", {}}, {"decoy", {{"Greeting", StringValue("hello")}}}}};

struct LongCase {
    const char* name;
    Operation call;
    std::vector<Name> args;
    bool relativeToFolder = false; // the current folder is the scratch folder
};

// One row: decoys made, the call made, its result and the platform calls it
// made (the conversions' size queries, allocations, conversions and key
// creations that the seams count), and the decoys after it.
struct LongRun {
    HRESULT result;
    LONG platformCalls;
    LONG preparationCalls; // those a whole preparation of the arguments makes
    Listing files;
    RegistryTree keys;
    std::string described;
};

LongRun RunLongCase(const LongCase& row) {
    vyxtest::ScratchDirectory folder("long");
    vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "long");
    agenttest::CreateListing(folder.path(), kDecoys);
    vyxtest::WriteRegistryTree(HKEY_LOCAL_MACHINE, scratch.path(), kDecoyKeys);
    const Arguments args = MakeArguments(row.args, folder.path(), scratch.path());
    agenttest::Observed got{};
    {
        std::optional<CurrentFolder> current;
        if (row.relativeToFolder) {
            current.emplace(folder.path());
        }
        got = agenttest::Observe([&] { return row.call(args.bstrs.data()); });
    }
    return {got.result,
            got.platformCalls,
            agenttest::PreparationCalls(args.bstrs),
            agenttest::ReadListing(folder.path()),
            vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path()),
            Describe(args.texts)};
}

void ExpectRefusedAndUntouched(const LongCase& row) {
    SCOPED_TRACE(row.name);
    const LongRun run = RunLongCase(row);
    EXPECT_EQ(agenttest::ResultText(run.result), agenttest::ResultText(kTooLong)) << run.described;
    EXPECT_EQ(run.platformCalls, static_cast<LONG>(row.args.size()))
        << "the first pass alone (a size query for a long name)";
    EXPECT_EQ(run.files, kDecoys) << "folder: got " << agenttest::Describe(run.files);
    EXPECT_EQ(run.keys, kDecoyKeys) << vyxtest::DescribeDifference(kDecoyKeys, run.keys);
}

constexpr Length kWraps = Length::WrapsAround;

TEST_F(LongNames, NamesThatWouldWrapAroundAreRefusedAndTouchNothing) {
    // clang-format off
    const LongCase rows[] = {
        {"Move_File: the source would be decoy.txt", Move,
            {{L"%D\\decoy.txt", kWraps}, {L"%D\\moved.txt"}}},
        {"Move_File: the destination would be a new made.txt", Move,
            {{L"%D\\src.txt"}, {L"%D\\made.txt", kWraps}}},
        {"Move_File: both", Move, {{L"%D\\decoy.txt", kWraps}, {L"%D\\made.txt", kWraps}}},
        {"Copy_File: the source would be decoy.txt", Copy,
            {{L"%D\\decoy.txt", kWraps}, {L"%D\\copy.txt"}}},
        {"Copy_File: the destination would overwrite decoy.txt", Copy,
            {{L"%D\\src.txt"}, {L"%D\\decoy.txt", kWraps}}},
        {"Create_Folder: would make a new folder", MakeFolder, {{L"%D\\newdir", kWraps}}},
        {"Create_Folder: would make a folder relative to the current folder", MakeFolder,
            {{L"reldir", kWraps}}, true},
        {"Delete_File: would delete decoy.txt", Delete, {{L"%D\\decoy.txt", kWraps}}},
        {"Delete_File: would delete decoy.txt relative to the current folder", Delete,
            {{L"decoy.txt", kWraps}}, true},
        {"CheckWhetherFileExists: would find decoy.txt", Check, {{L"%D\\decoy.txt", kWraps}}},
        {"CheckWhetherFileExists: would find the folder d relative to the current folder",
            Check, {{L"d", kWraps}}, true},
        {"WriteStrValToHKLM: the key would be decoy", Write,
            {{L"%K\\decoy", kWraps}, {L"n"}, {L"v"}}},
        {"WriteStrValToHKLM: the value name would be Greeting", Write,
            {{L"%K\\decoy"}, {L"Greeting", kWraps}, {L"v"}}},
        {"WriteStrValToHKLM: both", Write,
            {{L"%K\\decoy", kWraps}, {L"Greeting", kWraps}, {L"v"}}},
    };
    // clang-format on
    for (const LongCase& row : rows) {
        ExpectRefusedAndUntouched(row);
    }
}

// What the platform's own function answers for the same bytes, in the form
// the operation reports it: the result a name of kLongestBytes must get.
using PlatformAnswer = std::function<HRESULT(const std::vector<std::string>& ansi)>;

HRESULT ErrorAsHresult(BOOL ok) {
    return ok ? S_OK : Win32(::GetLastError());
}
HRESULT ErrorAsBareCode(BOOL ok) {
    return ok ? S_OK : Bare(::GetLastError());
}

// Both registry calls as the operation makes them, on a key of the test's own.
HRESULT RegistryAnswer(const std::vector<std::string>& a) {
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, a[0].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS) {
        return E_FAIL;
    }
    const LONG set =
        ::RegSetValueExA(key, a[1].c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(a[2].c_str()),
                         static_cast<DWORD>(a[2].size() + 1));
    ::RegCloseKey(key);
    return set == ERROR_SUCCESS ? S_OK : E_FAIL;
}

struct BoundaryCase {
    const char* name;
    Operation call;
    PlatformAnswer platform;
    std::vector<Name> args; // the one name of kLongestBytes (or one more) is marked
    LONG keyCreations = 0;
};

// The limit is counted in bytes of the ANSI form, not in characters: under
// 932 a name of 32,768 bytes has about half as many characters. A name of
// kLongestBytes reaches the platform (a whole preparation is made, and the
// result is the platform's own for those bytes); one byte more is refused
// after the size queries alone.
//
// What the platform answers is its own affair. Wine 8 refuses 32,767
// single-byte characters (87), but under 932 it accepts some destinations of
// 32,767 bytes and cuts their last component to 255 bytes of UTF-8; the agent
// passes that on like any other answer for a name within the limit.
TEST_F(LongNames, TheLimitIs32767BytesOfTheAnsiForm) {
    const auto move = [](const std::vector<std::string>& a) {
        return ErrorAsHresult(::MoveFileA(a[0].c_str(), a[1].c_str()));
    };
    const auto copy = [](const std::vector<std::string>& a) {
        return ErrorAsHresult(::CopyFileA(a[0].c_str(), a[1].c_str(), FALSE));
    };
    const auto makeFolder = [](const std::vector<std::string>& a) {
        return ErrorAsBareCode(::CreateDirectoryA(a[0].c_str(), nullptr));
    };
    const auto remove = [](const std::vector<std::string>& a) {
        return ErrorAsBareCode(::DeleteFileA(a[0].c_str()));
    };
    const auto check = [](const std::vector<std::string>& a) {
        return ErrorAsBareCode(::GetFileAttributesA(a[0].c_str()) != INVALID_FILE_ATTRIBUTES);
    };
    // clang-format off
    const BoundaryCase rows[] = {
        {"Move_File source", Move, move, {{L"%D\\decoy.txt", Length::Longest}, {L"%D\\m.txt"}}},
        {"Move_File destination", Move, move, {{L"%D\\src.txt"}, {L"%D\\d", Length::Longest}}},
        {"Copy_File source", Copy, copy, {{L"%D\\decoy.txt", Length::Longest}, {L"%D\\c.txt"}}},
        {"Copy_File destination", Copy, copy, {{L"%D\\src.txt"}, {L"%D\\d", Length::Longest}}},
        {"Create_Folder", MakeFolder, makeFolder, {{L"%D\\d", Length::Longest}}},
        {"Delete_File", Delete, remove, {{L"%D\\decoy.txt", Length::Longest}}},
        {"CheckWhetherFileExists", Check, check, {{L"%D\\d", Length::Longest}}},
        {"WriteStrValToHKLM key name", Write, RegistryAnswer,
            {{L"%K\\decoy", Length::Longest}, {L"n"}, {L"v"}}, 1},
        {"WriteStrValToHKLM value name", Write, RegistryAnswer,
            {{L"%K\\decoy"}, {L"Greeting", Length::Longest}, {L"v"}}, 1},
    };
    // clang-format on
    for (const BoundaryCase& row : rows) {
        SCOPED_TRACE(row.name);
        LongCase longest{row.name, row.call, row.args};
        const LongRun reached = RunLongCase(longest);
        // The platform's answer for the same names, in a scratch place of its own.
        HRESULT platformAnswer;
        {
            vyxtest::ScratchDirectory folder("long");
            vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "long");
            agenttest::CreateListing(folder.path(), kDecoys);
            vyxtest::WriteRegistryTree(HKEY_LOCAL_MACHINE, scratch.path(), kDecoyKeys);
            const Arguments args = MakeArguments(row.args, folder.path(), scratch.path());
            std::vector<std::string> ansi;
            for (const std::wstring& text : args.texts) {
                ansi.push_back(vyxtest::Narrow(text));
            }
            platformAnswer = row.platform(ansi);
        }
        EXPECT_EQ(agenttest::ResultText(reached.result), agenttest::ResultText(platformAnswer))
            << "32,767 bytes: the platform's own result, " << reached.described;
        EXPECT_EQ(reached.platformCalls, reached.preparationCalls + row.keyCreations)
            << "32,767 bytes reach the platform";
        std::printf("[ boundary ] code page %u, %s of %zu bytes: 0x%08lX\n", ::GetACP(), row.name,
                    kLongestBytes, static_cast<unsigned long>(reached.result));

        LongCase oneMore{row.name, row.call, row.args};
        for (Name& name : oneMore.args) {
            if (name.length == Length::Longest) {
                name.length = Length::OneTooLong;
            }
        }
        ExpectRefusedAndUntouched(oneMore);
    }
}

// The value is data, written with its explicit size: no length of names
// applies to it, and a value longer than the 16-bit counts is stored whole.
TEST_F(LongNames, AValueOfAnyLengthIsStoredWhole) {
    vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "long");
    const std::wstring value = GrowTo(L"start", kWrap + 3 * kLongestBytes);
    ASSERT_GT(Bytes(value), kWrap + kLongestBytes);
    const vyxtest::TestBstr key = agenttest::MakeArg(L"%K\\New", "", scratch.path());
    const vyxtest::TestBstr name(L"Name");
    const vyxtest::TestBstr data =
        vyxtest::TestBstr::FromUnits(value.data(), static_cast<UINT>(value.size()));
    const agenttest::Observed got =
        agenttest::Observe([&] { return agent::WriteStrValToHKLM(key, name, data); });
    ASSERT_EQ(agenttest::ResultText(got.result), agenttest::ResultText(S_OK));

    const std::wstring path = vyxtest::Widen(scratch.path()) + L"\\New";
    std::wstring stored((value.size() + 16), L'\0');
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(stored.size() * sizeof(wchar_t));
    ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Name", RRF_RT_REG_SZ, &type,
                             stored.data(), &size),
              ERROR_SUCCESS);
    stored.resize(size / sizeof(wchar_t) - 1);
    EXPECT_EQ(stored.size(), value.size());
    EXPECT_TRUE(stored == value) << "the value read back differs";
}

// A BSTR whose length prefix counts fewer characters than its buffer holds
// before a NUL, as an in-process caller can hand over: the string is what the
// prefix counts, and the characters beyond it are no part of it.
class ShortPrefixBstr {
public:
    ShortPrefixBstr(const std::wstring& buffer, UINT prefix)
        : bstr_(::SysAllocStringLen(buffer.data(), static_cast<UINT>(buffer.size()))),
          full_(static_cast<UINT>(buffer.size())) {
        Prefix() = prefix * sizeof(wchar_t);
    }
    ~ShortPrefixBstr() {
        Prefix() = full_ * sizeof(wchar_t); // freed as it was made
        ::SysFreeString(bstr_);
    }
    ShortPrefixBstr(const ShortPrefixBstr&) = delete;
    ShortPrefixBstr& operator=(const ShortPrefixBstr&) = delete;
    BSTR get() const { return bstr_; }

private:
    UINT& Prefix() { return reinterpret_cast<UINT*>(bstr_)[-1]; }
    BSTR bstr_;
    UINT full_;
};

TEST_F(LongNames, ABstrIsTheCharactersItsLengthPrefixCounts) {
    const Listing files{{L"short.txt", L"short"}, {L"short.txt.bak", L"backup"}};
    vyxtest::ScratchDirectory folder("prefix");
    agenttest::CreateListing(folder.path(), files);
    const std::wstring shortName = vyxtest::Widen(folder / "short.txt");
    {
        SCOPED_TRACE("prefix 0: the empty string, not the buffer's short.txt.bak");
        const ShortPrefixBstr name(shortName + L".bak", 0);
        ASSERT_EQ(::SysStringLen(name.get()), 0u);
        const HRESULT got =
            agenttest::Observe([&] { return agent::Delete_File(name.get()); }).result;
        EXPECT_EQ(agenttest::ResultText(got), agenttest::ResultText(Bare(ERROR_PATH_NOT_FOUND)));
        EXPECT_EQ(agenttest::ReadListing(folder.path()), files);
    }
    {
        SCOPED_TRACE("a shorter prefix: short.txt, not the buffer's short.txt.bak");
        const ShortPrefixBstr name(shortName + L".bak", static_cast<UINT>(shortName.size()));
        const HRESULT got =
            agenttest::Observe([&] { return agent::Delete_File(name.get()); }).result;
        EXPECT_EQ(agenttest::ResultText(got), agenttest::ResultText(S_OK));
        const Listing left = agenttest::ReadListing(folder.path());
        EXPECT_EQ(left, (Listing{{L"short.txt.bak", L"backup"}}))
            << "got " << agenttest::Describe(left);
    }

    vyxtest::ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, "prefix");
    vyxtest::WriteRegistryTree(HKEY_LOCAL_MACHINE, scratch.path(), kDecoyKeys);
    const std::wstring newKey = vyxtest::Widen(scratch.path()) + L"\\New";
    const ShortPrefixBstr key(newKey + L"\\Deeper", static_cast<UINT>(newKey.size()));
    const ShortPrefixBstr valueName(L"Greeting", 0);
    const ShortPrefixBstr value(L"text and more", 4);
    ASSERT_EQ(agenttest::ResultText(agenttest::Observe([&] {
                                        return agent::WriteStrValToHKLM(key.get(), valueName.get(),
                                                                        value.get());
                                    }).result),
              agenttest::ResultText(S_OK));
    const RegistryTree want{{{"", {}},
                             {"decoy", {{"Greeting", StringValue("hello")}}},
                             {"New", {{"", StringValue("text")}}}}};
    const RegistryTree got = vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, scratch.path());
    EXPECT_EQ(got, want) << vyxtest::DescribeDifference(want, got);
}

} // namespace
