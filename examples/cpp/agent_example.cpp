// A C++ client of the VYX Elevated FS Assistant, early bound through the header
// that the interface definition compiles to (vyxfsa.h) and its GUIDs (vyxfsa_i.c).
//
//   vyxfsa-example.exe SANDBOX [KEY]
//
// Creates the agent elevated where the system can (the elevation moniker), else out
// of process in the system's surrogate, and works in the existing folder SANDBOX and
// under HKEY_LOCAL_MACHINE\KEY (default SOFTWARE\VyxfsaSamples\Cpp). Each step prints
// the result and whether it is the documented one; the exit status is 0 when all of
// them are. The value stays; remove it with reg delete HKLM\KEY /f.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <functional>
#include <string>

#include "vyxfsa.h"

namespace {

// Only S_OK is success. Create_Folder, Delete_File and CheckWhetherFileExists
// report a failure as the bare Win32 error code, a positive value that
// SUCCEEDED() takes for success.
bool IsSuccess(HRESULT result) {
    return result == S_OK;
}

class Text {
public:
    explicit Text(const std::wstring& text) : value_(::SysAllocString(text.c_str())) {}
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { ::SysFreeString(value_); }
    operator BSTR() const { return value_; }

private:
    BSTR value_;
};

HRESULT CreateAgent(IVYXEFSAgent2** agent) {
    wchar_t classId[40] = {};
    ::StringFromGUID2(CLSID_VYXEFSAgent, classId, 40);
    std::wstring moniker = std::wstring(L"Elevation:Administrator!new:") + classId;
    BIND_OPTS3 options{};
    options.cbStruct = sizeof options;
    options.dwClassContext = CLSCTX_LOCAL_SERVER; // the elevation moniker requires it
    options.hwnd = ::GetConsoleWindow();          // owner of the consent prompt
    HRESULT result = ::CoGetObject(moniker.c_str(), &options, IID_IVYXEFSAgent2,
                                   reinterpret_cast<void**>(agent));
    if (result == MK_E_SYNTAX || result == MK_E_CANTOPENFILE) {
        std::printf("no elevation moniker here (0x%08lX): using the surrogate, not elevated\n",
                    static_cast<unsigned long>(result));
        result = ::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, CLSCTX_LOCAL_SERVER,
                                    IID_IVYXEFSAgent2, reinterpret_cast<void**>(agent));
    }
    return result;
}

// The system's text for a result, or empty where it has none.
std::wstring SystemMessage(HRESULT result) {
    wchar_t* text = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) {
        message.pop_back();
    }
    return message;
}

void ReportCreationFailure(HRESULT result) {
    std::wstring message = SystemMessage(result);
    if (message.empty() && result == REGDB_E_CLASSNOTREG) {
        message = L"Class not registered.";
    }
    std::printf("cannot create the agent: 0x%08lX %ls\n", static_cast<unsigned long>(result),
                message.c_str());
    if (result == REGDB_E_CLASSNOTREG) {
        std::printf("the agent is not registered: register vyxfsa.dll from an elevated prompt,\n"
                    "  regsvr32 vyxfsa.dll   or   vyxfsa-client register\n");
    }
}

int g_unexpected = 0;

void Step(const char* what, HRESULT want, const std::function<HRESULT()>& call) {
    HRESULT got = call();
    bool asDocumented = got == want;
    std::printf("%s %s -> 0x%08lX (%s)\n", asDocumented ? "ok        " : "UNEXPECTED", what,
                static_cast<unsigned long>(got), IsSuccess(got) ? "success" : "failure");
    if (!asDocumented) {
        std::printf("           wanted 0x%08lX\n", static_cast<unsigned long>(want));
        ++g_unexpected;
    }
}

// Reads the value where the agent wrote it. The agent runs in the 32-bit
// surrogate, so on a 64-bit system its HKLM\SOFTWARE is the 32-bit view, which a
// 64-bit build of this sample reads only when it asks for that view
// (KEY_WOW64_32KEY; a 32-bit process, and a 32-bit system, read it anyway).
std::wstring ReadHklmString(const wchar_t* key, const wchar_t* name) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) !=
        ERROR_SUCCESS) {
        return L"(not readable)";
    }
    wchar_t data[256] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    LONG read =
        ::RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    ::RegCloseKey(opened);
    return read == ERROR_SUCCESS && type == REG_SZ ? data : L"(not readable)";
}

