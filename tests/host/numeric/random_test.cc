// Random against python3's random module, which runs the same Mersenne
// Twister seeded the same way (init_by_array over the seed's 32-bit words):
// the raw words, the 53-bit floats and the bytes follow its stream.
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

// Each text is pasted both into a script and into python's eval, so it has to mean the same number
// in both languages. The sizes matter because the seed is cut into 32-bit words: 4294967296 is
// 2**32 and needs two, 18446744073709551621 is 2**64 + 5 and needs three, 2**100 + 7 needs four.
const char *const kSeeds[] = {"0", "1", "42", "-42", "4294967296", "18446744073709551621", "2**100 + 7"};

TEST(Random, StreamsMatchPythonsGenerator) {
    std::vector<std::string> got, input;
    // The draws must come in the same order on both sides, since each one moves the stream on.
    // rand(2**32) takes one word and never redraws, because every 32-bit value lies below the
    // bound. pack('G') is the big-endian double that '>d' gives in python, so floats compare bit
    // for bit and not by printed digits.
    for (const char *seed : kSeeds) {
        // Words, then floats as their exact bits, then bytes.
        std::string code = "r = Random.new(" + std::string(seed) +
                           "); w = Array.new(6) { r.rand(2**32) }; "
                           "f = Array.new(3) { [r.rand].pack('G').unpack('H*')[0] }; "
                           "(w + f + [r.bytes(8).unpack('H*')[0], r.seed]).join(' ')";
        got.push_back(kxt::text(kxt::eval(code)));
        input.push_back(seed);
    }
    auto expect = oracle::python(R"(
import random, struct, sys
for line in open(sys.argv[1]):
    seed = eval(line)
    r = random.Random(seed)
    w = [r.getrandbits(32) for _ in range(6)]
    f = [struct.pack('>d', r.random()).hex() for _ in range(3)]
    b = struct.pack('<II', r.getrandbits(32), r.getrandbits(32)).hex()
    print(' '.join(map(str, w + f + [b, seed])))
)",
                                 input);
    EXPECT_EQ(got, expect);
}

// Integers below a bound take the bits of the bound's covering mask, a word
// at a time from the highest, and draw again past the bound; a Float bound
// or range scales a 53-bit float.
TEST(Random, BoundedValuesFollowTheStream) {
    // The limit drawn against is the bound minus one. For 10 that is 9, with mask 15, so 10 to 15
    // are drawn again; 2**31 + 1 rejects almost half its draws, while 2**32 and 2**64 have
    // all-ones limits and reject none. 2**40 + 3 and 3 * 2**70 need two and three words.
    const char *const bounds[] = {"10", "1000", "2**31 + 1", "2**32", "2**40 + 3", "2**64", "3 * 2**70"};
    std::vector<std::string> got, input;
    for (const char *bound : bounds) {
        std::string code = "r = Random.new(7); Array.new(8) { r.rand(" + std::string(bound) + ") }.join(' ')";
        got.push_back(kxt::text(kxt::eval(code)));
        input.push_back(bound);
    }
    // One generator serves all four draws, so a draw that takes too many words upsets the ones
    // after it. 3...9 leaves out its end and has six values, limit 5; -5..-2 has four, limit 3.
    got.push_back(kxt::text(kxt::eval(
        "r = Random.new(7); [r.rand(2.5), r.rand(1.0..3.0), r.rand(3...9), r.rand(-5..-2)].map { |x| x.is_a?(Float) ? "
        "[x].pack('G').unpack('H*')[0] : x }.join(' ')")));
    input.push_back("mixed");
    auto expect = oracle::python(R"(
import random, struct, sys
def below(r, limit):  # uniform in [0, limit]
    words = []
    n = limit
    while True:
        words.append(n & 0xffffffff)
        n >>= 32
        if not n: break
    while True:
        out, bounded, mask, over = 0, True, 0, False
        for i in reversed(range(len(words))):
            if mask: mask = 0xffffffff
            else: mask = (1 << words[i].bit_length()) - 1
            v = r.getrandbits(32) & mask if mask else 0
            if bounded:
                over = v > words[i]
                bounded = v == words[i]
            out |= v << (32 * i)
            if over: break
        if not over: return out
hexf = lambda x: struct.pack('>d', x).hex()
for line in open(sys.argv[1]):
    r = random.Random(7)
    if line.strip() == 'mixed':
        print(' '.join([hexf(2.5 * r.random()), hexf(2.0 * r.random() + 1.0), str(3 + below(r, 5)), str(-5 + below(r, 3))]))
        continue
    n = eval(line)
    print(' '.join(str(below(r, n - 1)) for _ in range(8)))
)",
                                 input);
    EXPECT_EQ(got, expect);
}

TEST(Random, KernelRandAndSrandShareTheDefaultGenerator) {
    // Scripts that compare draws seed again with the same number first. srand returns the seed it
    // replaces, so the second of two calls shows the first one's number. Kernel's rand is lenient:
    // -10 acts as 10, 1.5 is cut to 1 and can only give 0, and 0 or nil gives a Float.
    kxt::check_scripts({
        {"srand(5); srand(6)", "5"},
        {"srand(7); a = [rand, rand(100), rand(1..6)]; srand(7); a == [rand, rand(100), rand(1..6)]", "true"},
        {"srand(9); x = Random.rand(1000); srand(9); [x == rand(1000), Random::DEFAULT.seed]", "[true, 9]"},
        {"srand(3); a = rand(2**32); [a == Random.new(3).rand(2**32), Random.srand(4)]", "[true, 3]"},
        {"srand(1); x = rand(-10); srand(1); x == rand(10)", "true"},
        {"[rand(0).class, rand(nil).class, rand(1.5), rand(1...1)]", "[Float, Float, 0, nil]"},
        {"[Random.new(1).seed, Random.new(-3).seed, Random.new(2.9).seed]", "[1, -3, 2]"},
        {"s = Random.new_seed; [s.class, s >= 0, s < 2**128, Random.new.seed.class]", "[Bignum, true, true, Bignum]"},
        {"r = Random.new(3); [r.bytes(0), r.bytes(5).size, r.bytes(3).encoding]", "[\"\", 5, #<Encoding:ASCII-8BIT>]"},
        {"r = Random.new(3); Array.new(200) { r.rand(3) }.uniq.sort", "[0, 1, 2]"},
    });
}

TEST(Random, InvalidBoundsRaise) {
    // These bounds raise here although Kernel's rand takes zero, nil and negative numbers.
    // Random.rand sides with the instances: 1...1 raises, where rand(1...1) gives nil.
    kxt::check_scripts({
        {"Random.new(1).rand(0)", "ArgumentError: invalid argument - 0"},
        {"Random.new(1).rand(-3)", "ArgumentError: invalid argument - -3"},
        {"Random.new(1).rand(-1.5)", "ArgumentError: invalid argument - -1.5"},
        {"Random.new(1).rand(nil)", "ArgumentError: invalid argument - nil"},
        {"Random.new(1).rand(3..1)", "ArgumentError: invalid argument - 3..1"},
        {"Random.rand(1...1)", "ArgumentError: invalid argument - 1...1"},
        {"Random.new(1).bytes(-1)", "ArgumentError: negative string size (or size too big)"},
        {"Random.new(1).rand(1, 2)", "ArgumentError: wrong number of arguments (2 for 0..1)"},
    });
}

}  // namespace
