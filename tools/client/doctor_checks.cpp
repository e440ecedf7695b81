#include "tools/client/doctor_checks.h"

#include "framework/plain_owners.h"

#include "tools/client/console_output.h"
#include "tools/client/doctor_expectations.h"
#include "tools/client/doctor_package.h"
#include "tools/client/result_text.h"
#include "tools/client/safe_location.h"

#include <objbase.h>
#include <sddl.h>

namespace vyxclient {

namespace {

bool SameText(const std::wstring& left, const std::wstring& right) {
    return ::CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring Described(const RegistryRead& read) {
    if (read.accessDenied) {
        return L"access denied";
    }
    if (!read.keyFound) {
        return L"the key is missing";
    }
    if (!read.valueFound) {
        return L"the value is missing";
    }
    if (read.type == REG_SZ || read.type == REG_EXPAND_SZ) {
        return Quoted(read.text);
    }
    if (read.type == REG_DWORD) {
        return L"REG_DWORD " + std::to_wstring(read.number);
    }
    return L"a value of type " + std::to_wstring(read.type);
}

bool IsText(const RegistryRead& read) {
    return read.valueFound && (read.type == REG_SZ || read.type == REG_EXPAND_SZ);
}

// Registering again cannot mend a key that may not be read: registration
// would fail on it too, and its undo removes keys that were fine.
Mend AccessMend(const std::wstring& key) {
    return {L"an administrator can give read access to " + key +
                L" back (regedit: Permissions), then run 'vyxfsa-client doctor' again; "
                L"registering again does not mend it",
            {}};
}

// Whether this process has the administrators' rights (on a system with
// elevation: runs elevated). Only then is a key that refuses it writes one that
// refuses registration too.
bool HasAdministratorsRights() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL member = FALSE;
    return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
           ::CheckTokenMembership(nullptr, sid, &member) && member;
}

// The state of one view as the checks read it. Every key is read where it is:
// in the machine's classes, or in the user's when only they hold it.
struct Reading {
    const ClassesRegistry& registry;
    const ExpectedRegistration& expected;
    const MendContext& context;
    std::wstring view;
    std::wstring classKey;
    RegistryRead classRead;   // the class key's default value
    std::wstring dllPath;     // what InprocServer32 names; empty when nothing
    bool dllUsable = false;   // the InprocServer32 line is ok: a full path to a file
    bool dllVerified = false; // the DLL version line is ok: this build's vyxfsa.dll
    std::wstring dllUnsafe;   // why the verified DLL's place is not safe; empty: it is
    bool classPresent() const { return classRead.keyFound; }

