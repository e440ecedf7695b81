// The built DLL's resources as the system reads them: exactly the four
// resources, each in English (United States); string 100; the registry script's
// bytes; and the version block, fixed part, strings, their order and the
// translation.

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr WORD kEnglishUnitedStates = 0x0409;

// A resource type or name as "#n" for an integer id, or its text.
std::string ResourceName(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) {
        char id[16];
        std::snprintf(id, sizeof id, "#%lu",
                      static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(name)));
        return id;
    }
    return vyxtest::Narrow(name);
}

using ResourceSet = std::set<std::string>; // "type name language"

BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR found) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", language);
    std::string entry = ResourceName(type);
    entry += ' ';
    entry += ResourceName(name);
    entry += ' ';
    entry += hex;
    reinterpret_cast<ResourceSet*>(found)->insert(entry);
    return TRUE;
}

BOOL CALLBACK AddName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found) {
    ::EnumResourceLanguagesW(module, type, name, AddLanguage, found);
    return TRUE;
}

BOOL CALLBACK AddType(HMODULE module, LPWSTR type, LONG_PTR found) {
    ::EnumResourceNamesW(module, type, AddName, found);
    return TRUE;
}

// Every entry of the block's string table, in its order: the children of
// StringFileInfo\040904b0, read from the block's own layout (length, value
// length, type, key, padding to 32 bits, value, children).
struct VersionNode {
    std::wstring key;
    const BYTE* value;
    std::vector<VersionNode> children;
};

const BYTE* Aligned(const BYTE* base, const BYTE* at) {
    return base + ((at - base + 3) & ~3);
}

VersionNode ReadNode(const BYTE* base, const BYTE* at) {
    const WORD length = reinterpret_cast<const WORD*>(at)[0];
    const WORD valueLength = reinterpret_cast<const WORD*>(at)[1];
    const WORD type = reinterpret_cast<const WORD*>(at)[2];
    VersionNode node;
    const auto* key = reinterpret_cast<const wchar_t*>(at + 6);
    node.key = key;
    const BYTE* value = Aligned(base, reinterpret_cast<const BYTE*>(key + node.key.size() + 1));
    node.value = value;
    const BYTE* child = Aligned(base, value + (type == 1 ? valueLength * 2 : valueLength));
    const BYTE* end = at + length;
    while (child < end) {
        const WORD childLength = reinterpret_cast<const WORD*>(child)[0];
        if (childLength == 0) {
            break;
        }
        node.children.push_back(ReadNode(base, child));
        child = Aligned(base, child + childLength);
    }
    return node;
}

class BuiltDllResources : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = vyxtest::BuiltDllPath();
        image_.reset(::LoadLibraryExA(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(image_) << "cannot map " << path_ << ": " << ::GetLastError();
    }
    std::string path_;
    vyx::plain::UniqueLibrary image_;
};

TEST_F(BuiltDllResources, AreExactlyTheFourEachInEnglishUnitedStates) {
    ResourceSet found;
    ASSERT_TRUE(::EnumResourceTypesW(image_.get(), AddType, reinterpret_cast<LONG_PTR>(&found)));
    // String 100 lives in string block 7 (ids 96 to 111); the version block is RT_VERSION 1.
    const ResourceSet want = {"REGISTRY #101 0409", "TYPELIB #1 0409", "#6 #7 0409", "#16 #1 0409"};
    EXPECT_EQ(found, want);
}

struct ResourceRow {
    LPCWSTR type;
    LPCWSTR name;
    const char* what;
};

TEST_F(BuiltDllResources, EachIsFoundByTypeIdAndLanguage) {
    const ResourceRow rows[] = {
        {L"REGISTRY", MAKEINTRESOURCEW(101), "registry script"},
        {L"TYPELIB", MAKEINTRESOURCEW(1), "type library"},
        {MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(7), "string block of string 100"},
        {MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), "version block"},
    };
    for (const ResourceRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_NE(::FindResourceExW(image_.get(), row.type, row.name, kEnglishUnitedStates),
                  nullptr);
        // A neutral language asks for any; other definite languages find nothing.
        for (WORD other : {WORD(0x0407), WORD(0x0411), WORD(0x0809)}) {
            EXPECT_EQ(::FindResourceExW(image_.get(), row.type, row.name, other), nullptr)
                << "also in language " << other;
        }
    }
}

TEST_F(BuiltDllResources, RegistryScriptIsTheScriptTextWithoutATerminatingZero) {
    HRSRC found = ::FindResourceW(image_.get(), MAKEINTRESOURCEW(101), L"REGISTRY");
    ASSERT_NE(found, nullptr);
    const DWORD size = ::SizeofResource(image_.get(), found);
    HGLOBAL loaded = ::LoadResource(image_.get(), found);
    ASSERT_NE(loaded, nullptr);
    const char* text = static_cast<const char*>(::LockResource(loaded));
    ASSERT_NE(text, nullptr);
    const std::string script(text, size);
    EXPECT_EQ(size, 1226u);
    EXPECT_EQ(script.substr(0, 6), "HKCR\r\n");
    EXPECT_EQ(script.substr(script.size() - 3), "}\r\n");
    EXPECT_EQ(script.find('\0'), std::string::npos);
}

