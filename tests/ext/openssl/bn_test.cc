// OpenSSL::BN against python3's integers: the four radixes both ways,
// arithmetic and modular arithmetic, comparisons, bits and shifts, primes,
// coercion and the refusals.
#include "openssl_test_support.h"

namespace {

// Most expected values come from python programs that print a script and its result on each row,
// which check_against_python compares with what the interpreter gives; fixed pairs cover what
// python has no counterpart for. kNumbers supplies the conversions and sample numbers, and the
// programs for radixes and arithmetic are appended to it. Operands are passed both as BN objects
// and as plain Integers, because both must give the same result. Random numbers and generated
// primes have no fixed value, so their properties are tested instead.
class OpenSSLBN : public testing::Test {
  protected:
    static void SetUpTestSuite() { openssl_test::load(); }
};

// Numbers python3 writes in each form: decimal, the library's upper-case
// hexadecimal, the magnitude's bytes and the MPI form (a 4-byte length,
// then the magnitude with the sign in its top bit).
constexpr const char kNumbers[] = R"(
def mag(n): return abs(n).to_bytes((abs(n).bit_length() + 7) // 8, 'big')
def mpi(n):
    m = mag(n)
    if m and m[0] & 0x80: m = b'\0' + m
    if n < 0: m = bytes([m[0] | 0x80]) + m[1:]
    return len(m).to_bytes(4, 'big') + m
def packed(b): return '["%s"].pack("H*")' % b.hex()  # a binary String
def hexs(n):  # the library's digits: whole bytes, upper case
    h = '%X' % abs(n)
    return ('-' if n < 0 else '') + ('0' * (len(h) % 2) + h if n else '0')
nums = [0, 1, -1, 127, 128, 255, -256, 2**63, -(2**64) - 1, 3**200, -(7**150)]
)";

// The forms differ in how they treat the sign and zero. -256 is "-0100" in hexadecimal and
// 000000028100 in MPI form, where the top bit carries the sign; 128 needs an extra zero byte
// there, 000000020080, or it would read as negative. Radix 2 holds the magnitude alone, so reading
// it back gives abs(n). Zero has no bytes at all in radix 2 and a zero length in MPI form.
TEST_F(OpenSSLBN, RadixesBothWays) {
    openssl_test::check_against_python(std::string(kNumbers) + R"(
for n in nums:
    d = 'OpenSSL::BN.new("%d")' % n
    print('%s.to_s\t"%d"' % (d, n))
    print('%s.to_s(16)\t"%s"' % (d, hexs(n)))
    print('%s.to_s(2).unpack("H*")\t["%s"]' % (d, mag(n).hex()))
    print('%s.to_s(0).unpack("H*")\t["%s"]' % (d, mpi(n).hex()))
    print('OpenSSL::BN.new("%s", 16).to_i\t%d' % (hexs(n), n))
    print('OpenSSL::BN.new(%s, 0).to_i\t%d' % (packed(mpi(n)), n))
    print('OpenSSL::BN.new(%s, 2).to_i\t%d' % (packed(mag(n)), abs(n)))
    print('[%s.num_bits, %s.num_bytes]\t[%d, %d]' % (d, d, abs(n).bit_length(), len(mag(n))))
)",
                                       80);
}

