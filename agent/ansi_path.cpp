#include "agent/ansi_path.h"

#include "framework/platform.h"
#include "framework/result.h"
#include "framework/server_module.h"

namespace vyx::agent {

namespace {

// The converted size of `text` read up to its first NUL, counting the NUL; 0
// when the conversion cannot be made.
int AnsiSize(BSTR text) {
    return platform::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
}

} // namespace

HRESULT PrepareAnsiPaths(const BSTR* arguments, AnsiPath* paths, unsigned count) {
    if (count > kMostAnsiArguments) {
        return E_INVALIDARG;
    }
    for (unsigned i = 0; i < count; ++i) {
        VYX_RETURN_HR_IF(E_INVALIDARG, arguments[i] == nullptr);
    }

    int sizes[kMostAnsiArguments];
    for (unsigned i = 0; i < count; ++i) {
        sizes[i] = AnsiSize(arguments[i]);
    }
    for (unsigned i = 0; i < count; ++i) {
        VYX_RETURN_HR_IF(E_FAIL, sizes[i] == 0);
    }

    for (unsigned i = 0; i < count; ++i) {
        paths[i].buffer_.reset(static_cast<char*>(ModuleAlloc(static_cast<DWORD>(sizes[i]) + 1)));
        VYX_RETURN_HR_IF(E_FAIL, !paths[i].buffer_);
    }

    // The output size is the queried size, not the buffer's: the conversion
    // must find exactly the room it asked for.
    for (unsigned i = 0; i < count; ++i) {
        const int converted = platform::WideCharToMultiByte(
            CP_ACP, 0, arguments[i], -1, paths[i].buffer_.get(), sizes[i], nullptr, nullptr);
        VYX_RETURN_HR_IF(E_FAIL, converted == 0);
    }
    return S_OK;
}

} // namespace vyx::agent