TEST_F(BuiltDllResources, TypeLibraryIsAnMsftLibrary) {
    HRSRC found = ::FindResourceW(image_.get(), MAKEINTRESOURCEW(1), L"TYPELIB");
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = ::LoadResource(image_.get(), found);
    ASSERT_NE(loaded, nullptr);
    ASSERT_GE(::SizeofResource(image_.get(), found), 4u);
    EXPECT_EQ(std::memcmp(::LockResource(loaded), "MSFT", 4), 0);
}

TEST_F(BuiltDllResources, String100IsTheOnlyString) {
    wchar_t text[64] = {};
    EXPECT_EQ(::LoadStringW(image_.get(), 100, text, 64), 13);
    EXPECT_STREQ(text, L"Vyx assistant");
    for (UINT id = 96; id <= 111; ++id) {
        if (id != 100) {
            wchar_t other[8] = {};
            EXPECT_EQ(::LoadStringW(image_.get(), id, other, 8), 0) << "string " << id;
        }
    }
}

class BuiltDllVersion : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = vyxtest::Widen(vyxtest::BuiltDllPath());
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(path_.c_str(), &ignored);
        ASSERT_GT(size, 0u) << ::GetLastError();
        block_.resize(size);
        ASSERT_TRUE(::GetFileVersionInfoW(path_.c_str(), 0, size, block_.data()));
    }
    // The value at `subBlock`, or nothing.
    bool Query(const std::wstring& subBlock, const void*& value, UINT& length) {
        void* found = nullptr;
        length = 0;
        if (!::VerQueryValueW(block_.data(), subBlock.c_str(), &found, &length)) {
            return false;
        }
        value = found;
        return true;
    }
    std::wstring path_;
    std::vector<BYTE> block_;
};

TEST_F(BuiltDllVersion, FixedPartNamesVersion2001OfA32BitDll) {
    const void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query(L"\\", value, length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00020000u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00020000u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, 0x4u);
    EXPECT_EQ(fixed.dwFileType, 0x2u);
    EXPECT_EQ(fixed.dwFileSubtype, 0u);
    EXPECT_EQ(fixed.dwFileDateMS, 0u);
    EXPECT_EQ(fixed.dwFileDateLS, 0u);
}

TEST_F(BuiltDllVersion, TranslationIsEnglishUnitedStatesUnicode) {
    const void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query(L"\\VarFileInfo\\Translation", value, length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
    EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04B0);
}

struct VersionString {
    const wchar_t* name;
    const wchar_t* text; // null: the publisher's own text, present whatever it says
};

// In the order in which the block holds them.
const VersionString kVersionStrings[] = {
    {L"Comments", L"Vyx assistant"},
    {L"CompanyName", nullptr},
    {L"FileDescription", L"Vyx assistant"},
    {L"FileVersion", L"2, 0, 0, 1"},
    {L"InternalName", L"vyxfsa"},
    {L"LegalCopyright", nullptr},
    {L"LegalTrademarks", nullptr},
    {L"OLESelfRegister", L""},
    {L"OriginalFilename", L"vyxfsa.DLL"},
    {L"PrivateBuild", L""},
    {L"ProductName", L"vyxfsa Module"},
    {L"ProductVersion", L"2, 0, 0, 1"},
    {L"SpecialBuild", L""},
};

TEST_F(BuiltDllVersion, EachStringHasItsText) {
    for (const VersionString& row : kVersionStrings) {
        const std::string name = vyxtest::Narrow(row.name);
        SCOPED_TRACE(name);
        const void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(Query(std::wstring(L"\\StringFileInfo\\040904b0\\") + row.name, value, length))
            << "missing";
        // The length counts characters and may include the terminating zero.
        std::wstring text(static_cast<const wchar_t*>(value), length);
        while (!text.empty() && text.back() == L'\0') {
            text.pop_back();
        }
        if (row.text) {
            EXPECT_EQ(vyxtest::Narrow(text), vyxtest::Narrow(row.text));
        }
    }
}

TEST_F(BuiltDllVersion, StringsStandInTheirOrderInTheOneStringTable) {
    const VersionNode root = ReadNode(block_.data(), block_.data());
    EXPECT_EQ(vyxtest::Narrow(root.key), "VS_VERSION_INFO");
    const VersionNode* table = nullptr;
    std::vector<std::string> blocks;
    for (const VersionNode& child : root.children) {
        blocks.push_back(vyxtest::Narrow(child.key));
        if (child.key == L"StringFileInfo") {
            ASSERT_EQ(child.children.size(), 1u) << "one string table";
            table = &child.children[0];
        }
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"StringFileInfo", "VarFileInfo"}));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(vyxtest::Narrow(table->key), "040904b0");
    std::vector<std::string> got;
    for (const VersionNode& entry : table->children) {
        got.push_back(vyxtest::Narrow(entry.key));
    }
    std::vector<std::string> want;
    for (const VersionString& row : kVersionStrings) {
        want.push_back(vyxtest::Narrow(row.name));
    }
    EXPECT_EQ(got, want);
}

} // namespace
