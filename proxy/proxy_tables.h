#pragma once
/* The data the RPC run time's NDR engine marshals the agent's interfaces from,
   and the proxy part's own functions that those tables name. Only the proxy's C
   files include this: mingw's rpcproxy.h does not compile as C++. */

/* The proxy tables carry the stubless proxy information in front of each vtable. */
#define USE_STUBLESS_PROXY
#include <windows.h>
#include <objbase.h>
#include <rpcproxy.h>

#include "proxy/proxy_lookup.h"

/* The one proxy file description, null-terminated: the proxies delegate the
   IDispatch methods to the platform's IDispatch proxy. */
extern const ProxyFileInfo* proxyFileList[];

/* The same interfaces for the stubs, without delegation: the run time's
   delegating stub leaves a block behind each time one is released (Wine 8's
   rpcrt4 loses count of its shared table), so the stubs are plain ones,
   wrapped by a stub that serves their IDispatch slots (WrapPlainStub). */
extern const ProxyFileInfo* stubFileList[];

/* Initialised and counted by the run time; all zero at load. proxyFactoryBuffer
   makes and counts the proxies, stubFactoryBuffer the stubs. */
extern CStdPSFactoryBuffer proxyFactoryBuffer;
extern CStdPSFactoryBuffer stubFactoryBuffer;

/* Shared by both interfaces' stubless proxy and server information. */
extern const MIDL_STUB_DESC proxyStubDescriptor;
extern const unsigned char procFormatString[];

/* Offsets of the methods' descriptions in procFormatString, in slot order: each
   is a 24-byte header and 6 bytes per parameter, the return value included. */
#define PROC_DESCRIPTION_SIZE(argumentCount) (24 + 6 * ((argumentCount) + 1))
enum {
    MoveFileProcOffset = 0,
    CreateFolderProcOffset = MoveFileProcOffset + PROC_DESCRIPTION_SIZE(3),
    DeleteFileProcOffset = CreateFolderProcOffset + PROC_DESCRIPTION_SIZE(1),
    CopyFileProcOffset = DeleteFileProcOffset + PROC_DESCRIPTION_SIZE(1),
    CheckWhetherFileExistsProcOffset = CopyFileProcOffset + PROC_DESCRIPTION_SIZE(3),
    WriteStrValToHKLMProcOffset = CheckWhetherFileExistsProcOffset + PROC_DESCRIPTION_SIZE(1)
};

/* The Release slot of the delegating stub tables of proxyFileList, which only
   the proxies use: the run time's delegating stub release that also lets go of
   the factory buffer. */
ULONG STDMETHODCALLTYPE ProxyStubBufferRelease(IRpcStubBuffer* stubBuffer);

/* The Release slot of the plain stub tables of stubFileList. */
ULONG STDMETHODCALLTYPE PlainStubBufferRelease(IRpcStubBuffer* stubBuffer);

/* Slots 3-6 of the plain stubs, which the wrapping stub serves before they are
   reached: a call that came here would fail with RPC_E_UNEXPECTED. */
void __RPC_STUB PlainStubDispatchSlot(IRpcStubBuffer* stubBuffer, IRpcChannelBuffer* channel,
                                      PRPC_MESSAGE message, DWORD* stubPhase);
