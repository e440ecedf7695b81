#include "agent/ansi_path.h"

#include "framework/exact_ansi.h"
#include "framework/result.h"
#include "framework/server_module.h"

namespace vyx::agent {

namespace {

// True when a character other than NUL follows the first NUL within the
// BSTR's length. The conversion reads only up to that NUL, so the call would
// act on a shorter name than the caller gave, one that a check of the whole
// string (its extension, say) never saw. NULs alone behind the text are the
// spare room of a buffer allocated larger than its text, and harmless.
bool HasTextAfterNul(BSTR text) {
    const UINT length = ::SysStringLen(text);
    UINT index = 0;
    while (index < length && text[index] != L'\0') {
        ++index;
    }
    for (; index < length; ++index) {
        if (text[index] != L'\0') {
            return true;
        }
    }
    return false;
}

// S_OK for a conversion that gave exactly the argument's text; else
// kNotExactInCodePage, or E_FAIL when the conversion itself failed.
HRESULT ConversionResult(const AnsiConversion& conversion) {
    if (!conversion.exact) {
        return kNotExactInCodePage;
    }
    return conversion.size == 0 ? E_FAIL : S_OK;
}

} // namespace

HRESULT PrepareAnsiPaths(const BSTR* arguments, AnsiPath* paths, unsigned count) {
    if (count > kMostAnsiArguments) {
        return E_INVALIDARG;
    }
    for (unsigned i = 0; i < count; ++i) {
        VYX_RETURN_HR_IF(E_INVALIDARG, arguments[i] == nullptr);
    }
    for (unsigned i = 0; i < count; ++i) {
        VYX_RETURN_HR_IF(E_INVALIDARG, HasTextAfterNul(arguments[i]));
    }

    AnsiConversion sizes[kMostAnsiArguments];
    for (unsigned i = 0; i < count; ++i) {
        sizes[i] = ConvertToAnsiExactly(arguments[i], nullptr, 0);
    }
    for (unsigned i = 0; i < count; ++i) {
        VYX_RETURN_IF_FAILED(ConversionResult(sizes[i]));
    }

    for (unsigned i = 0; i < count; ++i) {
        paths[i].buffer_.reset(
            static_cast<char*>(ModuleAlloc(static_cast<DWORD>(sizes[i].size) + 1)));
        VYX_RETURN_HR_IF(E_FAIL, !paths[i].buffer_);
    }

    // The output size is the queried size, not the buffer's: the conversion
    // must find exactly the room it asked for.
    for (unsigned i = 0; i < count; ++i) {
        const AnsiConversion converted =
            ConvertToAnsiExactly(arguments[i], paths[i].buffer_.get(), sizes[i].size);
        VYX_RETURN_IF_FAILED(ConversionResult(converted));
    }
    return S_OK;
}

} // namespace vyx::agent
