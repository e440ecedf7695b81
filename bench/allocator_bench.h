#pragma once
// The module allocator against the platform heap it is built on.

#include "bench/side_by_side.h"

namespace vyxbench {

// ModuleAlloc/ModuleFree against HeapAlloc/HeapFree on one private heap, on
// one thread; then on several threads, with the module's extra heaps forced
// on through the system-facts seam. Returns the process exit code.
int RunAllocator(const RunPlan& plan);

} // namespace vyxbench