    // For messages: the name reg and regedit reach the key by.
    std::wstring Name(const std::wstring& path) const {
        return registry.ReachedName(registry.ScopeOf(path), path);
    }
    RegistryRead Read(const std::wstring& path, const std::wstring& name = L"") const {
        return registry.Read(registry.ScopeOf(path), path, name);
    }
    Mend Register() const { return RegisterMend(context); }
    Check Denied(const std::wstring& check, const std::wstring& path) const {
        return Fail(view, check, L"access denied: " + Name(path) + L" exists but may not be read",
                    AccessMend(Name(path)));
    }
    // A line whose mend writes a value into the machine's `path`: when the key
    // refuses an administrator's writes, registration fails on it
    // (0x80070005), so the line says so and leaves the permissions to an
    // administrator instead of printing a command that cannot mend it.
    Check Writing(Check check, const std::wstring& path) const {
        if ((check.verdict != Verdict::Failure && check.verdict != Verdict::Warning) ||
            registry.ScopeOf(path) != ClassesScope::Machine || !HasAdministratorsRights() ||
            !registry.RefusesValueWrites(ClassesScope::Machine, path)) {
            return check;
        }
        check.found += L"; access denied: " + Name(path) +
                       L" refuses writes, so registering again fails on it";
        check.mend = L"an administrator can give write access to " + Name(path) +
                     L" back (regedit: Permissions), then run 'vyxfsa-client doctor' again; "
                     L"registering again does not mend it";
        check.run.clear();
        return check;
    }
    Check NoClass(const std::wstring& check) const {
        return Skip(view, check,
                    classRead.accessDenied ? L"not checked: the class key may not be read"
                                           : L"not checked: the class key is missing");
    }
    Check SameFileAsServer(const std::wstring& check, const std::wstring& path) const {
        return Skip(view, check,
                    L"not checked: " + Quoted(path) + L" is the class's DLL, which the " +
                        (dllUsable ? L"DLL version" : L"InprocServer32") + L" line reports");
    }
};

Check CheckClassKey(const Reading& r) {
    const std::wstring name = L"class key";
    std::wstring where = r.Name(r.classKey);
    if (r.classRead.accessDenied) {
        return r.Denied(name, r.classKey);
    }
    if (!r.classPresent()) {
        std::wstring found = where + L" is missing: the class is not registered " +
                             L"(creating it gives REGDB_E_CLASSNOTREG)";
        if (r.registry.view() == RegistryView::Bits32 && ViewExists(RegistryView::Bits64)) {
            ClassesRegistry other(RegistryView::Bits64);
            if (other.KeyExists(ClassesScope::Machine, r.classKey) ||
                other.KeyExists(ClassesScope::User, r.classKey)) {
                found = where + L" is missing in the 32-bit view; the class is registered " +
                        L"only in the 64-bit view (" +
                        other.FullName(other.ScopeOf(r.classKey), r.classKey) +
                        L"), where the 32-bit DLL cannot serve it";
            }
        }
        return Fail(r.view, name, found, r.Register());
    }
    if (!r.classRead.valueFound || r.classRead.text != r.expected.className) {
        return Warn(r.view, name,
                    where + L" = " + Described(r.classRead) + L", want " +
                        Quoted(r.expected.className),
                    r.Register());
    }
    return Ok(r.view, name, where + L" = " + Quoted(r.classRead.text));
}

Check CheckServerFile(const Reading& r) {
    const std::wstring name = L"InprocServer32";
    std::wstring key = r.classKey + L"\\InprocServer32";
    if (!r.classPresent()) {
        return r.NoClass(name);
    }
    RegistryRead read = r.Read(key);
    if (read.accessDenied) {
        return r.Denied(name, key);
    }
    if (read.text.empty()) {
        return Fail(r.view, name,
                    r.Name(key) + L": " + Described(read) +
                        L": COM does not know which DLL serves the class",
                    r.Register());
    }
    if (read.text.front() == L'"') {
        return Fail(r.view, name,
                    Quoted(read.text) + L" is in quotation marks (" + r.Name(key) +
                        L"): COM takes them as part of the file's name, so no file loads",
                    r.Register());
    }
    if (!IsFullPath(read.text)) {
        return Fail(r.view, name,
                    Quoted(read.text) + L" is a relative path (" + r.Name(key) +
                        L"): which file loads depends on the folder and search path of each "
                        L"client",
                    r.Register());
    }
    if (!FileExists(read.text)) {
        Mend mend = r.Register();
        mend.text = L"put vyxfsa.dll back at " + Quoted(read.text) + L", or " + mend.text;
        return Fail(r.view, name,
                    Quoted(read.text) + L" does not exist: the DLL was moved or deleted after " +
                        L"registration (" + r.Name(key) + L")",
                    mend);
    }
    return Ok(r.view, name, Quoted(read.text) + L" exists");
}

Check CheckServerVersion(const Reading& r) {
    const std::wstring name = L"DLL version";
    if (!r.classPresent()) {
        return r.NoClass(name);
    }
    if (!r.dllUsable) {
        return Skip(r.view, name, L"not checked: no DLL to read (see the InprocServer32 line)");
    }
    ServerFile file = InspectServerFile(r.dllPath);
    if (file.kind == ServerFileKind::ThisBuild) {
        return Ok(r.view, name,
                  L"vyxfsa " + VersionText(file.version.fileVersion) + L" (" +
                      file.version.originalFilename + L")");
    }
    Mend mend = r.Register();
    // Only a file of vyxfsa's own name is worth replacing: advice to copy over
    // another program's file (the system's oleaut32.dll) would do harm.
    const bool ownName =
        SameText(r.dllPath.substr(r.dllPath.find_last_of(L"\\/") + 1), L"vyxfsa.dll");
    if (file.kind == ServerFileKind::NotVyxfsa) {
        mend.text = ownName ? L"not vyxfsa.dll: put back vyxfsa.dll from the kit at " +
                                  Quoted(r.dllPath) + L", or " + mend.text
                            : L"not vyxfsa.dll, and not to be replaced: " + mend.text;
    } else if (!ownName) {
        mend.text = L"not this build's vyxfsa.dll: " + mend.text;
    } else {
        mend.text = L"replace " + Quoted(r.dllPath) + L" with the kit's vyxfsa.dll " +
                    r.expected.versionText + L", or " + mend.text;
    }
    return Fail(r.view, name, Quoted(r.dllPath) + L" " + file.detail, mend);
}

Check CheckServerLocation(const Reading& r) {
    const std::wstring name = L"DLL location";
    if (!r.classPresent()) {
        return r.NoClass(name);
    }
    if (!r.dllVerified) {
        return Skip(r.view, name,
                    L"not checked: no DLL of this build to check (see the DLL version line)");
    }
    if (!r.dllUnsafe.empty()) {
        // The client's own copy, when it passed both checks, is the one to register.
        Mend mend = r.Register();
        if (mend.run.empty()) {
            mend.text = SafeLocationMend();
        } else {
            mend.text += L" (a copy in a folder that only administrators can change)";
        }
        return Fail(r.view, name, Quoted(r.dllPath) + L": " + r.dllUnsafe, mend);
    }
    return Ok(r.view, name,
              Quoted(r.dllPath) + L" is its final path, in folders that only administrators " +
                  L"can change");
}

// Whether an installed package owns the registration: the installer's records
// of the machine's components name the class's DLL. A package that installed
// another vyxfsa.dll than the one the class names no longer matches what it
// would repair or remove.
Check CheckPackage(const Reading& r, MendContext& context) {
    const std::wstring name = L"package";
    std::vector<PackageFile> files = InstalledPackageFiles();
    if (files.empty()) {
        return Ok(r.view, name,
                  L"no installed package records vyxfsa.dll (registered by regsvr32 or "
                  L"'vyxfsa-client register')");
    }
    for (const PackageFile& file : files) {
        if (!r.dllPath.empty() && SamePath(file.path, r.dllPath)) {
            context.packageProduct = file.productCode;
            return Ok(r.view, name,
                      L"installed by the package " + file.productCode + L" (" + Quoted(file.path) +
                          L")");
        }
    }
    const PackageFile& file = files.front();
    context.packageProduct = file.productCode;
    return Fail(r.view, name,
                L"the package " + file.productCode + L" installed " + Quoted(file.path) +
                    L", but the class names " +
                    (r.dllPath.empty() ? std::wstring(L"no DLL") : Quoted(r.dllPath)) +
                    L": it was registered again from another copy, and the package's repair "
                    L"and removal no longer match the registration",
                RegisterMend(context));
}

Check CheckThreadingModel(const Reading& r) {
    const std::wstring name = L"ThreadingModel";
    std::wstring key = r.classKey + L"\\InprocServer32";
    if (!r.classPresent()) {
        return r.NoClass(name);
    }
    RegistryRead read = r.Read(key, L"ThreadingModel");
    if (read.accessDenied) {
        return r.Denied(name, key);
    }
    if (read.valueFound && SameText(read.text, r.expected.threadingModel)) {
        return Ok(r.view, name, Quoted(read.text));
    }
    return Fail(r.view, name,
                r.Name(key) + L" ThreadingModel: " + Described(read) + L", want " +
                    Quoted(r.expected.threadingModel) + L": COM would give the agent the wrong " +
                    L"apartment",
                r.Register());
}

Check CheckAppIdValue(const Reading& r) {
    const std::wstring name = L"AppId value";
    if (!r.classPresent() || r.classRead.accessDenied) {
        return r.NoClass(name);
    }
    RegistryRead read = r.Read(r.classKey, L"AppId");
    if (read.valueFound && SameText(read.text, r.expected.classId)) {
        return Ok(r.view, name, Quoted(read.text));
    }
    return Fail(r.view, name,
                r.Name(r.classKey) + L" AppId: " + Described(read) + L", want " +
                    r.expected.classId + L": without it COM finds no DllSurrogate and cannot " +
                    L"host the agent out of process",
                r.Register());
}

Check CheckAppIdKey(const Reading& r) {
    std::wstring key = L"AppID\\" + r.expected.classId;
    RegistryRead read = r.Read(key);
    if (read.accessDenied) {
        return r.Denied(L"AppID key", key);
    }
    if (!read.keyFound) {
        return Fail(r.view, L"AppID key", r.Name(key) + L" is missing", r.Register());
    }
    return Ok(r.view, L"AppID key", r.Name(key) + L" = " + Described(read));
}

Check CheckDllSurrogate(const Reading& r) {
    const std::wstring name = L"DllSurrogate";
    std::wstring key = L"AppID\\" + r.expected.classId;
    RegistryRead read = r.Read(key, L"DllSurrogate");
    if (!read.keyFound || read.accessDenied) {
        return Skip(r.view, name, L"not checked: see the AppID key line");
    }
    if (!read.valueFound) {
        return Fail(r.view, name,
                    r.Name(key) + L" DllSurrogate: " + Described(read) +
                        L": COM will not host the DLL in its surrogate (out-of-process and " +
                        L"elevated creation fail)",
                    r.Register());
    }
    if (read.type != REG_SZ && read.type != REG_EXPAND_SZ) {
        return Fail(r.view, name,
                    r.Name(key) + L" DllSurrogate is " + Described(read) + L", not a string",
                    r.Register());
    }
    if (!read.text.empty()) {
        return Warn(r.view, name,
                    Quoted(read.text) + L": a surrogate of its own instead of the system's",
                    r.Register());
    }
    return Ok(r.view, name, L"\"\" (the system's surrogate)");
}

// The descriptor's text form, or "" when it is none.
std::wstring DescriptorText(std::vector<BYTE> bytes) {
    if (bytes.empty() || !::IsValidSecurityDescriptor(bytes.data()) ||
        ::GetSecurityDescriptorLength(bytes.data()) > bytes.size()) {
        return L"";
    }
    vyx::plain::UniqueLocalMemory<wchar_t> text;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            bytes.data(), SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            text.put(), nullptr)) {
        return L"";
    }
    return text.get();
}

