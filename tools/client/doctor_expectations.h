#pragma once
// What this build of vyxfsa.dll registers: its GUIDs from the generated
// interface header, its version and names from the values that its resources
// are built from. The check compares the registry against these.

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace vyxclient {

struct ExpectedInterface {
    const wchar_t* name;
    std::wstring iid;
};

struct ExpectedRegistration {
    std::wstring classId; // also the AppID
    std::wstring libraryId;
    WORD libraryMajor;
    WORD libraryMinor;
    std::wstring libraryVersionKey; // "1.0", as the TypeLib key names versions
    std::array<ExpectedInterface, 2> interfaces;
    std::wstring proxyStubClassId; // the DLL's own proxy/stub class
    std::wstring typeLibraryMarshaler;
    std::wstring className;
    std::wstring progId;
    std::wstring versionIndependentProgId;
    std::wstring applicationName;
    std::wstring threadingModel;
    std::wstring displayName; // string 100, shown by the elevation prompt
    int displayNameId;
    std::array<WORD, 4> version;
    std::wstring versionText; // "2.0.0.1"
    std::wstring internalName;
    // The AppID's AccessPermission: the descriptor's bytes and its text form.
    std::vector<BYTE> accessPermission;
    std::wstring accessPermissionText;
};

const ExpectedRegistration& ThisBuild();

// "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}"
std::wstring GuidText(const GUID& guid);

} // namespace vyxclient
