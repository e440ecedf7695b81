#include "registration/script/key_body.h"

#include "framework/owners.h"
#include "framework/result.h"
#include "registration/script/registry_operations.h"
#include "registration/script/value_writer.h"

namespace vyx {

namespace {

// A key or value name and its terminator, as the registry takes them.
constexpr int kNameBufferSize = 260;

bool IsWord(const char* token, const char* word) {
    return ::lstrcmpiA(token, word) == 0;
}

// Only a token that is exactly "{" opens a body: "{4A7C...}" is a key name.
bool OpensBody(const char* token) {
    return token[0] == '{' && token[1] == '\0';
}

bool ClosesBody(const char* token) {
    return token[0] == '}';
}

bool IsNeverDeleted(const char* name) {
    for (const char* neverDeleted : kNeverDeleteList) {
        if (::lstrcmpiA(neverDeleted, name) == 0) {
            return true;
        }
    }
    return false;
}

// A key name names one subkey: no backslash (looked for by whole characters,
// since 0x5C is also a trail byte of double-byte code pages), and not empty,
// since the registry reads "" as the parent key itself.
HRESULT CheckKeyName(const char* name) {
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, name[0] == '\0');
    for (const char* character = name; *character != '\0'; character = ::CharNextA(character)) {
        VYX_RETURN_HR_IF(DISP_E_EXCEPTION, *character == '\\');
    }
    return S_OK;
}

// Copies `name` whole into keyName; false when it does not fit. A name cut
// short would name another key, so such a key is never deleted.
bool CopyKeyName(char (&keyName)[kNameBufferSize], const char* name) {
    const int length = ::lstrlenA(name);
    if (length >= kNameBufferSize) {
        keyName[0] = '\0';
        return false;
    }
    ::lstrcpynA(keyName, name, kNameBufferSize);
    return true;
}

HRESULT RunBody(RegistryScriptParser& parser, char* tokenBuffer, HKEY parentKey, bool registering,
                bool skipping, int depth);

// One call of RunBody: one level of the key tree.
class BodyLevel {
public:
    BodyLevel(RegistryScriptParser& parser, char* tokenBuffer, HKEY parentKey, bool registering,
              bool skipping, int depth)
        : parser_(parser), token_(tokenBuffer), parentKey_(parentKey), registering_(registering),
          skipping_(skipping), skippingAtEntry_(skipping), depth_(depth) {}

    HRESULT Run();

private:
    HRESULT Next() { return ReadToken(parser_, token_, kTokenBufferSize); }
    HRESULT NextPastAssignment() {
        VYX_RETURN_IF_FAILED(Next());
        return PassAssignment(parser_, token_);
    }
    HRESULT RunNested(HKEY key, bool registering, bool skipping) {
        return RunBody(parser_, token_, key, registering, skipping, depth_ + 1);
    }
    // The handle counts as closed even when closing it fails.
    HRESULT CloseCurrentKey() {
        return currentKey_.reset() == ERROR_SUCCESS ? S_OK : DISP_E_EXCEPTION;
    }
    void DeleteCurrentKey(bool noRemove, bool nameFits) {
        if (!noRemove && nameFits) {
            ::RegDeleteKeyA(parentKey_, keyName_);
        }
    }

    HRESULT RunValueItem();
    HRESULT RunRegisterKeyItem();
    HRESULT RunUnregisterKeyItem(bool noRemove, bool afterDelete);

    RegistryScriptParser& parser_;
    char* token_;
    HKEY parentKey_;
    bool registering_;
    bool skipping_;
    bool skippingAtEntry_;
    int depth_;
    UniqueRegistryKey currentKey_;
    char keyName_[kNameBufferSize];
    char valueName_[kNameBufferSize];
};

HRESULT BodyLevel::Run() {
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, depth_ > kMaxBodyDepth);
    VYX_RETURN_IF_FAILED(Next());
    for (;;) {
        if (ClosesBody(token_)) {
            currentKey_.reset();
            return S_OK;
        }
        bool afterDelete = false;
        if (IsWord(token_, "Delete") || IsWord(token_, "ForceRemove")) {
            const bool isDelete = IsWord(token_, "Delete");
            VYX_RETURN_IF_FAILED(Next());
            if (registering_) {
                VYX_RETURN_IF_FAILED(CheckKeyName(token_));
                if (!IsNeverDeleted(token_)) {
                    DeleteTree(parentKey_, token_);
                }
                if (isDelete) {
                    VYX_RETURN_IF_FAILED(NextPastAssignment());
                    // A Delete item has no body; one here would land beneath an
                    // unrelated key.
                    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, OpensBody(token_));
                    continue;
                }
            } else {
                afterDelete = isDelete;
            }
        }
        bool noRemove = false;
        if (IsWord(token_, "NoRemove")) {
            noRemove = true;
            afterDelete = false;
            VYX_RETURN_IF_FAILED(Next());
        }
        if (IsWord(token_, "Val")) {
            VYX_RETURN_IF_FAILED(RunValueItem());
            continue;
        }
        VYX_RETURN_IF_FAILED(CheckKeyName(token_));
        if (registering_) {
            VYX_RETURN_IF_FAILED(RunRegisterKeyItem());
        } else {
            VYX_RETURN_IF_FAILED(RunUnregisterKeyItem(noRemove, afterDelete));
        }
    }
}