// Who may call into the surrogate: COM lets only the administrators and
// SYSTEM call an elevated server that sets none, so a standard user's program
// could create the agent and then not call it.
Check CheckAccessPermission(const Reading& r) {
    const std::wstring name = L"AccessPermission";
    std::wstring key = L"AppID\\" + r.expected.classId;
    RegistryRead read = r.Read(key, name);
    if (!read.keyFound || read.accessDenied) {
        return Skip(r.view, name, L"not checked: see the AppID key line");
    }
    if (read.valueFound && read.type == REG_BINARY && read.bytes == r.expected.accessPermission) {
        return Ok(r.view, name, r.expected.accessPermissionText);
    }
    std::wstring found = Described(read);
    if (read.valueFound && read.type == REG_BINARY) {
        const std::wstring text = DescriptorText(read.bytes);
        found = text.empty() ? L"no security descriptor" : Quoted(text);
    }
    return Fail(r.view, name,
                r.Name(key) + L" AccessPermission: " + found + L", want " +
                    r.expected.accessPermissionText +
                    L": a standard user's program cannot call the agent it created elevated",
                r.Register());
}

Check CheckElevationEnabled(const Reading& r) {
    const std::wstring name = L"Elevation Enabled";
    std::wstring key = r.classKey + L"\\Elevation";
    if (!r.classPresent()) {
        return r.NoClass(name);
    }
    RegistryRead read = r.Read(key, L"Enabled");
    if (read.accessDenied) {
        return r.Denied(name, key);
    }
    if (read.valueFound && read.type == REG_DWORD && read.number == 1) {
        return Ok(r.view, name, L"REG_DWORD 1");
    }
    return Fail(r.view, name,
                r.Name(key) + L" Enabled: " + Described(read) +
                    L", want REG_DWORD 1: elevated creation fails (CO_E_ELEVATION_DISABLED)",
                r.Register());
}

// The file that "@FILE,-ID" names.
std::wstring IndirectFile(const std::wstring& source) {
    size_t comma = source.rfind(L",-");
    if (source.empty() || source[0] != L'@' || comma == std::wstring::npos) {
        return {};
    }
    return source.substr(1, comma - 1);
}

