#include "tests/support/registered_type_library.h"

#include <oleauto.h>

#include <gtest/gtest.h>

namespace vyxtest {

namespace {

constexpr GUID kLibraryId = {
    0xC81F5A02, 0x6E4B, 0x4D97, {0xA3, 0xC8, 0x2B, 0x0E, 0x9F, 0x71, 0xD4, 0x56}};

} // namespace

void RestoreRegistryTree(HKEY root, const std::string& path, const RegistryTree& tree) {
    DeleteRegistryTree(root, path);
    // The map orders every key after its parent.
    for (const auto& [relative, values] : tree.keys) {
        const std::string full = relative.empty() ? path : path + "\\" + relative;
        vyx::plain::UniqueRegistryKey key;
        if (::RegCreateKeyExA(root, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot restore key " << full;
            continue;
        }
        for (const auto& [name, value] : values) {
            ::RegSetValueExA(key.get(), name.c_str(), 0, value.type,
                             value.data.empty() ? nullptr : value.data.data(),
                             static_cast<DWORD>(value.data.size()));
        }
    }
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
    return {
        "TypeLib\\{C81F5A02-6E4B-4D97-A3C8-2B0E9F71D456}",
        "Interface\\{93B6D4E7-1A28-4C5F-B07E-E4A912C3F85D}",
        "Interface\\{2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0}",
    };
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
    if (SUCCEEDED(result_)) {
        ::UnRegisterTypeLib(kLibraryId, 1, 0, 0, SYS_WIN32);
    }
}

} // namespace vyxtest
