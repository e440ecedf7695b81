#pragma once
// The machine's classes as the process's HKEY_CLASSES_ROOT, for the length of
// a registration export.
//
// HKEY_CLASSES_ROOT merges the user's own classes (HKCU\Software\Classes) into
// the machine's, and writes a key that already exists there into the user's
// copy, even in an elevated process. The agent runs elevated for any user of
// the machine, so its registration must be the machine's alone: the registry
// script, the type library's registration and the proxies' registration all
// write through HKEY_CLASSES_ROOT, which is therefore pointed at
// HKLM\Software\Classes while they run. The platform has no call that reads a
// predefined key's mapping, so the key gets its default mapping back when the
// object goes, also in a process that had pointed it elsewhere before.

#include <windows.h>

#include "framework/owners.h"

namespace vyx {

class MachineClassesRoot {
public:
    MachineClassesRoot() = default;
    MachineClassesRoot(const MachineClassesRoot&) = delete;
    MachineClassesRoot& operator=(const MachineClassesRoot&) = delete;

    // Points HKEY_CLASSES_ROOT at HKLM\Software\Classes. A process that may
    // not write the machine's classes gets the registry's refusal (access
    // denied) here, before anything is written.
    HRESULT Begin();

private:
    UniqueRegistryKey classes_;
    // Declared last, so that it goes first: the mapping is given back before
    // the key it names is closed.
    UniquePredefinedKeyOverride override_;
};

} // namespace vyx
