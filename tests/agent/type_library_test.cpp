// The type library the built DLL carries (TYPELIB 1), loaded from the DLL
// itself: library attributes, the three type descriptions in index order, the
// class's interfaces, both dual interfaces in their dispatch and vtable forms,
// and every method with its slot, DISPID, parameters and help string.

#include "framework/plain_owners.h"
#include "resources/server_values.h"
#include "tests/support/test_support.h"

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// {C81F5A02-6E4B-4D97-A3C8-2B0E9F71D456}
constexpr GUID kLibraryId = {
    0xC81F5A02, 0x6E4B, 0x4D97, {0xA3, 0xC8, 0x2B, 0x0E, 0x9F, 0x71, 0xD4, 0x56}};
// {4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}
constexpr GUID kAgentClassId = {
    0x4A7C2E19, 0xB3D5, 0x4F60, {0x8E, 0x21, 0x9C, 0x5D, 0x7A, 0x3B, 0x1F, 0x08}};
// {93B6D4E7-1A28-4C5F-B07E-E4A912C3F85D}
constexpr GUID kAgentId = {
    0x93B6D4E7, 0x1A28, 0x4C5F, {0xB0, 0x7E, 0xE4, 0xA9, 0x12, 0xC3, 0xF8, 0x5D}};
// {2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0}
constexpr GUID kAgent2Id = {
    0x2E5F8C31, 0xD746, 0x4AB9, {0x9F, 0x02, 0x7C, 0x1B, 0x3E, 0x86, 0xA4, 0xD0}};
// {00020430-0000-0000-C000-000000000046}, the OLE Automation library stdole2.tlb
constexpr GUID kStdOleId = {
    0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr WORD kDualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;

using vyx::plain::ComPtr;
using vyx::plain::UniqueBstr;

std::wstring TextOf(const UniqueBstr& text) {
    return text ? std::wstring(text.get()) : L"(null)";
}

std::string Utf8(const std::wstring& text) {
    return vyxtest::Narrow(text, CP_UTF8);
}

std::string GuidText(const GUID& guid) {
    wchar_t text[64];
    ::StringFromGUID2(guid, text, 64);
    return Utf8(text);
}

struct Documentation {
    std::wstring name, doc;
    bool hasHelpFile;
    DWORD helpContext;
};

Documentation Describe(ITypeInfo* info, MEMBERID member = MEMBERID_NIL) {
    UniqueBstr name, doc, helpFile;
    DWORD helpContext = 0;
    EXPECT_EQ(info->GetDocumentation(member, name.put(), doc.put(), &helpContext, helpFile.put()),
              S_OK);
    return {TextOf(name), TextOf(doc), static_cast<bool>(helpFile), helpContext};
}

// The type attributes, copied out so that no release is forgotten.
TYPEATTR Attributes(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    if (!attr) {
        return {};
    }
    TYPEATTR copy = *attr;
    info->ReleaseTypeAttr(attr);
    return copy;
}

// The number of custom-data items, read through ITypeInfo2; a type description
// without that form fails the test instead of reading as "none".
ULONG CustomDataCount(ITypeInfo* info) {
    constexpr ULONG kUnread = ~0u;
    ComPtr<ITypeInfo2> info2;
    const HRESULT queried = info->QueryInterface(IID_ITypeInfo2, info2.putVoid());
    EXPECT_EQ(queried, S_OK) << "ITypeInfo2 of the type description";
    if (FAILED(queried) || !info2) {
        return kUnread;
    }
    CUSTDATA data{};
    EXPECT_EQ(info2->GetAllCustData(&data), S_OK);
    const ULONG count = data.cCustData;
    ::ClearCustData(&data);
    return count;
}

void ImplementedType(ITypeInfo* info, UINT index, ITypeInfo** implemented) {
    HREFTYPE ref = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(index, &ref), S_OK);
    ASSERT_EQ(info->GetRefTypeInfo(ref, implemented), S_OK);
}

class TypeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = vyxtest::Widen(vyxtest::BuiltDllPath());
        ASSERT_EQ(::LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put()), S_OK)
            << vyxtest::BuiltDllPath();
    }

    void TypeAt(UINT index, ITypeInfo** info) {
        ASSERT_EQ(library->GetTypeInfo(index, info), S_OK) << "index " << index;
    }

    // The vtable form of a dual interface, reached from its dispatch form.
    void VtableForm(ITypeInfo* dispatchForm, ITypeInfo** vtable) {
        ImplementedType(dispatchForm, static_cast<UINT>(-1), vtable);
    }

    ComPtr<ITypeLib> library;
};

