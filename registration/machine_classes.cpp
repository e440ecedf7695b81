#include "registration/machine_classes.h"

#include "framework/platform.h"
#include "framework/result.h"

namespace vyx {

namespace {

constexpr char kMachineClasses[] = "Software\\Classes";

} // namespace

HRESULT MachineClassesRoot::Begin() {
    // Read and write access: the platform's own registration creates and
    // deletes keys directly beneath the root.
    VYX_RETURN_IF_FAILED(HresultFromRegistryStatus(platform::RegOpenKeyExA(
        HKEY_LOCAL_MACHINE, kMachineClasses, 0, KEY_READ | KEY_WRITE, classes_.put())));
    VYX_RETURN_IF_FAILED(HresultFromRegistryStatus(
        platform::RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_.get())));
    override_.reset(HKEY_CLASSES_ROOT);
    return S_OK;
}

} // namespace vyx
