#include "tests/support/late_bound_names.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace vyxtest {

HRESULT IdsOfNames(const GetIdsOfNamesCall& call, std::vector<std::wstring> names,
                   std::vector<DISPID>& ids) {
    std::vector<LPOLESTR> pointers;
    for (std::wstring& name : names) {
        pointers.push_back(name.data());
    }
    ids.assign(names.size(), 0x5A5A);
    return call(pointers.data(), static_cast<UINT>(pointers.size()), ids.data());
}

const std::vector<NamesCase>& LateBoundNameCases() {
    static const std::vector<NamesCase> rows = {
        {{L"Move_File"}, S_OK, {1}},
        {{L"Create_Folder"}, S_OK, {2}},
        {{L"Delete_File"}, S_OK, {3}},
        {{L"Copy_File"}, S_OK, {4}},
        {{L"CheckWhetherFileExists"}, S_OK, {5}},
        {{L"WriteStrValToHKLM"}, S_OK, {6}},
        {{L"move_file"}, S_OK, {1}},
        {{L"checkwhetherfileexists"}, S_OK, {5}},
        {{L"WRITESTRVALTOHKLM"}, S_OK, {6}},
        {{L"Copy_File", L"bFailIfExists"}, S_OK, {4, 2}},
        {{L"Copy_File", L"destName", L"sourceName"}, S_OK, {4, 1, 0}},
        {{L"Create_Folder", L"newFolderName"}, S_OK, {2, 0}},
        {{L"Move_File", L"sourceName", L"destName", L"lFlags"}, S_OK, {1, 0, 1, 2}},
        {{L"WriteStrValToHKLM", L"keyName", L"valueName", L"value"}, S_OK, {6, 0, 1, 2}},
        {{L"WriteStrValToHKLM", L"value", L"keyName"}, S_OK, {6, 2, 0}},
        {{L"Rename_File"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{L"NoSuchMethod"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{L"Delete_File", L"noSuchParameter"}, DISP_E_UNKNOWNNAME, {3, DISPID_UNKNOWN}},
    };
    return rows;
}

void ExpectLateBoundNames(const GetIdsOfNamesCall& call) {
    for (const NamesCase& row : LateBoundNameCases()) {
        SCOPED_TRACE(Narrow(row.names[0]) + " with " + std::to_string(row.names.size() - 1) +
                     " parameter names");
        std::vector<DISPID> ids;
        EXPECT_EQ(Hex(IdsOfNames(call, row.names, ids)), Hex(row.want));
        EXPECT_EQ(ids, row.wantIds);
    }
}

} // namespace vyxtest
