#include "agent/ansi_path.h"

#include "framework/exact_ansi.h"
#include "framework/result.h"
#include "framework/server_module.h"

namespace vyx::agent {

namespace {

// The units of the text the caller gave: those that the BSTR's length prefix
// counts, up to the first NUL among them. What the buffer holds beyond the
// prefix is no part of the string, whatever the caller checked, and an in
// process caller may hand over a buffer whose prefix is shorter than its text.
//
// `textAfterNul` tells whether a character other than NUL follows the first NUL
// within the BSTR's length. The copy holds only the text before that NUL, so
// the call would act on a shorter name than the caller gave, one that a check
// of the whole string (its extension, say) never saw. NULs alone behind the
// text are the spare room of a buffer allocated larger than its text, and
// harmless.
struct CallerText {
    UINT length;
    bool textAfterNul;
};

CallerText ReadCallerText(BSTR text) {
    const UINT length = ::SysStringLen(text);
    UINT index = 0;
    while (index < length && text[index] != L'\0') {
        ++index;
    }
    for (UINT rest = index; rest < length; ++rest) {
        if (text[rest] != L'\0') {
            return {index, true};
        }
    }
    return {index, false};
}

// The file functions read names in their own code page; the registry always
// in the ANSI one.
UINT CodePageFor(ArgumentKind kind) {
    return kind == ArgumentKind::FileName ? FileApisCodePage() : ::GetACP();
}

bool IsName(ArgumentKind kind) {
    return kind != ArgumentKind::RegistryText;
}

// S_OK for a conversion that gave exactly the argument's text; else
// kNotExactInCodePage, or E_FAIL when the conversion itself failed.
HRESULT ConversionResult(const AnsiConversion& conversion) {
    if (!conversion.exact) {
        return kNotExactInCodePage;
    }
    return conversion.size == 0 ? E_FAIL : S_OK;
}

// The conversion's size counts the terminator; the limit does not.
HRESULT LengthResult(ArgumentKind kind, const AnsiConversion& conversion) {
    return IsName(kind) && conversion.size - 1 > kLongestNameBytes ? kNameTooLong : S_OK;
}

} // namespace

HRESULT PrepareAnsiPaths(const BSTR* arguments, const ArgumentKind* kinds, AnsiPath* paths,
                         unsigned count) {
    if (count > kMostAnsiArguments) {
        return E_INVALIDARG;
    }
    for (unsigned i = 0; i < count; ++i) {
        VYX_RETURN_HR_IF(E_INVALIDARG, arguments[i] == nullptr);
    }
    CallerText texts[kMostAnsiArguments];
    for (unsigned i = 0; i < count; ++i) {
        texts[i] = ReadCallerText(arguments[i]);
        VYX_RETURN_HR_IF(E_INVALIDARG, texts[i].textAfterNul);
    }

    // A short text is converted at once into its own buffer, which measures it
    // too; a longer one is measured. The code page is read once, so that the
    // measure and the later conversion of a longer text use the same one.
    UINT codePages[kMostAnsiArguments];
    AnsiConversion sizes[kMostAnsiArguments];
    for (unsigned i = 0; i < count; ++i) {
        codePages[i] = CodePageFor(kinds[i]);
        const int length = static_cast<int>(texts[i].length);
        if (texts[i].length <= kStackCopyUnits) {
            sizes[i] = ConvertExactly(codePages[i], arguments[i], length, paths[i].onStack_,
                                      kStackCopyBytes);
            paths[i].text_ = paths[i].onStack_;
        } else {
            sizes[i] = ConvertExactly(codePages[i], arguments[i], length, nullptr, 0);
        }
    }
    for (unsigned i = 0; i < count; ++i) {
        VYX_RETURN_IF_FAILED(ConversionResult(sizes[i]));
        VYX_RETURN_IF_FAILED(LengthResult(kinds[i], sizes[i]));
    }

    for (unsigned i = 0; i < count; ++i) {
        if (texts[i].length > kStackCopyUnits) {
            paths[i].buffer_.reset(
                static_cast<char*>(ModuleAlloc(static_cast<DWORD>(sizes[i].size) + 1)));
            VYX_RETURN_HR_IF(E_FAIL, !paths[i].buffer_);
        }
    }

    // The output size is the measured size, not the buffer's: the conversion
    // must find exactly the room it asked for.
    for (unsigned i = 0; i < count; ++i) {
        if (texts[i].length > kStackCopyUnits) {
            const AnsiConversion converted =
                ConvertExactly(codePages[i], arguments[i], static_cast<int>(texts[i].length),
                               paths[i].buffer_.get(), sizes[i].size);
            VYX_RETURN_IF_FAILED(ConversionResult(converted));
            paths[i].text_ = paths[i].buffer_.get();
        }
    }
    return S_OK;
}

} // namespace vyx::agent
