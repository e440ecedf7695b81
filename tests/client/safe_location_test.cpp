// The rule of the safe-folder check on descriptors made for it: who may do what
// to the DLL, its folder, the folders above and the root. Wine keeps on a real
// file only what its Unix mode can say, so the rule's principals, rights and
// inheritance are shown here on descriptors handed to the check itself; the
// files and folders that Unix tools make are in the doctor's own table.

#include <gtest/gtest.h>

#include <sddl.h>

#include <string>

#include "framework/plain_owners.h"
#include "tools/client/safe_location.h"

namespace vyxtest {
namespace {

using vyxclient::LocationRole;

// An account of this machine that is itself an administrator, and one that is not.
const wchar_t kAdminAccount[] = L"S-1-5-21-1-2-3-1001";
const wchar_t kOtherAccount[] = L"S-1-5-21-1-2-3-1002";

struct DescriptorCase {
    const char* name;
    const wchar_t* sddl;
    LocationRole role;
    const char* want; // a fragment of the finding; empty: safe
};

// "O:" owner, "D:" the DACL: the system's file defaults, then one change each.
const DescriptorCase kCases[] = {
    {"ProgramFilesFile", L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", LocationRole::File,
     ""},
    {"TrustedInstallerOwnsAndWrites",
     L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
     L"D:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
     L"(A;;0x1200a9;;;WD)",
     LocationRole::File, ""},
    {"AdministratorAccountOwnsAndWrites", L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)",
     LocationRole::File, ""},
    {"EveryoneWritesTheFile", L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;WD)", LocationRole::File,
     "may change, delete or replace"},
    {"UsersAppendToTheFile", L"O:BAD:(A;;FA;;;BA)(A;;0x4;;;BU)", LocationRole::File, "may change"},
    {"AuthenticatedUsersDeleteTheFile", L"O:BAD:(A;;FA;;;BA)(A;;0x10000;;;AU)", LocationRole::File,
     "may delete or replace"},
    {"GenericAllForInteractive", L"O:BAD:(A;;GA;;;IU)", LocationRole::File, "may change"},
    {"GenericWriteForUsers", L"O:BAD:(A;;GW;;;BU)", LocationRole::File, "may change"},
    {"AnonymousLogonOwnsTheFile", L"O:AND:(A;;FA;;;BA)", LocationRole::File,
     "owns \"C:\\kit\\x\" and so may change its permissions"},
    {"AnotherAccountOwnsTheFile", L"O:S-1-5-21-1-2-3-1002D:(A;;FA;;;BA)", LocationRole::File,
     "and so may change its permissions"},
    {"AnotherAccountChangesPermissions", L"O:BAD:(A;;WD;;;S-1-5-21-1-2-3-1002)", LocationRole::File,
     "may change the permissions of"},
    {"UsersTakeOwnership", L"O:BAD:(A;;WO;;;BU)", LocationRole::File, "may take the ownership"},
    {"NoAccessList", L"O:BA", LocationRole::File, "everyone may do anything"},
    {"EveryoneReadsTheFolder", L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;WD)", LocationRole::Folder, ""},
    {"UsersAddFilesToTheFolder", L"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", LocationRole::Folder,
     "may add files to \"C:\\kit\\x\""},
    {"UsersDeleteWithinTheFolder", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", LocationRole::Folder,
     "may delete files within"},
    {"AWorldWritableFolder", L"O:BAD:(A;;FA;;;BA)(A;;0x1301ff;;;WD)", LocationRole::Folder,
     "may add files to, delete files within, delete or rename"},
    // An entry that only new files inherit gives nothing on the folder itself.
    {"ModifyForUsersOnlyInherited", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;0x1301bf;;;BU)",
     LocationRole::Folder, ""},
    {"ModifyForUsersInheritedAndHere", L"O:BAD:(A;;FA;;;BA)(A;OICI;0x1301bf;;;BU)",
     LocationRole::Folder, "may add files to"},
    {"CreatorOwnerEntryOnTheFolder", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;CO)", LocationRole::Folder, ""},
    // Adding files to a folder further up changes no file that loads.
    {"UsersAddFilesAbove", L"O:BAD:(A;;FA;;;BA)(A;;0x6;;;BU)", LocationRole::Above, ""},
    {"UsersDeleteTheFolderAbove", L"O:BAD:(A;;FA;;;BA)(A;;0x10000;;;BU)", LocationRole::Above,
     "may delete or rename \"C:\\kit\\x\""},
    {"UsersRenameWithinTheFolderAbove", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", LocationRole::Above,
     "replace the folders within"},
    // The system's own drive root: every user may create a folder there.
    {"DriveRootAsInstalled",
     L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
     L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)"
     L"(A;OICIIO;0x1301bf;;;AU)",
     LocationRole::Root, ""},
    {"UsersAddFilesToTheRoot", L"O:BAD:(A;;FA;;;BA)(A;;0x6;;;BU)", LocationRole::Root, ""},
    {"UsersRenameWithinTheRoot", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", LocationRole::Root,
     "replace the folders within"},
    {"EveryoneChangesTheRootsPermissions", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;WD)", LocationRole::Root,
     "may change the permissions of"},
    // A deny entry is not credited: the rule reports what it allows.
    {"AllowedDespiteADenyFirst", L"O:BAD:(D;;FA;;;BU)(A;;FA;;;BU)", LocationRole::File,
     "may change"},
    // OWNER RIGHTS are the owner's, who is an administrator here.
    {"OwnerRightsOfAnAdministrator", L"O:BAD:(A;;FA;;;OW)", LocationRole::File, ""},
};

