// The module record: start-up and shutdown, extra heaps, the allocator's
// blocks and headers, the lock count and the termination list.

#include "framework/platform.h"
#include "framework/server_module.h"
#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using vyx::serverModule;
namespace platform = vyx::platform;
using vyxtest::FinishesWithin;

// Fields not set here, such as the minor version and the build number, stay zero.
OSVERSIONINFOA Version(DWORD platformId, DWORD major) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwPlatformId = platformId;
    version.dwMajorVersion = major;
    return version;
}

// The system facts that start-up reads, steered for one module lifetime.
struct FakeFacts {
    OSVERSIONINFOA version;
    DWORD processors;
};
// ReadFakeFacts is installed as a plain function pointer and receives no context, so the facts for
// the current module reach it through this global.
FakeFacts fakeFacts;

// Overwrites just the version and the processor count; the other fields keep what the caller put
// there.
void ReadFakeFacts(platform::SystemFacts& facts) {
    facts.version = fakeFacts.version;
    facts.system.dwNumberOfProcessors = fakeFacts.processors;
}

// Starts the module with the given facts and stops it at the end of the scope.
// With a fault plan, the n-th of those calls fails during start-up only.
class ModuleLifetime {
public:
    // The facts and the seam must be in place before InitServerModule, which reads them while it
    // decides about extra heaps. A class table passed in has to outlive this object, since
    // shutdown walks it again.
    ModuleLifetime(const FakeFacts& facts, vyx::ClassEntry* table = nullptr) {
        fakeFacts = facts;
        platform::seams.readSystemFacts = ReadFakeFacts;
        vyx::InitServerModule(table, ::GetModuleHandleA(nullptr));
    }
    // faultCalls is a mask built with CallBit, and n counts from 1. The fault object lives until
    // the end of this constructor, so the test body and the shutdown run without injected
    // failures.
    ModuleLifetime(const FakeFacts& facts, unsigned faultCalls, LONG n) {
        fakeFacts = facts;
        platform::seams.readSystemFacts = ReadFakeFacts;
        vyxtest::FaultInjection fault(faultCalls, n);
        vyx::InitServerModule(nullptr, ::GetModuleHandleA(nullptr));
        injected = fault.injected();
    }
    // Tells whether the planned failure really happened. Tests assert it first, because a plan
    // that never fired would let them pass without testing anything. It stays false with the other
    // constructor.
    bool injected = false;
    // Runs at the end of the scope, also when a failed ASSERT leaves the test early, so that one
    // test's module and fake facts do not leak into the next.
    ~ModuleLifetime() {
        vyx::TermServerModule();
        platform::seams.readSystemFacts = nullptr;
    }
};

// Four processors on a system new enough to get no extra heaps: the private heap is the sole heap,
// and no heaps array adds to the block counts.
const FakeFacts kModernQuadCore{Version(VER_PLATFORM_WIN32_NT, 10), 4};

// wantHeaps is the number of extra heaps beside the private one. Zero means no array at all and a
// mask of 0.
struct HeapCase {
    const char* system;
    OSVERSIONINFOA version;
    DWORD processors;
    DWORD wantHeaps;
};

