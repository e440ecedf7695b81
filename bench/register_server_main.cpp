// vyxfsa-bench-register DLL: a whole process that registers the server the
// way an installer does, by loading the DLL and calling DllRegisterServer.
// Exit code 0 on S_OK, 1 on any other result, 2 on a bad command line or a
// DLL that cannot be loaded.

#include <windows.h>
#include <objbase.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    // Registration creates the platform's component-category manager.
    const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE server = ::LoadLibraryA(argv[1]);
    if (!server) {
        return 2;
    }
    using RegistrationExport = HRESULT(WINAPI*)();
    auto registerServer = reinterpret_cast<RegistrationExport>(
        reinterpret_cast<void*>(::GetProcAddress(server, "DllRegisterServer")));
    const HRESULT result = registerServer ? registerServer() : E_FAIL;
    ::FreeLibrary(server);
    if (SUCCEEDED(apartment)) {
        ::CoUninitialize();
    }
    return result == S_OK ? 0 : 1;
}
