// Registration when a piece is missing or fails, with test-only builds of the
// server that lack a resource or carry a failing script: the failure is
// returned, what came before it stays, and unregistration ignores every failure.

#include "tests/registration/server_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vyxtest {
namespace {

std::string Variant(const std::string& name) {
    return ProgramDirectory() + "\\" + name + ".dll";
}

class RegistrationFaultTest : public ::testing::Test {
protected:
    ClassesRootGuard classesRoot_;
    RegistryRestorePoint faultScriptKeys_{HKEY_CLASSES_ROOT,
                                          {"Vyxfsa.FaultTest.Kept", "Vyxfsa.FaultTest.Undone"}};
    ComApartment apartment_;
};

TEST_F(RegistrationFaultTest, MissingScriptResourceIsReportedAsTheSystemsError) {
    const std::string dll = Variant("vyxfsa_no_script");
    LoadedServer server(Widen(dll));
    ASSERT_TRUE(server.loaded());

    EXPECT_EQ(Hex(server.Register()), Hex(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)));
    ExpectProxyStubEntries(dll);
    ExpectNoScriptEntries();
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibraryId))
        << "the type library comes only after the classes";

    EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
    classesRoot_.ExpectUnchanged("after unregistering the build without a script");
}

TEST_F(RegistrationFaultTest, FailingScriptUndoesItsFailedRootEntryOnly) {
    const std::string dll = Variant("vyxfsa_failing_script");
    LoadedServer server(Widen(dll));
    ASSERT_TRUE(server.loaded());

    EXPECT_EQ(Hex(server.Register()), Hex(DISP_E_EXCEPTION));
    EXPECT_EQ(DefaultValue("Vyxfsa.FaultTest.Kept"), "kept")
        << "the root entry before the failing one stays registered";
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "Vyxfsa.FaultTest.Undone"))
        << "the failing root entry is undone";
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibraryId));
    ExpectProxyStubEntries(dll);

    EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
    classesRoot_.ExpectUnchanged("after unregistering the build with the failing script");
}

TEST_F(RegistrationFaultTest, MissingTypeLibraryIsReportedAndTheClassEntriesStay) {
    ScratchDirectory scratch("no-library");
    const std::string dll = scratch / "vyxfsa_no_type_library.dll";
    CopyFileOrFail(Variant("vyxfsa_no_type_library"), dll);
    LoadedServer server(Widen(dll));
    ASSERT_TRUE(server.loaded());

    // The second attempt, on the ".tlb" beside the DLL, decides the result.
    const HRESULT missingFile = TypeLibraryFileLoadResult(scratch / "vyxfsa_no_type_library.tlb");
    ASSERT_TRUE(FAILED(missingFile));

    EXPECT_EQ(Hex(server.Register()), Hex(missingFile));
    ExpectScriptEntries(dll);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibraryId));

    EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
    classesRoot_.ExpectUnchanged("after unregistering the build without a type library");
}

TEST_F(RegistrationFaultTest, TypeLibraryFileBesideTheDllIsRegisteredUnderItsOwnPath) {
    ScratchDirectory scratch("tlb-beside");
    const std::string dll = scratch / "vyxfsa_no_type_library.dll";
    const std::string tlb = scratch / "vyxfsa_no_type_library.tlb";
    CopyFileOrFail(Variant("vyxfsa_no_type_library"), dll);
    CopyFileOrFail(ProgramDirectory() + "\\vyxfsa_library_copy.tlb", tlb);
    LoadedServer server(Widen(dll));
    ASSERT_TRUE(server.loaded());

    EXPECT_EQ(Hex(server.Register()), Hex(S_OK));
    ExpectScriptEntries(dll);
    ExpectTypeLibraryRegistered(tlb, scratch.path() + "\\");
    ExpectProxyStubEntries(dll);

    EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
    classesRoot_.ExpectUnchanged("after unregistering the build with the .tlb beside it");
}

// The platform cannot create a non-volatile key below a volatile one, so a
// volatile library key makes its RegisterTypeLib fail.
TEST_F(RegistrationFaultTest, FailingTypeLibraryRegistrationIsReturned) {
    const std::string libraryKey = "TypeLib\\" + kLibraryId;
    ASSERT_EQ(CreateVolatileKey(HKEY_CLASSES_ROOT, libraryKey), ERROR_SUCCESS);
    LoadedServer server(Widen(BuiltDllPath()));
    ASSERT_TRUE(server.loaded());

    EXPECT_EQ(Hex(server.Register()), Hex(E_FAIL));
    ExpectScriptEntries(BuiltDllPath());

    ::RegDeleteKeyA(HKEY_CLASSES_ROOT, libraryKey.c_str());
    EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
    classesRoot_.ExpectUnchanged("after unregistering once the library key was freed");
}

// An AppID key that may only be read, its DllSurrogate missing: the script
// opens it read-only, the registry refuses the value, and the registration
// fails with that refusal (regsvr32 reports it) instead of leaving a class
// that COM cannot host; the script's root entry is undone, the type library
// is not registered.
TEST_F(RegistrationFaultTest, AValueTheRegistryRefusesFailsTheRegistration) {
    const std::string appKey = "AppID\\" + kAgentClsid;
    for (const bool throughRegsvr32 : {true, false}) {
        SCOPED_TRACE(throughRegsvr32 ? "regsvr32" : "DllRegisterServer in this process");
        WriteRegistryTree(HKEY_CLASSES_ROOT, appKey,
                          RegistryTree{{{"", {{"", StringValue("VYX Elevated FS Assistant")}}}}});
        const RestrictedKey readOnly(HKEY_CLASSES_ROOT, appKey, "D:(A;;KR;;;WD)");
        HKEY writable = nullptr;
        ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, appKey.c_str(), 0, KEY_SET_VALUE, &writable),
                  ERROR_ACCESS_DENIED)
            << "the AppID key must refuse writers for this test to mean anything";

        if (throughRegsvr32) {
            EXPECT_NE(RunRegsvr32(BuiltDllPath()), 0u)
                << "regsvr32 must report the failed registration";
        } else {
            LoadedServer server(Widen(BuiltDllPath()));
            ASSERT_TRUE(server.loaded());
            EXPECT_EQ(Hex(server.Register()), Hex(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
        }
        // The undo removes the key itself where the registry lets it (Wine does).
        EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, appKey, "DllSurrogate"), std::nullopt);
        EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kAgentClsid))
            << "the script's root entry is undone";
        EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "Vyxfsa.VYXEFSAgent"));
        EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibraryId));
        ExpectProxyStubEntries(BuiltDllPath());
    }
}

} // namespace
} // namespace vyxtest