// With more than one processor, an older system gets the smallest power of two above the processor
// count: 3 gives 4, 4 gives 8 and 7 gives 8. NT from major version 5 on gets none, while the
// Windows 98 platform gets them even with major 5. A zeroed version, as left by a failed query,
// counts as old.
const HeapCase kHeapCases[] = {
    {"NT 10, 1 processor", Version(VER_PLATFORM_WIN32_NT, 10), 1, 0},
    {"NT 10, 8 processors", Version(VER_PLATFORM_WIN32_NT, 10), 8, 0},
    {"NT 5, 4 processors", Version(VER_PLATFORM_WIN32_NT, 5), 4, 0},
    {"NT 4, 1 processor", Version(VER_PLATFORM_WIN32_NT, 4), 1, 0},
    {"NT 4, 2 processors", Version(VER_PLATFORM_WIN32_NT, 4), 2, 4},
    {"NT 4, 3 processors", Version(VER_PLATFORM_WIN32_NT, 4), 3, 4},
    {"NT 4, 4 processors", Version(VER_PLATFORM_WIN32_NT, 4), 4, 8},
    {"NT 4, 7 processors", Version(VER_PLATFORM_WIN32_NT, 4), 7, 8},
    {"NT 4, 8 processors", Version(VER_PLATFORM_WIN32_NT, 4), 8, 16},
    {"NT 3, 16 processors", Version(VER_PLATFORM_WIN32_NT, 3), 16, 32},
    {"Windows 98, 2 processors", Version(VER_PLATFORM_WIN32_WINDOWS, 4), 2, 4},
    {"Windows 98 major 5, 2 processors", Version(VER_PLATFORM_WIN32_WINDOWS, 5), 2, 4},
    {"failed version query, 2 processors", OSVERSIONINFOA{}, 2, 4},
    {"failed version query, 1 processor", OSVERSIONINFOA{}, 1, 0},
};

// Checks the rule on its own and then a whole start-up with the same facts, so that the rule and
// the heaps actually created cannot drift apart.
TEST(ServerModuleStartup, MakesExtraHeapsOnlyOnOlderMultiProcessorSystems) {
    for (const HeapCase& row : kHeapCases) {
        SCOPED_TRACE(row.system);
        EXPECT_EQ(vyx::ExtraHeapCount(row.version, row.processors), row.wantHeaps);

        ModuleLifetime module({row.version, row.processors});
        ASSERT_NE(serverModule.heap, nullptr);
        if (row.wantHeaps == 0) {
            EXPECT_EQ(serverModule.heaps, nullptr);
            EXPECT_EQ(serverModule.heapMask, 0u);
        } else {
            ASSERT_NE(serverModule.heaps, nullptr);
            // The count is a power of two, so count minus one works as a bit mask for the
            // rotation: 8 heaps give mask 7. It is also the last valid index, which is why the
            // loop below includes it.
            EXPECT_EQ(serverModule.heapMask, row.wantHeaps - 1);
            for (DWORD i = 0; i <= serverModule.heapMask; ++i) {
                EXPECT_NE(serverModule.heaps[i], nullptr) << "extra heap " << i;
                EXPECT_NE(serverModule.heaps[i], serverModule.heap) << "extra heap " << i;
            }
        }
    }
}

TEST(ServerModuleStartup, FillsTheRecord) {
    ModuleLifetime module(kModernQuadCore);
    EXPECT_EQ(serverModule.moduleInstance, ::GetModuleHandleA(nullptr));
    EXPECT_EQ(serverModule.typeLibInstance, ::GetModuleHandleA(nullptr));
    EXPECT_EQ(serverModule.lockCount, 0);
    EXPECT_EQ(serverModule.nextHeap, 0u);
    EXPECT_EQ(serverModule.termFunctions, nullptr);
}

// HeapSize reports the size requested from the heap, so exactly 24 shows that no header was added
// and that the returned pointer is the heap block itself.
TEST(ModuleAllocator, WithoutExtraHeapsHandsOutPlainBlocksOfThePrivateHeap) {
    ModuleLifetime module(kModernQuadCore);
    void* block = vyx::ModuleAlloc(24);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(::HeapSize(serverModule.heap, 0, block), 24u);
    EXPECT_TRUE(::HeapValidate(serverModule.heap, 0, block));

    void* grown = vyx::ModuleRealloc(block, 100);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(::HeapSize(serverModule.heap, 0, grown), 100u);
    vyx::ModuleFree(grown);
    vyx::ModuleFree(nullptr);
}

