#pragma once
// For programs outside the DLL (the tests, the benchmarks): what the heaps of
// the calling process hold in use, walked block by block.

#include <windows.h>

namespace vyx::plain {

struct HeapUsage {
    long blocks;
    double bytes;
};

inline HeapUsage ProcessHeapUsage() {
    HANDLE heaps[256];
    const DWORD count = ::GetProcessHeaps(256, heaps);
    HeapUsage usage{0, 0};
    for (DWORD index = 0; index < count && index < 256; ++index) {
        if (!::HeapLock(heaps[index])) {
            continue;
        }
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[index], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                ++usage.blocks;
                usage.bytes += static_cast<double>(entry.cbData);
            }
        }
        ::HeapUnlock(heaps[index]);
    }
    return usage;
}

} // namespace vyx::plain
