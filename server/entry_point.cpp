// The DLL's face towards the loader and COM: the entry point and the two
// class-object exports. The proxy part gets its turn first in each, because
// the same DLL serves as proxy/stub server for the agent's interfaces.

#include <windows.h>

#include "framework/class_objects.h"
#include "framework/server_module.h"
#include "proxy/proxy.h"
#include "server/class_table.h"

// The DLL's own entry point: the C run-time's start-up code is not linked.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    ProxyEntryHook(instance, reason, reserved);
    if (reason == DLL_PROCESS_ATTACH) {
        vyx::InitServerModule(vyx::ClassTable, instance);
        ::DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        vyx::TermServerModule();
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** out) {
    // Checked before the proxy part is asked: its class-object call faults on a
    // null out pointer.
    if (!out) {
        return E_POINTER;
    }
    if (ProxyGetClassObject(rclsid, riid, out) == S_OK) {
        return S_OK;
    }
    return vyx::FindClassObject(rclsid, riid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    if (ProxyCanUnloadNow() != S_OK) {
        return S_FALSE;
    }
    return vyx::serverModule.lockCount == 0 ? S_OK : S_FALSE;
}
