#pragma once
// The registration driver: the walk over the class table, the agent's own
// registration function and the script resource it runs.

#include <windows.h>

namespace vyx {

struct CategoryEntry {
    LONG kind; // 1: implemented, other non-zero: required, 0: end of the map
    const GUID* catid;
};

HRESULT RegisterAllClasses();
HRESULT UnregisterAllClasses();
// S_OK when the machine's registration of every selected class names this
// module's file as its server, or names no file; else that class's answer
// (kAnotherModuleRegistered, or the registry's error).
HRESULT CheckRegisteredServersAreThisModule();
HRESULT UpdateAgentRegistration(BOOL install);

} // namespace vyx
