#include "framework/exact_ansi.h"

#include "framework/platform.h"

namespace vyx {

AnsiConversion ConvertToAnsiExactly(const wchar_t* text, char* buffer, int bufferSize) {
    if (::GetACP() == CP_UTF8) {
        // Every character but a lone surrogate has a UTF-8 form of its own.
        // CP_UTF8 is named outright: WC_ERR_INVALID_CHARS is documented for it.
        const int size = platform::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1,
                                                       buffer, bufferSize, nullptr, nullptr);
        if (size != 0) {
            return {size, true, 0};
        }
        const DWORD error = ::GetLastError();
        return {0, error != ERROR_NO_UNICODE_TRANSLATION, error};
    }
    BOOL usedDefault = FALSE;
    const int size = platform::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, buffer,
                                                   bufferSize, nullptr, &usedDefault);
    if (size == 0) {
        return {0, true, ::GetLastError()};
    }
    return {size, usedDefault == FALSE, 0};
}

} // namespace vyx
