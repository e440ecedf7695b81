#pragma once
// Owners for the client's handles: a COM interface pointer, a BSTR, a loaded
// library, a block from LocalAlloc and the COM apartment itself. Each releases
// what it holds when it goes out of scope.

#include <windows.h>
#include <oleauto.h>
#include <objbase.h>

#include <string>
#include <utility>

namespace vyxclient {

template <typename Interface> class ComPointer {
public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ComPointer(ComPointer&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    ComPointer& operator=(ComPointer&& other) noexcept {
        reset();
        value_ = std::exchange(other.value_, nullptr);
        return *this;
    }
    ~ComPointer() { reset(); }

    Interface* get() const { return value_; }
    Interface* operator->() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    void** put() {
        reset();
        return reinterpret_cast<void**>(&value_);
    }
    void reset() {
        if (value_ != nullptr) {
            std::exchange(value_, nullptr)->Release();
        }
    }

private:
    Interface* value_ = nullptr;
};

class Bstr {
public:
    explicit Bstr(const std::wstring& text)
        : value_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { ::SysFreeString(value_); }
    BSTR get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

private:
    BSTR value_;
};

class Library {
public:
    explicit Library(HMODULE module) : module_(module) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

// Text that FormatMessage allocated with LocalAlloc.
class LocalText {
public:
    LocalText() = default;
    LocalText(const LocalText&) = delete;
    LocalText& operator=(const LocalText&) = delete;
    ~LocalText() { ::LocalFree(value_); }
    wchar_t* get() const { return value_; }
    wchar_t** put() { return &value_; }

private:
    wchar_t* value_ = nullptr;
};

// COM on the calling thread, single-threaded apartment, for the life of the object.
class ComApartment {
public:
    ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

} // namespace vyxclient
