#pragma once
// The two paths that type library registration derives from the DLL's path.

#include <windows.h>

#include "registration/module_path.h"

namespace vyx {

// `modulePath` with the text from its last "." on (anywhere in the path, stepped
// by whole characters of the code page) replaced by ".tlb"; without a ".",
// ".tlb" appended. C:\App\vyxfsa.dll gives C:\App\vyxfsa.tlb.
HRESULT MakeTypeLibraryFilePath(const char* modulePath, AnsiText& tlbPath);

// `path` cut behind its last "\", "/" or ":"; empty without any.
// C:\App\vyxfsa.dll gives C:\App\ and D:vyxfsa.dll gives D:.
HRESULT MakeHelpDirectory(const wchar_t* path, WideText& helpDirectory);

} // namespace vyx
