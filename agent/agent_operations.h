#pragma once
// The agent's six operations: each converts its string arguments to the 8-bit
// code page that its Win32 call reads, makes that call and maps the outcome to
// the result that clients rely on. The agent object's slots 7 to 12 forward to these.

#include <windows.h>
#include <oleauto.h>

namespace vyx::agent {

HRESULT Move_File(BSTR sourceName, BSTR destName, long lFlags);
HRESULT Create_Folder(BSTR newFolderName);
HRESULT Delete_File(BSTR fileName);
HRESULT Copy_File(BSTR sourceName, BSTR destName, long bFailIfExists);
HRESULT CheckWhetherFileExists(BSTR fileName);
HRESULT WriteStrValToHKLM(BSTR keyName, BSTR valueName, BSTR value);

} // namespace vyx::agent
