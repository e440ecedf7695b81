#pragma once
// Which file the machine's registration of a class names as its server, and
// whether that is this module's own file.

#include <windows.h>
#include <olectl.h>

namespace vyx {

// What unregistration returns, changing nothing, when the machine's class
// names another file as its server: the registration is that copy's.
constexpr HRESULT kAnotherModuleRegistered = SELFREG_E_CLASS;

// S_OK when HKLM\Software\Classes\CLSID\{clsid}\InprocServer32 names the file
// of `module`, or names none (no key, no value, an empty one);
// kAnotherModuleRegistered when it names any other file, or is no text. The
// two are compared as files: the value expanded when it is REG_EXPAND_SZ and
// unquoted, and both the same file when the system opens them as one (the
// same volume and file index), else when their full paths are the same
// without regard to case. A registry that cannot be read gives its error.
HRESULT CheckRegisteredServerIs(REFCLSID clsid, HMODULE module);

} // namespace vyx
