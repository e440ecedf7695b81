#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

namespace vyxtest {

using vyx::plain::UniqueRegistryKey;

std::wstring Widen(const std::string& text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    int length =
        ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

std::string Narrow(const std::wstring& text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    int length = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          length, nullptr, nullptr);
    return narrow;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string ProgramDirectory() {
    char path[MAX_PATH * 4];
    DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string full(path, length);
    return full.substr(0, full.find_last_of("\\/"));
}

std::string BuiltDllPath() {
    return ProgramDirectory() + "\\vyxfsa.dll";
}

namespace {

std::string UniqueSuffix() {
    static LONG counter = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%lu-%ld-%lu", ::GetCurrentProcessId(),
                  ::InterlockedIncrement(&counter), ::GetTickCount());
    return text;
}

} // namespace

ScratchDirectory::ScratchDirectory(const std::string& tag) {
    char temp[MAX_PATH];
    DWORD length = ::GetTempPathA(sizeof temp, temp);
    std::string base(temp, length);
    if (!base.empty() && (base.back() == '\\' || base.back() == '/')) {
        base.pop_back();
    }
    path_ = base + "\\vyxfsa-" + tag + "-" + UniqueSuffix();
    if (!::CreateDirectoryA(path_.c_str(), nullptr)) {
        ADD_FAILURE() << "cannot create scratch folder " << path_ << ": " << ::GetLastError();
    }
}

ScratchDirectory::~ScratchDirectory() {
    RemoveTree(path_);
}

void WriteFileText(const std::string& path, const std::string& text) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << path << ": " << ::GetLastError();
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    ASSERT_EQ(written, text.size());
}

std::string ReadFileText(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "<missing>";
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    ::CloseHandle(file);
    return text;
}

bool PathExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..") {
                RemoveTree(path + "\\" + name);
            }
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryA(path.c_str());
}

TestBstr::TestBstr(const std::wstring& text)
    : vyx::plain::UniqueBstr(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

TestBstr::TestBstr(const wchar_t* text) : vyx::plain::UniqueBstr(::SysAllocString(text)) {}

TestBstr TestBstr::FromUnits(const wchar_t* units, UINT length) {
    TestBstr result;
    *result.put() = ::SysAllocStringLen(units, length);
    return result;
}

namespace {

// A key's values and the names of its subkeys. Every registry call is a round
// trip to the Wine server: a key costs one call for its sizes, one per value
// and one per subkey, and no more.
struct KeyContents {
    std::map<std::string, RegistryValue> values;
    std::vector<std::string> subkeys;
};

KeyContents ReadKey(HKEY key) {
    KeyContents contents;
    DWORD subkeys = 0;
    DWORD values = 0;
    DWORD longestData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                           nullptr, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return contents;
    }
    // The data's size is counted in UTF-16; its ANSI form may take more bytes.
    std::vector<uint8_t> data(longestData + 1);
    for (DWORD index = 0; index < values;) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        DWORD dataSize = static_cast<DWORD>(data.size());
        const LONG status =
            ::RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_MORE_DATA) {
            data.resize(std::max<size_t>(dataSize, data.size() * 2));
            continue;
        }
        if (status != ERROR_SUCCESS) {
            break;
        }
        contents.values[std::string(name, nameLength)] =
            RegistryValue{type, std::vector<uint8_t>(data.begin(), data.begin() + dataSize)};
        ++index;
    }
    for (DWORD index = 0; index < subkeys; ++index) {
        char name[1024];
        DWORD nameLength = sizeof name;
        if (::RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        contents.subkeys.emplace_back(name, nameLength);
    }
    return contents;
}

bool SameKeyName(const std::string& one, const std::string& other) {
    return ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, one.data(),
                            static_cast<int>(one.size()), other.data(),
                            static_cast<int>(other.size())) == CSTR_EQUAL;
}

std::string DescribeValue(const RegistryValue& value) {
    std::ostringstream out;
    out << "type " << value.type << " [";
    for (size_t i = 0; i < value.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", value.data[i]);
        out << (i ? " " : "") << byte;
    }
    out << "]";
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        out << " \"" << std::string(value.data.begin(), value.data.end()).c_str() << "\"";
    }
    return out.str();
}

} // namespace

