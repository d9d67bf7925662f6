// Random: Mersenne Twister (MT19937) generators, each seeded through
// init_by_array with the 32-bit words of its seed's magnitude, lowest word
// first.  Kernel#rand and #srand share the default generator, which is
// seeded from the system's entropy on first use.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <vector>

#include "numeric/numeric_internal.h"

namespace kx {
namespace {

class MersenneTwister {
  public:
    void seed(const std::vector<uint32_t> &key) {
        init(19650218u);
        size_t i = 1, j = 0;
        for (size_t k = std::max<size_t>(kN, key.size()); k > 0; --k) {
            state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1664525u)) + key[j] + (uint32_t)j;
            if (++i >= kN) state_[0] = state_[kN - 1], i = 1;
            if (++j >= key.size()) j = 0;
        }
        for (size_t k = kN - 1; k > 0; --k) {
            state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1566083941u)) - (uint32_t)i;
            if (++i >= kN) state_[0] = state_[kN - 1], i = 1;
        }
        state_[0] = 0x80000000u;  // a state that is not all zeros
        index_ = kN;
    }

    uint32_t next() {
        if (index_ >= kN) twist();
        uint32_t y = state_[index_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    }

    // A double in [0, 1) with 53 random bits.
    double real() {
        uint32_t a = next() >> 5, b = next() >> 6;
        return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
    }

  private:
    static constexpr size_t kN = 624, kM = 397;

    void init(uint32_t s) {
        state_[0] = s;
        for (size_t i = 1; i < kN; ++i)
            state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + (uint32_t)i;
    }

    void twist() {
        auto mix = [](uint32_t hi, uint32_t lo, uint32_t far) {
            uint32_t y = (hi & 0x80000000u) | (lo & 0x7fffffffu);
            return far ^ (y >> 1) ^ ((y & 1) ? 0x9908b0dfu : 0u);
        };
        for (size_t i = 0; i < kN; ++i) state_[i] = mix(state_[i], state_[(i + 1) % kN], state_[(i + kM) % kN]);
        index_ = 0;
    }

    std::array<uint32_t, kN> state_{};
    size_t index_ = kN;
};

struct Generator {
    MersenneTwister mt;
    VALUE seed = Qnil;  // nil: not seeded yet (the default generator before its first use)
};

void generator_mark(void *p) { kx_gc_mark(static_cast<Generator *>(p)->seed); }
void generator_free(void *p) { delete static_cast<Generator *>(p); }
size_t generator_size(const void *) { return sizeof(Generator); }
const kx_data_type_t generator_type = {"random", {generator_mark, generator_free, generator_size, {}}, nullptr,
                                       nullptr};

VALUE default_random = Qnil;

// The 32-bit words of |n|, lowest first; one word for zero.
std::vector<uint32_t> magnitude_words(VALUE n) {
    Mpz z(n);
    mpz_abs(z.z, z.z);
    std::vector<uint32_t> words((mpz_sizeinbase(z.z, 2) + 31) / 32 + 1, 0);
    size_t count = 0;
    mpz_export(words.data(), &count, -1, sizeof(uint32_t), 0, 0, z.z);
    words.resize(std::max<size_t>(count, 1));
    return words;
}

VALUE integer_from_words(const std::vector<uint32_t> &words) {
    Mpz z;
    mpz_import(z.z, words.size(), -1, sizeof(uint32_t), 0, 0, words.data());
    return mpz_to_int(z.z);
}

void seed_generator(Generator *g, VALUE seed) {
    seed = kx_to_int(seed);
    g->mt.seed(magnitude_words(seed));
    g->seed = seed;
}

// A seed of 128 bits from the system's entropy.
VALUE random_new_seed(VALUE = Qnil) {
    std::vector<uint32_t> words(4);
    size_t got = 0;
    auto *buf = reinterpret_cast<char *>(words.data());
    while (got < words.size() * sizeof(uint32_t)) {
        ssize_t n = getrandom(buf + got, words.size() * sizeof(uint32_t) - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) kx_sys_fail("getrandom");
        got += (size_t)n;
    }
    return integer_from_words(words);
}

Generator *generator_of(VALUE self) {
    auto *g = static_cast<Generator *>(kx_check_typeddata(self, &generator_type));
    if (NIL_P(g->seed)) seed_generator(g, random_new_seed());
    return g;
}

