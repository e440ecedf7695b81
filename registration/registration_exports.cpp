// Placeholder until the registration driver lands.
#include <windows.h>

#include "registration/registration_driver.h"

namespace vyx {
HRESULT RegisterAllClasses() {
    return E_NOTIMPL;
}
HRESULT UnregisterAllClasses() {
    return S_OK;
}
HRESULT UpdateAgentRegistration(BOOL) {
    return E_NOTIMPL;
}
} // namespace vyx

extern "C" HRESULT WINAPI DllRegisterServer() {
    return E_NOTIMPL;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    return E_NOTIMPL;
}
