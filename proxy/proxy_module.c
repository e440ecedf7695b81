/* Placeholder until the proxy tables land. */
#include "proxy/proxy.h"

BOOL WINAPI ProxyEntryHook(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
HRESULT WINAPI ProxyGetClassObject(REFCLSID rclsid, REFIID riid, void** out) {
    (void)rclsid;
    (void)riid;
    if (out) {
        *out = NULL;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
HRESULT WINAPI ProxyCanUnloadNow(void) {
    return S_OK;
}
HRESULT WINAPI ProxyRegister(void) {
    return S_OK;
}
HRESULT WINAPI ProxyUnregister(void) {
    return S_OK;
}
