#pragma once
// What the benchmarks share: owners for COM pointers and BSTRs, the built
// server beside the benchmark program, a scratch folder and text conversion.

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "vyxfsa.h"

namespace vyxbench {

template <typename T> class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    void** put() {
        reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    T** putTyped() {
        reset();
        return &pointer_;
    }
    void reset() {
        if (pointer_) {
            pointer_->Release();
            pointer_ = nullptr;
        }
    }

private:
    T* pointer_ = nullptr;
};

class OwnedBstr {
public:
    explicit OwnedBstr(const std::wstring& text)
        : value_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~OwnedBstr() { ::SysFreeString(value_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

std::wstring Widen(const std::string& text);

// The folder of the running program (build/bin), without a final backslash.
std::string ProgramDirectory();
// build/bin/vyxfsa.dll.
std::string BuiltDllPath();

// The built DLL loaded into this process (once, for the life of the process)
// and an agent made by its class object, as COM would make it in process,
// without the registry.
HRESULT CreateInProcessAgent(ComRef<IVYXEFSAgent2>& agent);

// An agent in the platform's surrogate, through the registered class.
HRESULT CreateLocalAgent(ComRef<IVYXEFSAgent2>& agent);

// A fresh folder below the temporary folder, removed with its files when the
// object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* tag);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes `size` bytes of a repeating pattern; false when the file cannot be written.
bool WriteFileOfSize(const std::string& path, DWORD size);
bool WriteTextFile(const std::string& path, const std::string& text);

// The program's COM apartment, for the life of the object.
class Apartment {
public:
    Apartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Apartment() {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

} // namespace vyxbench
