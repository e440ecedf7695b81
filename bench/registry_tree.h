#pragma once
// Registry trees read into memory, compared, and written out as a .reg file
// that the platform's "reg import" reads back into the same tree.

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace vyxbench {

struct RegistryValue {
    DWORD type = 0;
    std::string data;
    bool operator==(const RegistryValue& other) const = default;
};

// Key path below the root ("CLSID\\{...}\\InprocServer32") to its values by name
// ("" for the default value).
using RegistryTree = std::map<std::string, std::map<std::string, RegistryValue>>;

// Adds root\path and every key beneath it to `tree`; a missing key adds nothing.
void ReadSubtree(HKEY root, const std::string& path, RegistryTree& tree);

// The keys in which two trees differ, one per line; empty when they are equal.
std::string DifferentKeys(const RegistryTree& want, const RegistryTree& got);

// REGEDIT4 text that first deletes each of `deletedFirst` with its subtree,
// then writes every key and value of `tree` beneath the root `rootName`.
std::string RegFileText(const std::string& rootName, const std::vector<std::string>& deletedFirst,
                        const RegistryTree& tree);

} // namespace vyxbench