// The smallest all-ones mask covering x.
uint64_t covering_mask(uint64_t x) {
    for (int shift = 1; shift < 64; shift <<= 1) x |= x >> shift;
    return x;
}

// A uniform integer in [0, limit]: the bits under limit's covering mask,
// drawn a 32-bit word at a time from the highest, and drawn again whenever
// they pass limit.
uint64_t limited_rand(MersenneTwister &mt, uint64_t limit) {
    if (limit == 0) return 0;
    uint64_t mask = covering_mask(limit);
    for (;;) {
        uint64_t val = 0;
        bool over = false;
        for (int word = 1; word >= 0 && !over; --word) {
            if (!((mask >> (32 * word)) & 0xffffffffu)) continue;
            val |= (uint64_t)mt.next() << (32 * word);
            val &= mask;
            over = val > limit;
        }
        if (!over) return val;
    }
}

// The same for a limit of any size, word by word from the highest: words
// below one that came out under limit's are no longer bounded.
VALUE limited_big_rand(MersenneTwister &mt, VALUE limit) {
    std::vector<uint32_t> lim = magnitude_words(limit), out(lim.size());
    for (;;) {
        bool bounded = true, over = false;
        uint32_t mask = 0;
        for (size_t i = lim.size(); i-- > 0 && !over;) {
            mask = mask ? 0xffffffffu : (uint32_t)covering_mask(lim[i]);
            uint32_t r = mask ? mt.next() & mask : 0;
            if (bounded) {
                over = r > lim[i];
                bounded = r == lim[i];
            }
            out[i] = r;
        }
        if (!over) return integer_from_words(out);
    }
}

// A uniform Integer in [0, |max|) (restrictive: in [0, max), nil for max <= 0).
VALUE rand_int(MersenneTwister &mt, VALUE max, bool restrictive) {
    int sign = int_sign(max);
    if (sign == 0 || (sign < 0 && restrictive)) return Qnil;
    if (FIXNUM_P(max)) {
        long m = FIX2LONG(max);
        return ULL2NUM(limited_rand(mt, (uint64_t)(m < 0 ? -m : m) - 1));
    }
    VALUE limit = int_minus(sign < 0 ? int_minus(INT2FIX(0), max) : max, INT2FIX(1));
    if (FIXNUM_P(limit)) return ULL2NUM(limited_rand(mt, (uint64_t)FIX2LONG(limit)));
    return limited_big_rand(mt, limit);
}

// A value of the range, from its start plus a draw below its span; nil
// when the range is empty, Qundef when v is no range.
VALUE rand_range(MersenneTwister &mt, VALUE v) {
    VALUE beg, end;
    int excl;
    if (!kx_range_values(v, &beg, &end, &excl)) return Qundef;
    VALUE span = kx_funcall(end, kx_intern("-"), 1, beg), r = Qnil;
    VALUE whole = float_p(span) ? Qnil : kx_check_to_integer(span, "to_int");
    if (!NIL_P(whole)) {
        if (int_sign(whole) >= 0 && !(excl && int_sign(whole) == 0))
            r = rand_int(mt, int_plus(whole, INT2FIX(excl ? 0 : 1)), true);
    } else if (double max = NUM2DBL(span); max > 0.0 || (max == 0.0 && !excl)) {
        r = DBL2NUM(max * mt.real());
    }
    if (NIL_P(r)) return Qnil;
    if (float_p(r)) return DBL2NUM(KFLOAT_VALUE(r) + NUM2DBL(beg));
    return kx_funcall(beg, kx_intern("+"), 1, r);
}

[[noreturn]] void invalid_argument(VALUE arg) {
    kx_raise(kx_eArgError, "invalid argument - %s", inspect_std(arg).c_str());
}

// Random#rand and Random.rand: a Float in [0, 1), [0, max) or the range,
// an Integer in [0, max) or the range.
VALUE random_rand_with(Generator *g, int argc, const VALUE *argv) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    if (argc == 0) return DBL2NUM(g->mt.real());
    VALUE max = argv[0], r = Qnil;
    if (NIL_P(max)) invalid_argument(max);
    if (!float_p(max)) {
        VALUE ranged = rand_range(g->mt, max);
        if (ranged != Qundef) {
            if (NIL_P(ranged)) invalid_argument(max);
            return ranged;
        }
        VALUE n = kx_check_to_integer(max, "to_int");
        if (!NIL_P(n)) r = rand_int(g->mt, n, true);
        else if (double m = NUM2DBL(max); m > 0.0) r = DBL2NUM(m * g->mt.real());
    } else if (double m = KFLOAT_VALUE(max); m > 0.0) {
        r = DBL2NUM(m * g->mt.real());
    }
    if (NIL_P(r)) invalid_argument(max);
    return r;
}

