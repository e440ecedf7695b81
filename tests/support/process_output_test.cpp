// The harness reads what a program printed even while a process that the
// program started still holds the output file: under Wine the desktop closes a
// second after its last user leaves, and the next program that needs it starts
// explorer.exe /desktop, which keeps a duplicate of that program's standard
// error until the desktop closes again.

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/plain_owners.h"
#include "tests/support/test_support.h"

namespace vyxtest {
namespace {

// The processes of explorer.exe, the desktop's, that run in the prefix.
std::vector<DWORD> DesktopProcesses() {
    std::vector<DWORD> found;
    vyx::plain::UniqueHandle processes(
        vyx::plain::WithoutInvalidHandle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
    if (!processes) {
        ADD_FAILURE() << "no process snapshot: " << ::GetLastError();
        return found;
    }
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(processes.get(), &entry); more;
         more = ::Process32Next(processes.get(), &entry)) {
        if (::lstrcmpiA(entry.szExeFile, "explorer.exe") == 0) {
            found.push_back(entry.th32ProcessID);
        }
    }
    return found;
}

// check-process-output runs this program once the desktop that the prefix's
// boot opened has closed.
TEST(ProcessOutput, IsReadWhileTheDesktopProcessThatTheProgramStartedHoldsIt) {
    ASSERT_TRUE(DesktopProcesses().empty()) << "the desktop is open: the row would show nothing";
    // The client creates a COM apartment, whose window needs the desktop.
    ProcessRun run = RunProcessWithOutput("\"" + ProgramDirectory() +
                                          "\\vyxfsa-client.exe\" --inproc exists C:\\");
    EXPECT_FALSE(DesktopProcesses().empty()) << "the program started no desktop process";
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    EXPECT_NE(run.output.find("cannot create the agent in process (--inproc): 0x80040154"),
              std::string::npos)
        << "output:\n"
        << run.output;
}

} // namespace
} // namespace vyxtest
