/*
 * Predicts what a registry script would name, delete and return in one mode, by walking its text
 * without making a registry call of its own. ReadScript expands the variables, then Reader
 * descends through the root entries, bodies and items using the interpreter's own tokenizer and
 * limits. The methods share one current token, so what each leaves in token_ is part of its
 * contract. Keys, values and deletions are recorded as they are met, so a reading that ends in a
 * failure still holds what came before it.
 */
#include "tests/fuzz/script_model.h"

#include "framework/platform.h"
#include "framework/result.h"
#include "registration/script/key_body.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/root_keys.h"
#include "tests/support/test_support.h"

#include <oleauto.h>

#include <vector>

namespace fuzz {

namespace {

// The longest key name, in characters, that the registry creates.
constexpr size_t kLongestKeyName = 256;
// Names of values are read into buffers of this size.
constexpr int kValueNameBuffer = 260;

bool IsWord(const char* token, const char* word) {
    return ::lstrcmpiA(token, word) == 0;
}

// The whole token must be the brace: a name such as "{1234}" starts with one too, but is a key
// name here.
bool OpensBody(const char* token) {
    return token[0] == '{' && token[1] == '\0';
}

// A key name is one registry name: not empty, and no backslash among its
// characters (a trail byte of a double-byte character is no backslash).
bool IsKeyName(const char* name) {
    if (name[0] == '\0') {
        return false;
    }
    for (const char* at = name; *at != '\0'; at = ::CharNextA(at)) {
        if (*at == '\\') {
            return false;
        }
    }
    return true;
}

// A name whose last byte begins a double-byte character that never came:
// the registry turns that half character into a NUL of its own.
bool EndsInHalfACharacter(const char* name) {
    const char* last = nullptr;
    for (const char* at = name; *at != '\0'; at = ::CharNextA(at)) {
        last = at;
    }
    // Under code page 932, "K\x81" ends this way: the last step starts at 0x81, a lead byte, and
    // the terminator follows it.
    return last != nullptr && last[1] == '\0' && ::IsDBCSLeadByte(static_cast<BYTE>(*last));
}

bool IsNeverDeleted(const char* name) {
    return IsWord(name, "CLSID") || IsWord(name, "TypeLib");
}

class Reader {
public:
    // The map is null because the text arrives already expanded. The parser reads `expanded` in
    // place, so that buffer must outlive the Reader.
    Reader(const char* expanded, bool registering, ScriptReading& out)
        : parser_{expanded, nullptr}, registering_(registering), out_(out) {}

    HRESULT Script();

private:
    HRESULT Next() { return vyx::ReadToken(parser_, token_, vyx::kTokenBufferSize); }
    HRESULT PassAssignment();
    HRESULT NextPastAssignment() {
        const HRESULT read = Next();
        return FAILED(read) ? read : PassAssignment();
    }
    // Called once the opening brace has been read. On success token_ is the matching closing
    // brace, and the caller must read on past it.
    HRESULT Body(const FoldedPath& path, int depth);
    HRESULT ValueItem(const FoldedPath& path);
    HRESULT WriteValue(const FoldedPath& key, const std::wstring& valueName);
    HRESULT RegisterKeyItem(const FoldedPath& path, int depth);
    HRESULT UnregisterKeyItem(const FoldedPath& path, int depth, bool noRemove, bool afterDelete);
    // Takes the name from token_, so it must be called before the next token is read.
    FoldedPath Named(const FoldedPath& path) {
        if (EndsInHalfACharacter(token_)) {
            out_.decided = false;
        }
        return Below(path, FoldAnsiName(token_));
    }

