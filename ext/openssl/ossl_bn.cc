// OpenSSL::BN: the library's arbitrary-precision integers, and the one
// scratch context the module's big-number arithmetic shares.
#include <cstring>
#include <iterator>
#include <memory>

#include <optional>

#include "ossl.h"

// Created by Init_ossl_bn before any method is registered. A BN_CTX must not be used by two
// threads at once, so the calls that take it have to stay serialised.
BN_CTX *ossl_bn_ctx;
// Both start as nil so that they already hold a valid value when Init_ossl_bn registers their
// addresses with the collector.
VALUE cBN = Qnil, eBNError = Qnil;

namespace {

constexpr const char kUninitialised[] = "BN wasn't initialized!";

// Overwrites the digits before releasing them, which matters where a number is a key or another
// secret. Wrapped numbers get the same treatment from ossl_bn_free.
struct bn_clear_free {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using bn_owner = std::unique_ptr<BIGNUM, bn_clear_free>;

void ossl_bn_free(void *p) { BN_clear_free(static_cast<BIGNUM *>(p)); }

// A new object of klass holding bn, which it owns from then on.
VALUE bn_wrap(VALUE klass, bn_owner bn) {
    // The object is created with a null pointer first, and bn is released into it only afterwards.
    // If the allocation raises, the number still belongs to bn and is not lost.
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_bn_free);
    DATA_PTR(obj) = bn.release();
    return obj;
}

// The new number is zero; a failed allocation raises, so callers need not test for null.
bn_owner bn_fresh() {
    bn_owner bn(BN_new());
    if (!bn) ossl_raise(eBNError, nullptr);
    return bn;
}

// The pointer is borrowed from obj and stays valid only while obj is alive.
BIGNUM *GetBN(VALUE obj) { return static_cast<BIGNUM *>(ossl_unwrap(obj, kUninitialised)); }

// The number exists from allocation on, so initialize and copy fill an existing BIGNUM and never
// have to create one.
VALUE ossl_bn_alloc(VALUE klass) { return bn_wrap(klass, bn_fresh()); }

}  // namespace

// Duplicates bn, so the caller keeps ownership of its own number. A null bn gives a new object
// holding zero.
VALUE ossl_bn_new(const BIGNUM *bn) {
    bn_owner copy(bn ? BN_dup(bn) : BN_new());
    if (!copy) ossl_raise(eBNError, nullptr);
    return bn_wrap(cBN, std::move(copy));
}

// Stricter than ossl_bn_arg: an Integer is refused, not converted. nil gives a null pointer, which
// the caller must be ready for, and any other result still belongs to obj.
BIGNUM *GetBNPtr(VALUE obj) {
    if (NIL_P(obj)) return nullptr;
    if (!KTEST(kx_obj_is_kind_of(obj, cBN))) ossl_raise(kx_eTypeError, "Cannot convert into OpenSSL::BN");
    return GetBN(obj);
}

// Reads an operand that may be an OpenSSL::BN or an Integer. A BN's number is borrowed, leaving
// owned_ empty; an Integer is converted through its decimal text into a temporary that owned_
// frees. Anything else, strings included, raises TypeError.
ossl_bn_arg::ossl_bn_arg(VALUE obj) : bn_(nullptr) {
    if (KTEST(kx_obj_is_kind_of(obj, cBN))) {
        bn_ = GetBN(obj);
        return;
    }
    if (!FIXNUM_P(obj) && KX_TYPE(obj) != T_BIGNUM) ossl_raise(kx_eTypeError, "Cannot convert into OpenSSL::BN");
    VALUE text = kx_big2str(obj, 10);
    // bn_ is still null here, so BN_dec2bn allocates the number itself.
    int ok = BN_dec2bn(&bn_, KSTRING_PTR(text));
    KB_GC_GUARD(text);
    // Ownership is taken before the result is checked, so whatever was allocated has an owner when
    // the error is raised.
    owned_.reset(bn_);
    if (!ok) ossl_raise(eBNError, nullptr);
}

