// Every operation of the server run again and again with the n-th steerable
// platform call failing, n = 1, 2, 3, ... until a run gets through: the six
// agent operations through the class object, late binding through IDispatch,
// both registration exports, and the registration script in both modes. Each
// run must return a result the operation documents (a success only with its
// whole effect), leave nothing of any counted kind outstanding, and not crash.
//
// This program is the module: it carries the DLL's resources, so that the
// registration exports register this program's path, and puts
// HKEY_CLASSES_ROOT back afterwards.

#include "vyxfsa.h"

#include "framework/server_module.h"
#include "proxy/proxy.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/replacement_map.h"
#include "registration/script/run_script.h"
#include "server/class_table.h"
#include "tests/agent/operation_harness.h"
#include "tests/registration/script/script_test_support.h"
#include "tests/registration/server_registry.h"
#include "tests/support/module_seams.h"
#include "tests/support/registered_type_library.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** out);
extern "C" HRESULT WINAPI DllRegisterServer();
extern "C" HRESULT WINAPI DllUnregisterServer();

namespace {

using agenttest::Listing;
using vyxtest::Hex;
using vyxtest::RegistryTree;

// What an operation can change: files below a scratch folder, and key trees.
struct World {
    Listing files;
    std::vector<RegistryTree> trees;
    bool operator==(const World&) const = default;
};

std::string Difference(const World& want, const World& got) {
    std::string text;
    if (got.files != want.files) {
        text += "files: got " + agenttest::Describe(got.files) + ", want " +
                agenttest::Describe(want.files) + "\n";
    }
    for (size_t i = 0; i < want.trees.size() && i < got.trees.size(); ++i) {
        if (!(got.trees[i] == want.trees[i])) {
            text += vyxtest::DescribeDifference(want.trees[i], got.trees[i]);
        }
    }
    return text;
}

// The module started as the DLL's entry point starts it, with this program as
// the instance; stopping it releases the cached class object and the loaded
// type information, so every run starts from nothing.
class RunningServer {
    // The entry point attaches the proxy's part before it starts the module.
    struct ProxyAttached {
        ProxyAttached() {
            ProxyEntryHook(::GetModuleHandleA(nullptr), DLL_PROCESS_ATTACH, nullptr);
        }
    };
    ProxyAttached proxy_;
    vyxtest::RunningModule module_{vyx::ClassTable};
};

struct Sweep {
    const char* name;
    std::function<void()> prepare; // puts the world in its starting state
    std::function<HRESULT()> run;  // the operation, with the fault armed
    std::function<World()> world;  // what the operation can change
    std::set<HRESULT> failures;    // the failure codes it documents
    // What a failed run may leave, given the world as prepared; null: anything.
    std::function<bool(const World& before, const World& after)> failureLeaves;
    bool successIsWhole;            // a successful run leaves the whole effect
    std::function<void()> settle;   // after each run, unfaulted (may be null)
    std::function<World()> settled; // the world that `settle` must reach
};

// A clean run first gives the effect; then the sweep. Returns the armed calls
// a clean run makes.
LONG RunSweep(const Sweep& sweep) {
    World whole;
    {
        sweep.prepare();
        const vyxtest::ResourceBalance balance;
        HRESULT got;
        {
            RunningServer server;
            got = sweep.run();
        }
        EXPECT_EQ(Hex(got), Hex(S_OK)) << sweep.name << ": the clean run";
        EXPECT_EQ(balance.Leaks(), "") << sweep.name << ": the clean run";
        whole = sweep.world();
        if (sweep.settle) {
            sweep.settle();
        }
    }
    for (LONG n = 1;; ++n) {
        SCOPED_TRACE(std::string(sweep.name) + ", armed call " + std::to_string(n) + " failing");
        sweep.prepare();
        const World before = sweep.world();
        const vyxtest::ResourceBalance balance;
        const vyxtest::FaultedRun run = [&] {
            RunningServer server;
            return vyxtest::RunWithFault(vyx::platform::AllCalls, n, sweep.run);
        }();
        const HRESULT got = run.result;
        const bool injected = run.injected;
        EXPECT_EQ(balance.Leaks(), "");
        const World after = sweep.world();
        if (!injected) {
            EXPECT_EQ(Hex(got), Hex(S_OK));
            EXPECT_TRUE(after == whole) << Difference(whole, after);
            if (sweep.settle) {
                sweep.settle();
            }
            return n - 1;
        }
        if (got == S_OK) {
            if (sweep.successIsWhole) {
                EXPECT_TRUE(after == whole) << "a success must have done everything:\n"
                                            << Difference(whole, after);
            }
        } else {
            EXPECT_TRUE(sweep.failures.count(got)) << "undocumented result " << Hex(got);
            if (sweep.failureLeaves) {
                EXPECT_TRUE(sweep.failureLeaves(before, after))
                    << "a failure left more than it may:\n"
                    << Difference(before, after);
            }
        }
        if (sweep.settle) {
            sweep.settle();
            const World settled = sweep.world();
            const World want = sweep.settled();
            EXPECT_TRUE(settled == want) << "after settling:\n" << Difference(want, settled);
        }
        if (n > 5000) {
            ADD_FAILURE() << "the operation never got through";
            return n;
        }
    }
}

bool Untouched(const World& before, const World& after) {
    return after == before;
}

// The agent's operations as a client reaches them: the class object, a new
// agent, one call, every reference released.
HRESULT WithAgent(const std::function<HRESULT(IVYXEFSAgent2*)>& call) {
    IClassFactory* factory = nullptr;
    HRESULT result =
        DllGetClassObject(CLSID_VYXEFSAgent, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result)) {
        return result;
    }
    IVYXEFSAgent2* agent = nullptr;
    result = factory->CreateInstance(nullptr, IID_IVYXEFSAgent2, reinterpret_cast<void**>(&agent));
    factory->Release();
    if (FAILED(result)) {
        return result;
    }
    result = call(agent);
    agent->Release();
    return result;
}

