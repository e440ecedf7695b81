#pragma once
// VYXFSALib as the module's loader of type libraries from a file sees it,
// through the platform seam, with every reference counted: the library and the
// agent's type information forward each call to the real ones (read from the
// built DLL), count the references handed out on them, and the type
// information answers its ITypeInfo2 query with a separate object, as a
// platform may (Wine answers with the same pointer). Each load is recorded
// with the path and the registration kind asked for.
//
// The objects belong to the loader, not to their references: stop the module
// before the loader goes, then read what was left held.

#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/plain_owners.h"

namespace vyxtest {

class CountedTypeInfo;
class CountedTypeLibrary;

struct LibraryLoad {
    std::wstring path;
    REGKIND kind;
};

class CountedTypeLibraryLoader {
public:
    CountedTypeLibraryLoader();
    ~CountedTypeLibraryLoader();
    CountedTypeLibraryLoader(const CountedTypeLibraryLoader&) = delete;
    CountedTypeLibraryLoader& operator=(const CountedTypeLibraryLoader&) = delete;

    // S_OK once the real library is read and the seam steered.
    HRESULT result() const { return result_; }
    const std::vector<LibraryLoad>& loads() const { return loads_; }

    // The agent's type information as the library hands it out, and the
    // separate object that its ITypeInfo2 query gives.
    ITypeInfo* typeInfoForm() const;
    ITypeInfo* typeInfo2Form() const;

    // References held just now on each object.
    LONG libraryReferences() const;
    LONG typeInfoReferences() const;
    LONG typeInfo2References() const;

private:
    static HRESULT Load(LPCOLESTR path, REGKIND kind, ITypeLib** library);

    HRESULT result_ = E_FAIL;
    vyx::ComPtr<ITypeLib> realLibrary_;
    vyx::ComPtr<ITypeInfo2> realTypeInfo_;
    std::unique_ptr<CountedTypeInfo> typeInfo2_;
    std::unique_ptr<CountedTypeInfo> typeInfo_;
    std::unique_ptr<CountedTypeLibrary> library_;
    std::vector<LibraryLoad> loads_;
};

} // namespace vyxtest
