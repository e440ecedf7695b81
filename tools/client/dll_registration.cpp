#include "tools/client/dll_registration.h"

#include <olectl.h>

#include "framework/plain_owners.h"
#include "tools/client/console_output.h"
#include "tools/client/doctor_expectations.h"
#include "tools/client/doctor_files.h"
#include "tools/client/doctor_registry.h"
#include "tools/client/result_text.h"
#include "tools/client/safe_location.h"

namespace vyxclient {

namespace {

// The loader's error as the HRESULT a caller of LoadLibrary would form from it,
// with the system's message about the DLL.
std::wstring LoaderErrorText(DWORD error, const std::wstring& dll) {
    return DescribeResult(ResultConvention::Hresult, HRESULT_FROM_WIN32(error), dll);
}

} // namespace

#ifdef _WIN64
namespace {

// The folder that holds `path`, without its last separator.
std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

} // namespace

// A 64-bit process cannot load the 32-bit DLL: the 32-bit client registers it,
// found where the kit puts it, in the folder above this one (bin\\x64 -> bin),
// or where the build does (build\\x86_64\\bin -> build\\bin).
ExitStatus RunRegistration(bool install) {
    const std::wstring folder = FolderOf(ClientPath());
    const std::wstring above = FolderOf(folder);
    const std::wstring candidates[] = {above + L"\\vyxfsa-client.exe",
                                       FolderOf(above) + L"\\bin\\vyxfsa-client.exe"};
    std::wstring client;
    for (const std::wstring& candidate : candidates) {
        if (client.empty() && FileExists(candidate)) {
            client = candidate;
        }
    }
    if (client.empty()) {
        PrintError(L"vyxfsa-client: this 64-bit client cannot load the 32-bit vyxfsa.dll; the "
                   L"32-bit vyxfsa-client.exe that registers it is neither at " +
                   candidates[0] + L" (the kit) nor at " + candidates[1] + L" (the build)");
        return kExitAgentUnavailable;
    }
    std::wstring command = L"\"" + client + L"\" " + (install ? L"register" : L"unregister");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(client.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &started)) {
        DWORD error = ::GetLastError();
        PrintError(L"vyxfsa-client: cannot start " + client + L": " +
                   LoaderErrorText(error, client));
        return kExitAgentUnavailable;
    }
    vyx::plain::UniqueHandle process(started.hProcess), thread(started.hThread);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD status = kExitFailed;
    ::GetExitCodeProcess(process.get(), &status);
    return static_cast<ExitStatus>(status);
}
#else
namespace {

// The file the machine's class names as its server (this 32-bit client's
// view, where the 32-bit DLL registers), or "" when it names none.
std::wstring RegisteredServerFile() {
    const ClassesRegistry registry(RegistryView::Bits32);
    return registry
        .Text(ClassesScope::Machine, L"CLSID\\" + ThisBuild().classId + L"\\InprocServer32", L"")
        .value_or(L"");
}

} // namespace

ExitStatus RunRegistration(bool install) {
    const wchar_t* exportName = install ? L"DllRegisterServer" : L"DllUnregisterServer";
    std::wstring dll = DllBesideClient();
    if (install) {
        // What runs elevated must be this build's DLL where no standard user
        // can change it: registered, it is what dllhost.exe loads.
        // A missing file the loader reports below; any other file is read as
        // data first, which runs none of its code.
        ServerFile file = InspectServerFile(dll);
        if (file.kind != ServerFileKind::ThisBuild && file.kind != ServerFileKind::Missing) {
            vyx::plain::UniqueLibrary data(::LoadLibraryExW(
                dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
            if (!data) {
                DWORD error = ::GetLastError();
                PrintError(L"vyxfsa-client: cannot load " + dll + L": " +
                           LoaderErrorText(error, dll));
                return kExitAgentUnavailable;
            }
            PrintError(L"vyxfsa-client: not registering " + dll + L": it " + file.detail);
            return kExitFailed;
        }
        std::wstring unsafe =
            file.kind == ServerFileKind::ThisBuild ? WhyLocationUnsafe(dll) : std::wstring();
        if (!unsafe.empty()) {
            PrintError(L"vyxfsa-client: not registering " + dll + L": " + unsafe + L"; " +
                       SafeLocationMend());
            return kExitFailed;
        }
    }
    // Registration writes the type library's entries, which needs COM on this thread.
    vyx::plain::ComApartment apartment;
    vyx::plain::UniqueLibrary library(
        // Its own imports, system DLLs, from the system folder only.
        ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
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
    // Unregistration removes only the registration of the file it names.
    const std::wstring registered = install ? L"" : RegisteredServerFile();
    if (!install) {
        PrintOut(L"registered: " + (registered.empty()
                                        ? std::wstring(L"no file (the class names none)")
                                        : L"\"" + registered + L"\""));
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
    if (!install && result == SELFREG_E_CLASS) {
        PrintOut(L"failed: " + dll + L" was not unregistered: the registration is that of \"" +
                 registered +
                 L"\", another copy, and stays; that file's own unregistration (or its "
                 L"product's removal) removes it");
        return kExitFailed;
    }
    PrintOut(L"failed: " + dll + (install ? L" was not registered" : L" was not unregistered"));
    return kExitFailed;
}
#endif

} // namespace vyxclient
