#include "tests/support/registered_server.h"

#include "tests/support/test_support.h"

namespace vyxtest {

std::vector<std::string> ServerKeys() {
    std::vector<std::string> keys = {
        "Vyxfsa.VYXEFSAgent.1",  "Vyxfsa.VYXEFSAgent",
        "CLSID\\" + kAgentClsid, "AppID\\" + kAgentClsid,
        "CLSID\\" + kAgent2Iid, // the proxy/stub class
    };
    for (std::string& key : TypeLibraryKeys()) {
        keys.push_back(std::move(key));
    }
    return keys;
}

LoadedServer::LoadedServer(const std::wstring& path) : module_(::LoadLibraryW(path.c_str())) {
    if (!module_) {
        ADD_FAILURE() << "cannot load " << Narrow(path) << ": " << ::GetLastError();
    }
}

HRESULT LoadedServer::Register() const {
    return Call("DllRegisterServer");
}

HRESULT LoadedServer::Unregister() const {
    return Call("DllUnregisterServer");
}

HRESULT LoadedServer::Call(const char* exportName) const {
    using Export = HRESULT(WINAPI*)();
    FARPROC found = module_ ? ::GetProcAddress(module_.get(), exportName) : nullptr;
    if (!found) {
        ADD_FAILURE() << "no export " << exportName;
        return E_UNEXPECTED;
    }
    return reinterpret_cast<Export>(reinterpret_cast<void (*)()>(found))();
}

HRESULT CallRegistrationExport(const std::string& dllPath, bool install) {
    ComApartment apartment;
    const LoadedServer server(Widen(dllPath));
    return install ? server.Register() : server.Unregister();
}

RegisteredAgent::RegisteredAgent()
    : restorePoint_(HKEY_CLASSES_ROOT, ServerKeys()),
      result_(CallRegistrationExport(BuiltDllPath(), true)) {}

RegisteredAgent::~RegisteredAgent() {
    CallRegistrationExport(BuiltDllPath(), false);
}

std::unique_ptr<RegisteredAgent> RegisteredAgentSuite::registration_;

void RegisteredAgentSuite::SetUpTestSuite() {
    registration_ = std::make_unique<RegisteredAgent>();
}

void RegisteredAgentSuite::TearDownTestSuite() {
    registration_.reset();
}

void RegisteredAgentSuite::SetUp() {
    ASSERT_EQ(Hex(registration_->result()), Hex(S_OK)) << "DllRegisterServer failed";
}

} // namespace vyxtest
