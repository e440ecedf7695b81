#pragma once
// Runs a whole registry script in register or unregister mode.

#include <windows.h>

#include "registration/script/registry_script_parser.h"

namespace vyx {

// Expands the variables of `text` (zero-terminated ANSI) with
// parser.replacements, then runs each root entry ("HKCR { ... }" and so on) in
// order. Register mode creates the keys and values that the script names;
// when a root entry fails, that entry's tree is run again in unregister mode
// and the registration's failure code is returned. Unregister mode removes
// what the script names, except NoRemove keys and keys that keep subkeys.
// Stops at the first failure. An empty text succeeds and changes nothing.
// Once the script has been expanded, the parser's cursor is null again when
// the call returns.
HRESULT RunScript(RegistryScriptParser& parser, const char* text, bool registering);

} // namespace vyx