Check CheckLocalizedString(const Reading& r) {
    const std::wstring name = L"LocalizedString";
    if (!r.classPresent() || r.classRead.accessDenied) {
        return r.NoClass(name);
    }
    RegistryRead read = r.Read(r.classKey, L"LocalizedString");
    if (read.text.empty()) {
        return Fail(r.view, name,
                    r.Name(r.classKey) + L" LocalizedString: " + Described(read) +
                        L": the elevation prompt has no name (CO_E_MISSING_DISPLAYNAME)",
                    r.Register());
    }
    // The string is read only from the class's own DLL once it is verified,
    // and only as data: any other file named here is never opened.
    std::wstring file = IndirectFile(read.text);
    const bool indirect = !read.text.empty() && read.text[0] == L'@';
    if (indirect && !r.dllVerified) {
        if (!file.empty() && !r.dllPath.empty() && SamePath(file, r.dllPath)) {
            return r.SameFileAsServer(name, file);
        }
        return Skip(r.view, name,
                    L"not checked: the string is read only from the class's DLL, once the DLL "
                    L"version line finds it is this build's");
    }
    if (indirect && (file.empty() || r.dllPath.empty() || !SamePath(file, r.dllPath))) {
        return Fail(r.view, name,
                    Quoted(read.text) +
                        (file.empty() ? std::wstring(L" is not of the form \"@FILE,-ID\"")
                                      : L" names " + Quoted(file) + L", not the class's DLL") +
                        L": the elevation prompt would show another file's string",
                    r.Register());
    }
    std::wstring text;
    HRESULT result = LoadIndirectText(read.text, text);
    if (FAILED(result)) {
        std::wstring why = WhyIndirectTextFails(read.text);
        return Fail(r.view, name,
                    Quoted(read.text) + L" does not resolve: " +
                        DescribeResult(ResultConvention::Hresult, result) +
                        (why.empty() ? L"" : L"; " + why),
                    r.Register());
    }
    if (text != r.expected.displayName) {
        return Fail(r.view, name,
                    Quoted(read.text) + L" resolves to " + Quoted(text) + L", want " +
                        Quoted(r.expected.displayName),
                    r.Register());
    }
    return Ok(r.view, name, Quoted(read.text) + L" resolves to " + Quoted(text));
}

Check CheckMachineRegistration(const Reading& r) {
    const std::wstring name = L"machine registration";
    if (!r.classPresent()) {
        return r.NoClass(name);
    }
    bool machine = r.registry.KeyExists(ClassesScope::Machine, r.classKey);
    bool user = r.registry.KeyExists(ClassesScope::User, r.classKey);
    std::wstring userKey = r.registry.FullName(ClassesScope::User, r.classKey);
    std::wstring removeUser = L"reg delete " + Quoted(userKey) + L" /f" + r.registry.RegOption();
    if (machine && user) {
        std::wstring server = L"InprocServer32";
        RegistryRead mine = r.registry.Read(ClassesScope::User, r.classKey + L"\\" + server);
        RegistryRead theirs = r.registry.Read(ClassesScope::Machine, r.classKey + L"\\" + server);
        if (IsText(mine) && IsText(theirs) && !SamePath(mine.text, theirs.text)) {
            return Fail(r.view, name,
                        L"a per-user copy (" + userKey + L") names another DLL, " +
                            Quoted(mine.text) + L", than the machine's " + Quoted(theirs.text) +
                            L": clients without elevation load that one",
                        {L"remove the per-user copy", removeUser});
        }
        return Warn(r.view, name,
                    L"also registered per user (" + userKey + L", " + server + L" " +
                        Described(mine) +
                        L"): clients without elevation use that copy, elevated ones the machine's",
                    {L"remove the per-user copy", removeUser});
    }
    if (machine) {
        return Ok(r.view, name, r.registry.FullName(ClassesScope::Machine, r.classKey));
    }
    Mend mend = r.Register();
    mend.text += L", then remove the per-user copy";
    mend.run = mend.run.empty() ? L"" : mend.run + L" && " + removeUser;
    return Fail(r.view, name,
                L"registered only per user (" + userKey +
                    L"): an elevated process does not read per-user classes, so the class " +
                    L"cannot be created elevated",
                mend);
}

// Every other key that registration writes, in the user's classes: there it
// overrides the machine's for every client without elevation, and a key only
// there is missed by elevated processes and the surrogate. (The class key
// itself is the machine registration line's.)
Check CheckUserClasses(const Reading& r) {
    const std::wstring name = L"per-user keys";
    std::vector<std::wstring> keys{
        L"AppID\\" + r.expected.classId, r.expected.progId, r.expected.versionIndependentProgId,
        L"TypeLib\\" + r.expected.libraryId, L"CLSID\\" + r.expected.proxyStubClassId};
    for (const ExpectedInterface& iface : r.expected.interfaces) {
        keys.push_back(L"Interface\\" + iface.iid);
    }
    std::wstring onlyUser, overriding, remove;
    for (const std::wstring& key : keys) {
        if (!r.registry.KeyExists(ClassesScope::User, key)) {
            continue;
        }
        std::wstring& list =
            r.registry.KeyExists(ClassesScope::Machine, key) ? overriding : onlyUser;
        list += (list.empty() ? L"" : L", ") + r.registry.FullName(ClassesScope::User, key);
        remove += (remove.empty() ? L"" : L" && ") + std::wstring(L"reg delete ") +
                  Quoted(r.registry.FullName(ClassesScope::User, key)) + L" /f" +
                  r.registry.RegOption();
    }
    if (onlyUser.empty() && overriding.empty()) {
        return Ok(r.view, name, L"none: every key is the machine's alone");
    }
    std::wstring found;
    if (!onlyUser.empty()) {
        found = L"only in the user's classes: " + onlyUser +
                L" (elevated processes and the surrogate do not read them)";
    }
    if (!overriding.empty()) {
        found += (found.empty() ? L"" : L"; ") + std::wstring(L"the user's classes override ") +
                 overriding + L" (clients without elevation get these, not the machine's)";
    }
    Mend mend{L"remove the per-user copies", remove};
    if (!onlyUser.empty()) {
        mend = r.Register();
        mend.text += L", then remove the per-user copies";
        mend.run = mend.run.empty() ? L"" : mend.run + L" && " + remove;
    }
    return Fail(r.view, name, found, mend);
}

