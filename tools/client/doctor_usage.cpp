#include "tools/client/doctor_usage.h"

#include "tools/client/help_layout.h"

#include <array>

namespace vyxclient {

namespace {

constexpr const wchar_t* kIntroduction =
    L"doctor: checks the registration and tries the agent. One line per check:\n"
    L"  ok | warning | failure [VIEW] CHECK: what was found -- mend: the step that mends it\n"
    L"VIEW is the registry view (32-bit, and 64-bit on a 64-bit system; on a 32-bit "
    L"system one line says the 64-bit view does not exist) or \"live\". The class is read "
    L"from HKEY_LOCAL_MACHINE\\Software\\Classes, or from "
    L"HKEY_CURRENT_USER\\Software\\Classes when only a per-user registration exists. Unless "
    L"a line says otherwise, the mend is to register the DLL again from an elevated prompt: "
    L"regsvr32 \"PATH\\vyxfsa.dll\" (or 'vyxfsa-client register' beside it).";

constexpr std::array kChecks{
    HelpRow{L"class key", L"CLSID\\{class} exists with its name; missing: the class is not "
                          L"registered (REGDB_E_CLASSNOTREG)."},
    HelpRow{L"InprocServer32", L"names a file that exists; else the DLL moved after "
                               L"registration: put it back, or regsvr32 it where it is now."},
    HelpRow{L"DLL version", L"that file is vyxfsa.dll of this build's version (its version "
                            L"block); else register the DLL of this version."},
    HelpRow{L"ThreadingModel", L"\"Apartment\"."},
    HelpRow{L"AppId value, AppID key, DllSurrogate",
            L"the class names its AppID, whose DllSurrogate is an empty string (the system's "
            L"surrogate); missing: no out-of-process or elevated creation."},
    HelpRow{L"Elevation Enabled",
            L"REG_DWORD 1; else elevated creation fails (CO_E_ELEVATION_DISABLED)."},
    HelpRow{L"LocalizedString", L"resolves through the platform's indirect strings to the DLL's "
                                L"display name (string 100) for the elevation prompt."},
    HelpRow{L"machine registration",
            L"the class is in the machine's classes; registered only per user it cannot be "
            L"created elevated: register elevated, then delete the per-user key (reg delete ... "
            L"/f). A per-user copy beside the machine's is a warning."},
    HelpRow{L"ProgID ...", L"both ProgIDs lead to the class (and CurVer to the versioned one)."},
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
            L"messages and times; a failure names the lines to mend."},
};

constexpr const wchar_t* kOutput =
    L"--json prints the same checks as one JSON document (view, check, verdict, found, "
    L"mend per check, and the counts). Exit status: 0 when no check failed (warnings "
    L"alone: 0), 1 when any failed.";

} // namespace

std::wstring DoctorUsageText() {
    return Wrapped(kIntroduction, 0) + L"\n" + Rows(kChecks, 24) + L"\n" + Wrapped(kOutput, 0);
}

} // namespace vyxclient