namespace {

[[noreturn]] void invalid_radix(int base) { kx_raise(kx_eArgError, "invalid radix %d", base); }

// Fills the number made at allocation. Another BN is copied, and a radix given with it has no
// effect; any other value is read as a string in the form the radix selects.
VALUE ossl_bn_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE value, radix;
    int base = 10;
    if (kx_scan_args(argc, argv, "11", &value, &radix) == 2) base = NUM2INT(radix);
    if (KTEST(kx_obj_is_kind_of(value, cBN))) {
        if (!BN_copy(GetBN(self), GetBN(value))) ossl_raise(eBNError, nullptr);
        return self;
    }
    kx_string_value(&value);
    BIGNUM *bn = GetBN(self);
    const auto *bytes = reinterpret_cast<const unsigned char *>(KSTRING_PTR(value));
    int len = static_cast<int>(KSTRING_LEN(value));
    bool ok;
    // Only 10 and 16 read digits. Radix 2 means raw big-endian bytes, so the two bytes 01 00 give
    // 256, and radix 0 means the MPI form, a four-byte length followed by the magnitude with its
    // sign bit.
    switch (base) {
    case 0: ok = BN_mpi2bn(bytes, len, bn) != nullptr; break;
    case 2: ok = BN_bin2bn(bytes, len, bn) != nullptr; break;
    // Since bn is not null, the library writes into the object's existing number instead of
    // allocating one; DATA_PTR therefore stays correct although only a local pointer is passed.
    case 10: ok = BN_dec2bn(&bn, KSTRING_PTR(value)) != 0; break;
    case 16: ok = BN_hex2bn(&bn, KSTRING_PTR(value)) != 0; break;
    default: invalid_radix(base);
    }
    KB_GC_GUARD(value);
    if (!ok) ossl_raise(eBNError, nullptr);
    return self;
}

// Serves both copy and initialize_copy. The frozen check comes first, so a frozen receiver raises
// even when it is copied onto itself.
VALUE ossl_bn_copy(VALUE self, VALUE other) {
    kx_check_frozen(self);
    if (self == other) return self;
    ossl_bn_arg src(other);
    if (!BN_copy(GetBN(self), src.get())) ossl_raise(eBNError, nullptr);
    return self;
}

// Both sizes describe the magnitude and ignore the sign. 256 needs 9 bits and so 2 bytes, while
// zero has 0 of each.
VALUE ossl_bn_num_bytes(VALUE self) { return INT2FIX(BN_num_bytes(GetBN(self))); }
VALUE ossl_bn_num_bits(VALUE self) { return INT2FIX(BN_num_bits(GetBN(self))); }

// A new number of the receiver's class from the library call f, which is
// given the result; a zero return is the library's refusal.
template <typename F>
VALUE bn_result(VALUE self, F f) {
    // The result goes into a separate number, so the operands stay unchanged and a failed call
    // leaves nothing half written in the receiver.
    bn_owner r = bn_fresh();
    if (!f(r.get())) ossl_raise(eBNError, nullptr);
    return bn_wrap(kx_class_of(self), std::move(r));
}

using bn_op1 = int (*)(BIGNUM *, const BIGNUM *, BN_CTX *);
using bn_op2 = int (*)(BIGNUM *, const BIGNUM *, const BIGNUM *);
using bn_op2_ctx = int (*)(BIGNUM *, const BIGNUM *, const BIGNUM *, BN_CTX *);
using bn_op3_ctx = int (*)(BIGNUM *, const BIGNUM *, const BIGNUM *, const BIGNUM *, BN_CTX *);

// The operation is a template argument, so each library function gets its own plain function that
// can be registered as a method. b must stay in scope until the call is done, because it may own
// the number converted from an Integer.
template <bn_op2 op>
VALUE bn_binary(VALUE self, VALUE other) {
    ossl_bn_arg b(other);
    BIGNUM *a = GetBN(self);
    return bn_result(self, [&](BIGNUM *r) { return op(r, a, b.get()); });
}

// As bn_binary, for operations that need scratch space. The receiver comes first and the argument
// second, so for % and mod_sqr the argument is the modulus.
template <bn_op2_ctx op>
VALUE bn_binary_ctx(VALUE self, VALUE other) {
    ossl_bn_arg b(other);
    BIGNUM *a = GetBN(self);
    return bn_result(self, [&](BIGNUM *r) { return op(r, a, b.get(), ossl_bn_ctx); });
}

// The modulus is the last argument: 3.mod_exp(4, 5) computes 81 mod 5 and gives 1.
template <bn_op3_ctx op>
VALUE bn_ternary_ctx(VALUE self, VALUE other, VALUE mod) {
    ossl_bn_arg b(other), m(mod);
    BIGNUM *a = GetBN(self);
    return bn_result(self, [&](BIGNUM *r) { return op(r, a, b.get(), m.get(), ossl_bn_ctx); });
}

