#include "registration/class_categories.h"

#include <comcat.h>

#include "framework/owners.h"

namespace vyx {

namespace {

constexpr CLSID kStdComponentCategoriesMgr = {
    0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kICatRegister = {
    0x0002E012, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr LONG kImplementedCategory = 1;

HRESULT Enter(ICatRegister& manager, REFCLSID clsid, const CategoryEntry& entry) {
    CATID category[1] = {*entry.catid};
    return entry.kind == kImplementedCategory
               ? manager.RegisterClassImplCategories(clsid, 1, category)
               : manager.RegisterClassReqCategories(clsid, 1, category);
}

void Remove(ICatRegister& manager, REFCLSID clsid, const CategoryEntry& entry) {
    CATID category[1] = {*entry.catid};
    if (entry.kind == kImplementedCategory) {
        manager.UnRegisterClassImplCategories(clsid, 1, category);
    } else {
        manager.UnRegisterClassReqCategories(clsid, 1, category);
    }
}

} // namespace

HRESULT RegisterClassCategories(REFCLSID clsid, const CategoryEntry* categoryMap,
                                bool registering) {
    if (!categoryMap) {
        return S_OK;
    }
    ComPtr<ICatRegister> manager;
    if (FAILED(::CoCreateInstance(kStdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  kICatRegister, manager.putVoid()))) {
        return S_OK;
    }
    for (const CategoryEntry* entry = categoryMap; entry->kind != 0; ++entry) {
        if (!registering) {
            Remove(*manager.get(), clsid, *entry);
            continue;
        }
        const HRESULT entered = Enter(*manager.get(), clsid, *entry);
        if (FAILED(entered)) {
            return entered;
        }
    }
    return S_OK;
}

} // namespace vyx