// Nine allocations over four heaps go twice around and then once more: allocation 8 lands in heap
// 0 again. This relies on nextHeap being 0 after start-up.
TEST(ModuleAllocator, WithExtraHeapsRotatesAndHeadsEveryBlockWithItsOwner) {
    ModuleLifetime module({Version(VER_PLATFORM_WIN32_NT, 4), 2}); // 4 extra heaps
    ASSERT_EQ(serverModule.heapMask, 3u);
    std::vector<void*> blocks;
    for (int i = 0; i < 9; ++i) {
        void* pointer = vyx::ModuleAlloc(16);
        ASSERT_NE(pointer, nullptr);
        // The caller's pointer lies behind the header. The heap knows only the address in front of
        // it, so both the owner and the size must be read from there.
        auto* block = static_cast<BYTE*>(pointer) - vyx::kBlockHeaderSize;
        HANDLE owner = serverModule.heaps[i % 4];
        EXPECT_EQ(*reinterpret_cast<HANDLE*>(block), owner) << "allocation " << i;
        // The literal 8 pins the header size independently of kBlockHeaderSize, so changing that
        // constant fails here.
        EXPECT_EQ(::HeapSize(owner, 0, block), 16u + 8u) << "allocation " << i;
        blocks.push_back(pointer);
    }
    // Frees blocks from all four heaps in one run; each one must go back to the heap named in its
    // header, not to the one whose turn it is.
    for (void* pointer : blocks) {
        vyx::ModuleFree(pointer);
    }
}

// A heap block can be resized only by the heap that owns it, so the resize has to follow the
// header and not the rotation.
TEST(ModuleAllocator, ResizeKeepsTheBlockInItsOwnerHeap) {
    ModuleLifetime module({Version(VER_PLATFORM_WIN32_NT, 4), 4}); // 8 extra heaps

    void* first = vyx::ModuleAlloc(8);  // heap 0
    void* second = vyx::ModuleAlloc(8); // heap 1
    void* third = vyx::ModuleAlloc(8);  // heap 2
    ASSERT_TRUE(first && second && third);

    // Growing from 8 to 4000 bytes may move the block, so the header is looked up again from the
    // new pointer and must still name heap 0.
    void* grown = vyx::ModuleRealloc(first, 4000); // the counter now points at heap 3
    ASSERT_NE(grown, nullptr);
    auto* block = static_cast<BYTE*>(grown) - vyx::kBlockHeaderSize;
    EXPECT_EQ(*reinterpret_cast<HANDLE*>(block), serverModule.heaps[0]);
    EXPECT_EQ(::HeapSize(serverModule.heaps[0], 0, block), 4000u + 8u);
    EXPECT_EQ(serverModule.nextHeap, 3u) << "a resize does not take a turn";

    vyx::ModuleFree(grown);
    vyx::ModuleFree(second);
    vyx::ModuleFree(third);
}

// One processor gives plain blocks and two give headed ones. With headers, null must be caught
// before the code steps back to read an owner. Resizing null acts as an allocation.
TEST(ModuleAllocator, NullPointersAreHandledInBothModes) {
    for (DWORD processors : {1u, 2u}) {
        SCOPED_TRACE(processors);
        ModuleLifetime module({Version(VER_PLATFORM_WIN32_NT, 4), processors});
        // Taken after start-up, because with extra heaps the heaps array is itself an outstanding
        // block.
        LONG before = platform::Outstanding(platform::Resource::HeapBlock);
        vyx::ModuleFree(nullptr);
        void* block = vyx::ModuleRealloc(nullptr, 32);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(platform::Outstanding(platform::Resource::HeapBlock), before + 1);
        vyx::ModuleFree(block);
        EXPECT_EQ(platform::Outstanding(platform::Resource::HeapBlock), before);
    }
}

// A failed resize returns null but does not free the old block, so the caller still owns it and
// must free it. Checked with and without headers.
TEST(ModuleAllocator, FailedResizeLeavesTheOldBlockIntact) {
    for (DWORD processors : {1u, 2u}) {
        SCOPED_TRACE(processors);
        ModuleLifetime module({Version(VER_PLATFORM_WIN32_NT, 4), processors});
        auto* block = static_cast<char*>(vyx::ModuleAlloc(4));
        ASSERT_NE(block, nullptr);
        memcpy(block, "abc", 4);
        // Makes the next HeapReAlloc fail; the injected count below proves that the resize got
        // that far. The plan is cleared before the block is used again so that no later call is
        // affected.
        platform::seams.faults = {1, platform::CallBit(platform::Call::HeapReAlloc), 0};
        EXPECT_EQ(vyx::ModuleRealloc(block, 64), nullptr);
        EXPECT_EQ(platform::seams.faults.injected, 1);
        platform::seams.faults = {};
        EXPECT_STREQ(block, "abc");
        vyx::ModuleFree(block);
    }
}

