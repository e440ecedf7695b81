#pragma once
// What registering the server writes under HKEY_CLASSES_ROOT, and the means to
// register a copy of the DLL and to put HKEY_CLASSES_ROOT back afterwards.
// Every test that uses these holds the hkcr_registration resource lock.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/registered_type_library.h"
#include "tests/support/test_support.h"

namespace vyxtest {

inline const std::string kAgentClsid = "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}";
inline const std::string kLibraryId = "{C81F5A02-6E4B-4D97-A3C8-2B0E9F71D456}";
inline const std::string kAgentIid = "{93B6D4E7-1A28-4C5F-B07E-E4A912C3F85D}";
// Names both the interface and the class that marshals the two interfaces.
inline const std::string kAgent2Iid = "{2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0}";

// One key tree that the registry script writes, as it must read afterwards.
struct ExpectedTree {
    std::string path; // below HKEY_CLASSES_ROOT
    RegistryTree tree;
};

// The script's entries for a DLL at `modulePath`: every key, value name, type and data.
std::vector<ExpectedTree> ScriptEntries(const std::string& modulePath);

// Every key that registering any build of the server may write.
std::vector<std::string> ServerKeys();

// The default value of HKCR\path, or "<missing>".
std::string DefaultValue(const std::string& path, const std::string& valueName = "");

// Checks the type library's registration (path and help directory) and the
// proxy/stub entries of both interfaces for a DLL at `modulePath`.
void ExpectTypeLibraryRegistered(const std::string& libraryPath, const std::string& helpDirectory);
void ExpectProxyStubEntries(const std::string& modulePath);
void ExpectScriptEntries(const std::string& modulePath);
void ExpectNoScriptEntries();

// The whole of HKEY_CLASSES_ROOT when the object is made. ExpectUnchanged
// compares it with the present tree; when the object goes, the server's keys
// are put back as they were, whatever the test left.
class ClassesRootGuard {
public:
    ClassesRootGuard();
    void ExpectUnchanged(const std::string& when) const;

private:
    RegistryTree before_;
    RegistryRestorePoint restorePoint_;
};

// regsvr32 /s (and /u) on `path`; its exit code.
DWORD RunRegsvr32(const std::string& path, bool unregister = false);

// A DLL loaded into the test process, with its two registration exports.
class LoadedServer {
public:
    explicit LoadedServer(const std::wstring& path);
    bool loaded() const { return static_cast<bool>(module_); }
    HRESULT Register() const;
    HRESULT Unregister() const;

private:
    HRESULT Call(const char* exportName) const;
    vyx::plain::UniqueLibrary module_;
};

void CopyFileOrFail(const std::string& from, const std::string& to);

} // namespace vyxtest
