#pragma once
// Creation of agents, the instance creator of the agent's class table row.

#include <windows.h>
#include <unknwn.h>

namespace vyx {

// Without an outer object: a plain agent answering riid. With one: an
// aggregate, whose own IUnknown (the only IID an outer object may ask for) is
// handed out.
HRESULT CreateAgentInstance(IUnknown* outer, REFIID riid, void** out);

} // namespace vyx
