#pragma once
// The type library that the DLL carries as its "TYPELIB" resource (or, failing
// that, the ".tlb" file beside it): found, registered with its help directory,
// and unregistered by the identity it declares itself.

#include <windows.h>
#include <oleauto.h>

namespace vyx {

// Loads the library from the DLL's own path, else from the ".tlb" form of that
// path. On success *typeLibPath (the path that loaded) and *typeLib belong to
// the caller; on failure both are null and the result is that of the last
// attempt (a path too long for the loader fails here).
HRESULT LoadModuleTypeLibrary(BSTR* typeLibPath, ITypeLib** typeLib);

// Registers the library under the path it was loaded from, with the folder of
// that path as its help directory. Its result is the registration's.
HRESULT RegisterTypeLibrary();

// Removes the library's registration by its own LIBID, version, locale and
// system kind. Only a failed load is reported: the removal itself is best effort.
HRESULT UnregisterTypeLibrary();

} // namespace vyx
