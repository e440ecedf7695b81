#pragma once
// HRESULT plumbing: one line per step, no exceptions.

#include <windows.h>

namespace vyx {

// 0x80070000 | (e & 0xFFFF) for a Win32 error e other than 0.
constexpr HRESULT HresultFromWin32(DWORD error) {
    return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

// The result of a failed Win32 call whose error e was read right after it:
// e as an HRESULT of the Win32 facility, or `whenNoError` when e is 0.
constexpr HRESULT HresultFromLastError(DWORD error, HRESULT whenNoError) {
    return error != 0 ? HresultFromWin32(error) : whenNoError;
}

// A registry function's status (it returns its error rather than setting it):
// S_OK for ERROR_SUCCESS, else the error as an HRESULT of the Win32 facility.
constexpr HRESULT HresultFromRegistryStatus(LONG status) {
    return status == ERROR_SUCCESS ? S_OK
                                   : HresultFromLastError(static_cast<DWORD>(status), E_FAIL);
}

} // namespace vyx

#define VYX_RETURN_IF_FAILED(expression)                                                           \
    do {                                                                                           \
        const HRESULT vyxResult_ = (expression);                                                   \
        if (FAILED(vyxResult_)) {                                                                  \
            return vyxResult_;                                                                     \
        }                                                                                          \
    } while (0)

#define VYX_RETURN_HR_IF_NULL(hr, pointer)                                                         \
    do {                                                                                           \
        if ((pointer) == nullptr) {                                                                \
            return (hr);                                                                           \
        }                                                                                          \
    } while (0)

#define VYX_RETURN_HR_IF(hr, condition)                                                            \
    do {                                                                                           \
        if (condition) {                                                                           \
            return (hr);                                                                           \
        }                                                                                          \
    } while (0)
