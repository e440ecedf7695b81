@echo off
rem vyxfsa self-check, for a machine where the agent is installed (the kit's
rem packages, or regsvr32 of the kit's DLL). Run it from a command prompt that is
rem NOT elevated, once as a standard user and once as an administrator:
rem
rem     selfcheck.cmd
rem
rem It prints one line per check, in this order, then a summary:
rem   doctor       vyxfsa-client doctor --strict, from the 32-bit client and, on a
rem                64-bit system, from the 64-bit one;
rem   elevation    a creation through the elevation moniker, and which prompt the
rem                account sees, or that the system has no moniker, or that the
rem                prompt was declined;
rem   operations   the six operations through the elevated agent (the kit's C++
rem                sample, 32-bit and 64-bit), and through both script hosts
rem                (VBScript and JScript, in each host the system has), on a scratch
rem                folder and on HKLM\SOFTWARE\VyxfsaSelfcheck, every result and
rem                effect checked;
rem   search order the clients' DLLs taken from the system folder, not from the
rem                client's own;
rem   account      a standard user's process or an administrator's in
rem                admin-approval mode (whoami /groups);
rem   registry view, folders
rem                what doctor found in each registry view and for the DLL's files
rem                and folders;
rem   left behind  the scratch folder and the key removed.
rem
rem Exit status: 0 no check failed, 1 a check failed, 3 the prompt was declined
rem (nothing elevated was checked). It uses only the kit's programs and the
rem system's own (reg, find, whoami, cscript), named by full path.
rem
rem Every path is quoted, and nothing a program printed is ever expanded into a
rem command line of this script: captured output is only matched with find and
rem printed with find or type. Delayed expansion stays off, so a ! in a folder
rem name is an ordinary character.

setlocal enableextensions disabledelayedexpansion

set "kit=%~dp0"
set "system=%SystemRoot%\System32"
set "reg=%system%\reg.exe"
set "find=%system%\find.exe"
set "whoami=%system%\whoami.exe"
set "client32=%kit%bin\vyxfsa-client.exe"
set "client64=%kit%bin\x64\vyxfsa-client.exe"
set "sample32=%kit%bin\vyxfsa-example.exe"
set "sample64=%kit%bin\x64\vyxfsa-example.exe"
set "vbs=%kit%examples\agent.vbs"
set "js=%kit%examples\agent.js"
rem The agent runs in the 32-bit surrogate: its HKLM\SOFTWARE is the 32-bit view.
set "key=SOFTWARE\VyxfsaSelfcheck"
set "n_ok=0"
set "n_warning=0"
set "n_failure=0"
set "n_skipped=0"
set "declined="

rem A 64-bit system: this cmd is 64-bit, or a 32-bit one under WOW64.
set "wide="
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" set "wide=yes"
if /i "%PROCESSOR_ARCHITECTURE%"=="ARM64" set "wide=yes"
if defined PROCESSOR_ARCHITEW6432 set "wide=yes"
rem The script hosts: the 32-bit one, and on a 64-bit system the 64-bit one,
rem which a 32-bit cmd reaches through Sysnative.
set "cscript32=%system%\cscript.exe"
set "cscript64="
if not defined wide goto hosts_known
set "cscript32=%SystemRoot%\SysWOW64\cscript.exe"
set "cscript64=%system%\cscript.exe"
if defined PROCESSOR_ARCHITEW6432 set "cscript64=%SystemRoot%\Sysnative\cscript.exe"
:hosts_known
rem The agent's view of HKLM\SOFTWARE, for reg: the 32-bit one on a 64-bit system.
set "view="
if defined wide set "view=/reg:32"

echo vyxfsa self-check @PROJECT_VERSION@
if not exist "%client32%" (
    echo failure  kit: bin\vyxfsa-client.exe is not beside selfcheck.cmd: run the selfcheck.cmd of an unpacked kit
    exit /b 1
)

rem The scratch folder, in this account's own temporary folder.
set "tries=0"
:pick_scratch
set /a tries+=1
set "scratch=%TEMP%\vyxfsa-selfcheck-%RANDOM%%RANDOM%"
if exist "%scratch%" if %tries% lss 20 goto pick_scratch
mkdir "%scratch%" 2>nul
if not exist "%scratch%\" (
    echo failure  scratch: no scratch folder could be made in the TEMP folder
    exit /b 1
)
rem A key that an earlier run left (a standard user cannot delete it) would
rem answer for this run's writes: each run writes below a key of its own.
set "runkey=%key%\run%RANDOM%%RANDOM%"

