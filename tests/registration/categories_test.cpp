// A class's component categories, entered through the platform's category
// manager one call per entry, in map order; with no manager to be had, the
// step counts as done.

#include "registration/class_categories.h"
#include "tests/registration/server_registry.h"

#include <gtest/gtest.h>

#include <comcat.h>

#include <string>
#include <thread>
#include <vector>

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

// A category manager of the test's own, registered in place of the
// platform's: it records every call and answers each with a planned result.
const CLSID kStdComponentCategoriesMgr = {
    0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kCategoryC = {
    0x7A0F3C21, 0x11D2, 0x4E8B, {0xA5, 0x3C, 0x60, 0x9E, 0x1B, 0x47, 0xD2, 0x03}};
const vyx::CategoryEntry kThreeCategories[] = {
    {1, &kCategoryA}, {2, &kCategoryB}, {1, &kCategoryC}, {0, nullptr}};

std::string CategoryName(const GUID& category) {
    if (IsEqualGUID(category, kCategoryA)) {
        return "A";
    }
    if (IsEqualGUID(category, kCategoryB)) {
        return "B";
    }
    return IsEqualGUID(category, kCategoryC) ? "C" : "another category";
}

class RecordingManager : public ICatRegister {
public:
    std::vector<std::string> calls;
    std::vector<HRESULT> answers; // for calls 1, 2, ...; S_OK beyond the list

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICatRegister)) {
            *out = static_cast<ICatRegister*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG, CATEGORYINFO[]) override {
        return Record("RegisterCategories", kTestClass, 0, nullptr);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG, CATID[]) override {
        return Record("UnRegisterCategories", kTestClass, 0, nullptr);
    }
    HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                          CATID categories[]) override {
        return Record("enter implemented", clsid, count, categories);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                            CATID categories[]) override {
        return Record("remove implemented", clsid, count, categories);
    }
    HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                         CATID categories[]) override {
        return Record("enter required", clsid, count, categories);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                           CATID categories[]) override {
        return Record("remove required", clsid, count, categories);
    }

    ULONG references = 0;

private:
    HRESULT Record(const std::string& what, REFCLSID clsid, ULONG count, const CATID* categories) {
        std::string call = what;
        if (!IsEqualCLSID(clsid, kTestClass)) {
            call += " for another class";
        }
        call += " " + std::to_string(count) + ":";
        for (ULONG i = 0; i < count; ++i) {
            call += " " + CategoryName(categories[i]);
        }
        calls.push_back(call);
        return calls.size() <= answers.size() ? answers[calls.size() - 1] : S_OK;
    }
};

class RecordingManagerFactory : public IClassFactory {
public:
    explicit RecordingManagerFactory(RecordingManager& manager) : manager_(manager) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (outer) {
            *out = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        return manager_.QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    RecordingManager& manager_;
};

// The recording manager stands in for the platform's while the fixture lives.
class RecordingManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(apartment_.result()));
        ASSERT_EQ(Hex(::CoRegisterClassObject(kStdComponentCategoriesMgr, &factory_,
                                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_)),
                  Hex(S_OK));
    }
    void TearDown() override {
        if (cookie_) {
            ::CoRevokeClassObject(cookie_);
        }
        EXPECT_EQ(manager_.references, 0u) << "the manager was not released";
    }
    ComApartment apartment_;
    RecordingManager manager_;
    RecordingManagerFactory factory_{manager_};
    DWORD cookie_ = 0;
};

struct ManagerCase {
    const char* name;
    bool registering;
    std::vector<HRESULT> answers;
    HRESULT wantResult;
    std::vector<std::string> wantCalls;
};

const ManagerCase kManagerCases[] = {
    {"every entry entered in map order",
     true,
     {},
     S_OK,
     {"enter implemented 1: A", "enter required 1: B", "enter implemented 1: C"}},
    {"the first failure ends registering",
     true,
     {E_ACCESSDENIED},
     E_ACCESSDENIED,
     {"enter implemented 1: A"}},
    {"a later failure ends registering there",
     true,
     {S_OK, static_cast<HRESULT>(0x80040154)},
     static_cast<HRESULT>(0x80040154),
     {"enter implemented 1: A", "enter required 1: B"}},
    {"a success code other than S_OK goes on",
     true,
     {S_FALSE, S_FALSE, S_FALSE},
     S_OK,
     {"enter implemented 1: A", "enter required 1: B", "enter implemented 1: C"}},
    {"unregistering goes on past every failure",
     false,
     {E_FAIL, E_ACCESSDENIED, E_FAIL},
     S_OK,
     {"remove implemented 1: A", "remove required 1: B", "remove implemented 1: C"}},
};

TEST_F(RecordingManagerTest, CallsTheManagerOncePerEntryAndStopsAsTheModeSays) {
    for (const ManagerCase& row : kManagerCases) {
        SCOPED_TRACE(row.name);
        manager_.calls.clear();
        manager_.answers = row.answers;
        EXPECT_EQ(Hex(vyx::RegisterClassCategories(kTestClass, kThreeCategories, row.registering)),
                  Hex(row.wantResult));
        EXPECT_EQ(manager_.calls, row.wantCalls);
        EXPECT_EQ(manager_.references, 0u) << "the manager was not released";
    }
}

TEST_F(RecordingManagerTest, AnEmptyMapOrNoMapMakesNoCall) {
    const vyx::CategoryEntry empty[] = {{0, nullptr}};
    EXPECT_EQ(Hex(vyx::RegisterClassCategories(kTestClass, empty, true)), Hex(S_OK));
    EXPECT_EQ(Hex(vyx::RegisterClassCategories(kTestClass, nullptr, true)), Hex(S_OK));
    EXPECT_TRUE(manager_.calls.empty());
}

} // namespace
} // namespace vyxtest
