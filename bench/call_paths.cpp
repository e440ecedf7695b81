#include "bench/call_paths.h"

#include "bench/bench_support.h"

namespace vyxbench {

std::vector<Workload> EveryCallPath(const std::string& prefix, const CallPaths& paths) {
    auto invoke = [paths](IDispatch* target, ResultCheck& check) {
        VARIANTARG argument;
        argument.vt = VT_BSTR;
        argument.bstrVal = paths.text;
        DISPPARAMS parameters{&argument, nullptr, 1, 0};
        check.Expect(target->Invoke(kCheckWhetherFileExistsId, IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr),
                     S_OK);
    };
    return {
        {prefix + ".CheckWhetherFileExists",
         Timed("CheckWhetherFileExists early bound",
               [paths](long, ResultCheck& check) {
                   check.Expect(paths.dual->CheckWhetherFileExists(paths.text), S_OK);
               })},
        {prefix + ".dual.Invoke",
         Timed("Invoke through the dual interface",
               [paths, invoke](long, ResultCheck& check) { invoke(paths.dual, check); })},
        {prefix + ".IDispatch.Invoke",
         Timed("Invoke through IDispatch from QueryInterface",
               [paths, invoke](long, ResultCheck& check) { invoke(paths.dispatch, check); })},
    };
}

int RunClientCalls(const RunPlan& plan, const std::string& prefix) {
    ComApartment apartment;
#ifdef _WIN64
    constexpr DWORD kOutOfProcess = CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER;
#else
    constexpr DWORD kOutOfProcess = CLSCTX_LOCAL_SERVER;
#endif
    ComPtr<IVYXEFSAgent2> agent;
    const HRESULT created = ::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, kOutOfProcess,
                                               IID_IVYXEFSAgent2, agent.putVoid());
    if (FAILED(created)) {
        ReportWrongResult("creating the agent in the surrogate", created, S_OK);
        return 1;
    }
    ComPtr<IDispatch> dispatch;
    const HRESULT queried = agent->QueryInterface(IID_IDispatch, dispatch.putVoid());
    if (FAILED(queried)) {
        ReportWrongResult("QueryInterface for IDispatch in the surrogate", queried, S_OK);
        return 1;
    }
    ScratchFolder folder("client");
    const std::string existing = folder / "existing.txt";
    if (!WriteFileOfSize(existing, 16)) {
        ReportFailure("cannot write the file to work on");
        return 1;
    }
    const UniqueBstr existingText = NewBstr(Widen(existing));
    WriteNote(prefix + ".pointer-bits", std::to_string(8 * sizeof(void*)));
    RunSideBySide(("call paths through the surrogate, " + prefix).c_str(),
                  EveryCallPath(prefix, {agent.get(), dispatch.get(), existingText.get()}), plan);
    return RunFailed() ? 1 : 0;
}

} // namespace vyxbench
