#include "framework/owners.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "registration/script/ansi_text.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/replacement_map.h"

#include <string.h>

namespace vyx {

namespace {

// The longest variable name, in bytes; its buffer adds the terminator.
constexpr int kMaxNameBytes = 31;

// The growable text that expansion writes, in COM task memory.
class ExpansionBuffer {
public:
    // An empty script still needs room for its terminator, so the first
    // capacity is never 0.
    HRESULT Allocate(int textLength) {
        VYX_RETURN_HR_IF(E_OUTOFMEMORY, textLength > MAXLONG / 2);
        capacity_ = textLength > 0 ? 2 * textLength : 1;
        data_.reset(static_cast<char*>(platform::CoTaskMemAlloc(capacity_)));
        return data_ ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Append(char byte) {
        if (length_ == capacity_) {
            VYX_RETURN_HR_IF(E_OUTOFMEMORY, capacity_ > MAXLONG / 2);
            const LONG grown = capacity_ * 2;
            void* block = platform::CoTaskMemRealloc(data_.get(), grown);
            VYX_RETURN_HR_IF_NULL(E_OUTOFMEMORY, block);
            data_.release();
            data_.reset(static_cast<char*>(block));
            capacity_ = grown;
        }
        data_.get()[length_++] = byte;
        return S_OK;
    }

    // Appends the whole character at `character` (both bytes of a double-byte
    // one) and returns where the next character starts.
    HRESULT AppendCharacter(const char*& character) {
        const char* next = ::CharNextA(character);
        for (; character != next; ++character) {
            VYX_RETURN_IF_FAILED(Append(*character));
        }
        return S_OK;
    }

    char* Release() { return data_.release(); }

private:
    LONG length_ = 0;
    LONG capacity_ = 0;
    UniqueTaskMemory<char> data_;
};

// The cursor stands on the "%" that opens a variable name.
HRESULT AppendVariable(RegistryScriptParser& parser, ExpansionBuffer& buffer) {
    const char* nameStart = parser.cursor + 1;
    const char* nameEnd = nameStart;
    while (*nameEnd != '\0' && *nameEnd != '%') {
        nameEnd = ::CharNextA(nameEnd);
    }
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, *nameEnd == '\0');
    const int nameLength = static_cast<int>(nameEnd - nameStart);
    VYX_RETURN_HR_IF(E_FAIL, nameLength > kMaxNameBytes);

    char name[kMaxNameBytes + 1];
    memcpy(name, nameStart, nameLength);
    name[nameLength] = '\0';
    const wchar_t* value = parser.replacements ? parser.replacements->Lookup(name) : nullptr;
    VYX_RETURN_HR_IF_NULL(DISP_E_EXCEPTION, value);

    AnsiText ansiValue;
    VYX_RETURN_IF_FAILED(ansiValue.Convert(value));
    for (const char* character = ansiValue.text(); *character != '\0';) {
        VYX_RETURN_IF_FAILED(buffer.AppendCharacter(character));
    }
    parser.cursor = nameEnd + 1;
    return S_OK;
}

} // namespace

HRESULT ExpandVariables(RegistryScriptParser& parser, const char* text, char** expanded) {
    VYX_RETURN_HR_IF_NULL(E_POINTER, expanded);
    *expanded = nullptr;
    VYX_RETURN_HR_IF_NULL(E_POINTER, text);

    ExpansionBuffer buffer;
    VYX_RETURN_IF_FAILED(buffer.Allocate(::lstrlenA(text)));
    parser.cursor = text;
    while (*parser.cursor != '\0') {
        if (*parser.cursor != '%') {
            VYX_RETURN_IF_FAILED(buffer.AppendCharacter(parser.cursor));
        } else if (parser.cursor[1] == '%') {
            VYX_RETURN_IF_FAILED(buffer.Append('%'));
            parser.cursor += 2;
        } else {
            VYX_RETURN_IF_FAILED(AppendVariable(parser, buffer));
        }
    }
    VYX_RETURN_IF_FAILED(buffer.Append('\0'));
    *expanded = buffer.Release();
    return S_OK;
}

} // namespace vyx
