#pragma once
// The table-driven QueryInterface that every object of the server uses.
//
// An object describes its interfaces in one static InterfaceTable: a row per
// interface, ended by a row whose resolver is 0. An offset row hands out the
// interface pointer found at a fixed byte offset from the object's base; a
// resolver row asks a function; a row without an IID matches every request.

#include <windows.h>
#include <unknwn.h>

namespace vyx {

// A resolver row's function: (object base, requested IID, out pointer, the row's data).
using InterfaceResolver = HRESULT(WINAPI*)(void* base, REFIID riid, void** out, DWORD_PTR data);

struct InterfaceEntry {
    const IID* iid;     // null: the row matches every request
    DWORD_PTR data;     // offset row: byte offset of the interface pointer; resolver row: argument
    DWORD_PTR resolver; // kTableEnd, kOffsetRow, or an InterfaceResolver
};

constexpr DWORD_PTR kTableEnd = 0;
constexpr DWORD_PTR kOffsetRow = 1;

constexpr InterfaceEntry OffsetRow(const IID& iid, DWORD_PTR offset) {
    return {&iid, offset, kOffsetRow};
}

constexpr InterfaceEntry EndOfInterfaces() {
    return {nullptr, 0, kTableEnd};
}

// A request for IUnknown is answered from the first row, which must be an
// offset row, so that every interface of an object yields the same identity.
HRESULT LookupInterface(void* base, const InterfaceEntry* table, REFIID riid, void** out);

} // namespace vyx
