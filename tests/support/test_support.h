#pragma once
// Helpers shared by the test programs: text conversion, the built DLL's path,
// scratch folders and registry keys that clean up after themselves, and a
// snapshot of a registry tree for whole-tree comparisons.

#include <windows.h>
#include <oleauto.h>

#include "framework/plain_owners.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyxtest {

std::wstring Widen(const std::string& text, UINT codePage = CP_ACP);
std::string Narrow(const std::wstring& text, UINT codePage = CP_ACP);
std::string Hex(uint32_t value);

// The folder that holds the running test program (build/bin), with no final backslash.
std::string ProgramDirectory();
// build/bin/vyxfsa.dll, beside the test programs.
std::string BuiltDllPath();

// A fresh, uniquely named folder below the temporary folder; removed with all
// its contents when the object goes.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& tag = "t");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

void WriteFileText(const std::string& path, const std::string& text);
std::string ReadFileText(const std::string& path);
bool PathExists(const std::string& path);
void RemoveTree(const std::string& path);

// A BSTR owned by the test, made from a text, and passed where a BSTR goes.
class TestBstr : public vyx::plain::UniqueBstr {
public:
    TestBstr() = default;
    explicit TestBstr(const std::wstring& text);
    explicit TestBstr(const wchar_t* text);
    static TestBstr FromUnits(const wchar_t* units, UINT length);
    operator BSTR() const { return get(); }
};

// One registry value as the registry stores it.
struct RegistryValue {
    DWORD type = 0;
    std::vector<uint8_t> data;
    bool operator==(const RegistryValue& other) const = default;
};

// A key tree: relative key path ("" for the top key, "A\\B" below it) to its values.
struct RegistryTree {
    std::map<std::string, std::map<std::string, RegistryValue>> keys;
    bool operator==(const RegistryTree& other) const = default;
};

// Reads the whole tree below root\path; an empty tree when the key is missing.
// `view` is 0 for the process's own registry view, or KEY_WOW64_32KEY or
// KEY_WOW64_64KEY for one view of a 64-bit system, used for every key opened.
// The subkeys of root\path named in `leftOut` (any case) are not read: for a
// tree that the caller reads on its own, such as HKEY_CLASSES_ROOT below
// HKEY_LOCAL_MACHINE\Software.
RegistryTree SnapshotRegistry(HKEY root, const std::string& path, REGSAM view = 0,
                              const std::vector<std::string>& leftOut = {});
// The snapshot of the key that holds the scratch keys (below), less the
// scratch keys of other test programs, which come and go while the programs
// run side by side, and less the holding key itself while it has no values:
// the last scratch key to go removes it.
RegistryTree WithoutOtherProgramsScratchKeys(RegistryTree tree);
// Lines that differ between two snapshots, for failure messages.
std::string DescribeDifference(const RegistryTree& want, const RegistryTree& got);
RegistryValue StringValue(const std::string& text);
RegistryValue DwordValue(DWORD value);
RegistryValue BinaryValue(const std::vector<uint8_t>& bytes);

// Creates root\path and, below it, the keys and values of `tree` ("" is
// root\path itself); what is there already stays.
void WriteRegistryTree(HKEY root, const std::string& path, const RegistryTree& tree);

// The REG_SZ value `name` ("" for the default value) of root\path, up to its
// first NUL; nothing when the key or the value is missing or of another type.
std::optional<std::string> ReadRegistryString(HKEY root, const std::string& path,
                                              const std::string& name = "", REGSAM view = 0);

// Creates root\path as a volatile key, below which the registry refuses every
// lasting key: a later creation there fails. The creation's result.
LONG CreateVolatileKey(HKEY root, const std::string& path);

// `view` as for SnapshotRegistry.
bool RegistryKeyExists(HKEY root, const std::string& path, REGSAM view = 0);
void DeleteRegistryTree(HKEY root, const std::string& path, REGSAM view = 0);

