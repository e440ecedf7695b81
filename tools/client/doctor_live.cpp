#include "tools/client/doctor_live.h"

#include "framework/plain_owners.h"
#include "tools/client/result_text.h"

#include "vyxfsa.h"

#include <array>
#include <cstdio>

namespace vyxclient {

namespace {

class Stopwatch {
public:
    Stopwatch() { ::QueryPerformanceCounter(&start_); }
    // "12.345 ms"
    std::wstring Elapsed() const {
        LARGE_INTEGER now{}, frequency{};
        ::QueryPerformanceCounter(&now);
        ::QueryPerformanceFrequency(&frequency);
        double ms = 1000.0 * static_cast<double>(now.QuadPart - start_.QuadPart) /
                    static_cast<double>(frequency.QuadPart);
        wchar_t text[32];
        std::swprintf(text, 32, L"%.3f ms", ms);
        return text;
    }

private:
    LARGE_INTEGER start_{};
};

struct CreationHint {
    HRESULT result;
    const wchar_t* mend;
};

// What a failed creation points at among the registration's lines.
constexpr std::array kCreationHints{
    CreationHint{REGDB_E_CLASSNOTREG,
                 L"the class is not registered where COM looks: mend the class key, "
                 L"InprocServer32 and machine registration lines"},
    CreationHint{CO_E_SERVER_EXEC_FAILURE,
                 L"the surrogate could not start or load the DLL: mend the DllSurrogate, "
                 L"AppID and InprocServer32 lines"},
    CreationHint{E_NOINTERFACE, L"the interface cannot be marshalled: mend the "
                                L"ProxyStubClsid32 and proxy/stub class lines"},
    CreationHint{HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                 L"the DLL cannot be loaded: mend the InprocServer32 line"},
    CreationHint{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                 L"the DLL cannot be found: mend the InprocServer32 line"},
};

std::wstring CreationMend(HRESULT result) {
    for (const CreationHint& hint : kCreationHints) {
        if (hint.result == result) {
            return hint.mend;
        }
    }
    return L"mend the failed registration lines above, then run 'vyxfsa-client doctor' again";
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? folder : L"C:\\Windows\\System32";
}

Check TryAgent(const wchar_t* name, DWORD context) {
    vyx::plain::ComPtr<IVYXEFSAgent2> agent;
    Stopwatch creation;
    HRESULT created =
        ::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, context, IID_IVYXEFSAgent2, agent.putVoid());
    std::wstring createdIn = creation.Elapsed();
    if (FAILED(created) || !agent) {
        return Fail(L"live", name,
                    L"CoCreateInstance returned " +
                        DescribeResult(ResultConvention::Hresult, created) + L" after " + createdIn,
                    CreationMend(created));
    }
    std::wstring folder = SystemFolder();
    vyx::plain::UniqueBstr path(::SysAllocString(folder.c_str()));
    Stopwatch call;
    HRESULT checked = agent->CheckWhetherFileExists(path.get());
    std::wstring calledIn = call.Elapsed();
    std::wstring found =
        L"created in " + createdIn + L"; CheckWhetherFileExists(\"" + folder + L"\") returned " +
        DescribeResult(ResultConvention::ExistenceCheck, checked) + L" in " + calledIn;
    if (checked != S_OK) {
        return Fail(L"live", name, found,
                    L"the agent answers but does not find the system folder: mend the "
                    L"ProxyStubClsid32 and DLL version lines");
    }
    return Ok(L"live", name, found);
}

} // namespace

CheckList CheckLiveAgent() {
    return {TryAgent(L"in process", CLSCTX_INPROC_SERVER),
            TryAgent(L"out of process", CLSCTX_LOCAL_SERVER)};
}

} // namespace vyxclient
