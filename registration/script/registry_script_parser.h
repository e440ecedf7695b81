#pragma once
// The front end of the registry script interpreter: the state of one run,
// variable expansion and the tokenizer.
//
// The script is ANSI text in the system code page and is stepped one whole
// character at a time (CharNextA), so a double-byte character is never split.

#include <windows.h>

namespace vyx {

class ReplacementMap;

struct RegistryScriptParser {
    // The reading position: null until a run starts, then inside the text
    // being expanded or, during the run, the expanded text.
    const char* cursor;
    ReplacementMap* replacements; // not owned
};

// Size of the run's shared token buffer, and of the other buffers that hold a
// whole token.
constexpr int kTokenBufferSize = 4096;

// Builds the text that is parsed: `text` with every "%name%" replaced by its
// value from parser.replacements and every "%%" by "%". On success *expanded is
// the new zero-terminated text, which the caller releases with CoTaskMemFree;
// on failure it is null. E_OUTOFMEMORY, E_FAIL (name longer than 31 bytes) or
// DISP_E_EXCEPTION (no closing "%", unknown name).
HRESULT ExpandVariables(RegistryScriptParser& parser, const char* text, char** expanded);

// Moves the cursor past tabs, line feeds, carriage returns and spaces.
void SkipBlanks(RegistryScriptParser& parser);

// Reads the next token, zero-terminated, into `destination` of `capacity`
// bytes. A quoted token ('...', with '' for one quote) loses its quotes; any
// other token runs up to the next blank or the end of the text. Before each
// character is copied, the bytes copied so far plus two must stay below
// `capacity`. S_OK, or DISP_E_EXCEPTION when no token is left, a quote is not
// closed or the token does not fit.
HRESULT ReadToken(RegistryScriptParser& parser, char* destination, int capacity);

} // namespace vyx
