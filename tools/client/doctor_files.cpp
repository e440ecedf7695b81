#include "tools/client/doctor_files.h"

#include "framework/plain_owners.h"
#include "tools/client/doctor_expectations.h"

#include <oleauto.h>
#include <wincrypt.h>

#include "vyxfsa_dll_digest.h"

#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

namespace vyxclient {

namespace {

// A version block's node: wLength, wValueLength, wType, the key (UTF-16,
// NUL-terminated), padding to 32 bits, the value, padding, then the children.
struct VersionNode {
    const BYTE* start = nullptr;
    size_t length = 0; // the whole node, children included
    std::wstring key;
    const BYTE* value = nullptr;
    size_t valueBytes = 0;
    bool text = false;
    const BYTE* children = nullptr; // up to start + length
};

size_t Aligned(size_t offset) {
    return (offset + 3) & ~static_cast<size_t>(3);
}

// The node at `at`, within [at, end); false when it does not fit.
bool ReadVersionNode(const BYTE* at, const BYTE* end, VersionNode& node) {
    if (end - at < 6) {
        return false;
    }
    WORD length = 0, valueLength = 0, type = 0;
    std::memcpy(&length, at, 2);
    std::memcpy(&valueLength, at + 2, 2);
    std::memcpy(&type, at + 4, 2);
    if (length < 6 || length > end - at) {
        return false;
    }
    const BYTE* nodeEnd = at + length;
    const BYTE* cursor = at + 6;
    node = {};
    node.start = at;
    node.length = length;
    for (; cursor + 2 <= nodeEnd; cursor += 2) {
        wchar_t c = 0;
        std::memcpy(&c, cursor, 2);
        if (c == L'\0') {
            break;
        }
        node.key += c;
    }
    cursor += 2;
    cursor = at + Aligned(static_cast<size_t>(cursor - at));
    node.text = type == 1;
    node.valueBytes = node.text ? static_cast<size_t>(valueLength) * 2 : valueLength;
    if (cursor > nodeEnd || node.valueBytes > static_cast<size_t>(nodeEnd - cursor)) {
        return false;
    }
    node.value = cursor;
    node.children = at + Aligned(static_cast<size_t>(cursor + node.valueBytes - at));
    if (node.children > nodeEnd) {
        node.children = nodeEnd;
    }
    return true;
}

// The children of a node, each handed to `visit`.
template <typename Visit> void ForEachChild(const VersionNode& parent, Visit visit) {
    const BYTE* end = parent.start + parent.length;
    for (const BYTE* at = parent.children; at < end;) {
        VersionNode child;
        if (!ReadVersionNode(at, end, child)) {
            return;
        }
        visit(child);
        at = parent.start + Aligned(static_cast<size_t>(at + child.length - parent.start));
    }
}

std::wstring NodeText(const VersionNode& node) {
    std::wstring text;
    for (size_t i = 0; i + 1 < node.valueBytes; i += 2) {
        wchar_t c = 0;
        std::memcpy(&c, node.value + i, 2);
        if (c == L'\0') {
            break;
        }
        text += c;
    }
    return text;
}

vyx::plain::UniqueLibrary LoadAsData(const std::wstring& path);

// The version resource of a file loaded as data (no code of it runs), read
// without the system's version library, which is not one of its known DLLs.
VersionBlock VersionBlockOf(HMODULE module) {
    VersionBlock version;
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION);
    HGLOBAL loaded = resource ? ::LoadResource(module, resource) : nullptr;
    const BYTE* data = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    DWORD size = resource ? ::SizeofResource(module, resource) : 0;
    VersionNode root;
    if (data == nullptr || !ReadVersionNode(data, data + size, root) ||
        root.key != L"VS_VERSION_INFO" || root.valueBytes < sizeof(VS_FIXEDFILEINFO)) {
        return version;
    }
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, root.value, sizeof fixed);
    if (fixed.dwSignature != VS_FFI_SIGNATURE) {
        return version;
    }
    version.found = true;
    version.fileVersion = {HIWORD(fixed.dwFileVersionMS), LOWORD(fixed.dwFileVersionMS),
                           HIWORD(fixed.dwFileVersionLS), LOWORD(fixed.dwFileVersionLS)};
    // The strings of the first string table: the first translation's.
    bool first = true;
    ForEachChild(root, [&](const VersionNode& info) {
        if (info.key != L"StringFileInfo") {
            return;
        }
        ForEachChild(info, [&](const VersionNode& table) {
            if (!first) {
                return;
            }
            first = false;
            ForEachChild(table, [&](const VersionNode& entry) {
                if (entry.key == L"InternalName") {
                    version.internalName = NodeText(entry);
                } else if (entry.key == L"OriginalFilename") {
                    version.originalFilename = NodeText(entry);
                } else if (entry.key == L"FileDescription") {
                    version.fileDescription = NodeText(entry);
                } else if (entry.key == L"ProductName") {
                    version.productName = NodeText(entry);
                }
            });
        });
    });
    return version;
}

