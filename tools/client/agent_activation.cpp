#include "tools/client/agent_activation.h"

#include "tools/client/console_output.h"
#include "tools/client/creation_deadline.h"
#include "tools/client/result_text.h"

#include <array>
#include <atomic>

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

// Whether both interfaces name a proxy/stub class in the registry view that
// this client's COM reads: without one, an out-of-process creation fails with
// E_NOINTERFACE however often it is tried.
bool MarshalerLinesPresent() {
    for (const IID* iid : {&IID_IVYXEFSAgent, &IID_IVYXEFSAgent2}) {
        wchar_t text[40] = {};
        ::StringFromGUID2(*iid, text, 40);
        const std::wstring key = L"Interface\\" + std::wstring(text) + L"\\ProxyStubClsid32";
        wchar_t value[64] = {};
        DWORD size = sizeof value - sizeof value[0];
        DWORD type = REG_NONE;
        vyx::plain::UniqueRegistryKey opened;
        if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) !=
                ERROR_SUCCESS ||
            ::RegQueryValueExW(opened.get(), nullptr, nullptr, &type,
                               reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
            type != REG_SZ || value[0] == L'\0') {
            return false;
        }
    }
    return true;
}

// While it lives, this process has the session's turn for an out-of-process
// creation (a named mutex), or has waited as long as it may for it. Under the
// platform, creations at the same moment answer each other's surrogates, and
// those left without one wait for the platform's 30 s and fail; one at a time,
// each takes a second or two. So a creation waits for its turn as long as its
// deadline allows, less the time the creation itself needs, and only then goes
// without it. A holder that ended without giving the turn back has given it up.
constexpr DWORD kCreationMilliseconds = 5000;

