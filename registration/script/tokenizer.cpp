#include "framework/result.h"
#include "registration/script/registry_script_parser.h"

#include <string.h>

namespace vyx {

namespace {

constexpr char kQuote = '\'';

bool IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Copies the whole character at the cursor and steps past it, if the token
// still has room: the bytes copied so far plus two must stay below the
// capacity. The second test only matters for code pages whose characters can
// be longer than two bytes; it keeps room for the terminator there too.
bool CopyCharacter(RegistryScriptParser& parser, char* destination, int capacity, int& copied) {
    const char* next = ::CharNextA(parser.cursor);
    const int size = static_cast<int>(next - parser.cursor);
    if (copied + 2 >= capacity || copied + size >= capacity) {
        return false;
    }
    memcpy(destination + copied, parser.cursor, size);
    copied += size;
    parser.cursor = next;
    return true;
}

// Leaves the cursor on the closing quote.
HRESULT CopyQuotedToken(RegistryScriptParser& parser, char* destination, int capacity,
                        int& copied) {
    for (;;) {
        VYX_RETURN_HR_IF(DISP_E_EXCEPTION, *parser.cursor == '\0');
        if (*parser.cursor == kQuote) {
            if (parser.cursor[1] != kQuote) {
                return S_OK;
            }
            ++parser.cursor; // a doubled quote stands for one
        }
        VYX_RETURN_HR_IF(DISP_E_EXCEPTION, !CopyCharacter(parser, destination, capacity, copied));
    }
}

HRESULT CopyBareToken(RegistryScriptParser& parser, char* destination, int capacity, int& copied) {
    while (*parser.cursor != '\0' && !IsBlank(*parser.cursor)) {
        VYX_RETURN_HR_IF(DISP_E_EXCEPTION, !CopyCharacter(parser, destination, capacity, copied));
    }
    return S_OK;
}

} // namespace

void SkipBlanks(RegistryScriptParser& parser) {
    while (IsBlank(*parser.cursor)) {
        parser.cursor = ::CharNextA(parser.cursor);
    }
}

HRESULT ReadToken(RegistryScriptParser& parser, char* destination, int capacity) {
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, capacity < 1);
    destination[0] = '\0';
    SkipBlanks(parser);
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, *parser.cursor == '\0');

    int copied = 0;
    HRESULT result;
    if (*parser.cursor == kQuote) {
        ++parser.cursor;
        result = CopyQuotedToken(parser, destination, capacity, copied);
        if (SUCCEEDED(result)) {
            ++parser.cursor; // past the closing quote
        }
    } else {
        result = CopyBareToken(parser, destination, capacity, copied);
    }
    // Terminated on failure too, so that no caller ever sees an open string.
    destination[copied] = '\0';
    return result;
}

} // namespace vyx
