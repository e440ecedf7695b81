// The agent's interfaces are stubbed by the run time's plain stubs, which know
// the agent's own methods (slots 7 on) but not IDispatch's (slots 3-6): the
// run time's delegating stub, which would serve those, leaks a block each time
// one is released under Wine 8. This stub wraps a plain stub and hands the
// IDispatch calls to a stub of the platform's IDispatch marshaler on the same
// object. That stub is made once, on the first IDispatch call, and kept until
// this one goes, so an IDispatch call costs what it costs through an IDispatch
// pointer that the client got from QueryInterface.

#include "proxy/dispatch_forwarding_stub.h"

#include "framework/module_object.h"
#include "framework/unique_resource.h"

namespace {

using vyx::ComPtr;

volatile LONG dispatchStubsMade;

constexpr ULONG kFirstDispatchSlot = 3; // GetTypeInfoCount
constexpr ULONG kLastDispatchSlot = 6;  // Invoke

// A stub of the marshaler that the system names for IDispatch, for `server`.
HRESULT MakeDispatchStub(IUnknown* server, ComPtr<IRpcStubBuffer>& stub) {
    CLSID marshaler;
    HRESULT result = ::CoGetPSClsid(IID_IDispatch, &marshaler);
    if (FAILED(result)) {
        return result;
    }
    ComPtr<IPSFactoryBuffer> factory;
    result = ::CoGetClassObject(marshaler, CLSCTX_INPROC_SERVER, nullptr, IID_IPSFactoryBuffer,
                                factory.putVoid());
    if (FAILED(result)) {
        return result;
    }
    return factory->CreateStub(IID_IDispatch, server, stub.put());
}

class DispatchForwardingStub final : public IRpcStubBuffer {
public:
    DispatchForwardingStub(IRpcStubBuffer* plain, IUnknown* server) : plain_(plain) {
        if (server) {
            server->AddRef();
            server_.reset(server);
        }
    }
    ~DispatchForwardingStub() {
        if (dispatch_) {
            dispatch_->Disconnect();
        }
    }
    DispatchForwardingStub(const DispatchForwardingStub&) = delete;
    DispatchForwardingStub& operator=(const DispatchForwardingStub&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        if (riid != IID_IUnknown && riid != IID_IRpcStubBuffer) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *out = static_cast<IRpcStubBuffer*>(this);
        return S_OK;
    }
    // A stub of an object in a multithreaded apartment is called, and
    // released, on any of its threads.
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(::InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = ::InterlockedDecrement(&references_);
        if (count == 0) {
            vyx::DeleteModuleObject(this);
        }
        return static_cast<ULONG>(count);
    }

    HRESULT STDMETHODCALLTYPE Connect(IUnknown* server) override {
        if (!server) {
            return E_POINTER;
        }
        const HRESULT result = plain_->Connect(server);
        if (FAILED(result)) {
            return result;
        }
        Exclusive lock(lock_);
        server->AddRef();
        server_.reset(server);
        if (dispatch_) {
            return dispatch_->Connect(server);
        }
        return result;
    }
    void STDMETHODCALLTYPE Disconnect() override {
        plain_->Disconnect();
        Exclusive lock(lock_);
        if (dispatch_) {
            dispatch_->Disconnect();
        }
        server_.reset();
    }
    HRESULT STDMETHODCALLTYPE Invoke(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) override {
        if (message->iMethod < kFirstDispatchSlot || message->iMethod > kLastDispatchSlot) {
            return plain_->Invoke(message, channel);
        }
        IRpcStubBuffer* dispatch = __atomic_load_n(&ready_, __ATOMIC_ACQUIRE);
        if (!dispatch) {
            const HRESULT made = DispatchStub(dispatch);
            if (FAILED(made)) {
                return made;
            }
        }
        return dispatch->Invoke(message, channel);
    }
    IRpcStubBuffer* STDMETHODCALLTYPE IsIIDSupported(REFIID riid) override {
        return plain_->IsIIDSupported(riid) ? this : nullptr;
    }
    ULONG STDMETHODCALLTYPE CountRefs() override { return plain_->CountRefs(); }
    HRESULT STDMETHODCALLTYPE DebugServerQueryInterface(void** out) override {
        return plain_->DebugServerQueryInterface(out);
    }
    void STDMETHODCALLTYPE DebugServerRelease(void* object) override {
        plain_->DebugServerRelease(object);
    }

private:
    class Exclusive {
    public:
        explicit Exclusive(SRWLOCK& lock) : lock_(lock) { ::AcquireSRWLockExclusive(&lock_); }
        ~Exclusive() { ::ReleaseSRWLockExclusive(&lock_); }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        SRWLOCK& lock_;
    };

    // The IDispatch stub, made now unless another call made it first.
    HRESULT DispatchStub(IRpcStubBuffer*& dispatch) {
        Exclusive lock(lock_);
        if (!dispatch_) {
            if (!server_) {
                return CO_E_OBJNOTCONNECTED;
            }
            const HRESULT made = MakeDispatchStub(server_.get(), dispatch_);
            if (FAILED(made)) {
                return made;
            }
            ::InterlockedIncrement(&dispatchStubsMade);
            __atomic_store_n(&ready_, dispatch_.get(), __ATOMIC_RELEASE);
        }
        dispatch = dispatch_.get();
        return S_OK;
    }

    volatile LONG references_ = 1;
    ComPtr<IRpcStubBuffer> plain_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    ComPtr<IUnknown> server_;         // the object served; null once disconnected
    ComPtr<IRpcStubBuffer> dispatch_; // made on the first IDispatch call
    IRpcStubBuffer* ready_ = nullptr; // dispatch_, read without the lock
};

} // namespace

extern "C" HRESULT WINAPI WrapPlainStub(IRpcStubBuffer* plain, IUnknown* server,
                                        IRpcStubBuffer** stub) {
    ComPtr<IRpcStubBuffer> owned(plain);
    *stub = nullptr;
    auto* wrapper = vyx::NewModuleObject<DispatchForwardingStub>(owned.get(), server);
    if (!wrapper) {
        return E_OUTOFMEMORY;
    }
    owned.release();
    *stub = wrapper;
    return S_OK;
}

extern "C" LONG WINAPI ProxyDispatchStubsMade(void) {
    return ::InterlockedCompareExchange(&dispatchStubsMade, 0, 0);
}
