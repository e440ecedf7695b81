#pragma once
// What the agent-operation tests share: the module started for each test, a
// call wrapper that watches the platform seams (resources left behind, how many
// steerable platform calls a call made), folder listings to compare effects,
// and arguments written as patterns over the scratch folder and key.

#include "tests/support/test_support.h"

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agenttest {

// A string argument: a text (embedded NULs allowed), or no string at all (a
// null BSTR). "%D" stands for the test's scratch folder, "%K" for its scratch
// key's path below HKEY_LOCAL_MACHINE.
using Arg = std::optional<std::wstring>;

// The module record started for each test, so that ModuleAlloc has its heap.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Everything the seams count, plus the busy blocks of the module's own heap.
struct ResourceCounts {
    LONG heapBlocks, registryKeys, taskMemory, bstrs, libraries;
    LONG moduleHeapBusyBlocks;
    bool operator==(const ResourceCounts&) const = default;
};
ResourceCounts CountResources();
std::string Describe(const ResourceCounts& counts);

// One call of an operation, observed: its result, and how many of the calls an
// operation may make through the seams (conversions, heap allocations, key
// creations) it made. Fails the test if the call left any resource behind.
struct Observed {
    HRESULT result;
    LONG platformCalls;
};
Observed Observe(const std::function<HRESULT()>& call);

// The same call with the n-th of those platform calls failing.
struct Injected {
    HRESULT result;
    LONG injected; // 0: the call made fewer than n such calls
};
Injected InjectNth(LONG n, const std::function<HRESULT()>& call);

// The platform calls a successful preparation of `strings` arguments makes when
// each fits the copy's own buffer (at most vyx::agent::kStackCopyUnits units):
// one conversion each, which also measures it.
constexpr LONG PreparationCalls(LONG strings) {
    return strings;
}

// The same for these arguments, of any length: a longer one takes a size
// query, an allocation and a conversion.
LONG PreparationCalls(const std::vector<BSTR>& args);

// HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION), written out here: an
// argument that the ANSI code page cannot carry exactly.
constexpr HRESULT kNotExact = static_cast<HRESULT>(0x80070459u);

// The steerable platform calls of a call of `strings` arguments that ends with
// `want`: none when an argument is refused as it stands (E_INVALIDARG: null, or
// text after an embedded NUL), only the first pass (one conversion or size
// query each) when one cannot be converted exactly, else a whole preparation
// and the operation's own `more`.
LONG ExpectedPlatformCalls(HRESULT want, const std::vector<BSTR>& args, LONG more = 0);

// Relative path (backslashes) to the file's text, or kFolder for a folder. The
// listing is read with the wide functions, so names are checked as the file
// system holds them, not through the ANSI code page under test.
using Listing = std::map<std::wstring, std::wstring>;
extern const std::wstring kFolder;
void CreateListing(const std::string& root, const Listing& listing);
Listing ReadListing(const std::string& root);
std::string Describe(const Listing& listing);

std::wstring Expand(const std::wstring& pattern, const std::string& folder,
                    const std::string& key = "");
// A BSTR with exactly the argument's characters, or null.
vyxtest::TestBstr MakeArg(const Arg& arg, const std::string& folder, const std::string& key = "");
bool IsNull(const Arg& arg);
std::string Describe(const Arg& arg);

std::string ResultText(HRESULT result);
std::string Utf8(const std::wstring& text);

// What WriteStrValToHKLM left below a key, read back with the wide functions
// so that every character is the caller's own: the key `keyName` below
// `parent`, opened for reading, and its value `valueName`.
struct WrittenValue {
    LONG opened = ERROR_FILE_NOT_FOUND;  // RegOpenKeyExW's result
    vyx::plain::UniqueRegistryKey key;   // open when `opened` is ERROR_SUCCESS
    LONG queried = ERROR_FILE_NOT_FOUND; // RegQueryValueExW's result
    DWORD type = REG_NONE;
    std::wstring text;
};
WrittenValue ReadWrittenValue(HKEY parent, const std::wstring& keyName,
                              const std::wstring& valueName);

// Whether a row's file call is the platform's own, or fails without touching
// anything and leaves last error 0 (which no file call of Wine's does).
enum class FileCall { Real, FailsWithoutErrorCode };

// One row of a file operation's table: the scratch folder's content before, the
// call's arguments and number (lFlags, bFailIfExists), the result and the
// folder's content after.
struct FileCase {
    const char* name;
    Listing before;
    std::vector<Arg> args;
    long number;
    HRESULT want;
    Listing after;
    const wchar_t* readOnly = nullptr; // an entry of `before` to mark read-only
    FileCall fileCall = FileCall::Real;
};

using FileOperation = HRESULT (*)(const BSTR* args, long number);

// The five file operations as FileOperations; the number is lFlags or
// bFailIfExists where the operation takes one.
HRESULT CallMove(const BSTR* args, long lFlags);
HRESULT CallCopy(const BSTR* args, long bFailIfExists);
HRESULT CallCreateFolder(const BSTR* args, long);
HRESULT CallDelete(const BSTR* args, long);
HRESULT CallCheck(const BSTR* args, long);

// A Win32 error code in the HRESULT facility, as the file operations with an
// HRESULT form return it (written out here, not through the code under test).
constexpr HRESULT Win32(DWORD error) {
    return static_cast<HRESULT>(0x80070000u | error);
}

// A Win32 error code returned as it is, without the HRESULT facility.
constexpr HRESULT Bare(DWORD error) {
    return static_cast<HRESULT>(error);
}

// Runs every row in a fresh scratch folder, its file call failing without an
// error code where the row says so, and checks result, effect, the platform
// calls made (none when an argument is null, else one preparation per string)
// and that nothing was left behind.
void RunFileCases(const char* method, FileOperation operation, const std::vector<FileCase>& rows);

// The rows of one operation, in a test that covers several.
struct FileTable {
    const char* method;
    FileOperation operation;
    std::vector<FileCase> rows;
};

// RunFileCases for each table in turn.
void RunFileTables(const std::vector<FileTable>& tables);

// A name that the ANSI code page under test cannot carry exactly: converted
// as the platform converts by default, it would name another entry of
// kLookAlikeFolder (or none).
struct LookAlike {
    const char* what;
    std::wstring pattern;
};

// The scratch folder of the look-alike rows: a folder "safe" that a caller
// means to stay inside, and beside it the files that the names would reach
// once converted: x.txt (from "safe\..\x.txt"), s.txt, cafe.txt and a.txt.
extern const Listing kLookAlikeFolder;

// Every file operation with each name in each of its string arguments: each
// call is refused with kNotExact after the size queries alone, and the folder
// stays as it was, the entry the name would have reached included.
void RunLookAlikeRows(const std::vector<LookAlike>& names);

} // namespace agenttest
