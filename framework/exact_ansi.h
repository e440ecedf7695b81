#pragma once
// Conversion of UTF-16 text to the system's ANSI code page that either gives
// back exactly the characters it was given or says that it cannot.
//
// With no flags the platform's conversion replaces what the code page lacks:
// by a look-alike from its best-fit table (a full-width backslash becomes
// '\', a letter with an accent its plain letter) or by the default character.
// A name converted that way names another file or key than the one the caller
// checked. Here every such replacement is reported instead: outside UTF-8 with
// WC_NO_BEST_FIT_CHARS and the used-default flag, and where the system code
// page is UTF-8 (which allows neither) with WC_ERR_INVALID_CHARS, which refuses
// a lone surrogate, the one thing UTF-8 cannot carry.

#include <windows.h>

namespace vyx {

// HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION): a text that the ANSI code
// page cannot carry exactly.
constexpr HRESULT kNotExactInCodePage = static_cast<HRESULT>(0x80070459u);

struct AnsiConversion {
    int size;    // bytes written, or needed with no buffer, counting the NUL; 0 on failure
    bool exact;  // false: some character would not come back the same
    DWORD error; // GetLastError() right after a failed conversion, else 0
};

// `text` up to its first NUL, converted into `buffer` of `bufferSize` bytes, or
// only measured when `buffer` is null (and `bufferSize` 0).
AnsiConversion ConvertToAnsiExactly(const wchar_t* text, char* buffer, int bufferSize);

} // namespace vyx
