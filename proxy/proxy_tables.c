/* The proxy and stub tables of IVYXEFSAgent2 and IVYXEFSAgent, the proxy file
   description that lists them, the stub file description of the plain stubs,
   and their IID lookup.

   The proxy and stub vtables are writable on purpose: when it first hands out
   the factory, the run time fills their empty slots (the IDispatch methods, the
   stubless markers and the IRpcStubBuffer methods) in place. */

#include "proxy/proxy_tables.h"

#include <string.h>

#include "vyxfsa.h"

/* mingw declares these for C++ only. */
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid,
                                                        void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);

/* The offset and dispatch tables hold no entries for the IUnknown slots: their
   pointers point this many entries in front of the first stored one. */
#define FIRST_STORED_SLOT 3

/* IDispatch's methods are not described here: their calls go to the
   delegated IDispatch proxy and stub. */
#define DELEGATED_PROC 0xFFFF
#define DELEGATED_PROXY_SLOT NULL
/* The run time replaces this marker with its interpreting proxy thunk. */
#define STUBLESS_PROXY_SLOT ((void*)-1)

#define IUNKNOWN_PROXY_SLOTS                                                                       \
    IUnknown_QueryInterface_Proxy, IUnknown_AddRef_Proxy, IUnknown_Release_Proxy
#define IDISPATCH_PROXY_SLOTS                                                                      \
    DELEGATED_PROXY_SLOT, DELEGATED_PROXY_SLOT, DELEGATED_PROXY_SLOT, DELEGATED_PROXY_SLOT

#define IDISPATCH_PROC_OFFSETS DELEGATED_PROC, DELEGATED_PROC, DELEGATED_PROC, DELEGATED_PROC
#define AGENT_PROC_OFFSETS                                                                         \
    MoveFileProcOffset, CreateFolderProcOffset, DeleteFileProcOffset, CopyFileProcOffset,          \
        CheckWhetherFileExistsProcOffset

/* The stub's dispatch: IDispatch's calls forwarded to the base stub, the
   agent's methods through the interpreter. */
#define FORWARDED_STUB NdrStubForwardingFunction
#define INTERPRETED_STUB ((PRPC_STUB_FUNCTION)(void (*)(void))NdrStubCall2)
#define IDISPATCH_STUB_ENTRIES FORWARDED_STUB, FORWARDED_STUB, FORWARDED_STUB, FORWARDED_STUB
#define AGENT_STUB_ENTRIES                                                                         \
    INTERPRETED_STUB, INTERPRETED_STUB, INTERPRETED_STUB, INTERPRETED_STUB, INTERPRETED_STUB

/* The run time fills every IRpcStubBuffer slot left empty with its delegating
   stub's method; Release must also release the factory buffer. */
#define DELEGATING_STUB_BUFFER_METHODS                                                             \
    { .Release = ProxyStubBufferRelease }

/* The plain stubs: IDispatch's calls are served by the stub that wraps each
   (WrapPlainStub), and the run time fills the IRpcStubBuffer slots with its
   plain stub's methods, all but Release. */
#define DISPATCH_FORWARDING_STUB PlainStubDispatchSlot
#define PLAIN_IDISPATCH_STUB_ENTRIES                                                               \
    DISPATCH_FORWARDING_STUB, DISPATCH_FORWARDING_STUB, DISPATCH_FORWARDING_STUB,                  \
        DISPATCH_FORWARDING_STUB
#define PLAIN_STUB_BUFFER_METHODS                                                                  \
    { .Release = PlainStubBufferRelease }

/* IVYXEFSAgent: slots 0-11. */

static const unsigned short agentProcOffsets[] = {IDISPATCH_PROC_OFFSETS, AGENT_PROC_OFFSETS};

static const MIDL_STUBLESS_PROXY_INFO agentProxyInfo = {
    &proxyStubDescriptor, procFormatString, &agentProcOffsets[-FIRST_STORED_SLOT], NULL, 0, NULL};

static const MIDL_SERVER_INFO agentServerInfo = {&proxyStubDescriptor,
                                                 NULL,
                                                 procFormatString,
                                                 &agentProcOffsets[-FIRST_STORED_SLOT],
                                                 NULL,
                                                 NULL,
                                                 0,
                                                 NULL};

static CINTERFACE_PROXY_VTABLE(12) agentProxyTable = {
    {&agentProxyInfo, &IID_IVYXEFSAgent},
    {IUNKNOWN_PROXY_SLOTS, IDISPATCH_PROXY_SLOTS, STUBLESS_PROXY_SLOT, STUBLESS_PROXY_SLOT,
     STUBLESS_PROXY_SLOT, STUBLESS_PROXY_SLOT, STUBLESS_PROXY_SLOT}};

static const PRPC_STUB_FUNCTION agentStubDispatch[] = {IDISPATCH_STUB_ENTRIES, AGENT_STUB_ENTRIES};

static CInterfaceStubVtbl agentStubTable = {
    {&IID_IVYXEFSAgent, &agentServerInfo, 12, &agentStubDispatch[-FIRST_STORED_SLOT]},
    DELEGATING_STUB_BUFFER_METHODS};

/* IVYXEFSAgent2: slots 0-12, the inherited methods described as in IVYXEFSAgent. */

static const unsigned short agent2ProcOffsets[] = {IDISPATCH_PROC_OFFSETS, AGENT_PROC_OFFSETS,
                                                   WriteStrValToHKLMProcOffset};

