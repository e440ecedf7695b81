#pragma once
// A strict reader of JSON text (RFC 8259) for tests that check a program's
// JSON output: anything that is not one well-formed value is refused.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyxtest {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text; // String: UTF-8
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member `name` of an object, or null.
    const JsonValue* Find(const std::string& name) const;
};

// The value, or nothing with `error` saying where the text is not JSON.
std::optional<JsonValue> ParseJson(const std::string& text, std::string& error);

} // namespace vyxtest
