// The component readers and writers of the RSA, DSA and DH keys.
//
// OpenSSL 3.0 takes a key's numbers only in fixed groups (n and e together,
// both primes, p, q and g together ...) and never clears one.  So each key
// object keeps the components written to it in a hidden cache; every write
// updates the cache and puts a fresh library record holding every complete
// group of it into the key.  Readers answer from the library record, which
// is what the key's operations use; a group left incomplete waits in the
// cache for its missing members.  Anything that replaces the record
// otherwise forgets the cache.
#ifndef KESTRIN_EXT_OPENSSL_OSSL_PKEY_COMPONENTS_H
#define KESTRIN_EXT_OPENSSL_OSSL_PKEY_COMPONENTS_H

#include <string>
#include <utility>

#include "ossl_pkey.h"

constexpr int kMaxComponents = 8;

struct pkey_components {
    int type;            // EVP_PKEY_RSA, EVP_PKEY_DSA, EVP_PKEY_DH
    const char *family;  // "RSA": "THIS IS NOT A RSA!"
    const VALUE *error;  // the family's error class
    int count;           // the components with readers and writers
    int cached;          // count, and numbers a write must carry over (DH's q)
    const char *names[kMaxComponents];
    // The library record's cached numbers in order, absent ones null.
    void (*read)(const EVP_PKEY *pkey, const BIGNUM **out);
    // A fresh record holding the complete groups of comps (borrowed, absent
    // ones null); null when the library refuses one.
    void *(*build)(const BIGNUM *const *comps);
    void (*release)(void *record);
};

VALUE pkey_component_get(VALUE self, const pkey_components &f, int index);
VALUE pkey_component_set(VALUE self, const pkey_components &f, int index, VALUE value);
// String names to BN copies in order; an absent component gives 0.
VALUE pkey_component_params(VALUE self, const pkey_components &f);
void pkey_components_forget(VALUE self);

template <const pkey_components &F, int I>
VALUE pkey_component_reader(VALUE self) {
    return pkey_component_get(self, F, I);
}

template <const pkey_components &F, int I>
VALUE pkey_component_writer(VALUE self, VALUE value) {
    return pkey_component_set(self, F, I, value);
}

template <const pkey_components &F, int... I>
void pkey_define_components(VALUE klass, std::integer_sequence<int, I...>) {
    (kx_define_method(klass, F.names[I], KX_METHOD_FUNC((pkey_component_reader<F, I>)), 0), ...);
    (kx_define_method(klass, (std::string(F.names[I]) + "=").c_str(), KX_METHOD_FUNC((pkey_component_writer<F, I>)),
                      1),
     ...);
}

// The readers and writers of every component of F, in order.
template <const pkey_components &F>
void pkey_define_components(VALUE klass) {
    pkey_define_components<F>(klass, std::make_integer_sequence<int, F.count>());
}

#endif
