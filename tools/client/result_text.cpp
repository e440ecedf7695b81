#include "tools/client/result_text.h"

#include "framework/plain_owners.h"

#include <array>
#include <cstdio>
#include <span>

namespace vyxclient {

namespace {

// The agent's documented results, and those that creating it can give, with
// a text of our own for when the system has none (Wine has none for most).
struct NamedResult {
    DWORD code;
    const wchar_t* name;
    const wchar_t* text;
};

constexpr std::array kHresultNames{
    NamedResult{0x00000000, L"S_OK", L"The operation completed successfully."},
    NamedResult{0x80004005, L"E_FAIL", L"Unspecified error."},
    NamedResult{0x80070057, L"E_INVALIDARG", L"One or more arguments are not valid."},
    NamedResult{0x80004003, L"E_POINTER", L"A required pointer is null."},
    NamedResult{0x8007000E, L"E_OUTOFMEMORY", L"Not enough memory."},
    NamedResult{0x80004002, L"E_NOINTERFACE", L"No such interface is supported."},
    NamedResult{0x80004001, L"E_NOTIMPL", L"Not implemented."},
    NamedResult{0x8000FFFF, L"E_UNEXPECTED", L"Unexpected failure."},
    NamedResult{0x80040110, L"CLASS_E_NOAGGREGATION", L"The class does not support aggregation."},
    NamedResult{0x80040111, L"CLASS_E_CLASSNOTAVAILABLE",
                L"The DLL does not provide the requested class."},
    NamedResult{0x80040154, L"REGDB_E_CLASSNOTREG", L"The class is not registered."},
    NamedResult{0x80040150, L"REGDB_E_READREGDB", L"The registry key could not be read."},
    NamedResult{0x80040152, L"REGDB_E_KEYMISSING", L"The registry key could not be found."},
    NamedResult{0x80040153, L"REGDB_E_INVALIDVALUE", L"A registry value is not valid."},
    NamedResult{0x8002801D, L"TYPE_E_LIBNOTREGISTERED", L"The type library is not registered."},
    NamedResult{0x80029C4A, L"TYPE_E_CANTLOADLIBRARY", L"The type library could not be loaded."},
    NamedResult{0x80020009, L"DISP_E_EXCEPTION", L"The method reported an exception."},
    NamedResult{0x80080005, L"CO_E_SERVER_EXEC_FAILURE", L"The server process could not start."},
    NamedResult{0x80080017, L"CO_E_ELEVATION_DISABLED",
                L"The class is not registered for elevated activation."},
    NamedResult{0x800401E4, L"MK_E_SYNTAX", L"The moniker's display name is not understood."},
    NamedResult{0x800401EA, L"MK_E_CANTOPENFILE",
                L"The moniker's display name was taken for a file that cannot be opened."},
    NamedResult{0x800401F0, L"CO_E_NOTINITIALIZED", L"COM is not initialised on this thread."},
    NamedResult{0x80080015, L"CO_E_MISSING_DISPLAYNAME",
                L"The class has no LocalizedString for the elevation prompt."},
    NamedResult{0x800704C7, L"HRESULT_FROM_WIN32(ERROR_CANCELLED)",
                L"The operation was cancelled by the user."},
    NamedResult{0x80070459, L"HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)",
                L"No mapping for the Unicode character exists in the target code page."},
};

const NamedResult* FindNamedResult(DWORD code) {
    for (const NamedResult& row : kHresultNames) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

struct NamedCode {
    DWORD code;
    const wchar_t* name;
};

// The Win32 errors that file and registry operations give.
constexpr std::array kWin32Names{
    NamedCode{1, L"ERROR_INVALID_FUNCTION"},
    NamedCode{2, L"ERROR_FILE_NOT_FOUND"},
    NamedCode{3, L"ERROR_PATH_NOT_FOUND"},
    NamedCode{5, L"ERROR_ACCESS_DENIED"},
    NamedCode{15, L"ERROR_INVALID_DRIVE"},
    NamedCode{19, L"ERROR_WRITE_PROTECT"},
    NamedCode{21, L"ERROR_NOT_READY"},
    NamedCode{32, L"ERROR_SHARING_VIOLATION"},
    NamedCode{33, L"ERROR_LOCK_VIOLATION"},
    NamedCode{53, L"ERROR_BAD_NETPATH"},
    NamedCode{80, L"ERROR_FILE_EXISTS"},
    NamedCode{87, L"ERROR_INVALID_PARAMETER"},
    NamedCode{112, L"ERROR_DISK_FULL"},
    NamedCode{123, L"ERROR_INVALID_NAME"},
    NamedCode{145, L"ERROR_DIR_NOT_EMPTY"},
    NamedCode{161, L"ERROR_BAD_PATHNAME"},
    NamedCode{183, L"ERROR_ALREADY_EXISTS"},
    NamedCode{206, L"ERROR_FILENAME_EXCED_RANGE"},
    NamedCode{267, L"ERROR_DIRECTORY"},
    NamedCode{1314, L"ERROR_PRIVILEGE_NOT_HELD"},
    NamedCode{1113, L"ERROR_NO_UNICODE_TRANSLATION"},
};

// The loader's errors, for a DLL that cannot be loaded or lacks an export.
constexpr std::array kLoaderNames{
    NamedCode{126, L"ERROR_MOD_NOT_FOUND"},
    NamedCode{127, L"ERROR_PROC_NOT_FOUND"},
    NamedCode{193, L"ERROR_BAD_EXE_FORMAT"},
    NamedCode{1813, L"ERROR_RESOURCE_TYPE_NOT_FOUND"},
    NamedCode{1814, L"ERROR_RESOURCE_NAME_NOT_FOUND"},
};

const wchar_t* FindName(std::span<const NamedCode> table, DWORD code) {
    for (const NamedCode& row : table) {
        if (row.code == code) {
            return row.name;
        }
    }
    return nullptr;
}

const wchar_t* Win32Name(DWORD code) {
    const wchar_t* name = FindName(kWin32Names, code);
    return name != nullptr ? name : FindName(kLoaderNames, code);
}

constexpr DWORD Bits(HRESULT result) {
    return static_cast<DWORD>(result);
}

bool IsWin32Hresult(HRESULT result) {
    return (Bits(result) & 0xFFFF0000u) == 0x80070000u;
}

// The bare Win32 code a positive result stands for under the convention, or 0.
DWORD BareWin32Code(ResultConvention convention, HRESULT result) {
    bool carriesBareCodes =
        convention == ResultConvention::BareWin32 || convention == ResultConvention::ExistenceCheck;
    if (!carriesBareCodes || result <= 0) {
        return 0;
    }
    if (convention == ResultConvention::ExistenceCheck && result == S_FALSE) {
        return 0;
    }
    return Bits(result);
}

// Some system messages name their subject with an insert ("%1", or "%1!s!"):
// each is replaced by the subject, so no placeholder is ever shown.
std::wstring FillInserts(const std::wstring& message, const std::wstring& subject) {
    std::wstring filled;
    for (size_t at = 0; at < message.size(); ++at) {
        bool isInsert = message[at] == L'%' && at + 1 < message.size() && message[at + 1] >= L'1' &&
                        message[at + 1] <= L'9';
        if (!isInsert) {
            filled += message[at];
            continue;
        }
        at += 1;
        if (at + 1 < message.size() && message[at + 1] == L'!') {
            size_t end = message.find(L'!', at + 2);
            if (end != std::wstring::npos) {
                at = end;
            }
        }
        filled += subject;
    }
    return filled;
}

// Empty when the system has no text for the code.
std::wstring SystemMessage(DWORD code) {
    vyx::plain::UniqueLocalMemory<wchar_t> text;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
    if (length == 0 || text.get() == nullptr) {
        return {};
    }
    std::wstring message(text.get(), length);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    return message;
}

// Only these say that the path is not there; any other code (a name too long,
// an invalid name, access denied) means the path could not be examined.
bool MeansNotFound(HRESULT result) {
    return result == S_FALSE || Bits(result) == ERROR_FILE_NOT_FOUND ||
           Bits(result) == ERROR_PATH_NOT_FOUND;
}

} // namespace

Outcome Interpret(ResultConvention convention, HRESULT result) {
    if (result == S_OK) {
        return Outcome::Succeeded;
    }
    if (convention == ResultConvention::ExistenceCheck && MeansNotFound(result)) {
        return Outcome::NotFound;
    }
    // A success code other than S_OK is no documented success of any method.
    return Outcome::Failed;
}

std::wstring HexCode(HRESULT result) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(Bits(result)));
    return text;
}

