#include "tests/client/registered_agent.h"

#include <objbase.h>

namespace vyxtest {

std::vector<std::string> AgentRegistrationKeys() {
    std::vector<std::string> keys = TypeLibraryKeys();
    for (const char* key : {
             "CLSID\\{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}",
             "AppID\\{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}",
             "Vyxfsa.VYXEFSAgent",
             "Vyxfsa.VYXEFSAgent.1",
             // the proxy/stub class, named by the IID of IVYXEFSAgent2
             "CLSID\\{2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0}",
         }) {
        keys.emplace_back(key);
    }
    return keys;
}

HRESULT CallRegistrationExport(const std::string& dllPath, bool install) {
    // Registering the type library needs COM on the calling thread.
    ComApartment apartment;
    HMODULE module = ::LoadLibraryA(dllPath.c_str());
    if (module == nullptr) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    using RegistrationExport = HRESULT(WINAPI*)();
    auto entry = reinterpret_cast<RegistrationExport>(reinterpret_cast<void*>(
        ::GetProcAddress(module, install ? "DllRegisterServer" : "DllUnregisterServer")));
    HRESULT result = entry != nullptr ? entry() : HRESULT_FROM_WIN32(::GetLastError());
    ::FreeLibrary(module);
    return result;
}

RegisteredAgent::RegisteredAgent()
    : restorePoint_(HKEY_CLASSES_ROOT, AgentRegistrationKeys()),
      result_(CallRegistrationExport(BuiltDllPath(), true)) {}

RegisteredAgent::~RegisteredAgent() {
    CallRegistrationExport(BuiltDllPath(), false);
}

} // namespace vyxtest
