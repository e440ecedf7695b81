#pragma once
// Values that the DLL's resources, its interface definition and the programs
// around it (the client's registration check) share, so that every one of them
// names the same version and texts. Only #define lines of a number or a string:
// the resource compiler, the interface compiler and the build's own script
// generation read this file as well as C++.

// The version block's file and product version.
#define VYXFSA_VERSION_MAJOR 2
#define VYXFSA_VERSION_MINOR 0
#define VYXFSA_VERSION_BUILD 0
#define VYXFSA_VERSION_REVISION 1
#define VYXFSA_VERSION_TEXT "2, 0, 0, 1"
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

// The Windows Installer package's upgrade code: the same for every version, so
// that a newer package replaces an older one (a major upgrade). Never change it.
#define VYXFSA_UPGRADE_CODE "{0F46DB7D-8B3D-4157-9083-D47CC39B69D4}"