HRESULT BodyLevel::RunValueItem() {
    VYX_RETURN_IF_FAILED(ReadToken(parser_, valueName_, kNameBufferSize));
    VYX_RETURN_IF_FAILED(Next());
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, token_[0] != '=');
    if (registering_) {
        VYX_RETURN_IF_FAILED(WriteValue(parser_, parentKey_, valueName_, token_));
    } else {
        if (!skipping_) {
            ::RegDeleteValueA(parentKey_, valueName_);
        }
        VYX_RETURN_IF_FAILED(PassAssignment(parser_, token_));
    }
    // A value has no body; one here would land beneath an unrelated key.
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, OpensBody(token_));
    return S_OK;
}

HRESULT BodyLevel::RunRegisterKeyItem() {
    // A key that refuses all access may still let its values and subkeys be
    // written (all access also asks to change its security and owner); one that
    // may only be read is used read-only, for the subkeys beneath it, and the
    // first value write it refuses fails the run.
    if (OpenSubkey(currentKey_, parentKey_, token_, KEY_ALL_ACCESS) != ERROR_SUCCESS &&
        OpenSubkey(currentKey_, parentKey_, token_, KEY_READ | KEY_WRITE) != ERROR_SUCCESS &&
        OpenSubkey(currentKey_, parentKey_, token_, KEY_READ) != ERROR_SUCCESS) {
        HKEY created = nullptr;
        DWORD disposition = 0;
        VYX_RETURN_HR_IF(DISP_E_EXCEPTION,
                         platform::RegCreateKeyExA(parentKey_, token_, 0, nullptr,
                                                   REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                                   &created, &disposition) != ERROR_SUCCESS);
        VYX_RETURN_HR_IF(DISP_E_EXCEPTION, currentKey_.reset(created) != ERROR_SUCCESS);
    }
    VYX_RETURN_IF_FAILED(Next());
    if (token_[0] == '=') {
        VYX_RETURN_IF_FAILED(WriteValue(parser_, currentKey_.get(), nullptr, token_));
    }
    if (OpensBody(token_)) {
        VYX_RETURN_IF_FAILED(RunNested(currentKey_.get(), true, false));
        VYX_RETURN_IF_FAILED(Next());
    }
    return S_OK;
}

HRESULT BodyLevel::RunUnregisterKeyItem(bool noRemove, bool afterDelete) {
    // The body's value items delete through this handle, which a handle for
    // reading alone may not do; a key that may only be read is still handled,
    // its value deletions then failing unseen.
    if (!skipping_ &&
        OpenSubkey(currentKey_, parentKey_, token_, KEY_READ | KEY_SET_VALUE) != ERROR_SUCCESS &&
        OpenSubkey(currentKey_, parentKey_, token_, KEY_READ) != ERROR_SUCCESS) {
        skipping_ = true; // the key is missing or unreadable: its item touches nothing
    }
    const bool nameFits = CopyKeyName(keyName_, token_);

    if (!skipping_ && !HoldsSubkeys(currentKey_.get()) && !HoldsNamedValues(currentKey_.get())) {
        // Nothing beneath the key that its body could remove first.
        VYX_RETURN_IF_FAILED(CloseCurrentKey());
        DeleteCurrentKey(noRemove, nameFits);
        VYX_RETURN_IF_FAILED(NextPastAssignment());
        if (OpensBody(token_)) {
            VYX_RETURN_HR_IF(DISP_E_EXCEPTION, afterDelete);
            VYX_RETURN_IF_FAILED(RunNested(nullptr, false, true));
            VYX_RETURN_IF_FAILED(NextPastAssignment());
        }
        return S_OK;
    }

    VYX_RETURN_IF_FAILED(NextPastAssignment());
    if (OpensBody(token_)) {
        VYX_RETURN_HR_IF(DISP_E_EXCEPTION, afterDelete);
        VYX_RETURN_IF_FAILED(RunNested(skipping_ ? nullptr : currentKey_.get(), false, skipping_));
        if (skipping_) {
            skipping_ = skippingAtEntry_;
            return NextPastAssignment();
        }
        if (HoldsSubkeys(currentKey_.get())) {
            return Next();
        }
        VYX_RETURN_IF_FAILED(CloseCurrentKey());
        DeleteCurrentKey(noRemove, nameFits);
        return NextPastAssignment();
    }

    // No body: the token in hand already belongs to the next item.
    if (skipping_) {
        skipping_ = skippingAtEntry_;
        return S_OK;
    }
    if (HoldsSubkeys(currentKey_.get())) {
        return S_OK;
    }
    VYX_RETURN_IF_FAILED(CloseCurrentKey());
    DeleteCurrentKey(noRemove, nameFits);
    return S_OK;
}

HRESULT RunBody(RegistryScriptParser& parser, char* tokenBuffer, HKEY parentKey, bool registering,
                bool skipping, int depth) {
    BodyLevel level(parser, tokenBuffer, parentKey, registering, skipping, depth);
    return level.Run();
}

} // namespace

HRESULT RunKeyBody(RegistryScriptParser& parser, char* tokenBuffer, HKEY parentKey,
                   bool registering, bool skipping) {
    return RunBody(parser, tokenBuffer, parentKey, registering, skipping, 1);
}

} // namespace vyx