TEST(ModuleLockCount, CountsUpAndDown) {
    ModuleLifetime module(kModernQuadCore);
    vyx::LockModule();
    vyx::LockModule();
    EXPECT_EQ(serverModule.lockCount, 2);
    vyx::UnlockModule();
    EXPECT_EQ(serverModule.lockCount, 1);
    vyx::UnlockModule();
    EXPECT_EQ(serverModule.lockCount, 0);
}

// What the termination functions saw when they ran.
struct TermRecord {
    DWORD_PTR argument;
    LONG blocksOutstanding;
};
// A termination function receives nothing but its DWORD_PTR argument, so what it sees is collected
// in this global, which outlives the module.
std::vector<TermRecord> termRecords;

void RecordTerm(DWORD_PTR argument) {
    termRecords.push_back({argument, platform::Outstanding(platform::Resource::HeapBlock)});
}

// The list runs during shutdown, at the end of the inner scope. With three nodes pushed, 'C' sees
// base + 3 blocks, 'B' sees base + 2 and 'A' sees base + 1: each node is freed after its own
// function returns and before the next one starts.
TEST(TermFunctionList, RunsMostRecentlyPushedFirstEachBeforeItsNodeIsFreed) {
    termRecords.clear();
    LONG base = 0;
    {
        ModuleLifetime module(kModernQuadCore);
        base = platform::Outstanding(platform::Resource::HeapBlock);
        EXPECT_EQ(vyx::PushTermFunction(RecordTerm, 'A'), S_OK);
        EXPECT_EQ(vyx::PushTermFunction(RecordTerm, 'B'), S_OK);
        EXPECT_EQ(vyx::PushTermFunction(RecordTerm, 'C'), S_OK);
        EXPECT_EQ(platform::Outstanding(platform::Resource::HeapBlock), base + 3);
    }
    ASSERT_EQ(termRecords.size(), 3u);
    const DWORD_PTR wantOrder[] = {'C', 'B', 'A'};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(termRecords[i].argument, wantOrder[i]) << "call " << i;
        // Its own node and the older ones are still allocated while it runs.
        EXPECT_EQ(termRecords[i].blocksOutstanding, base + 3 - static_cast<LONG>(i))
            << "call " << i;
    }
}

// A push that gets no memory must leave the list as it was. The head pointer is compared directly,
// and shutdown then runs just the function pushed with argument 1.
TEST(TermFunctionList, PushFailsCleanlyWhenTheNodeCannotBeAllocated) {
    termRecords.clear();
    {
        ModuleLifetime module(kModernQuadCore);
        ASSERT_EQ(vyx::PushTermFunction(RecordTerm, 1), S_OK);
        vyx::TermFunctionNode* head = serverModule.termFunctions;
        platform::seams.faults = {1, platform::CallBit(platform::Call::HeapAlloc), 0};
        EXPECT_EQ(vyx::PushTermFunction(RecordTerm, 2), E_OUTOFMEMORY);
        platform::seams.faults = {};
        EXPECT_EQ(serverModule.termFunctions, head);
    }
    ASSERT_EQ(termRecords.size(), 1u);
    EXPECT_EQ(termRecords[0].argument, 1u);
}

// A class object that counts its releases.
class CountingUnknown : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases;
        return --count;
    }
    ULONG count = 2; // the row's reference and a client's
    // Kept apart from count so that a test can tell how often shutdown released the object.
    // Reaching zero deletes nothing, as the tests create these objects on the stack.
    int releases = 0;
};

