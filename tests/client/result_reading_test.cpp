// The client's reading of what the agent returns: each method's result under
// that method's convention (success, not found, failure) and the name it is
// shown with; the key below HKEY_LOCAL_MACHINE that hklm-write names; and
// which failed creations the client tries once more.

#include "tools/client/agent_methods.h"
#include "tools/client/creation_deadline.h"
#include "tools/client/hklm_key.h"
#include "tools/client/result_text.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vyxclient::Command;
using vyxclient::Outcome;
using vyxtest::Hex;
using vyxtest::Narrow;

constexpr HRESULT Bare(DWORD code) {
    return static_cast<HRESULT>(code);
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Succeeded:
        return "succeeded";
    case Outcome::NotFound:
        return "not found";
    case Outcome::Failed:
        return "failed";
    }
    return "?";
}

TEST(ClientResultReading, EveryMethodUnderItsConvention) {
    const struct {
        Command command;
        HRESULT result;
        Outcome want;
        const wchar_t* wantName; // empty: the value has no name here
    } rows[] = {
        // Move_File and Copy_File: failures are HRESULTs of the Win32 facility.
        {Command::Move, S_OK, Outcome::Succeeded, L"S_OK"},
        {Command::Move, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Outcome::Failed,
         L"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
        {Command::Move, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), Outcome::Failed,
         L"HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)"},
        {Command::Move, E_INVALIDARG, Outcome::Failed, L"E_INVALIDARG"},
        {Command::Move, static_cast<HRESULT>(0x80070459), Outcome::Failed,
         L"HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)"},
        {Command::Move, S_FALSE, Outcome::Failed, L""},
        {Command::Move, Bare(ERROR_FILE_NOT_FOUND), Outcome::Failed, L""},
        {Command::Copy, S_OK, Outcome::Succeeded, L"S_OK"},
        {Command::Copy, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), Outcome::Failed,
         L"HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)"},
        {Command::Copy, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), Outcome::Failed,
         L"HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)"},
        {Command::Copy, E_FAIL, Outcome::Failed, L"E_FAIL"},
        {Command::Copy, S_FALSE, Outcome::Failed, L""},
        // Delete_File and Create_Folder: a failure is the bare, positive Win32 code.
        {Command::Delete, S_OK, Outcome::Succeeded, L"S_OK"},
        {Command::Delete, Bare(ERROR_FILE_NOT_FOUND), Outcome::Failed,
         L"ERROR_FILE_NOT_FOUND (bare Win32 error 2)"},
        {Command::Delete, Bare(ERROR_PATH_NOT_FOUND), Outcome::Failed,
         L"ERROR_PATH_NOT_FOUND (bare Win32 error 3)"},
        {Command::Delete, Bare(ERROR_ACCESS_DENIED), Outcome::Failed,
         L"ERROR_ACCESS_DENIED (bare Win32 error 5)"},
        {Command::Delete, S_FALSE, Outcome::Failed, L"ERROR_INVALID_FUNCTION (bare Win32 error 1)"},
        {Command::Delete, E_INVALIDARG, Outcome::Failed, L"E_INVALIDARG"},
        {Command::Delete, E_FAIL, Outcome::Failed, L"E_FAIL"},
        {Command::MakeFolder, S_OK, Outcome::Succeeded, L"S_OK"},
        {Command::MakeFolder, Bare(ERROR_ALREADY_EXISTS), Outcome::Failed,
         L"ERROR_ALREADY_EXISTS (bare Win32 error 183)"},
        {Command::MakeFolder, Bare(ERROR_PATH_NOT_FOUND), Outcome::Failed,
         L"ERROR_PATH_NOT_FOUND (bare Win32 error 3)"},
        {Command::MakeFolder, static_cast<HRESULT>(0x80070459), Outcome::Failed,
         L"HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)"},
        // CheckWhetherFileExists: only 2, 3 and S_FALSE (failed without an
        // error code) say the path is not there; any other code is a failure
        // to examine it.
        {Command::Exists, S_OK, Outcome::Succeeded, L"S_OK"},
        {Command::Exists, Bare(ERROR_FILE_NOT_FOUND), Outcome::NotFound,
         L"ERROR_FILE_NOT_FOUND (bare Win32 error 2)"},
        {Command::Exists, Bare(ERROR_PATH_NOT_FOUND), Outcome::NotFound,
         L"ERROR_PATH_NOT_FOUND (bare Win32 error 3)"},
        {Command::Exists, S_FALSE, Outcome::NotFound, L"S_FALSE"},
        {Command::Exists, Bare(ERROR_FILENAME_EXCED_RANGE), Outcome::Failed,
         L"ERROR_FILENAME_EXCED_RANGE (bare Win32 error 206)"},
        {Command::Exists, Bare(ERROR_INVALID_NAME), Outcome::Failed,
         L"ERROR_INVALID_NAME (bare Win32 error 123)"},
        {Command::Exists, Bare(ERROR_ACCESS_DENIED), Outcome::Failed,
         L"ERROR_ACCESS_DENIED (bare Win32 error 5)"},
        {Command::Exists, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Outcome::Failed,
         L"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
        {Command::Exists, E_INVALIDARG, Outcome::Failed, L"E_INVALIDARG"},
        {Command::Exists, E_FAIL, Outcome::Failed, L"E_FAIL"},
        // WriteStrValToHKLM: S_OK or E_FAIL, whatever the registry said.
        {Command::HklmWrite, S_OK, Outcome::Succeeded, L"S_OK"},
        {Command::HklmWrite, E_FAIL, Outcome::Failed, L"E_FAIL"},
        {Command::HklmWrite, E_INVALIDARG, Outcome::Failed, L"E_INVALIDARG"},
        {Command::HklmWrite, S_FALSE, Outcome::Failed, L""},
        {Command::HklmWrite, Bare(ERROR_ACCESS_DENIED), Outcome::Failed, L""},
    };
    for (const auto& row : rows) {
        const vyxclient::AgentMethod* method = vyxclient::FindAgentMethod(row.command);
        ASSERT_NE(method, nullptr) << "command " << static_cast<int>(row.command);
        SCOPED_TRACE(Narrow(method->name) + " returned " + Hex(static_cast<DWORD>(row.result)));
        const Outcome got = vyxclient::Interpret(method->convention, row.result);
        EXPECT_EQ(got, row.want) << "read as " << OutcomeName(got) << ", want "
                                 << OutcomeName(row.want);
        EXPECT_EQ(Narrow(vyxclient::ResultName(method->convention, row.result)),
                  Narrow(row.wantName));
    }
}

