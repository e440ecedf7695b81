#include "tests/agent/operation_harness.h"

#include "agent/agent_operations.h"
#include "agent/ansi_path.h"
#include "framework/platform.h"
#include "framework/server_module.h"
#include "tests/support/module_seams.h"

#include <sstream>

namespace agenttest {

namespace platform = vyx::platform;

namespace {

constexpr unsigned kSteerableCalls = platform::CallBit(platform::Call::WideCharToMultiByte) |
                                     platform::CallBit(platform::Call::HeapAlloc) |
                                     platform::CallBit(platform::Call::RegCreateKeyEx);
// More than any operation makes, so that counting never fails a call.
constexpr LONG kCountingCountdown = 1000;
constexpr unsigned kFileCalls = platform::CallBit(platform::Call::MoveFile) |
                                platform::CallBit(platform::Call::CreateDirectory) |
                                platform::CallBit(platform::Call::DeleteFile) |
                                platform::CallBit(platform::Call::CopyFile) |
                                platform::CallBit(platform::Call::GetFileAttributes);

LONG BusyBlocks(HANDLE heap) {
    if (!heap) {
        return 0;
    }
    LONG busy = 0;
    PROCESS_HEAP_ENTRY entry{};
    ::HeapLock(heap);
    while (::HeapWalk(heap, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
            ++busy;
        }
    }
    ::HeapUnlock(heap);
    return busy;
}

} // namespace

void ModuleTest::SetUp() {
    ASSERT_EQ(vyx::InitServerModule(nullptr, ::GetModuleHandleA(nullptr)), S_OK);
    ASSERT_NE(vyx::serverModule.heap, nullptr);
}

void ModuleTest::TearDown() {
    platform::seams.faults = {};
    vyx::TermServerModule();
}

ResourceCounts CountResources() {
    using platform::Outstanding;
    using platform::Resource;
    return {Outstanding(Resource::HeapBlock),  Outstanding(Resource::RegistryKey),
            Outstanding(Resource::TaskMemory), Outstanding(Resource::Bstr),
            Outstanding(Resource::Library),    BusyBlocks(vyx::serverModule.heap)};
}

std::string Describe(const ResourceCounts& c) {
    std::ostringstream out;
    out << "heap blocks " << c.heapBlocks << ", keys " << c.registryKeys << ", task memory "
        << c.taskMemory << ", BSTRs " << c.bstrs << ", libraries " << c.libraries
        << ", busy blocks in the module heap " << c.moduleHeapBusyBlocks;
    return out.str();
}

HRESULT CallMove(const BSTR* args, long lFlags) {
    return vyx::agent::Move_File(args[0], args[1], lFlags);
}

HRESULT CallCopy(const BSTR* args, long bFailIfExists) {
    return vyx::agent::Copy_File(args[0], args[1], bFailIfExists);
}

HRESULT CallCreateFolder(const BSTR* args, long) {
    return vyx::agent::Create_Folder(args[0]);
}

HRESULT CallDelete(const BSTR* args, long) {
    return vyx::agent::Delete_File(args[0]);
}

HRESULT CallCheck(const BSTR* args, long) {
    return vyx::agent::CheckWhetherFileExists(args[0]);
}

Observed Observe(const std::function<HRESULT()>& call) {
    const ResourceCounts before = CountResources();
    platform::seams.faults = {kCountingCountdown, kSteerableCalls, 0};
    const HRESULT result = call();
    const LONG left = platform::seams.faults.countdown;
    platform::seams.faults = {};
    const ResourceCounts after = CountResources();
    EXPECT_EQ(after, before) << "resources left behind: before " << Describe(before) << "; after "
                             << Describe(after);
    return {result, kCountingCountdown - left};
}

Injected InjectNth(LONG n, const std::function<HRESULT()>& call) {
    const ResourceCounts before = CountResources();
    platform::seams.faults = {n, kSteerableCalls, 0};
    const HRESULT result = call();
    const LONG injected = platform::seams.faults.injected;
    platform::seams.faults = {};
    const ResourceCounts after = CountResources();
    EXPECT_EQ(after, before) << "resources left behind with call " << n << " failing: before "
                             << Describe(before) << "; after " << Describe(after);
    return {result, injected};
}

LONG PreparationCalls(const std::vector<BSTR>& args) {
    LONG calls = 0;
    for (BSTR arg : args) {
        calls += arg && ::SysStringLen(arg) > vyx::agent::kStackCopyUnits ? 3 : 1;
    }
    return calls;
}

LONG ExpectedPlatformCalls(HRESULT want, const std::vector<BSTR>& args, LONG more) {
    if (want == E_INVALIDARG) {
        return 0;
    }
    return want == kNotExact ? static_cast<LONG>(args.size()) : PreparationCalls(args) + more;
}

const std::wstring kFolder = L"<folder>";

void CreateListing(const std::string& root, const Listing& listing) {
    const std::wstring base = vyxtest::Widen(root);
    // A map lists a folder before the entries inside it.
    for (const auto& [relative, content] : listing) {
        const std::wstring path = base + L"\\" + relative;
        if (content == kFolder) {
            ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr))
                << "cannot create " << Utf8(path) << ": " << ::GetLastError();
            continue;
        }
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE)
            << "cannot create " << Utf8(path) << ": " << ::GetLastError();
        const std::string bytes = Utf8(content);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
    }
}

