#include "tools/client/doctor_expectations.h"

#include "resources/server_values.h"

#include "vyxfsa.h"

#include <objbase.h>

namespace vyxclient {

namespace {

std::wstring Wide(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    }
    return wide;
}

// Pairs of hexadecimal digits, as the registry script writes REG_BINARY.
std::vector<BYTE> Bytes(const char* digits) {
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10;
    };
    std::vector<BYTE> bytes;
    for (; digits[0] != '\0' && digits[1] != '\0'; digits += 2) {
        bytes.push_back(static_cast<BYTE>(digit(digits[0]) << 4 | digit(digits[1])));
    }
    return bytes;
}

// The platform's universal marshaler, which marshals from the type library.
constexpr GUID kTypeLibraryMarshaler = {
    0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

ExpectedRegistration Make() {
    ExpectedRegistration expected{};
    expected.classId = GuidText(CLSID_VYXEFSAgent);
    expected.libraryId = GuidText(LIBID_VYXFSALib);
    expected.libraryMajor = VYXFSA_TYPELIB_MAJOR;
    expected.libraryMinor = VYXFSA_TYPELIB_MINOR;
    wchar_t versionKey[16];
    ::wsprintfW(versionKey, L"%x.%x", expected.libraryMajor, expected.libraryMinor);
    expected.libraryVersionKey = versionKey;
    expected.interfaces = {ExpectedInterface{L"IVYXEFSAgent", GuidText(IID_IVYXEFSAgent)},
                           ExpectedInterface{L"IVYXEFSAgent2", GuidText(IID_IVYXEFSAgent2)}};
    // The proxy/stub class is named by the IID of the first interface of the
    // DLL's proxy tables, IVYXEFSAgent2.
    expected.proxyStubClassId = GuidText(IID_IVYXEFSAgent2);
    expected.typeLibraryMarshaler = GuidText(kTypeLibraryMarshaler);
    expected.className = Wide(VYXFSA_CLASS_NAME);
    expected.progId = Wide(VYXFSA_PROGID);
    expected.versionIndependentProgId = Wide(VYXFSA_VERSION_INDEPENDENT_PROGID);
    expected.applicationName = Wide(VYXFSA_APPLICATION_NAME);
    expected.threadingModel = Wide(VYXFSA_THREADING_MODEL);
    expected.displayName = Wide(VYXFSA_DISPLAY_NAME);
    expected.displayNameId = VYXFSA_DISPLAY_NAME_ID;
    expected.version = {VYXFSA_VERSION_MAJOR, VYXFSA_VERSION_MINOR, VYXFSA_VERSION_BUILD,
                        VYXFSA_VERSION_REVISION};
    expected.versionText = std::to_wstring(VYXFSA_VERSION_MAJOR) + L"." +
                           std::to_wstring(VYXFSA_VERSION_MINOR) + L"." +
                           std::to_wstring(VYXFSA_VERSION_BUILD) + L"." +
                           std::to_wstring(VYXFSA_VERSION_REVISION);
    expected.internalName = Wide(VYXFSA_INTERNAL_NAME);
    expected.accessPermission = Bytes(VYXFSA_ACCESS_PERMISSION);
    expected.accessPermissionText = Wide(VYXFSA_ACCESS_PERMISSION_SDDL);
    return expected;
}

} // namespace

const ExpectedRegistration& ThisBuild() {
    static const ExpectedRegistration expected = Make();
    return expected;
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

} // namespace vyxclient
