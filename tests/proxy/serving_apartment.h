#pragma once
// A thread with its own single-threaded apartment that marshals an object as
// IVYXEFSAgent2 and serves its calls until the apartment object goes. The
// apartment first makes an `InApartment` and keeps it while it serves (the
// proxy part registered for that apartment alone, say); its result() fails
// the marshalling.

#include <windows.h>
#include <objbase.h>

#include <future>
#include <optional>
#include <thread>

#include "vyxfsa.h"

namespace vyxtest {

// Nothing to make before the object is marshalled.
struct NothingInApartment {
    HRESULT result() const { return S_OK; }
};

template <typename InApartment = NothingInApartment> class ServingApartment {
public:
    explicit ServingApartment(IUnknown* object) {
        std::promise<void> ready;
        std::future<void> marshalled = ready.get_future();
        thread_ = std::thread([this, object, &ready] { Serve(object, ready); });
        marshalled.wait();
    }
    ~ServingApartment() {
        if (stream_) {
            ::CoReleaseMarshalData(stream_);
            stream_->Release();
        }
        ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }
    ServingApartment(const ServingApartment&) = delete;
    ServingApartment& operator=(const ServingApartment&) = delete;

    HRESULT marshalResult() const { return marshalResult_; }

    // Unmarshals the object in the calling thread's apartment, once.
    HRESULT Unmarshal(IVYXEFSAgent2** out) {
        IStream* stream = stream_;
        stream_ = nullptr;
        return ::CoGetInterfaceAndReleaseStream(stream, IID_IVYXEFSAgent2,
                                                reinterpret_cast<void**>(out));
    }

private:
    void Serve(IUnknown* object, std::promise<void>& ready) {
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        MSG message;
        // Makes the thread's message queue, so that the WM_QUIT posted later arrives.
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        threadId_ = ::GetCurrentThreadId();
        {
            std::optional<InApartment> made;
            if (SUCCEEDED(init)) {
                made.emplace();
            }
            marshalResult_ = FAILED(init) ? init : made->result();
            if (SUCCEEDED(marshalResult_)) {
                marshalResult_ =
                    ::CoMarshalInterThreadInterfaceInStream(IID_IVYXEFSAgent2, object, &stream_);
            }
            ready.set_value();
            while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
                ::DispatchMessageW(&message);
            }
        }
        if (SUCCEEDED(init)) {
            ::CoUninitialize();
        }
    }

    std::thread thread_;
    DWORD threadId_ = 0;
    HRESULT marshalResult_ = E_UNEXPECTED;
    IStream* stream_ = nullptr;
};

} // namespace vyxtest
