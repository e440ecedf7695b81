/*
 * Turns a seed and an input number into the text of one registry script body.
 * ScriptGenerator::Body starts a fresh Random for the input and hands it by reference to one of
 * three producers: Deep, Mutate on a Corpus entry, or Generate, which recurses through AppendBody
 * and AppendItem. That Random is the one piece of changing state they share, so adding, dropping
 * or reordering a draw changes what the same seed and number produce from there on. Printable
 * stands apart and only renders a finished text for reports.
 */
#include "tests/fuzz/script_generator.h"

#include <cstdio>

namespace fuzz {

// The state only steps by an odd constant, so it visits all 2^64 values before it repeats; the
// shifts and multiplications scramble a copy and leave the state alone. The additions and products
// are meant to wrap, which unsigned arithmetic guarantees.
uint64_t Random::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The remainder of a 64-bit number by a 32-bit bound favours low results too slightly to matter
// here. A bound of 1 still uses up a draw, and a bound of 0 would divide by zero.
uint32_t Random::Below(uint32_t bound) {
    return static_cast<uint32_t>(Next() % bound);
}

namespace {

// N comes from the array's own type, so a table can grow without a count to update. The result
// points at a string literal, so it outlives even the local tables that Value and Deep pass in.
template <size_t N> const char* Pick(Random& random, const char* const (&choices)[N]) {
    return choices[random.Below(N)];
}

// No entry is empty: AppendItem relies on the blank alone to keep one item apart from the next.
const char* const kBlanks[] = {" ", "  ", "\t", "\r\n", "\n", "\r\n\t", " \r\n  "};

// Tokens that mean something to the language, and awkward ones.
const char* const kDictionary[] = {
    "{",
    "}",
    "=",
    "val",
    "Val",
    "VAL",
    "Delete",
    "delete",
    "ForceRemove",
    "forceremove",
    "NoRemove",
    "noremove",
    "s",
    "S",
    "d",
    "D",
    "b",
    "B",
    "q",
    "''",
    "'",
    "'x'",
    "'a''b'",
    "%MODULE%",
    "%module%",
    "%%",
    "%",
    "%NOPE%",
    "%ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%",
    "CLSID",
    "TypeLib",
    "clsid",
    "typelib",
    "AppID",
    "A\\B",
    "'A\\B'",
    "\\",
    "{x",
    "}x",
    "=x",
    "0",
    "1",
    "4294967295",
    "4294967296",
    "-1",
    "0x10",
    "0A1B",
    "0A1",
    "0G",
    "zz",
    "'{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}'",
    "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}",
    "HKCR",
    "HKLM",
    "HKEY_CLASSES_ROOT",
    "\xE9",
    "\x82\xA0",
    "\x81\\",
    "\xFF",
};

// Words and signs of the language stand among the ordinary names on purpose. Picked bare they are
// read as syntax, so an item can turn into another kind or break; through Quoted they stay names.
const char* const kNames[] = {
    "Foo",
    "Bar",
    "Key",
    "k",
    "Sub Key",
    "CLSID",
    "TypeLib",
    "clsid",
    "AppID",
    "Programmable",
    "InprocServer32",
    "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}",
    "caf\xE9",
    // Under code page 932 one character each whose second byte is 0x5C (a
    // backslash under 1252): "hyou" and "sofuto".
    "\x95\x5C",
    "\x83\x5C\x83t\x83g",
    "x.y",
    "%MODULE%",
    "NoRemove",
    "Val",
    "Delete",
    "A\\B",
    "''",
    "{",
    "}",
    "=",
};

// Only S, D and B, in either case, are types that the model in script_model.cpp accepts; q and sz
// lead to the failure path.
const char* const kTypes[] = {"s", "S", "d", "D", "b", "B", "q", "sz", "'s'"};

// A quote inside the text is doubled so that it does not end the token: It's becomes 'It''s', and
// an empty text becomes ''.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

// Five draws in eight give a bare table name. The long ones aim at the limits in script_model.cpp:
// 250 to 269 characters straddle both the 256 of a key name and the 260 bytes of the value name
// buffer, and one name in 64 has 4100.
std::string Name(Random& random) {
    switch (random.Below(8)) {
    case 0:
        return Quoted(Pick(random, kNames));
    case 1:
        return Quoted(std::string(1 + random.Below(300), 'n'));
    case 2:
        return random.OneIn(8) ? std::string(4100, 'L') : std::string(250 + random.Below(20), 'm');
    default:
        return Pick(random, kNames);
    }
}

std::string Value(Random& random, const std::string& type) {
    // Setting bit 0x20 lowers an ASCII letter, so D (0x44) becomes d (0x64). A type that is
    // neither d nor b, including an invalid one, gets a text value.
    const char lower = type.empty() ? 's' : static_cast<char>(type[0] | 0x20);
    // One value in six ignores the type, so a brace or a keyword can stand where the value
    // belongs.
    if (random.OneIn(6)) {
        return Pick(random, kDictionary);
    }
    if (lower == 'd') {
        const char* const numbers[] = {"0",    "1",   "42", "4294967295", "4294967296", "-1",
                                       "0x10", "abc", "''", "' 7 '",      "1e3"};
        return Pick(random, numbers);
    }
    if (lower == 'b') {
        std::string digits;
        // Mostly 0 to 11 digits, and one time in ten 4090 to 4099. Odd lengths are wanted too,
        // since a binary value needs whole pairs of digits.
        const uint32_t length = random.OneIn(10) ? 4090 + random.Below(10) : random.Below(12);
        for (uint32_t i = 0; i < length; ++i) {
            // The last two of the 24 characters, g and x, are not hexadecimal digits.
            digits += "0123456789abcdefABCDEFgx"[random.Below(24)];
        }
        // With no digits at all, the token after this one would be taken for the value, so the
        // empty value is written as a pair of quotes.
        return digits.empty() ? "''" : digits;
    }
    const char* const texts[] = {"''",      "'text'", "'It''s'",  "'%MODULE%'", "'@%MODULE%,-100'",
                                 "'a b c'", "plain",  "'caf\xE9'"};
    if (random.OneIn(12)) {
        return Quoted(std::string(random.OneIn(2) ? 4093 : 5000, 'v'));
    }
    return Pick(random, texts);
}

std::string Assignment(Random& random) {
    const std::string type = Pick(random, kTypes);
    return std::string("= ") + type + " " + Value(random, type);
}

void AppendBody(Random& random, int depth, std::string& out);

// Of ten draws two write a value, one a Delete and seven a key. One blank is picked per item and
// serves around its braces as well as after it. A nested body gets depth - 1 and none opens at
// depth 0, which is what ends the mutual recursion with AppendBody.
void AppendItem(Random& random, int depth, std::string& out) {
    const char* blank = Pick(random, kBlanks);
    switch (random.Below(10)) {
    case 0:
    case 1:
        out += std::string(random.OneIn(2) ? "val " : "Val ") + Name(random) + " " +
               Assignment(random);
        break;
    case 2:
        out += "Delete " + Name(random);
        if (random.OneIn(2)) {
            out += " " + Assignment(random);
        }
        break;
    default: {
        if (random.OneIn(3)) {
            out += random.OneIn(2) ? "ForceRemove " : "NoRemove ";
        }
        out += Name(random);
        if (random.OneIn(2)) {
            out += " " + Assignment(random);
        }
        if (depth > 0 && random.OneIn(2)) {
            out += std::string(blank) + "{" + blank;
            AppendBody(random, depth - 1, out);
            out += std::string(blank) + "}";
        }
    }
    }
    out += blank;
}

// Writes zero to four items, so an empty body is a normal outcome.
void AppendBody(Random& random, int depth, std::string& out) {
    const uint32_t items = random.Below(5);
    for (uint32_t i = 0; i < items; ++i) {
        AppendItem(random, depth, out);
    }
}

} // namespace

// Built on the first call and never changed afterwards, so references into it stay valid. An entry
// must not be empty: Mutate draws an offset below the entry's size, and a size of 0 would divide
// by zero.
const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> corpus = {
        // The server's own script, below its root.
        "Vyxfsa.VYXEFSAgent.1 = s 'VYXEFSAgent Class'\r\n{\r\n\tCLSID = s "
        "'{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}'\r\n}\r\nVyxfsa.VYXEFSAgent = s 'VYXEFSAgent "
        "Class'\r\n{\r\n\tCLSID = s '{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}'\r\n\tCurVer = s "
        "'Vyxfsa.VYXEFSAgent.1'\r\n}\r\nNoRemove CLSID\r\n{\r\n\tForceRemove "
        "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08} = s 'VYXEFSAgent Class'\r\n\t{\r\n\t\tval AppId "
        "= s '{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}'\r\n\t\tval LocalizedString = s "
        "'@%MODULE%,-100'\r\n\t\tElevation\r\n\t\t{\r\n\t\t\tval Enabled = d 1\r\n\t\t}\r\n\t\t"
        "ProgID = s 'Vyxfsa.VYXEFSAgent.1'\r\n\t\tVersionIndependentProgID = s "
        "'Vyxfsa.VYXEFSAgent'\r\n\t\tForceRemove 'Programmable'\r\n\t\tInprocServer32 = s "
        "'%MODULE%'\r\n\t\t{\r\n\t\t\tval ThreadingModel = s 'Apartment'\r\n\t\t}\r\n\t\t'TypeLib' "
        "= s '{C81F5A02-6E4B-4D97-A3C8-2B0E9F71D456}'\r\n\t}\r\n}\r\nNoRemove AppID\r\n{\r\n\t"
        "ForceRemove {4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08} = s 'VYX Elevated FS "
        "Assistant'\r\n\t{\r\n\t\tval DllSurrogate = s ''\r\n\t}\r\n}\r\n",
        // Every value type, the modifiers and the never-delete names.
        "Foo = s 'v' { val S = s 'a' val D = d 4294967295 val B = b 0A1B val E = b '' }\r\n"
        "ForceRemove Bar { Sub { Deeper = s 'x' } } Delete Gone = s 'x' Delete clsid\r\n"
        "NoRemove Kept { val X = s '' } ForceRemove CLSID { Inner }\r\n",
        // Quotes, default values, sibling keys and empty bodies.
        "'Sub Key' = s 'It''s' {4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08} { } Empty { }\r\n"
        "val 'A\\B' = s '%%' 'TypeLib' = s '{C81F5A02-6E4B-4D97-A3C8-2B0E9F71D456}'\r\n",
        // Nesting.
        "A { B { C { D { val V = d 7 } } } } A { B { ForceRemove C } }\r\n",
        // A product's keys named in code page 932, with the marks at depth.
        "NoRemove \x83\x5C\x83t\x83g { \x95\x5C = s 'x' { val V = s '\x95\x5C' }\r\n"
        "ForceRemove CLSID { Inner } NoRemove Kept Gone { Sub } }\r\n",
    };
    return corpus;
}

