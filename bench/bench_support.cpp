/*
 * Gives the benchmarks their common ground: text conversion, the path of the DLL beside the
 * program, agents made in two ways, and files to work on. CreateInProcessAgent calls the DLL's own
 * DllGetClassObject, so it needs no registration, while CreateLocalAgent goes through COM and
 * does. The agent makers pass back the HRESULT of the step that failed.
 */
#include "bench/bench_support.h"

#include <cstdio>
#include <vector>

namespace vyxbench {

std::wstring Widen(const std::string& text) {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered first.
    if (text.empty()) {
        return {};
    }
    // The first call only counts. With an explicit byte count no terminator is counted or written,
    // so the string gets exactly `length` characters.
    const int length =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

UniqueBstr NewBstr(const std::wstring& text) {
    return UniqueBstr(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

std::string ProgramDirectory() {
    char path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string full(path, length);
    // "C:\build\bin\x.exe" gives "C:\build\bin".
    return full.substr(0, full.find_last_of("\\/"));
}

std::string BuiltDllPath() {
    return ProgramDirectory() + "\\vyxfsa.dll";
}

HRESULT CreateInProcessAgent(ComPtr<IVYXEFSAgent2>& agent) {
    // Loaded on the first call and kept, so later agents do not pay for loading.
    static const UniqueLibrary server(::LoadLibraryA(BuiltDllPath().c_str()));
    if (!server) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(::GetProcAddress(server.get(), "DllGetClassObject")));
    if (!getClassObject) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    ComPtr<IClassFactory> factory;
    const HRESULT got = getClassObject(CLSID_VYXEFSAgent, IID_IClassFactory, factory.putVoid());
    if (FAILED(got)) {
        return got;
    }
    return factory->CreateInstance(nullptr, IID_IVYXEFSAgent2, agent.putVoid());
}

HRESULT CreateLocalAgent(ComPtr<IVYXEFSAgent2>& agent) {
    return ::CoCreateInstance(CLSID_VYXEFSAgent, nullptr, CLSCTX_LOCAL_SERVER, IID_IVYXEFSAgent2,
                              agent.putVoid());
}

ScratchFolder::ScratchFolder(const char* tag) {
    char temp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, temp);
    char name[64];
    std::snprintf(name, sizeof name, "vyxfsa-bench-%s-%lu", tag, ::GetCurrentProcessId());
    path_ = std::string(temp) + name;
    ::CreateDirectoryA(path_.c_str(), nullptr);
}

// RemoveDirectoryA takes only an empty folder, so the files go first and the search handle is
// closed before it.
ScratchFolder::~ScratchFolder() {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                ::DeleteFileA((*this / found.cFileName).c_str());
            }
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryA(path_.c_str());
}

bool WriteFileOfSize(const std::string& path, DWORD size) {
    std::string bytes(size, '\0');
    for (DWORD index = 0; index < size; ++index) {
        // Repeats every 26 bytes: index 25 is 'z', index 26 is 'a' again.
        bytes[index] = static_cast<char>('a' + index % 26);
    }
    return WriteTextFile(path, bytes);
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    // A short write counts as failure; empty text succeeds with 0 bytes written.
    return ok && written == text.size();
}

} // namespace vyxbench
