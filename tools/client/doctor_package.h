#pragma once
// Whether a Windows Installer package installed vyxfsa.dll: the installer's own
// records of the machine's components, which only administrators write.

#include <string>
#include <vector>

namespace vyxclient {

struct PackageFile {
    std::wstring productCode; // "{GUID}" of the product that installed it
    std::wstring path;        // where the package put vyxfsa.dll
};

// Every vyxfsa.dll that an installed package records as a component's key
// file, for the whole machine.
std::vector<PackageFile> InstalledPackageFiles();

} // namespace vyxclient
