#include "registration/module_path.h"

#include "framework/platform.h"
#include "framework/result.h"

#include <utility>

namespace vyx {

namespace {

// Longer than any path the system can hand out: 32767 UTF-16 units, each at
// most two bytes in a double-byte code page, and the terminator.
constexpr DWORD kLongestPathBytes = 2 * 32767 + 1;

HRESULT LastErrorResult() {
    return HresultFromLastError(::GetLastError(), E_FAIL);
}

} // namespace

HRESULT GetModulePath(HMODULE module, AnsiText& path) {
    path.reset();
    for (DWORD capacity = MAX_PATH;; capacity *= 2) {
        AnsiText buffer = AllocateText<char>(capacity);
        VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, buffer.get());
        const DWORD length = ::GetModuleFileNameA(module, buffer.get(), capacity);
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

HRESULT CheckPathFitsPlatform(const wchar_t* path) {
    return ::lstrlenW(path) < MAX_PATH ? S_OK : HresultFromWin32(ERROR_FILENAME_EXCED_RANGE);
}

HRESULT CheckModulePathFitsPlatform(HMODULE module) {
    AnsiText path;
    VYX_RETURN_IF_FAILED(GetModulePath(module, path));
    WideText widePath;
    VYX_RETURN_IF_FAILED(WidenText(path.get(), widePath));
    return CheckPathFitsPlatform(widePath.get());
}

HRESULT WidenText(const char* text, WideText& wide) {
    wide.reset();
    // A code page never needs more UTF-16 units than it has bytes.
    const int capacity = ::lstrlenA(text) + 1;
    WideText buffer = AllocateText<wchar_t>(static_cast<DWORD>(capacity));
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, buffer.get());
    if (platform::MultiByteToWideChar(CP_ACP, 0, text, -1, buffer.get(), capacity) == 0) {
        return LastErrorResult();
    }
    wide = std::move(buffer);
    return S_OK;
}

HRESULT NarrowText(const wchar_t* text, AnsiText& narrow) {
    narrow.reset();
    const int size =
        platform::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        return LastErrorResult();
    }
    AnsiText buffer = AllocateText<char>(static_cast<DWORD>(size));
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, buffer.get());
    if (platform::WideCharToMultiByte(CP_ACP, 0, text, -1, buffer.get(), size, nullptr, nullptr) ==
        0) {
        return LastErrorResult();
    }
    narrow = std::move(buffer);
    return S_OK;
}

} // namespace vyx
