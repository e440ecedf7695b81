// A class's component categories, entered through the platform's category
// manager one call per entry, in map order; with no manager to be had, the
// step counts as done.

#include "registration/class_categories.h"
#include "tests/registration/server_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vyxtest {
namespace {

const CLSID kTestClass = {
    0x5E1C0A7B, 0x2D4F, 0x4C3A, {0x9B, 0x61, 0x0E, 0x7D, 0x52, 0xA4, 0xC8, 0x13}};
const std::string kTestClassKey = "CLSID\\{5E1C0A7B-2D4F-4C3A-9B61-0E7D52A4C813}";
const GUID kCategoryA = {
    0x7A0F3C21, 0x11D2, 0x4E8B, {0xA5, 0x3C, 0x60, 0x9E, 0x1B, 0x47, 0xD2, 0x01}};
const GUID kCategoryB = {
    0x7A0F3C21, 0x11D2, 0x4E8B, {0xA5, 0x3C, 0x60, 0x9E, 0x1B, 0x47, 0xD2, 0x02}};
const std::string kImplementsA =
    kTestClassKey + "\\Implemented Categories\\{7A0F3C21-11D2-4E8B-A53C-609E1B47D201}";
const std::string kRequiresB =
    kTestClassKey + "\\Required Categories\\{7A0F3C21-11D2-4E8B-A53C-609E1B47D202}";

// Implements A, requires B (any kind other than 1 is a requirement).
const vyx::CategoryEntry kCategories[] = {{1, &kCategoryA}, {2, &kCategoryB}, {0, nullptr}};

class CategoriesTest : public ::testing::Test {
protected:
    ~CategoriesTest() override {
        DeleteRegistryTree(HKEY_CLASSES_ROOT, kTestClassKey);
        classesRoot_.ExpectUnchanged("once the test class's key is gone");
    }
    ClassesRootGuard classesRoot_;
};

TEST_F(CategoriesTest, ImplementedAndRequiredCategoriesAreEnteredAndRemoved) {
    ComApartment apartment;
    EXPECT_EQ(Hex(vyx::RegisterClassCategories(kTestClass, kCategories, true)), Hex(S_OK));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, kImplementsA));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, kRequiresB));

    EXPECT_EQ(Hex(vyx::RegisterClassCategories(kTestClass, kCategories, false)), Hex(S_OK));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kImplementsA));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kRequiresB));
}

// The platform cannot create a non-volatile key below a volatile one.
TEST_F(CategoriesTest, FirstFailingEntryIsReturnedAndEndsTheMap) {
    ComApartment apartment;
    ASSERT_EQ(CreateVolatileKey(HKEY_CLASSES_ROOT, kTestClassKey), ERROR_SUCCESS);
    const HRESULT got = vyx::RegisterClassCategories(kTestClass, kCategories, true);
    EXPECT_TRUE(FAILED(got)) << Hex(got);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kRequiresB))
        << "no entry after the failing one is tried";
    EXPECT_EQ(Hex(vyx::RegisterClassCategories(kTestClass, kCategories, false)), Hex(S_OK));
}

TEST_F(CategoriesTest, WithoutACategoryManagerTheStepCountsAsDone) {
    // A thread that never entered COM cannot create the manager.
    HRESULT got = E_UNEXPECTED;
    std::thread([&got] {
        got = vyx::RegisterClassCategories(kTestClass, kCategories, true);
    }).join();
    EXPECT_EQ(Hex(got), Hex(S_OK));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kTestClassKey));
}

} // namespace
} // namespace vyxtest
