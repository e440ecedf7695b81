#pragma once
// The names a late-bound caller resolves through the agent's IDispatch, with
// what the agent's type information answers for them: shared by the tests of
// the dispatch support inside the module and of late binding through the DLL.

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <vector>

namespace vyxtest {

// GetIDsOfNames without its IID and locale: the names, their count, the DISPIDs.
using GetIdsOfNamesCall = std::function<HRESULT(LPOLESTR* names, UINT count, DISPID* ids)>;

// Calls `call` with `names` (a member, then its parameters); `ids` gets one
// DISPID for each, prefilled with a marker so that an unwritten one shows.
HRESULT IdsOfNames(const GetIdsOfNamesCall& call, std::vector<std::wstring> names,
                   std::vector<DISPID>& ids);

// One request and its answer.
struct NamesCase {
    std::vector<std::wstring> names;
    HRESULT want;
    std::vector<DISPID> wantIds;
};

// Every method by its exact name and in other case, parameter names in and out
// of their order, and names the library does not know.
const std::vector<NamesCase>& LateBoundNameCases();

// Runs every row of LateBoundNameCases through `call` and checks the result
// and the DISPIDs, naming the row on failure.
void ExpectLateBoundNames(const GetIdsOfNamesCall& call);

} // namespace vyxtest
