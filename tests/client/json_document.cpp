#include "tests/client/json_document.h"

#include <cstdlib>

namespace vyxtest {

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    std::optional<JsonValue> Document(std::string& error) {
        std::optional<JsonValue> value = Value();
        SkipSpace();
        if (value && at_ != text_.size()) {
            Refuse("text after the value");
            value.reset();
        }
        if (!value) {
            error = error_ + " at offset " + std::to_string(at_);
        }
        return value;
    }

private:
    std::optional<JsonValue> Value() {
        if (++depth_ > 64) {
            return Refuse("nested too deeply");
        }
        SkipSpace();
        std::optional<JsonValue> value;
        if (at_ >= text_.size()) {
            value = Refuse("a value is missing");
        } else if (text_[at_] == '{') {
            value = Object();
        } else if (text_[at_] == '[') {
            value = Array();
        } else if (text_[at_] == '"') {
            JsonValue string;
            string.kind = JsonValue::Kind::String;
            if (String(string.text)) {
                value = std::move(string);
            }
        } else if (Word("true") || Word("false")) {
            JsonValue boolean;
            boolean.kind = JsonValue::Kind::Boolean;
            boolean.boolean = text_[at_ - 4] == 't';
            value = boolean;
        } else if (Word("null")) {
            value = JsonValue{};
        } else {
            value = Number();
        }
        --depth_;
        return value;
    }

    std::optional<JsonValue> Object() {
        JsonValue object;
        object.kind = JsonValue::Kind::Object;
        ++at_;
        SkipSpace();
        if (Take('}')) {
            return object;
        }
        for (;;) {
            SkipSpace();
            std::string name;
            if (at_ >= text_.size() || text_[at_] != '"' || !String(name)) {
                return Refuse("a member name is missing");
            }
            SkipSpace();
            if (!Take(':')) {
                return Refuse("':' is missing");
            }
            std::optional<JsonValue> value = Value();
            if (!value) {
                return std::nullopt;
            }
            object.members.emplace_back(std::move(name), std::move(*value));
            SkipSpace();
            if (Take('}')) {
                return object;
            }
            if (!Take(',')) {
                return Refuse("',' or '}' is missing");
            }
        }
    }

    std::optional<JsonValue> Array() {
        JsonValue array;
        array.kind = JsonValue::Kind::Array;
        ++at_;
        SkipSpace();
        if (Take(']')) {
            return array;
        }
        for (;;) {
            std::optional<JsonValue> value = Value();
            if (!value) {
                return std::nullopt;
            }
            array.items.push_back(std::move(*value));
            SkipSpace();
            if (Take(']')) {
                return array;
            }
            if (!Take(',')) {
                return Refuse("',' or ']' is missing");
            }
        }
    }

    bool String(std::string& out) {
        ++at_; // the opening quote
        while (at_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                Refuse("a control character in a string");
                return false;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size()) {
                break;
            }
            char escape = text_[at_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (!Hex4(code)) {
                    return false;
                }
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low = 0;
                    if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        Refuse("a lone surrogate");
                        return false;
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                Refuse("an unknown escape");
                return false;
            }
        }
        Refuse("a string is not closed");
        return false;
    }

    bool Hex4(unsigned& code) {
        if (at_ + 4 > text_.size()) {
            Refuse("a short \\u escape");
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_++];
            unsigned digit = c >= '0' && c <= '9'   ? c - '0'
                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : 16;
            if (digit == 16) {
                Refuse("a bad \\u escape");
                return false;
            }
            code = code * 16 + digit;
        }
        return true;
    }

    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::optional<JsonValue> Number() {
        size_t start = at_;
        Take('-');
        if (Take('0')) {
        } else if (!Digits()) {
            return Refuse("not a value");
        }
        if (Take('.') && !Digits()) {
            return Refuse("digits are missing after '.'");
        }
        if (Take('e') || Take('E')) {
            if (!Take('+')) {
                Take('-');
            }
            if (!Digits()) {
                return Refuse("digits are missing in the exponent");
            }
        }
        JsonValue number;
        number.kind = JsonValue::Kind::Number;
        number.number = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
        return number;
    }

    bool Digits() {
        size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ > start;
    }

    bool Word(const char* word) {
        std::string text(word);
        if (text_.compare(at_, text.size(), text) != 0) {
            return false;
        }
        at_ += text.size();
        return true;
    }

    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void SkipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    std::nullopt_t Refuse(const char* why) {
        if (error_.empty()) {
            error_ = why;
        }
        return std::nullopt;
    }

    const std::string& text_;
    size_t at_ = 0;
    int depth_ = 0;
    std::string error_;
};

} // namespace

const JsonValue* JsonValue::Find(const std::string& name) const {
    for (const auto& [memberName, value] : members) {
        if (memberName == name) {
            return &value;
        }
    }
    return nullptr;
}

std::optional<JsonValue> ParseJson(const std::string& text, std::string& error) {
    return Reader(text).Document(error);
}

} // namespace vyxtest
