#include "framework/exact_ansi.h"

#include "framework/platform.h"

namespace vyx {

namespace {

// The text's bytes; with a length given (not -1) the platform reads exactly
// those units and writes no NUL of its own.
AnsiConversion ConvertUnits(UINT codePage, const wchar_t* text, int length, char* buffer,
                            int bufferSize) {
    if (codePage == CP_UTF8) {
        // Every character but a lone surrogate has a UTF-8 form of its own.
        // CP_UTF8 is named outright: WC_ERR_INVALID_CHARS is documented for it.
        const int size = platform::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length,
                                                       buffer, bufferSize, nullptr, nullptr);
        if (size != 0) {
            return {size, true, 0};
        }
        const DWORD error = ::GetLastError();
        return {0, error != ERROR_NO_UNICODE_TRANSLATION, error};
    }
    BOOL usedDefault = FALSE;
    const int size = platform::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, length,
                                                   buffer, bufferSize, nullptr, &usedDefault);
    if (size == 0) {
        return {0, true, ::GetLastError()};
    }
    return {size, usedDefault == FALSE, 0};
}

} // namespace

UINT FileApisCodePage() {
    return ::AreFileApisANSI() ? ::GetACP() : ::GetOEMCP();
}

AnsiConversion ConvertExactly(UINT codePage, const wchar_t* text, int length, char* buffer,
                              int bufferSize) {
    const bool measuring = buffer == nullptr;
    if (!measuring && bufferSize < 1) {
        return {0, true, ERROR_INSUFFICIENT_BUFFER};
    }
    if (length == 0) {
        // The platform refuses a length of 0: the empty text goes as its
        // terminator alone, which the platform then counts and writes.
        return ConvertUnits(codePage, L"", -1, buffer, bufferSize);
    }
    // Room for the text's bytes, the terminator kept apart. With a buffer the
    // room must not be 0: to the platform an output size of 0 means "measure".
    const int room = measuring ? 0 : bufferSize - 1;
    if (!measuring && room == 0) {
        return {0, true, ERROR_INSUFFICIENT_BUFFER};
    }
    AnsiConversion converted = ConvertUnits(codePage, text, length, buffer, room);
    if (converted.size == 0) {
        return converted;
    }
    if (!measuring) {
        buffer[converted.size] = '\0';
    }
    ++converted.size;
    return converted;
}

} // namespace vyx