// The library's macro and pointer-returning forms, as plain operations.
int bn_mod(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) { return BN_div(nullptr, r, a, m, ctx); }
// The library returns a pointer here, null when no inverse exists. The inverse of 3 modulo 7 is 5,
// but 2 has none modulo 4, and that ends in a BNError through bn_result.
int bn_mod_inverse(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
    return BN_mod_inverse(r, a, m, ctx) != nullptr;
}

VALUE ossl_bn_sqr(VALUE self) {
    BIGNUM *a = GetBN(self);
    return bn_result(self, [&](BIGNUM *r) { return BN_sqr(r, a, ossl_bn_ctx); });
}

// Returns the quotient and remainder as a pair. BN_div rounds towards zero and the remainder takes
// the dividend's sign, so -7 divided by 3 gives -2 and -1, where the interpreter's floored
// division would give -3 and 2. A zero divisor is refused by the library and raises.
VALUE ossl_bn_div(VALUE self, VALUE other) {
    ossl_bn_arg b(other);
    BIGNUM *a = GetBN(self);
    bn_owner q = bn_fresh(), r = bn_fresh();
    if (!BN_div(q.get(), r.get(), a, b.get(), ossl_bn_ctx)) ossl_raise(eBNError, nullptr);
    VALUE klass = kx_class_of(self);
    VALUE quotient = bn_wrap(klass, std::move(q));
    return kx_assoc_new(quotient, bn_wrap(klass, std::move(r)));
}

VALUE ossl_bn_cmp(VALUE self, VALUE other) {
    ossl_bn_arg b(other);
    return INT2FIX(BN_cmp(GetBN(self), b.get()));
}

// Compares magnitudes only: -3 against 2 is greater here but less in ossl_bn_cmp.
VALUE ossl_bn_ucmp(VALUE self, VALUE other) {
    ossl_bn_arg b(other);
    return INT2FIX(BN_ucmp(GetBN(self), b.get()));
}

// Equality goes through ossl_bn_cmp, so a BN holding 5 also equals the Integer 5.
VALUE ossl_bn_eql(VALUE self, VALUE other) { return ossl_bn_cmp(self, other) == INT2FIX(0) ? Qtrue : Qfalse; }

VALUE ossl_bn_is_zero(VALUE self) { return BN_is_zero(GetBN(self)) ? Qtrue : Qfalse; }
VALUE ossl_bn_is_one(VALUE self) { return BN_is_one(GetBN(self)) ? Qtrue : Qfalse; }
VALUE ossl_bn_is_odd(VALUE self) { return BN_is_odd(GetBN(self)) ? Qtrue : Qfalse; }

template <int (*rand)(BIGNUM *, int, int, int)>
VALUE bn_s_rand(int argc, const VALUE *argv, VALUE klass) {
    VALUE bits, fill, odd;
    int n = kx_scan_args(argc, argv, "12", &bits, &fill, &odd);
    // fill controls the top bits: 0, the default, sets the highest one, 1 sets the highest two,
    // and -1 leaves them random. For 8 bits that means 128 to 255, 192 to 255 and 0 to 255.
    int top = n >= 2 ? NUM2INT(fill) : 0;
    // Only true itself forces an odd result; other truthy values do not.
    int bottom = odd == Qtrue ? 1 : 0;
    int b = NUM2INT(bits);
    bn_owner r = bn_fresh();
    if (!rand(r.get(), b, top, bottom)) ossl_raise(eBNError, nullptr);
    return bn_wrap(klass, std::move(r));
}

// The result is at least zero and below range, so a range of 10 gives 0 to 9. The library refuses
// a range that is zero or negative.
template <int (*rand_range)(BIGNUM *, const BIGNUM *)>
VALUE bn_s_rand_range(VALUE klass, VALUE range) {
    ossl_bn_arg max(range);
    bn_owner r = bn_fresh();
    if (!rand_range(r.get(), max.get())) ossl_raise(eBNError, nullptr);
    return bn_wrap(klass, std::move(r));
}

