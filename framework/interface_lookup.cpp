#include "framework/interface_lookup.h"

namespace vyx {

namespace {

HRESULT HandOut(void* base, DWORD_PTR offset, void** out) {
    auto* pointer = reinterpret_cast<IUnknown*>(static_cast<BYTE*>(base) + offset);
    pointer->AddRef();
    *out = pointer;
    return S_OK;
}

} // namespace

HRESULT LookupInterface(void* base, const InterfaceEntry* table, REFIID riid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
        return HandOut(base, table[0].data, out);
    }
    for (const InterfaceEntry* row = table; row->resolver != kTableEnd; ++row) {
        if (row->iid && !IsEqualIID(*row->iid, riid)) {
            continue;
        }
        if (row->resolver == kOffsetRow) {
            return HandOut(base, row->data, out);
        }
        const HRESULT result =
            reinterpret_cast<InterfaceResolver>(row->resolver)(base, riid, out, row->data);
        if (result == S_OK) {
            return S_OK;
        }
        // A resolver that answers one named IID has the last word on it; a
        // catch-all resolver that declines leaves the request to later rows.
        if (row->iid && FAILED(result)) {
            return result;
        }
    }
    return E_NOINTERFACE;
}

} // namespace vyx
