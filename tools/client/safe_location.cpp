#include "tools/client/safe_location.h"

#include "framework/plain_owners.h"
#include "tools/client/console_output.h"
#include "tools/client/system_facts.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace vyxclient {

namespace {

using vyx::plain::UniqueHandle;
using vyx::plain::UniqueLocalMemory;

bool SidIs(PSID sid, const wchar_t* text) {
    UniqueLocalMemory<void> wanted;
    PSID made = nullptr;
    if (!::ConvertStringSidToSidW(text, &made)) {
        return false;
    }
    wanted.reset(made);
    return ::EqualSid(sid, wanted.get()) != FALSE;
}

// SYSTEM, the Administrators group, TrustedInstaller.
bool IsAdministratorPrincipal(PSID sid) {
    return SidIs(sid, L"S-1-5-18") || SidIs(sid, L"S-1-5-32-544") ||
           SidIs(sid, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
}

// CREATOR OWNER and CREATOR GROUP stand for accounts only in inherited
// entries; on an object itself they grant nothing.
bool IsCreatorPlaceholder(PSID sid) {
    return SidIs(sid, L"S-1-3-0") || SidIs(sid, L"S-1-3-1");
}

// OWNER RIGHTS: whatever the entry grants goes to the owner.
bool IsOwnerRights(PSID sid) {
    return SidIs(sid, L"S-1-3-4");
}

std::wstring AccountName(PSID sid) {
    wchar_t name[256] = {}, domain[256] = {};
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) &&
        name[0] != L'\0') {
        return domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    }
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(sid, &text)) {
        UniqueLocalMemory<wchar_t> owned(text);
        return owned.get();
    }
    return L"an unknown account";
}

struct Harm {
    DWORD rights;
    const wchar_t* words; // "may ... PATH"
};

// The rights that let a standard user change what loads, by what the
// descriptor guards, with what they let one do.
std::vector<Harm> HarmfulRights(LocationRole role) {
    switch (role) {
    case LocationRole::File:
        return {{FILE_WRITE_DATA | FILE_APPEND_DATA, L"change"},
                {DELETE, L"delete or replace"},
                {WRITE_DAC, L"change the permissions of"},
                {WRITE_OWNER, L"take the ownership of"}};
    case LocationRole::Folder:
        return {{FILE_ADD_FILE, L"add files to"},
                {FILE_DELETE_CHILD, L"delete files within"},
                {DELETE, L"delete or rename"},
                {WRITE_DAC, L"change the permissions of"},
                {WRITE_OWNER, L"take the ownership of"}};
    case LocationRole::Above:
        return {{DELETE, L"delete or rename"},
                {FILE_DELETE_CHILD, L"replace the folders within"},
                {WRITE_DAC, L"change the permissions of"},
                {WRITE_OWNER, L"take the ownership of"}};
    case LocationRole::Root:
        // Every user may create folders in a drive's root; that is no harm.
        return {{FILE_DELETE_CHILD, L"replace the folders within"},
                {WRITE_DAC, L"change the permissions of"},
                {WRITE_OWNER, L"take the ownership of"}};
    }
    return {};
}

std::wstring WhatAHarmfulRightAllows(DWORD granted, LocationRole role, const std::wstring& path) {
    std::wstring words;
    for (const Harm& harm : HarmfulRights(role)) {
        if ((granted & harm.rights) != 0) {
            words += (words.empty() ? L"" : L", ") + std::wstring(harm.words);
        }
    }
    return words.empty() ? L"" : words + L" " + Quoted(path);
}

// The folders above a full path's file, nearest first, down to the root
// ("C:\", "\\server\share\").
std::vector<std::wstring> FoldersAbove(const std::wstring& path) {
    size_t rootEnd = 0;
    if (path.size() >= 3 && path[1] == L':') {
        rootEnd = 3;
    } else if (path.rfind(L"\\\\", 0) == 0) {
        size_t share = path.find(L'\\', 2);
        size_t end = share == std::wstring::npos ? std::wstring::npos : path.find(L'\\', share + 1);
        rootEnd = end == std::wstring::npos ? path.size() : end + 1;
    }
    std::vector<std::wstring> folders;
    std::wstring rest = path;
    for (;;) {
        size_t slash = rest.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 < rootEnd) {
            break;
        }
        if (slash + 1 == rootEnd) {
            folders.push_back(rest.substr(0, rootEnd));
            break;
        }
        rest.resize(slash);
        folders.push_back(rest);
    }
    return folders;
}

