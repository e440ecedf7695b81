/*
 * Reads registry trees into maps keyed by folded path, compares two such maps, and deletes what a
 * key holds. ReadKey and ReadSubkeys call each other down a tree, and ReadKey sizes each key so
 * that ReadValues can fetch its values. ReadTree starts that walk from a path. KeyChain starts
 * from handles it holds between calls and uses the same helpers for whatever hangs off its chain;
 * its reading and emptying both begin with Open, which renews the handles and counts they depend
 * on.
 */
#include "tests/fuzz/sandbox_tree.h"

#include "framework/plain_owners.h"
#include "tests/support/test_support.h"

#include <winternl.h>

#include <algorithm>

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
    // Both lengths are in bytes and leave out the terminator: a name of three characters gives 6,
    // even if one of them is a NUL.
    UNICODE_STRING counted{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                           static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                           const_cast<wchar_t*>(name.data())};
    // With `parent` as the root directory the name is looked up relative to that handle, ignoring
    // case.
    OBJECT_ATTRIBUTES attributes{sizeof attributes,    parent,  &counted,
                                 OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE key = nullptr;
    // A negative NTSTATUS is a failure and gives null. Otherwise the caller owns the handle and
    // has to close it.
    return open(&key, access, &attributes) >= 0 ? static_cast<HKEY>(key) : nullptr;
}

void ReadKey(HKEY key, const FoldedPath& path, const std::wstring& name, StoredTree& tree);

// The values of `key`, one call each: the sizes are the key's, just read.
void ReadValues(HKEY key, DWORD values, DWORD longestName, DWORD longestData, StoredKey& stored) {
    // The longest name is reported without its terminator, hence one more character. The extra
    // data byte keeps the buffer non-empty when no value holds data.
    std::wstring text(longestName + 1, L'\0');
    std::vector<BYTE> data(longestData + 1);
    for (DWORD index = 0; index < values;) {
        DWORD length = static_cast<DWORD>(text.size()), type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        const LONG status =
            ::RegEnumValueW(key, index, text.data(), &length, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) { // grown since: room for any name and more data
            text.resize(kNameChars);
            // The same index is tried again, so the buffer has to grow each time: at least
            // doubling, as from 11 bytes to 22, ensures that even if `size` is no larger.
            data.resize(std::max<size_t>(size, data.size() * 2));
            continue;
        }
        // Any other failure passes over this index, so a value that vanished since the count was
        // taken is left out and the loop still ends.
        ++index;
        if (status == ERROR_SUCCESS) {
            stored.values[FoldName(text.substr(0, length))] = {
                type, std::vector<uint8_t>(data.begin(), data.begin() + size)};
        }
    }
}

// The subkeys of `key` and their trees, but the one named `skip` (when given).
void ReadSubkeys(HKEY key, DWORD subkeys, const FoldedPath& path, StoredTree& tree,
                 const FoldedPath* skip = nullptr) {
    std::wstring text(kNameChars, L'\0');
    for (DWORD index = 0; index < subkeys; ++index) {
        // The call overwrites `length` with the name's length, so the full capacity is set again
        // for each subkey.
        DWORD length = kNameChars;
        if (::RegEnumKeyExW(key, index, text.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            continue;
        }
        const std::wstring child = text.substr(0, length);
        const FoldedPath childPath = Below(path, FoldName(child));
        if (skip != nullptr && childPath == *skip) {
            continue;
        }
        // Opened by its counted name, since a call that takes a terminated string would stop at a
        // NUL inside it and look for a different key.
        UniqueRegistryKey opened(OpenExactly(key, child, KEY_READ));
        if (opened) {
            ReadKey(opened.get(), childPath, child, tree);
        } else {
            tree[childPath].name = child; // there, if unreadable
        }
    }
}

void ReadKey(HKEY key, const FoldedPath& path, const std::wstring& name, StoredTree& tree) {
    // The entry is made before the key is queried, so a key whose query fails still appears in the
    // tree, without values.
    StoredKey& stored = tree[path];
    stored.name = name;
    DWORD subkeys = 0, values = 0, longestName = 0, longestData = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    ReadValues(key, values, longestName, longestData, stored);
    ReadSubkeys(key, subkeys, path, tree);
}

FoldedPath FoldedKeyPath(const std::wstring& path) {
    FoldedPath folded;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(L'\\', start);
        // For "A\B" the first pass takes "A" (start 0, end 1) and the second takes "B" from start
        // 2; there `end` is npos, and substr cuts the huge count to what is left.
        folded = Below(folded, FoldName(path.substr(start, end - start)));
        if (end == std::wstring::npos) {
            return folded;
        }
        start = end + 1;
    }
}

} // namespace

// A root key that can't be opened gives an empty tree, which Changes then sees as having no keys.
StoredTree ReadTree(HKEY root, const std::wstring& path) {
    StoredTree tree;
    UniqueRegistryKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
        ReadKey(key.get(), FoldedKeyPath(path), path, tree);
    }
    return tree;
}

