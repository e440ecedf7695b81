#include "bench/registry_tree.h"

#include "framework/plain_owners.h"

#include <cstdio>
#include <cstring>

namespace vyxbench {

namespace {

using vyx::plain::UniqueRegistryKey;

constexpr DWORD kNameBytes = 16384;

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char character : text) {
        if (character == '\\' || character == '"') {
            quoted += '\\';
        }
        quoted += character;
    }
    return quoted + "\"";
}

// A REG_SZ whose only zero byte is its terminator is written as a string;
// anything else as hexadecimal bytes of its type.
std::string ValueText(const RegistryValue& value) {
    const std::string& data = value.data;
    if (value.type == REG_SZ && !data.empty() && data.find('\0') == data.size() - 1) {
        return Quoted(data.substr(0, data.size() - 1));
    }
    char text[16];
    if (value.type == REG_DWORD && data.size() == sizeof(DWORD)) {
        DWORD number;
        memcpy(&number, data.data(), sizeof number);
        std::snprintf(text, sizeof text, "dword:%08lx", static_cast<unsigned long>(number));
        return text;
    }
    std::string hex =
        value.type == REG_BINARY ? "hex:" : "hex(" + std::to_string(value.type) + "):";
    for (size_t index = 0; index < data.size(); ++index) {
        std::snprintf(text, sizeof text, index == 0 ? "%02x" : ",%02x",
                      static_cast<unsigned char>(data[index]));
        hex += text;
    }
    return hex;
}

// Adds the values of root\path to `tree` and returns the names of its
// subkeys; the key is closed on return, before the caller descends, so the
// open keys do not grow with the depth of the tree.
std::vector<std::string> ReadKey(HKEY root, const std::string& path, RegistryTree& tree) {
    std::vector<std::string> subkeys;
    UniqueRegistryKey key;
    if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return subkeys;
    }
    auto& values = tree[path];
    std::vector<char> name(kNameBytes);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = kNameBytes;
        DWORD type = 0;
        DWORD size = 0;
        if (::RegEnumValueA(key.get(), index, name.data(), &nameLength, nullptr, &type, nullptr,
                            &size) != ERROR_SUCCESS) {
            break;
        }
        std::string data(size, '\0');
        DWORD dataSize = size;
        ::RegQueryValueExA(key.get(), name.data(), nullptr, nullptr,
                           reinterpret_cast<BYTE*>(data.data()), &dataSize);
        values[std::string(name.data(), nameLength)] = {type, data.substr(0, dataSize)};
    }
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = kNameBytes;
        if (::RegEnumKeyExA(key.get(), index, name.data(), &nameLength, nullptr, nullptr, nullptr,
                            nullptr) != ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(name.data(), nameLength);
    }
    return subkeys;
}

} // namespace

void ReadSubtree(HKEY root, const std::string& path, RegistryTree& tree) {
    for (const std::string& subkey : ReadKey(root, path, tree)) {
        ReadSubtree(root, path + "\\" + subkey, tree);
    }
}

std::string DifferentKeys(const RegistryTree& want, const RegistryTree& got) {
    std::string differences;
    for (const auto& [path, values] : want) {
        auto found = got.find(path);
        if (found == got.end()) {
            differences += "missing: " + path + "\n";
        } else if (found->second != values) {
            differences += "other values: " + path + "\n";
        }
    }
    for (const auto& [path, values] : got) {
        if (!want.count(path)) {
            differences += "extra: " + path + "\n";
        }
    }
    return differences;
}

std::string RegFileText(const std::string& rootName, const std::vector<std::string>& deletedFirst,
                        const RegistryTree& tree) {
    std::string text = "REGEDIT4\r\n";
    for (const std::string& path : deletedFirst) {
        text += "\r\n[-" + rootName + "\\" + path + "]\r\n";
    }
    for (const auto& [path, values] : tree) {
        text += "\r\n[" + rootName + "\\" + path + "]\r\n";
        for (const auto& [name, value] : values) {
            text +=
                (name.empty() ? std::string("@") : Quoted(name)) + "=" + ValueText(value) + "\r\n";
        }
    }
    return text;
}

} // namespace vyxbench
