#include "tools/client/doctor_files.h"

#include "framework/plain_owners.h"
#include "tools/client/doctor_expectations.h"

#include <oleauto.h>
#include <shlwapi.h>

#include <vector>

namespace vyxclient {

namespace {

std::wstring VersionString(const std::vector<BYTE>& block, const std::wstring& translation,
                           const wchar_t* name) {
    std::wstring query = L"\\StringFileInfo\\" + translation + L"\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr) {
        return {};
    }
    return static_cast<const wchar_t*>(value);
}

// The first language and code page of the block's translation table, as "040904b0".
std::wstring FirstTranslation(const std::vector<BYTE>& block) {
    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < sizeof(Translation)) {
        return L"040904b0";
    }
    const auto* first = static_cast<const Translation*>(value);
    wchar_t text[16];
    ::wsprintfW(text, L"%04x%04x", first->language, first->codePage);
    return text;
}

} // namespace

bool FileExists(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

VersionBlock ReadVersionBlock(const std::wstring& path) {
    VersionBlock version;
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return version;
    }
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return version;
    }
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return version;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    version.found = true;
    version.fileVersion = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    std::wstring translation = FirstTranslation(block);
    version.internalName = VersionString(block, translation, L"InternalName");
    version.originalFilename = VersionString(block, translation, L"OriginalFilename");
    return version;
}

std::wstring VersionText(const std::array<WORD, 4>& version) {
    return std::to_wstring(version[0]) + L"." + std::to_wstring(version[1]) + L"." +
           std::to_wstring(version[2]) + L"." + std::to_wstring(version[3]);
}

HRESULT LoadIndirectText(const std::wstring& source, std::wstring& text) {
    wchar_t buffer[512] = {};
    HRESULT result = ::SHLoadIndirectString(source.c_str(), buffer, 512, nullptr);
    text = SUCCEEDED(result) ? buffer : L"";
    return result;
}

TypeLibraryFacts LoadTypeLibraryFile(const std::wstring& path) {
    TypeLibraryFacts facts;
    vyx::plain::ComPtr<ITypeLib> library;
    facts.loadResult = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put());
    if (FAILED(facts.loadResult)) {
        return facts;
    }
    TLIBATTR* attributes = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attributes))) {
        facts.libraryId = GuidText(attributes->guid);
        facts.major = attributes->wMajorVerNum;
        facts.minor = attributes->wMinorVerNum;
        library->ReleaseTLibAttr(attributes);
    }
    return facts;
}

HRESULT LoadRegisteredTypeLibrary(const GUID& libraryId, WORD major, WORD minor) {
    vyx::plain::ComPtr<ITypeLib> library;
    return ::LoadRegTypeLib(libraryId, major, minor, LOCALE_NEUTRAL, library.put());
}

bool SamePath(const std::wstring& left, const std::wstring& right) {
    return ::CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
}

} // namespace vyxclient
