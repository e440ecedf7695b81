// The two registration exports of the in-process server.

#include <windows.h>

#include "framework/result.h"
#include "framework/server_module.h"
#include "proxy/proxy.h"
#include "registration/machine_classes.h"
#include "registration/module_path.h"
#include "registration/registration_driver.h"

extern "C" HRESULT WINAPI DllRegisterServer() {
    // Refused before anything is written: a path that the platform's own
    // registration calls cannot take would be registered cut, and one whose
    // ANSI form is not exact would register another file as the server.
    VYX_RETURN_IF_FAILED(vyx::CheckModulePathForRegistration(vyx::serverModule.moduleInstance));
    // Everything below writes the machine's classes, never the user's.
    vyx::MachineClassesRoot classesRoot;
    VYX_RETURN_IF_FAILED(classesRoot.Begin());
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
    vyx::MachineClassesRoot classesRoot;
    VYX_RETURN_IF_FAILED(classesRoot.Begin());
    // The registration of another copy of the DLL (another product's, an
    // older version's) stays whole: only the file the machine's class names,
    // or any file while none is named, removes it.
    VYX_RETURN_IF_FAILED(vyx::CheckRegisteredServersAreThisModule());
    ProxyUnregister();
    return vyx::UnregisterAllClasses();
}
