#pragma once
// The agent registered from the built DLL through its own DllRegisterServer for
// the life of an object; every key that registration writes is put back as it
// was when the object goes. Tests that use it hold the hkcr_registration lock.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/registered_type_library.h"

namespace vyxtest {

// Every key below HKEY_CLASSES_ROOT that registering the server writes.
std::vector<std::string> AgentRegistrationKeys();

// Runs the DLL's DllRegisterServer or DllUnregisterServer in this process.
HRESULT CallRegistrationExport(const std::string& dllPath, bool install);

class RegisteredAgent {
public:
    RegisteredAgent();
    ~RegisteredAgent();
    RegisteredAgent(const RegisteredAgent&) = delete;
    RegisteredAgent& operator=(const RegisteredAgent&) = delete;
    HRESULT result() const { return result_; }

private:
    RegistryRestorePoint restorePoint_;
    HRESULT result_;
};

} // namespace vyxtest
