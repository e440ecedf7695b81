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

// The loader's error as the HRESULT a caller of LoadLibrary would form from it,
// with the system's message about the DLL.
std::wstring LoaderErrorText(DWORD error, const std::wstring& dll) {
    return DescribeResult(ResultConvention::Hresult, HRESULT_FROM_WIN32(error), dll);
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
        DWORD error = ::GetLastError();
        PrintError(L"vyxfsa-client: cannot load " + dll + L": " + LoaderErrorText(error, dll));
        return kExitAgentUnavailable;
    }
    using RegistrationExport = HRESULT(WINAPI*)();
    auto entry = reinterpret_cast<RegistrationExport>(reinterpret_cast<void*>(
        ::GetProcAddress(library.get(), install ? "DllRegisterServer" : "DllUnregisterServer")));
    if (entry == nullptr) {
        DWORD error = ::GetLastError();
        PrintError(L"vyxfsa-client: " + dll + L" has no " + exportName + L": " +
                   LoaderErrorText(error, dll));
        return kExitAgentUnavailable;
    }
    HRESULT result = entry();
    PrintOut(std::wstring(exportName) + L" returned " +
             DescribeResult(ResultConvention::Hresult, result, dll));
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
