// typelib_writer SOURCE TARGET NAME...
//
// Writes the type library TARGET with the content of SOURCE, its type
// descriptions in the index order NAME... (each of SOURCE's names exactly once).
//
// The interface definition compiler writes a base interface before every
// interface derived from it, whatever order the definition gives; a client that
// enumerates the library by index must see the order the server promises. The
// platform's own type-library writer (CreateTypeLib2) creates type descriptions
// in the order they are asked for, so this program re-creates each one there:
// attributes, implemented and base interfaces, functions with their parameter
// names and help strings. Compiler-private custom data (its version and time
// stamp) is not carried over. Dual interfaces are re-created from their vtable
// form with the dual flag, which makes the writer store the dispatch form and
// link the two as the format requires.
//
// Runs at build time under Wine; exits with 1 and a message on anything it does
// not know how to copy, so the build never embeds a half-copied library.

#include "framework/plain_owners.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vyx::plain::ComPtr;
using vyx::plain::UniqueBstr;

std::string Narrow(const wchar_t* text) {
    if (!text) {
        return "(null)";
    }
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

[[noreturn]] void Fail(const std::string& what, HRESULT hr = S_OK) {
    std::fprintf(stderr, "typelib_writer: %s", what.c_str());
    if (hr != S_OK) {
        std::fprintf(stderr, " (0x%08lX)", static_cast<unsigned long>(hr));
    }
    std::fprintf(stderr, "\n");
    std::exit(1);
}

void Check(HRESULT hr, const std::string& what) {
    if (FAILED(hr)) {
        Fail(what, hr);
    }
}

// The attributes of a type description, released with it.
class TypeAttr {
public:
    explicit TypeAttr(ITypeInfo* info) : info_(info) {
        Check(info->GetTypeAttr(&attr_), "GetTypeAttr");
    }
    TypeAttr(const TypeAttr&) = delete;
    TypeAttr& operator=(const TypeAttr&) = delete;
    ~TypeAttr() { info_->ReleaseTypeAttr(attr_); }
    const TYPEATTR* operator->() const { return attr_; }

private:
    ITypeInfo* info_;
    TYPEATTR* attr_ = nullptr;
};

bool IsDual(const TYPEATTR& attr) {
    return attr.typekind == TKIND_DISPATCH && (attr.wTypeFlags & TYPEFLAG_FDUAL);
}

// Types the agent's contract uses need no references into the library; anything
// that would (a user-defined type, a default value) is refused rather than lost.
void CheckSelfContained(const TYPEDESC& type, const std::string& where) {
    switch (type.vt) {
    case VT_PTR:
    case VT_SAFEARRAY:
        CheckSelfContained(*type.lptdesc, where);
        return;
    case VT_USERDEFINED:
    case VT_CARRAY:
        Fail(where + ": user-defined and array types are not supported");
    default:
        return;
    }
}

class LibraryCopy {
public:
    LibraryCopy(ITypeLib* source, ICreateTypeLib2* target) : source_(source), target_(target) {}

    void CopyLibraryAttributes();
    void CreateInOrder(const std::vector<UINT>& order);
    void FillAll();

private:
    struct Slot {
        UINT sourceIndex;
        ComPtr<ICreateTypeInfo> created;
        bool filled = false;
        bool filling = false;
    };

    // The type description to copy: the vtable form of a dual interface,
    // otherwise the source's own description.
    void FormToCopy(UINT sourceIndex, ITypeInfo** form);
    void Fill(Slot& slot);
    void CopyImplTypes(ITypeInfo* form, const TYPEATTR& attr, ICreateTypeInfo* created,
                       const std::string& name);
    void CopyFunctions(ITypeInfo* form, const TYPEATTR& attr, ICreateTypeInfo* created,
                       const std::string& name);
    // The type to reference from the target for a type that `form` references:
    // the re-created one for a type of the source library, the type itself for
    // one of an imported library.
    void TargetTypeFor(ITypeInfo* referenced, ITypeInfo** target, const std::string& where);
    Slot& SlotOfSourceIndex(UINT sourceIndex);

    ITypeLib* source_;
    ICreateTypeLib2* target_;
    std::vector<Slot> slots_;
};

void LibraryCopy::CopyLibraryAttributes() {
    TLIBATTR* attr = nullptr;
    Check(source_->GetLibAttr(&attr), "GetLibAttr");
    const TLIBATTR copy = *attr;
    source_->ReleaseTLibAttr(attr);

    UniqueBstr name, doc, helpFile;
    DWORD helpContext = 0;
    Check(source_->GetDocumentation(-1, name.put(), doc.put(), &helpContext, helpFile.put()),
          "library documentation");
    Check(target_->SetName(name.get()), "SetName");
    Check(target_->SetGuid(copy.guid), "SetGuid");
    Check(target_->SetVersion(copy.wMajorVerNum, copy.wMinorVerNum), "SetVersion");
    Check(target_->SetLcid(copy.lcid), "SetLcid");
    // The loader adds "has a disk image" to every library it reads; it is not
    // something a library states about itself.
    Check(target_->SetLibFlags(copy.wLibFlags & ~LIBFLAG_FHASDISKIMAGE), "SetLibFlags");
    if (doc.get()) {
        Check(target_->SetDocString(doc.get()), "library SetDocString");
    }
    if (helpFile.get()) {
        Check(target_->SetHelpFileName(helpFile.get()), "SetHelpFileName");
    }
    Check(target_->SetHelpContext(helpContext), "library SetHelpContext");
}

void LibraryCopy::FormToCopy(UINT sourceIndex, ITypeInfo** form) {
    ComPtr<ITypeInfo> info;
    Check(source_->GetTypeInfo(sourceIndex, info.put()), "GetTypeInfo");
    TypeAttr attr(info.get());
    if (IsDual(*attr.operator->())) {
        HREFTYPE vtableForm = 0;
        Check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableForm),
              "vtable form of a dual interface");
        Check(info->GetRefTypeInfo(vtableForm, form), "vtable form of a dual interface");
        return;
    }
    *form = info.get();
    (*form)->AddRef();
}

