#pragma once
// The DLL's own path and its conversions between the 8-bit code pages and UTF-16.
//
// The path is always taken whole: GetModuleFileNameA cuts a path that does not
// fit its buffer, and a cut path, registered as the server, would name another
// file. Every text lives in a module-heap block that fits it.

#include <windows.h>

#include "framework/owners.h"

namespace vyx {

using AnsiText = UniqueModuleBlock<char>;
using WideText = UniqueModuleBlock<wchar_t>;

// A module-heap block of `count` elements, or an empty owner when none can be had.
template <typename T> UniqueModuleBlock<T> AllocateText(DWORD count) {
    return UniqueModuleBlock<T>(static_cast<T*>(ModuleAlloc(count * sizeof(T))));
}

// The full path of `module` as the system's file functions report it: in the
// ANSI code page, or in the OEM one where the process set its file functions
// to it (FileApisCodePage).
// On failure `path` is empty and the result is the system's error as an
// HRESULT, E_OUTOFMEMORY, or E_FAIL when the system gave no reason.
HRESULT GetModulePath(HMODULE module, AnsiText& path);

// The full path of `module` in UTF-16, whole; failures as for GetModulePath.
HRESULT GetModuleWidePath(HMODULE module, WideText& path);

// S_OK when `path` (UTF-16) is short enough for the platform calls that
// registration hands it to: its proxy registration (which would store a longer
// path cut) and its type-library loader (which cannot read one) take at most
// MAX_PATH characters with the terminator. Else the file-name-too-long error.
HRESULT CheckPathFitsPlatform(const wchar_t* path);

// S_OK when registration may write the path of `module`: it fits the
// platform's calls (CheckPathFitsPlatform), and both its ANSI form, which the
// registry script and the platform's proxy registration receive, and its
// form in the file functions' code page, which they open it under, name
// exactly the file the DLL was loaded from: no character replaced by a
// look-alike or the default character (kNotExactInCodePage otherwise).
HRESULT CheckModulePathForRegistration(HMODULE module);

// `text` (zero-terminated, as the file functions report names) in UTF-16 with
// its terminator.
HRESULT WidenText(const char* text, WideText& wide);

// `text` (zero-terminated UTF-16) in `codePage` with its terminator, converted
// exactly or refused with kNotExactInCodePage.
HRESULT NarrowText(UINT codePage, const wchar_t* text, AnsiText& narrow);

} // namespace vyx
