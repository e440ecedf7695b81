#pragma once
// What the client can tell about a failed call from the names it passed, as
// this process sees them, and the step that comes next: which of two names a
// failure is about, a folder given to a method that works on files, a move
// onto a name that exists. Nothing it says changes anything.

#include "tools/client/command_line.h"

#include <windows.h>

#include <string>
#include <vector>

namespace vyxclient {

// Empty when there is nothing to add to the result. `sent` are the names the
// agent received, in order.
std::wstring ExplainFailure(Command command, HRESULT result, const std::vector<std::wstring>& sent);

// A warning for a name that holds a quotation mark, which no file name can
// hold; empty for any other name.
std::wstring QuotedNameWarning(const std::wstring& name);

// A warning for a name that begins with a drive letter and a colon followed by
// anything but \ or / ("C:data"): a name relative to that drive's current
// folder, most often a path whose backslashes the shell took; else empty.
std::wstring DriveRelativeWarning(const std::wstring& name);

} // namespace vyxclient
