#include "registration/type_library_paths.h"

#include <cstring>

#include "framework/result.h"

namespace vyx {

namespace {

constexpr char kTypeLibraryExtension[] = ".tlb";

bool IsSeparator(wchar_t character) {
    return character == L'\\' || character == L'/' || character == L':';
}

} // namespace

HRESULT MakeTypeLibraryFilePath(const char* modulePath, AnsiText& tlbPath) {
    const DWORD length = static_cast<DWORD>(::lstrlenA(modulePath));
    tlbPath = AllocateText<char>(length + sizeof kTypeLibraryExtension);
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, tlbPath.get());
    memcpy(tlbPath.get(), modulePath, length + 1);
    // Stepped by whole characters, so the second byte of a double-byte
    // character is never taken for a ".".
    char* lastDot = nullptr;
    for (char* position = tlbPath.get(); *position; position = ::CharNextA(position)) {
        if (*position == '.') {
            lastDot = position;
        }
    }
    char* extension = lastDot ? lastDot : tlbPath.get() + length;
    memcpy(extension, kTypeLibraryExtension, sizeof kTypeLibraryExtension);
    return S_OK;
}

HRESULT MakeHelpDirectory(const wchar_t* path, WideText& helpDirectory) {
    const DWORD length = static_cast<DWORD>(::lstrlenW(path));
    helpDirectory = AllocateText<wchar_t>(length + 1);
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, helpDirectory.get());
    DWORD end = 0;
    for (DWORD index = 0; index < length; ++index) {
        helpDirectory.get()[index] = path[index];
        if (IsSeparator(path[index])) {
            end = index + 1;
        }
    }
    helpDirectory.get()[end] = L'\0';
    return S_OK;
}

} // namespace vyx
