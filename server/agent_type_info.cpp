// The type information the agent's IDispatch serves: IVYXEFSAgent2 in
// VYXFSALib 1.0, loaded on first use from the DLL's own TYPELIB resource.

#include "framework/type_info_cache.h"

#include "vyxfsa.h"

namespace vyx {

constinit TypeInfoCache agentTypeInfo = {
    &IID_IVYXEFSAgent2, &LIBID_VYXFSALib, 1, 0, nullptr, nullptr, 0, FALSE,
};

} // namespace vyx
