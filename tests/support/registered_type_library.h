#pragma once
// Registry state that a test changes under HKEY_CLASSES_ROOT, and the agent's
// type library registered with the platform's RegisterTypeLib for the life of
// an object. Each test program has a Wine prefix, and so a registry, of its own.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/server_identity.h"
#include "tests/support/test_support.h"

namespace vyxtest {

// Takes snapshots of the given key trees and writes them back exactly (keys
// that were missing are removed) when the object goes.
class RegistryRestorePoint {
public:
    RegistryRestorePoint(HKEY root, std::vector<std::string> paths);
    ~RegistryRestorePoint();
    RegistryRestorePoint(const RegistryRestorePoint&) = delete;
    RegistryRestorePoint& operator=(const RegistryRestorePoint&) = delete;

private:
    HKEY root_;
    std::vector<std::pair<std::string, RegistryTree>> saved_;
};

// Writes `tree` as the whole content of root\path (an empty tree: no key).
void RestoreRegistryTree(HKEY root, const std::string& path, const RegistryTree& tree);

// The keys that registering VYXFSALib writes: its TypeLib key and the
// Interface keys of its two interfaces.
std::vector<std::string> TypeLibraryKeys();

// What the platform's loader answers just now for VYXFSALib 1.0 as registered,
// and for the type library file (or module) at `path`.
HRESULT RegisteredLibraryLoadResult();
HRESULT TypeLibraryFileLoadResult(const std::string& path);

// VYXFSALib registered from the TYPELIB resource of the DLL at `dllPath`;
// unregistered, and the keys put back as they were, when the object goes.
class RegisteredTypeLibrary {
public:
    explicit RegisteredTypeLibrary(const std::string& dllPath = BuiltDllPath());
    ~RegisteredTypeLibrary();
    RegisteredTypeLibrary(const RegisteredTypeLibrary&) = delete;
    RegisteredTypeLibrary& operator=(const RegisteredTypeLibrary&) = delete;
    HRESULT result() const { return result_; }

private:
    RegistryRestorePoint restorePoint_;
    HRESULT result_ = E_FAIL;
};

} // namespace vyxtest
