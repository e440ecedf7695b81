#include "server/object_creation.h"

#include "agent/agent_object.h"
#include "framework/module_object.h"

namespace vyx {

HRESULT CreateAgentInstance(IUnknown* outer, REFIID riid, void** out) {
    if (!outer) {
        return CreateModuleObject<Agent>(riid, out);
    }
    // The class factory rejects this already; the creator keeps the rule itself,
    // since an aggregate handed out through any other interface would have no
    // reference of its own and could never be released.
    if (!IsEqualIID(riid, IID_IUnknown)) {
        if (out) {
            *out = nullptr;
        }
        return CLASS_E_NOAGGREGATION;
    }
    return CreateModuleObject<AggregatedAgent>(riid, out, outer);
}

} // namespace vyx
