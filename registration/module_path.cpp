#include "registration/module_path.h"

#include "framework/exact_ansi.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <cstring>
#include <utility>

namespace vyx {

namespace {

// Longer than any path the system can hand out: 32767 UTF-16 units, each at
// most two bytes in a double-byte code page, and the terminator.
constexpr DWORD kLongestPathBytes = 2 * 32767 + 1;

HRESULT LastErrorResult() {
    return HresultFromLastError(::GetLastError(), E_FAIL);
}

// The whole path of `module` through `read` (GetModuleFileNameA or its wide
// twin), in a buffer that grows until the path fits.
template <typename Char, typename Read>
HRESULT ReadModulePath(HMODULE module, Read read, UniqueModuleBlock<Char>& path) {
    path.reset();
    for (DWORD capacity = MAX_PATH;; capacity *= 2) {
        UniqueModuleBlock<Char> buffer = AllocateText<Char>(capacity);
        VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, buffer.get());
        const DWORD length = read(module, buffer.get(), capacity);
        if (length == 0) {
            return LastErrorResult();
        }
        // A result that fills the buffer is a cut path (not even terminated on
        // older systems): only a shorter one is the whole path.
        if (length < capacity) {
            path = std::move(buffer);
            return S_OK;
        }
        if (capacity > kLongestPathBytes) {
            return HresultFromWin32(ERROR_FILENAME_EXCED_RANGE);
        }
    }
}

bool SameText(const char* left, const char* right) {
    const int length = ::lstrlenA(left);
    return length == ::lstrlenA(right) && memcmp(left, right, static_cast<size_t>(length)) == 0;
}

} // namespace

HRESULT GetModulePath(HMODULE module, AnsiText& path) {
    return ReadModulePath(module, ::GetModuleFileNameA, path);
}

HRESULT GetModuleWidePath(HMODULE module, WideText& path) {
    return ReadModulePath(module, ::GetModuleFileNameW, path);
}

HRESULT CheckPathFitsPlatform(const wchar_t* path) {
    return ::lstrlenW(path) < MAX_PATH ? S_OK : HresultFromWin32(ERROR_FILENAME_EXCED_RANGE);
}

HRESULT CheckModulePathForRegistration(HMODULE module) {
    WideText widePath;
    VYX_RETURN_IF_FAILED(GetModuleWidePath(module, widePath));
    VYX_RETURN_IF_FAILED(CheckPathFitsPlatform(widePath.get()));
    // The registry script writes the path in the ANSI code page...
    AnsiText registryPath;
    VYX_RETURN_IF_FAILED(NarrowText(::GetACP(), widePath.get(), registryPath));
    // ...and the file functions read it in theirs, which may be the OEM one.
    AnsiText filePath;
    VYX_RETURN_IF_FAILED(NarrowText(FileApisCodePage(), widePath.get(), filePath));
    // What the system reports through the file functions is what registration
    // starts from; it must be the same bytes as the exact form of the path the
    // DLL was loaded from.
    AnsiText reportedPath;
    VYX_RETURN_IF_FAILED(GetModulePath(module, reportedPath));
    return SameText(filePath.get(), reportedPath.get()) ? S_OK : kNotExactInCodePage;
}

HRESULT WidenText(const char* text, WideText& wide) {
    wide.reset();
    // A code page never needs more UTF-16 units than it has bytes.
    const int capacity = ::lstrlenA(text) + 1;
    WideText buffer = AllocateText<wchar_t>(static_cast<DWORD>(capacity));
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, buffer.get());
    if (platform::MultiByteToWideChar(FileApisCodePage(), 0, text, -1, buffer.get(), capacity) ==
        0) {
        return LastErrorResult();
    }
    wide = std::move(buffer);
    return S_OK;
}

HRESULT NarrowText(UINT codePage, const wchar_t* text, AnsiText& narrow) {
    narrow.reset();
    const int length = ::lstrlenW(text);
    const AnsiConversion size = ConvertExactly(codePage, text, length, nullptr, 0);
    VYX_RETURN_HR_IF(kNotExactInCodePage, !size.exact);
    if (size.size == 0) {
        return HresultFromLastError(size.error, E_FAIL);
    }
    AnsiText buffer = AllocateText<char>(static_cast<DWORD>(size.size));
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, buffer.get());
    const AnsiConversion converted =
        ConvertExactly(codePage, text, length, buffer.get(), size.size);
    VYX_RETURN_HR_IF(kNotExactInCodePage, !converted.exact);
    if (converted.size == 0) {
        return HresultFromLastError(converted.error, E_FAIL);
    }
    narrow = std::move(buffer);
    return S_OK;
}

} // namespace vyx
