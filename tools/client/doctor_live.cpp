#include "tools/client/doctor_live.h"

#include "framework/plain_owners.h"
#include "tools/client/creation_deadline.h"
#include "tools/client/doctor_files.h"
#include "tools/client/doctor_registry.h"
#include "tools/client/result_text.h"

#include "vyxfsa.h"

#include <tlhelp32.h>

#include <array>
#include <cstdio>
#include <initializer_list>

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

enum class Where { Any, InProcess, OutOfProcess };

// What a failed creation bears on among the registration's lines, and what it
// means when all of those are ok.
struct CreationHint {
    HRESULT result;
    Where where;
    std::initializer_list<const wchar_t*> lines;
    const wchar_t* otherwise;
};

const CreationHint kCreationHints[] = {
    {REGDB_E_CLASSNOTREG,
     Where::Any,
     {L"class key", L"InprocServer32", L"machine registration", L"AppID key", L"DllSurrogate"},
     L"COM does not find the class although its registry lines are ok"},
    {CO_E_SERVER_EXEC_FAILURE,
     Where::OutOfProcess,
     {L"DllSurrogate", L"AppID key", L"AppId value", L"InprocServer32", L"DLL version"},
     L"the surrogate could not start or load the DLL although the registry lines are ok"},
    {E_NOINTERFACE,
     Where::OutOfProcess,
     {L"IVYXEFSAgent ProxyStubClsid32", L"IVYXEFSAgent2 ProxyStubClsid32", L"proxy/stub class",
      L"DllSurrogate", L"AppID key", L"AppId value"},
     L"the surrogate did not hand out the agent although the registry lines are ok: a "
     L"surrogate that never offers the class (one that is not the system's) ends so"},
    {E_NOINTERFACE,
     Where::InProcess,
     {L"DLL version", L"InprocServer32"},
     L"the DLL does not hand out the agent's interface"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
     Where::Any,
     {L"InprocServer32", L"DLL version"},
     L"the DLL cannot be loaded"},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT),
     Where::Any,
     {L"InprocServer32", L"DLL version"},
     L"the DLL cannot be loaded"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
     Where::InProcess,
     {L"InprocServer32", L"DLL version"},
     L"the DLL cannot be found"},
};

// The system's surrogate that hosts the 32-bit DLL.
std::wstring SurrogatePath() {
    wchar_t folder[MAX_PATH] = {};
    UINT length = IsSixtyFourBitSystem() ? ::GetSystemWow64DirectoryW(folder, MAX_PATH)
                                         : ::GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(length > 0 && length < MAX_PATH ? folder : L"C:\\Windows\\System32") +
           L"\\dllhost.exe";
}

std::wstring NotOkLines(const CheckList& registration,
                        std::initializer_list<const wchar_t*> names) {
    std::wstring lines;
    for (const Check& check : registration) {
        if (check.verdict == Verdict::Ok || check.verdict == Verdict::Skipped) {
            continue;
        }
        bool relevant = names.size() == 0;
        for (const wchar_t* name : names) {
            relevant = relevant || check.name == name;
        }
        if (relevant) {
            lines += (lines.empty() ? L"" : L", ") + (L"[" + check.view + L"] " + check.name);
        }
    }
    return lines;
}

// An out-of-process E_NOINTERFACE after the platform's wait for the surrogate,
// with every line that bears on it ok: no line is at fault, not even another.
Mend SurrogateWaitMend() {
    return {L"no registry line is at fault: the system stopped waiting for the surrogate to "
            L"hand over the agent (after about 30 s), as when many clients create at the same "
            L"moment; create again (vyxfsa-client tries once more itself), and a product that "
            L"creates many agents gets the class object once and creates them from it",
            {}};
}

Mend CreationMend(HRESULT result, Where where, const CheckList& registration, bool slow) {
    if (where == Where::OutOfProcess && (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                                         result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))) {
        std::wstring surrogate = SurrogatePath();
        if (!FileExists(surrogate)) {
            return {L"the system's surrogate \"" + surrogate +
                        L"\" is missing: restore it from the system's installation (it is part "
                        L"of the system, not of vyxfsa)",
                    {}};
        }
    }
    for (const CreationHint& hint : kCreationHints) {
        if (hint.result != result || (hint.where != Where::Any && hint.where != where)) {
            continue;
        }
        std::wstring lines = NotOkLines(registration, hint.lines);
        if (lines.empty() && slow && result == E_NOINTERFACE && where == Where::OutOfProcess) {
            return SurrogateWaitMend();
        }
        if (lines.empty()) {
            lines = NotOkLines(registration, {});
        }
        if (!lines.empty()) {
            return {L"mend the lines above: " + lines, {}};
        }
        return {std::wstring(hint.otherwise) + L"; the result's message tells more", {}};
    }
    std::wstring lines = NotOkLines(registration, {});
    if (!lines.empty()) {
        return {L"mend the lines above: " + lines + L", then run 'vyxfsa-client doctor' again", {}};
    }
    return {L"no registry line is at fault: the result's message tells the cause", {}};
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? folder : L"C:\\Windows\\System32";
}

