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
    std::wstring fileDescription;
    std::wstring productName;
};

VersionBlock ReadVersionBlock(const std::wstring& path);
// "2.0.0.1"
std::wstring VersionText(const std::array<WORD, 4>& version);

// Reads "@file,-id" from the file loaded as data: string ID of its string
// table, as the elevation prompt shows it. No code of the file runs.
HRESULT LoadIndirectText(const std::wstring& source, std::wstring& text);
// Why "@file,-id" does not resolve, in words: the file is missing, cannot be
// read as a module, or has no such string; empty when no reason is seen.
std::wstring WhyIndirectTextFails(const std::wstring& source);

// What a file named as the server is, compared with this build of vyxfsa.dll.
enum class ServerFileKind {
    ThisBuild,    // this build's vyxfsa.dll: the only file a mend may register
    Missing,      // no such file
    NotVyxfsa,    // another program's file (its version block names another)
    Damaged,      // no version block, or vyxfsa without its script or type library
    OtherVersion, // vyxfsa of another version
    OtherBuild,   // vyxfsa of this version whose image is not this build's (its digest)
};

struct ServerFile {
    ServerFileKind kind = ServerFileKind::Missing;
    std::wstring detail; // what makes it so, for the report
    VersionBlock version;
};

// This build's DLL is known by digests fixed when the client was built: of the
// image as built and as the kit ships it (without its debug sections), each
// less what Authenticode signing changes (the checksum, the certificate
// table and its directory entry). The file is read as data only.
ServerFile InspectServerFile(const std::wstring& path);

// The vyxfsa.dll that ships with this client: beside it, or for the x86-64
// client (in the kit's bin\x64) in the folder above.
std::wstring DllBesideClient();
// This program's own full path.
std::wstring ClientPath();

struct TypeLibraryFacts {
    HRESULT loadResult = E_FAIL; // LoadTypeLibEx on the file, registering nothing
    std::wstring libraryId;      // as the loaded library reports itself
    WORD major = 0;
    WORD minor = 0;
};

TypeLibraryFacts LoadTypeLibraryFile(const std::wstring& path);
// What the platform's loader answers for the library by its identity, through the registry.
HRESULT LoadRegisteredTypeLibrary(const GUID& libraryId, WORD major, WORD minor);

// Paths compared as files: the same full path without regard to case, or two
// names of one file (its volume and number).
bool SamePath(const std::wstring& left, const std::wstring& right);
// A full path: a drive and a backslash, or a UNC name.
bool IsFullPath(const std::wstring& path);

} // namespace vyxclient