class SafeLocationRule : public testing::TestWithParam<DescriptorCase> {};

TEST_P(SafeLocationRule, ReportsWhatAStandardUserCouldDo) {
    const DescriptorCase& row = GetParam();
    PSECURITY_DESCRIPTOR made = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1,
                                                                       &made, nullptr))
        << ::GetLastError();
    vyx::plain::UniqueLocalMemory<void> descriptor(made);
    PSID admin = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(kAdminAccount, &admin));
    vyx::plain::UniqueLocalMemory<void> adminOwned(admin);
    std::wstring found =
        vyxclient::StandardUserRights(descriptor.get(), row.role, L"C:\\kit\\x", [&](PSID sid) {
            return ::EqualSid(sid, adminOwned.get()) != FALSE;
        });
    std::string text(found.begin(), found.end());
    if (*row.want == '\0') {
        EXPECT_EQ(text, "");
    } else {
        EXPECT_NE(text.find(row.want), std::string::npos)
            << "want '" << row.want << "' in '" << text << "'";
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SafeLocationRule, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DescriptorCase>& info) {
                             return std::string(info.param.name);
                         });

struct PromptText {
    const wchar_t* text;
    bool safe;
};

TEST(PrintedCommands, HoldNoCharacterThatThePromptRewrites) {
    for (const PromptText& row : {
             PromptText{L"C:\\Program Files (x86)\\Vyx\\vyxfsa.dll", true},
             PromptText{L"C:\\alt%OS%x\\vyxfsa.dll", false},
             PromptText{L"C:\\a!b\\vyxfsa.dll", false},
             PromptText{L"C:\\a^b\\vyxfsa.dll", false},
             PromptText{L"C:\\a&calc\\vyxfsa.dll", false},
             PromptText{L"C:\\a|b\\vyxfsa.dll", false},
             PromptText{L"C:\\a<b", false},
             PromptText{L"C:\\a>b", false},
             PromptText{L"C:\\a\"b", false},
             PromptText{L"C:\\a\nb", false},
             PromptText{L"C:\\a\x1b[31mb", false},
             PromptText{L"C:\\caf\u00e9\\vyxfsa.dll", true},
         }) {
        EXPECT_EQ(vyxclient::PromptSafe(row.text), row.safe)
            << std::string(row.text, row.text + wcslen(row.text));
    }
}

} // namespace
} // namespace vyxtest