bool SamePathText(const std::wstring& left, const std::wstring& right) {
    return ::CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
}

} // namespace

bool IsRunningAdministrator(PSID account) {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return false;
    }
    std::vector<BYTE> user(512);
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, user.data(), static_cast<DWORD>(user.size()),
                               &size) ||
        !::EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, account)) {
        return false;
    }
    ::GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
    std::vector<BYTE> groups(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenGroups, groups.data(), size, &size)) {
        return false;
    }
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        // A filtered token holds the group for deny only: the account is an
        // administrator all the same.
        if (SidIs(list->Groups[i].Sid, L"S-1-5-32-544")) {
            return true;
        }
    }
    return false;
}

std::wstring StandardUserRights(PSECURITY_DESCRIPTOR descriptor, LocationRole role,
                                const std::wstring& path, const AdministratorTest& administrator) {
    auto trusted = [&](PSID sid) { return IsAdministratorPrincipal(sid) || administrator(sid); };
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
        return L"nobody is recorded as the owner of " + Quoted(path) +
               L", so its permissions cannot be told";
    }
    const bool ownerTrusted = trusted(owner);
    if (!ownerTrusted) {
        return AccountName(owner) + L" owns " + Quoted(path) +
               L" and so may change its permissions";
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
        return L"the permissions of " + Quoted(path) + L" cannot be read";
    }
    if (!present || dacl == nullptr) {
        return L"everyone may do anything to " + Quoted(path) + L" (it has no access list)";
    }
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (IsCreatorPlaceholder(sid) || (IsOwnerRights(sid) && ownerTrusted) || trusted(sid)) {
            continue;
        }
        DWORD granted = allowed->Mask;
        ::MapGenericMask(&granted, &mapping);
        std::wstring harm = WhatAHarmfulRightAllows(granted, role, path);
        if (!harm.empty()) {
            return AccountName(sid) + L" may " + harm;
        }
    }
    return {};
}

std::wstring FinalPath(const std::wstring& path) {
    UniqueHandle file(vyx::plain::WithoutInvalidHandle(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!file) {
        return {};
    }
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            ::GetFinalPathNameByHandleW(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return {};
        }
        if (length < final.size()) {
            final.resize(length);
            break;
        }
        final.resize(length + 1);
    }
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return L"\\\\" + final.substr(8);
    }
    if (final.rfind(L"\\\\?\\", 0) == 0) {
        return final.substr(4);
    }
    return final;
}

std::wstring WhyLocationUnsafe(const std::wstring& path) {
    const std::wstring full = FullPathName(path);
    const std::wstring final = FinalPath(full);
    if (final.empty()) {
        return L"its path cannot be followed to the file (error " +
               std::to_wstring(::GetLastError()) + L")";
    }
    if (!SamePathText(final, full)) {
        return L"the path passes through a link or mount point and leads to " + Quoted(final) +
               L": whoever can re-point the link chooses the file that loads";
    }
    std::vector<std::pair<std::wstring, LocationRole>> parts{{final, LocationRole::File}};
    std::vector<std::wstring> folders = FoldersAbove(final);
    for (size_t i = 0; i < folders.size(); ++i) {
        LocationRole role = i + 1 == folders.size() ? LocationRole::Root
                            : i == 0                ? LocationRole::Folder
                                                    : LocationRole::Above;
        parts.push_back({folders[i], role});
    }
    for (const auto& [part, role] : parts) {
        DWORD size = 0;
        const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        ::GetFileSecurityW(part.c_str(), wanted, nullptr, 0, &size);
        std::vector<BYTE> descriptor(size);
        if (size == 0 ||
            !::GetFileSecurityW(part.c_str(), wanted, descriptor.data(), size, &size)) {
            return L"the permissions of " + Quoted(part) + L" cannot be read (error " +
                   std::to_wstring(::GetLastError()) + L")";
        }
        std::wstring rights =
            StandardUserRights(descriptor.data(), role, part, IsRunningAdministrator);
        if (!rights.empty()) {
            return L"a standard user can replace the code that runs elevated: " + rights;
        }
    }
    return {};
}

std::wstring SafeLocationMend() {
    return L"install vyxfsa with the product's package, or copy vyxfsa.dll to a folder under "
           L"Program Files (which only administrators can change) and register that copy from "
           L"an elevated (administrator) prompt";
}

bool PromptSafe(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) ||
            std::wstring(L"%!^&|<>\"").find(c) != std::wstring::npos) {
            return false;
        }
    }
    return true;
}

} // namespace vyxclient
