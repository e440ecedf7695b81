#pragma once
// Runs fuzzed registry script bodies in both modes inside a scratch key of
// HKEY_CURRENT_USER, and checks each run: a documented result, nothing left
// outstanding, and (on request) nothing changed outside the scratch key.
//
// A body is placed below the scratch key and kPadding further NoRemove keys.
// The only way out of a body is a token that begins with "}", each closing one
// level; a body with kPadding or more of them is not run, so every key that a
// run can name lies inside the scratch key's tree. Root entries of the body's
// own would have to come after all levels are closed, so none is ever read.

#include <windows.h>

#include <set>
#include <string>

#include "registration/script/replacement_map.h"
#include "tests/support/test_support.h"

namespace fuzz {

struct Outcome {
    bool ran = false;          // false: the body could leave its sandbox and was not run
    HRESULT registered = S_OK; // register mode's result
    HRESULT unregistered = S_OK;
    std::string problem; // empty when both runs behaved
};

class ScriptSandbox {
public:
    static constexpr int kPadding = 12;

    ScriptSandbox();
    ~ScriptSandbox();
    ScriptSandbox(const ScriptSandbox&) = delete;
    ScriptSandbox& operator=(const ScriptSandbox&) = delete;

    // Register mode, then unregister mode over what it left.
    Outcome Run(const std::string& body);
    // Removes everything below the scratch key.
    void Wipe();
    // What changed in HKEY_LOCAL_MACHINE and HKEY_USERS since the sandbox was
    // made, leaving out the test programs' scratch keys; empty when nothing did.
    std::string OutsideChanges() const;

    // Tokens that begin with "}" in the body as the interpreter reads it, after
    // expansion; -1 when the body does not expand.
    int Closers(const std::string& body);
    const std::string& ScratchPath() const { return scratch_.path(); }

private:
    static vyxtest::RegistryTree Outside();

    vyxtest::ScratchRegistryKey scratch_;
    vyx::ReplacementMap* map_ = nullptr;
    std::string opening_, closing_;
    vyxtest::RegistryTree outsideBefore_;
};

// The results the interpreter documents for a script of any content.
const std::set<HRESULT>& DocumentedResults();

} // namespace fuzz