// Link 0 is the key at `path` itself, so 12 links make 13 entries. No key is opened here; Open
// does that when first needed.
KeyChain::KeyChain(HKEY root, const std::wstring& path, const std::wstring& linkName, int links)
    : root_(root), path_(path), linkName_(linkName), links_(links + 1) {
    links_[0].path = FoldedKeyPath(path);
    for (size_t at = 1; at < links_.size(); ++at) {
        links_[at].path = Below(links_[at - 1].path, FoldName(linkName));
    }
}

// Returns how many links, counted from the first, are usable; callers must not touch those beyond,
// whose counts may be old. Open handles always form an unbroken run from link 0, because losing
// one closes all below it.
size_t KeyChain::Open() {
    for (size_t at = 0; at < links_.size(); ++at) {
        Link& link = links_[at];
        // Two attempts for each link: the first may find that a held handle has gone stale, the
        // second works with a newly opened one.
        for (int attempt = 0;; ++attempt) {
            if (!link.key) {
                HKEY opened = nullptr;
                if (at == 0) {
                    ::RegOpenKeyExW(root_, path_.c_str(), 0, KEY_ALL_ACCESS, &opened);
                } else {
                    opened = OpenExactly(links_[at - 1].key.get(), linkName_, KEY_ALL_ACCESS);
                }
                if (opened == nullptr) {
                    return at;
                }
                link.key.reset(opened);
            }
            // Queried even when the handle was already open: this shows whether the key still
            // exists and renews the counts that Read and Empty go by.
            if (::RegQueryInfoKeyW(link.key.get(), nullptr, nullptr, nullptr, &link.subkeys,
                                   nullptr, nullptr, &link.values, &link.longestValueName,
                                   &link.longestData, nullptr, nullptr) == ERROR_SUCCESS) {
                break;
            }
            // Deleted since it was opened, and with it every key below it.
            for (size_t below = at; below < links_.size(); ++below) {
                // A key made again under the same name is a different key, so the old handles
                // below would keep answering for deleted ones. If link 3 is lost, links 3 and up
                // are closed and reopened in turn, each through its new parent.
                links_[below].key.reset();
            }
            if (attempt > 0) {
                return at;
            }
        }
    }
    return links_.size();
}

StoredTree KeyChain::Read() {
    StoredTree tree;
    const size_t open = Open();
    for (size_t at = 0; at < open; ++at) {
        const Link& link = links_[at];
        StoredKey& stored = tree[link.path];
        stored.name = at == 0 ? path_ : linkName_;
        ReadValues(link.key.get(), link.values, link.longestValueName, link.longestData, stored);
        const bool next = at + 1 < open;
        // The next link accounts for one subkey. With a count of 1 there is nothing else to list;
        // with 3, ReadSubkeys passes over the link and reads the other two. The last open link has
        // no next one, so all its subkeys are read.
        if (!next || link.subkeys > 1) {
            ReadSubkeys(link.key.get(), link.subkeys, link.path, tree,
                        next ? &links_[at + 1].path : nullptr);
        }
    }
    return tree;
}

void KeyChain::Empty() {
    const size_t open = Open();
    for (size_t at = 0; at < open; ++at) {
        const Link& link = links_[at];
        const bool next = at + 1 < open;
        if (link.values > 0) {
            DeleteValues(link.key.get());
        }
        // The counts only save calls on keys with nothing to delete. They stay valid during the
        // loop, since clearing one link spares the next link and so everything below it.
        if (link.subkeys > (next ? 1u : 0u)) {
            DeleteSubkeys(link.key.get(), next ? linkName_.c_str() : nullptr);
        }
    }
}

// Only folded names, types and data are compared, so a key made again in other letter case is no
// change. Changes to earlier keys come first, in path order, then the added keys.
std::vector<Change> Changes(const StoredTree& before, const StoredTree& after) {
    std::vector<Change> changes;
    for (const auto& [path, key] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            // A removed key's values are not listed one by one, but each key that was below it has
            // its own entry in the map and gets its own KeyRemoved.
            changes.push_back({Change::KeyRemoved, path, L"", false});
            continue;
        }
        for (const auto& [name, value] : key.values) {
            const auto other = now->second.values.find(name);
            if (other == now->second.values.end() || !(other->second == value)) {
                // `removal` is true only if the name is gone. From {A=1, B=2} to {A=3, C=4}, A is
                // written and B removed here; the loop below then reports C as written.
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
    // NtDeleteKey works on an open handle and needs no name, which is how keys with a NUL in their
    // names can be deleted.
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
            // `skipped` counts the subkeys that stay and is also the next index, as each deletion
            // moves later ones down. With A, P and Z, keeping P: A goes at index 0, P is then at 0
            // and raises the index to 1, where Z is found and deleted.
            ++skipped;
            continue;
        }
        UniqueRegistryKey child(OpenExactly(key, name, KEY_ALL_ACCESS));
        if (!child) {
            ++skipped;
            continue;
        }
        // A key that still has subkeys can't be deleted, so they go first. `keep` is not passed
        // on: it spares a direct subkey only, not one of the same name deeper down.
        DeleteSubkeys(child.get());
        if (remove(child.get()) < 0) {
            // Without this step a key that refuses deletion would be enumerated again at the same
            // index forever.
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
            // As with subkeys, the index moves only past a value that could not be deleted, since
            // a deletion brings the next value to the same index.
            ++skipped;
        }
    }
}

} // namespace fuzz
