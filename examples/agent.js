// Uses the VYX Elevated FS Assistant late bound, through IDispatch, from JScript.
//
//   cscript //nologo agent.js SANDBOX [KEY]
//
// Works in the folder SANDBOX (which must exist) and writes one value under
// HKEY_LOCAL_MACHINE\KEY (default SOFTWARE\VyxfsaSamples\JScript). The agent must be
// registered (regsvr32 vyxfsa.dll, or vyxfsa-client register). The value stays; remove it
// with reg delete HKLM\KEY /f.
//
// A failure HRESULT of a method arrives as an exception whose number is the HRESULT
// (negative: use number >>> 0 to read it as unsigned). The bare Win32 codes with which
// Create_Folder, Delete_File and CheckWhetherFileExists report their failures are
// positive, and IDispatch turns them into success: check the effect of those three.
//
// Exit status: 0 when every step behaved as documented, 1 otherwise, 2 for bad arguments.

var args = WScript.Arguments;
if (args.length < 1 || args.length > 2) {
    WScript.Echo("usage: cscript //nologo agent.js SANDBOX [KEY]");
    WScript.Quit(2);
}
var sandbox = args(0);
var keyName = args.length == 2 ? args(1) : "SOFTWARE\\VyxfsaSamples\\JScript";
var fso = new ActiveXObject("Scripting.FileSystemObject");
var shell = new ActiveXObject("WScript.Shell");
var failures = 0;

// The agent runs in the 32-bit surrogate, so HKLM\SOFTWARE is for it the 32-bit view
// of a 64-bit system. A 64-bit script host (the default one there) reads the 64-bit
// view, and sees the 32-bit one only below SOFTWARE\Wow6432Node; WScript.Shell cannot
// ask for a view. A C or C++ client opens the key with KEY_WOW64_32KEY instead.
function agentKeyPath(name) {
    if (name.substr(0, 9).toUpperCase() == "SOFTWARE\\" &&
        shell.Environment("PROCESS")("PROCESSOR_ARCHITECTURE") == "AMD64") {
        return "HKLM\\SOFTWARE\\Wow6432Node\\" + name.substr(9);
    }
    return "HKLM\\" + name;
}

function hexCode(number) {
    var text = (number >>> 0).toString(16).toUpperCase();
    while (text.length < 8) text = "0" + text;
    return "0x" + text;
}

// Makes one call and reports its result and whether it and the effect are as expected.
function step(what, call, wantResult, effect) {
    var got = 0;
    try {
        call();
    } catch (e) {
        got = e.number >>> 0;
    }
    var effectOk = effect();
    if (got == wantResult && effectOk) {
        WScript.Echo("ok       " + what + " -> " + hexCode(got));
    } else {
        WScript.Echo("UNEXPECTED " + what + " -> " + hexCode(got) + ", want " +
                     hexCode(wantResult) + ", effect " + effectOk);
        failures++;
    }
}

var agent;
try {
    agent = new ActiveXObject("Vyxfsa.VYXEFSAgent");
} catch (e) {
    WScript.Echo("cannot create Vyxfsa.VYXEFSAgent: " + hexCode(e.number) + " " + e.description);
    WScript.Quit(1);
}

var folder = sandbox + "\\js";
var note = folder + "\\note.txt";
var copy = folder + "\\copy.txt";
var moved = folder + "\\moved.txt";

step("Create_Folder " + folder, function () { agent.Create_Folder(folder); }, 0,
     function () { return fso.FolderExists(folder); });
step("Create_Folder again (bare 183 is lost)", function () { agent.Create_Folder(folder); }, 0,
     function () { return fso.FolderExists(folder); });

var stream = fso.CreateTextFile(note, true);
stream.WriteLine("written by agent.js");
stream.Close();

step("Copy_File note.txt copy.txt", function () { agent.Copy_File(note, copy, 0); }, 0,
     function () { return fso.FileExists(copy); });
step("Copy_File with bFailIfExists onto copy.txt", function () { agent.Copy_File(note, copy, 1); },
     0x80070050, function () { return fso.FileExists(copy); });
step("Move_File copy.txt moved.txt", function () { agent.Move_File(copy, moved, 0); }, 0,
     function () { return fso.FileExists(moved) && !fso.FileExists(copy); });
step("Move_File of the missing copy.txt", function () { agent.Move_File(copy, moved, 0); },
     0x80070002, function () { return fso.FileExists(moved); });
step("CheckWhetherFileExists moved.txt", function () { agent.CheckWhetherFileExists(moved); }, 0,
     function () { return fso.FileExists(moved); });
step("Delete_File moved.txt", function () { agent.Delete_File(moved); }, 0,
     function () { return !fso.FileExists(moved); });

var stored = "";
step("WriteStrValToHKLM " + keyName + " Greeting",
     function () { agent.WriteStrValToHKLM(keyName, "Greeting", "hello from JScript"); }, 0,
     function () {
         // RegRead throws for a missing value: after a refused write, there is none.
         try {
             stored = shell.RegRead(agentKeyPath(keyName) + "\\Greeting");
         } catch (e) {
             stored = "";
         }
         return stored == "hello from JScript";
     });
WScript.Echo("         HKLM\\" + keyName + "\\Greeting = " + stored);

fso.DeleteFile(note);
fso.DeleteFolder(folder);
agent = null;

if (failures == 0) {
    WScript.Echo("all steps behaved as documented");
    WScript.Quit(0);
}
WScript.Echo(failures + " step(s) did not behave as documented");
WScript.Quit(1);
