#pragma once
// One owner template for every kind of handle: a small traits type names the
// handle's type and the call that releases it. An owner releases what it holds
// when it goes out of scope, so a function that returns early on failure needs
// no clean-up code.
//
// The template depends on nothing, so that the DLL and the programs around it
// share it: framework/owners.h gives the DLL's owners, which release through
// the platform seam; framework/plain_owners.h gives the same owners to the
// client, the build-time tools and the tests, which call the platform directly.

namespace vyx {

template <typename Traits> class UniqueResource {
public:
    using Type = typename Traits::Type;

    constexpr UniqueResource() = default;
    constexpr explicit UniqueResource(Type value) : value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    Type get() const { return value_; }
    Type operator->() const { return value_; }
    explicit operator bool() const { return value_ != Type{}; }

    // For out parameters: releases what is held and hands out the slot.
    Type* put() {
        reset();
        return &value_;
    }
    // The same slot for out parameters typed void** (QueryInterface, CoCreateInstance).
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    Type release() {
        Type value = value_;
        value_ = Type{};
        return value;
    }

    // Returns what releasing the old value reported (Traits::Close's result).
    auto reset(Type value = Type{}) {
        Type old = value_;
        value_ = value;
        return old != Type{} ? Traits::Close(old) : decltype(Traits::Close(old)){};
    }

private:
    Type value_{};
};

// A COM reference is released through the object itself, inside the DLL and
// outside it alike.
template <typename T> struct ComTraits {
    using Type = T*;
    static auto Close(T* object) { return object->Release(); }
};

template <typename T> using ComPtr = UniqueResource<ComTraits<T>>;

} // namespace vyx
