#pragma once
// Conversion of UTF-16 text to an 8-bit code page of the system (the ANSI one,
// or the OEM one that the file functions may read names in) that either gives
// back exactly the characters it was given or says that it cannot.
//
// With no flags the platform's conversion replaces what the code page lacks:
// by a look-alike from its best-fit table (a full-width backslash becomes
// '\', a letter with an accent its plain letter) or by the default character.
// A name converted that way names another file or key than the one the caller
// checked. Here every such replacement is reported instead: outside UTF-8 with
// WC_NO_BEST_FIT_CHARS and the used-default flag, and where the code page is
// UTF-8 (which allows neither) with WC_ERR_INVALID_CHARS, which refuses a lone
// surrogate, the one thing UTF-8 cannot carry.

#include <windows.h>

namespace vyx {

// HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION): a text that the code page
// cannot carry exactly.
constexpr HRESULT kNotExactInCodePage = static_cast<HRESULT>(0x80070459u);

struct AnsiConversion {
    int size;    // bytes written, or needed with no buffer, counting the NUL; 0 on failure
    bool exact;  // false: some character would not come back the same
    DWORD error; // GetLastError() right after a failed conversion, else 0
};

// The code page that this process's "A" file functions read names in: the
// ANSI one, or the OEM one once the process called SetFileApisToOEM.
UINT FileApisCodePage();

// The first `length` UTF-16 units of `text` (which must hold no NUL among
// them) converted to `codePage` into `buffer` of `bufferSize` bytes, followed
// by a NUL; or only measured when `buffer` is null (and `bufferSize` 0). The
// buffer must have room for the measured size, terminator included.
AnsiConversion ConvertExactly(UINT codePage, const wchar_t* text, int length, char* buffer,
                              int bufferSize);

} // namespace vyx
