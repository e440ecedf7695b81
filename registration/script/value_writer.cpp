#include "registration/script/value_writer.h"

#include "framework/platform.h"
#include "framework/result.h"

#include <string.h>

namespace vyx {

namespace {

// A value the registry refuses (a key that may only be read, a full registry)
// fails the item with the registry's error: a registration that left out a
// value it names is no registration.
HRESULT SetValue(HKEY key, const char* valueName, DWORD type, const BYTE* data, DWORD size) {
    return HresultFromRegistryStatus(::RegSetValueExA(key, valueName, 0, type, data, size));
}

HRESULT WriteString(HKEY key, const char* valueName, const char* text) {
    return SetValue(key, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text),
                    static_cast<DWORD>(::lstrlenA(text)) + 1);
}

HRESULT WriteNumber(HKEY key, const char* valueName, const char* text) {
    wchar_t wide[kTokenBufferSize];
    if (platform::MultiByteToWideChar(CP_ACP, 0, text, -1, wide, kTokenBufferSize) == 0) {
        return HresultFromLastError(::GetLastError(), E_FAIL);
    }
    ULONG number = 0;
    // A text that is no number fails the item rather than writing 0.
    VYX_RETURN_IF_FAILED(::VarUI4FromStr(wide, 0, 0, &number));
    const DWORD data = number;
    return SetValue(key, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

HRESULT WriteBinary(HKEY key, const char* valueName, const char* digits) {
    const int digitCount = ::lstrlenA(digits);
    VYX_RETURN_HR_IF(E_FAIL, digitCount % 2 != 0);
    BYTE bytes[kTokenBufferSize / 2];
    memset(bytes, 0, sizeof bytes);
    for (int index = 0; index < digitCount; ++index) {
        const int digit = HexDigitValue(digits[index]);
        bytes[index / 2] |= static_cast<BYTE>(index % 2 == 0 ? digit << 4 : digit);
    }
    return SetValue(key, valueName, REG_BINARY, bytes, static_cast<DWORD>(digitCount / 2));
}

} // namespace

bool FindValueType(const char* letter, VARTYPE* variantType) {
    for (const ValueTypeEntry& row : kValueTypeTable) {
        if (::lstrcmpiA(row.letter, letter) == 0) {
            *variantType = row.variantType;
            return true;
        }
    }
    return false;
}

int HexDigitValue(char character) {
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    return 0;
}

HRESULT WriteValue(RegistryScriptParser& parser, HKEY key, const char* valueName,
                   char* tokenBuffer) {
    char typeLetter[kTokenBufferSize];
    VYX_RETURN_IF_FAILED(ReadToken(parser, typeLetter, kTokenBufferSize));
    VARTYPE variantType = VT_EMPTY;
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, !FindValueType(typeLetter, &variantType));
    char text[kTokenBufferSize];
    VYX_RETURN_IF_FAILED(ReadToken(parser, text, kTokenBufferSize));

    switch (variantType) {
    case VT_BSTR:
        VYX_RETURN_IF_FAILED(WriteString(key, valueName, text));
        break;
    case VT_UI4:
        VYX_RETURN_IF_FAILED(WriteNumber(key, valueName, text));
        break;
    default:
        VYX_RETURN_IF_FAILED(WriteBinary(key, valueName, text));
        break;
    }
    return ReadToken(parser, tokenBuffer, kTokenBufferSize);
}

HRESULT PassAssignment(RegistryScriptParser& parser, char* tokenBuffer) {
    if (tokenBuffer[0] != '=') {
        return S_OK;
    }
    VYX_RETURN_IF_FAILED(ReadToken(parser, tokenBuffer, kTokenBufferSize));
    char value[kTokenBufferSize];
    VYX_RETURN_IF_FAILED(ReadToken(parser, value, kTokenBufferSize));
    return ReadToken(parser, tokenBuffer, kTokenBufferSize);
}

} // namespace vyx