VALUE random_alloc(VALUE klass) {
    VALUE obj = kx_data_typed_object_alloc(klass, nullptr, &generator_type);
    KTYPEDDATA(obj)->data = new Generator;
    return obj;
}

VALUE random_initialize(int argc, const VALUE *argv, VALUE self) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    auto *g = static_cast<Generator *>(kx_check_typeddata(self, &generator_type));
    seed_generator(g, argc > 0 ? argv[0] : random_new_seed());
    return self;
}

VALUE random_rand(int argc, const VALUE *argv, VALUE self) { return random_rand_with(generator_of(self), argc, argv); }
VALUE random_seed(VALUE self) { return generator_of(self)->seed; }

// n bytes, four from each word the generator gives, lowest byte first.
VALUE random_bytes(VALUE self, VALUE n) {
    Generator *g = generator_of(self);
    long len = NUM2LONG(n);
    if (len < 0) kx_raise(kx_eArgError, "negative string size (or size too big)");
    VALUE str = kx_str_new(nullptr, len);
    auto *p = reinterpret_cast<unsigned char *>(KSTRING_PTR(str));
    for (long i = 0; i < len; i += 4) {
        uint32_t word = g->mt.next();
        for (long k = i; k < len && k < i + 4; ++k, word >>= 8) p[k] = (unsigned char)word;
    }
    return str;
}

VALUE random_s_rand(int argc, const VALUE *argv, VALUE) {
    return random_rand_with(generator_of(default_random), argc, argv);
}

// Kernel#srand: seeds the default generator, answering its previous seed.
VALUE kernel_srand(int argc, const VALUE *argv, VALUE) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    Generator *g = generator_of(default_random);
    VALUE old = g->seed;
    seed_generator(g, argc > 0 ? argv[0] : random_new_seed());
    return old;
}

// Kernel#rand: a Float in [0, 1) for no argument, nil or 0; an Integer
// below |max.to_i| otherwise; a value of a range (nil for an empty one).
VALUE kernel_rand(int argc, const VALUE *argv, VALUE) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    Generator *g = generator_of(default_random);
    if (argc == 0 || NIL_P(argv[0])) return DBL2NUM(g->mt.real());
    VALUE ranged = rand_range(g->mt, argv[0]);
    if (ranged != Qundef) return ranged;
    VALUE max = kx_to_int(argv[0]);
    VALUE r = rand_int(g->mt, max, false);
    return NIL_P(r) ? DBL2NUM(g->mt.real()) : r;
}

}  // namespace

void init_random() {
    kx_cRandom = kx_define_class("Random", kx_cObject);
    kx_define_alloc_func(kx_cRandom, random_alloc);
    static const kx_method_def random_methods[] = {
        {"initialize", KX_METHOD_FUNC(random_initialize), -1},
        {"rand", KX_METHOD_FUNC(random_rand), -1},
        {"bytes", KX_METHOD_FUNC(random_bytes), 1},
        {"seed", KX_METHOD_FUNC(random_seed), 0},
    };
    kx_define_methods(kx_cRandom, random_methods, std::size(random_methods));
    static const kx_method_def random_class_methods[] = {
        {"rand", KX_METHOD_FUNC(random_s_rand), -1},
        {"srand", KX_METHOD_FUNC(kernel_srand), -1},
        {"new_seed", KX_METHOD_FUNC(random_new_seed), 0},
    };
    kx_define_singleton_methods(kx_cRandom, random_class_methods, std::size(random_class_methods));
    kx_gc_register_address(&default_random);
    default_random = random_alloc(kx_cRandom);
    kx_define_const(kx_cRandom, "DEFAULT", default_random);
    kx_define_global_function("rand", KX_METHOD_FUNC(kernel_rand), -1);
    kx_define_global_function("srand", KX_METHOD_FUNC(kernel_srand), -1);
}

}  // namespace kx
