' cscript //nologo script-calls.vbs PATH ROUNDS BATCH_SECONDS FIRST_ROUND
' The agent called from a script host, late bound as every script calls it,
' beside the script host's own FileSystemObject.FileExists on the same name:
' each round one batch of each, the order turning every round, one sample line
' per batch in vyxfsa-bench's format (sample, workload, round, seconds each),
' written with WScript.Echo: Wine's script host writes nothing through StdOut.
Option Explicit

Dim path, rounds, batchSeconds, firstRound
path = WScript.Arguments(0)
rounds = CInt(WScript.Arguments(1))
batchSeconds = CDbl(WScript.Arguments(2))
firstRound = CInt(WScript.Arguments(3))

Dim agent, files
Set agent = CreateObject("Vyxfsa.VYXEFSAgent")
Set files = CreateObject("Scripting.FileSystemObject")

' Seconds for `count` calls of one workload; a failed call ends the script.
Function TimeBatch(workload, count)
    Dim start, index, found
    start = Timer
    If workload = 0 Then
        For index = 1 To count
            agent.CheckWhetherFileExists path
        Next
    Else
        For index = 1 To count
            found = files.FileExists(path)
        Next
        If Not found Then
            WScript.Echo "script-calls: FileExists does not find " & path
            WScript.Quit 1
        End If
    End If
    TimeBatch = Timer - start
End Function

' A batch grows until it takes an eighth of the wanted time, then is scaled to it.
Function Calibrate(workload)
    Dim count, seconds
    count = 16
    Do
        seconds = TimeBatch(workload, count)
        If seconds >= batchSeconds / 8 Then Exit Do
        count = count * 4
    Loop
    Calibrate = CLng(count * batchSeconds / seconds) + 1
End Function

Dim names, counts(1), round, turn, workload, seconds
names = Array("script.CheckWhetherFileExists", "script.FileSystemObject.FileExists")
For workload = 0 To 1
    counts(workload) = Calibrate(workload)
    WScript.Echo "note" & vbTab & names(workload) & ".iterations" & vbTab & counts(workload)
Next
For round = 0 To rounds - 1
    For turn = 0 To 1
        workload = (round + turn) Mod 2
        seconds = TimeBatch(workload, counts(workload))
        ' A stall while calibrating (a busy machine) leaves a count whose batch
        ' is too short for Timer to see, and a sample of 0: grow it, time again.
        Do While seconds < batchSeconds / 8
            counts(workload) = counts(workload) * 4
            seconds = TimeBatch(workload, counts(workload))
        Loop
        ' Written with a decimal point whatever the locale.
        WScript.Echo "sample" & vbTab & names(workload) & vbTab & (firstRound + round) _
            & vbTab & Replace(CStr(seconds / counts(workload)), ",", ".")
    Next
Next