std::string Mutate(const std::string& body, Random& random) {
    std::string text = body;
    const uint32_t edits = 1 + random.Below(4);
    for (uint32_t edit = 0; edit < edits; ++edit) {
        // The position may equal the size, which means the end of the text: inserting there
        // appends, while replacing or repeating a byte has to be skipped.
        const size_t at = text.empty() ? 0 : random.Below(static_cast<uint32_t>(text.size() + 1));
        // At most about a quarter of the text: for 100 bytes the span is 1 to 26. Both erase and
        // substr stop at the end of the text if the span reaches past it.
        const size_t span =
            text.empty() ? 0 : 1 + random.Below(static_cast<uint32_t>(text.size() / 4 + 1));
        switch (random.Below(8)) {
        case 0: // one byte replaced by any other (a zero byte ends the text)
            if (at < text.size()) {
                text[at] = static_cast<char>(random.Below(256));
            }
            break;
        case 1: // a token of the language, or an awkward one
            text.insert(at, std::string(" ") + Pick(random, kDictionary) + " ");
            break;
        case 2: // a stretch removed
            text.erase(at, span);
            break;
        case 3: // a stretch repeated
            if (at < text.size()) {
                text.insert(at, text.substr(at, span));
            }
            break;
        case 4: // cut short
            text.resize(at);
            break;
        case 5: // a piece of another corpus body spliced in
        {
            const std::string& other =
                Corpus()[random.Below(static_cast<uint32_t>(Corpus().size()))];
            const size_t from = random.Below(static_cast<uint32_t>(other.size()));
            // Takes 1 to 64 bytes from any offset, so the piece can begin or end inside a token or
            // a double-byte character.
            text.insert(at, other.substr(from, 1 + random.Below(64)));
            break;
        }
        case 6: // a quote, a percent sign or a brace
            // The bound 6 covers the quote, percent sign, both braces, equals sign and backslash,
            // and leaves out the literal's closing zero byte.
            text.insert(at, 1, "'%{}=\\"[random.Below(6)]);
            break;
        default: // a grammar-made item
            text.insert(at, " " + Generate(random, 1) + " ");
            break;
        }
    }
    return text;
}

