#include "registration/script/run_script.h"

#include "framework/owners.h"
#include "framework/result.h"
#include "registration/script/key_body.h"
#include "registration/script/root_keys.h"

namespace vyx {

namespace {

// One root entry: the root key name and the token that opens its body.
HRESULT ReadRootEntry(RegistryScriptParser& parser, char* tokenBuffer, HKEY* root) {
    VYX_RETURN_IF_FAILED(ReadToken(parser, tokenBuffer, kTokenBufferSize));
    *root = FindRootKey(tokenBuffer);
    VYX_RETURN_HR_IF_NULL(DISP_E_EXCEPTION, *root);
    VYX_RETURN_IF_FAILED(ReadToken(parser, tokenBuffer, kTokenBufferSize));
    VYX_RETURN_HR_IF(DISP_E_EXCEPTION, tokenBuffer[0] != '{');
    return S_OK;
}

HRESULT RegisterRootEntry(RegistryScriptParser& parser, char* tokenBuffer, HKEY root) {
    const char* bodyStart = parser.cursor;
    const HRESULT registered = RunKeyBody(parser, tokenBuffer, root, true, false);
    if (FAILED(registered)) {
        // Undo this root entry's tree as far as the script writes it; the
        // caller learns why the registration failed, not how the undo went.
        parser.cursor = bodyStart;
        RunKeyBody(parser, tokenBuffer, root, false, false);
    }
    return registered;
}

HRESULT RunRootEntries(RegistryScriptParser& parser, bool registering) {
    char tokenBuffer[kTokenBufferSize];
    while (*parser.cursor != '\0') {
        HKEY root = nullptr;
        VYX_RETURN_IF_FAILED(ReadRootEntry(parser, tokenBuffer, &root));
        if (registering) {
            VYX_RETURN_IF_FAILED(RegisterRootEntry(parser, tokenBuffer, root));
        } else {
            VYX_RETURN_IF_FAILED(RunKeyBody(parser, tokenBuffer, root, false, false));
        }
        SkipBlanks(parser);
    }
    return S_OK;
}

} // namespace

HRESULT RunScript(RegistryScriptParser& parser, const char* text, bool registering) {
    char* expandedText = nullptr;
    VYX_RETURN_IF_FAILED(ExpandVariables(parser, text, &expandedText));
    UniqueTaskMemory<char> expanded(expandedText);
    parser.cursor = expanded.get();
    const HRESULT result = RunRootEntries(parser, registering);
    parser.cursor = nullptr; // the expanded text goes with this call
    return result;
}

} // namespace vyx
