#include "tests/registration/script/script_test_support.h"

#include "framework/server_module.h"
#include "registration/script/run_script.h"

#include <sstream>
#include <vector>

namespace scripttest {

namespace platform = vyx::platform;
using platform::Resource;

ModuleHeap::ModuleHeap() {
    vyx::InitServerModule(nullptr, ::GetModuleHandleA(nullptr));
}

ModuleHeap::~ModuleHeap() {
    vyx::TermServerModule();
}

HeldResources Held() {
    return {platform::Outstanding(Resource::HeapBlock),
            platform::Outstanding(Resource::RegistryKey),
            platform::Outstanding(Resource::TaskMemory)};
}

std::string Describe(const HeldResources& held) {
    std::ostringstream out;
    out << "heap blocks " << held.heapBlocks << ", registry keys " << held.registryKeys
        << ", task memory " << held.taskMemory;
    return out.str();
}

FaultInjection::FaultInjection(unsigned mask, LONG n) {
    platform::seams.faults.injected = 0;
    platform::seams.faults.calls = mask;
    platform::seams.faults.countdown = n;
}

FaultInjection::~FaultInjection() {
    platform::seams.faults.countdown = 0;
    platform::seams.faults.calls = 0;
    platform::seams.faults.injected = 0;
}

bool FaultInjection::injected() const {
    return platform::seams.faults.injected != 0;
}

namespace {

std::vector<std::string> PathParts(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '\\')) {
        parts.push_back(part);
    }
    return parts;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

std::string Scripted(const vyxtest::ScratchRegistryKey& scratch, const std::string& text) {
    std::string openPath;
    std::string closePath;
    for (const std::string& part : PathParts(scratch.path())) {
        openPath += " NoRemove " + part + " {";
        closePath += " }";
    }
    std::string result = text;
    ReplaceAll(result, "@{", "HKCU {" + openPath);
    ReplaceAll(result, "@}", closePath + " }");
    ReplaceAll(result, "@[", openPath);
    ReplaceAll(result, "@]", closePath);
    return result;
}

void Seed(const vyxtest::ScratchRegistryKey& scratch, const vyxtest::RegistryTree& tree) {
    for (const auto& [relative, values] : tree.keys) {
        const std::string path =
            relative.empty() ? scratch.path() : scratch.path() + "\\" + relative;
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(scratch.root(), path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << "seeding " << path;
        for (const auto& [name, value] : values) {
            ::RegSetValueExA(key, name.empty() ? nullptr : name.c_str(), 0, value.type,
                             value.data.data(), static_cast<DWORD>(value.data.size()));
        }
        ::RegCloseKey(key);
    }
}

vyxtest::RegistryTree Snapshot(const vyxtest::ScratchRegistryKey& scratch) {
    return vyxtest::SnapshotRegistry(scratch.root(), scratch.path());
}

HRESULT RunChecked(const std::string& text, bool registering, vyx::ReplacementMap* map) {
    const HeldResources before = Held();
    vyx::RegistryScriptParser parser{nullptr, map};
    const HRESULT result = vyx::RunScript(parser, text.c_str(), registering);
    const HeldResources after = Held();
    EXPECT_EQ(after, before) << "left held after the run: " << Describe(after)
                             << " (before: " << Describe(before) << ")";
    return result;
}

const char* ModeName(bool registering) {
    return registering ? "register" : "unregister";
}

} // namespace scripttest
