#pragma once
// The type information behind the agent's IDispatch: loaded once from the
// TYPELIB resource of the file of serverModule.typeLibInstance (by path, never
// through the registry), shared by every agent on every thread, released at
// module shutdown through the termination list.
//
// typeInfo is published only after the name cache is complete, and neither
// changes again until the release at shutdown; a reader that finds typeInfo
// set may therefore use it and the cache without a lock.

#include <windows.h>
#include <oleauto.h>

namespace vyx {

struct NameCacheEntry {
    BSTR memberName; // owned; null when reading the name failed
    LONG nameLength; // UTF-16 units in memberName
    DISPID memberId;
};

struct TypeInfoCache {
    const GUID* interfaceGuid;
    const GUID* libraryGuid; // the library the file must hold, in this major
    WORD majorVersion;       // version and this minor version or a later one
    WORD minorVersion;
    ITypeInfo* typeInfo;       // one reference, held by the record
    NameCacheEntry* nameCache; // behind a 32-bit entry count in one module block
    LONG nameCount;
    // Set while the record stands on the termination list (or a push of it is
    // under way), so that retried loads do not add it again.
    LONG releaseScheduled;
};

// The record behind the server's IDispatch. The server defines it where it is
// composed, naming its dispatch interface and type library.
extern constinit TypeInfoCache agentTypeInfo;

// The loaded type information, or null; safe to call without a lock.
ITypeInfo* LoadedTypeInfo(const TypeInfoCache& cache);

// True once the record's release stands on the termination list.
bool ReleaseScheduled(const TypeInfoCache& cache);

// Loads the type information unless it is loaded already, and lists the
// record's release unless it is listed already. The file holds one library,
// so the locale does not choose among several.
HRESULT EnsureTypeInfo(TypeInfoCache& cache, LCID locale);

// Fills the name cache from `typeInfo`: one entry per function it reports, in
// its order. Called only while loading, before typeInfo is published.
void BuildNameCache(TypeInfoCache& cache, ITypeInfo* typeInfo);

// The member id of an exact-case match in the name cache, searched from the
// last entry to the first; null when the name is not cached.
const NameCacheEntry* FindCachedName(const TypeInfoCache& cache, const OLECHAR* name);

void FreeNameCache(NameCacheEntry* entries);

// The termination-list function; `record` is the TypeInfoCache's address.
// Takes no lock: it runs at shutdown, after the module's locks are gone.
void ReleaseTypeInfoCache(DWORD_PTR record);

} // namespace vyx
