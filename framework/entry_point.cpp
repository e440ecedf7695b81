#include <windows.h>

#include "framework/server_module.h"

// The DLL's own entry point: the C run-time's start-up code is not linked.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        vyx::InitServerModule(nullptr, instance);
        ::DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        vyx::TermServerModule();
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return vyx::serverModule.lockCount == 0 ? S_OK : S_FALSE;
}
