#pragma once
// The ANSI (system code page) copies of an operation's BSTR arguments, made in
// the order the operation lists them and released together when it returns.

#include "framework/owners.h"

#include <windows.h>
#include <oleauto.h>

namespace vyx::agent {

// The most string arguments an operation takes.
constexpr unsigned kMostAnsiArguments = 3;

// The ANSI copy of one BSTR argument: a module-heap buffer one byte larger than
// the converted size (which already counts the terminating NUL).
class AnsiPath {
public:
    const char* text() const { return buffer_.get(); }

private:
    friend HRESULT PrepareAnsiPaths(const BSTR* arguments, AnsiPath* paths, unsigned count);
    UniqueModuleBlock<char> buffer_;
};

// Makes the copies in passes, each over every argument before the next
// begins: a null argument, then one with text after an embedded NUL, is
// E_INVALIDARG before anything else is done; then all converted sizes are
// queried; an argument that the ANSI code page cannot carry exactly (a
// character with no mapping of its own, or a lone surrogate) is
// kNotExactInCodePage, and a failed query E_FAIL; then every buffer is
// allocated, then every argument converted, either failing with E_FAIL (or
// kNotExactInCodePage). On failure the buffers already made are released with
// `paths`. At most kMostAnsiArguments arguments.
HRESULT PrepareAnsiPaths(const BSTR* arguments, AnsiPath* paths, unsigned count);

// The copies of exactly N arguments, for one call of an operation.
template <unsigned N> class AnsiArguments {
    static_assert(N > 0 && N <= kMostAnsiArguments);

public:
    HRESULT Prepare(const BSTR (&arguments)[N]) { return PrepareAnsiPaths(arguments, paths_, N); }
    const char* operator[](unsigned index) const { return paths_[index].text(); }

private:
    AnsiPath paths_[N];
};

} // namespace vyx::agent
