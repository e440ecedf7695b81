// Registration from a host process whose file functions read names in the OEM
// code page (437 under ANSI code page 1252). The system then reports the DLL's
// path in code page 437, while the registry reads the ANSI code page: a folder
// named "café" (0xE9 in 1252, 0x82 in 437) must be registered as café, and the
// DLL's own file opened under that name.

#include "tests/registration/server_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace vyxtest {
namespace {

class OemFileApisRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::GetACP(), 1252u) << "the folder name is written for code page 1252";
        ASSERT_EQ(::GetOEMCP(), 437u) << "and its OEM code page 437";
    }
    void TearDown() override { ::SetFileApisToANSI(); }

    ClassesRootGuard classesRoot_;
    ScratchDirectory scratch_{"oem"};
};

TEST_F(OemFileApisRegistrationTest, AFolderWithAnAccentRegistersItsTruePath) {
    const std::wstring folder = Widen(scratch_.path()) + L"\\caf\u00E9";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
    const std::wstring dll = folder + L"\\vyxfsa.dll";
    ASSERT_TRUE(::CopyFileW(Widen(BuiltDllPath()).c_str(), dll.c_str(), FALSE));

    ::SetFileApisToOEM();
    ExpectRegistersItsTruePath(dll, classesRoot_);
}

} // namespace
} // namespace vyxtest