void LibraryCopy::CreateInOrder(const std::vector<UINT>& order) {
    slots_ = std::vector<Slot>(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        Slot& slot = slots_[i];
        slot.sourceIndex = order[i];
        ComPtr<ITypeInfo> form;
        FormToCopy(slot.sourceIndex, form.put());
        TypeAttr attr(form.get());
        UniqueBstr name;
        Check(form->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr),
              "type name");
        switch (attr->typekind) {
        case TKIND_COCLASS:
        case TKIND_INTERFACE:
        case TKIND_DISPATCH:
            break;
        default:
            Fail(Narrow(name.get()) + ": only classes and interfaces are supported");
        }
        Check(target_->CreateTypeInfo(name.get(), attr->typekind, slot.created.put()),
              "CreateTypeInfo " + Narrow(name.get()));
    }
}

LibraryCopy::Slot& LibraryCopy::SlotOfSourceIndex(UINT sourceIndex) {
    for (Slot& slot : slots_) {
        if (slot.sourceIndex == sourceIndex) {
            return slot;
        }
    }
    Fail("a referenced type description is not in the order");
}

void LibraryCopy::TargetTypeFor(ITypeInfo* referenced, ITypeInfo** target,
                                const std::string& where) {
    ComPtr<ITypeLib> container;
    UINT index = 0;
    Check(referenced->GetContainingTypeLib(container.put(), &index),
          where + ": containing library");
    if (container.get() != source_) {
        *target = referenced;
        referenced->AddRef();
        return;
    }
    Slot& slot = SlotOfSourceIndex(index);
    Fill(slot); // a base is laid out before the interfaces derived from it
    Check(slot.created->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(target)),
          where + ": created type as ITypeInfo");
}

