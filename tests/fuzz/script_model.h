#pragma once
// The fuzzer's own reading of a registry script, made from the language's
// rules and nothing of the interpreter's executor: which keys and values a run
// in each mode names, which trees register mode deletes, which keys carry the
// NoRemove mark, and the result that the text alone decides. The oracle holds
// each run of the interpreter to it.

#include <windows.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vyx {
class ReplacementMap;
}

namespace fuzz {

// A key's path below its root key, each name as the registry compares it (in
// the code page's characters, upper case), joined by backslashes.
using FoldedPath = std::wstring;

// One name of a key or a value, as the registry compares it.
std::wstring FoldName(const std::wstring& name);
std::wstring FoldAnsiName(const std::string& name);
FoldedPath Below(const FoldedPath& parent, const std::wstring& foldedName);
// True when `path` is `ancestor` or lies below it.
bool IsWithin(const FoldedPath& path, const FoldedPath& ancestor);

struct ScriptReading {
    // The run's result when the text decides it; none when the registry's
    // state does (see `decided`).
    std::optional<HRESULT> result;
    // False when from some point on the reading depends on the registry's
    // state (a token after a body that begins with "=" in unregister mode,
    // which is passed over or not as the key still holds subkeys), or names a
    // key the registry names otherwise (a name ending in half a character):
    // the names below are then not all known.
    bool decided = true;
    std::set<FoldedPath> keys;         // every key item, in either mode
    std::set<FoldedPath> unmarkedKeys; // key items without the NoRemove mark
    std::set<FoldedPath> markedKeys;   // key items with it
    std::set<FoldedPath> deletedTrees; // register mode: Delete and ForceRemove names
    std::set<std::pair<FoldedPath, std::wstring>> values; // (key, value name); "" the default
    int deepest = 0;                                      // the deepest body entered
};

// Reads `text` as RunScript does, with the variables of `map`.
ScriptReading ReadScript(const std::string& text, vyx::ReplacementMap* map, bool registering);

} // namespace fuzz
