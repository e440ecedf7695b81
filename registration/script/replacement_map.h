#pragma once
// The variables of one registry script run: ordered name/value pairs that
// ExpandVariables substitutes for "%name%" before the script is parsed.

#include <windows.h>

namespace vyx {

// One pair. The record comes from ModuleAlloc; both strings are private copies
// in COM task memory.
struct Replacement {
    wchar_t* name;
    wchar_t* value;
};

// Names need not be unique: Lookup ignores case and the pair inserted first wins.
// The map lives for one registration request on the caller's thread; nothing
// here locks.
class ReplacementMap {
public:
    static constexpr LONG kInitialCapacity = 10;

    // Room for kInitialCapacity pairs from ModuleAlloc. When that allocation
    // fails the map stays empty and every Insert answers E_OUTOFMEMORY.
    ReplacementMap();
    // Release().
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // Copies both strings. S_OK or E_OUTOFMEMORY; on failure the map keeps its
    // earlier pairs and stays usable.
    HRESULT Insert(const wchar_t* name, const wchar_t* value);

    // The value of the first pair whose name, in the ANSI code page, equals
    // `name` without regard to case; null when none does. Valid until Clear.
    const wchar_t* Lookup(const char* name) const;

    // Releases every pair; the array stays allocated for further inserts.
    HRESULT Clear();

    // Clear, then frees the array. The map then holds nothing and accepts no
    // inserts. The destructor does this, so a caller never frees the array itself.
    void Release();

    Replacement* const* entries() const { return entries_; }
    LONG count() const { return count_; }
    LONG capacity() const { return capacity_; }

private:
    Replacement** entries_;
    LONG count_;
    LONG capacity_;
};

} // namespace vyx