TEST_F(TypeLibrary, LibraryAttributes) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    const TLIBATTR got = *attr;
    library->ReleaseTLibAttr(attr);
    EXPECT_EQ(GuidText(got.guid), GuidText(kLibraryId));
    EXPECT_EQ(got.wMajorVerNum, 1);
    EXPECT_EQ(got.wMinorVerNum, 0);
    // The version the registration check expects is the library's own.
    EXPECT_EQ(got.wMajorVerNum, VYXFSA_TYPELIB_MAJOR);
    EXPECT_EQ(got.wMinorVerNum, VYXFSA_TYPELIB_MINOR);
    EXPECT_EQ(got.lcid, 0u);
    EXPECT_EQ(got.syskind, SYS_WIN32);
    // Wine's loader adds "has a disk image" to every library it reads.
    EXPECT_EQ(got.wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0) << "flags " << got.wLibFlags;

    UniqueBstr name, doc, helpFile;
    DWORD helpContext = 99;
    ASSERT_EQ(library->GetDocumentation(-1, name.put(), doc.put(), &helpContext, helpFile.put()),
              S_OK);
    EXPECT_EQ(TextOf(name), L"VYXFSALib");
    EXPECT_EQ(TextOf(doc), L"vyxfsa 1.0 Type Library");
    EXPECT_FALSE(helpFile) << Utf8(TextOf(helpFile));
    EXPECT_EQ(helpContext, 0u);
}

TEST_F(TypeLibrary, TypeDescriptionsInIndexOrder) {
    const struct {
        TYPEKIND kind;
        const wchar_t* name;
        GUID guid;
        const wchar_t* help;
        WORD flags; // of a dual interface: those of its vtable form
    } rows[] = {
        {TKIND_COCLASS, L"VYXEFSAgent", kAgentClassId, L"VYXEFSAgent Class", TYPEFLAG_FCANCREATE},
        {TKIND_DISPATCH, L"IVYXEFSAgent2", kAgent2Id, L"IVYXEFSAgent2 Interface", kDualFlags},
        {TKIND_DISPATCH, L"IVYXEFSAgent", kAgentId, L"IVYXEFSAgent Interface", kDualFlags},
    };
    ASSERT_EQ(library->GetTypeInfoCount(), std::size(rows));
    for (UINT index = 0; index < std::size(rows); ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE("index " + std::to_string(index) + ": " + Utf8(row.name));
        ComPtr<ITypeInfo> info;
        TypeAt(index, info.put());
        ASSERT_NE(info.get(), nullptr);
        const TYPEATTR attr = Attributes(info.get());
        const Documentation doc = Describe(info.get());
        EXPECT_EQ(attr.typekind, row.kind);
        EXPECT_EQ(doc.name, row.name) << "got " << Utf8(doc.name);
        EXPECT_EQ(GuidText(attr.guid), GuidText(row.guid));
        EXPECT_EQ(doc.doc, row.help) << "got " << Utf8(doc.doc);
        EXPECT_EQ(doc.helpContext, 0u);
        EXPECT_EQ(attr.wMajorVerNum, 0);
        EXPECT_EQ(attr.wMinorVerNum, 0);
        EXPECT_EQ(CustomDataCount(info.get()), 0u);
        if (row.kind != TKIND_DISPATCH) {
            EXPECT_EQ(attr.wTypeFlags, row.flags);
            continue;
        }
        // Wine reports the dispatch form of a dual interface without the
        // OLE-Automation flag, which its vtable form carries.
        EXPECT_EQ(attr.wTypeFlags & ~TYPEFLAG_FOLEAUTOMATION,
                  TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)
            << "dispatch form flags " << attr.wTypeFlags;
        ComPtr<ITypeInfo> vtable;
        VtableForm(info.get(), vtable.put());
        ASSERT_NE(vtable.get(), nullptr);
        const TYPEATTR vtableAttr = Attributes(vtable.get());
        EXPECT_EQ(vtableAttr.typekind, TKIND_INTERFACE);
        EXPECT_EQ(GuidText(vtableAttr.guid), GuidText(row.guid));
        EXPECT_EQ(vtableAttr.wTypeFlags, row.flags)
            << "vtable form flags " << vtableAttr.wTypeFlags;
        EXPECT_EQ(CustomDataCount(vtable.get()), 0u);
    }
}

