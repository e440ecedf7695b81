#pragma once
/* The stub of the delegating form that the proxies' description of the agent's
   interfaces gives, made by the run time's own factory for that description:
   what served the agent's calls before the stubs became plain ones. Kept for
   the memory benchmark, so that a later platform shows whether the run time
   still leaves a block behind per delegating stub. */

#include <windows.h>
#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

HRESULT WINAPI CreateDelegatingStub(REFIID riid, IUnknown* server, IRpcStubBuffer** stub);

#ifdef __cplusplus
}
#endif