// A uniquely named key below HKEY_CURRENT_USER\Software\vyxfsa-tests (or another
// root), deleted with its tree when the object goes.
class ScratchRegistryKey {
public:
    explicit ScratchRegistryKey(HKEY root = HKEY_CURRENT_USER, const std::string& tag = "k");
    ~ScratchRegistryKey();
    ScratchRegistryKey(const ScratchRegistryKey&) = delete;
    ScratchRegistryKey& operator=(const ScratchRegistryKey&) = delete;
    HKEY root() const { return root_; }
    const std::string& path() const { return path_; }
    HKEY handle() const { return key_.get(); }

private:
    HKEY root_;
    std::string path_;
    vyx::plain::UniqueRegistryKey key_;
};

// The self-relative security descriptor that the platform makes of `sddl`
// (empty when it cannot), and the text form of a descriptor's owner, group
// and DACL ("" when `descriptor` is none), both through the platform's own
// conversions.
std::vector<uint8_t> SecurityDescriptorBytes(const char* sddl);
std::string SecurityDescriptorText(const std::vector<uint8_t>& descriptor);

// The AppID's AccessPermission, as the registration must write it.
inline constexpr char kAccessPermissionSddl[] = "O:BAG:BAD:(A;;0x3;;;IU)(A;;0x3;;;SY)(A;;0x3;;;BA)";
// The same descriptor as the platform writes its text: 0x3 is the rights CC
// and DC (the bits that COM reads as COM_RIGHTS_EXECUTE and
// COM_RIGHTS_EXECUTE_LOCAL).
inline constexpr char kAccessPermissionText[] =
    "O:BAG:BAD:(A;;CCDC;;;IU)(A;;CCDC;;;SY)(A;;CCDC;;;BA)";

// Replaces the DACL of root\path with the one `sddl` gives, for as long as the
// object lives; the key's own DACL comes back afterwards (if the key is still
// there), so that it can be deleted.
class RestrictedKey {
public:
    RestrictedKey(HKEY root, const std::string& path, const char* sddl);
    ~RestrictedKey();
    RestrictedKey(const RestrictedKey&) = delete;
    RestrictedKey& operator=(const RestrictedKey&) = delete;

private:
    HKEY root_;
    std::string path_;
    std::vector<BYTE> original_;
};

using vyx::plain::ComApartment;

// A program that StartProcess started, running beside the test until Finish.
class StartedProcess {
public:
    StartedProcess(std::wstring commandLine, vyx::plain::UniqueHandle process)
        : commandLine_(std::move(commandLine)), process_(std::move(process)) {}
    // Waits at most `timeoutMs` for the program to end and returns its exit
    // code; a program that takes longer fails the test and is ended.
    DWORD Finish(DWORD timeoutMs);

private:
    std::wstring commandLine_;
    vyx::plain::UniqueHandle process_; // null: the program did not start
};

// Starts a command line under the same Wine (the test's own process
// environment); its output goes to `outputFile` when given.
StartedProcess StartProcess(const std::string& commandLine, const std::string& outputFile = "");
StartedProcess StartProcess(const std::wstring& commandLine, const std::string& outputFile = "");

// Runs a command line under the same Wine (the test's own process environment)
// and returns its exit code; output goes to `outputFile` when given.
DWORD RunProcess(const std::string& commandLine, DWORD timeoutMs = 120000,
                 const std::string& outputFile = "");
// The same for a command line in UTF-16, which may hold any character.
DWORD RunProcess(const std::wstring& commandLine, DWORD timeoutMs = 120000,
                 const std::string& outputFile = "");

// A finished program's exit code and what it wrote to standard output and
// standard error (to a scratch file, never a pipe: a surrogate it starts would
// hold a pipe open).
struct ProcessRun {
    DWORD exitCode;
    std::string output;
};
ProcessRun RunProcessWithOutput(const std::string& commandLine, DWORD timeoutMs = 120000);
ProcessRun RunProcessWithOutput(const std::wstring& commandLine, DWORD timeoutMs = 120000);

// Runs `step` on a thread of its own; false when it has not finished within
// `milliseconds`, so that a loop that never ends fails the test instead of
// hanging the program. The thread is then stopped where it stands, and what
// it held stays held (the test has failed anyway).
bool FinishesWithin(DWORD milliseconds, const std::function<void()>& step);

} // namespace vyxtest
