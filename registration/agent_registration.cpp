// The agent class's registration function: its entries come from the DLL's own
// registry script.

#include "registration/registration_driver.h"
#include "registration/script_resource.h"

namespace vyx {

namespace {

constexpr WORD kAgentScriptResourceId = 101;

} // namespace

HRESULT UpdateAgentRegistration(BOOL install) {
    return RunScriptResource(kAgentScriptResourceId, install != FALSE);
}

} // namespace vyx
