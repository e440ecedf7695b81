#pragma once
// The class object that COM obtains through DllGetClassObject: an
// IClassFactory that makes instances with its class's instance creator.
//
// The factory is shared by every thread of the process, so its count changes
// with interlocked operations under its own refLock. A count of 1 is the class
// table's cached reference; the module is locked exactly while a client holds
// a reference as well (count 2 or more).

#include <windows.h>
#include <unknwn.h>

#include "framework/interface_lookup.h"
#include "framework/server_module.h"

namespace vyx {

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(InstanceCreator instanceCreator);
    ~ClassFactory();
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    static const InterfaceEntry interfaces[];

private:
    volatile LONG refCount;
    InstanceCreator instanceCreator;
    CRITICAL_SECTION refLock;
};

// The classObjectCreator of a class table row.
HRESULT CreateClassFactory(InstanceCreator instanceCreator, REFIID riid, void** out);

} // namespace vyx