TEST_F(TypeLibrary, ClassImplementsAgent2AsDefaultThenAgent) {
    ComPtr<ITypeInfo> agentClass;
    TypeAt(0, agentClass.put());
    ASSERT_NE(agentClass.get(), nullptr);
    const struct {
        const wchar_t* name;
        INT flags;
    } rows[] = {{L"IVYXEFSAgent2", IMPLTYPEFLAG_FDEFAULT}, {L"IVYXEFSAgent", 0}};
    ASSERT_EQ(Attributes(agentClass.get()).cImplTypes, std::size(rows)) << "no source interface";
    for (UINT index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE("implemented interface " + std::to_string(index));
        ComPtr<ITypeInfo> implemented;
        ImplementedType(agentClass.get(), index, implemented.put());
        ASSERT_NE(implemented.get(), nullptr);
        EXPECT_EQ(Describe(implemented.get()).name, rows[index].name);
        INT flags = -1;
        EXPECT_EQ(agentClass->GetImplTypeFlags(index, &flags), S_OK);
        EXPECT_EQ(flags, rows[index].flags);
    }
}

// Each interface's vtable form derives from the one named, in the library named;
// the base chain gives it its slot count.
TEST_F(TypeLibrary, BaseInterfacesAndSlotCounts) {
    const struct {
        UINT index;
        const wchar_t* base;
        GUID baseLibrary;
        WORD baseLibraryMajor;
        UINT slots;
        UINT dispatchFunctions; // the dispatch form lists the base chain's functions too
    } rows[] = {
        {1, L"IVYXEFSAgent", kLibraryId, 1, 13, 13},
        {2, L"IDispatch", kStdOleId, 2, 12, 12},
    };
    for (const auto& row : rows) {
        ComPtr<ITypeInfo> dispatchForm, vtable, base;
        TypeAt(row.index, dispatchForm.put());
        ASSERT_NE(dispatchForm.get(), nullptr);
        SCOPED_TRACE(Utf8(Describe(dispatchForm.get()).name));
        VtableForm(dispatchForm.get(), vtable.put());
        ASSERT_NE(vtable.get(), nullptr);
        const TYPEATTR attr = Attributes(vtable.get());
        ASSERT_EQ(attr.cImplTypes, 1);
        EXPECT_EQ(attr.cbSizeVft, row.slots * sizeof(void*));
        EXPECT_EQ(Attributes(dispatchForm.get()).cFuncs, row.dispatchFunctions);
        ImplementedType(vtable.get(), 0, base.put());
        ASSERT_NE(base.get(), nullptr);
        EXPECT_EQ(Describe(base.get()).name, row.base);

        ComPtr<ITypeLib> container;
        UINT baseIndex = 0;
        ASSERT_EQ(base->GetContainingTypeLib(container.put(), &baseIndex), S_OK);
        TLIBATTR* libraryAttr = nullptr;
        ASSERT_EQ(container->GetLibAttr(&libraryAttr), S_OK);
        EXPECT_EQ(GuidText(libraryAttr->guid), GuidText(row.baseLibrary));
        EXPECT_EQ(libraryAttr->wMajorVerNum, row.baseLibraryMajor);
        EXPECT_EQ(libraryAttr->wMinorVerNum, 0);
        container->ReleaseTLibAttr(libraryAttr);
    }
}

struct MethodRow {
    UINT interfaceIndex; // 1: IVYXEFSAgent2, 2: IVYXEFSAgent
    UINT slot;
    MEMBERID dispid;
    const wchar_t* name;
    std::vector<std::pair<const wchar_t*, VARTYPE>> params;
    const wchar_t* help;
};

const std::vector<MethodRow>& Methods() {
    // clang-format off
    static const std::vector<MethodRow> rows = {
        {2, 7, 1, L"Move_File",
            {{L"sourceName", VT_BSTR}, {L"destName", VT_BSTR}, {L"lFlags", VT_I4}},
            L"method Move_File"},
        {2, 8, 2, L"Create_Folder", {{L"newFolderName", VT_BSTR}}, L"method Create_Folder"},
        {2, 9, 3, L"Delete_File", {{L"fileName", VT_BSTR}}, L"method Delete_File"},
        {2, 10, 4, L"Copy_File",
            {{L"sourceName", VT_BSTR}, {L"destName", VT_BSTR}, {L"bFailIfExists", VT_I4}},
            L"method Copy_File"},
        {2, 11, 5, L"CheckWhetherFileExists", {{L"fileName", VT_BSTR}},
            L"method CheckWhetherFileExists"},
        {1, 12, 6, L"WriteStrValToHKLM",
            {{L"keyName", VT_BSTR}, {L"valueName", VT_BSTR}, {L"value", VT_BSTR}},
            L"method WriteStrValToHKLM"},
    };
    // clang-format on
    return rows;
}

