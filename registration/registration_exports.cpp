#include <windows.h>

extern "C" HRESULT WINAPI DllRegisterServer() {
    return E_NOTIMPL;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    return E_NOTIMPL;
}
