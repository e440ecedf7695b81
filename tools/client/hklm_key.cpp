#include "tools/client/hklm_key.h"

#include <cwctype>
#include <string_view>

namespace vyxclient {

namespace {

bool EqualIgnoringCase(std::wstring_view text, std::wstring_view other) {
    if (text.size() != other.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::towupper(text[i]) != std::towupper(other[i])) {
            return false;
        }
    }
    return true;
}

// `key` is `root`, or begins with it and a backslash.
bool BeginsWithRoot(std::wstring_view key, std::wstring_view root) {
    return EqualIgnoringCase(key.substr(0, root.size()), root) &&
           (key.size() == root.size() || key[root.size()] == L'\\');
}

constexpr std::wstring_view kOtherRoots[] = {
    L"HKEY_CURRENT_USER",
    L"HKCU",
    L"HKEY_CLASSES_ROOT",
    L"HKCR",
    L"HKEY_USERS",
    L"HKU",
    L"HKEY_CURRENT_CONFIG",
    L"HKCC",
    L"HKEY_PERFORMANCE_DATA",
    L"HKEY_DYN_DATA",
};

} // namespace

std::wstring OtherRootOf(const std::wstring& key) {
    for (std::wstring_view root : kOtherRoots) {
        if (BeginsWithRoot(key, root)) {
            return std::wstring(root);
        }
    }
    return {};
}

std::wstring SlashedKeyWarning(const std::wstring& key) {
    if (key.find(L'/') == std::wstring::npos) {
        return {};
    }
    return L"vyxfsa-client: warning: KEY " + key +
           L" holds a \"/\", which the registry keeps as part of a key's name: it separates "
           L"no keys (\\ does)";
}

std::wstring KeyBelowLocalMachine(const std::wstring& key) {
    for (std::wstring_view root :
         {std::wstring_view(L"HKEY_LOCAL_MACHINE"), std::wstring_view(L"HKLM")}) {
        std::wstring_view head = std::wstring_view(key).substr(0, root.size());
        if (!EqualIgnoringCase(head, root)) {
            continue;
        }
        if (key.size() == root.size()) {
            return {};
        }
        if (key[root.size()] == L'\\') {
            return key.substr(root.size() + 1);
        }
    }
    return key;
}

} // namespace vyxclient
