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

} // namespace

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
