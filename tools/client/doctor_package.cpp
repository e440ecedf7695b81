/*
 * Collects the places where installed packages put vyxfsa.dll by walking the installer's component
 * records in the registry. Each component key holds values whose name is a packed product code and
 * whose data is a path; UnpackedGuid restores the code and EndsWithDllName keeps the paths that
 * matter. If the components key cannot be opened the list is empty, the same answer as for no
 * package.
 */
#include "tools/client/doctor_package.h"

#include "framework/plain_owners.h"
#include "tools/client/doctor_registry.h"

#include <windows.h>

#include <vector>

namespace vyxclient {

namespace {

// The installer keeps a GUID as 32 hex digits: the first three groups
// reversed, then each byte's two digits swapped.
std::wstring UnpackedGuid(const std::wstring& packed) {
    if (packed.size() != 32 ||
        packed.find_first_not_of(L"0123456789ABCDEFabcdef") != std::wstring::npos) {
        return {};
    }
    // Copies a group backwards by way of reverse iterators: from 8, count 4 runs from rbegin() +
    // 20 up to rbegin() + 24, which is the characters 11, 10, 9, 8.
    auto reversed = [&](size_t from, size_t count) {
        return std::wstring(packed.rbegin() + static_cast<long>(32 - from - count),
                            packed.rbegin() + static_cast<long>(32 - from));
    };
    std::wstring guid =
        L"{" + reversed(0, 8) + L"-" + reversed(8, 4) + L"-" + reversed(12, 4) + L"-";
    // The digits "21" become "12"; the dash falls after two such pairs, at 20.
    for (size_t at = 16; at < 32; at += 2) {
        if (at == 20) {
            guid += L"-";
        }
        guid += packed[at + 1];
        guid += packed[at];
    }
    guid += L"}";
    for (wchar_t& c : guid) {
        c = static_cast<wchar_t>(::towupper(c));
    }
    return guid;
}

bool EndsWithDllName(const std::wstring& path) {
    const std::wstring name = L"\\vyxfsa.dll";
    // The length test keeps the subtraction from wrapping, and the backslash in the name rules out
    // a file such as "myvyxfsa.dll".
    return path.size() > name.size() &&
           ::CompareStringOrdinal(path.c_str() + path.size() - name.size(), -1, name.c_str(), -1,
                                  TRUE) == CSTR_EQUAL;
}

} // namespace

std::vector<PackageFile> InstalledPackageFiles() {
    std::vector<PackageFile> files;
    vyx::plain::UniqueRegistryKey components;
    // The installer's records are one key for both views.
    const REGSAM view = IsSixtyFourBitSystem() ? KEY_WOW64_64KEY : 0;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\"
                        L"S-1-5-18\\Components",
                        0, KEY_READ | view, components.put()) != ERROR_SUCCESS) {
        return files;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (::RegEnumKeyExW(components.get(), index, name, &nameLength, nullptr, nullptr, nullptr,
                            nullptr) != ERROR_SUCCESS) {
            break;
        }
        vyx::plain::UniqueRegistryKey component;
        if (::RegOpenKeyExW(components.get(), name, 0, KEY_READ | view, component.put()) !=
            ERROR_SUCCESS) {
            continue;
        }
        for (DWORD value = 0;; ++value) {
            wchar_t product[64];
            DWORD productLength = 64;
            std::vector<wchar_t> data(1024, L'\0');
            // One character is held back, so the zeroed buffer still ends in NUL when the stored
            // string has none.
            DWORD size = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
            DWORD type = REG_NONE;
            LONG status = ::RegEnumValueW(component.get(), value, product, &productLength, nullptr,
                                          &type, reinterpret_cast<BYTE*>(data.data()), &size);
            if (status == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (status != ERROR_SUCCESS || type != REG_SZ) {
                continue;
            }
            std::wstring path(data.data());
            std::wstring code = UnpackedGuid(product);
            if (!code.empty() && code != L"{00000000-0000-0000-0000-000000000000}" &&
                EndsWithDllName(path)) {
                // A component that two products share gives an entry for each, with the same path.
                files.push_back({code, path});
            }
        }
    }
    return files;
}

} // namespace vyxclient
