// The server's registration script (resources/vyxfsa.rgs.in) run in both modes,
// its root moved from HKCR to a scratch key: the whole resulting tree against
// the table of what the script registers, and fault injection over every
// registry open and creation and every task-memory call.

#include "framework/platform.h"
#include "framework/result.h"
#include "registration/script/replacement_map.h"
#include "tests/registration/script/script_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace platform = vyx::platform;
using platform::Call;
using platform::CallBit;
using scripttest::FaultInjection;
using scripttest::RunChecked;
using vyxtest::DwordValue;
using vyxtest::RegistryTree;
using vyxtest::RegistryValue;
using vyxtest::StringValue;

const std::string kClsid = "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}";
const std::string kLibid = "{C81F5A02-6E4B-4D97-A3C8-2B0E9F71D456}";
const std::string kClassKey = "CLSID\\" + kClsid;
const std::string kAppKey = "AppID\\" + kClsid;
// A path with an apostrophe: the map holds it doubled, the registry gets it single.
const std::string kModulePath = "C:\\Vyx It's\\vyxfsa.dll";
const wchar_t kEscapedModulePath[] = L"C:\\Vyx It''s\\vyxfsa.dll";

std::string RegistrationScript() {
    HRSRC found = ::FindResourceA(nullptr, MAKEINTRESOURCEA(101), "REGISTRY");
    if (!found) {
        ADD_FAILURE() << "the test program carries no REGISTRY 101";
        return "";
    }
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(nullptr, found)));
    return std::string(bytes, ::SizeofResource(nullptr, found));
}

// What register mode writes beneath the root, as the script's table lists it.
RegistryTree Registered() {
    return RegistryTree{{
        {"", {}},
        {"Vyxfsa.VYXEFSAgent.1", {{"", StringValue("VYXEFSAgent Class")}}},
        {"Vyxfsa.VYXEFSAgent.1\\CLSID", {{"", StringValue(kClsid)}}},
        {"Vyxfsa.VYXEFSAgent", {{"", StringValue("VYXEFSAgent Class")}}},
        {"Vyxfsa.VYXEFSAgent\\CLSID", {{"", StringValue(kClsid)}}},
        {"Vyxfsa.VYXEFSAgent\\CurVer", {{"", StringValue("Vyxfsa.VYXEFSAgent.1")}}},
        {"CLSID", {}},
        {kClassKey,
         {{"", StringValue("VYXEFSAgent Class")},
          {"AppId", StringValue(kClsid)},
          {"LocalizedString", StringValue("@" + kModulePath + ",-100")}}},
        {kClassKey + "\\Elevation", {{"Enabled", DwordValue(1)}}},
        {kClassKey + "\\ProgID", {{"", StringValue("Vyxfsa.VYXEFSAgent.1")}}},
        {kClassKey + "\\VersionIndependentProgID", {{"", StringValue("Vyxfsa.VYXEFSAgent")}}},
        {kClassKey + "\\Programmable", {}},
        {kClassKey + "\\InprocServer32",
         {{"", StringValue(kModulePath)}, {"ThreadingModel", StringValue("Apartment")}}},
        {kClassKey + "\\TypeLib", {{"", StringValue(kLibid)}}},
        {"AppID", {}},
        {kAppKey,
         {{"", StringValue("VYX Elevated FS Assistant")},
          {"DllSurrogate", RegistryValue{REG_SZ, {0}}},
          {"AccessPermission", vyxtest::BinaryValue(vyxtest::SecurityDescriptorBytes(
                                   vyxtest::kAccessPermissionSddl))}}},
    }};
}

// What unregistration leaves: the two NoRemove keys.
RegistryTree Unregistered() {
    return RegistryTree{{{"", {}}, {"CLSID", {}}, {"AppID", {}}}};
}

// The keys register mode creates on an empty root, in the order it creates them.
const char* const kCreationOrder[] = {
    "Vyxfsa.VYXEFSAgent.1",
    "Vyxfsa.VYXEFSAgent.1\\CLSID",
    "Vyxfsa.VYXEFSAgent",
    "Vyxfsa.VYXEFSAgent\\CLSID",
    "Vyxfsa.VYXEFSAgent\\CurVer",
    "CLSID",
    "CLSID\\{class}",
    "CLSID\\{class}\\Elevation",
    "CLSID\\{class}\\ProgID",
    "CLSID\\{class}\\VersionIndependentProgID",
    "CLSID\\{class}\\Programmable",
    "CLSID\\{class}\\InprocServer32",
    "CLSID\\{class}\\TypeLib",
    "AppID",
    "AppID\\{class}",
};

// Every key and value of `part` is in `whole`, with the same data.
std::string NotContained(const RegistryTree& part, const RegistryTree& whole) {
    std::string problems;
    for (const auto& [key, values] : part.keys) {
        auto found = whole.keys.find(key);
        if (found == whole.keys.end()) {
            problems += "  unexpected key [" + key + "]\n";
            continue;
        }
        for (const auto& [name, value] : values) {
            auto v = found->second.find(name);
            if (v == found->second.end() || !(v->second == value)) {
                problems += "  [" + key + "] unexpected value '" + name + "'\n";
            }
        }
    }
    return problems;
}

