#pragma once
// Registry script bodies for fuzzing the interpreter, made deterministically
// from a seed and an input number: half are mutations of a corpus of valid
// bodies, half are written from the language's grammar. Bodies only: the
// sandbox supplies the root entry around them.

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A small, fast generator of 64-bit numbers (splitmix64): the same seed gives
// the same sequence on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // A number in [0, bound); bound > 0.
    uint32_t Below(uint32_t bound);
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

// The valid bodies that mutation starts from.
const std::vector<std::string>& Corpus();

class ScriptGenerator {
public:
    // One input in this many nests bodies without closing them, from half the
    // interpreter's nesting limit up to several times that limit.
    static constexpr uint32_t kDeepOneIn = 128;
    static constexpr int kMaxDepth = 512;

    explicit ScriptGenerator(uint64_t seed) : seed_(seed) {}
    // Input number `index` of this seed's sequence; each input depends only on
    // the seed and its number, so any one can be made again alone.
    std::string Body(uint64_t index) const;

private:
    uint64_t seed_;
};

// `body` changed by one to four random edits.
std::string Mutate(const std::string& body, Random& random);
// A body written from the grammar, nesting at most `depth` levels.
std::string Generate(Random& random, int depth);
// `depth` key items, each opening a body that never closes.
std::string Deep(Random& random, int depth);

// The text with every byte outside printable ASCII written as \xNN, for reports.
std::string Printable(const std::string& text);

} // namespace fuzz
