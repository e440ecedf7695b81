#pragma once
// The registry operations of the script executor: opening into a key holder,
// recursive deletion and the emptiness tests that decide what unregistration
// removes.

#include <windows.h>

#include "framework/owners.h"

namespace vyx {

// RegOpenKeyExA(parent, name, 0, access). On failure returns its error and
// `holder` keeps what it had; on success `holder` takes the new handle and the
// result is that of closing the handle it held before (0 when it held none).
LONG OpenSubkey(UniqueRegistryKey& holder, HKEY parent, const char* name, REGSAM access);

// Deletes `name` beneath `parent` with everything beneath it, children first.
// Returns the first error met; a subkey that cannot be deleted stops the whole
// deletion, and so does one whose name holds a NUL (ERROR_INVALID_NAME), which
// no name that this call can pass would reach.
LONG DeleteTree(HKEY parent, const char* name);

// True when `key` has at least one subkey; a failed query counts as none.
bool HoldsSubkeys(HKEY key);

// True when `key` holds a value other than its unnamed default value; a
// failed query or enumeration counts as none.
bool HoldsNamedValues(HKEY key);

} // namespace vyx
