#pragma once
// The executor of one bracketed body of a registry script, in register or in
// unregister mode.

#include <windows.h>

#include "registration/script/registry_script_parser.h"

namespace vyx {

// Names that a ForceRemove mark or a Delete item never deletes, at any depth.
constexpr const char* kNeverDeleteList[] = {"CLSID", "TYPELIB"};

// Bodies nest at most this deep, as registry keys do; a deeper body fails with
// DISP_E_EXCEPTION instead of exhausting the stack.
constexpr int kMaxBodyDepth = 512;

// Called right after a body's "{" was read into tokenBuffer (kTokenBufferSize
// bytes), with the key the body belongs to. Reads the items up to and including
// the token that begins with "}", which it leaves in tokenBuffer, and returns
// S_OK; or returns the first failure at once, with every key it opened closed.
// In unregister mode `skipping` makes the body read its items without touching
// the registry (the body of a key that does not exist).
HRESULT RunKeyBody(RegistryScriptParser& parser, char* tokenBuffer, HKEY parentKey,
                   bool registering, bool skipping);

} // namespace vyx