std::string Generate(Random& random, int depth) {
    std::string out;
    AppendBody(random, depth, out);
    return out;
}

std::string Deep(Random& random, int depth) {
    // Failing at once in register mode, the body is walked by the undo and by
    // unregister mode alone, below a key that does not exist.
    const char* const names[] = {"k", "Foo", "CLSID", "ab"};
    // Register mode stops at the type q and so never walks the nesting that follows; without this
    // line it does.
    std::string out = random.OneIn(2) ? "val X = q 1\r\n" : "";
    for (int level = 0; level < depth; ++level) {
        out += Pick(random, names);
        out += " {\r\n";
    }
    return out;
}

std::string ScriptGenerator::Body(uint64_t index) const {
    Random random(seed_ * 0x2545F4914F6CDD1Dull + index * 0x9E3779B97F4A7C15ull + 1);
    if (random.OneIn(kDeepOneIn)) {
        // Gives 256 to 1791 levels, so inputs fall on both sides of the limit of 512.
        return Deep(random, kMaxDepth / 2 + static_cast<int>(random.Below(kMaxDepth * 3)));
    }
    if (random.OneIn(2)) {
        const std::string& start = Corpus()[random.Below(static_cast<uint32_t>(Corpus().size()))];
        return Mutate(start, random);
    }
    return Generate(random, 1 + static_cast<int>(random.Below(4)));
}

// The length is tested before each byte, so the output stops at 604 characters at most, plus a
// note with the size of the whole text. The backslash is escaped as \x5C, which keeps it apart
// from the escapes themselves. Reading bytes as unsigned matters: a negative char would print as
// more than two digits.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() > 600) {
            return out + "... (" + std::to_string(text.size()) + " bytes)";
        }
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

} // namespace fuzz
