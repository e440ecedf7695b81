/* The proxy part's operations: the entry hook, the proxy/stub class object,
   the unloading test, registration, and the stub buffers' release. Each hands
   the proxy file list to the RPC run time and returns its result unchanged. */

#include "proxy/proxy.h"
#include "proxy/proxy_tables.h"

CStdPSFactoryBuffer proxyFactoryBuffer;

/* Set at process attach, never cleared: registration names this module's file. */
static HINSTANCE proxyInstance;

/* The proxy/stub class id is the IID of the first interface of the first file
   description, IVYXEFSAgent2's. */
static const CLSID* ProxyStubClassId(void) {
    const ProxyFileInfo* first = proxyFileList[0];
    return first ? first->pStubVtblList[0]->header.piid : NULL;
}

BOOL WINAPI ProxyEntryHook(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        proxyInstance = instance;
    }
    return TRUE;
}

HRESULT WINAPI ProxyGetClassObject(REFCLSID rclsid, REFIID riid, void** out) {
    /* The run time writes through out before it checks anything. */
    if (!out) {
        return E_POINTER;
    }
    return NdrDllGetClassObject(rclsid, riid, out, proxyFileList, ProxyStubClassId(),
                                &proxyFactoryBuffer);
}

HRESULT WINAPI ProxyCanUnloadNow(void) {
    return NdrDllCanUnloadNow(&proxyFactoryBuffer);
}

HRESULT WINAPI ProxyRegister(void) {
    return NdrDllRegisterProxy(proxyInstance, proxyFileList, ProxyStubClassId());
}

HRESULT WINAPI ProxyUnregister(void) {
    return NdrDllUnregisterProxy(proxyInstance, proxyFileList, ProxyStubClassId());
}

ULONG STDMETHODCALLTYPE ProxyStubBufferRelease(IRpcStubBuffer* stubBuffer) {
    return NdrCStdStubBuffer2_Release(stubBuffer, (IPSFactoryBuffer*)&proxyFactoryBuffer);
}
