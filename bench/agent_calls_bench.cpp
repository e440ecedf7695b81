#include "bench/agent_calls_bench.h"

#include "bench/bench_failure.h"
#include "bench/bench_support.h"
#include "bench/call_paths.h"
#include "bench/stopwatch.h"

#include <cstdio>
#include <vector>

namespace vyxbench {

namespace {

constexpr const char* kTypeLibraryMarshaler = "{00020424-0000-0000-C000-000000000046}";
constexpr const char* kAgentInterfaceKeys[] = {
    "Interface\\{93B6D4E7-1A28-4C5F-B07E-E4A912C3F85D}", // IVYXEFSAgent
    "Interface\\{2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0}", // IVYXEFSAgent2
};

// The six member names exactly as the type library spells them, with their ids.
struct MemberName {
    const wchar_t* name;
    DISPID id;
};
constexpr MemberName kMemberNames[] = {
    {L"Move_File", 1}, {L"Create_Folder", 2},          {L"Delete_File", 3},
    {L"Copy_File", 4}, {L"CheckWhetherFileExists", 5}, {L"WriteStrValToHKLM", 6},
};
constexpr long kMemberCount = sizeof kMemberNames / sizeof kMemberNames[0];

HRESULT BoolResult(BOOL ok) {
    return ok ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
}

std::string RegistryDefaultValue(const std::string& key) {
    char value[256] = {};
    LONG size = sizeof value;
    if (::RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS) {
        return "(none)";
    }
    return value;
}

bool KeyExists(HKEY root, const std::string& path) {
    UniqueRegistryKey key;
    return ::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

} // namespace

int RunInProcessCalls(const RunPlan& plan) {
    ComApartment apartment;
    ComPtr<IVYXEFSAgent2> agent;
    HRESULT created = CreateInProcessAgent(agent);
    if (FAILED(created)) {
        ReportWrongResult("creating the agent in process", created, S_OK);
        return 1;
    }
    ComPtr<ITypeInfo> typeInfo;
    HRESULT typeInfoResult = agent->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo.put());
    if (FAILED(typeInfoResult)) {
        ReportWrongResult("the agent's type information (is the server registered?)",
                          typeInfoResult, S_OK);
        return 1;
    }

    ScratchFolder folder("calls");
    const std::string existing = folder / "existing.txt";
    const std::string source = folder / "source-4k.bin";
    const std::string agentCopy = folder / "copy-by-agent.bin";
    const std::string platformCopy = folder / "copy-by-platform.bin";
    if (!WriteFileOfSize(existing, 16) || !WriteFileOfSize(source, 4096)) {
        ReportFailure("cannot write the files to work on");
        return 1;
    }
    const UniqueBstr existingText = NewBstr(Widen(existing));
    const UniqueBstr sourceText = NewBstr(Widen(source));
    const UniqueBstr agentCopyText = NewBstr(Widen(agentCopy));
    IVYXEFSAgent2* calls = agent.get();
    ITypeInfo* platformNames = typeInfo.get();

    VARIANTARG argument;
    argument.vt = VT_BSTR;
    argument.bstrVal = existingText.get();
    DISPPARAMS parameters{&argument, nullptr, 1, 0};

