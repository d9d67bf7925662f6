// OpenSSL::X509::Certificate over one X509, and the converters between
// Arrays and the library's certificate, CRL and name stacks.
#include "ossl_x509.h"

VALUE cX509Cert = Qnil, eX509CertError = Qnil;

namespace {

constexpr auto ossl_x509_free = ossl_free_record<X509, X509_free>;

VALUE ossl_x509_ary2sk_protected(VALUE ary) { return reinterpret_cast<VALUE>(ossl_x509_ary2sk0(ary)); }

// nil for a null stack, an empty Array for a bad count, else an Array of
// wrap(element) in stack order.
// The stack functions are macros in the library, so they come as lambdas.
template <typename Stack, typename Count, typename Value, typename Wrap>
VALUE ossl_sk2ary(const Stack *sk, Count count, Value value, Wrap wrap) {
    if (!sk) {
        OSSL_Debug("empty sk!");
        return Qnil;
    }
    int num = count(sk);
    if (num < 0) {
        OSSL_Debug("items in sk < -1???");
        return kx_ary_new();
    }
    VALUE ary = kx_ary_new_capa(num);
    for (int i = 0; i < num; i++) kx_ary_push(ary, wrap(value(sk, i)));
    return ary;
}

}  // namespace

VALUE ossl_x509_new(X509 *x509) {
    return ossl_wrap_record(cX509Cert, x509 ? X509_dup(x509) : X509_new(), ossl_x509_free, eX509CertError);
}

X509 *GetX509CertPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Cert);
    return static_cast<X509 *>(ossl_unwrap(obj, "CERT wasn't initialized!"));
}

X509 *DupX509CertPtr(VALUE obj) {
    X509 *x509 = GetX509CertPtr(obj);
    X509_up_ref(x509);
    return x509;
}

STACK_OF(X509) *ossl_x509_ary2sk0(VALUE ary) {
    kx_check_type(ary, T_ARRAY);
    STACK_OF(X509) *sk = sk_X509_new_null();
    if (!sk) ossl_raise(eOSSLError, nullptr);
    for (long i = 0; i < KARRAY_LEN(ary); i++) {
        VALUE cert = kx_ary_entry(ary, i);
        if (!KTEST(kx_obj_is_kind_of(cert, cX509Cert))) {
            sk_X509_pop_free(sk, X509_free);
            ossl_raise(eOSSLError, "object in array not of class ##type##");
        }
        X509 *x509 = DupX509CertPtr(cert);
        if (!sk_X509_push(sk, x509)) {
            X509_free(x509);
            sk_X509_pop_free(sk, X509_free);
            ossl_raise(eOSSLError, nullptr);
        }
    }
    return sk;
}

STACK_OF(X509) *ossl_protect_x509_ary2sk(VALUE ary, int *state) {
    return reinterpret_cast<STACK_OF(X509) *>(kx_protect(ossl_x509_ary2sk_protected, ary, state));
}

STACK_OF(X509) *ossl_x509_ary2sk(VALUE ary) {
    int state = 0;
    STACK_OF(X509) *sk = ossl_protect_x509_ary2sk(ary, &state);
    if (state) kx_jump_tag(state);
    return sk;
}

VALUE ossl_x509_sk2ary(const STACK_OF(X509) *certs) {
    return ossl_sk2ary(certs, [](auto *s) { return sk_X509_num(s); },
                       [](auto *s, int i) { return sk_X509_value(s, i); }, ossl_x509_new);
}

VALUE ossl_x509crl_sk2ary(const STACK_OF(X509_CRL) *crls) {
    return ossl_sk2ary(crls, [](auto *s) { return sk_X509_CRL_num(s); },
                       [](auto *s, int i) { return sk_X509_CRL_value(s, i); }, ossl_x509crl_new);
}

VALUE ossl_x509name_sk2ary(const STACK_OF(X509_NAME) *names) {
    return ossl_sk2ary(names, [](auto *s) { return sk_X509_NAME_num(s); },
                       [](auto *s, int i) { return sk_X509_NAME_value(s, i); }, ossl_x509name_new);
}

void Init_ossl_x509cert() {}
