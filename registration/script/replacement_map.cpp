#include "registration/script/replacement_map.h"

#include "framework/owners.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/server_module.h"
#include "registration/script/ansi_text.h"

#include <string.h>

namespace vyx {

namespace {

wchar_t* CopyOf(const wchar_t* text) {
    const SIZE_T bytes = static_cast<SIZE_T>(::lstrlenW(text)) * sizeof(wchar_t) + sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(platform::CoTaskMemAlloc(bytes));
    if (copy) {
        memcpy(copy, text, bytes);
    }
    return copy;
}

// A pair under construction: releases its strings and record unless it is
// handed to the map.
struct PendingReplacement {
    UniqueModuleBlock<Replacement> record;
    UniqueTaskMemory<wchar_t> name;
    UniqueTaskMemory<wchar_t> value;

    Replacement* Commit() {
        Replacement* pair = record.release();
        pair->name = name.release();
        pair->value = value.release();
        return pair;
    }
};

} // namespace

ReplacementMap::ReplacementMap()
    : entries_(static_cast<Replacement**>(ModuleAlloc(kInitialCapacity * sizeof(Replacement*)))),
      count_(0), capacity_(kInitialCapacity) {}

ReplacementMap::~ReplacementMap() {
    Release();
}

HRESULT ReplacementMap::Insert(const wchar_t* name, const wchar_t* value) {
    VYX_RETURN_HR_IF(E_POINTER, !name || !value);
    PendingReplacement pending;
    pending.record.reset(static_cast<Replacement*>(ModuleAlloc(sizeof(Replacement))));
    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, pending.record.get());
    pending.name.reset(CopyOf(name));
    pending.value.reset(CopyOf(value));
    VYX_RETURN_HR_IF(E_OUTOFMEMORY, !pending.name || !pending.value);

    VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, entries_);
    if (count_ == capacity_) {
        VYX_RETURN_HR_IF(E_OUTOFMEMORY,
                         capacity_ > static_cast<LONG>(MAXLONG / (2 * sizeof(Replacement*))));
        const LONG grown = capacity_ * 2;
        void* array = ModuleRealloc(entries_, grown * sizeof(Replacement*));
        VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, array);
        entries_ = static_cast<Replacement**>(array);
        capacity_ = grown;
    }
    entries_[count_] = pending.Commit();
    ++count_;
    return S_OK;
}

const wchar_t* ReplacementMap::Lookup(const char* name) const {
    for (LONG index = 0; index < count_; ++index) {
        AnsiText pairName;
        // A name that cannot be converted cannot be matched either.
        if (SUCCEEDED(pairName.Convert(entries_[index]->name)) &&
            ::lstrcmpiA(pairName.text(), name) == 0) {
            return entries_[index]->value;
        }
    }
    return nullptr;
}

HRESULT ReplacementMap::Clear() {
    for (LONG index = 0; index < count_; ++index) {
        Replacement* pair = entries_[index];
        platform::CoTaskMemFree(pair->value);
        platform::CoTaskMemFree(pair->name);
        ModuleFree(pair);
    }
    count_ = 0;
    return S_OK;
}

void ReplacementMap::Release() {
    Clear();
    ModuleFree(entries_);
    entries_ = nullptr;
}

} // namespace vyx