// A value that must name `want`: nothing when it does, else the line's finding.
std::optional<std::wstring> Mismatch(const Reading& r, const std::wstring& key,
                                     const std::wstring& want, bool* denied) {
    RegistryRead read = r.Read(key);
    *denied = *denied || read.accessDenied;
    if (IsText(read) && SameText(read.text, want)) {
        return std::nullopt;
    }
    return r.Name(key) + L": " + Described(read) + L", want " + Quoted(want);
}

Check CheckProgId(const Reading& r, const std::wstring& progId, bool versionIndependent) {
    std::wstring name = L"ProgID " + progId;
    bool denied = false;
    std::vector<std::pair<std::wstring, std::wstring>> wanted{
        {progId + L"\\CLSID", r.expected.classId}};
    if (versionIndependent) {
        wanted.push_back({progId + L"\\CurVer", r.expected.progId});
    }
    if (r.classPresent()) {
        // The class names its ProgIDs back.
        wanted.push_back(
            {r.classKey + (versionIndependent ? L"\\VersionIndependentProgID" : L"\\ProgID"),
             progId});
    }
    for (const auto& [key, want] : wanted) {
        if (std::optional<std::wstring> found = Mismatch(r, key, want, &denied)) {
            if (denied) {
                return r.Denied(name, key);
            }
            std::wstring effect = key.rfind(progId, 0) == 0
                                      ? L": CreateObject(\"" + progId + L"\") fails"
                                      : L": the class names another ProgID";
            return Fail(r.view, name, *found + effect, r.Register());
        }
    }
    return Ok(r.view, name, L"leads to " + r.expected.classId + L" and back");
}

std::wstring LibraryKey(const Reading& r, const wchar_t* below = L"") {
    return L"TypeLib\\" + r.expected.libraryId + L"\\" + r.expected.libraryVersionKey + below;
}

// The library's own key, above its versions: the platform's loader reads it
// to find a version, so a key that may not be read fails every lookup.
std::wstring LibraryRootKey(const Reading& r) {
    return L"TypeLib\\" + r.expected.libraryId;
}

Check CheckTypeLibraryKey(const Reading& r) {
    const std::wstring name = L"type library";
    std::wstring key = LibraryKey(r);
    if (r.Read(LibraryRootKey(r)).accessDenied) {
        return r.Denied(name, LibraryRootKey(r));
    }
    RegistryRead read = r.Read(key);
    if (read.accessDenied) {
        return r.Denied(name, key);
    }
    if (!read.keyFound) {
        return Fail(r.view, name,
                    r.Name(key) + L" is missing: 64-bit clients cannot marshal the agent's "
                                  L"interfaces (TYPE_E_LIBNOTREGISTERED)",
                    r.Register());
    }
    if (r.classPresent()) {
        bool denied = false;
        if (std::optional<std::wstring> found =
                Mismatch(r, r.classKey + L"\\TypeLib", r.expected.libraryId, &denied)) {
            return denied ? r.Denied(name, r.classKey + L"\\TypeLib")
                          : Fail(r.view, name, *found, r.Register());
        }
    }
    return Ok(r.view, name, r.Name(key) + L" = " + Described(read));
}

Check CheckTypeLibraryFile(const Reading& r) {
    const std::wstring name = L"type library file";
    std::wstring key = LibraryKey(r, L"\\0\\win32");
    RegistryRead read = r.Read(key);
    if (read.accessDenied) {
        return r.Denied(name, key);
    }
    if (!IsText(read) || read.text.empty()) {
        return Skip(r.view, name,
                    L"not checked: " + r.Name(key) +
                        L" is missing (see the type "
                        L"library line)");
    }
    const std::wstring& path = read.text;
    if (!r.dllVerified && SamePath(path, r.dllPath)) {
        return r.SameFileAsServer(name, path);
    }
    if (!FileExists(path)) {
        return Fail(r.view, name,
                    Quoted(path) + L" does not exist (" + r.Name(key) +
                        L"): 64-bit clients cannot marshal the agent's interfaces "
                        L"(TYPE_E_CANTLOADLIBRARY)",
                    r.Register());
    }
    TypeLibraryFacts facts = LoadTypeLibraryFile(path);
    if (FAILED(facts.loadResult)) {
        return Fail(r.view, name,
                    Quoted(path) + L" does not load: " +
                        DescribeResult(ResultConvention::Hresult, facts.loadResult),
                    r.Register());
    }
    if (!SameText(facts.libraryId, r.expected.libraryId) ||
        facts.major != r.expected.libraryMajor || facts.minor != r.expected.libraryMinor) {
        return Fail(r.view, name,
                    Quoted(path) + L" holds the library " + facts.libraryId + L" " +
                        std::to_wstring(facts.major) + L"." + std::to_wstring(facts.minor) +
                        L", not VYXFSALib " + r.expected.libraryVersionKey,
                    r.Register());
    }
    GUID libraryId{};
    ::CLSIDFromString(r.expected.libraryId.c_str(), &libraryId);
    HRESULT registered =
        LoadRegisteredTypeLibrary(libraryId, r.expected.libraryMajor, r.expected.libraryMinor);
    if (FAILED(registered) && r.Read(LibraryRootKey(r)).accessDenied) {
        return Skip(r.view, name,
                    L"not checked through the registration: " + r.Name(LibraryRootKey(r)) +
                        L" may not be read (see the type library line)");
    }
    if (FAILED(registered)) {
        return Fail(r.view, name,
                    Quoted(path) + L" loads, but not through its registration: " +
                        DescribeResult(ResultConvention::Hresult, registered),
                    r.Register());
    }
    return Ok(r.view, name,
              Quoted(path) + L" loads (VYXFSALib " + r.expected.libraryVersionKey + L")");
}

