#include "tools/client/system_facts.h"

#include "framework/plain_owners.h"
#include "tools/client/shell_words.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

namespace vyxclient {

namespace {

constexpr unsigned kFirstReminder = 5;

struct Surrogates {
    unsigned count = 0;
    unsigned long long bytes = 0; // their working sets, where they could be read
};

Surrogates RunningSurrogates() {
    Surrogates found;
    vyx::plain::UniqueHandle snapshot(
        vyx::plain::WithoutInvalidHandle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
    if (snapshot.get() == nullptr) {
        return found;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, L"dllhost.exe") != 0) {
            continue;
        }
        ++found.count;
        vyx::plain::UniqueHandle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (process.get() != nullptr &&
            ::K32GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) {
            found.bytes += counters.WorkingSetSize;
        }
    }
    return found;
}

bool IsReminderStep(unsigned count) {
    for (unsigned step = kFirstReminder; step <= count; step *= 2) {
        if (step == count) {
            return true;
        }
    }
    return false;
}

std::wstring EnvironmentValue(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

} // namespace

bool RunsUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool RegistryHasTwoViews() {
#ifdef _WIN64
    return true;
#else
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
#endif
}

std::wstring FullPathName(const std::wstring& path) {
    if (path.empty()) {
        return path;
    }
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    return full;
}

std::wstring RegistryQueryCommand(const std::wstring& key, const std::wstring& name) {
    std::wstring command = RunsUnderWine() ? L"wine " : L"";
    command += ShellCommand({L"reg", L"query", L"HKLM\\" + key});
    command += name.empty() ? L" /ve" : L" /v " + ShellWord(name);
    return command + (RegistryHasTwoViews() ? L" /reg:32" : L"");
}

std::wstring SurrogateReminder() {
    if (!RunsUnderWine()) {
        return {}; // Windows ends a surrogate once its last object is released
    }
    const Surrogates surrogates = RunningSurrogates();
    if (!IsReminderStep(surrogates.count)) {
        return {};
    }
    const std::wstring prefix = EnvironmentValue(L"WINEPREFIX");
    std::wstring end = L"wineserver -k";
    if (!prefix.empty()) {
        end = L"WINEPREFIX=" + ShellWord(prefix) + L" " + end;
    }
    return L"vyxfsa-client: note: " + std::to_wstring(surrogates.count) +
           L" surrogates (dllhost.exe) are running here, holding " +
           std::to_wstring((surrogates.bytes + 512 * 1024) / (1024 * 1024)) +
           L" MB; under Wine each out-of-process creation starts one that stays until the "
           L"prefix's server ends: " +
           end + L" ends them (with every other process of the prefix)";
}

} // namespace vyxclient