class AgentSweep : public ::testing::Test {
protected:
    vyxtest::ScratchDirectory folder_{"sweep"};
    vyxtest::ScratchRegistryKey key_{HKEY_LOCAL_MACHINE, "sweep"};

    std::wstring In(const std::string& name) const { return vyxtest::Widen(folder_ / name); }

    void Files(const Listing& listing) {
        vyxtest::RemoveTree(folder_.path());
        ::CreateDirectoryA(folder_.path().c_str(), nullptr);
        agenttest::CreateListing(folder_.path(), listing);
    }
    World Now() const {
        return {agenttest::ReadListing(folder_.path()),
                {vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, key_.path())}};
    }
};

const Listing kOneFile{{L"a.txt", L"alpha"}};

TEST_F(AgentSweep, EveryOperationThroughTheClassObject) {
    const vyxtest::TestBstr a(In("a.txt")), b(In("b.txt")), folder(In("new"));
    const vyxtest::TestBstr key(vyxtest::Widen(key_.path() + "\\Made")), name(L"Name"),
        text(L"text");
    const std::set<HRESULT> failures = {E_OUTOFMEMORY, E_FAIL};
    const auto world = [&] { return Now(); };
    const auto oneFile = [&] {
        Files(kOneFile);
        vyxtest::DeleteRegistryTree(HKEY_LOCAL_MACHINE, key_.path() + "\\Made");
    };
    const std::vector<Sweep> sweeps = {
        {"Move_File", oneFile,
         [&] { return WithAgent([&](IVYXEFSAgent2* g) { return g->Move_File(a, b, 0); }); }, world,
         failures, Untouched, true, nullptr, nullptr},
        {"Copy_File", oneFile,
         [&] { return WithAgent([&](IVYXEFSAgent2* g) { return g->Copy_File(a, b, 1); }); }, world,
         failures, Untouched, true, nullptr, nullptr},
        {"Create_Folder", oneFile,
         [&] { return WithAgent([&](IVYXEFSAgent2* g) { return g->Create_Folder(folder); }); },
         world, failures, Untouched, true, nullptr, nullptr},
        {"Delete_File", oneFile,
         [&] { return WithAgent([&](IVYXEFSAgent2* g) { return g->Delete_File(a); }); }, world,
         failures, Untouched, true, nullptr, nullptr},
        {"CheckWhetherFileExists", oneFile,
         [&] { return WithAgent([&](IVYXEFSAgent2* g) { return g->CheckWhetherFileExists(a); }); },
         world, failures, Untouched, true, nullptr, nullptr},
        {"WriteStrValToHKLM", oneFile,
         [&] {
             return WithAgent(
                 [&](IVYXEFSAgent2* g) { return g->WriteStrValToHKLM(key, name, text); });
         },
         world, failures, Untouched, true, nullptr, nullptr},
    };
    for (const Sweep& sweep : sweeps) {
        const LONG calls = RunSweep(sweep);
        EXPECT_GE(calls, 4) << sweep.name << ": class object, agent and at least one argument";
    }
}