rem The account first, since what the elevation line means depends on it.
set "account=unknown"
"%whoami%" /groups /fo csv /nh >"%scratch%\whoami.txt" 2>&1
rem (Only "if errorlevel" after each command: Wine's cmd runs the command after
rem && and || whatever the status.)
"%find%" "S-1-16-8192" <"%scratch%\whoami.txt" >nul 2>&1
if not errorlevel 1 set "account=standard"
"%find%" "S-1-5-32-544" <"%scratch%\whoami.txt" >nul 2>&1
if not errorlevel 1 if "%account%"=="standard" set "account=approval"
"%find%" "S-1-16-12288" <"%scratch%\whoami.txt" >nul 2>&1
if not errorlevel 1 set "account=elevated"
"%find%" "S-1-16-16384" <"%scratch%\whoami.txt" >nul 2>&1
if not errorlevel 1 set "account=elevated"

rem 1. doctor --strict, from each client.
rem Paths go to the subroutines in variables, never as arguments of call,
rem which would expand any percent sign in them a second time.
set "program=%client32%"
call :doctor 32
set "program=%client64%"
if defined wide call :doctor 64

rem 2. The elevation moniker.
"%client32%" --elevated --timeout 300 exists "%SystemRoot%" >"%scratch%\elevation.txt" 2>"%scratch%\elevation-error.txt"
set "status=%errorlevel%"
call :elevation

rem 3 and 4. The six operations: the C++ sample, elevated, 32-bit then 64-bit.
if defined declined (
    call :say skipped "operations [32-bit client]: the prompt was declined, so nothing ran elevated"
) else (
    set "program=%sample32%"
    call :sample 32 Cpp32
)
if not defined wide (
    call :say skipped "operations [64-bit client]: a 32-bit system"
) else if defined declined (
    call :say skipped "operations [64-bit client]: the prompt was declined, so nothing ran elevated"
) else (
    set "program=%sample64%"
    call :sample 64 Cpp64
)
rem The script hosts create the agent themselves (CreateObject), without elevation.
set "program=%cscript32%"
set "script=%vbs%"
call :script "VBScript 32-bit host" vbs VBScript32
set "script=%js%"
call :script "JScript 32-bit host" js JScript32
set "program=%cscript64%"
set "script=%vbs%"
if defined wide call :script "VBScript 64-bit host" vbs VBScript64
set "script=%js%"
if defined wide call :script "JScript 64-bit host" js JScript64

rem The clients' DLLs come from the system folder: files named as DLLs that a
rem program may look for in its own folder first, none of them a DLL, beside a
rem copy of each client.
set "program=%client32%"
call :search_order 32 --inproc
set "program=%client64%"
if defined wide call :search_order 64 --local

rem 5. The account.
if "%account%"=="standard" call :say ok "account: a standard user, unelevated - medium mandatory level, not in Administrators; elevation asks for an administrator's name and password - over the shoulder; run it again as an administrator"
if "%account%"=="approval" call :say ok "account: an administrator in admin-approval mode, unelevated - medium mandatory level, Administrators for deny only; elevation asks for consent; run it again as a standard user"
if "%account%"=="elevated" call :say warning "account: this prompt is elevated - high mandatory level - so no prompt could show and the script hosts ran elevated; run it from a prompt that is not elevated"
if "%account%"=="unknown" call :say skipped "account: whoami /groups names no mandatory level - not Windows' whoami - so the account cannot be told"

rem 6. What doctor found, view by view, and for the files and folders.
call :views 32
if defined wide call :views 64

rem Nothing left behind: the scratch folder and the key, with those of
rem earlier runs that could not be removed.
call :cleanup

echo summary: %n_ok% ok, %n_warning% warning(s), %n_failure% failure(s), %n_skipped% skipped
if %n_failure% gtr 0 exit /b 1
if defined declined exit /b 3
exit /b 0

rem ---------------------------------------------------------------------------
rem say VERDICT "TEXT": one line of the report, counted. TEXT is this script's
rem own words, never anything a program printed.
:say
set "verdict=%~1         "
echo %verdict:~0,9%%~2
set /a n_%~1+=1
goto :eof