Check CheckHelpDirectory(const Reading& r) {
    const std::wstring name = L"type library help directory";
    std::wstring key = LibraryKey(r, L"\\HELPDIR");
    RegistryRead read = r.Read(key);
    if (read.accessDenied) {
        return r.Denied(name, key);
    }
    if (!read.keyFound && !r.registry.KeyExists(r.registry.ScopeOf(LibraryKey(r)), LibraryKey(r))) {
        return Skip(r.view, name, L"not checked: see the type library line");
    }
    if (!IsText(read)) {
        return Warn(r.view, name, r.Name(key) + L" is missing", r.Register());
    }
    if (!FolderExists(read.text)) {
        return Warn(r.view, name, Quoted(read.text) + L" does not exist", r.Register());
    }
    return Ok(r.view, name, Quoted(read.text));
}

Check CheckInterfaceMarshaler(const Reading& r, const ExpectedInterface& iface) {
    std::wstring name = iface.name + std::wstring(L" ProxyStubClsid32");
    std::wstring key = L"Interface\\" + iface.iid + L"\\ProxyStubClsid32";
    // The interface's own key first: a reader that walks down to its marshaler
    // (regedit, reg, the platform's lookups by enumeration) stops there.
    if (r.Read(L"Interface\\" + iface.iid).accessDenied) {
        return r.Denied(name, L"Interface\\" + iface.iid);
    }
    RegistryRead read = r.Read(key);
    if (read.accessDenied) {
        return r.Denied(name, key);
    }
    if (!IsText(read)) {
        return Fail(r.view, name,
                    r.Name(key) + L" is missing: calls from another process fail " +
                        L"(E_NOINTERFACE)",
                    r.Register());
    }
    const std::wstring& marshaler = read.text;
    if (SameText(marshaler, r.expected.proxyStubClassId)) {
        return Ok(r.view, name, marshaler + L", the DLL's own proxy/stub class");
    }
    if (SameText(marshaler, r.expected.typeLibraryMarshaler)) {
        Mend mend = r.Register();
        mend.text += L": the DLL enters its own proxies";
        return Warn(r.view, name,
                    marshaler + L" is the platform's type-library marshaler, not the DLL's " +
                        L"proxies: calls are marshalled from the registered type library " +
                        L"(the last registration of the type library wrote it), and fail once " +
                        L"the library is gone",
                    mend);
    }
    return Fail(r.view, name,
                marshaler + L" is another marshaler than the DLL's own (" +
                    r.expected.proxyStubClassId + L")",
                r.Register());
}

Check CheckProxyStubServer(const Reading& r) {
    const std::wstring name = L"proxy/stub class";
    std::wstring key = L"CLSID\\" + r.expected.proxyStubClassId + L"\\InprocServer32";
    RegistryRead read = r.Read(key);
    if (read.accessDenied) {
        return r.Denied(name, key);
    }
    if (read.text.empty()) {
        return Fail(r.view, name, r.Name(key) + L" is missing", r.Register());
    }
    const std::wstring& server = read.text;
    if (!r.dllPath.empty() && SamePath(server, r.dllPath)) {
        if (!r.dllVerified) {
            return r.SameFileAsServer(name, server);
        }
        return Ok(r.view, name, r.expected.proxyStubClassId + L" is served by the same DLL");
    }
    ServerFile file = InspectServerFile(server);
    if (file.kind != ServerFileKind::ThisBuild) {
        return Fail(r.view, name, r.Name(key) + L" = " + Quoted(server) + L", which " + file.detail,
                    r.Register());
    }
    // Against a class DLL that is not this build's, the DLL version line speaks.
    if (r.dllVerified) {
        return Fail(r.view, name,
                    r.Name(key) + L" = " + Quoted(server) + L", not the class's DLL " +
                        Quoted(r.dllPath),
                    r.Register());
    }
    return Ok(r.view, name, r.expected.proxyStubClassId + L" is served by " + Quoted(server));
}

std::wstring SystemFolder(bool wow64) {
    wchar_t folder[MAX_PATH] = {};
    UINT length = wow64 ? ::GetSystemWow64DirectoryW(folder, MAX_PATH)
                        : ::GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? folder : L"";
}

} // namespace

