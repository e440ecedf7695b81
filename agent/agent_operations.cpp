// Placeholder until the operations land.
#include "agent/agent_operations.h"

namespace vyx::agent {

HRESULT Move_File(BSTR, BSTR, long) {
    return E_NOTIMPL;
}
HRESULT Create_Folder(BSTR) {
    return E_NOTIMPL;
}
HRESULT Delete_File(BSTR) {
    return E_NOTIMPL;
}
HRESULT Copy_File(BSTR, BSTR, long) {
    return E_NOTIMPL;
}
HRESULT CheckWhetherFileExists(BSTR) {
    return E_NOTIMPL;
}
HRESULT WriteStrValToHKLM(BSTR, BSTR, BSTR) {
    return E_NOTIMPL;
}

} // namespace vyx::agent
