// doctor's checks called in this process, against the prefix's real registry
// and the built DLL: what a report cannot show, such as a key handle left open
// on a read path, and the verdict on what the agent really answers.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/registered_server.h"
#include "tests/support/test_support.h"
#include "tools/client/doctor_checks.h"
#include "tools/client/doctor_live.h"

namespace vyxtest {
namespace {

using vyxclient::Check;
using vyxclient::CheckList;
using vyxclient::Verdict;

// The handles open in this process. Wine's GetProcessHandleCount answers 0, so
// every handle value in the range that the process uses is asked about.
DWORD HandleCount() {
    DWORD count = 0, flags = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

void CheckEveryView() {
    vyxclient::MendContext context = vyxclient::MakeMendContext();
    CheckList checks = vyxclient::CheckClassRegistration(
        vyxclient::ClassesRegistry(vyxclient::RegistryView::Bits32), context);
    EXPECT_FALSE(checks.empty());
    EXPECT_FALSE(vyxclient::CheckSixtyFourBitView(context).empty());
}

// Every key and file the checks open is closed again, on the paths of a
// registration that is whole and of one that is missing.
TEST(DoctorChecks, LeaveNoHandleOpen) {
    ComApartment apartment;
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        RegistryRestorePoint restore(HKEY_CLASSES_ROOT, ServerKeys());
        ASSERT_EQ(Hex(CallRegistrationExport(BuiltDllPath(), registered)), Hex(S_OK));
        // The first round opens what stays open for the process (the
        // predefined keys' handles, the loaded modules).
        CheckEveryView();
        DWORD before = HandleCount();
        for (int round = 0; round < 3; ++round) {
            CheckEveryView();
        }
        EXPECT_EQ(HandleCount(), before) << "handles left open by three rounds of checks";
    }
}

struct LiveCase {
    const char* name;
    std::wstring probe;
    Verdict want;
    const char* wantFound;
};

// CheckWhetherFileExists hands a missing path back as the bare Win32 code 2, a
// positive value that SUCCEEDED() takes for success: only S_OK passes.
TEST(DoctorLive, OnlyAFoundPathPasses) {
    ComApartment apartment;
    RegisteredAgent registration;
    ASSERT_EQ(Hex(registration.result()), Hex(S_OK));
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    for (const LiveCase& row : {
             LiveCase{"SystemFolder", system, Verdict::Ok, "returned 0x00000000 S_OK"},
             LiveCase{"MissingFile", std::wstring(system) + L"\\no-such-file.vyx", Verdict::Failure,
                      "returned 0x00000002"},
             LiveCase{"MissingFolder", std::wstring(system) + L"\\no-such-folder\\x",
                      Verdict::Failure, "returned 0x00000003"},
         }) {
        for (DWORD context : {DWORD{CLSCTX_INPROC_SERVER}, DWORD{CLSCTX_LOCAL_SERVER}}) {
            Check check = vyxclient::TryAgent(L"probe", context, row.probe, {});
            std::string found = Narrow(check.found, CP_UTF8);
            EXPECT_EQ(static_cast<int>(check.verdict), static_cast<int>(row.want))
                << row.name << " in context " << context << ": " << found;
            EXPECT_NE(found.find(row.wantFound), std::string::npos)
                << row.name << ": want '" << row.wantFound << "' in " << found;
        }
    }
}

} // namespace
} // namespace vyxtest
