#include "tools/client/doctor_files.h"

#include "framework/plain_owners.h"
#include "tools/client/doctor_expectations.h"

#include <oleauto.h>
#include <shlwapi.h>

#include <cstring>
#include <cwchar>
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

bool SameBytes(const std::wstring& left, const std::wstring& right) {
    auto open = [](const std::wstring& path) {
        return vyx::plain::UniqueHandle(vyx::plain::WithoutInvalidHandle(::CreateFileW(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, 0, nullptr)));
    };
    vyx::plain::UniqueHandle a = open(left), b = open(right);
    if (!a || !b) {
        return false;
    }
    std::vector<char> x(65536), y(65536);
    for (;;) {
        DWORD gotX = 0, gotY = 0;
        if (!::ReadFile(a.get(), x.data(), static_cast<DWORD>(x.size()), &gotX, nullptr) ||
            !::ReadFile(b.get(), y.data(), static_cast<DWORD>(y.size()), &gotY, nullptr)) {
            return false;
        }
        if (gotX != gotY || std::memcmp(x.data(), y.data(), gotX) != 0) {
            return false;
        }
        if (gotX == 0) {
            return true;
        }
    }
}

std::wstring FileSizeText(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return L"? bytes";
    }
    unsigned long long size =
        (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return std::to_wstring(size) + L" bytes";
}

vyx::plain::UniqueLibrary LoadAsData(const std::wstring& path) {
    return vyx::plain::UniqueLibrary(::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

} // namespace

std::wstring ClientPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring DllBesideClient() {
    std::wstring folder = FolderOf(ClientPath());
#ifdef _WIN64
    if (!FileExists(folder + L"vyxfsa.dll") && folder.size() > 1) {
        folder = FolderOf(folder.substr(0, folder.size() - 1));
    }
#endif
    return folder + L"vyxfsa.dll";
}

ServerFile InspectServerFile(const std::wstring& path, const std::wstring& reference) {
    const ExpectedRegistration& expected = ThisBuild();
    ServerFile file;
    if (!FileExists(path)) {
        file.detail = L"does not exist";
        return file;
    }
    file.version = ReadVersionBlock(path);
    if (!file.version.found) {
        file.kind = ServerFileKind::Damaged;
        file.detail =
            L"has no version block (" + FileSizeText(path) + L"): it is damaged, or not vyxfsa.dll";
        return file;
    }
    std::wstring version = VersionText(file.version.fileVersion);
    if (::CompareStringOrdinal(file.version.internalName.c_str(), -1, expected.internalName.c_str(),
                               -1, TRUE) != CSTR_EQUAL) {
        file.kind = ServerFileKind::NotVyxfsa;
        file.detail = L"is \"" + file.version.internalName + L"\" " + version +
                      L" by its version block: not vyxfsa.dll";
        return file;
    }
    if (file.version.fileVersion != expected.version) {
        file.kind = ServerFileKind::OtherVersion;
        file.detail = L"is vyxfsa " + version + L"; this build is " + expected.versionText;
        return file;
    }
    vyx::plain::UniqueLibrary module = LoadAsData(path);
    const bool hasScript =
        module && ::FindResourceW(module.get(), MAKEINTRESOURCEW(101), L"REGISTRY") != nullptr;
    const bool hasLibrary =
        module && ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), L"TYPELIB") != nullptr;
    if (!hasScript || !hasLibrary) {
        file.kind = ServerFileKind::Damaged;
        file.detail = std::wstring(L"is vyxfsa ") + version + L" without its " +
                      (!module      ? L"resources (it does not load as a module)"
                       : !hasScript ? L"registry script"
                                    : L"type library") +
                      L": damaged, or the wrong build";
        return file;
    }
    if (!reference.empty() && !SamePath(path, reference) && FileExists(reference) &&
        !SameBytes(path, reference)) {
        file.kind = ServerFileKind::OtherBuild;
        file.detail = L"is another build of vyxfsa " + version + L" (" + FileSizeText(path) +
                      L"; this client's \"" + reference + L"\" is " + FileSizeText(reference) +
                      L")";
        return file;
    }
    file.kind = ServerFileKind::ThisBuild;
    file.detail = L"is vyxfsa " + version + L" (" + file.version.originalFilename + L")";
    return file;
}

std::wstring WhyIndirectTextFails(const std::wstring& source) {
    size_t comma = source.rfind(L",-");
    if (source.empty() || source[0] != L'@' || comma == std::wstring::npos) {
        return L"it is not of the form \"@FILE,-ID\"";
    }
    std::wstring file = source.substr(1, comma - 1);
    if (!FileExists(file)) {
        return L"\"" + file + L"\" does not exist";
    }
    vyx::plain::UniqueLibrary module = LoadAsData(file);
    if (!module) {
        return L"\"" + file + L"\" does not load as a module (error " +
               std::to_wstring(::GetLastError()) + L")";
    }
    int id = _wtoi(source.c_str() + comma + 2);
    wchar_t* text = nullptr;
    if (::LoadStringW(module.get(), static_cast<UINT>(id), reinterpret_cast<wchar_t*>(&text), 0) ==
        0) {
        return L"\"" + file + L"\" has no string " + std::to_wstring(id);
    }
    return {};
}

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
#ifdef _WIN64
    // Wine's SHLoadIndirectString in a 64-bit process cannot read the 32-bit
    // DLL; its string table, read as data, holds what the prompt shows.
    size_t comma = source.rfind(L",-");
    if (FAILED(result) && !source.empty() && source[0] == L'@' && comma != std::wstring::npos) {
        vyx::plain::UniqueLibrary module = LoadAsData(source.substr(1, comma - 1));
        const wchar_t* found = nullptr;
        int length = module ? ::LoadStringW(module.get(), _wtoi(source.c_str() + comma + 2),
                                            reinterpret_cast<wchar_t*>(&found), 0)
                            : 0;
        if (length > 0) {
            text.assign(found, static_cast<size_t>(length));
            result = S_OK;
        }
    }
#endif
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

bool IsFullPath(const std::wstring& path) {
    bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    bool unc = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

bool SamePath(const std::wstring& left, const std::wstring& right) {
    return ::CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
}

} // namespace vyxclient