namespace {

void ReadFolder(const std::wstring& base, const std::wstring& relative, Listing& listing) {
    WIN32_FIND_DATAW found;
    const std::wstring folder = relative.empty() ? base : base + L"\\" + relative;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::wstring entry = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            listing[entry] = kFolder;
            ReadFolder(base, entry, listing);
            continue;
        }
        std::string bytes;
        HANDLE file = ::CreateFileW((base + L"\\" + entry).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char buffer[4096];
            DWORD got = 0;
            while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                bytes.append(buffer, got);
            }
            ::CloseHandle(file);
        }
        listing[entry] = vyxtest::Widen(bytes, CP_UTF8);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

} // namespace

Listing ReadListing(const std::string& root) {
    Listing listing;
    ReadFolder(vyxtest::Widen(root), L"", listing);
    return listing;
}

std::string Describe(const Listing& listing) {
    std::ostringstream out;
    out << "{";
    for (const auto& [relative, content] : listing) {
        out << " " << Utf8(relative) << "=" << Utf8(content);
    }
    out << " }";
    return out.str();
}

std::wstring Expand(const std::wstring& pattern, const std::string& folder,
                    const std::string& key) {
    const std::pair<std::wstring, std::wstring> replacements[] = {{L"%D", vyxtest::Widen(folder)},
                                                                  {L"%K", vyxtest::Widen(key)}};
    std::wstring text = pattern;
    for (const auto& [marker, value] : replacements) {
        for (size_t at = text.find(marker); at != std::wstring::npos;
             at = text.find(marker, at + value.size())) {
            text.replace(at, marker.size(), value);
        }
    }
    return text;
}

vyxtest::TestBstr MakeArg(const Arg& arg, const std::string& folder, const std::string& key) {
    if (!arg) {
        return {};
    }
    const std::wstring text = Expand(*arg, folder, key);
    return vyxtest::TestBstr::FromUnits(text.data(), static_cast<UINT>(text.size()));
}

bool IsNull(const Arg& arg) {
    return !arg.has_value();
}

std::string Describe(const Arg& arg) {
    if (!arg) {
        return "null";
    }
    constexpr size_t kShown = 60;
    std::string text = "\"";
    for (wchar_t c : arg->substr(0, kShown)) {
        if (c == L'\0') {
            text += "\\0";
        } else {
            text += Utf8(std::wstring(1, c));
        }
    }
    text += "\"";
    if (arg->size() > kShown) {
        text += " (" + std::to_string(arg->size()) + " characters)";
    }
    return text;
}

std::string ResultText(HRESULT result) {
    return vyxtest::Hex(static_cast<uint32_t>(result));
}

std::string Utf8(const std::wstring& text) {
    return vyxtest::Narrow(text, CP_UTF8);
}

