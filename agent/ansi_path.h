#pragma once
// The 8-bit copies of an operation's BSTR arguments, made in the order the
// operation lists them and released together when it returns.

#include "framework/owners.h"

#include <windows.h>
#include <oleauto.h>

namespace vyx::agent {

// The most string arguments an operation takes.
constexpr unsigned kMostAnsiArguments = 3;

// The longest name, in bytes of its 8-bit form without the terminator, that
// the platform's "A" functions carry whole. They count a name's bytes, and the
// UTF-16 form they make of it, in 16 bits: a longer name would wrap around to
// a shorter one (65,536 + n bytes are read as the first n) and the call would
// act on another file or key than the one named.
constexpr int kLongestNameBytes = 32767;

// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE): a name longer than
// kLongestNameBytes, refused before any file or registry call.
constexpr HRESULT kNameTooLong = static_cast<HRESULT>(0x800700CEu);

// What an argument is to the platform call that receives it, which decides its
// code page and whether the length of names applies to it.
enum class ArgumentKind {
    FileName,     // read by the file functions, in their code page (ANSI or OEM)
    RegistryName, // a key or value name, read in the ANSI code page
    RegistryText, // value data, written with its explicit size: ANSI, any length
};

// The longest text, in UTF-16 units, that is converted into an argument's own
// buffer on the stack: a classic full path (MAX_PATH less its terminator).
// Four bytes per unit is the most that any code page the system can use as
// its ANSI or OEM one writes (GB18030; UTF-8 needs three, a double-byte code
// page two), so a text this long always fits.
constexpr UINT kStackCopyUnits = MAX_PATH - 1;
constexpr int kStackCopyBytes = 4 * static_cast<int>(kStackCopyUnits) + 1;

// The 8-bit copy of one BSTR argument: in its own buffer for a text of at most
// kStackCopyUnits units, converted in one pass that also measures it; else in
// a module-heap buffer one byte larger than the converted size (which already
// counts the terminating NUL), measured first.
class AnsiPath {
public:
    const char* text() const { return text_; }

private:
    friend HRESULT PrepareAnsiPaths(const BSTR* arguments, const ArgumentKind* kinds,
                                    AnsiPath* paths, unsigned count);
    char onStack_[kStackCopyBytes];
    UniqueModuleBlock<char> buffer_;
    const char* text_ = nullptr;
};

// Makes the copies in passes, each over every argument before the next
// begins: a null argument, then one with text after an embedded NUL, is
// E_INVALIDARG before anything else is done; then every short argument is
// converted into its own buffer and every longer one measured; then, argument
// by argument, one that its code page cannot carry exactly (a character with
// no mapping of its own, or a lone surrogate) is kNotExactInCodePage, a failed
// conversion or query E_FAIL, and a name longer than kLongestNameBytes
// kNameTooLong; then every longer argument's buffer is allocated, then each
// converted, either failing with E_FAIL (or kNotExactInCodePage). A BSTR is
// read as the characters its length prefix counts, up to the first NUL among
// them: never beyond them. On failure the buffers already made are released
// with `paths`. At most kMostAnsiArguments arguments.
HRESULT PrepareAnsiPaths(const BSTR* arguments, const ArgumentKind* kinds, AnsiPath* paths,
                         unsigned count);

// The copies of exactly N arguments, for one call of an operation.
template <unsigned N> class AnsiArguments {
    static_assert(N > 0 && N <= kMostAnsiArguments);

public:
    HRESULT Prepare(const BSTR (&arguments)[N], const ArgumentKind (&kinds)[N]) {
        return PrepareAnsiPaths(arguments, kinds, paths_, N);
    }
    // Every argument a name for the file functions.
    HRESULT PrepareFileNames(const BSTR (&arguments)[N]) {
        ArgumentKind kinds[N];
        for (ArgumentKind& kind : kinds) {
            kind = ArgumentKind::FileName;
        }
        return Prepare(arguments, kinds);
    }
    const char* operator[](unsigned index) const { return paths_[index].text(); }

private:
    AnsiPath paths_[N];
};

} // namespace vyx::agent