MendContext MakeMendContext() {
    MendContext context;
    // The DLL is 32-bit: on a 64-bit system its registration needs the 32-bit regsvr32.
    std::wstring folder = SystemFolder(IsSixtyFourBitSystem());
    context.regsvr32 = (folder.empty() ? L"C:\\Windows\\System32" : folder) + L"\\regsvr32.exe";
    std::wstring system = SystemFolder(false);
    context.msiexec = (system.empty() ? L"C:\\Windows\\System32" : system) + L"\\msiexec.exe";
    context.client = ClientPath();
    context.besideDll = DllBesideClient();
    context.beside = InspectServerFile(context.besideDll);
    if (context.beside.kind == ServerFileKind::ThisBuild) {
        context.besideUnsafe = WhyLocationUnsafe(context.besideDll);
        if (context.besideUnsafe.empty()) {
            context.dll = context.besideDll;
        }
    }
    return context;
}

Mend RegisterMend(const MendContext& context) {
    if (!context.packageProduct.empty()) {
        Mend repair{L"repair the package that installed vyxfsa (product " + context.packageProduct +
                        L") from an elevated (administrator) prompt",
                    Quoted(context.msiexec) + L" /famus " + context.packageProduct};
        if (!PromptSafe(context.msiexec)) {
            repair.run.clear();
        }
        return repair;
    }
    if (context.dll.empty() && context.beside.kind == ServerFileKind::ThisBuild) {
        return {L"the client's own vyxfsa.dll, " + Quoted(context.besideDll) +
                    L", is not safe to register (" + context.besideUnsafe + L"): " +
                    SafeLocationMend(),
                {}};
    }
    if (context.dll.empty()) {
        return {L"put back vyxfsa.dll " + ThisBuild().versionText +
                    L" from the kit beside vyxfsa-client.exe (" + Quoted(context.besideDll) + L" " +
                    context.beside.detail +
                    L"), then run 'vyxfsa-client register' from an elevated (administrator) prompt",
                {}};
    }
    if (!PromptSafe(context.dll) || !PromptSafe(context.regsvr32)) {
        // The command prompt rewrites such a name even inside quotes (%OS%
        // becomes Windows_NT): a printed command would register another file.
        return {L"register this build's vyxfsa.dll, " + Quoted(context.dll) +
                    L", with the 32-bit regsvr32 from an elevated (administrator) prompt; no " +
                    L"command is printed, since its path holds a character that the command " +
                    L"prompt rewrites (a percent sign, exclamation mark, caret, ampersand, " +
                    L"vertical bar, angle bracket or quotation mark): copy it to a folder " +
                    L"under Program Files whose name has none of them, and register that copy",
                {}};
    }
    return {L"register this build's vyxfsa.dll from an elevated (administrator) prompt",
            Quoted(context.regsvr32) + L" " + Quoted(context.dll)};
}

CheckList CheckClassRegistration(const ClassesRegistry& registry, MendContext& context) {
    const ExpectedRegistration& expected = ThisBuild();
    std::wstring classKey = L"CLSID\\" + expected.classId;
    Reading r{registry, expected, context, ViewName(registry.view()), classKey, {}, {},
              false,    false,    {}};
    r.classRead = r.Read(classKey);
    if (r.classPresent()) {
        RegistryRead server = r.Read(classKey + L"\\InprocServer32");
        r.dllPath = IsText(server) ? server.text : L"";
    }
    r.dllUsable = !r.dllPath.empty() && IsFullPath(r.dllPath) && FileExists(r.dllPath);
    r.dllVerified = r.dllUsable && InspectServerFile(r.dllPath).kind == ServerFileKind::ThisBuild;
    if (r.dllVerified) {
        r.dllUnsafe = WhyLocationUnsafe(r.dllPath);
    }
    // A mend never names a path that the user's classes hold: whoever wrote
    // it would choose what an administrator registers for the machine.
    const bool machineNamesIt =
        registry.KeyExists(ClassesScope::Machine, classKey + L"\\InprocServer32");
    if (r.dllVerified && r.dllUnsafe.empty() && machineNamesIt) {
        context.dll = r.dllPath;
    } else if (r.dllVerified && r.dllUnsafe.empty()) {
        // This build's, where no standard user can change it: the live lines
        // may create the agent from it, but no mend names it.
    } else if (r.dllVerified) {
        // Whoever could replace it chooses the code that the live lines would run.
        context.untrustedDll = r.dllPath;
    } else if (!r.dllPath.empty() && (!IsFullPath(r.dllPath) || FileExists(r.dllPath))) {
        context.untrustedDll = r.dllPath;
    }

    // Before the lines whose mends register: with a package, they repair it.
    Check package = CheckPackage(r, context);
    CheckList checks;
    checks.push_back(CheckClassKey(r));
    checks.push_back(CheckServerFile(r));
    checks.push_back(CheckServerVersion(r));
    checks.push_back(CheckServerLocation(r));
    checks.push_back(std::move(package));
    checks.push_back(CheckThreadingModel(r));
    checks.push_back(CheckAppIdValue(r));
    checks.push_back(CheckAppIdKey(r));
    const std::wstring appIdKey = L"AppID\\" + expected.classId;
    checks.push_back(r.Writing(CheckDllSurrogate(r), appIdKey));
    context.surrogateReported = checks.back().verdict != Verdict::Ok;
    checks.push_back(r.Writing(CheckAccessPermission(r), appIdKey));
    checks.push_back(CheckElevationEnabled(r));
    checks.push_back(CheckLocalizedString(r));
    checks.push_back(CheckMachineRegistration(r));
    checks.push_back(CheckUserClasses(r));
    checks.push_back(CheckProgId(r, expected.progId, false));
    checks.push_back(CheckProgId(r, expected.versionIndependentProgId, true));
    checks.push_back(CheckTypeLibraryKey(r));
    checks.push_back(CheckTypeLibraryFile(r));
    checks.push_back(CheckHelpDirectory(r));
    for (const ExpectedInterface& iface : expected.interfaces) {
        checks.push_back(CheckInterfaceMarshaler(r, iface));
    }
    checks.push_back(CheckProxyStubServer(r));
    return checks;
}

