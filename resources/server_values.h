#pragma once
// Values that the DLL's resources, its interface definition and the programs
// around it (the client's registration check) share, so that every one of them
// names the same version and texts. Only #define lines of a number or a string:
// the resource compiler, the interface compiler and the build's own script
// generation read this file as well as C++.

// The version of everything the build makes: the version block's file and
// product version, and (through the top CMakeLists.txt, which reads these four
// numbers) the kit's zip, the packages' names, their ProductVersion and product
// codes, and the CMake package's version. VYXFSA_VERSION_TEXT is the same four
// numbers as the version block shows them; the configure step refuses a text
// that differs from them.
#define VYXFSA_VERSION_MAJOR 2
#define VYXFSA_VERSION_MINOR 0
#define VYXFSA_VERSION_BUILD 0
#define VYXFSA_VERSION_REVISION 1
#define VYXFSA_VERSION_TEXT "2, 0, 0, 1"
// The date (seconds since 1970, UTC) that the packages' file and summary carry
// when SOURCE_DATE_EPOCH names none: the version's own, so that a build of it
// gives the same bytes in any folder. Change it with the version.
#define VYXFSA_VERSION_DATE_EPOCH 1796083200
#define VYXFSA_INTERNAL_NAME "vyxfsa"
#define VYXFSA_ORIGINAL_FILENAME "vyxfsa.DLL"
#define VYXFSA_COMPANY_NAME "Vyx"
#define VYXFSA_PRODUCT_NAME "vyxfsa Module"

// The type library's version.
#define VYXFSA_TYPELIB_MAJOR 1
#define VYXFSA_TYPELIB_MINOR 0

// String 100: the name the elevation prompt shows, through the class's
// LocalizedString value "@<path of the DLL>,-100".
#define VYXFSA_DISPLAY_NAME_ID 100
#define VYXFSA_DISPLAY_NAME "Vyx assistant"

// Names that the registry script writes: resources/CMakeLists.txt fills them
// (and the string id above) into vyxfsa.rgs.in, installer/CMakeLists.txt into
// the installer's registry rows.
#define VYXFSA_CLASS_NAME "VYXEFSAgent Class"
#define VYXFSA_PROGID "Vyxfsa.VYXEFSAgent.1"
#define VYXFSA_VERSION_INDEPENDENT_PROGID "Vyxfsa.VYXEFSAgent"
#define VYXFSA_APPLICATION_NAME "VYX Elevated FS Assistant"
#define VYXFSA_THREADING_MODEL "Apartment"

// The AppID's AccessPermission: who may call into the surrogate that hosts
// the agent. COM lets only the administrators, SYSTEM and SELF call a server
// started through the elevation moniker that sets none, and so refuses the
// standard user whose program asked for it; this one allows local calls
// (COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL, 0x3) to INTERACTIVE, SYSTEM
// and the administrators, nothing else, owner and group the administrators.
// The descriptor in its text form, and self-relative as the REG_BINARY value
// holds it, in hexadecimal: the registry script, the installer's rows and the
// client's doctor all take the bytes from here.
#define VYXFSA_ACCESS_PERMISSION_SDDL "O:BAG:BAD:(A;;0x3;;;IU)(A;;0x3;;;SY)(A;;0x3;;;BA)"
// One line, which the build reads as it reads every value here.
// clang-format off
#define VYXFSA_ACCESS_PERMISSION "01000480140000002400000000000000340000000102000000000005200000002002000001020000000000052000000020020000020048000300000000001400030000000101000000000005040000000000140003000000010100000000000512000000000018000300000001020000000000052000000020020000"
// clang-format on

// The Windows Installer package's upgrade code: the same for every version, so
// that a newer package replaces an older one (a major upgrade). Never change it.
#define VYXFSA_UPGRADE_CODE "{0F46DB7D-8B3D-4157-9083-D47CC39B69D4}"