static const MIDL_STUBLESS_PROXY_INFO agent2ProxyInfo = {
    &proxyStubDescriptor, procFormatString, &agent2ProcOffsets[-FIRST_STORED_SLOT], NULL, 0, NULL};

static const MIDL_SERVER_INFO agent2ServerInfo = {&proxyStubDescriptor,
                                                  NULL,
                                                  procFormatString,
                                                  &agent2ProcOffsets[-FIRST_STORED_SLOT],
                                                  NULL,
                                                  NULL,
                                                  0,
                                                  NULL};

static CINTERFACE_PROXY_VTABLE(13) agent2ProxyTable = {
    {&agent2ProxyInfo, &IID_IVYXEFSAgent2},
    {IUNKNOWN_PROXY_SLOTS, IDISPATCH_PROXY_SLOTS, STUBLESS_PROXY_SLOT, STUBLESS_PROXY_SLOT,
     STUBLESS_PROXY_SLOT, STUBLESS_PROXY_SLOT, STUBLESS_PROXY_SLOT, STUBLESS_PROXY_SLOT}};

static const PRPC_STUB_FUNCTION agent2StubDispatch[] = {IDISPATCH_STUB_ENTRIES, AGENT_STUB_ENTRIES,
                                                        INTERPRETED_STUB};

static CInterfaceStubVtbl agent2StubTable = {
    {&IID_IVYXEFSAgent2, &agent2ServerInfo, 13, &agent2StubDispatch[-FIRST_STORED_SLOT]},
    DELEGATING_STUB_BUFFER_METHODS};

/* The plain stubs of both interfaces: the same server information and dispatch
   counts, IDispatch's slots forwarded instead of delegated. */

static const PRPC_STUB_FUNCTION agentPlainStubDispatch[] = {PLAIN_IDISPATCH_STUB_ENTRIES,
                                                            AGENT_STUB_ENTRIES};

static CInterfaceStubVtbl agentPlainStubTable = {
    {&IID_IVYXEFSAgent, &agentServerInfo, 12, &agentPlainStubDispatch[-FIRST_STORED_SLOT]},
    PLAIN_STUB_BUFFER_METHODS};

static const PRPC_STUB_FUNCTION agent2PlainStubDispatch[] = {PLAIN_IDISPATCH_STUB_ENTRIES,
                                                             AGENT_STUB_ENTRIES, INTERPRETED_STUB};

static CInterfaceStubVtbl agent2PlainStubTable = {
    {&IID_IVYXEFSAgent2, &agent2ServerInfo, 13, &agent2PlainStubDispatch[-FIRST_STORED_SLOT]},
    PLAIN_STUB_BUFFER_METHODS};

/* The proxy file description. Its lists share one order, ascending by the bytes
   of the IIDs ({2E5F8C31-...} stores 0x31 first, {93B6D4E7-...} 0xE7), which
   LookupProxyIndex relies on. The first IID also names the proxy/stub class. */

#define INTERFACE_COUNT 2

static const PCInterfaceProxyVtblList proxyTables[INTERFACE_COUNT + 1] = {
    (PCInterfaceProxyVtblList)&agent2ProxyTable, (PCInterfaceProxyVtblList)&agentProxyTable, NULL};

static const PCInterfaceStubVtblList stubTables[INTERFACE_COUNT + 1] = {&agent2StubTable,
                                                                        &agentStubTable, NULL};

static const PCInterfaceName interfaceNames[INTERFACE_COUNT + 1] = {"IVYXEFSAgent2", "IVYXEFSAgent",
                                                                    NULL};

static const IID* delegatedBaseIids[INTERFACE_COUNT + 1] = {&IID_IDispatch, &IID_IDispatch, NULL};

/* Stubless proxy tables: the proxy vtables carry their proxy information. */
#define STUBLESS_TABLE_VERSION 2

static const ProxyFileInfo proxyFileInfo = {proxyTables,
                                            stubTables,
                                            interfaceNames,
                                            delegatedBaseIids,
                                            LookupProxyIndex,
                                            INTERFACE_COUNT,
                                            STUBLESS_TABLE_VERSION,
                                            NULL,
                                            0,
                                            0,
                                            0};

const ProxyFileInfo* proxyFileList[] = {&proxyFileInfo, NULL};

/* The plain stubs in the same order, so that LookupProxyIndex serves both
   descriptions. No delegated IIDs: the run time then makes plain stubs. */
static const PCInterfaceStubVtblList plainStubTables[INTERFACE_COUNT + 1] = {
    &agent2PlainStubTable, &agentPlainStubTable, NULL};

static const ProxyFileInfo stubFileInfo = {proxyTables,
                                           plainStubTables,
                                           interfaceNames,
                                           NULL,
                                           LookupProxyIndex,
                                           INTERFACE_COUNT,
                                           STUBLESS_TABLE_VERSION,
                                           NULL,
                                           0,
                                           0,
                                           0};

const ProxyFileInfo* stubFileList[] = {&stubFileInfo, NULL};

/* A binary search over the sorted IIDs, each compared as 16 unsigned bytes;
   the midpoint rounds up, so with two interfaces index 1 is tried first. */
int __stdcall LookupProxyIndex(const IID* iid, int* index) {
    int low = 0;
    int high = INTERFACE_COUNT - 1;
    while (low <= high) {
        const int middle = (low + high + 1) / 2;
        const int order = memcmp(iid, stubTables[middle]->header.piid, sizeof(IID));
        if (order == 0) {
            *index = middle;
            return 1;
        }
        if (order > 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return 0;
}