rem doctor BITS: doctor --strict of the client named by program.
:doctor
set "bits=%~1"
if not exist "%program%" (
    call :say failure "doctor [%bits%-bit client]: the kit has no %bits%-bit client"
    goto :eof
)
"%program%" doctor --strict >"%scratch%\doctor%bits%.txt" 2>&1
set "status=%errorlevel%"
if "%status%"=="0" (
    call :say ok "doctor [%bits%-bit client]: doctor --strict exit status 0, no check failed or warned"
    goto :eof
)
call :say failure "doctor [%bits%-bit client]: doctor --strict exit status %status%; its lines that are not ok:"
"%find%" "not registered" <"%scratch%\doctor%bits%.txt"
"%find%" "failure [" <"%scratch%\doctor%bits%.txt"
"%find%" "warning [" <"%scratch%\doctor%bits%.txt"
goto :eof

rem elevation: the outcome of the client's --elevated creation (status in status).
:elevation
"%find%" "no elevation moniker here" <"%scratch%\elevation-error.txt" >nul 2>&1
if errorlevel 1 goto elevation_tried
if not "%status%"=="0" goto elevation_failed
"%find%" "0x800401EA" <"%scratch%\elevation-error.txt" >nul 2>&1
if not errorlevel 1 (
    call :say skipped "elevation: no elevation moniker on this system - 0x800401EA MK_E_CANTOPENFILE, as Wine answers; the operations below ran in the surrogate, not elevated"
    goto :eof
)
call :say skipped "elevation: no elevation moniker on this system - MK_E_SYNTAX; the operations below ran in the surrogate, not elevated"
goto :eof
:elevation_tried
if "%status%"=="0" goto elevation_created
"%find%" "0x800704C7" <"%scratch%\elevation-error.txt" >nul 2>&1
if errorlevel 1 goto elevation_failed
set "declined=yes"
call :say skipped "elevation: the prompt was declined - 0x800704C7 HRESULT_FROM_WIN32(ERROR_CANCELLED), exit status 3, as documented; nothing elevated is checked"
goto :eof
:elevation_created
if "%account%"=="standard" call :say ok "elevation: created through the elevation moniker after the credential prompt - an administrator's name and password, over the shoulder - naming 'Vyx assistant'"
if "%account%"=="approval" call :say ok "elevation: created through the elevation moniker after the consent prompt naming 'Vyx assistant'"
if "%account%"=="elevated" call :say ok "elevation: created through the elevation moniker with no prompt - this prompt is elevated already"
if "%account%"=="unknown" call :say ok "elevation: created through the elevation moniker"
goto :eof
:elevation_failed
call :say failure "elevation: vyxfsa-client --elevated exists exit status %status%; it said:"
type "%scratch%\elevation-error.txt"
goto :eof

rem sample BITS SUBKEY: the C++ sample named by program: its eleven steps of the six
rem operations in the scratch folder, the value it wrote read back, and its
rem folder gone again.
:sample
set "bits=%~1"
set "what=operations [%bits%-bit client]"
if not exist "%program%" (
    call :say failure "%what%: the kit has no %bits%-bit C++ sample"
    goto :eof
)
"%program%" "%scratch%" "%runkey%\%~2" >"%scratch%\sample%bits%.txt" 2>"%scratch%\sample%bits%-error.txt"
set "status=%errorlevel%"
"%find%" "0x800704C7" <"%scratch%\sample%bits%.txt" >nul 2>&1
if not errorlevel 1 (
    set "declined=yes"
    call :say skipped "%what%: the prompt was declined - 0x800704C7"
    goto :eof
)
if not "%status%"=="0" goto sample_failed
"%find%" "all steps behaved as documented" <"%scratch%\sample%bits%.txt" >nul 2>&1
if errorlevel 1 goto sample_failed
"%reg%" query "HKLM\%runkey%\%~2" /v Greeting %view% >"%scratch%\value%bits%.txt" 2>&1
"%find%" "hello from C++" <"%scratch%\value%bits%.txt" >nul 2>&1
if errorlevel 1 (
    call :say failure "%what%: WriteStrValToHKLM returned S_OK but HKLM\SOFTWARE\VyxfsaSelfcheck in the 32-bit view holds no value 'hello from C++'"
    goto :eof
)
if exist "%scratch%\cpp" (
    call :say failure "%what%: the sample's folder is still in the scratch folder after Delete_File of each file"
    goto :eof
)
call :say ok "%what%: Create_Folder, Copy_File, Move_File, CheckWhetherFileExists, Delete_File and WriteStrValToHKLM gave each documented result - bare codes 183 and 2 included - and the value reads back"
goto :eof
:sample_failed
call :say failure "%what%: the C++ sample exit status %status%; its steps not as documented:"
"%find%" "UNEXPECTED" <"%scratch%\sample%bits%.txt"
"%find%" "wanted" <"%scratch%\sample%bits%.txt"
"%find%" "cannot create" <"%scratch%\sample%bits%.txt"
type "%scratch%\sample%bits%-error.txt"
goto :eof