    vyx::RegistryScriptParser parser_;
    bool registering_;
    ScriptReading& out_;
    // The buffers live here, not in the frames of the recursion.
    char token_[vyx::kTokenBufferSize];
    char type_[vyx::kTokenBufferSize];
    char value_[vyx::kTokenBufferSize];
    char valueName_[kValueNameBuffer];
};

HRESULT Reader::Script() {
    while (*parser_.cursor != '\0') {
        VYX_RETURN_IF_FAILED(Next());
        if (vyx::FindRootKey(token_) == nullptr) {
            return DISP_E_EXCEPTION;
        }
        VYX_RETURN_IF_FAILED(Next());
        if (token_[0] != '{') {
            return DISP_E_EXCEPTION;
        }
        // Registration undoes a failed root entry; the result is the failure's.
        VYX_RETURN_IF_FAILED(Body(L"", 1));
        // Moves the cursor over trailing blanks, so that they end the loop instead of starting
        // another root entry.
        vyx::SkipBlanks(parser_);
    }
    return S_OK;
}

// Expects token_ to be the one after a name. For "= s 'x' Next" it reads the type, then the value,
// and leaves "Next" in token_; without an equals sign nothing is consumed. The type is not
// checked.
HRESULT Reader::PassAssignment() {
    if (token_[0] != '=') {
        return S_OK;
    }
    VYX_RETURN_IF_FAILED(Next());
    VYX_RETURN_IF_FAILED(vyx::ReadToken(parser_, value_, sizeof value_));
    return Next();
}

HRESULT Reader::Body(const FoldedPath& path, int depth) {
    // The root entry's body is depth 1, and a body at exactly the limit is still read.
    if (depth > vyx::kMaxBodyDepth) {
        return DISP_E_EXCEPTION;
    }
    out_.deepest = depth > out_.deepest ? depth : out_.deepest;
    // Reads the first item's first token. From here every item must leave token_ on the token
    // after it, or the loop would take up the next item in the wrong place.
    VYX_RETURN_IF_FAILED(Next());
    for (;;) {
        if (token_[0] == '}') {
            return S_OK;
        }
        bool afterDelete = false;
        if (IsWord(token_, "Delete") || IsWord(token_, "ForceRemove")) {
            const bool isDelete = IsWord(token_, "Delete");
            VYX_RETURN_IF_FAILED(Next());
            // When registering, the name is recorded as a deleted tree. Delete ends its item
            // there, while ForceRemove falls through with the same token to create the key again.
            // When unregistering, neither word records a deletion; Delete is remembered just to
            // refuse a body.
            if (registering_) {
                if (!IsKeyName(token_)) {
                    return DISP_E_EXCEPTION;
                }
                if (!IsNeverDeleted(token_)) {
                    out_.deletedTrees.insert(Named(path));
                }
                if (isDelete) {
                    VYX_RETURN_IF_FAILED(NextPastAssignment());
                    if (OpensBody(token_)) {
                        return DISP_E_EXCEPTION;
                    }
                    continue;
                }
            } else {
                afterDelete = isDelete;
            }
        }
        bool noRemove = false;
        if (IsWord(token_, "NoRemove")) {
            noRemove = true;
            // When unregistering, "Delete NoRemove K { X }" may therefore have its body, while
            // "Delete K { X }" may not.
            afterDelete = false;
            VYX_RETURN_IF_FAILED(Next());
        }
        if (IsWord(token_, "Val")) {
            VYX_RETURN_IF_FAILED(ValueItem(path));
            continue;
        }
        if (!IsKeyName(token_)) {
            return DISP_E_EXCEPTION;
        }
        VYX_RETURN_IF_FAILED(registering_ ? RegisterKeyItem(path, depth)
                                          : UnregisterKeyItem(path, depth, noRemove, afterDelete));
    }
}

HRESULT Reader::ValueItem(const FoldedPath& path) {
    VYX_RETURN_IF_FAILED(vyx::ReadToken(parser_, valueName_, sizeof valueName_));
    const std::wstring valueName = FoldAnsiName(valueName_);
    // Recorded before the equals sign is checked, so a malformed item still leaves its name in the
    // reading.
    out_.values.insert({path, valueName});
    VYX_RETURN_IF_FAILED(Next());
    if (token_[0] != '=') {
        return DISP_E_EXCEPTION;
    }
    VYX_RETURN_IF_FAILED(registering_ ? WriteValue(path, valueName) : PassAssignment());
    // Refuses a body after a value in both modes, as in "val V = s 'x' { Inner }".
    return OpensBody(token_) ? DISP_E_EXCEPTION : S_OK;
}

// The assignment's type and value, then the next token; the registry's answer
// to the write is looked at by the interpreter, but no key of the sandbox
// refuses a write.
HRESULT Reader::WriteValue(const FoldedPath& key, const std::wstring& valueName) {
    out_.values.insert({key, valueName});
    VYX_RETURN_IF_FAILED(vyx::ReadToken(parser_, type_, sizeof type_));
    const bool text = IsWord(type_, "S"), number = IsWord(type_, "D"), binary = IsWord(type_, "B");
    if (!text && !number && !binary) {
        return DISP_E_EXCEPTION;
    }
    VYX_RETURN_IF_FAILED(vyx::ReadToken(parser_, value_, sizeof value_));
    if (number) {
        ULONG converted = 0;
        std::wstring wide = vyxtest::Widen(value_);
        // The conversion's own failure is the result: 4294967296 is one past the largest 32-bit
        // unsigned number and overflows, and 'x' is no number at all.
        VYX_RETURN_IF_FAILED(::VarUI4FromStr(wide.data(), 0, 0, &converted));
    }
    // Two characters stand for one byte, so "abc" fails with E_FAIL, unlike an unknown type, which
    // gives DISP_E_EXCEPTION.
    if (binary && ::lstrlenA(value_) % 2 != 0) {
        return E_FAIL;
    }
    return Next();
}

HRESULT Reader::RegisterKeyItem(const FoldedPath& path, int depth) {
    const FoldedPath key = Named(path);
    out_.keys.insert(key);
    // Such a key can be neither opened (it cannot exist) nor created.
    if (vyxtest::Widen(token_).size() > kLongestKeyName) {
        return DISP_E_EXCEPTION;
    }
    VYX_RETURN_IF_FAILED(Next());
    if (token_[0] == '=') {
        // An assignment directly after a key's name sets the key's default value, recorded under
        // an empty name.
        VYX_RETURN_IF_FAILED(WriteValue(key, L""));
    }
    if (OpensBody(token_)) {
        VYX_RETURN_IF_FAILED(Body(key, depth + 1));
        // Steps past the closing brace on which Body stopped; otherwise the enclosing Body would
        // take it for its own end.
        VYX_RETURN_IF_FAILED(Next());
    }
    return S_OK;
}

HRESULT Reader::UnregisterKeyItem(const FoldedPath& path, int depth, bool noRemove,
                                  bool afterDelete) {
    const FoldedPath key = Named(path);
    out_.keys.insert(key);
    (noRemove ? out_.markedKeys : out_.unmarkedKeys).insert(key);
    // Unlike registration, this accepts any type: "K = q 'x'" fails when registering but is passed
    // over here.
    VYX_RETURN_IF_FAILED(NextPastAssignment());
    if (!OpensBody(token_)) {
        return S_OK;
    }
    if (afterDelete) {
        return DISP_E_EXCEPTION;
    }
    VYX_RETURN_IF_FAILED(Body(key, depth + 1));
    VYX_RETURN_IF_FAILED(Next());
    // A key that still holds subkeys after its body keeps the token after it
    // as the next item; any other passes an assignment there over.
    if (token_[0] == '=') {
        // Which of the two happens depends on the registry's contents, which this reading does not
        // know. It marks the outcome undecided and carries on as if the assignment were passed
        // over.
        out_.decided = false;
        return PassAssignment();
    }
    return S_OK;
}

} // namespace

std::wstring FoldName(const std::wstring& name) {
    std::wstring folded = name;
    if (!folded.empty()) {
        ::CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    }
    return folded;
}

std::wstring FoldAnsiName(const std::string& name) {
    return FoldName(vyxtest::Widen(name));
}

// The empty path is the root entry's key, so its children get no leading backslash: "FOO" below it
// stays "FOO", and "BAR" below that is "FOO\BAR".
FoldedPath Below(const FoldedPath& parent, const std::wstring& foldedName) {
    return parent.empty() ? foldedName : parent + L"\\" + foldedName;
}

// The backslash test keeps siblings with a common prefix apart: "FOO\BAR" is within "FOO", but
// "FOOBAR" is not, since its fourth character is 'B'.
bool IsWithin(const FoldedPath& path, const FoldedPath& ancestor) {
    return path.size() >= ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
           (path.size() == ancestor.size() || path[ancestor.size()] == L'\\');
}

ScriptReading ReadScript(const std::string& text, vyx::ReplacementMap* map, bool registering) {
    ScriptReading reading;
    vyx::RegistryScriptParser parser{nullptr, map};
    char* expanded = nullptr;
    const HRESULT expansion = vyx::ExpandVariables(parser, text.c_str(), &expanded);
    if (FAILED(expansion)) {
        reading.result = expansion;
        return reading;
    }
    Reader reader(expanded, registering, reading);
    const HRESULT result = reader.Script();
    // Freed only after Script returns, because the parser's cursor points into this buffer; the
    // recorded paths and names are strings of their own.
    vyx::platform::CoTaskMemFree(expanded);
    // An undecided reading keeps the default result, so callers must look at `decided` before
    // comparing results.
    if (reading.decided) {
        reading.result = result;
    }
    return reading;
}

} // namespace fuzz
