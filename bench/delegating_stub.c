#include "bench/delegating_stub.h"

#include "proxy/proxy_tables.h"
#include "vyxfsa.h"

/* The factory buffer of the proxies, whose stub tables' Release slot gives
   back what their stubs take. */
HRESULT WINAPI CreateDelegatingStub(REFIID riid, IUnknown* server, IRpcStubBuffer** stub) {
    IPSFactoryBuffer* factory = NULL;
    HRESULT result =
        NdrDllGetClassObject(&IID_IVYXEFSAgent2, &IID_IPSFactoryBuffer, (void**)&factory,
                             proxyFileList, &IID_IVYXEFSAgent2, &proxyFactoryBuffer);
    if (result != S_OK) {
        return result;
    }
    result = IPSFactoryBuffer_CreateStub(factory, riid, server, stub);
    IPSFactoryBuffer_Release(factory);
    return result;
}
