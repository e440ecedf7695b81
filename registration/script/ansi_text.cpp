#include "registration/script/ansi_text.h"

#include "framework/platform.h"
#include "framework/result.h"

namespace vyx {

HRESULT AnsiText::Convert(const wchar_t* wide) {
    const int wideLength = ::lstrlenW(wide);
    VYX_RETURN_HR_IF(E_OUTOFMEMORY, wideLength > (MAXLONG - 2) / 2);
    const int size = wideLength * 2 + 2;
    char* buffer = stack_;
    if (size > kStackBytes) {
        heap_.reset(static_cast<char*>(platform::CoTaskMemAlloc(size)));
        VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, heap_.get());
        buffer = heap_.get();
    }
    const int written =
        platform::WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, size, nullptr, nullptr);
    if (written <= 0) {
        return HresultFromLastError(::GetLastError(), E_FAIL);
    }
    text_ = buffer;
    length_ = written - 1;
    return S_OK;
}

} // namespace vyx
