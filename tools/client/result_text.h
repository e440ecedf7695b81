#pragma once
// What an HRESULT from the agent means. The agent's methods do not share one
// result convention: Move_File and Copy_File report Win32 errors as failure
// HRESULTs, while Create_Folder, Delete_File and CheckWhetherFileExists hand
// back the bare Win32 error code, a positive value that SUCCEEDED() accepts.
// Every reading of a result goes through the method's convention.

#include <windows.h>

#include <string>

namespace vyxclient {

enum class ResultConvention {
    Hresult,        // S_OK, or a failure HRESULT (a Win32 error e as 0x80070000 | e)
    BareWin32,      // S_OK, or the bare Win32 error code (positive: a failure all the same)
    ExistenceCheck, // S_OK: found; 2, 3 or S_FALSE: not found; any other code: not examined
    FailOnly,       // S_OK or E_FAIL, the registry's own error is not passed on
};

enum class Outcome { Succeeded, Failed, NotFound };

Outcome Interpret(ResultConvention convention, HRESULT result);

// "0x000000B7"
std::wstring HexCode(HRESULT result);
// "ERROR_ALREADY_EXISTS (bare Win32 error 183)", "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)",
// "E_FAIL"; empty when the value has no name here.
std::wstring ResultName(ResultConvention convention, HRESULT result);
// The platform's message text for the value as the convention reads it; an
// insert in the text ("%1") names the subject, the file the failure is about.
std::wstring ResultMessage(ResultConvention convention, HRESULT result,
                           const std::wstring& subject = {});
// "0x000000B7 ERROR_ALREADY_EXISTS (bare Win32 error 183): Cannot create a file ..."
std::wstring DescribeResult(ResultConvention convention, HRESULT result,
                            const std::wstring& subject = {});

// HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION): the agent, or registration,
// refused a name that the system's ANSI code page cannot carry exactly.
constexpr HRESULT kNotRepresentable = static_cast<HRESULT>(0x80070459u);

// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE): the agent refused a name
// longer than the system's "A" functions can carry (or, from Move_File and
// Copy_File, the system itself refused a name too long).
constexpr HRESULT kNameTooLong = static_cast<HRESULT>(0x800700CEu);

// The longest name the agent accepts, in bytes of its ANSI form.
constexpr size_t kLongestNameBytes = 32767;

// The length of `text` in bytes of the system's ANSI code page.
size_t AnsiBytes(const std::wstring& text);

// "the name "C:\sb\decoy.txtaa…" (65551 bytes) is longer than the system can
// carry; nothing was changed": the name shortened to its start.
std::wstring TooLongText(const std::wstring& name);

// True when `text` comes back unchanged from the system's ANSI code page.
bool ConvertsExactly(const std::wstring& text);

// "<what> cannot be represented exactly in the system code page 1252; nothing was changed"
std::wstring NotRepresentableText(const std::wstring& what);

} // namespace vyxclient
