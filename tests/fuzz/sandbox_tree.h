#pragma once
// The fuzzing sandbox's registry as the oracle compares it: each key of a
// tree by its folded path, with its values by folded name; what changed
// between two such trees; and a removal of a tree that also takes keys whose
// names hold a NUL (which the registry makes from a name that ends in half a
// double-byte character, and which no "A" or "W" call can name).

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/plain_owners.h"
#include "tests/fuzz/script_model.h"

namespace fuzz {

struct StoredValue {
    DWORD type = 0;
    std::vector<uint8_t> data;
    bool operator==(const StoredValue&) const = default;
};

struct StoredKey {
    std::wstring name; // as the registry gives it, for reports
    std::map<std::wstring, StoredValue> values;
    bool operator==(const StoredKey& other) const { return values == other.values; }
};

// Folded path below the root key to the key.
using StoredTree = std::map<FoldedPath, StoredKey>;

// root\path and everything below it; paths are below `root`.
StoredTree ReadTree(HKEY root, const std::wstring& path);

// root\\path and, each below the one before, `links` keys of one name: the
// sandbox's scratch key and its padding. Reading the tree takes a call for
// each key and one for each value; the chain's keys stay open, so that they
// cost one call each, with no search by name. A key of the chain that was
// deleted (its handle then answers ERROR_KEY_DELETED) or is missing is looked
// for again by name, and a key whose only subkey is the next key of the chain
// is not listed: that subkey's parent is the key it was opened below.
class KeyChain {
public:
    KeyChain(HKEY root, const std::wstring& path, const std::wstring& linkName, int links);
    // The same tree as ReadTree(root, path).
    StoredTree Read();
    // Deletes every value and every subkey below root\\path but the chain's keys.
    void Empty();

private:
    struct Link {
        vyx::plain::UniqueRegistryKey key;
        FoldedPath path;
        DWORD subkeys = 0, values = 0, longestValueName = 0, longestData = 0;
    };
    // The keys of the chain that exist, from the first, each open and sized.
    size_t Open();

    HKEY root_;
    std::wstring path_, linkName_;
    std::vector<Link> links_;
};

// One change between two trees, for the oracle to judge: a key added (and
// each of its values written), a key removed, a value written or removed.
struct Change {
    enum Kind { KeyAdded, KeyRemoved, ValueChanged } kind;
    FoldedPath key;
    std::wstring value; // ValueChanged: the value's folded name
    bool removal;       // ValueChanged: the value is gone
};
std::vector<Change> Changes(const StoredTree& before, const StoredTree& after);
std::string Describe(const Change& change);

// Deletes every subkey of `key`, however it is named, but the one named
// `keep` (when given); the key stays.
void DeleteSubkeys(HKEY key, const wchar_t* keep = nullptr);
// Deletes every value of `key`.
void DeleteValues(HKEY key);

} // namespace fuzz
