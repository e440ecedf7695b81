#pragma once
// The agent tried for real: created in process and out of process (in the
// system's surrogate), each asked whether the system folder exists.

#include "tools/client/doctor_check.h"

#include <windows.h>

#include <string>

namespace vyxclient {

// COM must be initialised on the calling thread. `registration` holds the
// registry's lines: a failed creation's mend names those of them that are not
// ok and bear on its result. `untrustedDll`: a file the class names that is not
// this build's DLL; then nothing is created, so that none of its code runs.
CheckList CheckLiveAgent(const CheckList& registration, const std::wstring& untrustedDll);

// One creation in `context` and one CheckWhetherFileExists(probe): only S_OK
// is a pass (the method reports a failure as a bare positive Win32 code).
Check TryAgent(const wchar_t* name, DWORD context, const std::wstring& probe,
               const CheckList& registration);

} // namespace vyxclient
