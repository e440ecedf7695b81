#include "tests/registration/server_registry.h"

#include <gtest/gtest.h>

namespace vyxtest {

namespace {

RegistryTree Tree(std::map<std::string, std::map<std::string, RegistryValue>> keys) {
    RegistryTree tree;
    tree.keys = std::move(keys);
    return tree;
}

} // namespace

RegistryValue AccessPermissionValue() {
    return BinaryValue(SecurityDescriptorBytes(kAccessPermissionSddl));
}

std::vector<ExpectedTree> ScriptEntries(const std::string& modulePath) {
    const RegistryValue className = StringValue("VYXEFSAgent Class");
    const RegistryValue clsid = StringValue(kAgentClsid);
    return {
        {"Vyxfsa.VYXEFSAgent.1", Tree({{"", {{"", className}}}, {"CLSID", {{"", clsid}}}})},
        {"Vyxfsa.VYXEFSAgent", Tree({{"", {{"", className}}},
                                     {"CLSID", {{"", clsid}}},
                                     {"CurVer", {{"", StringValue("Vyxfsa.VYXEFSAgent.1")}}}})},
        {"CLSID\\" + kAgentClsid,
         Tree({{"",
                {{"", className},
                 {"AppId", clsid},
                 {"LocalizedString", StringValue("@" + modulePath + ",-100")}}},
               {"Elevation", {{"Enabled", DwordValue(1)}}},
               {"ProgID", {{"", StringValue("Vyxfsa.VYXEFSAgent.1")}}},
               {"VersionIndependentProgID", {{"", StringValue("Vyxfsa.VYXEFSAgent")}}},
               {"Programmable", {}},
               {"InprocServer32",
                {{"", StringValue(modulePath)}, {"ThreadingModel", StringValue("Apartment")}}},
               {"TypeLib", {{"", StringValue(kLibraryId)}}}})},
        {"AppID\\" + kAgentClsid, Tree({{"",
                                         {{"", StringValue("VYX Elevated FS Assistant")},
                                          {"DllSurrogate", StringValue("")},
                                          {"AccessPermission", AccessPermissionValue()}}}})},
    };
}

std::string DefaultValue(const std::string& path, const std::string& valueName) {
    return ReadRegistryString(HKEY_CLASSES_ROOT, path, valueName).value_or("<missing>");
}

void ExpectScriptEntries(const std::string& modulePath) {
    for (const ExpectedTree& want : ScriptEntries(modulePath)) {
        RegistryTree got = SnapshotRegistry(HKEY_CLASSES_ROOT, want.path);
        EXPECT_EQ(got, want.tree) << "HKCR\\" << want.path << ":\n"
                                  << DescribeDifference(want.tree, got);
    }
}

void ExpectAccessPermission() {
    const RegistryTree appId = SnapshotRegistry(HKEY_CLASSES_ROOT, "AppID\\" + kAgentClsid);
    const auto key = appId.keys.find("");
    ASSERT_NE(key, appId.keys.end()) << "no AppID key";
    const auto value = key->second.find("AccessPermission");
    ASSERT_NE(value, key->second.end()) << "the AppID has no AccessPermission";
    EXPECT_EQ(value->second.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(SecurityDescriptorText(value->second.data), kAccessPermissionText)
        << "AccessPermission holds " << value->second.data.size() << " bytes";
    EXPECT_TRUE(value->second == AccessPermissionValue());
}

void ExpectNoScriptEntries() {
    for (const ExpectedTree& want : ScriptEntries("")) {
        EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, want.path)) << "HKCR\\" << want.path;
    }
}

void ExpectTypeLibraryRegistered(const std::string& libraryPath, const std::string& helpDirectory) {
    const std::string version = "TypeLib\\" + kLibraryId + "\\1.0";
    EXPECT_EQ(DefaultValue(version + "\\0\\win32"), libraryPath);
    EXPECT_EQ(DefaultValue(version + "\\HELPDIR"), helpDirectory);
}

