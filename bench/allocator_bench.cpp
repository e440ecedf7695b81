#include "bench/allocator_bench.h"

#include "bench/bench_failure.h"
#include "bench/stopwatch.h"
#include "framework/platform.h"
#include "framework/server_module.h"

#include <string>
#include <vector>

namespace vyxbench {

namespace {

constexpr int kThreads = 4;
// Four processors on a system older than NT 5: start-up makes 8 extra heaps.
constexpr DWORD kForcedProcessors = 4;
constexpr DWORD kForcedExtraHeaps = 8;

// Blocks of the sizes the server asks for (path copies, objects, the name
// cache), kept a few at a time as its calls do.
constexpr DWORD kBlockSizes[] = {24, 64, 200, 520};
constexpr long kLiveBlocks = 16;

void ReadOldMultiprocessorFacts(vyx::platform::SystemFacts& facts) {
    facts.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    facts.version.dwMajorVersion = 4;
    facts.system.dwNumberOfProcessors = kForcedProcessors;
}

// The module started for one batch, with or without the extra heaps.
class ModuleRun {
public:
    explicit ModuleRun(bool extraHeaps) {
        if (extraHeaps) {
            vyx::platform::seams.readSystemFacts = ReadOldMultiprocessorFacts;
        }
        vyx::InitServerModule(nullptr, ::GetModuleHandleA(nullptr));
        const DWORD heaps = vyx::serverModule.heaps ? vyx::serverModule.heapMask + 1 : 0;
        if (heaps != (extraHeaps ? kForcedExtraHeaps : 0)) {
            ReportFailure("the module did not start with the heaps the benchmark asked for");
        }
    }
    ~ModuleRun() {
        vyx::TermServerModule();
        vyx::platform::seams.readSystemFacts = nullptr;
    }
    ModuleRun(const ModuleRun&) = delete;
    ModuleRun& operator=(const ModuleRun&) = delete;
};

struct ModuleAllocator {
    void* Allocate(DWORD size) const { return vyx::ModuleAlloc(size); }
    void Free(void* block) const { vyx::ModuleFree(block); }
};

struct HeapAllocator {
    HANDLE heap;
    void* Allocate(DWORD size) const { return ::HeapAlloc(heap, 0, size); }
    void Free(void* block) const { ::HeapFree(heap, 0, block); }
};

// `operations` allocations, each freeing the block allocated kLiveBlocks before.
template <typename Allocator> bool AllocationPattern(const Allocator& allocator, long operations) {
    void* live[kLiveBlocks] = {};
    bool allAllocated = true;
    for (long index = 0; index < operations; ++index) {
        void*& slot = live[index % kLiveBlocks];
        allocator.Free(slot);
        slot = allocator.Allocate(kBlockSizes[index % 4]);
        allAllocated = allAllocated && slot != nullptr;
    }
    for (void* block : live) {
        allocator.Free(block);
    }
    return allAllocated;
}

template <typename Allocator> struct ThreadWork {
    const Allocator* allocator;
    HANDLE startGate;
    long operations;
    bool allAllocated;
};

template <typename Allocator> DWORD WINAPI RunThreadWork(void* parameter) {
    auto& work = *static_cast<ThreadWork<Allocator>*>(parameter);
    ::WaitForSingleObject(work.startGate, INFINITE);
    work.allAllocated = AllocationPattern(*work.allocator, work.operations);
    return 0;
}

// The operations spread over kThreads threads, timed from the opening of the
// gate to the end of the last thread.
template <typename Allocator> double TimeOnThreads(const Allocator& allocator, long operations) {
    HANDLE gate = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ThreadWork<Allocator> work[kThreads];
    HANDLE threads[kThreads];
    for (int index = 0; index < kThreads; ++index) {
        work[index] = {&allocator, gate, (operations + kThreads - 1) / kThreads, false};
        threads[index] =
            ::CreateThread(nullptr, 0, RunThreadWork<Allocator>, &work[index], 0, nullptr);
    }
    Stopwatch watch;
    watch.Start();
    ::SetEvent(gate);
    ::WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    watch.Stop();
    for (int index = 0; index < kThreads; ++index) {
        ::CloseHandle(threads[index]);
        if (!work[index].allAllocated) {
            ReportFailure("an allocation failed on a benchmark thread");
        }
    }
    ::CloseHandle(gate);
    return watch.Seconds();
}

template <typename Allocator> double TimeOnOneThread(const Allocator& allocator, long operations) {
    Stopwatch watch;
    watch.Start();
    const bool allAllocated = AllocationPattern(allocator, operations);
    watch.Stop();
    if (!allAllocated) {
        ReportFailure("an allocation failed");
    }
    return watch.Seconds();
}

WorkloadBody ModuleBody(bool extraHeaps, bool threads) {
    return [extraHeaps, threads](long operations) {
        ModuleRun module(extraHeaps);
        const ModuleAllocator allocator;
        return threads ? TimeOnThreads(allocator, operations)
                       : TimeOnOneThread(allocator, operations);
    };
}

WorkloadBody HeapBody(bool threads) {
    return [threads](long operations) {
        const HeapAllocator allocator{::HeapCreate(0, 0, 0)};
        const double seconds =
            threads ? TimeOnThreads(allocator, operations) : TimeOnOneThread(allocator, operations);
        ::HeapDestroy(allocator.heap);
        return seconds;
    };
}

} // namespace

int RunAllocator(const RunPlan& plan) {
    WriteNote("alloc.threads", std::to_string(kThreads));
    WriteNote("alloc.forced-extra-heaps", std::to_string(kForcedExtraHeaps));
    const std::vector<Workload> workloads = {
        {"alloc.ModuleAlloc.one-heap", ModuleBody(false, false)},
        {"alloc.HeapAlloc.one-heap", HeapBody(false)},
        {"alloc.ModuleAlloc.extra-heaps.threads", ModuleBody(true, true)},
        {"alloc.ModuleAlloc.one-heap.threads", ModuleBody(false, true)},
        {"alloc.HeapAlloc.one-heap.threads", HeapBody(true)},
    };
    RunSideBySide("allocator", workloads, plan);
    return RunFailed() ? 1 : 0;
}

} // namespace vyxbench