// The vtable form holds each interface's own methods, in slot order.
TEST_F(TypeLibrary, MethodsOfTheVtableForms) {
    const UINT firstOwnSlot[] = {0, 12, 7}; // by interface index
    std::set<MEMBERID> dispids;
    for (UINT interfaceIndex : {1u, 2u}) {
        ComPtr<ITypeInfo> dispatchForm, vtable;
        TypeAt(interfaceIndex, dispatchForm.put());
        ASSERT_NE(dispatchForm.get(), nullptr);
        VtableForm(dispatchForm.get(), vtable.put());
        ASSERT_NE(vtable.get(), nullptr);
        UINT own = 0;
        for (const MethodRow& row : Methods()) {
            own += row.interfaceIndex == interfaceIndex;
        }
        ASSERT_EQ(Attributes(vtable.get()).cFuncs, own);

        for (const MethodRow& row : Methods()) {
            if (row.interfaceIndex != interfaceIndex) {
                continue;
            }
            SCOPED_TRACE(Utf8(row.name));
            FUNCDESC* function = nullptr;
            ASSERT_EQ(vtable->GetFuncDesc(row.slot - firstOwnSlot[interfaceIndex], &function),
                      S_OK);
            const FUNCDESC got = *function;
            std::vector<std::pair<VARTYPE, USHORT>> params;
            for (SHORT p = 0; p < got.cParams; ++p) {
                params.emplace_back(function->lprgelemdescParam[p].tdesc.vt,
                                    function->lprgelemdescParam[p].paramdesc.wParamFlags);
            }
            vtable->ReleaseFuncDesc(function);

            EXPECT_EQ(got.memid, row.dispid);
            EXPECT_TRUE(dispids.insert(got.memid).second) << "DISPID used twice";
            EXPECT_EQ(got.oVft, static_cast<SHORT>(row.slot * sizeof(void*)));
            EXPECT_EQ(got.funckind, FUNC_PUREVIRTUAL);
            EXPECT_EQ(got.invkind, INVOKE_FUNC);
            EXPECT_EQ(got.callconv, CC_STDCALL);
            EXPECT_EQ(got.wFuncFlags, 0);
            EXPECT_EQ(got.elemdescFunc.tdesc.vt, VT_HRESULT);
            EXPECT_EQ(got.cParamsOpt, 0);
            ASSERT_EQ(params.size(), row.params.size());
            for (size_t p = 0; p < params.size(); ++p) {
                EXPECT_EQ(params[p].first, row.params[p].second) << "type of parameter " << p;
                EXPECT_EQ(params[p].second, 0) << "flags of parameter " << p;
            }

            std::vector<BSTR> names(row.params.size() + 2, nullptr);
            UINT count = 0;
            ASSERT_EQ(
                vtable->GetNames(row.dispid, names.data(), static_cast<UINT>(names.size()), &count),
                S_OK);
            std::vector<std::wstring> gotNames, wantNames{row.name};
            for (UINT n = 0; n < count; ++n) {
                gotNames.emplace_back(names[n]);
                ::SysFreeString(names[n]);
            }
            for (const auto& [name, type] : row.params) {
                wantNames.emplace_back(name);
            }
            EXPECT_EQ(gotNames, wantNames);

            const Documentation doc = Describe(vtable.get(), row.dispid);
            EXPECT_EQ(doc.doc, row.help) << "got " << Utf8(doc.doc);
            EXPECT_EQ(doc.helpContext, 0u);
        }
    }
    EXPECT_EQ(dispids.size(), Methods().size());
}

// A late-bound caller resolves every method of both interfaces through the
// dispatch form of IVYXEFSAgent2, and the parameter names as named arguments.
TEST_F(TypeLibrary, LateBoundNamesResolveThroughIVYXEFSAgent2) {
    ComPtr<ITypeInfo> agent2;
    TypeAt(1, agent2.put());
    ASSERT_NE(agent2.get(), nullptr);
    for (const MethodRow& row : Methods()) {
        SCOPED_TRACE(Utf8(row.name));
        std::vector<std::wstring> text{row.name};
        for (const auto& [name, type] : row.params) {
            text.emplace_back(name);
        }
        std::vector<LPOLESTR> names;
        for (std::wstring& name : text) {
            names.push_back(name.data());
        }
        std::vector<MEMBERID> ids(names.size(), -99);
        ASSERT_EQ(agent2->GetIDsOfNames(names.data(), static_cast<UINT>(names.size()), ids.data()),
                  S_OK);
        EXPECT_EQ(ids[0], row.dispid);
        for (size_t p = 1; p < ids.size(); ++p) {
            EXPECT_EQ(ids[p], static_cast<MEMBERID>(p - 1)) << Utf8(text[p]);
        }
    }
}

} // namespace
