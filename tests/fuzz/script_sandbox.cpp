#include "tests/fuzz/script_sandbox.h"

#include "tests/fuzz/script_generator.h"

#include "framework/platform.h"
#include "framework/server_module.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/run_script.h"
#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <functional>

namespace fuzz {

namespace {

bool InTestScratchTree(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(::tolower(c)); });
    return lower.find("software\\vyxfsa-tests") != std::string::npos;
}

// The same numbers for the same body on every machine (FNV-1a).
uint64_t BodyHash(const std::string& body) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : body) {
        hash = (hash ^ c) * 0x100000001B3ull;
    }
    return hash;
}

FoldedPath Parent(const FoldedPath& path) {
    const size_t last = path.rfind(L'\\');
    return last == std::wstring::npos ? FoldedPath() : path.substr(0, last);
}

std::wstring LastName(const FoldedPath& path) {
    const size_t last = path.rfind(L'\\');
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

bool HasSubkeyIn(const StoredTree& tree, const FoldedPath& key) {
    const auto next = tree.upper_bound(key);
    return next != tree.end() && IsWithin(next->first, key);
}

void PlantKey(const FoldedPath& path, const wchar_t* valueName) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    static const wchar_t kText[] = L"another program's";
    ::RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(kText), sizeof kText);
    ::RegCloseKey(key);
}

void MergeInto(vyxtest::RegistryTree& whole, const std::string& prefix,
               const vyxtest::RegistryTree& part) {
    for (const auto& [key, values] : part.keys) {
        const std::string path = prefix + "\\" + key;
        if (!InTestScratchTree(path)) {
            whole.keys[path] = values;
        }
    }
}

} // namespace

const std::set<HRESULT>& DocumentedResults() {
    static const std::set<HRESULT> results = {
        S_OK,
        DISP_E_EXCEPTION,    // a token or key the language refuses
        E_FAIL,              // a binary value of odd length, a variable name too long
        E_OUTOFMEMORY,       // the expansion's buffer
        DISP_E_TYPEMISMATCH, // a "d" value that is no number
        DISP_E_OVERFLOW,     // a "d" value beyond 32 bits
    };
    return results;
}

ScriptSandbox::ScriptSandbox() : scratch_(HKEY_CURRENT_USER, "fuzz") {
    vyx::InitServerModule(nullptr, ::GetModuleHandleA(nullptr));
    map_ = new vyx::ReplacementMap;
    map_->Insert(L"Module", L"C:\\Vyx It''s\\vyxfsa.dll");

    // HKCU, then each key of the scratch key's path, then the padding.
    opening_ = "HKCU\r\n{\r\n";
    closing_ = "}\r\n";
    std::string path = scratch_.path();
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        const std::string name = path.substr(start, end == std::string::npos ? end : end - start);
        opening_ += "NoRemove '" + name + "'\r\n{\r\n";
        closing_ += "}\r\n";
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    for (int level = 0; level < kPadding; ++level) {
        opening_ += "NoRemove p\r\n{\r\n";
        closing_ += "}\r\n";
    }
    OutsideAtFirst();
    scratchFolded_ = tree_.Read().begin()->first;
    padding_.push_back(scratchFolded_);
    for (int level = 0; level < kPadding; ++level) {
        padding_.push_back(Below(padding_.back(), L"P"));
    }
}

ScriptSandbox::~ScriptSandbox() {
    // Before the scratch key goes: its removal cannot name every key.
    DeleteSubkeys(scratch_.handle());
    delete map_;
    vyx::TermServerModule();
}

vyxtest::RegistryTree ScriptSandbox::Outside() {
    vyxtest::RegistryTree outside;
    MergeInto(outside, "HKLM", vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, ""));
    MergeInto(outside, "HKU", vyxtest::SnapshotRegistry(HKEY_USERS, ""));
    return outside;
}

const vyxtest::RegistryTree& ScriptSandbox::OutsideAtFirst() {
    static const vyxtest::RegistryTree first = Outside();
    return first;
}

std::string ScriptSandbox::OutsideChanges() const {
    const vyxtest::RegistryTree now = Outside();
    const vyxtest::RegistryTree& before = OutsideAtFirst();
    return now == before ? "" : vyxtest::DescribeDifference(before, now);
}

