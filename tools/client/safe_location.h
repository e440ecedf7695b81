#pragma once
// Whether a DLL lies where only administrators can change what runs: the
// check that doctor reports and that `register` refuses on, in the same words.
//
// Nobody but administrators, SYSTEM and TrustedInstaller may change, replace,
// delete, or change the permissions or owner of the DLL; add files to, delete
// within, or change the permissions or owner of its folder; or delete, rename,
// or change the permissions or owner of any folder above it. Creating a folder
// in a drive's root, which the system grants every user, is none of these.
// And the path is the file's final path: no link or mount point on the way,
// which whoever can re-point it would steer.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace vyxclient {

// What a descriptor guards, which decides the rights that matter on it.
enum class LocationRole {
    File,   // the DLL itself
    Folder, // the folder that holds it
    Above,  // a folder above that one, below the root
    Root,   // the drive's root (or a share's)
};

// True for an account that is itself an administrator. SYSTEM, the
// Administrators group and TrustedInstaller always count as administrators.
using AdministratorTest = std::function<bool(PSID)>;

// The account running this program when it is an administrator (its token
// holds the Administrators group, enabled or not).
bool IsRunningAdministrator(PSID account);

// The rule on one descriptor: empty when no standard user (Everyone, Users,
// Authenticated Users, INTERACTIVE, the anonymous logon, any account that is
// not an administrator) may do harm through it; else, in words, who may do
// what to `path`, e.g. "BUILTIN\Users may add files to "C:\kit"". Deny entries
// are not credited: a descriptor that relies on one is reported.
std::wstring StandardUserRights(PSECURITY_DESCRIPTOR descriptor, LocationRole role,
                                const std::wstring& path, const AdministratorTest& administrator);

// The check of a DLL's full path: empty when it is safe; else why not and what
// a standard user could do with it, in words for a report.
std::wstring WhyLocationUnsafe(const std::wstring& path);

// How an unsafe DLL is put right, in words.
std::wstring SafeLocationMend();

// A path that a printed command may hold: none of the characters that the
// command prompt interprets inside quotes or outside them (% ! ^ & | < > ")
// and no control character.
bool PromptSafe(const std::wstring& text);

// The file's final path, as the system reaches it ("C:\kit\vyxfsa.dll"),
// links and mount points resolved; empty when the file cannot be opened.
std::wstring FinalPath(const std::wstring& path);

} // namespace vyxclient
