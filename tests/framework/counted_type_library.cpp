#include "tests/framework/counted_type_library.h"

#include "vyxfsa.h"

#include "framework/platform.h"
#include "tests/support/test_support.h"

#include <string>

namespace vyxtest {

namespace {

CountedTypeLibraryLoader* currentLoader = nullptr;

} // namespace

// One form of the agent's type information. `secondForm` is the object that
// an ITypeInfo2 query answers with; null when this object is that form.
class CountedTypeInfo final : public ITypeInfo2 {
public:
    CountedTypeInfo(ITypeInfo2* inner, CountedTypeInfo* secondForm)
        : inner_(inner), secondForm_(secondForm) {}
    LONG references() const { return InterlockedCompareExchange(&references_, 0, 0); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeInfo)) {
            *out = static_cast<ITypeInfo*>(this);
        } else if (IsEqualIID(riid, IID_ITypeInfo2)) {
            *out = static_cast<ITypeInfo2*>(secondForm_ ? secondForm_ : this);
        } else {
            return E_NOINTERFACE;
        }
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        return static_cast<ULONG>(InterlockedDecrement(&references_));
    }

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attributes) override {
        return inner_->GetTypeAttr(attributes);
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
        return inner_->GetTypeComp(comp);
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** function) override {
        return inner_->GetFuncDesc(index, function);
    }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** variable) override {
        return inner_->GetVarDesc(index, variable);
    }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID member, BSTR* names, UINT maxNames,
                                       UINT* count) override {
        return inner_->GetNames(member, names, maxNames, count);
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* type) override {
        return inner_->GetRefTypeOfImplType(index, type);
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override {
        return inner_->GetImplTypeFlags(index, flags);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count,
                                            MEMBERID* members) override {
        return inner_->GetIDsOfNames(names, count, members);
    }
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID member, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override {
        return inner_->Invoke(instance, member, flags, parameters, result, exception,
                              argumentError);
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc,
                                               DWORD* helpContext, BSTR* helpFile) override {
        return inner_->GetDocumentation(member, name, doc, helpContext, helpFile);
    }
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID member, INVOKEKIND kind, BSTR* dll, BSTR* name,
                                          WORD* ordinal) override {
        return inner_->GetDllEntry(member, kind, dll, name, ordinal);
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE type, ITypeInfo** info) override {
        return inner_->GetRefTypeInfo(type, info);
    }
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID member, INVOKEKIND kind,
                                              PVOID* address) override {
        return inner_->AddressOfMember(member, kind, address);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, PVOID* out) override {
        return inner_->CreateInstance(outer, riid, out);
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID member, BSTR* mops) override {
        return inner_->GetMops(member, mops);
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** library, UINT* index) override {
        return inner_->GetContainingTypeLib(library, index);
    }
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attributes) override {
        inner_->ReleaseTypeAttr(attributes);
    }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* function) override {
        inner_->ReleaseFuncDesc(function);
    }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* variable) override {
        inner_->ReleaseVarDesc(variable);
    }

    HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND* kind) override {
        return inner_->GetTypeKind(kind);
    }
    HRESULT STDMETHODCALLTYPE GetTypeFlags(ULONG* flags) override {
        return inner_->GetTypeFlags(flags);
    }
    HRESULT STDMETHODCALLTYPE GetFuncIndexOfMemId(MEMBERID member, INVOKEKIND kind,
                                                  UINT* index) override {
        return inner_->GetFuncIndexOfMemId(member, kind, index);
    }
    HRESULT STDMETHODCALLTYPE GetVarIndexOfMemId(MEMBERID member, UINT* index) override {
        return inner_->GetVarIndexOfMemId(member, index);
    }
    HRESULT STDMETHODCALLTYPE GetCustData(REFGUID guid, VARIANT* value) override {
        return inner_->GetCustData(guid, value);
    }
    HRESULT STDMETHODCALLTYPE GetFuncCustData(UINT index, REFGUID guid, VARIANT* value) override {
        return inner_->GetFuncCustData(index, guid, value);
    }
    HRESULT STDMETHODCALLTYPE GetParamCustData(UINT function, UINT parameter, REFGUID guid,
                                               VARIANT* value) override {
        return inner_->GetParamCustData(function, parameter, guid, value);
    }
    HRESULT STDMETHODCALLTYPE GetVarCustData(UINT index, REFGUID guid, VARIANT* value) override {
        return inner_->GetVarCustData(index, guid, value);
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeCustData(UINT index, REFGUID guid,
                                                  VARIANT* value) override {
        return inner_->GetImplTypeCustData(index, guid, value);
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation2(MEMBERID member, LCID locale, BSTR* help,
                                                DWORD* helpContext, BSTR* helpDll) override {
        return inner_->GetDocumentation2(member, locale, help, helpContext, helpDll);
    }
    HRESULT STDMETHODCALLTYPE GetAllCustData(CUSTDATA* data) override {
        return inner_->GetAllCustData(data);
    }
    HRESULT STDMETHODCALLTYPE GetAllFuncCustData(UINT index, CUSTDATA* data) override {
        return inner_->GetAllFuncCustData(index, data);
    }
    HRESULT STDMETHODCALLTYPE GetAllParamCustData(UINT function, UINT parameter,
                                                  CUSTDATA* data) override {
        return inner_->GetAllParamCustData(function, parameter, data);
    }
    HRESULT STDMETHODCALLTYPE GetAllVarCustData(UINT index, CUSTDATA* data) override {
        return inner_->GetAllVarCustData(index, data);
    }
    HRESULT STDMETHODCALLTYPE GetAllImplTypeCustData(UINT index, CUSTDATA* data) override {
        return inner_->GetAllImplTypeCustData(index, data);
    }

private:
    ITypeInfo2* inner_;
    CountedTypeInfo* secondForm_;
    mutable volatile LONG references_ = 0;
};

// The library: the agent's interface is looked up as `agent`, everything else
// is the real library's.
class CountedTypeLibrary final : public ITypeLib {
public:
    CountedTypeLibrary(ITypeLib* inner, ITypeInfo* agent) : inner_(inner), agent_(agent) {}
    LONG references() const { return InterlockedCompareExchange(&references_, 0, 0); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITypeLib)) {
            return E_NOINTERFACE;
        }
        *out = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        return static_cast<ULONG>(InterlockedDecrement(&references_));
    }

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return inner_->GetTypeInfoCount(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
        return inner_->GetTypeInfo(index, info);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        return inner_->GetTypeInfoType(index, kind);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (!IsEqualGUID(guid, IID_IVYXEFSAgent2)) {
            return inner_->GetTypeInfoOfGuid(guid, info);
        }
        agent_->AddRef();
        *info = agent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attributes) override {
        return inner_->GetLibAttr(attributes);
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
        return inner_->GetTypeComp(comp);
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                               BSTR* helpFile) override {
        return inner_->GetDocumentation(index, name, doc, helpContext, helpFile);
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, WINBOOL* found) override {
        return inner_->IsName(name, hash, found);
    }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos,
                                       MEMBERID* members, USHORT* found) override {
        return inner_->FindName(name, hash, infos, members, found);
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attributes) override {
        inner_->ReleaseTLibAttr(attributes);
    }

