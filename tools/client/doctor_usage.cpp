#include "tools/client/doctor_usage.h"

#include "tools/client/help_layout.h"

#include <array>

namespace vyxclient {

namespace {

constexpr const wchar_t* kIntroduction =
    L"doctor: checks the registration and tries the agent. One line per check:\n"
    L"  ok | warning | failure | skipped [VIEW] CHECK: what was found -- mend: the step "
    L"that mends it -- run: the command that does it, exactly as printed, from an elevated "
    L"(administrator) prompt\n"
    L"VIEW is the registry view (32-bit, and 64-bit on a 64-bit system; on a 32-bit "
    L"system one line says the 64-bit view does not exist) or \"live\". Each key is read "
    L"where it is: HKEY_LOCAL_MACHINE\\Software\\Classes, or "
    L"HKEY_CURRENT_USER\\Software\\Classes when only the user's classes hold it. A line that "
    L"cannot be checked because of a fault another line reports is \"skipped\": each cause "
    L"is reported once. A key that may not be read is \"access denied\", and its mend is for "
    L"an administrator: registering again would not mend it. A mend registers only a file "
    L"that doctor has checked is this build's vyxfsa.dll (its version block, its resources, "
    L"and the digest of its image that this program was built with) in a folder that only "
    L"administrators can change: the machine registration's file or this program's own "
    L"copy, never a path from the user's classes; any other file is named as such, and "
    L"doctor loads none of its code (the display name is read from the verified DLL as "
    L"data). A command is printed only when its paths hold none of the characters that "
    L"the command prompt rewrites; else the mend is said in words.";

constexpr std::array kChecks{
    HelpRow{L"class key", L"CLSID\\{class} exists with its name; missing: the class is not "
                          L"registered (REGDB_E_CLASSNOTREG)."},
    HelpRow{L"InprocServer32", L"names a file by its full path, and the file exists; else the "
                               L"DLL moved after registration, or a relative path loads "
                               L"whatever each client's folder holds."},
    HelpRow{L"DLL version", L"that file is this build's vyxfsa.dll: its version block (all four "
                            L"numbers), its script and type library, and the digest of its "
                            L"image (less what signing changes) that this program was built "
                            L"with; else it is another program's file, damaged, or another "
                            L"build or version."},
    HelpRow{L"DLL location",
            L"that file is reached by its final path (no link or mount point on the way), and "
            L"only administrators, SYSTEM and TrustedInstaller may change it or its folder, or "
            L"delete or rename a folder above it; else a standard user could replace what runs "
            L"elevated: install with the package, or copy the DLL under Program Files and "
            L"register that copy. 'vyxfsa-client register' refuses such a DLL."},
    HelpRow{L"package", L"whether an installed Windows Installer package owns vyxfsa.dll; then "
                        L"the mends repair the package (msiexec /famus {product}), and a class "
                        L"that names another file than the package's is a failure."},
    HelpRow{L"ThreadingModel", L"\"Apartment\"."},
    HelpRow{L"AppId value, AppID key, DllSurrogate",
            L"the class names its AppID, whose DllSurrogate is an empty string (the system's "
            L"surrogate); missing: no out-of-process or elevated creation."},
    HelpRow{L"AccessPermission",
            L"the AppID lets INTERACTIVE, SYSTEM and the administrators call the surrogate "
            L"(O:BAG:BAD:(A;;0x3;;;IU)(A;;0x3;;;SY)(A;;0x3;;;BA)); else a standard user's program "
            L"cannot call the agent it created elevated."},
    HelpRow{L"Elevation Enabled",
            L"REG_DWORD 1; else elevated creation fails (CO_E_ELEVATION_DISABLED)."},
    HelpRow{L"LocalizedString", L"names the class's own DLL, whose string 100, read from the "
                                L"verified file as data, is the display name for the elevation "
                                L"prompt."},
    HelpRow{L"machine registration",
            L"the class is in the machine's classes; registered only per user it cannot be "
            L"created elevated: register elevated, then delete the per-user key (reg delete ... "
            L"/f). A per-user copy beside the machine's is a warning, one naming another DLL a "
            L"failure."},
    HelpRow{L"per-user keys", L"no other key of the registration is in the user's classes, alone "
                              L"(missed elevated) or beside the machine's (it overrides them for "
                              L"clients without elevation); mend: reg delete each."},
    HelpRow{L"ProgID ...", L"both ProgIDs lead to the class (and CurVer to the versioned one), "
                           L"and the class's ProgID and VersionIndependentProgID name them "
                           L"back."},
    HelpRow{L"type library",
            L"TypeLib\\{library}\\VERSION exists and the class names it (else "
            L"TYPE_E_LIBNOTREGISTERED); type library file: its win32 file exists and loads, also "
            L"through its registration; type library help directory: HELPDIR exists (a "
            L"warning)."},
    HelpRow{L"I... ProxyStubClsid32",
            L"each interface names the DLL's own proxy/stub class; the type-library marshaler "
            L"is a warning (calls then depend on the registered type library); any other is a "
            L"failure. In the 64-bit view: what a 64-bit client uses, the type-library "
            L"marshaler with VYXFSALib (the 32-bit proxies cannot load there); mend with the "
            L"32-bit regsvr32 (SysWOW64)."},
    HelpRow{L"proxy/stub class", L"its InprocServer32 is the class's DLL."},
    HelpRow{L"live: in process, out of process",
            L"the agent created in this process and in the surrogate, and "
            L"CheckWhetherFileExists called on the system folder through each: results, "
            L"messages and times; a failure names the lines above that bear on it. The 64-bit "
            L"client (bin\\x64) creates the agent out of process only."},
};

constexpr const wchar_t* kOutput =
    L"--json prints the same checks as one JSON document (view, check, verdict, found, "
    L"mend, run per check, the headline, and the counts). Exit status: 0 when no check "
    L"failed (warnings alone: 0), 1 when any failed. --strict counts warnings as "
    L"failures: use it in scripts and installers, where a warning (the type-library "
    L"marshaler left by an interrupted registration) must stop the job.";

} // namespace

std::wstring DoctorUsageText() {
    return Wrapped(kIntroduction, 0) + L"\n" + Rows(kChecks, 24) + L"\n" + Wrapped(kOutput, 0);
}

} // namespace vyxclient