class WorkedExample : public testing::Test {
protected:
    vyxtest::RunningModule module_;
    vyxtest::ScratchRegistryKey scratch_{HKEY_CURRENT_USER, "rgs"};
    vyx::ReplacementMap map_;
    std::string text_;

    void SetUp() override {
        const std::string script = RegistrationScript();
        ASSERT_EQ(script.size(), 1226u);
        const std::string root = "HKCR\r\n{";
        ASSERT_EQ(script.compare(0, root.size(), root), 0) << "the script's root entry moved";
        ASSERT_EQ(script.substr(script.size() - 3), "}\r\n");
        // "@{" opens HKCU and the scratch path up to the scratch key's body,
        // which the script's own root body becomes; "@]" closes the path above.
        text_ = scripttest::Scripted(scratch_, "@{" + script.substr(root.size()) + "@]");
        ASSERT_EQ(map_.Insert(L"Module", kEscapedModulePath), S_OK);
    }

    HRESULT Run(bool registering) { return RunChecked(text_, registering, &map_); }
    RegistryTree Tree() const { return scripttest::Snapshot(scratch_); }
    // The scratch root without the script's entries.
    void Clear() {
        vyxtest::DeleteRegistryTree(HKEY_CURRENT_USER, scratch_.path() + "\\CLSID");
        vyxtest::DeleteRegistryTree(HKEY_CURRENT_USER, scratch_.path() + "\\AppID");
    }
    // The scratch root as a run begins: empty, or with the script registered.
    void Start(bool registered) {
        Clear();
        if (registered) {
            ASSERT_EQ(Run(true), S_OK);
        }
    }

    void ExpectTree(const RegistryTree& want) {
        const RegistryTree got = Tree();
        EXPECT_EQ(got, want) << vyxtest::DescribeDifference(want, got);
    }
};

TEST_F(WorkedExample, RegistersTheTableAndUnregistersAllButTheNoRemoveKeys) {
    EXPECT_EQ(Run(true), S_OK);
    ExpectTree(Registered());
    EXPECT_EQ(Run(true), S_OK) << "registering twice";
    ExpectTree(Registered());
    EXPECT_EQ(Run(false), S_OK);
    ExpectTree(Unregistered());
    EXPECT_EQ(Run(false), S_OK) << "unregistering twice";
    ExpectTree(Unregistered());
}

TEST_F(WorkedExample, UnregisteringWhatWasNeverRegisteredChangesNothing) {
    EXPECT_EQ(Run(false), S_OK);
    ExpectTree(RegistryTree{{{"", {}}}});
}

// Other classes beside this one stay in both modes; stale keys beneath the
// ForceRemove keys go when registering.
TEST_F(WorkedExample, LeavesOtherEntriesAloneAndRemovesStaleOnes) {
    const std::string other = "{11111111-2222-3333-4444-555555555555}";
    const RegistryTree others{{
        {"CLSID\\" + other, {{"", StringValue("Other Class")}}},
        {"CLSID\\" + other + "\\InprocServer32", {{"", StringValue("other.dll")}}},
        {"AppID\\" + other, {{"DllSurrogate", StringValue("")}}},
    }};
    scripttest::Seed(scratch_, others);
    scripttest::Seed(scratch_, RegistryTree{{
                                   {kClassKey + "\\Stale", {{"Old", DwordValue(7)}}},
                                   {kAppKey, {{"Stale", StringValue("x")}}},
                               }});

    RegistryTree registered = Registered();
    registered.keys.insert(others.keys.begin(), others.keys.end());
    EXPECT_EQ(Run(true), S_OK);
    ExpectTree(registered);

    RegistryTree unregistered = Unregistered();
    unregistered.keys.insert(others.keys.begin(), others.keys.end());
    EXPECT_EQ(Run(false), S_OK);
    ExpectTree(unregistered);
}

// Each creation failed in turn: the result is DISP_E_EXCEPTION and the undo
// leaves only the NoRemove keys that existed by then.
TEST_F(WorkedExample, RegisterWithAKeyThatCannotBeCreatedUndoesTheEntry) {
    const std::set<std::string> kept = {"CLSID", "AppID"};
    for (LONG n = 1;; ++n) {
        SCOPED_TRACE("creation " + std::to_string(n));
        const auto [got, injected] =
            vyxtest::RunWithFault(CallBit(Call::RegCreateKeyEx), n, [&] { return Run(true); });
        if (!injected) {
            EXPECT_EQ(n, static_cast<LONG>(std::size(kCreationOrder)) + 1);
            EXPECT_EQ(got, S_OK);
            ExpectTree(Registered());
            break;
        }
        ASSERT_LE(n, static_cast<LONG>(std::size(kCreationOrder)));
        EXPECT_EQ(got, DISP_E_EXCEPTION) << "got " << vyxtest::Hex(got);
        RegistryTree want{{{"", {}}}};
        for (LONG index = 0; index < n - 1; ++index) {
            if (kept.count(kCreationOrder[index])) {
                want.keys[kCreationOrder[index]];
            }
        }
        ExpectTree(want);
        Clear();
    }
}

