// Integer#pow: the power, or with a modulus the power reduced modulo it
// without building the full power first.
#include "numeric/numeric_internal.h"

namespace kx {

namespace {

VALUE int_pow_m(int argc, const VALUE *argv, VALUE x) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    if (argc == 1) return kx_funcall(x, kx_intern("**"), 1, argv[0]);
    VALUE e = argv[0], m = argv[1];
    if (!integer_p(e) || !integer_p(m))
        kx_raise(kx_eTypeError, "Integer#pow() 2nd argument not allowed unless all arguments are integers");
    if (int_sign(e) < 0) kx_raise(kx_eRangeError, "Integer#pow() 1st argument cannot be negative when 2nd argument specified");
    if (int_sign(m) == 0) kx_num_zerodiv();
    Mpz base(x), exp(e), mod(m), r;
    mpz_powm(r.z, base.z, exp.z, mod.z);  // in [0, |m|)
    // The remainder takes the modulus's sign, as Integer#% does.
    if (mpz_sgn(mod.z) < 0 && mpz_sgn(r.z) != 0) mpz_add(r.z, r.z, mod.z);
    return mpz_to_int(r.z);
}

}  // namespace

void define_integer_pow() { kx_define_method(kx_cInteger, "pow", KX_METHOD_FUNC(int_pow_m), -1); }

}  // namespace kx