std::wstring ResultName(ResultConvention convention, HRESULT result) {
    if (DWORD bare = BareWin32Code(convention, result); bare != 0) {
        std::wstring note = L"(bare Win32 error " + std::to_wstring(bare) + L")";
        const wchar_t* name = Win32Name(bare);
        return name != nullptr ? std::wstring(name) + L" " + note : note;
    }
    if (convention == ResultConvention::ExistenceCheck && result == S_FALSE) {
        return L"S_FALSE";
    }
    if (const NamedResult* named = FindNamedResult(Bits(result))) {
        return named->name;
    }
    if (IsWin32Hresult(result)) {
        DWORD code = Bits(result) & 0xFFFFu;
        const wchar_t* name = Win32Name(code);
        return L"HRESULT_FROM_WIN32(" + (name ? std::wstring(name) : std::to_wstring(code)) + L")";
    }
    return {};
}

std::wstring ResultMessage(ResultConvention convention, HRESULT result,
                           const std::wstring& subject) {
    if (convention == ResultConvention::ExistenceCheck && result == S_FALSE) {
        return L"The check failed without an error code.";
    }
    DWORD bare = BareWin32Code(convention, result);
    // The system's text for a Win32 error, however the method carries it.
    DWORD code = bare != 0 ? bare : IsWin32Hresult(result) ? Bits(result) & 0xFFFFu : Bits(result);
    std::wstring message = SystemMessage(code);
    if (message.empty() && bare == 0) {
        if (const NamedResult* named = FindNamedResult(Bits(result))) {
            message = named->text;
        }
    }
    return message.empty()   ? L"(the system has no message text for this code)"
           : subject.empty() ? message
                             : FillInserts(message, subject);
}