VALUE ossl_bn_s_generate_prime(int argc, const VALUE *argv, VALUE klass) {
    VALUE vbits, vsafe, vadd, vrem;
    kx_scan_args(argc, argv, "13", &vbits, &vsafe, &vadd, &vrem);
    int bits = NUM2INT(vbits);
    // Only an explicit false turns this off; leaving the argument out asks for a safe prime, one
    // where (p - 1) / 2 is prime too. 7 qualifies because 3 is prime, but 13 does not because 6 is
    // not.
    int safe = vsafe == Qfalse ? 0 : 1;
    // add and rem constrain the prime so that p % add equals rem. A remainder means nothing
    // without its modulus, so vrem is ignored when vadd is nil. The optionals keep any converted
    // Integers alive until the search ends.
    std::optional<ossl_bn_arg> add, rem;
    if (!NIL_P(vadd)) {
        add.emplace(vadd);
        if (!NIL_P(vrem)) rem.emplace(vrem);
    }
    bn_owner r = bn_fresh();
    if (!BN_generate_prime_ex(r.get(), bits, safe, add ? add->get() : nullptr, rem ? rem->get() : nullptr, nullptr)) ossl_raise(eBNError, nullptr);
    return bn_wrap(klass, std::move(r));
}

// The library's primality tests have three outcomes: 1 for probably prime, 0 for composite and -1
// for an error. The last must raise and not pass as true.
VALUE prime_result(int r) {
    if (r == 1) return Qtrue;
    if (r == 0) return Qfalse;
    ossl_raise(eBNError, nullptr);
}

VALUE ossl_bn_is_prime(int argc, const VALUE *argv, VALUE self) {
    VALUE vchecks;
    // Zero checks lets the library choose the number of rounds from the size of the number.
    int checks = kx_scan_args(argc, argv, "01", &vchecks) == 1 ? NUM2INT(vchecks) : 0;
    return prime_result(BN_is_prime_ex(GetBN(self), checks, ossl_bn_ctx, nullptr));
}

VALUE ossl_bn_is_prime_fasttest(int argc, const VALUE *argv, VALUE self) {
    VALUE vchecks, vtrivdiv;
    kx_scan_args(argc, argv, "02", &vchecks, &vtrivdiv);
    int checks = NIL_P(vchecks) ? 0 : NUM2INT(vchecks);
    // Trial division by small primes is on unless the argument is exactly false; it rejects most
    // composites before the costly rounds.
    int do_trial_division = vtrivdiv == Qfalse ? 0 : 1;
    return prime_result(BN_is_prime_fasttest_ex(GetBN(self), checks, ossl_bn_ctx, do_trial_division, nullptr));
}

// Changes the receiver in place and returns it. The library reports clearing or masking beyond the
// number's stored words as a failure, so that raises instead of leaving the number as it was.
template <int (*op)(BIGNUM *, int)>
VALUE bn_self_bit_op(VALUE self, VALUE bit) {
    int n = NUM2INT(bit);
    if (!op(GetBN(self), n)) ossl_raise(eBNError, nullptr);
    return self;
}

// A bit beyond the number's top reads as false and is not an error, so there is no result to
// check.
VALUE ossl_bn_is_bit_set(VALUE self, VALUE bit) {
    int n = NUM2INT(bit);
    return BN_is_bit_set(GetBN(self), n) ? Qtrue : Qfalse;
}

// Shifts the magnitude and keeps the sign, so -5 >> 1 is -2, not -3 as for an Integer. The library
// refuses a negative count; it does not shift the other way.
template <int (*shift)(BIGNUM *, const BIGNUM *, int)>
VALUE bn_shift(VALUE self, VALUE bits) {
    int n = NUM2INT(bits);
    BIGNUM *a = GetBN(self);
    return bn_result(self, [&](BIGNUM *r) { return shift(r, a, n); });
}

// The same number is passed as source and result, which the library's shifts allow.
template <int (*shift)(BIGNUM *, const BIGNUM *, int)>
VALUE bn_self_shift(VALUE self, VALUE bits) {
    int n = NUM2INT(bits);
    BIGNUM *a = GetBN(self);
    if (!shift(a, a, n)) ossl_raise(eBNError, nullptr);
    return self;
}

// The magnitude or MPI form in a String of the length the library asks for.
template <typename F>
VALUE bn_bytes(int len, F write) {
    // The string is created at its final size and the library writes straight into it; a returned
    // count other than len means the contents cannot be relied on.
    VALUE str = kx_str_new(nullptr, len);
    if (write(reinterpret_cast<unsigned char *>(KSTRING_PTR(str))) != len) ossl_raise(eBNError, nullptr);
    return str;
}