// Without the expanded text nothing is run in either mode.
TEST_F(WorkedExample, NoTaskMemoryLeavesTheRegistryUntouched) {
    for (bool registering : {true, false}) {
        SCOPED_TRACE(scripttest::ModeName(registering));
        const RegistryTree before = Tree();
        {
            FaultInjection fault(CallBit(Call::CoTaskMemAlloc) | CallBit(Call::CoTaskMemRealloc),
                                 1);
            EXPECT_EQ(Run(registering), E_OUTOFMEMORY);
            EXPECT_TRUE(fault.injected());
        }
        ExpectTree(before);
        {
            FaultInjection fault(CallBit(Call::CoTaskMemAlloc) | CallBit(Call::CoTaskMemRealloc),
                                 2);
            EXPECT_EQ(Run(registering), S_OK);
            EXPECT_FALSE(fault.injected()) << "the expanded text is the run's one block";
        }
        ExpectTree(registering ? Registered() : Unregistered());
    }
}

// An open that fails makes register mode fall back to the next way of getting
// the key, and unregister mode skip the key: the run still succeeds.
TEST_F(WorkedExample, OpensThatFailInRegisterModeStillRegisterTheTable) {
    for (bool startRegistered : {false, true}) {
        for (LONG n = 1;; ++n) {
            SCOPED_TRACE(std::string(startRegistered ? "registered" : "empty") + " root, open " +
                         std::to_string(n));
            ASSERT_NO_FATAL_FAILURE(Start(startRegistered));
            const auto [got, injected] =
                vyxtest::RunWithFault(CallBit(Call::RegOpenKeyEx), n, [&] { return Run(true); });
            EXPECT_EQ(got, S_OK) << "got " << vyxtest::Hex(got);
            ExpectTree(Registered());
            if (!injected) {
                break;
            }
            ASSERT_LT(n, 200);
        }
    }
}

TEST_F(WorkedExample, OpensThatFailInUnregisterModeLeaveOnlyRegisteredEntries) {
    for (LONG n = 1;; ++n) {
        SCOPED_TRACE("open " + std::to_string(n));
        ASSERT_EQ(Run(true), S_OK);
        const auto [got, injected] =
            vyxtest::RunWithFault(CallBit(Call::RegOpenKeyEx), n, [&] { return Run(false); });
        EXPECT_EQ(got, S_OK) << "got " << vyxtest::Hex(got);
        const RegistryTree after = Tree();
        EXPECT_EQ(NotContained(after, Registered()), "");
        if (!injected) {
            ExpectTree(Unregistered());
            break;
        }
        EXPECT_EQ(Run(false), S_OK);
        ExpectTree(Unregistered());
        ASSERT_LT(n, 200);
    }
}

// Every armed call failed in turn, whatever it is: never a crash, a result the
// interpreter documents, nothing left held (RunChecked), and a tree that holds
// nothing the script does not register.
TEST_F(WorkedExample, AnySingleFailureIsReportedAndReleasesEverything) {
    const unsigned calls = CallBit(Call::RegOpenKeyEx) | CallBit(Call::RegCreateKeyEx) |
                           CallBit(Call::CoTaskMemAlloc) | CallBit(Call::CoTaskMemRealloc) |
                           CallBit(Call::WideCharToMultiByte) | CallBit(Call::MultiByteToWideChar);
    const std::set<HRESULT> documented = {S_OK, DISP_E_EXCEPTION, E_OUTOFMEMORY,
                                          vyx::HresultFromWin32(ERROR_INSUFFICIENT_BUFFER)};
    for (bool startRegistered : {false, true}) {
        for (bool registering : {true, false}) {
            for (LONG n = 1;; ++n) {
                SCOPED_TRACE(std::string(scripttest::ModeName(registering)) + " on " +
                             (startRegistered ? "a registered" : "an empty") + " root, call " +
                             std::to_string(n));
                ASSERT_NO_FATAL_FAILURE(Start(startRegistered));
                const auto [got, injected] =
                    vyxtest::RunWithFault(calls, n, [&] { return Run(registering); });
                EXPECT_TRUE(documented.count(got)) << "got " << vyxtest::Hex(got);
                EXPECT_EQ(NotContained(Tree(), Registered()), "");
                if (!injected) {
                    EXPECT_EQ(got, S_OK);
                    ExpectTree(registering       ? Registered()
                               : startRegistered ? Unregistered()
                                                 : RegistryTree{{{"", {}}}});
                    break;
                }
                ASSERT_LT(n, 300);
            }
        }
    }
}

} // namespace
