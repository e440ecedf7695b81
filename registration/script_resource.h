#pragma once
// Running a registry script that a module carries as a "REGISTRY" resource,
// with the DLL's own path as the script's variable "Module".

#include <windows.h>

namespace vyx {

class ReplacementMap;

// Runs the script that this DLL carries as REGISTRY `resourceId`, with
// "%MODULE%" standing for the DLL's full path.
HRESULT RunScriptResource(WORD resourceId, bool registering);

// Loads REGISTRY `resourceId` from the file `widePath` (as a data file) and
// runs it with the variables of `map`. A file or resource that cannot be had
// gives the system's error as an HRESULT, or E_FAIL when the system gave none:
// a script that never ran is never a success.
HRESULT RunScriptFromModule(ReplacementMap& map, const wchar_t* widePath, WORD resourceId,
                            bool registering);

// Copies `source` with every apostrophe written twice, so that the text stays
// one token inside the script's quotes. `destination` has room for twice the
// characters of `source` plus the terminator.
void DoubleQuotes(wchar_t* destination, const wchar_t* source);

} // namespace vyx
