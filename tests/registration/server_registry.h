#pragma once
// What registering the server writes under HKEY_CLASSES_ROOT, in every detail,
// and the means to register a copy of the DLL with regsvr32 and to put
// HKEY_CLASSES_ROOT back afterwards. Every test program runs in a Wine prefix of
// its own, so no other program changes HKEY_CLASSES_ROOT meanwhile.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/registered_server.h"
#include "tests/support/registered_type_library.h"
#include "tests/support/test_support.h"

namespace vyxtest {

// One key tree that the registry script writes, as it must read afterwards.
struct ExpectedTree {
    std::string path; // below HKEY_CLASSES_ROOT
    RegistryTree tree;
};

// The AppID's AccessPermission as registration writes it: the platform's own
// self-relative form of kAccessPermissionSddl.
RegistryValue AccessPermissionValue();

// The script's entries for a DLL at `modulePath`: every key, value name, type and data.
std::vector<ExpectedTree> ScriptEntries(const std::string& modulePath);

// The string value `valueName` (the default value when none is named) of
// HKCR\path, or "<missing>".
std::string DefaultValue(const std::string& path, const std::string& valueName = "");

// Checks the type library's registration (path and help directory) and the
// proxy/stub entries of both interfaces for a DLL at `modulePath`.
void ExpectTypeLibraryRegistered(const std::string& libraryPath, const std::string& helpDirectory);
void ExpectProxyStubEntries(const std::string& modulePath);
void ExpectScriptEntries(const std::string& modulePath);
void ExpectNoScriptEntries();
// The AppID's AccessPermission is registered, a binary value that decodes to
// kAccessPermissionText and is exactly the platform's form of kAccessPermissionSddl.
void ExpectAccessPermission();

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

// The whole of HKEY_LOCAL_MACHINE\Software when the object is made, less the
// key that holds the tests' scratch keys and less Software\Classes, which is
// HKEY_CLASSES_ROOT: use it beside a ClassesRootGuard, which compares that.
class LocalMachineSoftwareGuard {
public:
    LocalMachineSoftwareGuard();
    void ExpectUnchanged(const std::string& when) const;

private:
    RegistryTree before_;
};

// Loads the copy of the DLL at `dll` in a COM apartment of its own and calls
// both exports, each of which must return `refusal` and leave
// HKEY_CLASSES_ROOT as `classesRoot` holds it and HKEY_LOCAL_MACHINE\Software
// as it was.
void ExpectBothExportsRefused(const std::wstring& dll, HRESULT refusal,
                              const ClassesRootGuard& classesRoot);

// Loads the copy of the DLL at `dll` in a COM apartment of its own, registers
// it, checks that the script's and the proxy/stub entries name its true path
// (in the ANSI code page, as the registry holds it), unregisters it, and
// checks that HKEY_CLASSES_ROOT is as `classesRoot` holds it again.
void ExpectRegistersItsTruePath(const std::wstring& dll, const ClassesRootGuard& classesRoot);

// regsvr32 /s (and /u) on `path`; its exit code.
DWORD RunRegsvr32(const std::string& path, bool unregister = false);

void CopyFileOrFail(const std::string& from, const std::string& to);

} // namespace vyxtest