class CreationTurn {
public:
    explicit CreationTurn(ULONGLONG deadline)
        : gate_(::CreateMutexW(nullptr, FALSE, L"Local\\vyxfsa-client-creation")) {
        const ULONGLONG now = ::GetTickCount64();
        const ULONGLONG left = deadline > now ? deadline - now : 0;
        if (gate_) {
            const DWORD waited = ::WaitForSingleObject(
                gate_.get(), left > kCreationMilliseconds
                                 ? static_cast<DWORD>(left - kCreationMilliseconds)
                                 : 0);
            owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
    }
    ~CreationTurn() {
        if (owned_) {
            ::ReleaseMutex(gate_.get());
        }
    }
    CreationTurn(const CreationTurn&) = delete;
    CreationTurn& operator=(const CreationTurn&) = delete;

private:
    vyx::plain::UniqueHandle gate_;
    bool owned_ = false;
};

// An out-of-process creation in its turn, tried once more when only the
// platform's wait for the surrogate ended the first, as happens when a
// creation elsewhere (another program's, or one that did not get its turn in
// time) answers its surrogate. The deadline of the whole creation, at the tick
// count `deadline`, covers both tries.
HRESULT CreateOutOfProcess(ULONGLONG deadline, ComPtr<IVYXEFSAgent2>& agent) {
    HRESULT result = E_UNEXPECTED;
    DWORD elapsed = 0; // the creation's own time, without the wait for its turn
    {
        const CreationTurn turn(deadline);
        const ULONGLONG start = ::GetTickCount64();
        result = CreateInContext(kOutOfProcess, agent);
        elapsed = static_cast<DWORD>(::GetTickCount64() - start);
    }
    if (SUCCEEDED(result) ||
        !IsSurrogateWaitRunOut({result, elapsed, true, MarshalerLinesPresent()})) {
        return result;
    }
    PrintError(L"vyxfsa-client: the creation out of process failed after " +
               std::to_wstring(elapsed / 1000) + L" s with " + HexCode(result) + L" " +
               ResultName(ResultConvention::Hresult, result) +
               L": the system stopped waiting for its surrogate to hand over the agent, as when "
               L"many clients create at the same moment; trying once more");
    const CreationTurn turn(deadline);
    return CreateInContext(kOutOfProcess, agent);
}

const wchar_t* HowText(Activation activation) {
    switch (activation) {
    case Activation::Elevated:
        return L"elevated (--elevated)";
    case Activation::Local:
        return L"out of process (--local)";
    default:
        return L"in process (--inproc)";
    }
}

// What a creation that never returns was waiting for.
const wchar_t* AwaitedText(Activation activation) {
    switch (activation) {
    case Activation::Elevated:
        return L"the elevation moniker (the consent prompt, then the system's surrogate)";
    case Activation::Local:
        return L"the system's surrogate (dllhost.exe) to start and hand over the agent";
    default:
        return L"vyxfsa.dll to load and create the agent in this process";
    }
}

void ReportFailure(Activation activation, HRESULT result) {
    PrintError(L"vyxfsa-client: cannot create the agent " + std::wstring(HowText(activation)) +
               L": " + DescribeResult(ResultConvention::Hresult, result));
#ifdef _WIN64
    if (activation == Activation::InProcess) {
        PrintError(L"vyxfsa-client: this 64-bit client cannot load the 32-bit vyxfsa.dll in "
                   L"process; use --local, or the 32-bit vyxfsa-client for --inproc");
        return;
    }
#endif
    if (result == REGDB_E_CLASSNOTREG) {
        PrintError(L"vyxfsa-client: the class is not registered; run 'vyxfsa-client register' "
                   L"(or regsvr32 vyxfsa.dll) first");
    }
    PrintError(L"vyxfsa-client: run 'vyxfsa-client doctor' to see what is wrong and the step "
               L"that mends it");
}

struct Creation {
    HRESULT result = E_UNEXPECTED;
    Activation activation;             // the one that was tried last
    HRESULT monikerUnavailable = S_OK; // why --elevated fell back to --local, if it did
};

// `trying` is the activation under way, for the deadline's report; `deadline`
// the tick count at which the deadline ends the creation.
Creation Create(Activation activation, ULONGLONG deadline, std::atomic<Activation>& trying,
                ComPtr<IVYXEFSAgent2>& agent) {
    Creation creation{E_UNEXPECTED, activation};
    if (activation == Activation::Elevated) {
        creation.result = CreateElevated(agent);
        if (SUCCEEDED(creation.result) || !IsMonikerUnavailable(creation.result)) {
            return creation;
        }
        creation.monikerUnavailable = creation.result;
        creation.activation = Activation::Local;
        trying = Activation::Local;
    }
    creation.result = creation.activation == Activation::Local
                          ? CreateOutOfProcess(deadline, agent)
                          : CreateInContext(CLSCTX_INPROC_SERVER, agent);
    return creation;
}

} // namespace

HRESULT CreateAgent(Activation activation, DWORD timeoutSeconds, ComPtr<IVYXEFSAgent2>& agent) {
    Creation creation;
    std::atomic<Activation> trying{activation};
    {
        CreationDeadline deadline(timeoutSeconds, [&trying, timeoutSeconds] {
            const Activation stuck = trying;
            PrintError(L"vyxfsa-client: no agent after " + std::to_wstring(timeoutSeconds) +
                       L" s " + HowText(stuck) + L": waited for " + AwaitedText(stuck));
            PrintError(L"vyxfsa-client: run 'vyxfsa-client doctor' to check the registration; "
                       L"--timeout SECONDS waits longer");
        });
        creation = Create(activation, ::GetTickCount64() + timeoutSeconds * 1000ULL, trying, agent);
    }
    if (creation.monikerUnavailable != S_OK) {
        PrintError(L"vyxfsa-client: no elevation moniker here (" +
                   HexCode(creation.monikerUnavailable) + L" " +
                   ResultName(ResultConvention::Hresult, creation.monikerUnavailable) +
                   L"); the agent runs in the surrogate, not elevated, as with --local");
    }
    if (FAILED(creation.result)) {
        ReportFailure(creation.activation, creation.result);
    }
    return creation.result;
}

} // namespace vyxclient
