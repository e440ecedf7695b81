#pragma once
// The platform services whose outcome the server must handle or account for.
//
// Every call here forwards to the Win32 function of the same name. Two narrow
// seams sit in front of them, for tests only (nothing in the DLL sets them):
//  - fault injection: a test arms a countdown over a set of calls, and the n-th
//    armed call fails the way the real function fails (null, or an error code
//    with the matching last error);
//  - failure without an error code: every call of a set fails the way the
//    real function fails but leaves last error 0, as a failed call that set no
//    error code would; the file operations' calls are steered this way only;
//  - accounting: each successful acquisition of a heap block, registry key,
//    task-memory block, BSTR or library handle counts up, each release counts
//    down, so a test can see that an operation left nothing behind.
// Heaps themselves (HeapCreate, HeapDestroy) are counted and can be failed
// like the blocks in them, so that start-up's handling of a missing heap runs.
// The system facts that decide the module's extra heaps (version, processor
// count) come through readSystemFacts, which a test may replace; so may the
// loader of type libraries from a file (loadTypeLibEx), to hand out a library
// whose references it counts.
//
// Calls that the server makes but never has to steer (CharNextA, lstrlenA,
// ...) are made directly where the code needs them.

#include <windows.h>
#include <oleauto.h>

namespace vyx::platform {

enum class Call : unsigned {
    HeapAlloc,
    HeapReAlloc,
    CoTaskMemAlloc,
    CoTaskMemRealloc,
    SysAllocString,
    RegOpenKeyEx,
    RegCreateKeyEx,
    LoadLibraryEx,
    FindResource,
    LoadResource,
    LoadTypeLib,
    LoadTypeLibEx,
    RegisterTypeLib,
    WideCharToMultiByte,
    MultiByteToWideChar,
    HeapCreate,
    MoveFile,
    CreateDirectory,
    DeleteFile,
    CopyFile,
    GetFileAttributes,
    RegOverridePredefKey,
    Count
};

// ClassesRootOverride: a predefined key redirected by RegOverridePredefKey and
// not yet given its default mapping back.
enum class Resource : unsigned {
    HeapBlock,
    RegistryKey,
    TaskMemory,
    Bstr,
    Library,
    Heap,
    ClassesRootOverride,
    Count
};

constexpr unsigned CallBit(Call call) {
    return 1u << static_cast<unsigned>(call);
}
constexpr unsigned AllCalls = (1u << static_cast<unsigned>(Call::Count)) - 1;

struct FaultPlan {
    volatile LONG countdown; // armed calls left before the failing one; 0 = off
    unsigned calls;          // CallBit mask of the calls that count
    volatile LONG injected;  // failures injected so far
};

struct SystemFacts {
    OSVERSIONINFOA version;
    SYSTEM_INFO system;
};

using FileLibraryLoader = HRESULT (*)(LPCOLESTR path, REGKIND kind, ITypeLib** library);

// What WideCharToMultiByte calls asked for, while a test records them: the
// platform documents which flags and pointers each code page allows, and Wine
// accepts some that Windows refuses, so a test holds the calls to the contract.
struct NarrowingCall {
    UINT codePage;
    DWORD flags;
    bool defaultChar; // a default character was passed
    bool usedDefault; // a used-default flag was passed
};

struct NarrowingLog {
    volatile LONG recording; // 0 = off
    volatile LONG count;     // calls seen while recording, also those not kept
    NarrowingCall calls[8];  // the first ones
};

struct Seams {
    FaultPlan faults;
    volatile LONG outstanding[static_cast<unsigned>(Resource::Count)];
    // Null: the real GetVersionExA and GetSystemInfo.
    void (*readSystemFacts)(SystemFacts& facts);
    // CallBit mask of the calls that fail, every time, leaving last error 0.
    unsigned failWithoutErrorCode;
    // Null: the real LoadTypeLibEx.
    FileLibraryLoader loadTypeLibEx;

    NarrowingLog narrowing;
};

extern constinit Seams seams;

// True when this call of `call` is the one that must fail.
bool InjectFault(Call call);
void Account(Resource resource, LONG delta);
LONG Outstanding(Resource resource);
// True, with last error 0, when `call` is one that must fail without an error code.
bool FailWithoutErrorCode(Call call);

// Fills `facts` as start-up reads them: a zero-filled version record with its
// size set (left zero when the query fails), and the system information.
void ReadSystemFacts(SystemFacts& facts);

HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
BOOL HeapDestroy(HANDLE heap);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Counts a BSTR that a platform call handed over (for instance GetDocumentation),
// so that its later SysFreeString balances.
void AdoptBstr(BSTR text);

LONG RegOpenKeyExA(HKEY parent, LPCSTR name, DWORD options, REGSAM access, PHKEY key);
LONG RegCreateKeyExA(HKEY parent, LPCSTR name, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// `newKey` null gives `key` its default mapping back.
LONG RegOverridePredefKey(HKEY key, HKEY newKey);

HMODULE LoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags);
HMODULE LoadLibraryA(LPCSTR path);
BOOL FreeLibrary(HMODULE module);
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);

BOOL MoveFileA(LPCSTR source, LPCSTR destination);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
BOOL DeleteFileA(LPCSTR path);
BOOL CopyFileA(LPCSTR source, LPCSTR destination, BOOL failIfExists);
DWORD GetFileAttributesA(LPCSTR path);

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** library);
HRESULT LoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** library);
HRESULT RegisterTypeLib(ITypeLib* library, OLECHAR* path, OLECHAR* helpDirectory);

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR narrow,
                        int narrowSize, LPCSTR defaultChar, LPBOOL usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR narrow, int narrowLength, LPWSTR wide,
                        int wideSize);

} // namespace vyx::platform
