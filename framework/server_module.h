#pragma once
// The one module-wide record: instance handles, the class table, the lock
// count, the shared locks, the termination list and the module's heaps.

#include <windows.h>
#include <unknwn.h>

namespace vyx {

using RegistrationFunction = HRESULT (*)(BOOL install);
using InstanceCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** out);
using ClassObjectCreator = HRESULT (*)(InstanceCreator instanceCreator, REFIID riid, void** out);
using DescriptionFunction = const char* (*)();
struct CategoryEntry;
using CategoryMapFunction = const CategoryEntry* (*)();
using InitTermFunction = void (*)(BOOL starting);

struct ClassEntry {
    const CLSID* clsid; // null in the end row, and only there
    RegistrationFunction registration;
    ClassObjectCreator classObjectCreator; // null: COM may not create the class
    InstanceCreator instanceCreator;
    IUnknown* classObject; // cached class object, one reference; null until requested
    DescriptionFunction descriptionFunction;
    CategoryMapFunction categoryMapFunction;
    InitTermFunction initTermFunction; // never null
};

using TermFunction = void (*)(DWORD_PTR argument);

struct TermFunctionNode {
    TermFunction function;
    DWORD_PTR argument;
    TermFunctionNode* next;
};

struct ServerModule {
    HMODULE moduleInstance;
    HMODULE typeLibInstance;
    ClassEntry* classTable;
    volatile LONG lockCount;
    HANDLE heap;
    CRITICAL_SECTION moduleLock;
    CRITICAL_SECTION classObjectLock;
    DWORD heapMask;
    HANDLE* heaps;
    DWORD nextHeap;
    TermFunctionNode* termFunctions;
};

extern constinit ServerModule serverModule;

HRESULT InitServerModule(ClassEntry* classTable, HMODULE instance);
HRESULT TermServerModule();
HRESULT PushTermFunction(TermFunction function, DWORD_PTR argument);

void LockModule();
void UnlockModule();

void* ModuleAlloc(DWORD size);
void* ModuleRealloc(void* pointer, DWORD size);
void ModuleFree(void* pointer);

// Size of the header in front of every block while extra heaps are in use.
constexpr DWORD kBlockHeaderSize = 8;

// The number of extra heaps start-up makes for these system facts: 0, or the
// smallest power of two above the processor count on a multi-processor system
// older than NT 5.
DWORD ExtraHeapCount(const OSVERSIONINFOA& version, DWORD processorCount);

} // namespace vyx
