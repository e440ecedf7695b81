/* The proxy part's operations: the entry hook, the proxy/stub class object,
   the unloading test, registration, the stub buffers' release and the
   forwarding of the plain stubs' IDispatch calls. The marshalling itself is
   the RPC run time's: each operation hands it the tables and returns its
   result unchanged. */

#include "proxy/proxy.h"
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
    result = IPSFactoryBuffer_CreateStub(factory, riid, server, stub);
    IPSFactoryBuffer_Release(factory);
    return result;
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

/* A stub for IDispatch on `server` from the marshaler the system names for
   IDispatch, as the run time's delegating stub makes its base stub. */
static HRESULT CreateDispatchStub(IUnknown* server, IRpcStubBuffer** stub) {
    CLSID marshaler;
    HRESULT result = CoGetPSClsid(&IID_IDispatch, &marshaler);
    if (FAILED(result)) {
        return result;
    }
    IPSFactoryBuffer* factory = NULL;
    result = CoGetClassObject(&marshaler, CLSCTX_INPROC_SERVER, NULL, &IID_IPSFactoryBuffer,
                              (void**)&factory);
    if (FAILED(result)) {
        return result;
    }
    result = IPSFactoryBuffer_CreateStub(factory, &IID_IDispatch, server, stub);
    IPSFactoryBuffer_Release(factory);
    return result;
}

void __RPC_STUB ForwardToDispatchStub(IRpcStubBuffer* stubBuffer, IRpcChannelBuffer* channel,
                                      PRPC_MESSAGE message, DWORD* stubPhase) {
    (void)stubPhase;
    /* A plain stub holds the object it serves until it is disconnected. */
    IUnknown* server = ((CStdStubBuffer*)stubBuffer)->pvServerObject;
    HRESULT result = server ? S_OK : CO_E_OBJNOTCONNECTED;
    IRpcStubBuffer* dispatchStub = NULL;
    if (SUCCEEDED(result)) {
        result = CreateDispatchStub(server, &dispatchStub);
    }
    if (SUCCEEDED(result)) {
        /* An RPC_MESSAGE is the RPCOLEMESSAGE the channel handed the stub. */
        result = IRpcStubBuffer_Invoke(dispatchStub, (RPCOLEMESSAGE*)message, channel);
        IRpcStubBuffer_Disconnect(dispatchStub);
        IRpcStubBuffer_Release(dispatchStub);
    }
    if (FAILED(result)) {
        RpcRaiseException(result);
    }
}