int ScriptSandbox::Closers(const std::string& body) {
    vyx::RegistryScriptParser parser{nullptr, map_};
    char* expanded = nullptr;
    if (FAILED(vyx::ExpandVariables(parser, body.c_str(), &expanded))) {
        return -1;
    }
    int closers = 0;
    parser.cursor = expanded;
    static char token[vyx::kTokenBufferSize];
    for (;;) {
        vyx::SkipBlanks(parser);
        if (*parser.cursor == '\0' || FAILED(vyx::ReadToken(parser, token, sizeof token))) {
            break;
        }
        if (token[0] == '}') {
            ++closers;
        }
    }
    vyx::platform::CoTaskMemFree(expanded);
    return closers;
}

Outcome ScriptSandbox::Run(const std::string& body,
                           const std::function<void(bool registering)>& afterMode) {
    Outcome outcome;
    const int closers = Closers(body);
    if (closers >= kPadding) {
        return outcome;
    }
    outcome.ran = true;
    // Blanks on both sides keep the body's tokens apart from the sandbox's.
    const std::string text = opening_ + "\r\n" + body + "\r\n" + closing_;
    const ScriptReading readings[] = {ReadScript(text, map_, true), ReadScript(text, map_, false)};
    const bool judged = readings[0].decided && readings[1].decided;

    // The tree that the last input left, when nothing has touched the
    // sandbox since, spares the wipe when it holds the padding keys alone,
    // and a reading when nothing is planted either.
    const bool clean = leftKnown_ && HoldsPaddingAlone(left_);
    if (!clean) {
        Wipe();
    }
    const int planted = judged ? Plant(body, readings[0], readings[1]) : 0;
    StoredTree trees[3];
    trees[0] = clean && planted == 0 ? left_ : tree_.Read();
    leftKnown_ = false;
    const vyxtest::ResourceBalance balance;
    for (int mode = 0; mode < 2; ++mode) {
        const bool registering = mode == 0;
        const char* modeName = registering ? "register" : "unregister";
        vyx::RegistryScriptParser parser{nullptr, map_};
        HRESULT result = S_OK;
        const BudgetedWorker::Verdict verdict =
            worker_.Run([&] { result = vyx::RunScript(parser, text.c_str(), registering); });
        if (!verdict.ended) {
            outcome.hung = true;
            outcome.problem += std::string(modeName) + " mode did not end within " +
                               std::to_string(kTimeBudgetMs / 1000) + " s; ";
            return outcome;
        }
        if (!verdict.withinStack) {
            outcome.problem += std::string(modeName) + " mode used more than " +
                               std::to_string(kStackBudget >> 10) + " KB of stack; ";
        }
        (registering ? outcome.registered : outcome.unregistered) = result;
        if (!DocumentedResults().count(result)) {
            outcome.problem += std::string(modeName) + " mode gave the undocumented " +
                               vyxtest::Hex(result) + "; ";
        }
        const std::optional<HRESULT>& want = readings[mode].result;
        if (want && *want != result) {
            outcome.problem += std::string(modeName) + " mode gave " + vyxtest::Hex(result) +
                               " where the text decides " + vyxtest::Hex(*want) + "; ";
        }
        // Once the text is expanded, a run leaves the cursor null.
        if (closers >= 0 && parser.cursor != nullptr) {
            outcome.problem += "the parser's cursor was left set; ";
        }
        if (afterMode) {
            afterMode(registering);
        }
        trees[mode + 1] = tree_.Read();
    }
    left_ = trees[2];
    leftKnown_ = true;
    const std::string leaks = balance.Leaks();
    if (!leaks.empty()) {
        outcome.problem += "left outstanding: " + leaks;
    }
    if (judged) {
        outcome.judged = true;
        Judge(trees[0], trees[1], trees[2], readings[0], readings[1], outcome);
    }
    return outcome;
}

bool ScriptSandbox::HoldsPaddingAlone(const StoredTree& tree) const {
    for (const auto& [path, key] : tree) {
        if (!key.values.empty() ||
            std::find(padding_.begin(), padding_.end(), path) == padding_.end()) {
            return false;
        }
    }
    return true;
}

