#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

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

void SnapshotKey(HKEY key, const std::string& relative, REGSAM view, RegistryTree& tree) {
    auto& values = tree.keys[relative];
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        DWORD dataSize = 0;
        LONG status =
            ::RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &dataSize);
        if (status != ERROR_SUCCESS) {
            break;
        }
        std::vector<uint8_t> data(dataSize);
        nameLength = sizeof name;
        ::RegEnumValueA(key, index, name, &nameLength, nullptr, &type,
                        data.empty() ? nullptr : data.data(), &dataSize);
        data.resize(dataSize);
        values[std::string(name, nameLength)] = RegistryValue{type, data};
    }
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD nameLength = sizeof name;
        if (::RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        UniqueRegistryKey child;
        if (::RegOpenKeyExA(key, name, 0, KEY_READ | view, child.put()) == ERROR_SUCCESS) {
            SnapshotKey(child.get(), relative.empty() ? std::string(name) : relative + "\\" + name,
                        view, tree);
        }
    }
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

RegistryTree SnapshotRegistry(HKEY root, const std::string& path, REGSAM view) {
    RegistryTree tree;
    UniqueRegistryKey key;
    if (::RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ | view,
                        key.put()) == ERROR_SUCCESS) {
        SnapshotKey(key.get(), "", view, tree);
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

DWORD RunProcess(const std::string& commandLine, DWORD timeoutMs, const std::string& outputFile) {
    return RunProcess(Widen(commandLine), timeoutMs, outputFile);
}

DWORD RunProcess(const std::wstring& commandLine, DWORD timeoutMs, const std::string& outputFile) {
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
        return static_cast<DWORD>(-1);
    }
    vyx::plain::UniqueHandle process(started.hProcess), thread(started.hThread);
    DWORD exitCode = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process.get(), &exitCode);
    } else {
        ADD_FAILURE() << "'" << Narrow(commandLine, CP_UTF8) << "' did not finish in " << timeoutMs
                      << " ms";
        ::TerminateProcess(process.get(), 1);
    }
    return exitCode;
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

} // namespace vyxtest
