#pragma once
// The checks of what registration wrote against what this build registers, one
// registry view at a time.

#include "tools/client/doctor_check.h"
#include "tools/client/doctor_registry.h"

namespace vyxclient {

// The view the 32-bit DLL registers its class in: the class and its AppID,
// elevation, the ProgIDs, the type library, the interfaces and the proxy/stub class.
CheckList CheckClassRegistration(const ClassesRegistry& registry);

// What a 64-bit client finds in its view: the AppID that puts the agent in the
// surrogate, and the marshaler of each interface. On a 32-bit system one line
// says that the view does not exist.
CheckList CheckSixtyFourBitView();

} // namespace vyxclient
