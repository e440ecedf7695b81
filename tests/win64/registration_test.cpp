// The 32-bit regsvr32 of a 64-bit system registers the DLL: where each of its
// keys lands in the two registry views, and that unregistering puts both views
// back as they were.

#include "tests/support/server_identity.h"
#include "tests/win64/wow64_system.h"

#include <gtest/gtest.h>

#include <string>

namespace vyxtest {
namespace {

// The platform's type-library marshaler.
const std::string kTypeLibraryMarshaler = "{00020424-0000-0000-C000-000000000046}";

TEST(Wow64Registration, KeysLandInTheirViewsAndUnregistrationRemovesThemFromBoth) {
    WarmUpScriptHosts();
    const RegistryViews before = SnapshotRegistryViews();
    ASSERT_EQ(RunWow64Regsvr32(ServerDllPath()), 0u) << ServerDllPath();

    const std::string classKey = "CLSID\\" + kAgentClsid;
    const std::string appIdKey = "AppID\\" + kAgentClsid;
    const struct {
        const char* key;
        std::string path;
        bool in32BitView;
        bool in64BitView;
    } rows[] = {
        // The class is a 32-bit one: a 64-bit process does not see it as its own.
        {"class", classKey, true, false},
        {"class's InprocServer32", classKey + "\\InprocServer32", true, false},
        {"AppID", appIdKey, true, true},
        {"IVYXEFSAgent", "Interface\\" + kAgentIid, true, true},
        {"IVYXEFSAgent2", "Interface\\" + kAgent2Iid, true, true},
        {"type library", "TypeLib\\" + kLibraryId + "\\1.0\\0\\win32", true, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RegistryKeyExists(HKEY_CLASSES_ROOT, row.path, KEY_WOW64_32KEY), row.in32BitView)
            << row.key << " in the 32-bit view: HKCR\\" << row.path;
        EXPECT_EQ(RegistryKeyExists(HKEY_CLASSES_ROOT, row.path, KEY_WOW64_64KEY), row.in64BitView)
            << row.key << " in the 64-bit view: HKCR\\" << row.path;
    }
    // Both views agree on the surrogate and on who may call into it: the AppID is
    // one key for both views. The 32-bit view names the DLL's own proxies (its
    // proxy/stub class has the IID of IVYXEFSAgent2), which a 64-bit client
    // cannot load; the 64-bit view names the type-library marshaler, as the type
    // library's registration writes it there.
    const struct {
        const char* name;
        REGSAM view;
        std::string marshaler;
    } views[] = {
        {"32-bit view", KEY_WOW64_32KEY, kAgent2Iid},
        {"64-bit view", KEY_WOW64_64KEY, kTypeLibraryMarshaler},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, appIdKey, "DllSurrogate", view.view), "");
        const RegistryTree appId = SnapshotRegistry(HKEY_CLASSES_ROOT, appIdKey, view.view);
        const auto values = appId.keys.find("");
        ASSERT_NE(values, appId.keys.end()) << "no AppID key";
        const auto access = values->second.find("AccessPermission");
        ASSERT_NE(access, values->second.end()) << "the AppID has no AccessPermission";
        EXPECT_EQ(access->second, BinaryValue(SecurityDescriptorBytes(kAccessPermissionSddl)))
            << SecurityDescriptorText(access->second.data);
        for (const std::string& iid : {kAgentIid, kAgent2Iid}) {
            EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT,
                                         "Interface\\" + iid + "\\ProxyStubClsid32", "", view.view),
                      view.marshaler)
                << iid;
        }
    }

    ASSERT_EQ(RunWow64Regsvr32(ServerDllPath(), true), 0u);
    ExpectSameRegistryViews(before, SnapshotRegistryViews(), "after unregistration");
}

} // namespace
} // namespace vyxtest
