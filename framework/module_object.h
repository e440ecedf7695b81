#pragma once
// Objects of the server live in module memory: allocated with ModuleAlloc and
// constructed in place, destructed and handed back with ModuleFree.

#include <new>
#include <utility>

#include "framework/server_module.h"

namespace vyx {

// Null when the module heap cannot supply the block; nothing is constructed then.
template <typename T, typename... Arguments> T* NewModuleObject(Arguments&&... arguments) {
    void* block = ModuleAlloc(sizeof(T));
    if (!block) {
        return nullptr;
    }
    return new (block) T(std::forward<Arguments>(arguments)...);
}

template <typename T> void DeleteModuleObject(T* object) {
    object->~T();
    ModuleFree(object);
}

// The Release of an apartment-bound object that counts its own references in
// a plain integer: the last one destroys the object.
template <typename T> ULONG ReleaseOwnReference(T* object, LONG& refCount) {
    const LONG count = --refCount;
    if (count == 0) {
        DeleteModuleObject(object);
    }
    return static_cast<ULONG>(count);
}

// The creation rule of every COM object of the server: a new object starts
// with a count of 0, the QueryInterface that hands it out makes it 1, and a
// creation whose QueryInterface fails destroys the object again.
template <typename T, typename... Arguments>
HRESULT CreateModuleObject(REFIID riid, void** out, Arguments&&... arguments) {
    T* object = NewModuleObject<T>(std::forward<Arguments>(arguments)...);
    if (!object) {
        return E_OUTOFMEMORY;
    }
    const HRESULT result = object->QueryInterface(riid, out);
    if (result != S_OK) {
        DeleteModuleObject(object);
    }
    return result;
}

} // namespace vyx