rem script "HOST NAME" FOLDER SUBKEY: the sample script named by script in
rem the script host named by program. The host creates the agent with this process's rights: an
rem unelevated one cannot write HKLM, which the sample then reports.
:script
set "what=operations [%~1]"
if not exist "%program%" (
    call :say skipped "%what%: the system has no such host"
    goto :eof
)
"%program%" //nologo "%script%" "%scratch%" "%runkey%\%~3" >"%scratch%\%~3.txt" 2>&1
set "status=%errorlevel%"
"%find%" "UNEXPECTED" <"%scratch%\%~3.txt" >"%scratch%\unexpected.txt" 2>nul
set "lines=%scratch%\unexpected.txt"
call :count
set "unexpected=%counted%"
if exist "%scratch%\%~2" (
    call :say failure "%what%: the sample's folder is still in the scratch folder"
    goto :eof
)
if "%account%"=="standard" goto script_unelevated
if "%account%"=="approval" goto script_unelevated
if not "%status%"=="0" goto script_failed
"%find%" "all steps behaved as documented" <"%scratch%\%~3.txt" >nul 2>&1
if errorlevel 1 goto script_failed
"%reg%" query "HKLM\%runkey%\%~3" /v Greeting %view% >"%scratch%\value-%~3.txt" 2>&1
"%find%" "hello from" <"%scratch%\value-%~3.txt" >nul 2>&1
if errorlevel 1 (
    call :say failure "%what%: WriteStrValToHKLM succeeded but the value is not in HKLM\SOFTWARE\VyxfsaSelfcheck in the 32-bit view"
    goto :eof
)
call :say ok "%what%: the six operations late bound through IDispatch, each result and effect as documented, positive codes read as success"
goto :eof
:script_unelevated
rem Not elevated: every step but the HKLM write as documented, and that one
rem refused (E_FAIL) as it is for a caller without administrator rights.
if not "%unexpected%"=="1" goto script_failed
"%find%" "UNEXPECTED WriteStrValToHKLM" <"%scratch%\%~3.txt" >nul 2>&1
if errorlevel 1 goto script_failed
"%find%" "0x80004005" <"%scratch%\%~3.txt" >nul 2>&1
if errorlevel 1 goto script_failed
call :say ok "%what%: five operations as documented; WriteStrValToHKLM refused with E_FAIL, as for any caller without administrator rights - a script creates the agent unelevated"
goto :eof
:script_failed
call :say failure "%what%: the sample exit status %status%; it said:"
type "%scratch%\%~3.txt"
goto :eof

rem search_order BITS HOW: the client named by program, copied into a folder
rem of the scratch folder with the planted files, runs --version and an
rem exists of the system folder (HOW: --inproc or --local).
:search_order
set "what=search order [%~1-bit client]"
set "planted=%scratch%\search%~1"
mkdir "%planted%"
copy /y "%program%" "%planted%\vyxfsa-client.exe" >nul
for %%d in (version cryptbase userenv dbghelp uxtheme dwmapi profapi propsys) do echo not a DLL>"%planted%\%%d.dll"
"%planted%\vyxfsa-client.exe" --version >"%scratch%\search%~1.txt" 2>&1
set "status=%errorlevel%"
if not "%status%"=="0" goto search_order_failed
"%find%" "@PROJECT_VERSION@" <"%scratch%\search%~1.txt" >nul 2>&1
if errorlevel 1 goto search_order_failed
"%planted%\vyxfsa-client.exe" %~2 exists "%SystemRoot%" >"%scratch%\search%~1.txt" 2>&1
set "status=%errorlevel%"
if not "%status%"=="0" goto search_order_failed
call :say ok "%what%: with files named version.dll, cryptbase.dll, userenv.dll, dbghelp.dll, uxtheme.dll, dwmapi.dll, profapi.dll and propsys.dll beside it, none of them a DLL, the client ran as documented"
goto :eof
:search_order_failed
call :say failure "%what%: with files named as system DLLs beside it, none of them a DLL, the client's exit status was %status% - it loaded one from its own folder; it said:"
type "%scratch%\search%~1.txt"
goto :eof

