#include "tools/client/usage_text.h"

#include "tools/client/command_line.h"
#include "tools/client/doctor_usage.h"

namespace vyxclient {

namespace {

constexpr const wchar_t* kIntroduction =
    L"vyxfsa-client: one operation of the VYX Elevated FS Assistant (vyxfsa.dll) per call.\n"
    L"\n"
    L"usage: vyxfsa-client [--elevated | --local | --inproc] COMMAND ARGUMENTS...\n"
    L"       vyxfsa-client register | unregister | --help\n"
    L"       vyxfsa-client doctor [--json] [--strict]\n"
    L"\n"
    L"Commands:";

constexpr const wchar_t* kActivationAndResults =
    L"\n"
    L"Creating the agent:\n"
    L"  --elevated  (default) through the elevation moniker\n"
    L"              \"Elevation:Administrator!new:{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}\":\n"
    L"              out of process, in the system's surrogate, with administrative rights\n"
    L"              (the system may ask for consent). Where the system has no elevation\n"
    L"              moniker (Wine), the client says so and falls back to --local.\n"
    L"  --local     out of process, in the system's surrogate (dllhost.exe), with the\n"
    L"              rights of the surrogate's process.\n"
    L"  --inproc    vyxfsa.dll loaded into this program, with this program's rights.\n"
    L"  Relative paths are made absolute first: the surrogate has a current folder of its\n"
    L"  own. KEY may begin with HKLM\\ or HKEY_LOCAL_MACHINE\\; the root itself (an empty KEY)\n"
    L"  is refused.\n"
    L"\n"
    L"Names the agent accepts:\n"
    L"  The agent acts with administrator rights on exactly the name it is given, in the\n"
    L"  system's ANSI code page, or refuses it. A name that the code page cannot carry\n"
    L"  exactly (a look-alike such as a full-width backslash or dot, which would become\n"
    L"  \\ or ., an s with a circumflex, which would become s, a character with no mapping)\n"
    L"  is refused with 0x80070459 HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) and\n"
    L"  nothing is changed; so is a string with text after an embedded NUL (E_INVALIDARG).\n"
    L"  Check the same string you pass. Junctions and links inside folders that a\n"
    L"  standard user can write are followed by the system.\n"
    L"\n"
    L"Results: the client prints the method's HRESULT in hexadecimal, its name and the\n"
    L"system's message text, then one line that starts with \"succeeded:\", \"failed:\",\n"
    L"\"found:\" or \"not found:\". The methods report failures in different ways:\n"
    L"  Move_File, Copy_File   S_OK, or a failure HRESULT: a Win32 error e comes as\n"
    L"                         0x80070000 | e, e.g. 0x80070002\n"
    L"                         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x80070005 access\n"
    L"                         denied, 0x80070050 ERROR_FILE_EXISTS (copy --fail-if-exists);\n"
    L"                         E_FAIL (0x80004005) when the call failed without an error code.\n"
    L"  Create_Folder,         S_OK, or the BARE Win32 error code, e.g. 0x000000B7 (183,\n"
    L"  Delete_File            ERROR_ALREADY_EXISTS), 0x00000002 (2, ERROR_FILE_NOT_FOUND),\n"
    L"                         0x00000005 (5, ERROR_ACCESS_DENIED). These are positive values\n"
    L"                         that SUCCEEDED() accepts; they are failures all the same. E_FAIL\n"
    L"                         when the call failed without an error code.\n"
    L"  CheckWhetherFileExists S_OK when the path exists (file or folder). Only the bare codes\n"
    L"                         2 (ERROR_FILE_NOT_FOUND), 3 (ERROR_PATH_NOT_FOUND) and S_FALSE\n"
    L"                         (no error code) mean \"not found\" (exit 4); any other bare code\n"
    L"                         (206 name too long, 123 invalid name, 5 access denied, ...)\n"
    L"                         means the path could not be examined (exit 1).\n"
    L"  WriteStrValToHKLM      S_OK, or E_FAIL (0x80004005) whatever the registry said.\n"
    L"  Every method           E_INVALIDARG (0x80070057) for a missing string or one with a NUL\n"
    L"                         followed by more text; 0x80070459\n"
    L"                         HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) for a string\n"
    L"                         the ANSI code page cannot represent exactly; E_FAIL when a string\n"
    L"                         cannot be converted at all or there is no memory for its copy.\n"
    L"  Only S_OK is success.\n"
    L"  register, unregister   the HRESULT of the DLL's export; a DLL that cannot be loaded\n"
    L"                         or lacks the export is reported with the loader's error as an\n"
    L"                         HRESULT, e.g. 0x8007007E HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND).\n"
    L"\n"
    L"Exit status:\n"
    L"  0  the operation succeeded (exists: the path exists), or help was shown\n"
    L"  1  the agent, or the DLL's registration export, reported a failure; exists: the\n"
    L"     path could not be examined\n"
    L"  2  the command line was refused; nothing was done\n"
    L"  3  the agent could not be created, or vyxfsa.dll could not be loaded\n"
    L"  4  exists: the path was not found (2, 3 or S_FALSE)\n"
    L"\n"
    L"Under Wine, send the client's output to a file, not a pipe: the surrogate that\n"
    L"--local starts inherits it and never exits, so a pipe's reader would wait forever.";

} // namespace

std::wstring UsageText() {
    std::wstring text = kIntroduction;
    for (const CommandSpec& spec : Commands()) {
        std::wstring synopsis = spec.name;
        if (*spec.arguments != L'\0') {
            synopsis += L" " + std::wstring(spec.arguments);
        }
        text += L"\n  " + synopsis + L"\n          " + spec.summary;
    }
    return text + L"\n" + kActivationAndResults + L"\n\n" + DoctorUsageText();
}

} // namespace vyxclient