void ExpectProxyStubEntries(const std::string& modulePath) {
    for (const std::string& iid : {kAgentIid, kAgent2Iid}) {
        EXPECT_EQ(DefaultValue("Interface\\" + iid + "\\ProxyStubClsid32"), kAgent2Iid)
            << "interface " << iid << " must be marshalled by the DLL's own proxies";
    }
    EXPECT_EQ(DefaultValue("CLSID\\" + kAgent2Iid + "\\InprocServer32"), modulePath);
}

ClassesRootGuard::ClassesRootGuard()
    : before_(SnapshotRegistry(HKEY_CLASSES_ROOT, "")),
      restorePoint_(HKEY_CLASSES_ROOT, ServerKeys()) {}

void ClassesRootGuard::ExpectUnchanged(const std::string& when) const {
    RegistryTree now = SnapshotRegistry(HKEY_CLASSES_ROOT, "");
    EXPECT_TRUE(now == before_) << "HKEY_CLASSES_ROOT " << when << ":\n"
                                << DescribeDifference(before_, now);
}

namespace {

RegistryTree LocalMachineSoftware() {
    // Software\Classes is HKEY_CLASSES_ROOT itself, key for key.
    RegistryTree tree = SnapshotRegistry(HKEY_LOCAL_MACHINE, "Software", 0, {"Classes"});
    const std::string scratchHolder = "vyxfsa-tests";
    std::erase_if(tree.keys, [&](const auto& key) {
        return key.first == scratchHolder || key.first.rfind(scratchHolder + "\\", 0) == 0;
    });
    return tree;
}

} // namespace

LocalMachineSoftwareGuard::LocalMachineSoftwareGuard() : before_(LocalMachineSoftware()) {}

void LocalMachineSoftwareGuard::ExpectUnchanged(const std::string& when) const {
    RegistryTree now = LocalMachineSoftware();
    EXPECT_TRUE(now == before_) << "HKEY_LOCAL_MACHINE\\Software " << when << ":\n"
                                << DescribeDifference(before_, now);
}

void ExpectBothExportsRefused(const std::wstring& dll, HRESULT refusal,
                              const ClassesRootGuard& classesRoot) {
    const LocalMachineSoftwareGuard software;
    ComApartment apartment;
    LoadedServer server(dll);
    ASSERT_TRUE(server.loaded());
    EXPECT_EQ(Hex(server.Register()), Hex(refusal));
    classesRoot.ExpectUnchanged("after the refused registration");
    EXPECT_EQ(Hex(server.Unregister()), Hex(refusal));
    classesRoot.ExpectUnchanged("after the refused unregistration");
    software.ExpectUnchanged("after the refused registration and unregistration");
}

void ExpectRegistersItsTruePath(const std::wstring& dll, const ClassesRootGuard& classesRoot) {
    const std::string ansi = Narrow(dll);
    ComApartment apartment;
    LoadedServer server(dll);
    ASSERT_TRUE(server.loaded());
    ASSERT_EQ(Hex(server.Register()), Hex(S_OK));
    ExpectScriptEntries(ansi);
    ExpectProxyStubEntries(ansi);
    EXPECT_EQ(Hex(server.Unregister()), Hex(S_OK));
    classesRoot.ExpectUnchanged("after registering and unregistering " + Narrow(dll, CP_UTF8));
}

DWORD RunRegsvr32(const std::string& path, bool unregister) {
    return RunProcess(std::string("regsvr32.exe /s ") + (unregister ? "/u " : "") + "\"" + path +
                      "\"");
}

void CopyFileOrFail(const std::string& from, const std::string& to) {
    ASSERT_TRUE(::CopyFileA(from.c_str(), to.c_str(), FALSE))
        << "cannot copy " << from << " to " << to << ": " << ::GetLastError();
}

} // namespace vyxtest
