#pragma once
// The arguments of one IDispatch::Invoke call, built in the method's order and
// kept in the reverse order that DISPPARAMS wants. Owns its VARIANTs.

#include "tests/support/test_support.h"

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace vyxtest {

class DispatchArguments {
public:
    DispatchArguments() = default;
    DispatchArguments(const DispatchArguments&) = delete;
    DispatchArguments& operator=(const DispatchArguments&) = delete;
    ~DispatchArguments() {
        for (VARIANT& value : values_) {
            ::VariantClear(&value);
        }
    }

    DispatchArguments& Text(const std::string& text) {
        return Add(VT_BSTR,
                   [&](VARIANT& value) { V_BSTR(&value) = ::SysAllocString(Widen(text).c_str()); });
    }
    DispatchArguments& NullText() {
        return Add(VT_BSTR, [](VARIANT& value) { V_BSTR(&value) = nullptr; });
    }
    DispatchArguments& Number(LONG number) {
        return Add(VT_I4, [&](VARIANT& value) { V_I4(&value) = number; });
    }

    // The callee only reads the arguments.
    DISPPARAMS Parameters() const {
        return {const_cast<VARIANT*>(values_.data()), nullptr, static_cast<UINT>(values_.size()),
                0};
    }

private:
    template <typename Fill> DispatchArguments& Add(VARTYPE type, Fill fill) {
        VARIANT value;
        ::VariantInit(&value);
        V_VT(&value) = type;
        fill(value);
        values_.insert(values_.begin(), value);
        return *this;
    }

    std::vector<VARIANT> values_;
};

} // namespace vyxtest