TEST_F(OpenSSLBN, ArithmeticAsPythonComputesIt) {
    // Python's // rounds down while the library cuts towards zero, so the quotient is built from
    // absolute values. For -255 and 7 that gives -36 with remainder -3, where python's own
    // operators would give -37 and 4. The modular calls differ again: mod_sub by a + 9 must give m
    // - 9, not -9. The modulus 2**127 - 1 is prime and larger than the sample values, so an
    // inverse exists for each.
    openssl_test::check_against_python(std::string(kNumbers) + R"(
pairs = [(255, 7), (-255, 7), (2**100 + 3, 2**33 - 9), (3**200, -(5**40)), (12, 18)]
for a, b in pairs:
    A, B = 'OpenSSL::BN.new("%d")' % a, 'OpenSSL::BN.new("%d")' % b
    q = abs(a) // abs(b) * (1 if (a < 0) == (b < 0) else -1)  # truncating, as the library divides
    r = a - q * b
    for op, v in (('+', a + b), ('-', a - b), ('*', a * b), ('%', r)):
        print('(%s %s %s).to_i\t%d' % (A, op, B, v))
        print('(%s %s %d).to_i\t%d' % (A, op, b, v))  # an Integer operand
    print('(%s / %s).map { |x| x.to_i }\t[%d, %d]' % (A, B, q, r))
    print('[%s <=> %s, %s.ucmp(%s) <=> 0, %s == %s]\t[%d, %d, %s]' % (A, B, A, B, A, B,
          (a > b) - (a < b), (abs(a) > abs(b)) - (abs(a) < abs(b)), 'true' if a == b else 'false'))
m = 2**127 - 1
for a in (3, 2**100 + 1, 10**30):
    A = 'OpenSSL::BN.new("%d")' % a
    print('%s.mod_exp(65537, %d).to_i\t%d' % (A, m, pow(a, 65537, m)))
    print('%s.mod_inverse(%d).to_i\t%d' % (A, m, pow(a, -1, m)))
    print('%s.mod_mul(%d, %d).to_i\t%d' % (A, a + 5, m, a * (a + 5) % m))
    print('%s.mod_add(%d, %d).to_i\t%d' % (A, m - 1, m, (a + m - 1) % m))
    print('%s.mod_sub(%d, %d).to_i\t%d' % (A, a + 9, m, (-9) % m))
    print('%s.mod_sqr(%d).to_i\t%d' % (A, m, a * a % m))
    print('[%s.sqr.to_i, (%s ** 3).to_i, %s.gcd(%d).to_i]\t[%d, %d, %d]' % (A, A, A, a * 6, a * a, a ** 3, a))
    print('[(%s << 70).to_i, (%s >> 5).to_i]\t[%d, %d]' % (A, A, a << 70, a >> 5))
)",
                                       60);
}

// An Integer operand's number must outlive the allocations the same call
// makes (converting the next operand, the result): with a collection at
// every allocation, a number held by nothing but a loose pointer is freed
// and read back as zero.  The values are python3's.
TEST_F(OpenSSLBN, IntegerOperandsOutliveTheCallsAllocations) {
    // The ensure clause switches the stress off even if a call raises, or later scripts would go
    // on collecting at every allocation. Division returns a quotient and a remainder, so flatten
    // is needed before to_i: 9 / 2**64 supplies the final 0 and 9. The first value is 5 cubed,
    // 125, modulo 7, which is 6.
    kxt::check_scripts({
        {"begin; GC.stress = true; [OpenSSL::BN.new(\"5\").mod_exp(3, 7), "
         "OpenSSL::BN.new(\"5\").mod_mul(123456789012345678901234567890, 1000000007), "
         "OpenSSL::BN.new(\"10\").mod_add(2**70, 2**65 + 1), OpenSSL::BN.new(\"9\") / 2**64].flatten.map { |x| x.to_i }; "
         "ensure; GC.stress = false; end",
         "[6, 987174210, 36893488147419103211, 0, 9]"},
    });
}

TEST_F(OpenSSLBN, BitsAndInPlaceChanges) {
    // The methods ending in "!" change their receiver, so each script reads the same object
    // afterwards: 255 loses bit 0 and becomes 254, and its low four bits are 14. A dup must own
    // its number, which is why setting bit 1 turns the copy into 7 and leaves the original at 5.
    // Results take the receiver's class, so a subclass yields its own kind.
    kxt::check_scripts({
        {"b = OpenSSL::BN.new(\"0\"); b.set_bit!(100); [b.to_i, b.bit_set?(100), b.bit_set?(99)]",
         "[1267650600228229401496703205376, true, false]"},
        {"b = OpenSSL::BN.new(\"255\"); b.clear_bit!(0); b.mask_bits!(4); b.to_i", "14"},
        {"b = OpenSSL::BN.new(\"3\"); b.lshift!(4); b.rshift!(1); b.to_i", "24"},
        {"[OpenSSL::BN.new(\"0\").zero?, OpenSSL::BN.new(\"1\").one?, OpenSSL::BN.new(\"-1\").one?, "
         "OpenSSL::BN.new(\"-3\").odd?]",
         "[true, true, false, true]"},
        {"b = OpenSSL::BN.new(\"5\"); c = b.dup; c.set_bit!(1); [b.to_i, c.to_i, OpenSSL::BN.new(b).to_i]",
         "[5, 7, 5]"},
        {"class MyBN < OpenSSL::BN; end; x = MyBN.new(\"9\"); [(x / 2).map { |v| v.class }, (x + 1).class, "
         "MyBN.rand(8).class]",
         "[[MyBN, MyBN], MyBN, MyBN]"},
        {"b = OpenSSL::BN.new(\"42\"); [b.coerce(\"7\"), b.coerce(7), b.coerce(b)[1].equal?(b), b.to_bn.equal?(b)]",
         "[[\"7\", \"42\"], [7, 42], true, true]"},
    });
}

