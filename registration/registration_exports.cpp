// The two registration exports of the in-process server.

#include <windows.h>

#include "framework/result.h"
#include "framework/server_module.h"
#include "proxy/proxy.h"
#include "registration/module_path.h"
#include "registration/registration_driver.h"

extern "C" HRESULT WINAPI DllRegisterServer() {
    // Refused before anything is written: a path that the platform's own
    // registration calls cannot take would be registered cut, and one whose
    // ANSI form is not exact would register another file as the server.
    VYX_RETURN_IF_FAILED(vyx::CheckModulePathForRegistration(vyx::serverModule.moduleInstance));
    VYX_RETURN_IF_FAILED(ProxyRegister());
    const HRESULT registered = vyx::RegisterAllClasses();
    VYX_RETURN_IF_FAILED(registered);
    // Registering the type library pointed both dual interfaces at the
    // platform's type-library marshaler; entered again, the proxy/stub entries
    // name the DLL's own proxies, which must serve the agent's calls.
    VYX_RETURN_IF_FAILED(ProxyRegister());
    return registered;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    // The same paths are refused, touching nothing: from them the steps below
    // could find and remove only part of what a registration wrote.
    VYX_RETURN_IF_FAILED(vyx::CheckModulePathForRegistration(vyx::serverModule.moduleInstance));
    ProxyUnregister();
    return vyx::UnregisterAllClasses();
}
