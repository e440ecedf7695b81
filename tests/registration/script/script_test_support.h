#pragma once
// Helpers of the registry script tests: scripts rooted in a scratch key,
// seeding a key tree, and the resource counters that show a run left nothing
// behind. The tests start the module (vyxtest::RunningModule) for the heap
// that the replacement map allocates from.

#include "framework/platform.h"
#include "registration/script/replacement_map.h"
#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace scripttest {

// What the platform seams count as held: heap blocks, registry keys, task memory.
struct HeldResources {
    LONG heapBlocks;
    LONG registryKeys;
    LONG taskMemory;
    bool operator==(const HeldResources&) const = default;
};
HeldResources Held();
std::string Describe(const HeldResources& held);

using vyxtest::FaultInjection;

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
