' Uses the VYX Elevated FS Assistant late bound, through IDispatch, from VBScript.
'
'   cscript //nologo agent.vbs SANDBOX [KEY]
'
' Works in the folder SANDBOX (which must exist) and writes one value under
' HKEY_LOCAL_MACHINE\KEY (default SOFTWARE\VyxfsaSamples\VBScript). The agent must be
' registered (regsvr32 vyxfsa.dll, or vyxfsa-client register). The value stays; remove it
' with reg delete HKLM\KEY /f.
'
' What late binding does to the results: a method's failure HRESULT arrives as
' Err.Number (&H80070002 for a missing file), but the bare Win32 codes with which
' Create_Folder, Delete_File and CheckWhetherFileExists report their failures are
' positive values, and IDispatch turns every positive result into success. A script
' therefore sees those three methods succeed whatever happened, and checks the
' effect itself (here with Scripting.FileSystemObject).
'
' Exit status: 0 when every step behaved as documented, 1 otherwise, 2 for bad arguments.

Option Explicit

Dim sandbox, keyName, agent, fso, shell, failures
failures = 0

If WScript.Arguments.Count < 1 Or WScript.Arguments.Count > 2 Then
    WScript.Echo "usage: cscript //nologo agent.vbs SANDBOX [KEY]"
    WScript.Quit 2
End If
sandbox = WScript.Arguments(0)
keyName = "SOFTWARE\VyxfsaSamples\VBScript"
If WScript.Arguments.Count = 2 Then keyName = WScript.Arguments(1)

Set fso = CreateObject("Scripting.FileSystemObject")
Set shell = CreateObject("WScript.Shell")

' The agent runs in the 32-bit surrogate, so HKLM\SOFTWARE is for it the 32-bit view
' of a 64-bit system. A 64-bit script host (the default one there) reads the 64-bit
' view, and sees the 32-bit one only below SOFTWARE\Wow6432Node; WScript.Shell cannot
' ask for a view. A C or C++ client opens the key with KEY_WOW64_32KEY instead.
Function AgentKeyPath(name)
    AgentKeyPath = "HKLM\" & name
    If UCase(Left(name, 9)) = "SOFTWARE\" And _
            shell.Environment("PROCESS")("PROCESSOR_ARCHITECTURE") = "AMD64" Then
        AgentKeyPath = "HKLM\SOFTWARE\Wow6432Node\" & Mid(name, 10)
    End If
End Function

Function HexCode(number)
    HexCode = "0x" & Right("0000000" & Hex(number), 8)
End Function

' Reports one call: what Err.Number said, and whether that and the effect are as expected.
' Err.Number is passed in as the first argument, read before anything else runs.
Sub Check(what, got, wantError, effectOk)
    Err.Clear
    If got = wantError And effectOk Then
        WScript.Echo "ok       " & what & " -> " & HexCode(got)
    Else
        WScript.Echo "UNEXPECTED " & what & " -> " & HexCode(got) & ", want " & HexCode(wantError) _
            & ", effect " & effectOk
        failures = failures + 1
    End If
End Sub

On Error Resume Next

Set agent = CreateObject("Vyxfsa.VYXEFSAgent")
If Err.Number <> 0 Then
    WScript.Echo "cannot create Vyxfsa.VYXEFSAgent: " & HexCode(Err.Number) & " " & Err.Description
    WScript.Quit 1
End If

Dim folder, note, copy, moved
folder = sandbox & "\vbs"
note = folder & "\note.txt"
copy = folder & "\copy.txt"
moved = folder & "\moved.txt"

agent.Create_Folder folder
Check "Create_Folder " & folder, Err.Number, 0, fso.FolderExists(folder)

' Fails with the bare code 183 (ERROR_ALREADY_EXISTS), which late binding reports as success.
agent.Create_Folder folder
Check "Create_Folder again (bare 183 is lost)", Err.Number, 0, fso.FolderExists(folder)

fso.CreateTextFile(note, True).WriteLine "written by agent.vbs"

agent.Copy_File note, copy, 0
Check "Copy_File note.txt copy.txt", Err.Number, 0, fso.FileExists(copy)

agent.Copy_File note, copy, 1
Check "Copy_File with bFailIfExists onto copy.txt", Err.Number, &H80070050, fso.FileExists(copy)

agent.Move_File copy, moved, 0
Check "Move_File copy.txt moved.txt", Err.Number, 0, fso.FileExists(moved) And Not fso.FileExists(copy)

agent.Move_File copy, moved, 0
Check "Move_File of the missing copy.txt", Err.Number, &H80070002, fso.FileExists(moved)

' Through IDispatch this cannot tell a missing file from an existing one.
agent.CheckWhetherFileExists moved
Check "CheckWhetherFileExists moved.txt", Err.Number, 0, fso.FileExists(moved)

agent.Delete_File moved
Check "Delete_File moved.txt", Err.Number, 0, Not fso.FileExists(moved)

Dim result, stored
agent.WriteStrValToHKLM keyName, "Greeting", "hello from VBScript"
result = Err.Number
Err.Clear
stored = shell.RegRead(AgentKeyPath(keyName) & "\Greeting")
Check "WriteStrValToHKLM " & keyName & " Greeting", result, 0, stored = "hello from VBScript"
WScript.Echo "         HKLM\" & keyName & "\Greeting = " & stored

fso.DeleteFile note
fso.DeleteFolder folder
Set agent = Nothing

If failures = 0 Then
    WScript.Echo "all steps behaved as documented"
    WScript.Quit 0
End If
WScript.Echo failures & " step(s) did not behave as documented"
WScript.Quit 1