// A surrogate left running by an earlier creation may answer an out-of-process
// creation in place of a new one, with what it read from the registry then.
bool SurrogateRunning() {
    vyx::plain::UniqueHandle snapshot(
        vyx::plain::WithoutInvalidHandle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
    if (!snapshot) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (::CompareStringOrdinal(entry.szExeFile, -1, L"dllhost.exe", -1, TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

} // namespace

Check TryAgent(const wchar_t* name, DWORD context, const std::wstring& probe,
               const CheckList& registration) {
    const Where where = (context & CLSCTX_INPROC_SERVER) ? Where::InProcess : Where::OutOfProcess;
    std::wstring note;
    if (where == Where::OutOfProcess && SurrogateRunning()) {
        note = L" (a surrogate, dllhost.exe, was already running: it may have answered in "
               L"place of a new one, so this line may differ from one run to the next; the "
               L"registry lines above do not depend on it)";
    }
    vyx::plain::ComPtr<IVYXEFSAgent2> agent;
    Stopwatch creation;
    const ULONGLONG start = ::GetTickCount64();
    HRESULT created =
        ::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, context, IID_IVYXEFSAgent2, agent.putVoid());
    std::wstring createdIn = creation.Elapsed();
    const bool slow = ::GetTickCount64() - start >= kSurrogateWaitMilliseconds;
    if (FAILED(created) || !agent) {
        return Fail(L"live", name,
                    L"CoCreateInstance returned " +
                        DescribeResult(ResultConvention::Hresult, created) + L" after " +
                        createdIn + note,
                    CreationMend(created, where, registration, slow));
    }
    vyx::plain::UniqueBstr path(::SysAllocString(probe.c_str()));
    Stopwatch call;
    HRESULT checked = agent->CheckWhetherFileExists(path.get());
    std::wstring calledIn = call.Elapsed();
    std::wstring found =
        L"created in " + createdIn + L"; CheckWhetherFileExists(\"" + probe + L"\") returned " +
        DescribeResult(ResultConvention::ExistenceCheck, checked) + L" in " + calledIn + note;
    // Only S_OK is found: a bare positive Win32 code is the method's failure.
    if (checked != S_OK) {
        std::wstring lines = NotOkLines(registration, {L"IVYXEFSAgent ProxyStubClsid32",
                                                       L"IVYXEFSAgent2 ProxyStubClsid32",
                                                       L"DLL version", L"proxy/stub class"});
        return Fail(L"live", name, found,
                    {L"the agent answers but does not find \"" + probe + L"\"" +
                         (lines.empty() ? L"" : L": mend the lines above: " + lines),
                     {}});
    }
    return Ok(L"live", name, found);
}

CheckList CheckLiveAgent(const CheckList& registration, const std::wstring& untrustedDll) {
    if (!untrustedDll.empty()) {
        std::wstring why = L"not tried: the class names \"" + untrustedDll +
                           L"\", which is not this build's vyxfsa.dll in a folder that only "
                           L"administrators can change (see the InprocServer32, DLL version and "
                           L"DLL location lines): creating the agent would run its code";
        return {Skip(L"live", L"in process", why), Skip(L"live", L"out of process", why)};
    }
    std::wstring folder = SystemFolder();
#ifdef _WIN64
    // The agent reaches a 64-bit client only from the 32-bit surrogate.
    return {Skip(L"live", L"in process",
                 L"not tried: a 64-bit process cannot load the 32-bit DLL (32-bit clients "
                 L"create the agent in process)"),
            TryAgent(L"out of process", CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER, folder,
                     registration)};
#else
    return {TryAgent(L"in process", CLSCTX_INPROC_SERVER, folder, registration),
            TryAgent(L"out of process", CLSCTX_LOCAL_SERVER, folder, registration)};
#endif
}

} // namespace vyxclient