// The counterpart of initialize, with the same radixes. For -255, radix 10 gives -255 and radix 16
// gives -FF.
VALUE ossl_bn_to_s(int argc, const VALUE *argv, VALUE self) {
    VALUE radix;
    int base = kx_scan_args(argc, argv, "01", &radix) == 1 ? NUM2INT(radix) : 10;
    BIGNUM *bn = GetBN(self);
    char *text;
    switch (base) {
    // Called with a null buffer, BN_bn2mpi only returns the size. 255 takes 6 bytes: a length of
    // 2, then 00 FF, the extra zero keeping the sign bit clear.
    case 0: return bn_bytes(BN_bn2mpi(bn, nullptr), [&](unsigned char *p) { return BN_bn2mpi(bn, p); });
    // Holds the magnitude alone, so the sign is lost and zero becomes an empty string.
    case 2: return bn_bytes(BN_num_bytes(bn), [&](unsigned char *p) { return BN_bn2bin(bn, p); });
    case 10: text = BN_bn2dec(bn); break;
    case 16: text = BN_bn2hex(bn); break;
    default: invalid_radix(base);
    }
    if (!text) ossl_raise(eBNError, nullptr);
    return ossl_buf2str(text, static_cast<int>(std::strlen(text)));
}

// Converts through decimal text, which carries the sign and has no size limit of its own.
VALUE ossl_bn_to_i(VALUE self) {
    char *text = BN_bn2dec(GetBN(self));
    if (!text) ossl_raise(eBNError, nullptr);
    // OPENSSL_free is a macro and cannot be named as a deleter, hence the lambda. The text is
    // owned before it is parsed, and freed once the Integer has been made.
    std::unique_ptr<char, void (*)(char *)> owned(text, [](char *p) { OPENSSL_free(p); });
    return kx_cstr_to_inum(text, 10, 1);
}

VALUE ossl_bn_to_bn(VALUE self) { return self; }

// Lets a BN stand on the right of another type's operator by turning it into that type: a String
// is paired with the decimal text and an Integer with an Integer. The other operand comes first in
// the pair and is left as it is.
VALUE ossl_bn_coerce(VALUE self, VALUE other) {
    switch (KX_TYPE(other)) {
    case T_STRING: return kx_assoc_new(other, ossl_bn_to_s(0, nullptr, self));
    case T_FIXNUM:
    case T_BIGNUM: return kx_assoc_new(other, ossl_bn_to_i(self));
    default: break;
    }
    if (!KTEST(kx_obj_is_kind_of(other, cBN))) ossl_raise(kx_eTypeError, "Don't know how to coerce");
    return kx_assoc_new(other, self);
}

}  // namespace

