#include "framework/class_factory.h"

#include "framework/module_object.h"

namespace vyx {

constexpr InterfaceEntry ClassFactory::interfaces[] = {
    OffsetRow(IID_IClassFactory, 0),
    EndOfInterfaces(),
};

ClassFactory::ClassFactory(InstanceCreator creator) : refCount(0), instanceCreator(creator) {
    ::InitializeCriticalSection(&refLock);
}

ClassFactory::~ClassFactory() {
    ::DeleteCriticalSection(&refLock);
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** out) {
    return LookupInterface(this, interfaces, riid, out);
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() {
    ::EnterCriticalSection(&refLock);
    const LONG count = ::InterlockedIncrement(&refCount);
    if (count == 2) {
        LockModule();
    }
    ::LeaveCriticalSection(&refLock);
    return static_cast<ULONG>(count);
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() {
    ::EnterCriticalSection(&refLock);
    const LONG count = ::InterlockedDecrement(&refCount);
    ::LeaveCriticalSection(&refLock);
    if (count == 0) {
        DeleteModuleObject(this);
    } else if (count == 1) {
        UnlockModule();
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    // An aggregate hands the outer object only its own IUnknown.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }
    return instanceCreator(outer, riid, out);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        LockModule();
    } else {
        UnlockModule();
    }
    return S_OK;
}

HRESULT CreateClassFactory(InstanceCreator instanceCreator, REFIID riid, void** out) {
    return CreateModuleObject<ClassFactory>(riid, out, instanceCreator);
}

} // namespace vyx