bool NothingRegistered() {
    const ExpectedRegistration& expected = ThisBuild();
    for (RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
        if (!ViewExists(view)) {
            continue;
        }
        ClassesRegistry registry(view);
        for (const std::wstring& key :
             {L"CLSID\\" + expected.classId, L"AppID\\" + expected.classId, expected.progId,
              expected.versionIndependentProgId}) {
            if (registry.KeyExists(ClassesScope::Machine, key) ||
                registry.KeyExists(ClassesScope::User, key)) {
                return false;
            }
        }
    }
    return true;
}

CheckList CheckSixtyFourBitView(const MendContext& context) {
    const std::wstring view = ViewName(RegistryView::Bits64);
    if (!ViewExists(RegistryView::Bits64)) {
        return {Ok(view, L"registry view",
                   L"does not exist: this is a 32-bit system, where no 64-bit client runs")};
    }
    const ExpectedRegistration& expected = ThisBuild();
    ClassesRegistry registry(RegistryView::Bits64);
    const ClassesScope machine = ClassesScope::Machine;
    Mend registerMend = RegisterMend(context);
    registerMend.text += L" with the 32-bit regsvr32";
    CheckList checks;

    // A class key here is none of the 32-bit registration's: 64-bit clients
    // that ask for an in-process or 64-bit server find it.
    std::wstring classKey = L"CLSID\\" + expected.classId;
    if (registry.KeyExists(machine, classKey)) {
        checks.push_back(
            Warn(view, L"class key",
                 registry.FullName(machine, classKey) +
                     L" exists in the 64-bit view (reg ... /reg:64), which the " +
                     L"32-bit DLL never registers: 64-bit clients that create " +
                     L"the class in process find it in place of the 32-bit " + L"registration",
                 {L"remove the 64-bit view's class key",
                  L"reg delete " + Quoted(registry.FullName(machine, classKey)) + L" /f /reg:64"}));
    } else {
        checks.push_back(Ok(view, L"class key",
                            L"not in the 64-bit view: 64-bit clients reach the 32-bit " +
                                std::wstring(L"registration through the surrogate")));
    }

    std::wstring appIdKey = L"AppID\\" + expected.classId;
    RegistryRead surrogate = registry.Read(machine, appIdKey, L"DllSurrogate");
    if (context.surrogateReported) {
        checks.push_back(Skip(view, L"DllSurrogate",
                              L"not checked: the AppID is one key for both views, and the "
                              L"32-bit view's DllSurrogate line reports its fault"));
    } else if (surrogate.accessDenied) {
        checks.push_back(Fail(view, L"DllSurrogate",
                              L"access denied: " + registry.FullName(machine, appIdKey) +
                                  L" exists but may not be read",
                              AccessMend(registry.FullName(machine, appIdKey))));
    } else if (surrogate.valueFound && surrogate.type == REG_SZ && surrogate.text.empty()) {
        checks.push_back(Ok(view, L"DllSurrogate",
                            L"\"\": 64-bit clients get the agent from the 32-bit surrogate"));
    } else {
        checks.push_back(Fail(view, L"DllSurrogate",
                              registry.FullName(machine, appIdKey) + L" DllSurrogate: " +
                                  Described(surrogate) +
                                  L": 64-bit clients cannot create the agent out of process",
                              registerMend));
    }
    // The 32-bit DLL's proxies cannot load into a 64-bit process: there a
    // 64-bit client's calls go through the type-library marshaler.
    for (const ExpectedInterface& iface : expected.interfaces) {
        std::wstring name = iface.name + std::wstring(L" ProxyStubClsid32");
        std::wstring key = L"Interface\\" + iface.iid;
        RegistryRead marshaler = registry.Read(machine, key + L"\\ProxyStubClsid32");
        RegistryRead library = registry.Read(machine, key + L"\\TypeLib");
        if (marshaler.accessDenied || library.accessDenied) {
            std::wstring denied = registry.FullName(
                machine, key + (marshaler.accessDenied ? L"\\ProxyStubClsid32" : L"\\TypeLib"));
            checks.push_back(Fail(view, name,
                                  L"access denied: " + denied +
                                      L" exists but may "
                                      L"not be read",
                                  AccessMend(denied)));
        } else if (!IsText(marshaler)) {
            checks.push_back(Fail(view, name,
                                  registry.FullName(machine, key) +
                                      L"\\ProxyStubClsid32 is missing: a 64-bit client's calls " +
                                      L"fail (E_NOINTERFACE)",
                                  registerMend));
        } else if (SameText(marshaler.text, expected.typeLibraryMarshaler) && IsText(library) &&
                   SameText(library.text, expected.libraryId)) {
            checks.push_back(Ok(view, name,
                                marshaler.text + L": 64-bit clients marshal through the " +
                                    L"type-library marshaler with VYXFSALib"));
        } else if (SameText(marshaler.text, expected.typeLibraryMarshaler)) {
            checks.push_back(Fail(view, name,
                                  marshaler.text + L" without the TypeLib " + expected.libraryId +
                                      L": the type-library marshaler has no library to use",
                                  registerMend));
        } else {
            checks.push_back(Fail(view, name,
                                  marshaler.text + L": a 64-bit client cannot load that " +
                                      L"marshaler from the 32-bit DLL (E_NOINTERFACE)",
                                  registerMend));
        }
    }
    return checks;
}

} // namespace vyxclient
