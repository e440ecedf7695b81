// vyxfsa-bench-register DLL [--load-only]: a whole process that registers the
// server the way an installer does, by loading the DLL and calling its
// DllRegisterServer. With --load-only it loads the DLL and stops: the least
// that any process registering the DLL pays.
//
// No COM apartment: this server's registration creates no COM object (its
// class names no component categories), so the process does only what the
// registration needs.
//
// Exit code 0 on S_OK, 1 on any other result, 2 on a bad command line or a
// DLL that cannot be loaded.

#include <windows.h>

#include <cstring>

#include "framework/plain_owners.h"

int main(int argc, char** argv) {
    const bool loadOnly = argc == 3 && std::strcmp(argv[2], "--load-only") == 0;
    if (argc != 2 && !loadOnly) {
        return 2;
    }
    const vyx::plain::UniqueLibrary server(::LoadLibraryA(argv[1]));
    if (!server) {
        return 2;
    }
    HRESULT result = S_OK;
    if (!loadOnly) {
        using RegistrationExport = HRESULT(WINAPI*)();
        auto registerServer = reinterpret_cast<RegistrationExport>(
            reinterpret_cast<void*>(::GetProcAddress(server.get(), "DllRegisterServer")));
        result = registerServer ? registerServer() : E_FAIL;
    }
    return result == S_OK ? 0 : 1;
}
