/*
 * Reads the classes part of the registry in a chosen view and scope, without writing.
 * ClassesRegistry passes its view to OpenKey, which builds the path below Software\Classes and
 * lets ViewFlag decide whether a view flag applies. Read does the querying and Text narrows its
 * answer to strings, while KeyExists and RefusesValueWrites need no more than the outcome of an
 * open. OpenKey hands out the status so that callers can tell a denied key from a missing one.
 */
#include "tools/client/doctor_registry.h"

#include "framework/plain_owners.h"
#include "tools/client/system_facts.h"

#include <vector>

namespace vyxclient {

using vyx::plain::UniqueRegistryKey;

bool IsSixtyFourBitSystem() {
    return RegistryHasTwoViews();
}

namespace {

// The keys of the classes that each view has a copy of; every other key
// (AppID, TypeLib, the ProgIDs) is shared by both views. A shared key is opened
// without a view flag: Wine then finds it from 32-bit and 64-bit processes alike,
// where a 64-bit process asking for the 32-bit view of a ProgID finds nothing.
bool IsRedirected(const std::wstring& path) {
    // Without a backslash find gives npos and the whole path is taken;
    // "CLSID\{...}\InprocServer32" gives "CLSID".
    std::wstring top = path.substr(0, path.find(L'\\'));
    for (const wchar_t* redirected :
         {L"CLSID", L"Interface", L"DirectShow", L"Media Type", L"MediaFoundation"}) {
        if (::CompareStringOrdinal(top.c_str(), -1, redirected, -1, TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

// On a 64-bit system "CLSID\..." in the 32-bit view gives KEY_WOW64_32KEY, while "TypeLib\..."
// gives 0 in either view.
REGSAM ViewFlag(RegistryView view, const std::wstring& path) {
    if (!IsSixtyFourBitSystem() || !IsRedirected(path)) {
        return 0;
    }
    return view == RegistryView::Bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

HKEY ScopeRoot(ClassesScope scope) {
    return scope == ClassesScope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Read access, unless asked: doctor changes nothing, and a key whose DACL
// allows reading alone must read as well as any other.
UniqueRegistryKey OpenKey(RegistryView view, ClassesScope scope, const std::wstring& path,
                          LONG* status = nullptr, REGSAM access = KEY_READ) {
    UniqueRegistryKey key;
    std::wstring full = L"Software\\Classes\\" + path;
    LONG opened = ::RegOpenKeyExW(ScopeRoot(scope), full.c_str(), 0, access | ViewFlag(view, path),
                                  key.put());
    if (status != nullptr) {
        *status = opened;
    }
    if (opened != ERROR_SUCCESS) {
        return {};
    }
    return key;
}

std::wstring Expanded(const std::wstring& text) {
    DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) {
        return text;
    }
    std::wstring expanded(size, L'\0');
    DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size);
    // The size counts the terminator: "%SystemRoot%\x.dll" with C:\Windows needs 17 and is cut to
    // 16 below. A length above the size means the variables changed between the calls, and the raw
    // text is returned.
    if (length == 0 || length > size) {
        return text;
    }
    expanded.resize(length - 1);
    return expanded;
}

} // namespace

const wchar_t* ViewName(RegistryView view) {
    return view == RegistryView::Bits64 ? L"64-bit" : L"32-bit";
}

bool ViewExists(RegistryView view) {
    return view == RegistryView::Bits32 || IsSixtyFourBitSystem();
}

std::wstring ScopeRootName(ClassesScope scope) {
    return scope == ClassesScope::Machine ? L"HKEY_LOCAL_MACHINE\\Software\\Classes"
                                          : L"HKEY_CURRENT_USER\\Software\\Classes";
}

bool ClassesRegistry::KeyExists(ClassesScope scope, const std::wstring& path) const {
    LONG status = ERROR_SUCCESS;
    // The left side has to run first, as it fills `status`; || guarantees that.
    return static_cast<bool>(OpenKey(view_, scope, path, &status)) || status == ERROR_ACCESS_DENIED;
}

ClassesScope ClassesRegistry::ScopeOf(const std::wstring& path) const {
    // A machine key that denies reading counts as present here, so a user's copy does not take its
    // place.
    if (!KeyExists(ClassesScope::Machine, path) && KeyExists(ClassesScope::User, path)) {
        return ClassesScope::User;
    }
    return ClassesScope::Machine;
}

std::wstring ClassesRegistry::RegOption() const {
    if (!IsSixtyFourBitSystem()) {
        return {};
    }
    return view_ == RegistryView::Bits64 ? L" /reg:64" : L" /reg:32";
}

RegistryRead ClassesRegistry::Read(ClassesScope scope, const std::wstring& path,
                                   const std::wstring& name) const {
    RegistryRead read;
    LONG status = ERROR_SUCCESS;
    UniqueRegistryKey key = OpenKey(view_, scope, path, &status);
    if (!key) {
        read.accessDenied = status == ERROR_ACCESS_DENIED;
        // A denied key exists, so it is found and yet has no value; a missing one leaves every
        // flag false.
        read.keyFound = read.accessDenied;
        return read;
    }
    read.keyFound = true;
    DWORD type = REG_NONE;
    DWORD size = 0;
    status = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        read.accessDenied = status == ERROR_ACCESS_DENIED;
        return read;
    }
    // The extra zeroed character ends a string stored without a NUL: "AB" in 4 bytes gets a buffer
    // of 6.
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    // A value that vanished or grew since its size was asked fails here and reads as not found.
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size) !=
        ERROR_SUCCESS) {
        return read;
    }
    read.valueFound = true;
    read.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Up to the first NUL: a value stored without its terminator still reads whole.
        read.text = reinterpret_cast<const wchar_t*>(data.data());
        if (type == REG_EXPAND_SZ) {
            read.text = Expanded(read.text);
        }
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
        // Any other size leaves the number at 0, with the type still REG_DWORD.
        read.number = *reinterpret_cast<const DWORD*>(data.data());
    } else if (type == REG_BINARY) {
        read.bytes.assign(data.begin(), data.begin() + size);
    }
    return read;
}

std::optional<std::wstring> ClassesRegistry::Text(ClassesScope scope, const std::wstring& path,
                                                  const std::wstring& name) const {
    // A denied value gives nothing here, just like a missing one; Read has to be used where the
    // difference matters.
    RegistryRead read = Read(scope, path, name);
    if (!read.valueFound || (read.type != REG_SZ && read.type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    return read.text;
}

bool ClassesRegistry::RefusesValueWrites(ClassesScope scope, const std::wstring& path) const {
    LONG status = ERROR_SUCCESS;
    // The returned key is a temporary and closes at the end of the statement. A missing key gives
    // another status and so counts as not refusing.
    OpenKey(view_, scope, path, &status, KEY_SET_VALUE);
    return status == ERROR_ACCESS_DENIED;
}

std::wstring ClassesRegistry::ReachedName(ClassesScope scope, const std::wstring& path) const {
    if (view_ == RegistryView::Bits32 && IsSixtyFourBitSystem() && IsRedirected(path)) {
        return ScopeRootName(scope) + L"\\WOW6432Node\\" + path;
    }
    return FullName(scope, path);
}

std::wstring ClassesRegistry::FullName(ClassesScope scope, const std::wstring& path) const {
    return ScopeRootName(scope) + L"\\" + path;
}

} // namespace vyxclient
