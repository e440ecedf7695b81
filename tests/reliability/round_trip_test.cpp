// Registration round trips through the built DLL's exports: register then
// unregister, register twice then unregister, and unregister with nothing
// registered each leave the whole of HKEY_CLASSES_ROOT and of the machine's
// Software key exactly as they were. The same from a copy of the DLL in a folder
// whose name holds an apostrophe, spaces and a character of code page 1252.

#include "tests/registration/server_registry.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyxtest {
namespace {

// HKEY_LOCAL_MACHINE\Software without the scratch keys of the test programs,
// and without Software\Classes, which is HKEY_CLASSES_ROOT, compared on its own.
RegistryTree MachineSoftware() {
    RegistryTree tree = SnapshotRegistry(HKEY_LOCAL_MACHINE, "Software", 0, {"Classes"});
    for (auto key = tree.keys.begin(); key != tree.keys.end();) {
        key = key->first.rfind("vyxfsa-tests", 0) == 0 ? tree.keys.erase(key) : std::next(key);
    }
    return tree;
}

enum class Step { Register, Unregister };

struct RoundTrip {
    const char* name;
    std::vector<Step> steps;
};

const RoundTrip kRoundTrips[] = {
    {"register, unregister", {Step::Register, Step::Unregister}},
    {"register twice, unregister", {Step::Register, Step::Register, Step::Unregister}},
    {"unregister with nothing registered", {Step::Unregister}},
};

class RoundTripTest : public ::testing::Test {
protected:
    void RunEveryRoundTrip(const std::string& dll) {
        const RegistryTree classesBefore = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
        const RegistryTree softwareBefore = MachineSoftware();
        for (const RoundTrip& trip : kRoundTrips) {
            SCOPED_TRACE(std::string(trip.name) + " from " + dll);
            {
                LoadedServer server(Widen(dll));
                ASSERT_TRUE(server.loaded());
                for (Step step : trip.steps) {
                    if (step == Step::Register) {
                        ASSERT_EQ(Hex(server.Register()), Hex(S_OK));
                        EXPECT_EQ(DefaultValue("CLSID\\" + kAgentClsid + "\\InprocServer32"), dll)
                            << "the module's path as it is";
                    } else {
                        EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
                    }
                }
            }
            const RegistryTree classes = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
            EXPECT_TRUE(classes == classesBefore) << "HKEY_CLASSES_ROOT:\n"
                                                  << DescribeDifference(classesBefore, classes);
            const RegistryTree software = MachineSoftware();
            EXPECT_TRUE(software == softwareBefore) << "HKEY_LOCAL_MACHINE\\Software:\n"
                                                    << DescribeDifference(softwareBefore, software);
        }
    }

    ClassesRootGuard classesRoot_; // puts the server's keys back whatever happens
};

TEST_F(RoundTripTest, TheBuiltDllLeavesNothingBehind) {
    RunEveryRoundTrip(BuiltDllPath());
}

TEST_F(RoundTripTest, ACopyUnderAnAwkwardPathLeavesNothingBehind) {
    ASSERT_EQ(::GetACP(), 1252u) << "the folder name is written for code page 1252";
    ScratchDirectory scratch("round trip");
    const std::string folder = scratch / "Vyx It's caf\xE9 files";
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr)) << ::GetLastError();
    const std::string dll = folder + "\\vyxfsa.dll";
    CopyFileOrFail(BuiltDllPath(), dll);
    RunEveryRoundTrip(dll);
}

} // namespace
} // namespace vyxtest