    // Each comparison is measured as a group of its own, so that its two sides
    // run close together in time.
    const std::vector<Workload> existence = {
        {"agent.CheckWhetherFileExists",
         Timed("CheckWhetherFileExists",
               [&](long, ResultCheck& check) {
                   check.Expect(calls->CheckWhetherFileExists(existingText.get()), S_OK);
               })},
        {"platform.GetFileAttributesA",
         Timed("GetFileAttributesA",
               [&](long, ResultCheck& check) {
                   check.Expect(BoolResult(::GetFileAttributesA(existing.c_str()) !=
                                           INVALID_FILE_ATTRIBUTES),
                                S_OK);
               })},
        {"agent.Invoke.CheckWhetherFileExists",
         Timed("Invoke of CheckWhetherFileExists",
               [&](long, ResultCheck& check) {
                   check.Expect(calls->Invoke(kCheckWhetherFileExistsId, IID_NULL,
                                              LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                              nullptr, nullptr, nullptr),
                                S_OK);
               })},
    };
    const std::vector<Workload> copies = {
        {"agent.Copy_File",
         Timed("Copy_File",
               [&](long, ResultCheck& check) {
                   check.Expect(calls->Copy_File(sourceText.get(), agentCopyText.get(), 0), S_OK);
               })},
        {"platform.CopyFileA",
         Timed("CopyFileA",
               [&](long, ResultCheck& check) {
                   check.Expect(
                       BoolResult(::CopyFileA(source.c_str(), platformCopy.c_str(), FALSE)), S_OK);
               })},
    };
    const std::vector<Workload> names = {
        {"agent.GetIDsOfNames",
         Timed("GetIDsOfNames from the cache",
               [&](long index, ResultCheck& check) {
                   const MemberName& member = kMemberNames[index % kMemberCount];
                   LPOLESTR name = const_cast<LPOLESTR>(member.name);
                   DISPID id = DISPID_UNKNOWN;
                   check.Expect(calls->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id),
                                S_OK);
                   check.Expect(id, member.id);
               })},
        {"platform.ITypeInfo.GetIDsOfNames",
         Timed("ITypeInfo::GetIDsOfNames",
               [&](long index, ResultCheck& check) {
                   const MemberName& member = kMemberNames[index % kMemberCount];
                   LPOLESTR name = const_cast<LPOLESTR>(member.name);
                   MEMBERID id = MEMBERID_NIL;
                   check.Expect(platformNames->GetIDsOfNames(&name, 1, &id), S_OK);
                   check.Expect(id, member.id);
               })},
    };
    ComPtr<IDispatch> dispatch;
    const HRESULT queried = agent->QueryInterface(IID_IDispatch, dispatch.putVoid());
    if (FAILED(queried)) {
        ReportWrongResult("QueryInterface for IDispatch", queried, S_OK);
        return 1;
    }
    const std::vector<Workload> paths =
        EveryCallPath("same-thread", {calls, dispatch.get(), existingText.get()});
    RunSideBySide("existence checks", existence, plan);
    RunSideBySide("call paths in process, same thread", paths, plan);
    RunSideBySide("4 KiB copies", copies, plan);
    RunSideBySide("member names", names, plan);
    return RunFailed() ? 1 : 0;
}

