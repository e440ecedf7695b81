#include "tests/registration/script/script_test_support.h"

#include "registration/script/run_script.h"

#include <sstream>
#include <vector>

namespace scripttest {

namespace platform = vyx::platform;
using platform::Resource;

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
    vyxtest::WriteRegistryTree(scratch.root(), scratch.path(), tree);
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