TEST_F(OpenSSLBN, Refusals) {
    // Where a script rescues and returns the class, the message is left open on purpose of the
    // comparison; the other rows fix its text too. Cut to 32 bits, 2 ** 32 + 8 would become 8 and
    // 2 ** 40 would become 0, giving a small random number or no shift at all in place of an
    // error.
    kxt::check_scripts({
        {"OpenSSL::BN.new(\"10\", 8)", "ArgumentError: invalid radix 8"},
        {"OpenSSL::BN.new(\"10\").to_s(8)", "ArgumentError: invalid radix 8"},
        {"(OpenSSL::BN.new(10) rescue $!.class)", "TypeError"},
        {"OpenSSL::BN.new(\"1\") + \"2\"", "TypeError: Cannot convert into OpenSSL::BN"},
        // nil never reaches the library as a null number
        {"OpenSSL::BN.new(\"1\") + nil", "TypeError: Cannot convert into OpenSSL::BN"},
        {"OpenSSL::BN.new(\"1\").mod_exp(2, nil)", "TypeError: Cannot convert into OpenSSL::BN"},
        {"OpenSSL::BN.rand_range(nil)", "TypeError: Cannot convert into OpenSSL::BN"},
        {"OpenSSL::BN.new(\"1\").cmp(nil)", "TypeError: Cannot convert into OpenSSL::BN"},
        {"OpenSSL::BN.new(\"1\").coerce(1.5)", "TypeError: Don't know how to coerce"},
        {"((OpenSSL::BN.new(\"1\") % 0) rescue $!.class)", "OpenSSL::BNError"},
        // bit counts are ints: a larger count is refused, not cut to its low bits
        {"(OpenSSL::BN.rand(2 ** 32 + 8) rescue $!.class)", "RangeError"},
        {"(OpenSSL::BN.new(\"1\") << 2 ** 40 rescue $!.class)", "RangeError"},
    });
}

TEST_F(OpenSSLBN, PrimesAndRandomNumbers) {
    // BN.new refuses an Integer, so the candidates pass through to_s. With 1 as its second
    // argument rand sets the top two bits, hence the test of bit 62, and true makes the number
    // odd. generate_prime(64) gives a safe prime by default, so (p - 1) / 2 is prime as well; the
    // [0] picks the quotient. With 12 and 5 the prime must leave 5 when divided by 12.
    kxt::check_scripts({
        {"[2 ** 127 - 1, 2 ** 61 - 1, 65537].map { |n| OpenSSL::BN.new(n.to_s).prime? }", "[true, true, true]"},
        // Carmichael numbers fool Fermat's test, not the library's
        {"[561, 41041, 825265, 2 ** 67 - 1].map { |n| OpenSSL::BN.new(n.to_s).prime?(20) }",
         "[false, false, false, false]"},
        {"[OpenSSL::BN.new(\"7919\").prime_fasttest?, OpenSSL::BN.new(\"7917\").prime_fasttest?(5, false)]",
         "[true, false]"},
        {"r = OpenSSL::BN.rand(64, 1, true); [r.num_bits, r.odd?, r.bit_set?(62)]", "[64, true, true]"},
        {"(1..20).all? { r = OpenSSL::BN.pseudo_rand_range(1000); r.cmp(0) >= 0 && r.cmp(1000) < 0 }", "true"},
        {"p = OpenSSL::BN.generate_prime(64); [p.num_bits, p.prime?, ((p - 1) / 2)[0].prime?]", "[64, true, true]"},
        {"p = OpenSSL::BN.generate_prime(64, false, 12, 5); [p.prime?, (p % 12).to_i]", "[true, 5]"},
    });
}

}  // namespace