std::vector<std::string> initTermCalls;
void FirstInitTerm(BOOL starting) {
    initTermCalls.push_back(std::string("first ") + (starting ? "start" : "stop"));
}
void SecondInitTerm(BOOL starting) {
    initTermCalls.push_back(std::string("second ") + (starting ? "start" : "stop"));
}

// Init functions run in table order both at start-up and at shutdown, and an empty row ends the
// table. The second row never gets a class object, so shutdown must also cope with a null one.
TEST(ServerModuleShutdown, VisitsEveryRowAndReleasesCachedClassObjectsOnce) {
    const CLSID first = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    const CLSID second = {0x22222222, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
    CountingUnknown cached;
    vyx::ClassEntry table[] = {
        {&first, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FirstInitTerm},
        {&second, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, SecondInitTerm},
        {},
    };
    initTermCalls.clear();
    {
        ModuleLifetime module(kModernQuadCore, table);
        EXPECT_EQ(initTermCalls, (std::vector<std::string>{"first start", "second start"}));
        // The row now owns one of the two references the object starts with. Shutdown has to give
        // back that one and clear the field, leaving the client's count at 1.
        table[0].classObject = &cached; // as if a client had asked for it
    }
    EXPECT_EQ(initTermCalls, (std::vector<std::string>{"first start", "second start", "first stop",
                                                       "second stop"}));
    EXPECT_EQ(cached.releases, 1);
    EXPECT_EQ(cached.count, 1u) << "the client's reference is not touched";
    EXPECT_EQ(table[0].classObject, nullptr);
    EXPECT_EQ(table[1].classObject, nullptr);
}

LONG HeapsOutstanding() {
    return platform::Outstanding(platform::Resource::Heap);
}
LONG BlocksOutstanding() {
    return platform::Outstanding(platform::Resource::HeapBlock);
}

// Keeps the rule's answer apart from what start-up does with it: even where the rule asks for
// 0x80000000 heaps, none may be created.
struct HugeCountCase {
    DWORD processors;
    DWORD wantHeaps; // by the count rule; start-up makes none of them
};

// Processor counts that only a steered seam reports: the count rule stays
// finite, and start-up falls back to the private heap alone.
const HugeCountCase kHugeCountCases[] = {
    {0x40000000u, 0x80000000u},
    {0x7FFFFFFFu, 0x80000000u},
    {0x80000000u, 0},
    {0xFFFFFFFFu, 0},
};

// For 0x7FFFFFFF the next power of two is 0x80000000, which still fits in a DWORD. From 0x80000000
// processors on, the next one would be 2 to the 32nd, which does not fit, and the rule answers 0.
// The time limit turns an endless doubling into a test failure.
TEST(ServerModuleStartup, HugeProcessorCountsEndWithoutExtraHeaps) {
    for (const HugeCountCase& row : kHugeCountCases) {
        SCOPED_TRACE(::testing::Message() << "processors 0x" << std::hex << row.processors);
        const OSVERSIONINFOA old = Version(VER_PLATFORM_WIN32_NT, 4);
        // Begins with a value that no row expects, so a result that was never written cannot pass.
        DWORD count = 1;
        ASSERT_TRUE(FinishesWithin(5000, [&] { count = vyx::ExtraHeapCount(old, row.processors); }))
            << "the count rule does not end";
        EXPECT_EQ(count, row.wantHeaps);

        const LONG heapsBefore = HeapsOutstanding();
        const LONG blocksBefore = BlocksOutstanding();
        // An optional lets the module start inside the timed call and be stopped by hand, so the
        // heap count can be compared after shutdown within the same round.
        std::optional<ModuleLifetime> module;
        ASSERT_TRUE(FinishesWithin(5000, [&] {
            module.emplace(FakeFacts{old, row.processors});
        })) << "start-up does not end";
        EXPECT_NE(serverModule.heap, nullptr);
        EXPECT_EQ(serverModule.heaps, nullptr);
        EXPECT_EQ(serverModule.heapMask, 0u);
        EXPECT_EQ(HeapsOutstanding(), heapsBefore + 1) << "the private heap alone";
        EXPECT_EQ(BlocksOutstanding(), blocksBefore);
        module.reset();
        EXPECT_EQ(HeapsOutstanding(), heapsBefore);
    }
}

// What a start-up function saw of the module while it ran.
struct StartupView {
    HANDLE heap;
    void* block;
};
std::vector<StartupView> startupViews;
// Looks at the module on start only. The allocation is expected to fail, so nothing is kept for
// freeing.
void RecordStartupView(BOOL starting) {
    if (starting) {
        startupViews.push_back({serverModule.heap, vyx::ModuleAlloc(8)});
    }
}

// Init functions are called before the private heap is created. One that needs module memory on
// start therefore gets null from ModuleAlloc and has to handle it.
TEST(ServerModuleStartup, StartUpFunctionsRunBeforeThePrivateHeapExists) {
    const CLSID only = {0x33333333, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
    vyx::ClassEntry table[] = {
        {&only, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RecordStartupView},
        {},
    };
    startupViews.clear();
    {
        ModuleLifetime module(kModernQuadCore, table);
        ASSERT_EQ(startupViews.size(), 1u);
        EXPECT_EQ(startupViews[0].heap, nullptr) << "the private heap already existed";
        EXPECT_EQ(startupViews[0].block, nullptr) << "the allocator served a start-up function";
        EXPECT_NE(serverModule.heap, nullptr);
    }
}

// The first HeapCreate of start-up is the private heap. If it fails, no extra heaps may be made
// either, and the module must still shut down normally.
TEST(ServerModuleStartup, WithoutAPrivateHeapEveryAllocationFailsCleanly) {
    const LONG heapsBefore = HeapsOutstanding();
    const LONG blocksBefore = BlocksOutstanding();
    termRecords.clear();
    {
        // An older system with 4 processors would get 8 extra heaps.
        ModuleLifetime module({Version(VER_PLATFORM_WIN32_NT, 4), 4},
                              platform::CallBit(platform::Call::HeapCreate), 1);
        ASSERT_TRUE(module.injected);
        EXPECT_EQ(serverModule.heap, nullptr);
        EXPECT_EQ(serverModule.heaps, nullptr) << "extra heaps without a private heap";
        EXPECT_EQ(serverModule.heapMask, 0u);
        EXPECT_EQ(HeapsOutstanding(), heapsBefore);

        EXPECT_EQ(vyx::ModuleAlloc(16), nullptr);
        // Resizing null takes the allocation path, so it has to cope with the missing heap as
        // well.
        EXPECT_EQ(vyx::ModuleRealloc(nullptr, 16), nullptr);
        vyx::ModuleFree(nullptr);
        // The list's nodes come from the module allocator, so a push fails with E_OUTOFMEMORY and
        // the list stays empty, leaving shutdown nothing to run.
        EXPECT_EQ(vyx::PushTermFunction(RecordTerm, 1), E_OUTOFMEMORY);
        EXPECT_EQ(serverModule.termFunctions, nullptr);
        EXPECT_EQ(BlocksOutstanding(), blocksBefore);
    }
    EXPECT_TRUE(termRecords.empty());
    EXPECT_EQ(HeapsOutstanding(), heapsBefore);
}

// Since the private heap is call 1, extra heap i is HeapCreate call i + 2; the last one, heap 7,
// is call 9.
struct ExtraHeapFault {
    const char* what;
    platform::Call call;
    LONG n; // the n-th such call of start-up fails
};

// 4 processors on NT 4 ask for 8 extra heaps; HeapCreate call 1 is the private heap.
const ExtraHeapFault kExtraHeapFaults[] = {
    {"the heaps array", platform::Call::HeapAlloc, 1},
    {"extra heap 0", platform::Call::HeapCreate, 2},
    {"extra heap 1", platform::Call::HeapCreate, 3},
    {"extra heap 4", platform::Call::HeapCreate, 6},
    {"extra heap 7, the last", platform::Call::HeapCreate, 9},
};

// A failure at any of these points must undo what was already built. If heap 4 fails, heaps 0 to 3
// and the array have to go, and the module continues on the private heap with mask 0.
TEST(ServerModuleStartup, ExtraHeapsAreAllOrNone) {
    for (const ExtraHeapFault& row : kExtraHeapFaults) {
        SCOPED_TRACE(row.what);
        const LONG heapsBefore = HeapsOutstanding();
        const LONG blocksBefore = BlocksOutstanding();
        {
            ModuleLifetime module({Version(VER_PLATFORM_WIN32_NT, 4), 4},
                                  platform::CallBit(row.call), row.n);
            ASSERT_TRUE(module.injected);
            ASSERT_NE(serverModule.heap, nullptr);
            EXPECT_EQ(serverModule.heaps, nullptr);
            EXPECT_EQ(serverModule.heapMask, 0u);
            EXPECT_EQ(HeapsOutstanding(), heapsBefore + 1) << "extra heaps left behind";
            EXPECT_EQ(BlocksOutstanding(), blocksBefore) << "the heaps array left behind";

            // Every block is then a plain block of the private heap.
            void* block = vyx::ModuleAlloc(24);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(::HeapValidate(serverModule.heap, 0, block));
            // Exactly 24 bytes, so the allocator has switched to blocks without headers and is not
            // still adding 8.
            EXPECT_EQ(::HeapSize(serverModule.heap, 0, block), 24u);
            vyx::ModuleFree(block);
        }
        EXPECT_EQ(HeapsOutstanding(), heapsBefore);
        EXPECT_EQ(BlocksOutstanding(), blocksBefore);
    }
}

// Both baselines are taken before start-up, so the counts must return to them exactly once the
// module is gone: 9 heaps and the array's block.
TEST(ServerModuleShutdown, GivesBackEveryHeapAndTheHeapsArray) {
    const LONG heapsBefore = HeapsOutstanding();
    const LONG blocksBefore = BlocksOutstanding();
    {
        ModuleLifetime module({Version(VER_PLATFORM_WIN32_NT, 4), 4});
        ASSERT_EQ(serverModule.heapMask, 7u);
        EXPECT_EQ(HeapsOutstanding(), heapsBefore + 9) << "the private heap and 8 extra heaps";
        EXPECT_EQ(BlocksOutstanding(), blocksBefore + 1) << "the heaps array";
    }
    EXPECT_EQ(HeapsOutstanding(), heapsBefore);
    EXPECT_EQ(BlocksOutstanding(), blocksBefore);
}

// The order of shutdown's steps as the class object and the list see them.
std::vector<std::string> shutdownEvents;

// Writes to the same log as LogTermFunction, so the order of the two events can be compared, and
// then leaves the counting to the base class.
class LoggingUnknown : public CountingUnknown {
public:
    ULONG STDMETHODCALLTYPE Release() override {
        shutdownEvents.push_back("class object released");
        return CountingUnknown::Release();
    }
};

void LogTermFunction(DWORD_PTR) {
    shutdownEvents.push_back("termination function");
}

// A class object's Release runs before the termination functions, so it can still use whatever
// those functions tear down. FirstInitTerm logs to initTermCalls and adds nothing to this
// sequence.
TEST(ServerModuleShutdown, ReleasesCachedClassObjectsBeforeTheListRuns) {
    const CLSID only = {0x44444444, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};
    LoggingUnknown cached;
    vyx::ClassEntry table[] = {
        {&only, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FirstInitTerm},
        {},
    };
    shutdownEvents.clear();
    {
        ModuleLifetime module(kModernQuadCore, table);
        ASSERT_EQ(vyx::PushTermFunction(LogTermFunction, 0), S_OK);
        table[0].classObject = &cached;
    }
    EXPECT_EQ(shutdownEvents,
              (std::vector<std::string>{"class object released", "termination function"}));
    EXPECT_EQ(cached.releases, 1);
}

} // namespace
