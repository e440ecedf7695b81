#pragma once
// Facts about the files that a registration names: whether they exist, what
// the DLL's version block says, what an indirect string resolves to, whether a
// type library loads.

#include <windows.h>

#include <array>
#include <string>

namespace vyxclient {

bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);

struct VersionBlock {
    bool found = false;
    std::array<WORD, 4> fileVersion{};
    std::wstring internalName;
    std::wstring originalFilename;
};

VersionBlock ReadVersionBlock(const std::wstring& path);
// "2.0.0.1"
std::wstring VersionText(const std::array<WORD, 4>& version);

// Resolves "@file,-id" through the platform's indirect-string loading.
HRESULT LoadIndirectText(const std::wstring& source, std::wstring& text);

struct TypeLibraryFacts {
    HRESULT loadResult = E_FAIL; // LoadTypeLibEx on the file, registering nothing
    std::wstring libraryId;      // as the loaded library reports itself
    WORD major = 0;
    WORD minor = 0;
};

TypeLibraryFacts LoadTypeLibraryFile(const std::wstring& path);
// What the platform's loader answers for the library by its identity, through the registry.
HRESULT LoadRegisteredTypeLibrary(const GUID& libraryId, WORD major, WORD minor);

// Paths compared as the file system does: without regard to case.
bool SamePath(const std::wstring& left, const std::wstring& right);

} // namespace vyxclient