bool ConvertsExactly(const std::wstring& text) {
    const int length = static_cast<int>(text.size());
    if (length == 0) {
        return true;
    }
    const int size =
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        return false;
    }
    std::string narrow(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
    const int back = ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(back), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), size, wide.data(), back);
    return wide == text;
}

size_t AnsiBytes(const std::wstring& text) {
    if (text.empty()) {
        return 0;
    }
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    return static_cast<size_t>(size);
}

std::wstring TooLongText(const std::wstring& name) {
    constexpr size_t kShown = 40;
    const std::wstring start = name.size() > kShown ? name.substr(0, kShown) + L"\u2026" : name;
    return L"the name \"" + start + L"\" (" + std::to_wstring(AnsiBytes(name)) +
           L" bytes) is longer than the system can carry; nothing was changed";
}

std::wstring NotRepresentableText(const std::wstring& what) {
    return what + L" cannot be represented exactly in the system code page " +
           std::to_wstring(::GetACP()) + L"; nothing was changed";
}

std::wstring DescribeResult(ResultConvention convention, HRESULT result,
                            const std::wstring& subject) {
    std::wstring text = HexCode(result);
    std::wstring name = ResultName(convention, result);
    if (!name.empty()) {
        text += L" " + name;
    }
    return text + L": " + ResultMessage(convention, result, subject);
}

} // namespace vyxclient