void LibraryCopy::CopyImplTypes(ITypeInfo* form, const TYPEATTR& attr, ICreateTypeInfo* created,
                                const std::string& name) {
    for (UINT i = 0; i < attr.cImplTypes; ++i) {
        const std::string where = name + " implemented type " + std::to_string(i);
        HREFTYPE sourceRef = 0;
        Check(form->GetRefTypeOfImplType(i, &sourceRef), where);
        ComPtr<ITypeInfo> referenced;
        Check(form->GetRefTypeInfo(sourceRef, referenced.put()), where);
        ComPtr<ITypeInfo> target;
        TargetTypeFor(referenced.get(), target.put(), where);
        HREFTYPE targetRef = 0;
        Check(created->AddRefTypeInfo(target.get(), &targetRef), where + ": AddRefTypeInfo");
        Check(created->AddImplType(i, targetRef), where + ": AddImplType");
        // Only a class's implemented interfaces carry flags (default, source...).
        if (attr.typekind == TKIND_COCLASS) {
            INT flags = 0;
            Check(form->GetImplTypeFlags(i, &flags), where + ": GetImplTypeFlags");
            Check(created->SetImplTypeFlags(i, flags), where + ": SetImplTypeFlags");
        }
    }
}

void LibraryCopy::CopyFunctions(ITypeInfo* form, const TYPEATTR& attr, ICreateTypeInfo* created,
                                const std::string& name) {
    for (UINT i = 0; i < attr.cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        Check(form->GetFuncDesc(i, &function), name + " GetFuncDesc");
        std::vector<UniqueBstr> names(static_cast<size_t>(function->cParams) + 1);
        std::vector<BSTR> raw(names.size());
        UINT nameCount = 0;
        Check(
            form->GetNames(function->memid, raw.data(), static_cast<UINT>(raw.size()), &nameCount),
            name + " GetNames");
        for (size_t n = 0; n < nameCount; ++n) {
            *names[n].put() = raw[n];
        }
        const std::string where = name + "." + Narrow(raw[0]);
        CheckSelfContained(function->elemdescFunc.tdesc, where);
        for (SHORT p = 0; p < function->cParams; ++p) {
            const ELEMDESC& parameter = function->lprgelemdescParam[p];
            CheckSelfContained(parameter.tdesc, where);
            if (parameter.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) {
                Fail(where + ": default parameter values are not supported");
            }
        }
        if (function->cScodes > 0) {
            Fail(where + ": function result codes are not supported");
        }
        const MEMBERID memberId = function->memid;
        const HRESULT added = created->AddFuncDesc(i, function);
        form->ReleaseFuncDesc(function);
        Check(added, where + ": AddFuncDesc");
        Check(created->SetFuncAndParamNames(i, raw.data(), nameCount),
              where + ": SetFuncAndParamNames");

        UniqueBstr doc;
        DWORD helpContext = 0;
        Check(form->GetDocumentation(memberId, nullptr, doc.put(), &helpContext, nullptr),
              where + ": documentation");
        if (doc.get()) {
            Check(created->SetFuncDocString(i, doc.get()), where + ": SetFuncDocString");
        }
        if (helpContext) {
            Check(created->SetFuncHelpContext(i, helpContext), where + ": SetFuncHelpContext");
        }
    }
}

void LibraryCopy::Fill(Slot& slot) {
    if (slot.filled) {
        return;
    }
    if (slot.filling) {
        Fail("type descriptions refer to each other in a cycle");
    }
    slot.filling = true;

    ComPtr<ITypeInfo> form;
    FormToCopy(slot.sourceIndex, form.put());
    TypeAttr attr(form.get());
    UniqueBstr nameText, doc;
    DWORD helpContext = 0;
    Check(form->GetDocumentation(MEMBERID_NIL, nameText.put(), doc.put(), &helpContext, nullptr),
          "type documentation");
    const std::string name = Narrow(nameText.get());
    if (attr->cVars > 0) {
        Fail(name + ": variables are not supported");
    }
    ICreateTypeInfo* created = slot.created.get();
    Check(created->SetGuid(attr->guid), name + ": SetGuid");
    Check(created->SetVersion(attr->wMajorVerNum, attr->wMinorVerNum), name + ": SetVersion");
    Check(created->SetAlignment(attr->cbAlignment), name + ": SetAlignment");
    if (doc.get()) {
        Check(created->SetDocString(doc.get()), name + ": SetDocString");
    }
    Check(created->SetHelpContext(helpContext), name + ": SetHelpContext");

    CopyImplTypes(form.get(), *attr.operator->(), created, name);
    CopyFunctions(form.get(), *attr.operator->(), created, name);
    // Last: for a dual interface the flags make the writer derive the dispatch
    // form from the base and functions already in place.
    Check(created->SetTypeFlags(attr->wTypeFlags), name + ": SetTypeFlags");
    Check(created->LayOut(), name + ": LayOut");

    slot.filling = false;
    slot.filled = true;
}

