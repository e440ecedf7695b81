#pragma once
// How each file operation reports a failed Win32 call, from the error code
// read right after it. Clients depend on these exact values.

#include "framework/result.h"

#include <windows.h>

namespace vyx::agent {

// Move_File and Copy_File: the error as an HRESULT of the Win32 facility. A
// failure that left no error code must still read as a failure: E_FAIL.
constexpr HRESULT FacilityWin32Result(DWORD error) {
    return HresultFromLastError(error, E_FAIL);
}

// Create_Folder and Delete_File pass the bare Win32 code on, a positive value
// that callers compare against the codes themselves; with no code, E_FAIL.
constexpr HRESULT BareCodeResult(DWORD error) {
    return error != 0 ? static_cast<HRESULT>(error) : E_FAIL;
}

// CheckWhetherFileExists: the bare code, or S_FALSE ("not there") with none.
constexpr HRESULT ExistenceResult(DWORD error) {
    return error != 0 ? static_cast<HRESULT>(error) : S_FALSE;
}

} // namespace vyx::agent
