#pragma once
// The proxy/stub part of the DLL: the marshalling code of the agent's two
// interfaces and the proxy/stub class object, served by the RPC run time.

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

BOOL WINAPI ProxyEntryHook(HINSTANCE instance, DWORD reason, LPVOID reserved);
HRESULT WINAPI ProxyGetClassObject(REFCLSID rclsid, REFIID riid, void** out);
HRESULT WINAPI ProxyCanUnloadNow(void);
HRESULT WINAPI ProxyRegister(void);
HRESULT WINAPI ProxyUnregister(void);

/* The proxies and the stubs made by the proxy/stub class object and not yet
   released, as the run time counts them. */
LONG WINAPI ProxyLiveProxies(void);
LONG WINAPI ProxyLiveStubs(void);

#ifdef __cplusplus
}
#endif
