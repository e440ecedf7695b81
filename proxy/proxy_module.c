/* The proxy part's operations: the entry hook, the proxy/stub class object,
   the unloading test, registration, the stub buffers' release and the
   plain stubs' IDispatch slots. The marshalling itself is
   the RPC run time's: each operation hands it the tables and returns its
   result unchanged, but for the stubs' IDispatch calls, which the wrapping
   stub of dispatch_forwarding_stub.cpp serves. */

#include "proxy/proxy.h"
#include "proxy/dispatch_forwarding_stub.h"
#include "proxy/proxy_tables.h"

CStdPSFactoryBuffer proxyFactoryBuffer;
CStdPSFactoryBuffer stubFactoryBuffer;

/* Set at process attach, never cleared: registration names this module's file. */
static HINSTANCE proxyInstance;

/* The proxy/stub class id is the IID of the first interface of the first file
   description, IVYXEFSAgent2's. */
static const CLSID* ProxyStubClassId(void) {
    const ProxyFileInfo* first = proxyFileList[0];
    return first ? first->pStubVtblList[0]->header.piid : NULL;
}

/* The run time's factory for one file description, initialised on first use;
   S_OK only for a class id the description answers for. */
static HRESULT RuntimeFactory(REFCLSID rclsid, const ProxyFileInfo** fileList,
                              CStdPSFactoryBuffer* buffer, IPSFactoryBuffer** factory) {
    return NdrDllGetClassObject(rclsid, &IID_IPSFactoryBuffer, (void**)factory, fileList,
                                ProxyStubClassId(), buffer);
}

/* The class object COM gets for the proxy/stub class: proxies from the
   delegating description, stubs from the plain one. It lives as long as the
   module; its count only tells the unloading test whether COM holds it. */

static volatile LONG classObjectReferences;

static HRESULT STDMETHODCALLTYPE ClassObjectQueryInterface(IPSFactoryBuffer* self, REFIID riid,
                                                           void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = NULL;
    if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_IPSFactoryBuffer)) {
        return E_NOINTERFACE;
    }
    IPSFactoryBuffer_AddRef(self);
    *out = self;
    return S_OK;
}

static ULONG STDMETHODCALLTYPE ClassObjectAddRef(IPSFactoryBuffer* self) {
    (void)self;
    return (ULONG)InterlockedIncrement(&classObjectReferences);
}

static ULONG STDMETHODCALLTYPE ClassObjectRelease(IPSFactoryBuffer* self) {
    (void)self;
    return (ULONG)InterlockedDecrement(&classObjectReferences);
}

static HRESULT STDMETHODCALLTYPE ClassObjectCreateProxy(IPSFactoryBuffer* self, IUnknown* outer,
                                                        REFIID riid, IRpcProxyBuffer** proxy,
                                                        void** object) {
    (void)self;
    IPSFactoryBuffer* factory = NULL;
    HRESULT result =
        RuntimeFactory(ProxyStubClassId(), proxyFileList, &proxyFactoryBuffer, &factory);
    if (result != S_OK) {
        return result;
    }
    result = IPSFactoryBuffer_CreateProxy(factory, outer, riid, proxy, object);
    IPSFactoryBuffer_Release(factory);
    return result;
}

static HRESULT STDMETHODCALLTYPE ClassObjectCreateStub(IPSFactoryBuffer* self, REFIID riid,
                                                       IUnknown* server, IRpcStubBuffer** stub) {
    (void)self;
    IPSFactoryBuffer* factory = NULL;
    HRESULT result = RuntimeFactory(ProxyStubClassId(), stubFileList, &stubFactoryBuffer, &factory);
    if (result != S_OK) {
        return result;
    }
    IRpcStubBuffer* plain = NULL;
    result = IPSFactoryBuffer_CreateStub(factory, riid, server, &plain);
    IPSFactoryBuffer_Release(factory);
    if (FAILED(result)) {
        *stub = NULL;
        return result;
    }
    return WrapPlainStub(plain, server, stub);
}

static IPSFactoryBufferVtbl classObjectVtbl = {ClassObjectQueryInterface, ClassObjectAddRef,
                                               ClassObjectRelease, ClassObjectCreateProxy,
                                               ClassObjectCreateStub};

static IPSFactoryBuffer classObject = {&classObjectVtbl};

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
    /* The run time decides which class ids are the proxy part's. */
    IPSFactoryBuffer* factory = NULL;
    const HRESULT result = RuntimeFactory(rclsid, proxyFileList, &proxyFactoryBuffer, &factory);
    if (result != S_OK) {
        *out = NULL;
        return result;
    }
    IPSFactoryBuffer_Release(factory);
    return ClassObjectQueryInterface(&classObject, riid, out);
}

HRESULT WINAPI ProxyCanUnloadNow(void) {
    if (InterlockedCompareExchange(&classObjectReferences, 0, 0) != 0) {
        return S_FALSE;
    }
    const HRESULT proxies = NdrDllCanUnloadNow(&proxyFactoryBuffer);
    if (proxies != S_OK) {
        return proxies;
    }
    return NdrDllCanUnloadNow(&stubFactoryBuffer);
}

HRESULT WINAPI ProxyRegister(void) {
    return NdrDllRegisterProxy(proxyInstance, proxyFileList, ProxyStubClassId());
}

HRESULT WINAPI ProxyUnregister(void) {
    return NdrDllUnregisterProxy(proxyInstance, proxyFileList, ProxyStubClassId());
}

LONG WINAPI ProxyLiveProxies(void) {
    return InterlockedCompareExchange(&proxyFactoryBuffer.RefCount, 0, 0);
}

LONG WINAPI ProxyLiveStubs(void) {
    return InterlockedCompareExchange(&stubFactoryBuffer.RefCount, 0, 0);
}

ULONG STDMETHODCALLTYPE ProxyStubBufferRelease(IRpcStubBuffer* stubBuffer) {
    return NdrCStdStubBuffer2_Release(stubBuffer, (IPSFactoryBuffer*)&proxyFactoryBuffer);
}

ULONG STDMETHODCALLTYPE PlainStubBufferRelease(IRpcStubBuffer* stubBuffer) {
    return NdrCStdStubBuffer_Release(stubBuffer, (IPSFactoryBuffer*)&stubFactoryBuffer);
}

/* The plain stubs' IDispatch slots. The stub COM gets wraps the plain one and
   serves those four methods itself (WrapPlainStub), so a call never reaches
   them here. */
void __RPC_STUB PlainStubDispatchSlot(IRpcStubBuffer* stubBuffer, IRpcChannelBuffer* channel,
                                      PRPC_MESSAGE message, DWORD* stubPhase) {
    (void)stubBuffer;
    (void)channel;
    (void)message;
    (void)stubPhase;
    RpcRaiseException(RPC_E_UNEXPECTED);
}