RegistryTree SnapshotRegistry(HKEY root, const std::string& path, REGSAM view,
                              const std::vector<std::string>& leftOut) {
    RegistryTree tree;
    UniqueRegistryKey top;
    if (::RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ | view,
                        top.put()) != ERROR_SUCCESS) {
        return tree;
    }
    // Each key is taken from those still to read, read, and its subkeys added
    // to them. A large tree is read by a few threads at once, so that one
    // thread's calls reach the server while another's answers come back; a
    // small one (most are a test's scratch key) by this thread alone, as a
    // thread costs more to start than such a tree to read.
    std::vector<std::string> toRead{""};
    const auto read = [&](const std::string& relative) {
        std::optional<KeyContents> contents;
        UniqueRegistryKey key;
        if (relative.empty()) {
            contents = ReadKey(top.get());
        } else if (::RegOpenKeyExA(top.get(), relative.c_str(), 0, KEY_READ | view, key.put()) ==
                   ERROR_SUCCESS) {
            contents = ReadKey(key.get());
        }
        return contents;
    };
    const auto record = [&](const std::string& relative, std::optional<KeyContents> contents) {
        if (!contents) {
            return;
        }
        tree.keys[relative] = std::move(contents->values);
        for (const std::string& name : contents->subkeys) {
            if (!relative.empty()) {
                toRead.push_back(relative + "\\" + name);
            } else if (std::none_of(leftOut.begin(), leftOut.end(), [&](const std::string& out) {
                           return SameKeyName(out, name);
                       })) {
                toRead.push_back(name);
            }
        }
    };
    constexpr size_t kWaitingForHelp = 16;
    while (!toRead.empty() && toRead.size() < kWaitingForHelp) {
        const std::string relative = std::move(toRead.back());
        toRead.pop_back();
        record(relative, read(relative));
    }
    if (toRead.empty()) {
        return tree;
    }
    std::mutex lock;
    std::condition_variable progress;
    size_t reading = 0;
    const auto readKeys = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            progress.wait(held, [&] { return !toRead.empty() || reading == 0; });
            if (toRead.empty()) {
                return; // every key is read
            }
            const std::string relative = std::move(toRead.back());
            toRead.pop_back();
            ++reading;
            held.unlock();
            std::optional<KeyContents> contents = read(relative);
            held.lock();
            --reading;
            record(relative, std::move(contents));
            progress.notify_all();
        }
    };
    constexpr int kHelpers = 3;
    std::vector<std::thread> helpers;
    for (int i = 0; i < kHelpers; ++i) {
        helpers.emplace_back(readKeys);
    }
    readKeys();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return tree;
}

