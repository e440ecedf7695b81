#include "tests/fuzz/script_sandbox.h"

#include "framework/platform.h"
#include "framework/server_module.h"
#include "registration/script/registry_script_parser.h"
#include "registration/script/run_script.h"
#include "tests/support/module_seams.h"
#include "tests/support/test_support.h"

#include <algorithm>

namespace fuzz {

namespace {

bool InTestScratchTree(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(::tolower(c)); });
    return lower.find("software\\vyxfsa-tests") != std::string::npos;
}

void MergeInto(vyxtest::RegistryTree& whole, const std::string& prefix,
               const vyxtest::RegistryTree& part) {
    for (const auto& [key, values] : part.keys) {
        const std::string path = prefix + "\\" + key;
        if (!InTestScratchTree(path)) {
            whole.keys[path] = values;
        }
    }
}

} // namespace

const std::set<HRESULT>& DocumentedResults() {
    static const std::set<HRESULT> results = {
        S_OK,
        DISP_E_EXCEPTION,    // a token or key the language refuses
        E_FAIL,              // a binary value of odd length, a variable name too long
        E_OUTOFMEMORY,       // the expansion's buffer
        DISP_E_TYPEMISMATCH, // a "d" value that is no number
        DISP_E_OVERFLOW,     // a "d" value beyond 32 bits
    };
    return results;
}

ScriptSandbox::ScriptSandbox() : scratch_(HKEY_CURRENT_USER, "fuzz") {
    vyx::InitServerModule(nullptr, ::GetModuleHandleA(nullptr));
    map_ = new vyx::ReplacementMap;
    map_->Insert(L"Module", L"C:\\Vyx It''s\\vyxfsa.dll");

    // HKCU, then each key of the scratch key's path, then the padding.
    opening_ = "HKCU\r\n{\r\n";
    closing_ = "}\r\n";
    std::string path = scratch_.path();
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        const std::string name = path.substr(start, end == std::string::npos ? end : end - start);
        opening_ += "NoRemove '" + name + "'\r\n{\r\n";
        closing_ += "}\r\n";
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    for (int level = 0; level < kPadding; ++level) {
        opening_ += "NoRemove p\r\n{\r\n";
        closing_ += "}\r\n";
    }
    outsideBefore_ = Outside();
}

ScriptSandbox::~ScriptSandbox() {
    delete map_;
    vyx::TermServerModule();
}

vyxtest::RegistryTree ScriptSandbox::Outside() {
    vyxtest::RegistryTree outside;
    MergeInto(outside, "HKLM", vyxtest::SnapshotRegistry(HKEY_LOCAL_MACHINE, ""));
    MergeInto(outside, "HKU", vyxtest::SnapshotRegistry(HKEY_USERS, ""));
    return outside;
}

std::string ScriptSandbox::OutsideChanges() const {
    const vyxtest::RegistryTree now = Outside();
    return now == outsideBefore_ ? "" : vyxtest::DescribeDifference(outsideBefore_, now);
}

int ScriptSandbox::Closers(const std::string& body) {
    vyx::RegistryScriptParser parser{nullptr, map_};
    char* expanded = nullptr;
    if (FAILED(vyx::ExpandVariables(parser, body.c_str(), &expanded))) {
        return -1;
    }
    int closers = 0;
    parser.cursor = expanded;
    static char token[vyx::kTokenBufferSize];
    for (;;) {
        vyx::SkipBlanks(parser);
        if (*parser.cursor == '\0' || FAILED(vyx::ReadToken(parser, token, sizeof token))) {
            break;
        }
        if (token[0] == '}') {
            ++closers;
        }
    }
    vyx::platform::CoTaskMemFree(expanded);
    return closers;
}

Outcome ScriptSandbox::Run(const std::string& body) {
    Outcome outcome;
    const int closers = Closers(body);
    if (closers >= kPadding) {
        return outcome;
    }
    outcome.ran = true;
    // Blanks on both sides keep the body's tokens apart from the sandbox's.
    const std::string text = opening_ + "\r\n" + body + "\r\n" + closing_;
    const vyxtest::ResourceBalance balance;
    for (bool registering : {true, false}) {
        vyx::RegistryScriptParser parser{nullptr, map_};
        const HRESULT result = vyx::RunScript(parser, text.c_str(), registering);
        (registering ? outcome.registered : outcome.unregistered) = result;
        if (!DocumentedResults().count(result)) {
            outcome.problem += std::string(registering ? "register" : "unregister") +
                               " mode gave the undocumented " + vyxtest::Hex(result) + "; ";
        }
        // Once the text is expanded, a run leaves the cursor null.
        if (closers >= 0 && parser.cursor != nullptr) {
            outcome.problem += "the parser's cursor was left set; ";
        }
    }
    const std::string leaks = balance.Leaks();
    if (!leaks.empty()) {
        outcome.problem += "left outstanding: " + leaks;
    }
    return outcome;
}

void ScriptSandbox::Wipe() {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, scratch_.path().c_str(), 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
        ::RegDeleteTreeA(key, nullptr);
        ::RegCloseKey(key);
    }
}

} // namespace fuzz