WrittenValue ReadWrittenValue(HKEY parent, const std::wstring& keyName,
                              const std::wstring& valueName) {
    WrittenValue written;
    written.opened = ::RegOpenKeyExW(parent, keyName.c_str(), 0, KEY_READ, written.key.put());
    if (written.opened != ERROR_SUCCESS) {
        return written;
    }
    // One unit short of the buffer, so that the text read is always terminated.
    wchar_t text[64] = {};
    DWORD size = sizeof text - sizeof text[0];
    written.queried = ::RegQueryValueExW(written.key.get(), valueName.c_str(), nullptr,
                                         &written.type, reinterpret_cast<BYTE*>(text), &size);
    written.text = text;
    return written;
}

void RunFileCases(const char* method, FileOperation operation, const std::vector<FileCase>& rows) {
    for (const FileCase& row : rows) {
        SCOPED_TRACE(std::string(method) + ": " + row.name);
        vyxtest::ScratchDirectory folder("agent");
        CreateListing(folder.path(), row.before);
        if (row.readOnly) {
            const std::wstring path = vyxtest::Widen(folder.path()) + L"\\" + row.readOnly;
            ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        std::vector<vyxtest::TestBstr> owned;
        std::vector<BSTR> args;
        std::string described;
        for (const Arg& arg : row.args) {
            owned.push_back(MakeArg(arg, folder.path()));
            described += (described.empty() ? "" : ", ") + Describe(arg);
        }
        for (const vyxtest::TestBstr& bstr : owned) {
            args.push_back(bstr.get());
        }

        const Observed got = [&] {
            std::optional<vyxtest::CallsFailingWithoutErrorCode> failing;
            if (row.fileCall == FileCall::FailsWithoutErrorCode) {
                failing.emplace(kFileCalls);
            }
            return Observe([&] { return operation(args.data(), row.number); });
        }();

        EXPECT_EQ(got.result, row.want)
            << "(" << described << ", " << row.number << "): got " << ResultText(got.result)
            << ", want " << ResultText(row.want);
        EXPECT_EQ(got.platformCalls, ExpectedPlatformCalls(row.want, args))
            << "conversions and allocations made";
        const Listing after = ReadListing(folder.path());
        EXPECT_EQ(after, row.after)
            << "folder after: got " << Describe(after) << ", want " << Describe(row.after);
    }
}

void RunFileTables(const std::vector<FileTable>& tables) {
    for (const FileTable& table : tables) {
        RunFileCases(table.method, table.operation, table.rows);
    }
}

const Listing kLookAlikeFolder{{L"safe", kFolder},        {L"safe\\in.txt", L"inside"},
                               {L"x.txt", L"outside"},    {L"s.txt", L"ess"},
                               {L"cafe.txt", L"plain e"}, {L"a.txt", L"alpha"}};

void RunLookAlikeRows(const std::vector<LookAlike>& names) {
    for (const LookAlike& name : names) {
        const std::string source = std::string(name.what) + " in the source";
        const std::string dest = std::string(name.what) + " in the destination";
        const std::string only = name.what;
        const Listing& folder = kLookAlikeFolder;
        const std::wstring& look = name.pattern;
        RunFileCases("Move_File", CallMove,
                     {{source.c_str(), folder, {look, L"%D\\moved.txt"}, 0, kNotExact, folder},
                      {dest.c_str(), folder, {L"%D\\a.txt", look}, 0, kNotExact, folder}});
        RunFileCases("Copy_File", CallCopy,
                     {{source.c_str(), folder, {look, L"%D\\copied.txt"}, 0, kNotExact, folder},
                      {dest.c_str(), folder, {L"%D\\a.txt", look}, 0, kNotExact, folder}});
        RunFileCases("Create_Folder", CallCreateFolder,
                     {{only.c_str(), folder, {look}, 0, kNotExact, folder}});
        RunFileCases("Delete_File", CallDelete,
                     {{only.c_str(), folder, {look}, 0, kNotExact, folder}});
        RunFileCases("CheckWhetherFileExists", CallCheck,
                     {{only.c_str(), folder, {look}, 0, kNotExact, folder}});
    }
}

} // namespace agenttest
