#include "tests/fuzz/sandbox_tree.h"

#include "framework/plain_owners.h"
#include "tests/support/test_support.h"

#include <winternl.h>

namespace fuzz {

namespace {

using vyx::plain::UniqueRegistryKey;

// Names of keys and values, and value data, as large as the registry keeps.
constexpr DWORD kNameChars = 16384;

using NtOpenKeyCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using NtDeleteKeyCall = LONG(NTAPI*)(HANDLE);

// The subkey of `parent` named by exactly these characters, NULs and all.
HKEY OpenExactly(HKEY parent, const std::wstring& name, REGSAM access) {
    static const auto open = reinterpret_cast<NtOpenKeyCall>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtOpenKey")));
    UNICODE_STRING counted{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                           static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                           const_cast<wchar_t*>(name.data())};
    OBJECT_ATTRIBUTES attributes{sizeof attributes,    parent,  &counted,
                                 OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE key = nullptr;
    return open(&key, access, &attributes) >= 0 ? static_cast<HKEY>(key) : nullptr;
}

void ReadKey(HKEY key, const FoldedPath& path, const std::wstring& name, StoredTree& tree) {
    StoredKey& stored = tree[path];
    stored.name = name;
    DWORD subkeys = 0, values = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                           nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::wstring text(kNameChars, L'\0');
    std::vector<BYTE> data;
    for (DWORD index = 0; index < values; ++index) {
        DWORD length = kNameChars, type = 0, size = 0;
        if (::RegEnumValueW(key, index, text.data(), &length, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            continue;
        }
        data.assign(size, 0);
        length = kNameChars;
        ::RegEnumValueW(key, index, text.data(), &length, nullptr, &type, data.data(), &size);
        data.resize(size);
        stored.values[FoldName(text.substr(0, length))] = {type, data};
    }
    for (DWORD index = 0; index < subkeys; ++index) {
        DWORD length = kNameChars;
        if (::RegEnumKeyExW(key, index, text.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            continue;
        }
        const std::wstring child = text.substr(0, length);
        UniqueRegistryKey opened(OpenExactly(key, child, KEY_READ));
        if (opened) {
            ReadKey(opened.get(), Below(path, FoldName(child)), child, tree);
        } else {
            tree[Below(path, FoldName(child))].name = child; // there, if unreadable
        }
    }
}

} // namespace

StoredTree ReadTree(HKEY root, const std::wstring& path) {
    StoredTree tree;
    UniqueRegistryKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
        FoldedPath folded;
        size_t start = 0;
        for (;;) {
            const size_t end = path.find(L'\\', start);
            folded = Below(folded, FoldName(path.substr(start, end - start)));
            if (end == std::wstring::npos) {
                break;
            }
            start = end + 1;
        }
        ReadKey(key.get(), folded, path, tree);
    }
    return tree;
}

std::vector<Change> Changes(const StoredTree& before, const StoredTree& after) {
    std::vector<Change> changes;
    for (const auto& [path, key] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            changes.push_back({Change::KeyRemoved, path, L"", false});
            continue;
        }
        for (const auto& [name, value] : key.values) {
            const auto other = now->second.values.find(name);
            if (other == now->second.values.end() || !(other->second == value)) {
                changes.push_back(
                    {Change::ValueChanged, path, name, other == now->second.values.end()});
            }
        }
        for (const auto& [name, value] : now->second.values) {
            if (!key.values.count(name)) {
                changes.push_back({Change::ValueChanged, path, name, false});
            }
        }
    }
    for (const auto& [path, key] : after) {
        if (!before.count(path)) {
            changes.push_back({Change::KeyAdded, path, L"", false});
            for (const auto& [name, value] : key.values) {
                changes.push_back({Change::ValueChanged, path, name, false});
            }
        }
    }
    return changes;
}

std::string Describe(const Change& change) {
    const std::string key = vyxtest::Narrow(change.key, CP_UTF8);
    switch (change.kind) {
    case Change::KeyAdded:
        return "key " + key + " added";
    case Change::KeyRemoved:
        return "key " + key + " removed";
    case Change::ValueChanged:
        break;
    }
    return "value '" + vyxtest::Narrow(change.value, CP_UTF8) + "' of " + key +
           (change.removal ? " removed" : " written");
}

void DeleteSubkeys(HKEY key, const wchar_t* keep) {
    static const auto remove = reinterpret_cast<NtDeleteKeyCall>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
    std::wstring text(kNameChars, L'\0');
    // Index 0 each time; a subkey that stays (it could not be opened) ends it.
    for (DWORD skipped = 0;;) {
        DWORD length = kNameChars;
        if (::RegEnumKeyExW(key, skipped, text.data(), &length, nullptr, nullptr, nullptr,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        const std::wstring name = text.substr(0, length);
        if (keep != nullptr && FoldName(name) == FoldName(keep)) {
            ++skipped;
            continue;
        }
        UniqueRegistryKey child(OpenExactly(key, name, KEY_ALL_ACCESS));
        if (!child) {
            ++skipped;
            continue;
        }
        DeleteSubkeys(child.get());
        if (remove(child.get()) < 0) {
            ++skipped;
        }
    }
}

void DeleteValues(HKEY key) {
    std::wstring name(kNameChars, L'\0');
    for (DWORD skipped = 0;;) {
        DWORD length = kNameChars;
        if (::RegEnumValueW(key, skipped, name.data(), &length, nullptr, nullptr, nullptr,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        if (::RegDeleteValueW(key, name.substr(0, length).c_str()) != ERROR_SUCCESS) {
            ++skipped;
        }
    }
}

} // namespace fuzz
