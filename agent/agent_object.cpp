#include "agent/agent_object.h"

#include "framework/module_object.h"
#include "framework/server_module.h"

namespace vyx {

constexpr InterfaceEntry agentInterfaces[] = {
    OffsetRow(IID_IVYXEFSAgent, 0),
    OffsetRow(IID_IVYXEFSAgent2, 0),
    OffsetRow(IID_IDispatch, 0),
    EndOfInterfaces(),
};

// Every agent, plain or aggregated, keeps the module loaded while it lives.
Agent::Agent() : refCount(0) {
    LockModule();
}

Agent::~Agent() {
    UnlockModule();
}

HRESULT STDMETHODCALLTYPE Agent::QueryInterface(REFIID riid, void** out) {
    return LookupInterface(this, agentInterfaces, riid, out);
}

ULONG STDMETHODCALLTYPE Agent::AddRef() {
    return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE Agent::Release() {
    return ReleaseOwnReference(this, refCount);
}

HRESULT STDMETHODCALLTYPE ContainedAgent::QueryInterface(REFIID riid, void** out) {
    const HRESULT result = outerUnknown->QueryInterface(riid, out);
    if (!FAILED(result)) {
        return result;
    }
    return LookupInterface(this, agentInterfaces, riid, out);
}

ULONG STDMETHODCALLTYPE ContainedAgent::AddRef() {
    return outerUnknown->AddRef();
}

ULONG STDMETHODCALLTYPE ContainedAgent::Release() {
    return outerUnknown->Release();
}

AggregatedAgent::AggregatedAgent(IUnknown* outer) : refCount(0), containedAgent(outer) {
    LockModule();
}

AggregatedAgent::~AggregatedAgent() {
    UnlockModule();
}

HRESULT STDMETHODCALLTYPE AggregatedAgent::QueryInterface(REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_IUnknown)) {
        if (!out) {
            return E_POINTER;
        }
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    // The agent's own interfaces are the contained agent's; the reference that
    // the lookup adds goes to the outer object.
    return LookupInterface(&containedAgent, agentInterfaces, riid, out);
}

ULONG STDMETHODCALLTYPE AggregatedAgent::AddRef() {
    return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE AggregatedAgent::Release() {
    return ReleaseOwnReference(this, refCount);
}

} // namespace vyx
