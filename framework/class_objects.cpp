#include "framework/class_objects.h"

#include "framework/server_module.h"

namespace vyx {

namespace {

// The cached pointer is read without the lock; it is published only once the
// object behind it is complete.
IUnknown* CachedClassObject(const ClassEntry& entry) {
    return __atomic_load_n(&entry.classObject, __ATOMIC_ACQUIRE);
}

HRESULT CreateCachedClassObject(ClassEntry& entry) {
    HRESULT result = S_OK;
    ::EnterCriticalSection(&serverModule.classObjectLock);
    if (!entry.classObject) {
        IUnknown* classObject = nullptr;
        result = entry.classObjectCreator(entry.instanceCreator, IID_IUnknown,
                                          reinterpret_cast<void**>(&classObject));
        if (SUCCEEDED(result)) {
            __atomic_store_n(&entry.classObject, classObject, __ATOMIC_RELEASE);
        }
    }
    ::LeaveCriticalSection(&serverModule.classObjectLock);
    return result;
}

} // namespace

HRESULT FindClassObject(REFCLSID rclsid, REFIID riid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    HRESULT result = S_OK;
    for (ClassEntry* entry = serverModule.classTable; entry && entry->clsid; ++entry) {
        if (!entry->classObjectCreator || !IsEqualCLSID(*entry->clsid, rclsid)) {
            continue;
        }
        if (!CachedClassObject(*entry)) {
            result = CreateCachedClassObject(*entry);
        }
        if (IUnknown* classObject = CachedClassObject(*entry)) {
            result = classObject->QueryInterface(riid, out);
        }
        break;
    }
    if (!*out && result == S_OK) {
        result = CLASS_E_CLASSNOTAVAILABLE;
    }
    return result;
}

} // namespace vyx
