#pragma once
// The agent COM object. One interface pointer serves IUnknown, IDispatch,
// IVYXEFSAgent and IVYXEFSAgent2: slots 0-2 are the object's IUnknown, 3-6
// the dispatch support, 7-12 the six agent operations.
//
// A plain Agent counts its own references. An AggregatedAgent is what an outer
// object gets: its own IUnknown counts the aggregate, and the ContainedAgent
// inside it carries the agent's interfaces, whose IUnknown slots go to the
// outer object. Agents are apartment-bound, so their counts are plain integers.

#include <windows.h>
#include <oleauto.h>

#include "vyxfsa.h"

#include "agent/agent_operations.h"
#include "framework/dispatch.h"
#include "framework/interface_lookup.h"

namespace vyx {

// Slots 3 to 12, the same for the plain and the contained agent.
class AgentInterface : public IVYXEFSAgent2 {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) final {
        return DispatchGetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) final {
        return DispatchGetTypeInfo(index, locale, out);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount,
                                            LCID locale, DISPID* ids) final {
        return DispatchGetIDsOfNames(riid, names, nameCount, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID memberId, REFIID riid, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) final {
        // The type information calls the method through this very pointer, so
        // an aggregated agent's calls stay on its contained agent.
        return DispatchInvoke(this, memberId, riid, locale, flags, parameters, result, exception,
                              argumentError);
    }

    HRESULT STDMETHODCALLTYPE Move_File(BSTR sourceName, BSTR destName, LONG lFlags) final {
        return agent::Move_File(sourceName, destName, lFlags);
    }
    HRESULT STDMETHODCALLTYPE Create_Folder(BSTR newFolderName) final {
        return agent::Create_Folder(newFolderName);
    }
    HRESULT STDMETHODCALLTYPE Delete_File(BSTR fileName) final {
        return agent::Delete_File(fileName);
    }
    HRESULT STDMETHODCALLTYPE Copy_File(BSTR sourceName, BSTR destName, LONG bFailIfExists) final {
        return agent::Copy_File(sourceName, destName, bFailIfExists);
    }
    HRESULT STDMETHODCALLTYPE CheckWhetherFileExists(BSTR fileName) final {
        return agent::CheckWhetherFileExists(fileName);
    }
    HRESULT STDMETHODCALLTYPE WriteStrValToHKLM(BSTR keyName, BSTR valueName, BSTR value) final {
        return agent::WriteStrValToHKLM(keyName, valueName, value);
    }

protected:
    AgentInterface() = default;
    ~AgentInterface() = default;
};

// The interfaces of the plain and the contained agent, all at the one pointer.
extern const InterfaceEntry agentInterfaces[];

class Agent final : public AgentInterface {
public:
    Agent();
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

private:
    LONG refCount;
};

class ContainedAgent final : public AgentInterface {
public:
    explicit ContainedAgent(IUnknown* outer) : outerUnknown(outer) {}
    ContainedAgent(const ContainedAgent&) = delete;
    ContainedAgent& operator=(const ContainedAgent&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

private:
    IUnknown* outerUnknown; // not counted: the outer object owns the aggregate
};

class AggregatedAgent final : public IUnknown {
public:
    explicit AggregatedAgent(IUnknown* outer);
    ~AggregatedAgent();
    AggregatedAgent(const AggregatedAgent&) = delete;
    AggregatedAgent& operator=(const AggregatedAgent&) = delete;

    // The non-delegating IUnknown, held only by the outer object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

private:
    LONG refCount;
    ContainedAgent containedAgent;
};

} // namespace vyx