struct CryptProviderTraits {
    using Type = HCRYPTPROV;
    static BOOL Close(HCRYPTPROV provider) { return ::CryptReleaseContext(provider, 0); }
};
struct CryptHashTraits {
    using Type = HCRYPTHASH;
    static BOOL Close(HCRYPTHASH hash) { return ::CryptDestroyHash(hash); }
};

std::optional<std::vector<BYTE>> ReadWholeFile(const std::wstring& path) {
    vyx::plain::UniqueHandle file(vyx::plain::WithoutInvalidHandle(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, 0, nullptr)));
    LARGE_INTEGER size{};
    // vyxfsa.dll is far below this; a larger file is not it.
    if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) {
        return std::nullopt;
    }
    std::vector<BYTE> bytes(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
         got != bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

// SHA-256 of a PE image less what Authenticode signing changes: the optional
// header's checksum, the certificate table's directory entry, and the table;
// with the zeros that pad the image to a multiple of 8 bytes, which a signer
// adds before the table, counted whether they are there or not.
// Nothing when the file is no PE image or cannot be read.
std::optional<std::array<BYTE, 32>> SigningInvariantDigest(const std::wstring& path) {
    std::optional<std::vector<BYTE>> file = ReadWholeFile(path);
    if (!file || file->size() < 0x40) {
        return std::nullopt;
    }
    const std::vector<BYTE>& bytes = *file;
    auto word32 = [&](size_t at) {
        DWORD value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    const size_t pe = word32(0x3C);
    if (pe > bytes.size() - 24 - 2 || word32(pe) != IMAGE_NT_SIGNATURE) {
        return std::nullopt;
    }
    const size_t optional = pe + 24;
    WORD magic = 0;
    std::memcpy(&magic, bytes.data() + optional, 2);
    const size_t checksum = optional + 64;
    const size_t certificateEntry =
        optional + (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 112 : 96) + 4 * 8;
    if (certificateEntry + 8 > bytes.size()) {
        return std::nullopt;
    }
    const size_t certificateOffset = word32(certificateEntry);
    const size_t certificateSize = word32(certificateEntry + 4);
    std::vector<std::pair<size_t, size_t>> parts{{0, checksum}, {checksum + 4, certificateEntry}};
    size_t end = bytes.size();
    if (certificateSize != 0 && certificateOffset >= certificateEntry + 8 &&
        certificateOffset <= bytes.size() && certificateSize <= bytes.size() - certificateOffset) {
        parts.push_back({certificateEntry + 8, certificateOffset});
        parts.push_back({certificateOffset + certificateSize, bytes.size()});
        end = certificateOffset;
    } else {
        parts.push_back({certificateEntry + 8, bytes.size()});
    }
    vyx::UniqueResource<CryptProviderTraits> provider;
    vyx::UniqueResource<CryptHashTraits> hash;
    if (!::CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_AES,
                                CRYPT_VERIFYCONTEXT) ||
        !::CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, hash.put())) {
        return std::nullopt;
    }
    for (const auto& [from, to] : parts) {
        if (to > from &&
            !::CryptHashData(hash.get(), bytes.data() + from, static_cast<DWORD>(to - from), 0)) {
            return std::nullopt;
        }
    }
    // A signer pads the image with zeros to a multiple of 8 before the
    // table: they count whether they are there or not.
    const BYTE padding[8] = {};
    if (end % 8 != 0 && !::CryptHashData(hash.get(), padding, static_cast<DWORD>(8 - end % 8), 0)) {
        return std::nullopt;
    }
    std::array<BYTE, 32> digest{};
    DWORD length = static_cast<DWORD>(digest.size());
    if (!::CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &length, 0) ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

bool IsThisBuildsImage(const std::wstring& path) {
    std::optional<std::array<BYTE, 32>> digest = SigningInvariantDigest(path);
    if (!digest) {
        return false;
    }
    for (const auto& known : kThisBuildDllDigests) {
        if (std::memcmp(known, digest->data(), digest->size()) == 0) {
            return true;
        }
    }
    return false;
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

// What another program's version block calls its file, each name quoted and
// followed by ", "; a name that is empty or repeats one before it is left out
// (the system's own DLLs under Wine have an empty InternalName).
std::wstring ForeignNames(const VersionBlock& version) {
    std::vector<std::wstring> names;
    for (const std::wstring* name : {&version.originalFilename, &version.internalName,
                                     &version.fileDescription, &version.productName}) {
        bool repeated = false;
        for (const std::wstring& before : names) {
            repeated = repeated || ::CompareStringOrdinal(before.c_str(), -1, name->c_str(), -1,
                                                          TRUE) == CSTR_EQUAL;
        }
        if (!name->empty() && !repeated) {
            names.push_back(*name);
        }
    }
    std::wstring text;
    for (const std::wstring& name : names) {
        text += L"\"" + name + L"\", ";
    }
    return text;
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

ServerFile InspectServerFile(const std::wstring& path) {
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
        file.detail = L"is another program's DLL (" + ForeignNames(file.version) + L"version " +
                      version + L") by its version block: not vyxfsa.dll";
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
    if (!IsThisBuildsImage(path)) {
        file.kind = ServerFileKind::OtherBuild;
        file.detail = L"is another build of vyxfsa " + version + L" (" + FileSizeText(path) +
                      L"): its image is not the one this client was built with";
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
    vyx::plain::UniqueLibrary module = LoadAsData(path);
    return module ? VersionBlockOf(module.get()) : VersionBlock{};
}

std::wstring VersionText(const std::array<WORD, 4>& version) {
    return std::to_wstring(version[0]) + L"." + std::to_wstring(version[1]) + L"." +
           std::to_wstring(version[2]) + L"." + std::to_wstring(version[3]);
}

HRESULT LoadIndirectText(const std::wstring& source, std::wstring& text) {
    text.clear();
    size_t comma = source.rfind(L",-");
    if (source.empty() || source[0] != L'@') {
        // Not indirect: the text itself, as the platform's indirect strings take it.
        text = source;
        return S_OK;
    }
    if (comma == std::wstring::npos) {
        return E_INVALIDARG;
    }
    vyx::plain::UniqueLibrary module = LoadAsData(source.substr(1, comma - 1));
    if (!module) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    const wchar_t* found = nullptr;
    int length = ::LoadStringW(module.get(), static_cast<UINT>(_wtoi(source.c_str() + comma + 2)),
                               reinterpret_cast<wchar_t*>(&found), 0);
    if (length <= 0) {
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    text.assign(found, static_cast<size_t>(length));
    return S_OK;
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

namespace {

// The volume and the file's number on it, when the file can be opened.
std::optional<std::pair<DWORD, ULONGLONG>> FileIdentity(const std::wstring& path) {
    vyx::plain::UniqueHandle file(vyx::plain::WithoutInvalidHandle(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !::GetFileInformationByHandle(file.get(), &information)) {
        return std::nullopt;
    }
    return std::make_pair(information.dwVolumeSerialNumber,
                          (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) |
                              information.nFileIndexLow);
}

std::wstring CanonicalPath(const std::wstring& path) {
    wchar_t full[MAX_PATH * 2] = {};
    DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(full, length) : path;
}

} // namespace

bool SamePath(const std::wstring& left, const std::wstring& right) {
    if (::CompareStringOrdinal(CanonicalPath(left).c_str(), -1, CanonicalPath(right).c_str(), -1,
                               TRUE) == CSTR_EQUAL) {
        return true;
    }
    // Two names of one file (a short name, "." or "..", another spelling).
    std::optional<std::pair<DWORD, ULONGLONG>> a = FileIdentity(left), b = FileIdentity(right);
    return a && b && *a == *b;
}

} // namespace vyxclient