TEST(ClientResultReading, TheExistenceCheckSaysInWordsThatItFailedWithoutAnErrorCode) {
    const vyxclient::AgentMethod* method = vyxclient::FindAgentMethod(Command::Exists);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(Narrow(vyxclient::DescribeResult(method->convention, S_FALSE)),
              "0x00000001 S_FALSE: The check failed without an error code.");
}

// The root's name is taken off only as a whole path part: a key whose first
// part merely begins with it is a key of that name below the root.
TEST(ClientHklmKey, TheRootNameComesOffOnlyBeforeABackslashOrAlone) {
    const struct {
        const wchar_t* key;
        const wchar_t* want;
    } rows[] = {
        {L"SOFTWARE\\Vyx", L"SOFTWARE\\Vyx"},
        {L"HKLM\\SOFTWARE\\Vyx", L"SOFTWARE\\Vyx"},
        {L"hklm\\SOFTWARE", L"SOFTWARE"},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vyx", L"SOFTWARE\\Vyx"},
        {L"hkey_local_machine\\x", L"x"},
        {L"HKLMTools\\X", L"HKLMTools\\X"},
        {L"hklmTools", L"hklmTools"},
        {L"HKEY_LOCAL_MACHINETools\\X", L"HKEY_LOCAL_MACHINETools\\X"},
        {L"HKLM_Tools\\X", L"HKLM_Tools\\X"},
        {L"HKLM", L""},
        {L"HKLM\\", L""},
        {L"HKEY_LOCAL_MACHINE", L""},
        {L"HKEY_LOCAL_MACHINE\\", L""},
        {L"SOFTWARE\\HKLM\\x", L"SOFTWARE\\HKLM\\x"},
        {L"HKCU\\Software", L"HKCU\\Software"},
        {L"", L""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Narrow(vyxclient::KeyBelowLocalMachine(row.key)), Narrow(row.want))
            << "key " << Narrow(row.key);
    }
}

// Only a creation through the surrogate that failed with E_NOINTERFACE after
// the platform's wait for the surrogate, with both marshaler lines present, is
// tried once more: a missing marshaler fails the same way at once, and no
// other failure is the platform's wait.
TEST(ClientCreationRetry, OnlyTheSurrogateWaitRunningOutIsTriedOnceMore) {
    using vyxclient::FailedCreation;
    constexpr DWORD kWait = vyxclient::kSurrogateWaitMilliseconds;
    const struct {
        const char* name;
        FailedCreation creation;
        bool retried;
    } rows[] = {
        {"E_NOINTERFACE after the platform's 30 s", {E_NOINTERFACE, 30300, true, true}, true},
        {"E_NOINTERFACE at the limit", {E_NOINTERFACE, kWait, true, true}, true},
        {"E_NOINTERFACE just under the limit", {E_NOINTERFACE, kWait - 1, true, true}, false},
        {"E_NOINTERFACE at once (a missing marshaler)", {E_NOINTERFACE, 1100, true, true}, false},
        {"E_NOINTERFACE after 30 s, a marshaler line missing",
         {E_NOINTERFACE, 30300, true, false},
         false},
        {"E_NOINTERFACE after 30 s in process", {E_NOINTERFACE, 30300, false, true}, false},
        {"the server could not start", {CO_E_SERVER_EXEC_FAILURE, 30300, true, true}, false},
        {"not registered", {REGDB_E_CLASSNOTREG, 30300, true, true}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vyxclient::IsSurrogateWaitRunOut(row.creation), row.retried) << row.name;
    }
}

} // namespace
