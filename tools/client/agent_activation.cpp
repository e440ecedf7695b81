#include "tools/client/agent_activation.h"

#include "tools/client/console_output.h"
#include "tools/client/result_text.h"

#include <array>

namespace vyxclient {

using vyx::plain::ComPtr;

namespace {

// The agent is 32-bit: a 64-bit client gets it from the 32-bit surrogate.
#ifdef _WIN64
constexpr DWORD kOutOfProcess = CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER;
#else
constexpr DWORD kOutOfProcess = CLSCTX_LOCAL_SERVER;
#endif

// Results meaning that this system has no elevation moniker at all, as opposed
// to an elevation that was tried and refused: the user declining the prompt
// (HRESULT_FROM_WIN32(ERROR_CANCELLED)) or a class registered without its
// Elevation key (CO_E_ELEVATION_DISABLED) must not be retried without elevation.
constexpr std::array kMonikerUnavailable{
    MK_E_SYNTAX,       // the system knows no "Elevation" moniker
    MK_E_CANTOPENFILE, // Wine reads the display name as a file name
};

bool IsMonikerUnavailable(HRESULT result) {
    for (HRESULT row : kMonikerUnavailable) {
        if (row == result) {
            return true;
        }
    }
    return false;
}

std::wstring ClassIdText() {
    wchar_t text[40] = {};
    ::StringFromGUID2(CLSID_VYXEFSAgent, text, 40);
    return text;
}

HRESULT CreateElevated(ComPtr<IVYXEFSAgent2>& agent) {
    std::wstring moniker = L"Elevation:Administrator!new:" + ClassIdText();
    BIND_OPTS3 options{};
    options.cbStruct = sizeof options;
    options.dwClassContext = kOutOfProcess;
    // The consent prompt is owned by the console so that it comes to the front.
    options.hwnd = ::GetConsoleWindow();
    return ::CoGetObject(moniker.c_str(), &options, IID_IVYXEFSAgent2, agent.putVoid());
}

HRESULT CreateInContext(DWORD context, ComPtr<IVYXEFSAgent2>& agent) {
    return ::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, context, IID_IVYXEFSAgent2,
                              agent.putVoid());
}

void ReportFailure(const wchar_t* how, HRESULT result) {
    PrintError(L"vyxfsa-client: cannot create the agent " + std::wstring(how) + L": " +
               DescribeResult(ResultConvention::Hresult, result));
#ifdef _WIN64
    if (std::wstring(how).find(L"--inproc") != std::wstring::npos) {
        PrintError(L"vyxfsa-client: this 64-bit client cannot load the 32-bit vyxfsa.dll in "
                   L"process; use --local, or the 32-bit vyxfsa-client for --inproc");
        return;
    }
#endif
    if (result == REGDB_E_CLASSNOTREG) {
        PrintError(L"vyxfsa-client: the class is not registered; run 'vyxfsa-client register' "
                   L"(or regsvr32 vyxfsa.dll) first");
    }
}

} // namespace

HRESULT CreateAgent(Activation activation, ComPtr<IVYXEFSAgent2>& agent) {
    if (activation == Activation::Elevated) {
        HRESULT result = CreateElevated(agent);
        if (SUCCEEDED(result)) {
            return result;
        }
        if (!IsMonikerUnavailable(result)) {
            ReportFailure(L"elevated (--elevated)", result);
            return result;
        }
        PrintError(L"vyxfsa-client: the elevation moniker is not available here: " +
                   DescribeResult(ResultConvention::Hresult, result));
        PrintError(L"vyxfsa-client: falling back to --local (the surrogate, not elevated)");
        activation = Activation::Local;
    }
    bool local = activation == Activation::Local;
    HRESULT result = CreateInContext(local ? kOutOfProcess : DWORD{CLSCTX_INPROC_SERVER}, agent);
    if (FAILED(result)) {
        ReportFailure(local ? L"out of process (--local)" : L"in process (--inproc)", result);
    }
    return result;
}

} // namespace vyxclient
