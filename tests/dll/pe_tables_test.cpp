// The built DLL's export and import tables: exactly the four COM server
// exports, and imports from the allowed system DLLs only.

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

struct ImageTables {
    std::set<std::string> exports;
    std::map<std::string, std::set<std::string>> imports; // dll (lower case) -> functions
    bool hasEntryPoint = false;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ImageTables ReadTables(HMODULE image) {
    ImageTables tables;
    auto* base = reinterpret_cast<const BYTE*>(image);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    tables.hasEntryPoint = nt->OptionalHeader.AddressOfEntryPoint != 0;

    const auto& exportDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exportDir.VirtualAddress) {
        auto* dir =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exportDir.VirtualAddress);
        auto* names = reinterpret_cast<const DWORD*>(base + dir->AddressOfNames);
        for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
            tables.exports.insert(reinterpret_cast<const char*>(base + names[i]));
        }
        // Every exported function must also have a name: no ordinal-only exports.
        EXPECT_EQ(dir->NumberOfFunctions, dir->NumberOfNames);
    }

    const auto& importDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (importDir.VirtualAddress) {
        auto* desc =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + importDir.VirtualAddress);
        for (; desc->Name; ++desc) {
            std::string dll = Lower(reinterpret_cast<const char*>(base + desc->Name));
            auto& functions = tables.imports[dll];
            DWORD thunkRva = desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk;
            auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + thunkRva);
            for (; thunk->u1.AddressOfData; ++thunk) {
                if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) {
                    char ordinal[16];
                    std::snprintf(ordinal, sizeof ordinal, "#%lu",
                                  static_cast<unsigned long>(IMAGE_ORDINAL32(thunk->u1.Ordinal)));
                    functions.insert(ordinal);
                } else {
                    auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
                        base + thunk->u1.AddressOfData);
                    functions.insert(reinterpret_cast<const char*>(byName->Name));
                }
            }
        }
    }
    return tables;
}

class BuiltDll : public ::testing::Test {
protected:
    void SetUp() override {
        image_.reset(::LoadLibraryExA(vyxtest::BuiltDllPath().c_str(), nullptr,
                                      DONT_RESOLVE_DLL_REFERENCES));
        ASSERT_TRUE(image_) << "cannot map " << vyxtest::BuiltDllPath() << ": " << ::GetLastError();
        tables_ = ReadTables(image_.get());
    }
    vyx::plain::UniqueLibrary image_;
    ImageTables tables_;
};

TEST_F(BuiltDll, ExportsExactlyTheFourServerEntryPoints) {
    const std::set<std::string> want = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                        "DllUnregisterServer"};
    EXPECT_EQ(tables_.exports, want);
    EXPECT_TRUE(tables_.hasEntryPoint);
}

TEST_F(BuiltDll, ImportsOnlyFromTheAllowedSystemLibraries) {
    const std::set<std::string> systemDlls = {"kernel32.dll", "user32.dll",   "advapi32.dll",
                                              "ole32.dll",    "oleaut32.dll", "rpcrt4.dll"};
    // Of the C library: memory compare, fill and copy, and string length.
    const std::set<std::string> allowedFromMsvcrt = {"memcmp", "memcpy", "memmove",
                                                     "memset", "strlen", "wcslen"};
    ASSERT_FALSE(tables_.imports.empty());
    for (const auto& [dll, functions] : tables_.imports) {
        if (dll == "msvcrt.dll") {
            for (const auto& function : functions) {
                EXPECT_TRUE(allowedFromMsvcrt.count(function))
                    << "msvcrt.dll import not allowed: " << function;
            }
            continue;
        }
        EXPECT_TRUE(systemDlls.count(dll)) << "import from a library not allowed: " << dll;
    }
}

TEST_F(BuiltDll, UsesNoCRunTimeStartup) {
    // Functions that only the C run-time's start-up code and heap would pull in.
    for (const char* function : {"malloc", "free", "_initterm", "__getmainargs", "atexit",
                                 "_onexit", "__dllonexit", "_amsg_exit", "calloc", "realloc"}) {
        for (const auto& [dll, functions] : tables_.imports) {
            EXPECT_FALSE(functions.count(function)) << dll << " " << function;
        }
    }
}

} // namespace
