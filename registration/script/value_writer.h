#pragma once
// Value assignments of the registry script: "= type value", where the type
// letter picks how the value's text is stored.

#include <windows.h>
#include <oleauto.h>

#include "registration/script/registry_script_parser.h"

namespace vyx {

struct ValueTypeEntry {
    const char* letter;
    VARTYPE variantType;
};

constexpr ValueTypeEntry kValueTypeTable[] = {
    {"S", VT_BSTR}, // REG_SZ: the text and its terminator
    {"D", VT_UI4},  // REG_DWORD: the text as an unsigned 32-bit number
    {"B", VT_UI1},  // REG_BINARY: the text as pairs of hexadecimal digits
};

// The variant type of the first row whose letter equals `letter` without
// regard to case; false when none does.
bool FindValueType(const char* letter, VARTYPE* variantType);

// 0 to 15 for a hexadecimal digit of either case; 0 for any other character.
int HexDigitValue(char character);

// Reads the type and value tokens after an "=" and writes the value into `key`
// (`valueName` null: the unnamed default value), then reads the next token into
// tokenBuffer. DISP_E_EXCEPTION (unreadable token, unknown type), E_FAIL (odd
// count of hexadecimal digits), the number conversion's error, or the
// registry's refusal of the write as an HRESULT of the Win32 facility.
HRESULT WriteValue(RegistryScriptParser& parser, HKEY key, const char* valueName,
                   char* tokenBuffer);

// When the token in tokenBuffer begins with "=", reads past the type and value
// tokens and reads the next token into tokenBuffer; otherwise reads nothing.
HRESULT PassAssignment(RegistryScriptParser& parser, char* tokenBuffer);

} // namespace vyx
