// The walk over the class table: each selected class registers itself and its
// categories, and the type library comes last.

#include "framework/result.h"
#include "framework/server_module.h"
#include "registration/class_categories.h"
#include "registration/registered_module.h"
#include "registration/registration_driver.h"
#include "registration/type_library_registration.h"

namespace vyx {

namespace {

// A class that describes itself with a text is left out of both walks.
bool IsSelected(const ClassEntry& row) {
    return !row.descriptionFunction || !row.descriptionFunction();
}

const CategoryEntry* CategoriesOf(const ClassEntry& row) {
    return row.categoryMapFunction ? row.categoryMapFunction() : nullptr;
}

template <typename Visit> HRESULT ForEachSelectedClass(Visit visit) {
    for (ClassEntry* row = serverModule.classTable; row && row->clsid; ++row) {
        if (IsSelected(*row)) {
            VYX_RETURN_IF_FAILED(visit(*row));
        }
    }
    return S_OK;
}

} // namespace

HRESULT RegisterAllClasses() {
    // Earlier steps stay written when a later one fails.
    VYX_RETURN_IF_FAILED(ForEachSelectedClass([](const ClassEntry& row) {
        VYX_RETURN_IF_FAILED(row.registration(TRUE));
        return RegisterClassCategories(*row.clsid, CategoriesOf(row), true);
    }));
    return RegisterTypeLibrary();
}

HRESULT CheckRegisteredServersAreThisModule() {
    return ForEachSelectedClass([](const ClassEntry& row) {
        return CheckRegisteredServerIs(*row.clsid, serverModule.moduleInstance);
    });
}

HRESULT UnregisterAllClasses() {
    ForEachSelectedClass([](const ClassEntry& row) {
        row.registration(FALSE);
        RegisterClassCategories(*row.clsid, CategoriesOf(row), false);
        return S_OK;
    });
    UnregisterTypeLibrary();
    return S_OK;
}

} // namespace vyx
