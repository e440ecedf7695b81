#pragma once
// Helpers of the registry script tests: the module heap that the replacement
// map allocates from, scripts rooted in a scratch key, seeding a key tree, and
// the resource counters that show a run left nothing behind.

#include "framework/platform.h"
#include "registration/script/replacement_map.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace scripttest {

// Starts the server module (its heap backs ModuleAlloc) for the life of the object.
class ModuleHeap {
public:
    ModuleHeap();
    ~ModuleHeap();
    ModuleHeap(const ModuleHeap&) = delete;
    ModuleHeap& operator=(const ModuleHeap&) = delete;
};

// What the platform seams count as held: heap blocks, registry keys, task memory.
struct HeldResources {
    LONG heapBlocks;
    LONG registryKeys;
    LONG taskMemory;
    bool operator==(const HeldResources&) const = default;
};
HeldResources Held();
std::string Describe(const HeldResources& held);

// Fails the next `n`-th armed call of the calls in `mask` (CallBit values) until
// the object goes; injected() tells whether that call came.
class FaultInjection {
public:
    FaultInjection(unsigned mask, LONG n);
    ~FaultInjection();
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;
    bool injected() const;
};

// Turns a script written against the scratch key into one the interpreter can
// run: "@{" opens HKCU and, marked NoRemove so that unregistration keeps them,
// each key of the scratch key's path; "@}" closes them again. "@[" and "@]"
// do the same without HKCU.
std::string Scripted(const vyxtest::ScratchRegistryKey& scratch, const std::string& text);

// Creates the keys and values of `tree` beneath the scratch key.
void Seed(const vyxtest::ScratchRegistryKey& scratch, const vyxtest::RegistryTree& tree);

// The tree beneath the scratch key, the scratch key itself as "".
vyxtest::RegistryTree Snapshot(const vyxtest::ScratchRegistryKey& scratch);

// Runs `text` with a parser over `map` and returns its result; adds a failure
// when the run leaves any key handle, heap block or task memory held.
HRESULT RunChecked(const std::string& text, bool registering, vyx::ReplacementMap* map = nullptr);

const char* ModeName(bool registering);

} // namespace scripttest
