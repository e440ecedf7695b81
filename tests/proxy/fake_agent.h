#pragma once
// An object with the agent's interfaces that records what arrives and answers
// with a result the test chooses, to stand at the far end of a proxy and stub.
// The test owns it; COM's references only count, so after everything is
// released the test can see that nothing kept one.

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vyxfsa.h"

namespace vyxtest {

// A BSTR as it arrived: null, or its units (embedded NULs included).
using ArrivedString = std::optional<std::wstring>;

inline ArrivedString Arrived(BSTR text) {
    if (!text) {
        return std::nullopt;
    }
    return std::wstring(text, ::SysStringLen(text));
}

struct ArrivedCall {
    int slot = 0; // the vtable slot that was called; 0 for none
    std::vector<ArrivedString> strings;
    std::optional<LONG> number;
};

class FakeAgent final : public IVYXEFSAgent2 {
public:
    FakeAgent() = default;
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    static constexpr UINT typeInfoCount = 1;
    static constexpr DISPID firstDispid = 6;

    // Every method answers this from now on.
    void SetResult(HRESULT result) {
        std::lock_guard lock(mutex_);
        result_ = result;
    }
    // The last call that arrived, and forgets it.
    ArrivedCall TakeCall() {
        std::lock_guard lock(mutex_);
        ArrivedCall call = std::move(call_);
        call_ = {};
        return call;
    }
    ULONG references() const { return references_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IVYXEFSAgent ||
            riid == IID_IVYXEFSAgent2) {
            *out = static_cast<IVYXEFSAgent2*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = typeInfoCount;
        return Record(3, {}, std::nullopt);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        std::vector<ArrivedString> arrived;
        for (UINT i = 0; i < count; ++i) {
            arrived.push_back(names[i] ? ArrivedString(names[i]) : std::nullopt);
            ids[i] = firstDispid + static_cast<DISPID>(i);
        }
        return Record(5, std::move(arrived), std::nullopt);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE Move_File(BSTR sourceName, BSTR destName, LONG lFlags) override {
        return Record(7, {Arrived(sourceName), Arrived(destName)}, lFlags);
    }
    HRESULT STDMETHODCALLTYPE Create_Folder(BSTR newFolderName) override {
        return Record(8, {Arrived(newFolderName)}, std::nullopt);
    }
    HRESULT STDMETHODCALLTYPE Delete_File(BSTR fileName) override {
        return Record(9, {Arrived(fileName)}, std::nullopt);
    }
    HRESULT STDMETHODCALLTYPE Copy_File(BSTR sourceName, BSTR destName,
                                        LONG bFailIfExists) override {
        return Record(10, {Arrived(sourceName), Arrived(destName)}, bFailIfExists);
    }
    HRESULT STDMETHODCALLTYPE CheckWhetherFileExists(BSTR fileName) override {
        return Record(11, {Arrived(fileName)}, std::nullopt);
    }
    HRESULT STDMETHODCALLTYPE WriteStrValToHKLM(BSTR keyName, BSTR valueName, BSTR value) override {
        return Record(12, {Arrived(keyName), Arrived(valueName), Arrived(value)}, std::nullopt);
    }

private:
    HRESULT Record(int slot, std::vector<ArrivedString> strings, std::optional<LONG> number) {
        std::lock_guard lock(mutex_);
        call_ = ArrivedCall{slot, std::move(strings), number};
        return result_;
    }

    std::atomic<ULONG> references_{0};
    std::mutex mutex_;
    HRESULT result_ = S_OK;
    ArrivedCall call_;
};

} // namespace vyxtest