void LibraryCopy::FillAll() {
    for (Slot& slot : slots_) {
        Fill(slot);
    }
}

// The source index of each name, in the order given; every source type
// description must be named exactly once.
std::vector<UINT> IndexOrder(ITypeLib* source, int count, wchar_t** names) {
    const UINT total = source->GetTypeInfoCount();
    if (static_cast<UINT>(count) != total) {
        Fail("the order names " + std::to_string(count) + " type descriptions, the library has " +
             std::to_string(total));
    }
    std::vector<UINT> order;
    for (int i = 0; i < count; ++i) {
        bool found = false;
        for (UINT index = 0; index < total && !found; ++index) {
            UniqueBstr name;
            Check(source->GetDocumentation(static_cast<INT>(index), name.put(), nullptr, nullptr,
                                           nullptr),
                  "type name");
            if (name.get() && std::wstring(name.get()) == names[i]) {
                for (UINT taken : order) {
                    if (taken == index) {
                        Fail(Narrow(names[i]) + " is named twice");
                    }
                }
                order.push_back(index);
                found = true;
            }
        }
        if (!found) {
            Fail(Narrow(names[i]) + " is not in the source library");
        }
    }
    return order;
}

void CheckWrittenOrder(const wchar_t* path, int count, wchar_t** names) {
    ComPtr<ITypeLib> written;
    Check(::LoadTypeLibEx(path, REGKIND_NONE, written.put()), "loading the written library");
    if (written->GetTypeInfoCount() != static_cast<UINT>(count)) {
        Fail("the written library has the wrong number of type descriptions");
    }
    for (int i = 0; i < count; ++i) {
        UniqueBstr name;
        Check(written->GetDocumentation(i, name.put(), nullptr, nullptr, nullptr), "written name");
        if (!name.get() || std::wstring(name.get()) != names[i]) {
            Fail("the written library has " + Narrow(name.get()) + " at index " +
                 std::to_string(i) + ", not " + Narrow(names[i]));
        }
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: typelib_writer SOURCE TARGET NAME...\n");
        return 2;
    }
    const wchar_t* sourcePath = argv[1];
    const wchar_t* targetPath = argv[2];
    const int count = argc - 3;
    wchar_t** names = argv + 3;

    Check(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
    {
        ComPtr<ITypeLib> source;
        Check(::LoadTypeLibEx(sourcePath, REGKIND_NONE, source.put()),
              "loading " + Narrow(sourcePath));
        TLIBATTR* attr = nullptr;
        Check(source->GetLibAttr(&attr), "GetLibAttr");
        const SYSKIND system = attr->syskind;
        source->ReleaseTLibAttr(attr);

        const std::vector<UINT> order = IndexOrder(source.get(), count, names);
        ::DeleteFileW(targetPath);
        ComPtr<ICreateTypeLib2> target;
        Check(::CreateTypeLib2(system, targetPath, target.put()),
              "CreateTypeLib2 " + Narrow(targetPath));

        LibraryCopy copy(source.get(), target.get());
        copy.CopyLibraryAttributes();
        copy.CreateInOrder(order);
        copy.FillAll();
        Check(target->SaveAllChanges(), "SaveAllChanges");
    }
    CheckWrittenOrder(targetPath, count, names);
    ::CoUninitialize();
    return 0;
}
