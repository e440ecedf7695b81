#pragma once
// The class objects of the class table: made on first request, cached in
// their row with one reference, handed out from there.

#include <windows.h>
#include <unknwn.h>

namespace vyx {

// The class object of the first row for rclsid that COM may create, answering
// riid; CLASS_E_CLASSNOTAVAILABLE when no such row exists.
HRESULT FindClassObject(REFCLSID rclsid, REFIID riid, void** out);

} // namespace vyx
