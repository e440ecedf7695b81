#pragma once
// The component categories that a class implements or requires, entered into
// (or removed from) the registry through the system's category manager.

#include <windows.h>

#include "registration/registration_driver.h"

namespace vyx {

// Each entry of `categoryMap` (ended by a row whose kind is 0; null for none)
// goes to the manager in a call of its own, in map order. Registering stops at
// the first failure and returns it; unregistering ignores failures. A system
// without the category manager leaves the categories as they are: S_OK.
HRESULT RegisterClassCategories(REFCLSID clsid, const CategoryEntry* categoryMap, bool registering);

} // namespace vyx