rem views BITS: each registry view that the BITS-bit client's doctor read, and
rem its checks of the DLL's files and folders, as results.
:views
set "report=%scratch%\doctor%~1.txt"
if not exist "%report%" goto :eof
call :tally "[32-bit] "
call :result "registry view 32-bit [%~1-bit client's doctor]"
if not defined wide goto views_folders
call :tally "[64-bit] "
call :result "registry view 64-bit [%~1-bit client's doctor]"
:views_folders
"%find%" "InprocServer32:" <"%report%" >"%scratch%\folders.txt"
"%find%" "DLL version:" <"%report%" >>"%scratch%\folders.txt"
"%find%" "type library file:" <"%report%" >>"%scratch%\folders.txt"
"%find%" "folder" <"%report%" >>"%scratch%\folders.txt"
"%find%" "directory" <"%report%" >>"%scratch%\folders.txt"
set "report=%scratch%\folders.txt"
call :tally "] "
call :result "folders [%~1-bit client's doctor]: the DLL's file, its version and folder, the type library's file and folder"
goto :eof

rem tally "MARK": of the lines of the file named by report that hold MARK (a
rem view, "[32-bit] "), how many are checks and how many of them are not ok
rem (doctor's verdict, then the view). Lines are only counted and matched,
rem never taken apart: their words are doctor's and the registry's.
:tally
"%find%" "%~1" <"%report%" >"%scratch%\tally.txt" 2>nul
"%find%" "failure [" <"%scratch%\tally.txt" >"%scratch%\not-ok.txt" 2>nul
"%find%" "warning [" <"%scratch%\tally.txt" >>"%scratch%\not-ok.txt" 2>nul
"%find%" "skipped [" <"%scratch%\tally.txt" >>"%scratch%\not-ok.txt" 2>nul
set "lines=%scratch%\tally.txt"
call :count
set "checks=%counted%"
set "lines=%scratch%\not-ok.txt"
call :count
set "failed=%counted%"
goto :eof

rem count: the number of lines of the file named by lines, into counted.
:count
set "counted=0"
for /f "usebackq delims=" %%l in ("%lines%") do set /a counted+=1
goto :eof

rem result "WHAT": one line from the last tally, the lines not ok printed after it.
:result
if "%checks%"=="0" (
    call :say skipped "%~1: no checks"
    goto :eof
)
if "%failed%"=="0" (
    call :say ok "%~1: all %checks% checks ok"
    goto :eof
)
call :say failure "%~1: %failed% of %checks% checks not ok:"
type "%scratch%\not-ok.txt"
goto :eof

rem cleanup: removes the scratch folder and the key, and says whether both are gone.
:cleanup
rmdir /s /q "%scratch%" 2>nul
"%reg%" delete "HKLM\%key%" /f %view% >nul 2>&1
set "left="
if exist "%scratch%" set "left=folder"
"%reg%" query "HKLM\%key%" %view% >nul 2>&1
if not errorlevel 1 set "left=%left%key"
if "%left%"=="" (
    call :say ok "left behind: nothing - the scratch folder and HKLM\SOFTWARE\VyxfsaSelfcheck are gone"
    goto :eof
)
if "%left%"=="key" (
    call :say warning "left behind: HKLM\SOFTWARE\VyxfsaSelfcheck in the 32-bit view, which only an administrator may delete and no method of the agent deletes; from an elevated prompt: reg delete HKLM\SOFTWARE\VyxfsaSelfcheck /f, with /reg:32 on a 64-bit system"
    goto :eof
)
call :say failure "left behind: the scratch folder vyxfsa-selfcheck-* in the TEMP folder could not be removed"
goto :eof