// Late binding: the agent's IDispatch looks the name up and invokes Copy_File
// from the registered type library, which every run loads afresh.
class DispatchSweep : public AgentSweep {
protected:
    void SetUp() override { ASSERT_EQ(Hex(library_.result()), Hex(S_OK)); }
    vyxtest::RegisteredTypeLibrary library_;
};

HRESULT InvokeCopy(IDispatch* dispatch, BSTR source, BSTR destination) {
    OLECHAR method[] = L"Copy_File";
    LPOLESTR names[] = {method};
    DISPID id = DISPID_UNKNOWN;
    HRESULT result = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(result)) {
        return result;
    }
    // Arguments go in reverse order.
    VARIANTARG args[3];
    args[2].vt = VT_BSTR;
    args[2].bstrVal = source;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = destination;
    args[0].vt = VT_I4;
    args[0].lVal = 1;
    DISPPARAMS parameters{args, nullptr, 3, 0};
    VARIANT returned;
    ::VariantInit(&returned);
    EXCEPINFO exception{};
    UINT argumentError = 0;
    result = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &parameters, &returned, &exception,
                              &argumentError);
    ::VariantClear(&returned);
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    return result;
}

TEST_F(DispatchSweep, CopyFileLateBound) {
    const vyxtest::TestBstr a(In("a.txt")), b(In("b.txt"));
    const Sweep sweep = {
        "IDispatch Copy_File",
        [&] { Files(kOneFile); },
        [&] {
            IClassFactory* factory = nullptr;
            HRESULT result = DllGetClassObject(CLSID_VYXEFSAgent, IID_IClassFactory,
                                               reinterpret_cast<void**>(&factory));
            if (FAILED(result)) {
                return result;
            }
            IDispatch* dispatch = nullptr;
            result = factory->CreateInstance(nullptr, IID_IDispatch,
                                             reinterpret_cast<void**>(&dispatch));
            factory->Release();
            if (FAILED(result)) {
                return result;
            }
            result = InvokeCopy(dispatch, a, b);
            dispatch->Release();
            return result;
        },
        [&] { return Now(); },
        // The loader's or allocator's failure, or the method's E_FAIL as the
        // type information reports a failing method.
        {E_OUTOFMEMORY, E_FAIL, DISP_E_EXCEPTION},
        Untouched,
        true,
        nullptr,
        nullptr,
    };
    const LONG calls = RunSweep(sweep);
    EXPECT_GE(calls, 8) << "class object, agent, type library load and two arguments";
}

// The registration exports, with this program as the registered module.
class RegistrationSweep : public ::testing::Test {
protected:
    vyxtest::ClassesRootGuard classesRoot_;
    // Software\Classes is HKEY_CLASSES_ROOT, which classesRoot_ compares.
    const RegistryTree softwareBefore_ = MachineSoftware();

    static RegistryTree MachineSoftware() {
        return vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, "Software", 0, {"Classes"});
    }

    static World ServerWorld() {
        World world;
        for (const std::string& key : vyxtest::ServerKeys()) {
            world.trees.push_back(vyxtest::SnapshotRegistry(HKEY_CLASSES_ROOT, key));
        }
        return world;
    }
    static void Unregister() {
        RunningServer server;
        EXPECT_EQ(Hex(DllUnregisterServer()), Hex(S_OK));
    }
    static void Register() {
        RunningServer server;
        ASSERT_EQ(Hex(DllRegisterServer()), Hex(S_OK));
    }
};

TEST_F(RegistrationSweep, BothExportsUnderEveryFailure) {
    Unregister();
    const World clean = ServerWorld();
    // The codes the failing calls give, as each step passes them on.
    const std::set<HRESULT> failures = {
        E_OUTOFMEMORY,
        E_FAIL,
        DISP_E_EXCEPTION,
        TYPE_E_REGISTRYACCESS,
        TYPE_E_CANTLOADLIBRARY, // the library's file beside the module, after a failed load
        HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY),
        HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY),
        HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
        HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND),
    };
    const Sweep registering = {
        "DllRegisterServer",
        Unregister,
        [] { return DllRegisterServer(); },
        ServerWorld,
        failures,
        nullptr, // what earlier steps wrote stays
        true,
        Unregister,
        [&] { return clean; },
    };
    EXPECT_GT(RunSweep(registering), 20);

    const Sweep unregistering = {
        "DllUnregisterServer",
        Register,
        [] { return DllUnregisterServer(); },
        ServerWorld,
        // Only the checks before the first removal can fail it (the module's
        // path, the machine's classes taken as HKEY_CLASSES_ROOT, the file the
        // class names), and then nothing is touched; failures after them are
        // ignored.
        {E_OUTOFMEMORY, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        Untouched,
        false, // failures inside are ignored: what stays is removed by the next run
        Unregister,
        [&] { return clean; },
    };
    EXPECT_GT(RunSweep(unregistering), 20);

    classesRoot_.ExpectUnchanged("after the sweeps");
    const RegistryTree softwareAfter = MachineSoftware();
    EXPECT_TRUE(softwareAfter == softwareBefore_)
        << vyxtest::DescribeDifference(softwareBefore_, softwareAfter);
}