void Init_ossl_bn() {
    // The context must exist before any arithmetic can run. A failure raises RuntimeError because
    // eBNError is not defined yet.
    if (!(ossl_bn_ctx = BN_CTX_new())) ossl_raise(kx_eRuntimeError, "Cannot init BN_CTX");
    kx_global_variable(&eBNError);
    kx_global_variable(&cBN);
    eBNError = kx_define_class_under(mOSSL, "BNError", eOSSLError);
    cBN = kx_define_class_under(mOSSL, "BN", kx_cObject);
    // Every BN, including those of subclasses that inherit this allocator, therefore starts with a
    // valid number.
    kx_define_alloc_func(cBN, ossl_bn_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_bn_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(ossl_bn_copy), 1},
        {"copy", KX_METHOD_FUNC(ossl_bn_copy), 1},
        {"num_bytes", KX_METHOD_FUNC(ossl_bn_num_bytes), 0},
        {"num_bits", KX_METHOD_FUNC(ossl_bn_num_bits), 0},
        {"+", KX_METHOD_FUNC(bn_binary<BN_add>), 1},
        {"-", KX_METHOD_FUNC(bn_binary<BN_sub>), 1},
        {"*", KX_METHOD_FUNC(bn_binary_ctx<BN_mul>), 1},
        {"sqr", KX_METHOD_FUNC(ossl_bn_sqr), 0},
        {"/", KX_METHOD_FUNC(ossl_bn_div), 1},
        {"%", KX_METHOD_FUNC(bn_binary_ctx<bn_mod>), 1},
        {"mod_add", KX_METHOD_FUNC(bn_ternary_ctx<BN_mod_add>), 2},
        {"mod_sub", KX_METHOD_FUNC(bn_ternary_ctx<BN_mod_sub>), 2},
        {"mod_mul", KX_METHOD_FUNC(bn_ternary_ctx<BN_mod_mul>), 2},
        {"mod_sqr", KX_METHOD_FUNC(bn_binary_ctx<BN_mod_sqr>), 1},
        {"**", KX_METHOD_FUNC(bn_binary_ctx<BN_exp>), 1},
        {"mod_exp", KX_METHOD_FUNC(bn_ternary_ctx<BN_mod_exp>), 2},
        {"gcd", KX_METHOD_FUNC(bn_binary_ctx<BN_gcd>), 1},
        {"cmp", KX_METHOD_FUNC(ossl_bn_cmp), 1},
    };
    // An argument count of -1 in these tables marks a function taking argc and argv, which then
    // sorts out its optional arguments with kx_scan_args.
    kx_define_methods(cBN, methods, std::size(methods));
    // An alias needs its target to exist already, so each one follows the table or call that
    // defines it.
    kx_define_alias(cBN, "<=>", "cmp");
    kx_define_method(cBN, "ucmp", KX_METHOD_FUNC(ossl_bn_ucmp), 1);
    kx_define_method(cBN, "eql?", KX_METHOD_FUNC(ossl_bn_eql), 1);
    kx_define_alias(cBN, "==", "eql?");
    kx_define_alias(cBN, "===", "eql?");
    static const kx_method_def predicates[] = {
        {"zero?", KX_METHOD_FUNC(ossl_bn_is_zero), 0},
        {"one?", KX_METHOD_FUNC(ossl_bn_is_one), 0},
        {"odd?", KX_METHOD_FUNC(ossl_bn_is_odd), 0},
    };
    kx_define_methods(cBN, predicates, std::size(predicates));
    static const kx_method_def class_methods[] = {
        {"rand", KX_METHOD_FUNC(bn_s_rand<BN_rand>), -1},
        {"pseudo_rand", KX_METHOD_FUNC(bn_s_rand<BN_rand>), -1},  // the same generator since 1.1.0
        {"rand_range", KX_METHOD_FUNC(bn_s_rand_range<BN_rand_range>), 1},
        {"pseudo_rand_range", KX_METHOD_FUNC(bn_s_rand_range<BN_rand_range>), 1},
        {"generate_prime", KX_METHOD_FUNC(ossl_bn_s_generate_prime), -1},
    };
    kx_define_singleton_methods(cBN, class_methods, std::size(class_methods));
    static const kx_method_def rest[] = {
        {"prime?", KX_METHOD_FUNC(ossl_bn_is_prime), -1},
        {"set_bit!", KX_METHOD_FUNC(bn_self_bit_op<BN_set_bit>), 1},
        {"clear_bit!", KX_METHOD_FUNC(bn_self_bit_op<BN_clear_bit>), 1},
        {"bit_set?", KX_METHOD_FUNC(ossl_bn_is_bit_set), 1},
        {"mask_bits!", KX_METHOD_FUNC(bn_self_bit_op<BN_mask_bits>), 1},
        {"<<", KX_METHOD_FUNC(bn_shift<BN_lshift>), 1},
        {">>", KX_METHOD_FUNC(bn_shift<BN_rshift>), 1},
        {"lshift!", KX_METHOD_FUNC(bn_self_shift<BN_lshift>), 1},
        {"rshift!", KX_METHOD_FUNC(bn_self_shift<BN_rshift>), 1},
        {"to_s", KX_METHOD_FUNC(ossl_bn_to_s), -1},
        {"to_i", KX_METHOD_FUNC(ossl_bn_to_i), 0},
    };
    kx_define_methods(cBN, rest, std::size(rest));
    kx_define_alias(cBN, "to_int", "to_i");
    static const kx_method_def last[] = {
        {"to_bn", KX_METHOD_FUNC(ossl_bn_to_bn), 0},
        {"coerce", KX_METHOD_FUNC(ossl_bn_coerce), 1},
        {"mod_inverse", KX_METHOD_FUNC(bn_binary_ctx<bn_mod_inverse>), 1},
        {"prime_fasttest?", KX_METHOD_FUNC(ossl_bn_is_prime_fasttest), -1},
    };
    kx_define_methods(cBN, last, std::size(last));
}