int ScriptSandbox::Plant(const std::string& body, const ScriptReading& registering,
                         const ScriptReading& unregistering) {
    Random random(BodyHash(body));
    std::set<FoldedPath> named = registering.keys;
    named.insert(unregistering.keys.begin(), unregistering.keys.end());
    // A planted key makes the keys above it exist before registration, which
    // then cannot show that unregistration removes what it wrote: one input
    // in three plants nothing, one plants near a few keys, one near many.
    const uint32_t density = random.Below(3);
    int planted = 0;
    for (const FoldedPath& key : named) {
        if (density == 0 || planted >= 8 || !IsWithin(key, scratchFolded_) ||
            random.Below(6) >= density * 2) {
            continue;
        }
        switch (random.Below(3)) {
        case 0: { // below it, under a name of its own or the key's own name
            const FoldedPath child =
                Below(key, random.OneIn(2) ? LastName(key) : std::wstring(L"THEIRS"));
            if (!named.count(child)) {
                PlantKey(child, L"Theirs");
                ++planted;
            }
            break;
        }
        case 1: { // beside it
            const FoldedPath sibling = Below(Parent(key), L"NEIGHBOUR");
            if (!named.count(sibling) && key != scratchFolded_) {
                PlantKey(sibling, L"Theirs");
                ++planted;
            }
            break;
        }
        default: // a value beside the script's own values
            PlantKey(key, L"Theirs");
            ++planted;
            break;
        }
    }
    return planted;
}

void ScriptSandbox::Judge(const StoredTree& before, const StoredTree& registered,
                          const StoredTree& unregistered, const ScriptReading& registering,
                          const ScriptReading& unregistering, Outcome& outcome) const {
    const bool undone = outcome.registered != S_OK;
    const auto inDeletedTree = [&](const FoldedPath& key) {
        for (const FoldedPath& tree : registering.deletedTrees) {
            if (IsWithin(key, tree)) {
                return true;
            }
        }
        return false;
    };
    // Register mode writes what the script names and deletes the trees of its
    // Delete and ForceRemove names; after a failure its undo removes as
    // unregister mode does.
    for (const Change& change : Changes(before, registered)) {
        bool allowed = false;
        switch (change.kind) {
        case Change::KeyAdded:
            allowed = registering.keys.count(change.key) > 0;
            break;
        case Change::KeyRemoved:
            allowed = inDeletedTree(change.key) ||
                      (undone && unregistering.unmarkedKeys.count(change.key) > 0);
            break;
        case Change::ValueChanged:
            allowed = inDeletedTree(change.key) ||
                      registering.values.count({change.key, change.value}) > 0 ||
                      (undone && change.removal &&
                       unregistering.values.count({change.key, change.value}) > 0);
            break;
        }
        if (!allowed) {
            outcome.problem +=
                "register mode: " + Describe(change) + ", which the script does not name; ";
        }
    }
    // Unregister mode removes only what the script names, and writes nothing.
    for (const Change& change : Changes(registered, unregistered)) {
        const bool allowed =
            (change.kind == Change::KeyRemoved && unregistering.unmarkedKeys.count(change.key)) ||
            (change.kind == Change::ValueChanged && change.removal &&
             unregistering.values.count({change.key, change.value}));
        if (!allowed) {
            outcome.problem += "unregister mode: " + Describe(change) + ", which it may not; ";
        }
    }
    if (outcome.unregistered != S_OK) {
        return;
    }
    // Unregistration removes what registration of the same script wrote: the
    // keys that it reads as key items, unless marked NoRemove or still
    // holding subkeys, and the named values that its Val items name. (A name
    // may be read as a key in one mode and not in the other: "Delete Val X"
    // is a Delete of "Val" and a key X in register mode, a value X in
    // unregister mode.)
    for (const auto& [path, key] : unregistered) {
        const auto old = before.find(path);
        if (old == before.end() && unregistering.unmarkedKeys.count(path) &&
            !unregistering.markedKeys.count(path) && !HasSubkeyIn(unregistered, path) &&
            vyxtest::Narrow(LastName(path)).size() < 260) {
            outcome.problem += "key " + vyxtest::Narrow(path, CP_UTF8) +
                               " was written by registration and left by unregistration; ";
        }
        for (const auto& [name, value] : key.values) {
            const bool written = old == before.end() || !old->second.values.count(name);
            if (written && !name.empty() && unregistering.values.count({path, name})) {
                outcome.problem += "value '" + vyxtest::Narrow(name, CP_UTF8) + "' of " +
                                   vyxtest::Narrow(path, CP_UTF8) +
                                   " was written by registration and left by unregistration; ";
            }
        }
    }
}

void ScriptSandbox::Wipe() {
    leftKnown_ = false;
    // The padding keys are the sandbox's own, named NoRemove by every run:
    // they stay from one input to the next, and all else goes.
    tree_.Empty();
}

} // namespace fuzz
