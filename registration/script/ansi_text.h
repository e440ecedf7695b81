#pragma once
// The ANSI form of a UTF-16 string, in the system code page, for as long as
// the object lives. Short texts stay on the stack; longer ones (more than a
// doubled MAX_PATH) go to COM task memory, so that no caller's string can
// overflow the stack.

#include <windows.h>

#include "framework/owners.h"

namespace vyx {

class AnsiText {
public:
    AnsiText() = default;
    AnsiText(const AnsiText&) = delete;
    AnsiText& operator=(const AnsiText&) = delete;

    // Converts `wide` (zero-terminated) with WideCharToMultiByte, CP_ACP, no
    // flags, no default character, into length * 2 + 2 bytes. E_OUTOFMEMORY,
    // or the conversion's error as an HRESULT (E_FAIL when it gives none).
    HRESULT Convert(const wchar_t* wide);

    const char* text() const { return text_; }
    int length() const { return length_; }

private:
    static constexpr int kStackBytes = 2 * 2 * MAX_PATH + 2;

    char stack_[kStackBytes];
    UniqueTaskMemory<char> heap_;
    const char* text_ = "";
    int length_ = 0;
};

} // namespace vyx