void Run(IVYXEFSAgent2* agent, const std::wstring& sandbox, const wchar_t* key) {
    const std::wstring folder = sandbox + L"\\cpp";
    const std::wstring note = folder + L"\\note.txt";
    const std::wstring copy = folder + L"\\copy.txt";
    const std::wstring moved = folder + L"\\moved.txt";

    Step("Create_Folder cpp", S_OK, [&] { return agent->Create_Folder(Text(folder)); });
    Step("Create_Folder cpp again: bare ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS,
         [&] { return agent->Create_Folder(Text(folder)); });

    HANDLE file = ::CreateFileW(note.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, "written by vyxfsa-example\r\n", 27, &written, nullptr);
    ::CloseHandle(file);

    Step("Copy_File note.txt copy.txt", S_OK,
         [&] { return agent->Copy_File(Text(note), Text(copy), TRUE); });
    Step("Copy_File again, bFailIfExists: ERROR_FILE_EXISTS", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
         [&] { return agent->Copy_File(Text(note), Text(copy), TRUE); });
    Step("Move_File copy.txt moved.txt", S_OK,
         [&] { return agent->Move_File(Text(copy), Text(moved), 0); });
    Step("CheckWhetherFileExists moved.txt", S_OK,
         [&] { return agent->CheckWhetherFileExists(Text(moved)); });
    Step("CheckWhetherFileExists copy.txt: bare not found", ERROR_FILE_NOT_FOUND,
         [&] { return agent->CheckWhetherFileExists(Text(copy)); });
    Step("Delete_File moved.txt", S_OK, [&] { return agent->Delete_File(Text(moved)); });
    Step("Delete_File moved.txt again: bare not found", ERROR_FILE_NOT_FOUND,
         [&] { return agent->Delete_File(Text(moved)); });
    Step("Delete_File note.txt", S_OK, [&] { return agent->Delete_File(Text(note)); });
    Step("WriteStrValToHKLM KEY Greeting", S_OK, [&] {
        return agent->WriteStrValToHKLM(Text(key), Text(L"Greeting"), Text(L"hello from C++"));
    });
    std::printf("           HKLM\\%ls\\Greeting = %ls\n", key,
                ReadHklmString(key, L"Greeting").c_str());
    ::RemoveDirectoryW(folder.c_str());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && argc != 3) {
        std::printf("usage: vyxfsa-example SANDBOX [KEY]\n");
        return 2;
    }
    // The agent runs in another process, whose current folder is not ours. The
    // agent's paths are limited to MAX_PATH, and the longest one the sample makes
    // is the folder with kLongestName after it.
    constexpr size_t kLongestName = sizeof "\\cpp\\moved.txt" - 1;
    wchar_t sandbox[MAX_PATH] = {};
    DWORD length = ::GetFullPathNameW(argv[1], MAX_PATH, sandbox, nullptr);
    if (length == 0 || length >= MAX_PATH - kLongestName) {
        std::printf("the folder name does not fit: its full path must be shorter than %u "
                    "characters\n",
                    static_cast<unsigned>(MAX_PATH - kLongestName));
        return 2;
    }
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    IVYXEFSAgent2* agent = nullptr;
    HRESULT created = CreateAgent(&agent);
    if (FAILED(created)) {
        ReportCreationFailure(created);
    } else {
        Run(agent, sandbox, argc == 3 ? argv[2] : L"SOFTWARE\\VyxfsaSamples\\Cpp");
        agent->Release();
        std::printf(g_unexpected == 0 ? "all steps behaved as documented\n"
                                      : "%d step(s) did not behave as documented\n",
                    g_unexpected);
    }
    ::CoUninitialize();
    return SUCCEEDED(created) && g_unexpected == 0 ? 0 : 1;
}
