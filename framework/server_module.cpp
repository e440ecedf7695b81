#include "framework/server_module.h"

#include "framework/platform.h"

namespace vyx {

constinit ServerModule serverModule{};

DWORD ExtraHeapCount(const OSVERSIONINFOA& version, DWORD processorCount) {
    const bool ntFiveOrLater =
        version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
    if (ntFiveOrLater || processorCount <= 1) {
        return 0;
    }
    // No 32-bit power of two lies above a count with its top bit set.
    if (processorCount > (MAXDWORD >> 1)) {
        return 0;
    }
    DWORD count = 1;
    while (count <= processorCount) {
        count <<= 1;
    }
    return count;
}

namespace {

bool HasExtraHeaps() {
    return serverModule.heaps != nullptr;
}

// Sets up the extra heaps, all or none: if any part cannot be had, whatever was
// made is destroyed again and the one private heap serves every block, so the
// allocator never mixes blocks with and without the header.
void CreateExtraHeaps(DWORD count) {
    if (count > MAXDWORD / sizeof(HANDLE)) {
        return; // the array's size would not fit in 32 bits
    }
    HANDLE* heaps =
        static_cast<HANDLE*>(platform::HeapAlloc(serverModule.heap, 0, count * sizeof(HANDLE)));
    if (!heaps) {
        return;
    }
    for (DWORD index = 0; index < count; ++index) {
        heaps[index] = platform::HeapCreate(0, 0, 0);
        if (!heaps[index]) {
            while (index-- > 0) {
                platform::HeapDestroy(heaps[index]);
            }
            platform::HeapFree(serverModule.heap, 0, heaps);
            return;
        }
    }
    serverModule.heapMask = count - 1;
    serverModule.heaps = heaps;
}

} // namespace

HRESULT InitServerModule(ClassEntry* classTable, HMODULE instance) {
    ServerModule& module = serverModule;
    module.classTable = classTable;
    module.lockCount = 0;
    module.moduleInstance = instance;
    module.typeLibInstance = instance;
    module.heap = nullptr;

    ::InitializeCriticalSection(&module.moduleLock);
    ::InitializeCriticalSection(&module.classObjectLock);

    module.heapMask = 0;
    module.heaps = nullptr;
    module.nextHeap = 0;
    module.termFunctions = nullptr;

    for (ClassEntry* entry = module.classTable; entry && entry->clsid; ++entry) {
        entry->initTermFunction(TRUE);
    }

    module.heap = platform::HeapCreate(0, 0, 0);
    if (!module.heap) {
        return S_OK; // every allocation then fails cleanly with null
    }

    platform::SystemFacts facts;
    platform::ReadSystemFacts(facts);
    if (DWORD count = ExtraHeapCount(facts.version, facts.system.dwNumberOfProcessors)) {
        CreateExtraHeaps(count);
    }
    return S_OK;
}

HRESULT TermServerModule() {
    ServerModule& module = serverModule;
    for (ClassEntry* entry = module.classTable; entry && entry->clsid; ++entry) {
        if (IUnknown* classObject = entry->classObject) {
            classObject->Release();
        }
        entry->classObject = nullptr;
        entry->initTermFunction(FALSE);
    }

    ::DeleteCriticalSection(&module.moduleLock);
    ::DeleteCriticalSection(&module.classObjectLock);

    TermFunctionNode* node = module.termFunctions;
    module.termFunctions = nullptr;
    while (node) {
        node->function(node->argument);
        TermFunctionNode* next = node->next;
        ModuleFree(node);
        node = next;
    }

    if (module.heap) {
        if (module.heaps) {
            for (DWORD index = 0; index <= module.heapMask; ++index) {
                platform::HeapDestroy(module.heaps[index]);
            }
            // Destroying the private heap would release the array as well; it
            // is freed on its own so that every block taken is given back.
            platform::HeapFree(module.heap, 0, module.heaps);
        }
        platform::HeapDestroy(module.heap);
    }
    module.heap = nullptr;
    module.heaps = nullptr;
    module.heapMask = 0;
    return S_OK;
}

HRESULT PushTermFunction(TermFunction function, DWORD_PTR argument) {
    auto* node = static_cast<TermFunctionNode*>(ModuleAlloc(sizeof(TermFunctionNode)));
    if (!node) {
        return E_OUTOFMEMORY;
    }
    node->function = function;
    node->argument = argument;
    ::EnterCriticalSection(&serverModule.moduleLock);
    node->next = serverModule.termFunctions;
    serverModule.termFunctions = node;
    ::LeaveCriticalSection(&serverModule.moduleLock);
    return S_OK;
}

void LockModule() {
    ::InterlockedIncrement(&serverModule.lockCount);
}

void UnlockModule() {
    ::InterlockedDecrement(&serverModule.lockCount);
}

namespace {

HANDLE& HeaderOwner(void* block) {
    return *static_cast<HANDLE*>(block);
}

void* CallerArea(void* block) {
    return static_cast<BYTE*>(block) + kBlockHeaderSize;
}

void* BlockOf(void* pointer) {
    return static_cast<BYTE*>(pointer) - kBlockHeaderSize;
}

} // namespace

void* ModuleAlloc(DWORD size) {
    ServerModule& module = serverModule;
    if (!HasExtraHeaps()) {
        return module.heap ? platform::HeapAlloc(module.heap, 0, size) : nullptr;
    }
    // The rotation is deliberately unsynchronised: a lost or repeated value only
    // changes which heap serves the block, and every block names its own heap.
    const DWORD turn = module.nextHeap++;
    HANDLE owner = module.heaps[turn & module.heapMask];
    if (size > MAXDWORD - kBlockHeaderSize) {
        return nullptr;
    }
    void* block = platform::HeapAlloc(owner, 0, size + kBlockHeaderSize);
    if (!block) {
        return nullptr;
    }
    HeaderOwner(block) = owner;
    return CallerArea(block);
}

void* ModuleRealloc(void* pointer, DWORD size) {
    if (!pointer) {
        return ModuleAlloc(size);
    }
    if (!HasExtraHeaps()) {
        return platform::HeapReAlloc(serverModule.heap, 0, pointer, size);
    }
    if (size > MAXDWORD - kBlockHeaderSize) {
        return nullptr;
    }
    void* block = BlockOf(pointer);
    void* resized = platform::HeapReAlloc(HeaderOwner(block), 0, block, size + kBlockHeaderSize);
    return resized ? CallerArea(resized) : nullptr;
}

void ModuleFree(void* pointer) {
    if (!pointer) {
        return;
    }
    if (!HasExtraHeaps()) {
        platform::HeapFree(serverModule.heap, 0, pointer);
        return;
    }
    void* block = BlockOf(pointer);
    platform::HeapFree(HeaderOwner(block), 0, block);
}

} // namespace vyx
