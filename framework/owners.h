#pragma once
// Owners of the server's resources: one generic template, one small traits type
// per kind of handle. An owner releases what it holds when it goes out of scope,
// so a function that returns early on failure needs no clean-up code.

#include "framework/platform.h"
#include "framework/server_module.h"

namespace vyx {

template <typename Traits>
class UniqueResource {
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
    explicit operator bool() const { return value_ != Type{}; }

    // For out parameters: releases what is held and hands out the slot.
    Type* put() {
        reset();
        return &value_;
    }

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

struct RegistryKeyTraits {
    using Type = HKEY;
    static LONG Close(HKEY key) { return platform::RegCloseKey(key); }
};

struct BstrTraits {
    using Type = BSTR;
    static int Close(BSTR text) {
        platform::SysFreeString(text);
        return 0;
    }
};

struct LibraryTraits {
    using Type = HMODULE;
    static BOOL Close(HMODULE module) { return platform::FreeLibrary(module); }
};

template <typename T>
struct TaskMemoryTraits {
    using Type = T*;
    static int Close(T* block) {
        platform::CoTaskMemFree(block);
        return 0;
    }
};

template <typename T>
struct ModuleBlockTraits {
    using Type = T*;
    static int Close(T* block) {
        ModuleFree(block);
        return 0;
    }
};

template <typename T>
struct ComTraits {
    using Type = T*;
    static ULONG Close(T* object) { return object->Release(); }
};

using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;
using UniqueBstr = UniqueResource<BstrTraits>;
using UniqueLibrary = UniqueResource<LibraryTraits>;
template <typename T>
using UniqueTaskMemory = UniqueResource<TaskMemoryTraits<T>>;
template <typename T>
using UniqueModuleBlock = UniqueResource<ModuleBlockTraits<T>>;
template <typename T>
using ComPtr = UniqueResource<ComTraits<T>>;

} // namespace vyx