private:
    ITypeLib* inner_;
    ITypeInfo* agent_;
    mutable volatile LONG references_ = 0;
};

CountedTypeLibraryLoader::CountedTypeLibraryLoader() {
    const std::wstring path = Widen(BuiltDllPath());
    result_ = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, realLibrary_.put());
    if (FAILED(result_)) {
        return;
    }
    vyx::ComPtr<ITypeInfo> agent;
    result_ = realLibrary_->GetTypeInfoOfGuid(IID_IVYXEFSAgent2, agent.put());
    if (FAILED(result_)) {
        return;
    }
    result_ = agent->QueryInterface(IID_ITypeInfo2, realTypeInfo_.putVoid());
    if (FAILED(result_)) {
        return;
    }
    typeInfo2_ = std::make_unique<CountedTypeInfo>(realTypeInfo_.get(), nullptr);
    typeInfo_ = std::make_unique<CountedTypeInfo>(realTypeInfo_.get(), typeInfo2_.get());
    library_ = std::make_unique<CountedTypeLibrary>(realLibrary_.get(), typeInfo_.get());
    currentLoader = this;
    vyx::platform::seams.loadTypeLibEx = Load;
}

CountedTypeLibraryLoader::~CountedTypeLibraryLoader() {
    if (currentLoader == this) {
        vyx::platform::seams.loadTypeLibEx = nullptr;
        currentLoader = nullptr;
    }
}

ITypeInfo* CountedTypeLibraryLoader::typeInfoForm() const {
    return typeInfo_.get();
}

ITypeInfo* CountedTypeLibraryLoader::typeInfo2Form() const {
    return typeInfo2_.get();
}

LONG CountedTypeLibraryLoader::libraryReferences() const {
    return library_ ? library_->references() : 0;
}

LONG CountedTypeLibraryLoader::typeInfoReferences() const {
    return typeInfo_ ? typeInfo_->references() : 0;
}

LONG CountedTypeLibraryLoader::typeInfo2References() const {
    return typeInfo2_ ? typeInfo2_->references() : 0;
}

HRESULT CountedTypeLibraryLoader::Load(LPCOLESTR path, REGKIND kind, ITypeLib** library) {
    CountedTypeLibraryLoader* self = currentLoader;
    if (!self) {
        return ::LoadTypeLibEx(path, kind, library);
    }
    self->loads_.push_back({path, kind});
    self->library_->AddRef();
    *library = self->library_.get();
    return S_OK;
}

} // namespace vyxtest
