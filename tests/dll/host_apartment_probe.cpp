// host_apartment_probe.dll: one class whose class object lives as long as the
// DLL and counts every reference taken on it, and whose instances are plain
// IUnknown objects.

#include "tests/dll/host_apartment_probe.h"

#include <objbase.h>
#include <unknwn.h>

namespace {

volatile LONG classObjectReferences = 0;
volatile LONG liveInstances = 0;

class ProbeInstance final : public IUnknown {
public:
    ProbeInstance() { ::InterlockedIncrement(&liveInstances); }
    ~ProbeInstance() { ::InterlockedDecrement(&liveInstances); }
    ProbeInstance(const ProbeInstance&) = delete;
    ProbeInstance& operator=(const ProbeInstance&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown)) {
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(::InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = ::InterlockedDecrement(&references_);
        if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }

private:
    volatile LONG references_ = 0;
};

class ProbeClassObject final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(::InterlockedIncrement(&classObjectReferences));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        return static_cast<ULONG>(::InterlockedDecrement(&classObjectReferences));
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* instance = new ProbeInstance();
        instance->AddRef();
        const HRESULT result = instance->QueryInterface(riid, out);
        instance->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ProbeClassObject classObject;

} // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(rclsid, vyxtest::kHostApartmentProbeClsid)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return classObject.QueryInterface(riid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return classObjectReferences == 0 && liveInstances == 0 ? S_OK : S_FALSE;
}

extern "C" LONG WINAPI ProbeClassObjectReferences() {
    return ::InterlockedCompareExchange(&classObjectReferences, 0, 0);
}
