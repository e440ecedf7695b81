#include "tools/client/doctor_checks.h"

#include "tools/client/doctor_expectations.h"
#include "tools/client/doctor_files.h"
#include "tools/client/result_text.h"

#include <objbase.h>

namespace vyxclient {

namespace {

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

bool SameText(const std::wstring& left, const std::wstring& right) {
    return ::CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring Described(const RegistryRead& read) {
    if (!read.keyFound) {
        return L"the key is missing";
    }
    if (!read.valueFound) {
        return L"the value is missing";
    }
    if (read.type == REG_SZ || read.type == REG_EXPAND_SZ) {
        return Quoted(read.text);
    }
    if (read.type == REG_DWORD) {
        return L"REG_DWORD " + std::to_wstring(read.number);
    }
    return L"a value of type " + std::to_wstring(read.type);
}

// The state of one view as the checks read it: which classes root the class
// lives in, and the DLL that its InprocServer32 names.
struct Reading {
    const ClassesRegistry& registry;
    const ExpectedRegistration& expected;
    ClassesScope scope;
    std::wstring view;
    std::wstring classKey;
    std::wstring dllPath; // empty when InprocServer32 names none

    std::wstring Name(const std::wstring& path) const { return registry.FullName(scope, path); }
    RegistryRead Read(const std::wstring& path, const std::wstring& name = L"") const {
        return registry.Read(scope, path, name);
    }
    std::optional<std::wstring> Text(const std::wstring& path,
                                     const std::wstring& name = L"") const {
        return registry.Text(scope, path, name);
    }
    std::wstring Register() const {
        std::wstring dll = dllPath.empty() ? L"<folder of vyxfsa.dll>\\vyxfsa.dll" : dllPath;
        return L"register the DLL again from an elevated (administrator) prompt: regsvr32 " +
               Quoted(dll) + L" (or 'vyxfsa-client register' beside it)";
    }
};

// The class lives where an elevated process looks for it: the machine's
// classes. Only when it is missing there are the user's classes read, so that
// a per-user registration is still described line by line.
ClassesScope ScopeOfClass(const ClassesRegistry& registry, const std::wstring& classKey) {
    if (!registry.KeyExists(ClassesScope::Machine, classKey) &&
        registry.KeyExists(ClassesScope::User, classKey)) {
        return ClassesScope::User;
    }
    return ClassesScope::Machine;
}

Check CheckClassKey(const Reading& r) {
    RegistryRead read = r.Read(r.classKey);
    std::wstring where = r.Name(r.classKey);
    if (!read.keyFound) {
        return Fail(r.view, L"class key",
                    where + L" is missing: the class is not registered " +
                        L"(creating it gives REGDB_E_CLASSNOTREG)",
                    r.Register());
    }
    if (!read.valueFound || read.text != r.expected.className) {
        return Warn(r.view, L"class key",
                    where + L" = " + Described(read) + L", want " + Quoted(r.expected.className),
                    r.Register());
    }
    return Ok(r.view, L"class key", where + L" = " + Quoted(read.text));
}

Check CheckServerFile(const Reading& r) {
    std::wstring key = r.classKey + L"\\InprocServer32";
    RegistryRead read = r.Read(key);
    if (read.text.empty()) {
        return Fail(r.view, L"InprocServer32",
                    r.Name(key) + L": " + Described(read) +
                        L": COM does not know which DLL serves the class",
                    r.Register());
    }
    if (!FileExists(read.text)) {
        return Fail(r.view, L"InprocServer32",
                    Quoted(read.text) + L" does not exist: the DLL was moved or deleted after " +
                        L"registration (" + r.Name(key) + L")",
                    L"put vyxfsa.dll back at " + Quoted(read.text) +
                        L", or register it where it is now: regsvr32 \"<new path>\\vyxfsa.dll\"");
    }
    return Ok(r.view, L"InprocServer32", Quoted(read.text) + L" exists");
}

Check CheckServerVersion(const Reading& r) {
    const std::wstring name = L"DLL version";
    if (r.dllPath.empty() || !FileExists(r.dllPath)) {
        return Fail(r.view, name, L"no DLL to read (see InprocServer32)",
                    L"mend InprocServer32 first");
    }
    VersionBlock block = ReadVersionBlock(r.dllPath);
    if (!block.found) {
        return Fail(r.view, name,
                    Quoted(r.dllPath) + L" has no version block: it is not vyxfsa.dll",
                    r.Register());
    }
    std::wstring version = VersionText(block.fileVersion);
    if (!SameText(block.internalName, r.expected.internalName)) {
        return Fail(r.view, name,
                    Quoted(r.dllPath) + L" is " + Quoted(block.internalName) + L" " + version +
                        L" by its version block, not " + r.expected.internalName,
                    r.Register());
    }
    if (block.fileVersion != r.expected.version) {
        return Fail(r.view, name,
                    Quoted(r.dllPath) + L" is vyxfsa " + version + L"; this build is " +
                        r.expected.versionText,
                    L"register the vyxfsa.dll of version " + r.expected.versionText +
                        L": regsvr32 \"<its path>\"");
    }
    return Ok(r.view, name, L"vyxfsa " + version + L" (" + block.originalFilename + L")");
}

Check CheckThreadingModel(const Reading& r) {
    std::wstring key = r.classKey + L"\\InprocServer32";
    RegistryRead read = r.Read(key, L"ThreadingModel");
    if (read.valueFound && SameText(read.text, r.expected.threadingModel)) {
        return Ok(r.view, L"ThreadingModel", Quoted(read.text));
    }
    return Fail(r.view, L"ThreadingModel",
                r.Name(key) + L" ThreadingModel: " + Described(read) + L", want " +
                    Quoted(r.expected.threadingModel) + L": COM would give the agent the wrong " +
                    L"apartment",
                r.Register());
}

Check CheckAppIdValue(const Reading& r) {
    RegistryRead read = r.Read(r.classKey, L"AppId");
    if (read.valueFound && SameText(read.text, r.expected.classId)) {
        return Ok(r.view, L"AppId value", Quoted(read.text));
    }
    return Fail(r.view, L"AppId value",
                r.Name(r.classKey) + L" AppId: " + Described(read) + L", want " +
                    r.expected.classId + L": without it COM finds no DllSurrogate and cannot " +
                    L"host the agent out of process",
                r.Register());
}

Check CheckAppIdKey(const Reading& r) {
    std::wstring key = L"AppID\\" + r.expected.classId;
    RegistryRead read = r.Read(key);
    if (!read.keyFound) {
        return Fail(r.view, L"AppID key", r.Name(key) + L" is missing", r.Register());
    }
    return Ok(r.view, L"AppID key", r.Name(key) + L" = " + Described(read));
}

Check CheckDllSurrogate(const Reading& r) {
    std::wstring key = L"AppID\\" + r.expected.classId;
    RegistryRead read = r.Read(key, L"DllSurrogate");
    if (!read.keyFound || !read.valueFound) {
        return Fail(r.view, L"DllSurrogate",
                    r.Name(key) + L" DllSurrogate: " + Described(read) +
                        L": COM will not host the DLL in its surrogate (out-of-process and " +
                        L"elevated creation fail)",
                    r.Register());
    }
    if (read.type != REG_SZ && read.type != REG_EXPAND_SZ) {
        return Fail(r.view, L"DllSurrogate",
                    r.Name(key) + L" DllSurrogate is " + Described(read) + L", not a string",
                    r.Register());
    }
    if (!read.text.empty()) {
        return Warn(r.view, L"DllSurrogate",
                    Quoted(read.text) + L": a surrogate of its own instead of the system's",
                    r.Register());
    }
    return Ok(r.view, L"DllSurrogate", L"\"\" (the system's surrogate)");
}

Check CheckElevationEnabled(const Reading& r) {
    std::wstring key = r.classKey + L"\\Elevation";
    RegistryRead read = r.Read(key, L"Enabled");
    if (read.valueFound && read.type == REG_DWORD && read.number == 1) {
        return Ok(r.view, L"Elevation Enabled", L"REG_DWORD 1");
    }
    return Fail(r.view, L"Elevation Enabled",
                r.Name(key) + L" Enabled: " + Described(read) +
                    L", want REG_DWORD 1: elevated creation fails (CO_E_ELEVATION_DISABLED)",
                r.Register());
}

Check CheckLocalizedString(const Reading& r) {
    RegistryRead read = r.Read(r.classKey, L"LocalizedString");
    if (read.text.empty()) {
        return Fail(r.view, L"LocalizedString",
                    r.Name(r.classKey) + L" LocalizedString: " + Described(read) +
                        L": the elevation prompt has no name (CO_E_MISSING_DISPLAYNAME)",
                    r.Register());
    }
    std::wstring text;
    HRESULT result = LoadIndirectText(read.text, text);
    if (FAILED(result)) {
        return Fail(r.view, L"LocalizedString",
                    Quoted(read.text) + L" does not resolve: " +
                        DescribeResult(ResultConvention::Hresult, result),
                    r.Register());
    }
    if (text != r.expected.displayName) {
        return Fail(r.view, L"LocalizedString",
                    Quoted(read.text) + L" resolves to " + Quoted(text) + L", want " +
                        Quoted(r.expected.displayName),
                    r.Register());
    }
    return Ok(r.view, L"LocalizedString", Quoted(read.text) + L" resolves to " + Quoted(text));
}

Check CheckMachineRegistration(const Reading& r) {
    const std::wstring name = L"machine registration";
    bool machine = r.registry.KeyExists(ClassesScope::Machine, r.classKey);
    bool user = r.registry.KeyExists(ClassesScope::User, r.classKey);
    std::wstring userKey = r.registry.FullName(ClassesScope::User, r.classKey);
    std::wstring removeUser =
        L"remove the per-user entries: reg delete " + Quoted(userKey) + L" /f";
    if (machine && user) {
        return Warn(r.view, name,
                    L"also registered per user (" + userKey +
                        L"): clients without elevation use that copy, elevated ones the machine's",
                    removeUser);
    }
    if (machine) {
        return Ok(r.view, name, r.registry.FullName(ClassesScope::Machine, r.classKey));
    }
    if (user) {
        return Fail(r.view, name,
                    L"registered only per user (" + userKey +
                        L"): an elevated process does not read per-user classes, so the class " +
                        L"cannot be created elevated",
                    r.Register() + L"; then " + removeUser);
    }
    return Fail(r.view, name, L"registered neither for the machine nor per user", r.Register());
}

Check CheckProgId(const Reading& r, const std::wstring& progId, bool versionIndependent) {
    std::wstring name = L"ProgID " + progId;
    std::optional<std::wstring> classId = r.Text(progId + L"\\CLSID");
    if (!classId || !SameText(*classId, r.expected.classId)) {
        return Fail(r.view, name,
                    r.Name(progId + L"\\CLSID") + L": " +
                        (classId ? Quoted(*classId) : L"missing") + L", want " +
                        r.expected.classId + L": CreateObject(\"" + progId + L"\") fails",
                    r.Register());
    }
    if (versionIndependent) {
        std::optional<std::wstring> current = r.Text(progId + L"\\CurVer");
        if (!current || !SameText(*current, r.expected.progId)) {
            return Fail(r.view, name,
                        r.Name(progId + L"\\CurVer") + L": " +
                            (current ? Quoted(*current) : L"missing") + L", want " +
                            Quoted(r.expected.progId),
                        r.Register());
        }
    }
    return Ok(r.view, name, L"leads to " + *classId);
}

Check CheckTypeLibraryKey(const Reading& r) {
    const std::wstring name = L"type library";
    std::wstring key = L"TypeLib\\" + r.expected.libraryId + L"\\" + r.expected.libraryVersionKey;
    RegistryRead read = r.Read(key);
    if (!read.keyFound) {
        return Fail(r.view, name,
                    r.Name(key) + L" is missing: late binding fails (TYPE_E_LIBNOTREGISTERED)",
                    r.Register());
    }
    std::optional<std::wstring> classLibrary = r.Text(r.classKey + L"\\TypeLib");
    if (!classLibrary || !SameText(*classLibrary, r.expected.libraryId)) {
        return Fail(r.view, name,
                    r.Name(r.classKey + L"\\TypeLib") + L": " +
                        (classLibrary ? Quoted(*classLibrary) : L"missing") + L", want " +
                        r.expected.libraryId,
                    r.Register());
    }
    return Ok(r.view, name, r.Name(key) + L" = " + Described(read));
}

Check CheckTypeLibraryFile(const Reading& r) {
    const std::wstring name = L"type library file";
    std::wstring key =
        L"TypeLib\\" + r.expected.libraryId + L"\\" + r.expected.libraryVersionKey + L"\\0\\win32";
    std::optional<std::wstring> path = r.Text(key);
    if (!path || path->empty()) {
        return Fail(r.view, name, r.Name(key) + L" is missing", r.Register());
    }
    if (!FileExists(*path)) {
        return Fail(r.view, name,
                    Quoted(*path) + L" does not exist (" + r.Name(key) +
                        L"): late binding fails (TYPE_E_CANTLOADLIBRARY)",
                    r.Register());
    }
    TypeLibraryFacts facts = LoadTypeLibraryFile(*path);
    if (FAILED(facts.loadResult)) {
        return Fail(r.view, name,
                    Quoted(*path) + L" does not load: " +
                        DescribeResult(ResultConvention::Hresult, facts.loadResult),
                    r.Register());
    }
    if (!SameText(facts.libraryId, r.expected.libraryId) ||
        facts.major != r.expected.libraryMajor || facts.minor != r.expected.libraryMinor) {
        return Fail(r.view, name,
                    Quoted(*path) + L" holds the library " + facts.libraryId + L" " +
                        std::to_wstring(facts.major) + L"." + std::to_wstring(facts.minor) +
                        L", not VYXFSALib " + r.expected.libraryVersionKey,
                    r.Register());
    }
    GUID libraryId{};
    ::CLSIDFromString(r.expected.libraryId.c_str(), &libraryId);
    HRESULT registered =
        LoadRegisteredTypeLibrary(libraryId, r.expected.libraryMajor, r.expected.libraryMinor);
    if (FAILED(registered)) {
        return Fail(r.view, name,
                    Quoted(*path) + L" loads, but not through its registration: " +
                        DescribeResult(ResultConvention::Hresult, registered),
                    r.Register());
    }
    return Ok(r.view, name,
              Quoted(*path) + L" loads (VYXFSALib " + r.expected.libraryVersionKey + L")");
}

Check CheckHelpDirectory(const Reading& r) {
    const std::wstring name = L"type library help directory";
    std::wstring key =
        L"TypeLib\\" + r.expected.libraryId + L"\\" + r.expected.libraryVersionKey + L"\\HELPDIR";
    std::optional<std::wstring> folder = r.Text(key);
    if (!folder) {
        return Warn(r.view, name, r.Name(key) + L" is missing", r.Register());
    }
    if (!FolderExists(*folder)) {
        return Warn(r.view, name, Quoted(*folder) + L" does not exist", r.Register());
    }
    return Ok(r.view, name, Quoted(*folder));
}

Check CheckInterfaceMarshaler(const Reading& r, const ExpectedInterface& iface) {
    std::wstring name = iface.name + std::wstring(L" ProxyStubClsid32");
    std::wstring key = L"Interface\\" + iface.iid + L"\\ProxyStubClsid32";
    std::optional<std::wstring> marshaler = r.Text(key);
    if (!marshaler) {
        return Fail(r.view, name,
                    r.Name(key) + L" is missing: calls from another process fail " +
                        L"(E_NOINTERFACE)",
                    r.Register());
    }
    if (SameText(*marshaler, r.expected.proxyStubClassId)) {
        return Ok(r.view, name, *marshaler + L", the DLL's own proxy/stub class");
    }
    if (SameText(*marshaler, r.expected.typeLibraryMarshaler)) {
        return Warn(r.view, name,
                    *marshaler + L" is the platform's type-library marshaler, not the DLL's " +
                        L"proxies: calls are marshalled from the registered type library " +
                        L"(the last registration of the type library wrote it), and fail once " +
                        L"the library is gone",
                    r.Register() + L": the DLL enters its own proxies");
    }
    return Fail(r.view, name,
                *marshaler + L" is another marshaler than the DLL's own (" +
                    r.expected.proxyStubClassId + L")",
                r.Register());
}

Check CheckProxyStubServer(const Reading& r) {
    const std::wstring name = L"proxy/stub class";
    std::wstring key = L"CLSID\\" + r.expected.proxyStubClassId + L"\\InprocServer32";
    std::optional<std::wstring> server = r.Text(key);
    if (!server || server->empty()) {
        return Fail(r.view, name, r.Name(key) + L" is missing", r.Register());
    }
    if (r.dllPath.empty() || !SamePath(*server, r.dllPath)) {
        return Fail(r.view, name,
                    r.Name(key) + L" = " + Quoted(*server) + L", not the class's DLL " +
                        Quoted(r.dllPath),
                    r.Register());
    }
    if (!FileExists(*server)) {
        return Fail(r.view, name, Quoted(*server) + L" does not exist", r.Register());
    }
    return Ok(r.view, name, r.expected.proxyStubClassId + L" is served by the same DLL");
}

} // namespace

CheckList CheckClassRegistration(const ClassesRegistry& registry) {
    const ExpectedRegistration& expected = ThisBuild();
    std::wstring classKey = L"CLSID\\" + expected.classId;
    ClassesScope scope = ScopeOfClass(registry, classKey);
    Reading r{registry, expected, scope, ViewName(registry.view()), classKey, {}};
    r.dllPath = registry.Text(scope, classKey + L"\\InprocServer32").value_or(L"");

    CheckList checks;
    checks.push_back(CheckClassKey(r));
    checks.push_back(CheckServerFile(r));
    checks.push_back(CheckServerVersion(r));
    checks.push_back(CheckThreadingModel(r));
    checks.push_back(CheckAppIdValue(r));
    checks.push_back(CheckAppIdKey(r));
    checks.push_back(CheckDllSurrogate(r));
    checks.push_back(CheckElevationEnabled(r));
    checks.push_back(CheckLocalizedString(r));
    checks.push_back(CheckMachineRegistration(r));
    checks.push_back(CheckProgId(r, expected.progId, false));
    checks.push_back(CheckProgId(r, expected.versionIndependentProgId, true));
    checks.push_back(CheckTypeLibraryKey(r));
    checks.push_back(CheckTypeLibraryFile(r));
    checks.push_back(CheckHelpDirectory(r));
    for (const ExpectedInterface& iface : expected.interfaces) {
        checks.push_back(CheckInterfaceMarshaler(r, iface));
    }
    checks.push_back(CheckProxyStubServer(r));
    return checks;
}

CheckList CheckSixtyFourBitView() {
    const std::wstring view = ViewName(RegistryView::Bits64);
    if (!ViewExists(RegistryView::Bits64)) {
        return {Ok(view, L"registry view",
                   L"does not exist: this is a 32-bit system, where no 64-bit client runs")};
    }
    const ExpectedRegistration& expected = ThisBuild();
    ClassesRegistry registry(RegistryView::Bits64);
    const ClassesScope machine = ClassesScope::Machine;
    const std::wstring registerMend =
        L"register with the 32-bit regsvr32 from an elevated prompt: "
        L"%SystemRoot%\\SysWOW64\\regsvr32.exe \"<path>\\vyxfsa.dll\"";
    CheckList checks;

    std::wstring appIdKey = L"AppID\\" + expected.classId;
    RegistryRead surrogate = registry.Read(machine, appIdKey, L"DllSurrogate");
    if (surrogate.valueFound && surrogate.type == REG_SZ && surrogate.text.empty()) {
        checks.push_back(Ok(view, L"DllSurrogate",
                            L"\"\": 64-bit clients get the agent from the 32-bit surrogate"));
    } else {
        checks.push_back(Fail(view, L"DllSurrogate",
                              registry.FullName(machine, appIdKey) + L" DllSurrogate: " +
                                  Described(surrogate) +
                                  L": 64-bit clients cannot create the agent out of process",
                              registerMend));
    }
    // The 32-bit DLL's proxies cannot load into a 64-bit process: there a
    // 64-bit client's calls go through the type-library marshaler.
    for (const ExpectedInterface& iface : expected.interfaces) {
        std::wstring name = iface.name + std::wstring(L" ProxyStubClsid32");
        std::wstring key = L"Interface\\" + iface.iid;
        std::optional<std::wstring> marshaler = registry.Text(machine, key + L"\\ProxyStubClsid32");
        std::optional<std::wstring> library = registry.Text(machine, key + L"\\TypeLib");
        if (!marshaler) {
            checks.push_back(Fail(view, name,
                                  registry.FullName(machine, key) +
                                      L"\\ProxyStubClsid32 is missing: a 64-bit client's calls " +
                                      L"fail (E_NOINTERFACE)",
                                  registerMend));
        } else if (SameText(*marshaler, expected.typeLibraryMarshaler) && library &&
                   SameText(*library, expected.libraryId)) {
            checks.push_back(Ok(view, name,
                                *marshaler + L": 64-bit clients marshal through the " +
                                    L"type-library marshaler with VYXFSALib"));
        } else if (SameText(*marshaler, expected.typeLibraryMarshaler)) {
            checks.push_back(Fail(view, name,
                                  *marshaler + L" without the TypeLib " + expected.libraryId +
                                      L": the type-library marshaler has no library to use",
                                  registerMend));
        } else {
            checks.push_back(Fail(view, name,
                                  *marshaler + L": a 64-bit client cannot load that marshaler " +
                                      L"from the 32-bit DLL (E_NOINTERFACE)",
                                  registerMend));
        }
    }
    return checks;
}

} // namespace vyxclient