namespace {

// A scratch key's name ends in "-<process>-<counter>-<tick>" (UniqueSuffix).
bool IsOtherProgramsScratchKey(const std::string& name) {
    std::vector<std::string> fields;
    std::istringstream in(name);
    for (std::string field; std::getline(in, field, '-');) {
        fields.push_back(field);
    }
    if (fields.size() < 4) {
        return false;
    }
    for (size_t i = fields.size() - 3; i < fields.size(); ++i) {
        if (fields[i].empty() || fields[i].find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
    }
    return fields[fields.size() - 3] != std::to_string(::GetCurrentProcessId());
}

} // namespace

RegistryTree WithoutOtherProgramsScratchKeys(RegistryTree tree) {
    std::erase_if(tree.keys, [](const auto& key) {
        return IsOtherProgramsScratchKey(key.first.substr(0, key.first.find('\\')));
    });
    const auto holder = tree.keys.find("");
    if (holder != tree.keys.end() && holder->second.empty()) {
        tree.keys.erase(holder);
    }
    return tree;
}

std::string DescribeDifference(const RegistryTree& want, const RegistryTree& got) {
    std::ostringstream out;
    for (const auto& [key, values] : want.keys) {
        auto found = got.keys.find(key);
        if (found == got.keys.end()) {
            out << "  missing key [" << key << "]\n";
            continue;
        }
        for (const auto& [name, value] : values) {
            auto v = found->second.find(name);
            if (v == found->second.end()) {
                out << "  [" << key << "] missing value '" << name << "'\n";
            } else if (!(v->second == value)) {
                out << "  [" << key << "] '" << name << "' want " << DescribeValue(value)
                    << ", got " << DescribeValue(v->second) << "\n";
            }
        }
        for (const auto& [name, value] : found->second) {
            if (!values.count(name)) {
                out << "  [" << key << "] extra value '" << name << "' " << DescribeValue(value)
                    << "\n";
            }
        }
    }
    for (const auto& [key, values] : got.keys) {
        if (!want.keys.count(key)) {
            out << "  extra key [" << key << "] with " << values.size() << " values\n";
        }
    }
    return out.str();
}

RegistryValue StringValue(const std::string& text) {
    RegistryValue value{REG_SZ, std::vector<uint8_t>(text.begin(), text.end())};
    value.data.push_back(0);
    return value;
}

RegistryValue DwordValue(DWORD number) {
    RegistryValue value{REG_DWORD, std::vector<uint8_t>(4)};
    for (int i = 0; i < 4; ++i) {
        value.data[static_cast<size_t>(i)] = static_cast<uint8_t>(number >> (8 * i));
    }
    return value;
}

RegistryValue BinaryValue(const std::vector<uint8_t>& bytes) {
    return RegistryValue{REG_BINARY, bytes};
}

void WriteRegistryTree(HKEY root, const std::string& path, const RegistryTree& tree) {
    // The map orders every key after its parent.
    for (const auto& [relative, values] : tree.keys) {
        const std::string full = relative.empty() ? path : path + "\\" + relative;
        UniqueRegistryKey key;
        if (::RegCreateKeyExA(root, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot create key " << full;
            continue;
        }
        for (const auto& [name, value] : values) {
            ::RegSetValueExA(key.get(), name.c_str(), 0, value.type,
                             value.data.empty() ? nullptr : value.data.data(),
                             static_cast<DWORD>(value.data.size()));
        }
    }
}

std::optional<std::string> ReadRegistryString(HKEY root, const std::string& path,
                                              const std::string& name, REGSAM view) {
    UniqueRegistryKey key;
    if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    std::vector<char> data(size + 1, '\0'); // the value need not end in a NUL of its own
    if (::RegQueryValueExA(key.get(), name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::string(data.data());
}

LONG CreateVolatileKey(HKEY root, const std::string& path) {
    UniqueRegistryKey key;
    return ::RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, key.put(), nullptr);
}

bool RegistryKeyExists(HKEY root, const std::string& path, REGSAM view) {
    UniqueRegistryKey key;
    return ::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, key.put()) == ERROR_SUCCESS;
}

void DeleteRegistryTree(HKEY root, const std::string& path, REGSAM view) {
    {
        UniqueRegistryKey key;
        if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | KEY_WRITE | view, key.put()) !=
            ERROR_SUCCESS) {
            return;
        }
        for (;;) {
            char name[1024];
            DWORD nameLength = sizeof name;
            if (::RegEnumKeyExA(key.get(), 0, name, &nameLength, nullptr, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS) {
                break;
            }
            std::string child = path + "\\" + name;
            DeleteRegistryTree(root, child, view);
            if (RegistryKeyExists(root, child, view)) {
                break; // cannot make progress
            }
        }
    }
    if (view == 0) {
        ::RegDeleteKeyA(root, path.c_str());
    } else {
        ::RegDeleteKeyExA(root, path.c_str(), view, 0);
    }
}

ScratchRegistryKey::ScratchRegistryKey(HKEY root, const std::string& tag)
    : root_(root), path_("Software\\vyxfsa-tests\\" + tag + "-" + UniqueSuffix()) {
    if (::RegCreateKeyExA(root_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(),
                          nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot create scratch key " << path_;
        key_.release(); // the failed call leaves no handle to close
    }
}

ScratchRegistryKey::~ScratchRegistryKey() {
    key_.reset();
    DeleteRegistryTree(root_, path_);
    ::RegDeleteKeyA(root_, "Software\\vyxfsa-tests"); // only succeeds once it is empty
}

StartedProcess StartProcess(const std::string& commandLine, const std::string& outputFile) {
    return StartProcess(Widen(commandLine), outputFile);
}

StartedProcess StartProcess(const std::wstring& commandLine, const std::string& outputFile) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    vyx::plain::UniqueHandle output;
    if (!outputFile.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        output.reset(vyx::plain::WithoutInvalidHandle(
            ::CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                          CREATE_ALWAYS, 0, nullptr)));
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output.get();
        startup.hStdError = output.get();
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION started{};
    std::wstring line = commandLine;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started)) {
        ADD_FAILURE() << "cannot start '" << Narrow(commandLine, CP_UTF8)
                      << "': " << ::GetLastError();
        return {commandLine, vyx::plain::UniqueHandle()};
    }
    vyx::plain::UniqueHandle thread(started.hThread);
    return {commandLine, vyx::plain::UniqueHandle(started.hProcess)};
}