// The registration script this program carries, rooted at a scratch key.
class ScriptSweep : public ::testing::Test {
protected:
    vyxtest::ScratchRegistryKey scratch_{HKEY_CURRENT_USER, "sweep"};
    std::string text_;

    void SetUp() override {
        HRSRC found = ::FindResourceA(nullptr, MAKEINTRESOURCEA(101), "REGISTRY");
        ASSERT_NE(found, nullptr);
        const std::string script(
            static_cast<const char*>(::LockResource(::LoadResource(nullptr, found))),
            ::SizeofResource(nullptr, found));
        const std::string root = "HKCR\r\n{";
        ASSERT_EQ(script.compare(0, root.size(), root), 0);
        text_ = scripttest::Scripted(scratch_, "@{" + script.substr(root.size()) + "@]");
    }
    HRESULT Run(bool registering) const {
        // Outside a sweep's run the map needs a module heap of its own.
        std::optional<RunningServer> server;
        if (!vyx::serverModule.heap) {
            server.emplace();
        }
        vyx::ReplacementMap map;
        HRESULT inserted = map.Insert(L"Module", L"C:\\Vyx It''s\\vyxfsa.dll");
        if (FAILED(inserted)) {
            return inserted;
        }
        vyx::RegistryScriptParser parser{nullptr, &map};
        return vyx::RunScript(parser, text_.c_str(), registering);
    }
    World Tree() const { return {{}, {scripttest::Snapshot(scratch_)}}; }
    void Empty() const {
        vyxtest::DeleteRegistryTree(HKEY_CURRENT_USER, scratch_.path() + "\\CLSID");
        vyxtest::DeleteRegistryTree(HKEY_CURRENT_USER, scratch_.path() + "\\AppID");
        vyxtest::DeleteRegistryTree(HKEY_CURRENT_USER, scratch_.path() + "\\Vyxfsa.VYXEFSAgent");
        vyxtest::DeleteRegistryTree(HKEY_CURRENT_USER, scratch_.path() + "\\Vyxfsa.VYXEFSAgent.1");
    }
};

TEST_F(ScriptSweep, RegistrationScriptInBothModes) {
    Empty();
    const World empty = Tree();
    const std::set<HRESULT> failures = {E_OUTOFMEMORY, DISP_E_EXCEPTION,
                                        HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)};
    const Sweep registering = {
        "RunScript, register mode",
        [&] { Empty(); },
        [&] { return Run(true); },
        [&] { return Tree(); },
        failures,
        // The failed root entry is run again in unregister mode, which keeps
        // the NoRemove keys.
        [](const World& before, const World& after) {
            World kept = before;
            for (const char* key : {"CLSID", "AppID"}) {
                if (after.trees[0].keys.count(key)) {
                    kept.trees[0].keys[key];
                }
            }
            return after == kept;
        },
        true,
        nullptr,
        nullptr,
    };
    EXPECT_GT(RunSweep(registering), 15);

    const Sweep unregistering = {
        "RunScript, unregister mode",
        [&] {
            Empty();
            ASSERT_EQ(Hex(Run(true)), Hex(S_OK));
        },
        [&] { return Run(false); },
        [&] { return Tree(); },
        failures,
        nullptr,
        false, // a key that cannot be opened counts as missing and is passed over
        [&] { EXPECT_EQ(Hex(Run(false)), Hex(S_OK)); },
        [&] {
            // Only the two NoRemove keys stay.
            World kept = empty;
            kept.trees[0].keys["CLSID"];
            kept.trees[0].keys["AppID"];
            return kept;
        },
    };
    EXPECT_GT(RunSweep(unregistering), 15);
}

} // namespace
