// What certificates, CRLs and revoked entries do alike: reading PEM or DER
// into the receiver's record, writing a record through a memory stream, and
// their extension lists.
#ifndef KESTRIN_EXT_OPENSSL_OSSL_X509_RECORD_H
#define KESTRIN_EXT_OPENSSL_OSSL_X509_RECORD_H

#include <openssl/pem.h>

#include "ossl_asn1.h"
#include "ossl_pkey.h"
#include "ossl_x509.h"

// Reads source (anything with to_der, an IO or a String) as PEM, else as
// DER, giving each decoder the receiver's record for reuse and keeping
// whatever record the decoder leaves, possibly none.  A failure of both
// raises error.  No pass phrase is ever asked: these blocks are never
// encrypted, and the library's default would prompt on the terminal.
template <typename T>
void x509_read_record(VALUE self, VALUE source, T *(*pem)(BIO *, T **, pem_password_cb *, void *),
                      T *(*der)(BIO *, T **), VALUE error) {
    source = ossl_to_der_if_possible(source);
    bio_owner in(ossl_obj2bio(source));
    T *record = static_cast<T *>(DATA_PTR(self));
    T *read = pem(in.get(), &record, pkey_no_passphrase, nullptr);
    DATA_PTR(self) = record;
    if (!read) {
        pkey_rewind(in.get());
        read = der(in.get(), &record);
        DATA_PTR(self) = record;
    }
    in.reset();
    KB_GC_GUARD(source);
    if (!read) ossl_raise(error, nullptr);
}

// What write puts into a memory stream, as a String; a stream that cannot
// be made or a write that returns 0 raises error.
template <typename Write>
VALUE x509_write_text(Write write, VALUE error) {
    bio_owner out = pkey_output(error);
    if (!write(out.get())) ossl_raise(error, nullptr);
    return ossl_membio2str(out.release());
}

// The library calls that reach one record kind's extension list.
template <typename T>
struct x509_ext_list {
    int (*count)(const T *);
    X509_EXTENSION *(*get)(const T *, int);
    X509_EXTENSION *(*remove)(T *, int);
    int (*add)(T *, X509_EXTENSION *, int);
};

// Copies of the record's extensions; a negative count gives an empty Array.
template <typename T>
VALUE x509_extensions(const T *record, const x509_ext_list<T> &list) {
    int count = list.count(record);
    if (count < 0) {
        OSSL_Debug("count < 0???");
        return kx_ary_new();
    }
    VALUE ary = kx_ary_new_capa(count);
    for (int i = 0; i < count; i++) kx_ary_push(ary, ossl_x509ext_new(list.get(record, i)));
    return ary;
}

// Appends a copy of ext (the library keeps its own); a failure raises error.
template <typename T>
void x509_add_extension(T *record, VALUE ext, const x509_ext_list<T> &list, VALUE error) {
    X509_EXTENSION *copy = DupX509ExtPtr(ext);
    int added = list.add(record, copy, -1);
    X509_EXTENSION_free(copy);
    if (!added) ossl_raise(error, nullptr);
}

// Every element of ary must be a kind of klass; the first that is not
// raises TypeError before anything changes.
void x509_check_elements(VALUE ary, VALUE klass);

// Replaces the extension list of the record that take_record gives (taken
// once ary passed its checks) by copies of ary's Extensions.
template <typename T, typename Take>
VALUE x509_set_extensions(VALUE ary, Take take_record, const x509_ext_list<T> &list, VALUE error) {
    x509_check_elements(ary, cX509Ext);
    T *record = take_record();
    while (list.count(record) > 0) X509_EXTENSION_free(list.remove(record, 0));
    for (long i = 0; i < KARRAY_LEN(ary); i++) x509_add_extension(record, kx_ary_entry(ary, i), list, error);
    return ary;
}

#endif
