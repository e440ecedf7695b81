/*
 * Loads and registers a type library for a test, then puts the affected registry keys back. A
 * restore point snapshots its key trees when built and, when destroyed, rewrites those that no
 * longer match. RegisteredTypeLibrary holds one as its first member, so the snapshot is taken
 * before registration and the undo runs in reverse: unregister first, restore after.
 */
#include "tests/support/registered_type_library.h"

#include <oleauto.h>

#include <gtest/gtest.h>

namespace vyxtest {

namespace {

constexpr GUID kLibraryGuid = {
    0xC81F5A02, 0x6E4B, 0x4D97, {0xA3, 0xC8, 0x2B, 0x0E, 0x9F, 0x71, 0xD4, 0x56}};

} // namespace

void RestoreRegistryTree(HKEY root, const std::string& path, const RegistryTree& tree) {
    // WriteRegistryTree only adds and overwrites, so this deletion is what removes keys and values
    // made since the snapshot; an empty tree then leaves no key.
    DeleteRegistryTree(root, path);
    WriteRegistryTree(root, path, tree);
}

RegistryRestorePoint::RegistryRestorePoint(HKEY root, std::vector<std::string> paths)
    : root_(root) {
    for (std::string& path : paths) {
        RegistryTree tree = SnapshotRegistry(root, path);
        saved_.emplace_back(std::move(path), std::move(tree));
    }
}

RegistryRestorePoint::~RegistryRestorePoint() {
    for (const auto& [path, tree] : saved_) {
        if (!(SnapshotRegistry(root_, path) == tree)) {
            RestoreRegistryTree(root_, path, tree);
        }
    }
}

std::vector<std::string> TypeLibraryKeys() {
    return {"TypeLib\\" + kLibraryId, "Interface\\" + kAgentIid, "Interface\\" + kAgent2Iid};
}

HRESULT RegisteredLibraryLoadResult() {
    vyx::plain::ComPtr<ITypeLib> library;
    return ::LoadRegTypeLib(kLibraryGuid, 1, 0, 0, library.put());
}

HRESULT TypeLibraryFileLoadResult(const std::string& path) {
    vyx::plain::ComPtr<ITypeLib> library;
    return ::LoadTypeLib(Widen(path).c_str(), library.put());
}

RegisteredTypeLibrary::RegisteredTypeLibrary(const std::string& dllPath)
    : restorePoint_(HKEY_CLASSES_ROOT, TypeLibraryKeys()) {
    std::wstring path = Widen(dllPath);
    vyx::plain::ComPtr<ITypeLib> library;
    result_ = ::LoadTypeLib(path.c_str(), library.put());
    if (FAILED(result_)) {
        ADD_FAILURE() << "cannot load the type library of " << dllPath << ": " << Hex(result_);
        return;
    }
    result_ = ::RegisterTypeLib(library.get(), path.data(), nullptr);
    if (FAILED(result_)) {
        ADD_FAILURE() << "cannot register the type library of " << dllPath << ": " << Hex(result_);
    }
}

RegisteredTypeLibrary::~RegisteredTypeLibrary() {
    // After a failed load or registration, the restore point alone, destroyed after this body,
    // puts the keys back.
    if (SUCCEEDED(result_)) {
        ::UnRegisterTypeLib(kLibraryGuid, 1, 0, 0, SYS_WIN32);
    }
}

} // namespace vyxtest
