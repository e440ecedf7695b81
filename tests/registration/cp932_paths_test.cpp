// Registration from folders named in code page 932 (double-byte), where the
// yen sign's default conversion is the backslash and an accented letter's is
// its plain letter: such a copy is refused by both exports before anything is
// written or removed, while a double-byte name of the code page registers its
// true path.

#include "tests/registration/server_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace vyxtest {
namespace {

constexpr HRESULT kNotExact = static_cast<HRESULT>(0x80070459u); // ERROR_NO_UNICODE_TRANSLATION

class DoubleBytePathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::GetACP(), 932u) << "run with LC_ALL=ja_JP.UTF-8 and the compiled locale";
    }
    ClassesRootGuard classesRoot_;
    ScratchDirectory scratch_{"cp932"};

    // A copy of the built DLL in the folder `name` of the scratch folder.
    std::wstring CopyInto(const std::wstring& name) {
        const std::wstring folder = Widen(scratch_.path()) + L"\\" + name;
        EXPECT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
        const std::wstring dll = folder + L"\\vyxfsa.dll";
        EXPECT_TRUE(::CopyFileW(Widen(BuiltDllPath()).c_str(), dll.c_str(), FALSE));
        return dll;
    }
};

TEST_F(DoubleBytePathsTest, FoldersTheCodePageCannotCarryAreRefused) {
    // The folders that the default conversions would name, each with a copy.
    CopyInto(L"app");
    CopyInto(L"app\\bin");
    CopyInto(L"cafe");
    const struct {
        const char* what;
        std::wstring folder;
    } rows[] = {
        {"a yen sign, whose best fit is the backslash", L"app\u00A5bin"},
        {"an e with an acute accent", L"caf\u00E9"},
        {"a character with no mapping", L"app\u0E01"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(
            ExpectBothExportsRefused(CopyInto(row.folder), kNotExact, classesRoot_));
    }
}

TEST_F(DoubleBytePathsTest, DoubleByteFolderRegistersItsTruePath) {
    // 表 is 0x95 0x5C: its trail byte is the byte of the backslash.
    ExpectRegistersItsTruePath(CopyInto(L"\u8868"), classesRoot_);
}

} // namespace
} // namespace vyxtest
