#include "tools/client/dll_registration.h"

#include "framework/plain_owners.h"
#include "tools/client/console_output.h"
#include "tools/client/result_text.h"

namespace vyxclient {

namespace {

std::wstring DllBesideProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"vyxfsa.dll";
}

std::wstring LastErrorText() {
    return DescribeResult(ResultConvention::BareWin32, static_cast<HRESULT>(::GetLastError()));
}

} // namespace

ExitStatus RunRegistration(bool install) {
    const wchar_t* exportName = install ? L"DllRegisterServer" : L"DllUnregisterServer";
    std::wstring dll = DllBesideProgram();
    // Registration writes the type library's entries, which needs COM on this thread.
    vyx::plain::ComApartment apartment;
    vyx::plain::UniqueLibrary library(
        ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (library.get() == nullptr) {
        PrintError(L"vyxfsa-client: cannot load " + dll + L": " + LastErrorText());
        return kExitAgentUnavailable;
    }
    using RegistrationExport = HRESULT(WINAPI*)();
    auto entry = reinterpret_cast<RegistrationExport>(reinterpret_cast<void*>(
        ::GetProcAddress(library.get(), install ? "DllRegisterServer" : "DllUnregisterServer")));
    if (entry == nullptr) {
        PrintError(L"vyxfsa-client: " + dll + L" has no " + exportName + L": " + LastErrorText());
        return kExitAgentUnavailable;
    }
    HRESULT result = entry();
    PrintOut(std::wstring(exportName) + L" returned " +
             DescribeResult(ResultConvention::Hresult, result));
    if (result == S_OK) {
        PrintOut(L"succeeded: " + std::wstring(install ? L"registered " : L"unregistered ") + dll);
        return kExitSucceeded;
    }
    if (result == kNotRepresentable) {
        PrintOut(L"failed: " + NotRepresentableText(L"the path " + dll));
        return kExitFailed;
    }
    PrintOut(L"failed: " + dll + (install ? L" was not registered" : L" was not unregistered"));
    return kExitFailed;
}

} // namespace vyxclient
