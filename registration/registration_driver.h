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
HRESULT UpdateAgentRegistration(BOOL install);

} // namespace vyx
