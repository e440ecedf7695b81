#pragma once
// Runs fuzzed registry script bodies in both modes inside a scratch key of
// HKEY_CURRENT_USER, and checks each run: a documented result, nothing left
// outstanding, and (on request) nothing changed outside the scratch key.
//
// Before each input the scratch key is emptied (but for the padding keys) and,
// for two inputs in three, keys and values of "other programs" are planted
// beside and below the keys that the script names. The
// oracle then holds each run to the fuzzer's own reading of the script
// (script_model.h): the result wherever the text decides it; register mode
// changes only what the script names (and the trees that its Delete and
// ForceRemove names hold, never a CLSID or TypeLib one), unregister mode
// removes only keys and values that the script names; unregistration leaves
// nothing that registration of the same script wrote, but for keys marked
// NoRemove and keys that still hold subkeys; and each run ends within its
// time and its stack budget.
//
// A body is placed below the scratch key and kPadding further NoRemove keys.
// The only way out of a body is a token that begins with "}", each closing one
// level; a body with kPadding or more of them is not run, so every key that a
// run can name lies inside the scratch key's tree. Root entries of the body's
// own would have to come after all levels are closed, so none is ever read.

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "registration/script/replacement_map.h"
#include "tests/fuzz/budgeted_worker.h"
#include "tests/fuzz/sandbox_tree.h"
#include "tests/fuzz/script_model.h"
#include "tests/support/test_support.h"

namespace fuzz {

struct Outcome {
    bool ran = false;          // false: the body could leave its sandbox and was not run
    bool judged = false;       // the oracle knew every name both modes read, and judged the trees
    bool hung = false;         // a run did not end within its time budget
    HRESULT registered = S_OK; // register mode's result
    HRESULT unregistered = S_OK;
    std::string problem; // empty when both runs behaved
};

class ScriptSandbox {
public:
    static constexpr int kPadding = 12;
    // A run reads its text once or twice: it ends in far less than this.
    static constexpr DWORD kTimeBudgetMs = 20000;
    // The stack a run may use: registration runs on its caller's thread,
    // commonly one of 1 MB, and bodies nest at most 512 deep.
    static constexpr size_t kStackBudget = 512u << 10;

    ScriptSandbox();
    ~ScriptSandbox();
    ScriptSandbox(const ScriptSandbox&) = delete;
    ScriptSandbox& operator=(const ScriptSandbox&) = delete;

    // Register mode, then unregister mode over what it left. `afterMode`,
    // when given, runs after each mode's run and before the oracle looks, as
    // a faulty interpreter's stray writes would: the oracle's own test.
    Outcome Run(const std::string& body,
                const std::function<void(bool registering)>& afterMode = nullptr);
    // Removes everything below the scratch key but the padding keys.
    void Wipe();
    // What changed in HKEY_LOCAL_MACHINE and HKEY_USERS since the program's
    // first sandbox was made, leaving out the test programs' scratch keys;
    // empty when nothing did. Every sandbox compares with that one snapshot,
    // so a later sandbox needs none of its own: a program's tests each leave
    // the registry outside as they found it, or fail for it.
    std::string OutsideChanges() const;

    // Tokens that begin with "}" in the body as the interpreter reads it, after
    // expansion; -1 when the body does not expand.
    int Closers(const std::string& body);
    const std::string& ScratchPath() const { return scratch_.path(); }

private:
    static vyxtest::RegistryTree Outside();
    static const vyxtest::RegistryTree& OutsideAtFirst();
    // Keys and values of other programs beside and below the keys that the
    // readings name, chosen from the body alone.
    int Plant(const std::string& body, const ScriptReading& registering,
              const ScriptReading& unregistering);
    bool HoldsPaddingAlone(const StoredTree& tree) const;
    void Judge(const StoredTree& before, const StoredTree& registered,
               const StoredTree& unregistered, const ScriptReading& registering,
               const ScriptReading& unregistering, Outcome& outcome) const;

    vyxtest::ScratchRegistryKey scratch_;
    vyx::ReplacementMap* map_ = nullptr;
    std::string opening_, closing_;
    FoldedPath scratchFolded_;
    std::vector<FoldedPath> padding_; // the scratch key and the padding keys below it
    KeyChain tree_{HKEY_CURRENT_USER, vyxtest::Widen(scratch_.path()), L"p", kPadding};
    StoredTree left_;        // as the last input left it
    bool leftKnown_ = false; // and nothing has touched the sandbox since
    BudgetedWorker worker_{kTimeBudgetMs, kStackBudget};
};

// The results the interpreter documents for a script of any content.
const std::set<HRESULT>& DocumentedResults();

} // namespace fuzz