int RunCrossProcessCalls(const RunPlan& plan, const std::string& marshaler) {
    ComApartment apartment;
    const std::string marshalerKey = std::string(kAgentInterfaceKeys[1]) + "\\ProxyStubClsid32";
    WriteNote("cross." + marshaler + ".ProxyStubClsid32", RegistryDefaultValue(marshalerKey));

    ComPtr<IVYXEFSAgent2> remote;
    HRESULT created = CreateLocalAgent(remote);
    if (FAILED(created)) {
        ReportWrongResult("creating the agent in the surrogate", created, S_OK);
        return 1;
    }
    ScratchFolder folder("cross");
    const std::string existing = folder / "existing.txt";
    if (!WriteFileOfSize(existing, 16)) {
        ReportFailure("cannot write the file to work on");
        return 1;
    }
    const UniqueBstr existingText = NewBstr(Widen(existing));
    HRESULT first = remote->CheckWhetherFileExists(existingText.get());
    if (first != S_OK) {
        ReportWrongResult("CheckWhetherFileExists in the surrogate", first, S_OK);
        return 1;
    }
    // The DLL's own proxies live in the DLL: it is loaded into the client only
    // when they serve the interface.
    const bool ownProxiesLoaded = ::GetModuleHandleA("vyxfsa.dll") != nullptr;
    WriteNote("cross." + marshaler + ".client-loaded-vyxfsa.dll", ownProxiesLoaded ? "yes" : "no");
    if (ownProxiesLoaded != (marshaler == "own")) {
        ReportFailure(ownProxiesLoaded ? "the DLL's proxies served, not the platform's marshaler"
                                       : "the DLL's proxies did not serve the interface");
        return 1;
    }

    ComPtr<IVYXEFSAgent2> local;
    created = CreateInProcessAgent(local);
    if (FAILED(created)) {
        ReportWrongResult("creating the agent in process", created, S_OK);
        return 1;
    }
    IVYXEFSAgent2* remoteCalls = remote.get();
    IVYXEFSAgent2* localCalls = local.get();
    const std::vector<Workload> workloads = {
        {"cross." + marshaler + ".CheckWhetherFileExists",
         Timed("CheckWhetherFileExists in the surrogate",
               [&](long, ResultCheck& check) {
                   check.Expect(remoteCalls->CheckWhetherFileExists(existingText.get()), S_OK);
               })},
        {"cross." + marshaler + ".in-process.CheckWhetherFileExists",
         Timed("CheckWhetherFileExists in process",
               [&](long, ResultCheck& check) {
                   check.Expect(localCalls->CheckWhetherFileExists(existingText.get()), S_OK);
               })},
    };
    RunSideBySide("cross-process calls", workloads, plan);

    ComPtr<IDispatch> remoteDispatch;
    const HRESULT queried = remote->QueryInterface(IID_IDispatch, remoteDispatch.putVoid());
    if (FAILED(queried)) {
        ReportWrongResult("QueryInterface for IDispatch in the surrogate", queried, S_OK);
        return 1;
    }
    RunSideBySide("call paths through the surrogate",
                  EveryCallPath("cross." + marshaler,
                                {remoteCalls, remoteDispatch.get(), existingText.get()}),
                  plan);
    return RunFailed() ? 1 : 0;
}

int RunMultithreadedCallerCalls(const RunPlan& plan) {
    ComApartment apartment(COINIT_MULTITHREADED);
    // An apartment-threaded class created in process from a multithreaded
    // apartment lives in COM's host apartment; the calls go through the
    // proxies and stubs that the registry names.
    ComPtr<IVYXEFSAgent2> agent;
    HRESULT created = ::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IVYXEFSAgent2, agent.putVoid());
    if (FAILED(created)) {
        ReportWrongResult("creating the agent in process from a multithreaded apartment", created,
                          S_OK);
        return 1;
    }
    ComPtr<IDispatch> dispatch;
    const HRESULT queried = agent->QueryInterface(IID_IDispatch, dispatch.putVoid());
    if (FAILED(queried)) {
        ReportWrongResult("QueryInterface for IDispatch", queried, S_OK);
        return 1;
    }
    ScratchFolder folder("mta");
    const std::string existing = folder / "existing.txt";
    if (!WriteFileOfSize(existing, 16)) {
        ReportFailure("cannot write the file to work on");
        return 1;
    }
    const UniqueBstr existingText = NewBstr(Widen(existing));
    RunSideBySide("call paths from a multithreaded caller",
                  EveryCallPath("mta", {agent.get(), dispatch.get(), existingText.get()}), plan);
    return RunFailed() ? 1 : 0;
}

int UsePlatformMarshaler() {
    for (const char* key : kAgentInterfaceKeys) {
        if (!KeyExists(HKEY_CLASSES_ROOT, std::string(key) + "\\TypeLib")) {
            std::fprintf(stderr, "vyxfsa-bench: %s has no TypeLib key for the marshaler\n", key);
            return 1;
        }
        for (const char* value : {"ProxyStubClsid32", "ProxyStubClsid"}) {
            const std::string path = std::string(key) + "\\" + value;
            if (::RegSetValueA(HKEY_CLASSES_ROOT, path.c_str(), REG_SZ, kTypeLibraryMarshaler,
                               static_cast<DWORD>(std::string(kTypeLibraryMarshaler).size())) !=
                ERROR_SUCCESS) {
                std::fprintf(stderr, "vyxfsa-bench: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}

} // namespace vyxbench