DWORD StartedProcess::Finish(DWORD timeoutMs) {
    DWORD exitCode = static_cast<DWORD>(-1);
    if (!process_) {
        return exitCode;
    }
    if (::WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process_.get(), &exitCode);
    } else {
        ADD_FAILURE() << "'" << Narrow(commandLine_, CP_UTF8) << "' did not finish in " << timeoutMs
                      << " ms";
        ::TerminateProcess(process_.get(), 1);
    }
    process_.reset();
    return exitCode;
}

DWORD RunProcess(const std::string& commandLine, DWORD timeoutMs, const std::string& outputFile) {
    return RunProcess(Widen(commandLine), timeoutMs, outputFile);
}

DWORD RunProcess(const std::wstring& commandLine, DWORD timeoutMs, const std::string& outputFile) {
    return StartProcess(commandLine, outputFile).Finish(timeoutMs);
}

ProcessRun RunProcessWithOutput(const std::string& commandLine, DWORD timeoutMs) {
    return RunProcessWithOutput(Widen(commandLine), timeoutMs);
}

ProcessRun RunProcessWithOutput(const std::wstring& commandLine, DWORD timeoutMs) {
    ScratchDirectory logs("process-output");
    const std::string log = logs / "output.txt";
    const DWORD exitCode = RunProcess(commandLine, timeoutMs, log);
    return {exitCode, ReadFileText(log)};
}

namespace {

DWORD WINAPI RunStep(LPVOID step) {
    (*static_cast<const std::function<void()>*>(step))();
    return 0;
}

} // namespace

bool FinishesWithin(DWORD milliseconds, const std::function<void()>& step) {
    vyx::plain::UniqueHandle thread(
        ::CreateThread(nullptr, 0, RunStep, const_cast<std::function<void()>*>(&step), 0, nullptr));
    if (!thread) {
        ADD_FAILURE() << "cannot start a thread: " << ::GetLastError();
        return false;
    }
    const bool finished = ::WaitForSingleObject(thread.get(), milliseconds) == WAIT_OBJECT_0;
    if (!finished) {
        ::TerminateThread(thread.get(), 1);
        ::WaitForSingleObject(thread.get(), INFINITE);
    }
    return finished;
}

std::vector<uint8_t> SecurityDescriptorBytes(const char* sddl) {
    vyx::plain::UniqueLocalMemory<void> descriptor;
    ULONG size = 0;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                descriptor.put(), &size)) {
        ADD_FAILURE() << "the platform cannot convert " << sddl << ": " << ::GetLastError();
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(descriptor.get());
    return std::vector<uint8_t>(bytes, bytes + size);
}

std::string SecurityDescriptorText(const std::vector<uint8_t>& descriptor) {
    if (descriptor.empty() ||
        !::IsValidSecurityDescriptor(const_cast<uint8_t*>(descriptor.data())) ||
        ::GetSecurityDescriptorLength(const_cast<uint8_t*>(descriptor.data())) !=
            descriptor.size()) {
        return "";
    }
    vyx::plain::UniqueLocalMemory<char> text;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(
            const_cast<uint8_t*>(descriptor.data()), SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            text.put(), nullptr)) {
        return "";
    }
    return text.get();
}

RestrictedKey::RestrictedKey(HKEY root, const std::string& path, const char* sddl)
    : root_(root), path_(path) {
    vyx::plain::UniqueRegistryKey key;
    if (::RegOpenKeyExA(root, path.c_str(), 0, READ_CONTROL | WRITE_DAC, key.put()) !=
        ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot open " << path;
        return;
    }
    DWORD size = 0;
    ::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
    original_.resize(size);
    EXPECT_EQ(::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, original_.data(), &size),
              ERROR_SUCCESS);
    vyx::plain::UniqueLocalMemory<void> restricted;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                       restricted.put(), nullptr));
    EXPECT_EQ(::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, restricted.get()),
              ERROR_SUCCESS);
}

RestrictedKey::~RestrictedKey() {
    vyx::plain::UniqueRegistryKey key;
    if (original_.empty() ||
        ::RegOpenKeyExA(root_, path_.c_str(), 0, WRITE_DAC, key.put()) != ERROR_SUCCESS) {
        return;
    }
    ::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, original_.data());
}

} // namespace vyxtest
