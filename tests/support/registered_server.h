#pragma once
// The server registered through its own exports: the keys registration writes,
// a DLL loaded into the test process with its two registration exports, and
// the built DLL registered for the life of an object or of a test suite. Each
// test program has a Wine prefix, and so a registry, of its own.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/plain_owners.h"
#include "tests/support/registered_type_library.h"
#include "tests/support/server_identity.h"

namespace vyxtest {

// Every key below HKEY_CLASSES_ROOT that registering any build of the server may write.
std::vector<std::string> ServerKeys();

// A DLL loaded into the test process, with its two registration exports.
class LoadedServer {
public:
    explicit LoadedServer(const std::wstring& path);
    bool loaded() const { return static_cast<bool>(module_); }
    HRESULT Register() const;
    HRESULT Unregister() const;

private:
    HRESULT Call(const char* exportName) const;
    vyx::plain::UniqueLibrary module_;
};

// Runs the DLL's DllRegisterServer or DllUnregisterServer in this process, with
// COM on the calling thread as registering the type library needs.
HRESULT CallRegistrationExport(const std::string& dllPath, bool install);

// The built DLL registered through its own DllRegisterServer for the life of
// the object; every key that registration writes is put back as it was when
// the object goes.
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

// A suite whose tests all run with the agent registered: registered before the
// first test and put back after the last; each test fails at once when the
// registration did.
class RegisteredAgentSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

private:
    static std::unique_ptr<RegisteredAgent> registration_;
};

} // namespace vyxtest
