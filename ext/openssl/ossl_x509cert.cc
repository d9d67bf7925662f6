// OpenSSL::X509::Certificate over one X509, and the converters between
// Arrays and the library's certificate, CRL and name stacks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ossl_x509_record.h"

// Wraps one X509 record per Certificate object and moves certificates, CRLs and names between
// script Arrays and library stacks. Methods borrow the receiver's record through cert_of, while
// other code gets at it through GetX509CertPtr or takes a reference with DupX509CertPtr. Names,
// times and extensions are handed to scripts as separate objects, so changing one has no effect on
// the certificate until it is assigned back. The setters alter the record in place and do not
// renew the signature, so sign belongs after them. The public key has two ways out, chosen by a
// mark that public_key= leaves on the record.
VALUE cX509Cert = Qnil, eX509CertError = Qnil;

namespace {

constexpr auto ossl_x509_free = ossl_free_record<X509, X509_free>;
constexpr const char kUninitialised[] = "CERT wasn't initialized!";
// Only the address matters: the slot is tested for being non-null, and the text is not read.
constexpr const char kKeySet[] = "key set";

// The extra-data slot that marks a certificate whose key public_key= set.
int key_set_idx = -1;

// kx_protect passes on a VALUE, so the stack pointer travels as one. The result is no script
// object and has to be cast back before use.
VALUE ossl_x509_ary2sk_protected(VALUE ary) { return reinterpret_cast<VALUE>(ossl_x509_ary2sk0(ary)); }

// nil for a null stack, an empty Array for a bad count, else an Array of
// wrap(element) in stack order.
// The stack functions are macros in the library, so they come as lambdas.
template <typename Stack, typename Count, typename Value, typename Wrap>
VALUE ossl_sk2ary(const Stack *sk, Count count, Value value, Wrap wrap) {
    // A null stack and an empty one stay distinct for the script: nil for the first, an empty
    // Array for the second.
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
    // wrap copies the element, so the Array does not depend on the stack, which the caller still
    // has to release.
    for (int i = 0; i < num; i++) kx_ary_push(ary, wrap(value(sk, i)));
    return ary;
}

}  // namespace

// The argument is duplicated, so the caller still has its own certificate to free. Contrast
// ossl_x509_new_from_file, which wraps the record it read without a copy.
VALUE ossl_x509_new(X509 *x509) {
    return ossl_wrap_record(cX509Cert, x509 ? X509_dup(x509) : X509_new(), ossl_x509_free, eX509CertError);
}

X509 *GetX509CertPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Cert);
    return static_cast<X509 *>(ossl_unwrap(obj, kUninitialised));
}

// This shares the record instead of copying it: a later setter on obj also shows in what the
// caller holds.
X509 *DupX509CertPtr(VALUE obj) {
    X509 *x509 = GetX509CertPtr(obj);
    X509_up_ref(x509);
    return x509;
}

// The stack owns one reference per element, so it is released with sk_X509_pop_free and X509_free.
// An empty Array gives an empty stack, not a null one.
STACK_OF(X509) *ossl_x509_ary2sk0(VALUE ary) {
    kx_check_type(ary, T_ARRAY);
    STACK_OF(X509) *sk = sk_X509_new_null();
    if (!sk) ossl_raise(eOSSLError, nullptr);
    for (long i = 0; i < KARRAY_LEN(ary); i++) {
        VALUE cert = kx_ary_entry(ary, i);
        // Elements are checked as they are reached, so the references already gathered must be
        // dropped before raising.
        if (!KTEST(kx_obj_is_kind_of(cert, cX509Cert))) {
            sk_X509_pop_free(sk, X509_free);
            ossl_raise(eOSSLError, "object in array not of class ##type##");
        }
        X509 *x509 = DupX509CertPtr(cert);
        // A failed push leaves the new reference outside the stack, where sk_X509_pop_free would
        // miss it; it is freed on its own first.
        if (!sk_X509_push(sk, x509)) {
            X509_free(x509);
            sk_X509_pop_free(sk, X509_free);
            ossl_raise(eOSSLError, nullptr);
        }
    }
    return sk;
}

// After a raise kx_protect gives nil, which is no stack.
STACK_OF(X509) *ossl_protect_x509_ary2sk(VALUE ary, int *state) {
    VALUE sk = kx_protect(ossl_x509_ary2sk_protected, ary, state);
    return *state ? nullptr : reinterpret_cast<STACK_OF(X509) *>(sk);
}

// Holds nothing that needs releasing, so it re-raises at once. A caller with resources of its own
// uses ossl_protect_x509_ary2sk and does its clean-up before the jump.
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

// Reads one PEM certificate; unlike initialize, it does not try DER as well.
VALUE ossl_x509_new_from_file(VALUE filename) {
    kx_string_value(&filename);
    kx_check_safe_obj(filename);
    FILE *fp = std::fopen(kx_string_value_cstr(&filename), "r");
    // errno has to be read before another library call can change it.
    if (!fp) ossl_raise(eX509CertError, "%s", std::strerror(errno));
    // Keeps the descriptor from being inherited by a program started while the file is open.
    kx_fd_fix_cloexec(fileno(fp));
    X509 *x509 = PEM_read_X509(fp, nullptr, pkey_no_passphrase, nullptr);
    // Closed before the result is looked at, so that the failing path does not leave the file
    // open.
    std::fclose(fp);
    if (!x509) ossl_raise(eX509CertError, nullptr);
    return ossl_wrap_record(cX509Cert, x509, ossl_x509_free, eX509CertError);
}

// The CRL code uses this too. Running it over the whole Array before the old list is emptied means
// that a wrong element costs the record nothing.
void x509_check_elements(VALUE ary, VALUE klass) {
    kx_check_type(ary, T_ARRAY);
    for (long i = 0; i < KARRAY_LEN(ary); i++) ossl_check_kind(kx_ary_entry(ary, i), klass);
}

namespace {

// Lets the shared extension templates work on certificates; the CRL file has its own table of the
// same shape.
const x509_ext_list<X509> kCertExtensions = {X509_get_ext_count, X509_get_ext, X509_delete_ext, X509_add_ext};

// For the receiver of a method, whose kind is already settled, so only an absent record is
// checked. Arguments go through GetX509CertPtr, which checks the kind as well.
X509 *cert_of(VALUE self) { return static_cast<X509 *>(ossl_unwrap(self, kUninitialised)); }

VALUE ossl_x509_alloc(VALUE klass) { return ossl_wrap_record(klass, X509_new(), ossl_x509_free, eX509CertError); }

VALUE ossl_x509_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE source;
    // Without an argument the object keeps the blank certificate it was allocated with, ready for
    // the setters.
    if (kx_scan_args(argc, argv, "01", &source) == 0) return self;
    x509_read_record<X509>(self, source, PEM_read_bio_X509, d2i_X509_bio, eX509CertError);
    return self;
}

// The copy is made before the receiver is touched, so a failure leaves the old certificate in
// place. Copying an object onto itself returns early, as there is nothing to replace.
VALUE ossl_x509_copy(VALUE self, VALUE other) {
    kx_check_frozen(self);
    if (self == other) return self;
    X509 *old = cert_of(self);
    X509 *copy = X509_dup(GetX509CertPtr(other));
    if (!copy) ossl_raise(eX509CertError, nullptr);
    DATA_PTR(self) = copy;
    X509_free(old);
    return self;
}

VALUE ossl_x509_to_der(VALUE self) { return pkey_der<X509>(cert_of(self), i2d_X509, eX509CertError); }

VALUE ossl_x509_to_pem(VALUE self) {
    X509 *x509 = cert_of(self);
    return x509_write_text([x509](BIO *out) { return PEM_write_bio_X509(out, x509); }, eX509CertError);
}

VALUE ossl_x509_to_text(VALUE self) {
    X509 *x509 = cert_of(self);
    return x509_write_text([x509](BIO *out) { return X509_print(out, x509); }, eX509CertError);
}

// This is the encoded number, one less than the usual name: a v3 certificate reads 2, and 0 stands
// for v1.
VALUE ossl_x509_get_version(VALUE self) { return LONG2NUM(X509_get_version(cert_of(self))); }

VALUE ossl_x509_set_version(VALUE self, VALUE version) {
    long ver = kx_num2long_inline(version);
    if (ver < 0) ossl_raise(eX509CertError, "version must be >= 0!");
    if (!X509_set_version(cert_of(self), ver)) ossl_raise(eX509CertError, nullptr);
    return version;
}

VALUE ossl_x509_get_signature_algorithm(VALUE self) {
    X509 *x509 = cert_of(self);
    const X509_ALGOR *alg;
    // alg and the identifier taken from it are borrowed from the certificate, so neither is freed
    // here.
    X509_get0_signature(nullptr, &alg, x509);
    const ASN1_OBJECT *oid;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    // Writes the library's name for the algorithm, such as sha256WithRSAEncryption, or dotted
    // numbers when it knows none.
    return x509_write_text([oid](BIO *out) { return i2a_ASN1_OBJECT(out, oid); }, eX509CertError);
}

VALUE ossl_x509_get_serial(VALUE self) { return asn1integer_to_num(X509_get_serialNumber(cert_of(self))); }

VALUE ossl_x509_set_serial(VALUE self, VALUE num) {
    X509 *x509 = cert_of(self);
    ASN1_INTEGER *serial = num_to_asn1integer(num, X509_get_serialNumber(x509));
    if (!X509_set_serialNumber(x509, serial)) ossl_raise(eX509CertError, nullptr);
    return num;
}

VALUE cert_name(const X509_NAME *name) {
    if (!name) ossl_raise(eX509CertError, nullptr);
    // The cast drops const only to fit the parameter type; ossl_x509name_new copies the name and
    // leaves the certificate's alone.
    return ossl_x509name_new(const_cast<X509_NAME *>(name));
}

VALUE ossl_x509_get_subject(VALUE self) { return cert_name(X509_get_subject_name(cert_of(self))); }
VALUE ossl_x509_get_issuer(VALUE self) { return cert_name(X509_get_issuer_name(cert_of(self))); }

VALUE ossl_x509_set_subject(VALUE self, VALUE name) {
    X509 *x509 = cert_of(self);
    // The library stores a copy, so later changes to the Name object do not reach the certificate.
    if (!X509_set_subject_name(x509, GetX509NamePtr(name))) ossl_raise(eX509CertError, nullptr);
    return name;
}

VALUE ossl_x509_set_issuer(VALUE self, VALUE name) {
    X509 *x509 = cert_of(self);
    if (!X509_set_issuer_name(x509, GetX509NamePtr(name))) ossl_raise(eX509CertError, nullptr);
    return name;
}

VALUE cert_time(const ASN1_TIME *time) {
    if (!time) ossl_raise(eX509CertError, nullptr);
    return asn1time_to_time(time);
}

VALUE ossl_x509_get_not_before(VALUE self) { return cert_time(X509_get0_notBefore(cert_of(self))); }
VALUE ossl_x509_get_not_after(VALUE self) { return cert_time(X509_get0_notAfter(cert_of(self))); }

// field picks the time to change, and the library writes the new value into the certificate's own
// ASN1_TIME. That works because both validity times are mandatory and so present even in a blank
// certificate; a CRL's next update is not, and is set another way.
VALUE cert_set_time(VALUE self, VALUE time, ASN1_TIME *(*field)(const X509 *)) {
    time_t when = time_to_time_t(time);
    // An offset of 0 from when stores exactly that moment, in whole seconds.
    if (!X509_time_adj(field(cert_of(self)), 0, &when)) ossl_raise(eX509CertError, nullptr);
    return time;
}

VALUE ossl_x509_set_not_before(VALUE self, VALUE time) { return cert_set_time(self, time, X509_getm_notBefore); }
VALUE ossl_x509_set_not_after(VALUE self, VALUE time) { return cert_set_time(self, time, X509_getm_notAfter); }

// A copy of the key the library decoded when it read the certificate,
// which holds only the public part; null once public_key= has set a key,
// which the library keeps as given, possibly with its private part (a
// certificate read anew, or copied, is decoded afresh and loses the mark).
EVP_PKEY *decoded_public_key(X509 *x509) {
    if (X509_get_ex_data(x509, key_set_idx)) return nullptr;
    // A failure here is not final, as the caller falls back to the encoding. The mark lets the
    // errors of this attempt be dropped without touching those queued earlier.
    ERR_set_mark();
    EVP_PKEY *decoded = X509_get0_pubkey(x509);
    EVP_PKEY *copy = decoded ? EVP_PKEY_dup(decoded) : nullptr;
    ERR_pop_to_mark();
    return copy;
}

// Decoding the encoded key again costs the library's whole decoder set up
// anew, so the key it decoded on reading is copied where there is one.
VALUE ossl_x509_get_public_key(VALUE self) {
    X509 *x509 = cert_of(self);
    if (EVP_PKEY *copy = decoded_public_key(x509)) return ossl_pkey_new(copy);
    // Reached when public_key= set the key, or when the decoded key was missing or could not be
    // copied. A key that cannot be decoded raises here with its reason.
    return ossl_x509_pubkey_new(X509_get_X509_PUBKEY(x509), eX509CertError);
}

VALUE ossl_x509_set_public_key(VALUE self, VALUE key) {
    X509 *x509 = cert_of(self);
    // The mark goes on first, so a key given by a script is not in the record unmarked. Should
    // setting the key then fail, the mark merely sends public_key through the encoding.
    if (!X509_set_ex_data(x509, key_set_idx, const_cast<char *>(kKeySet)) || !X509_set_pubkey(x509, GetPKeyPtr(key)))
        ossl_raise(eX509CertError, nullptr);
    return key;
}

// Signs the fields as they stand now. A later change to a signed field makes the signature stale,
// so call this last.
VALUE ossl_x509_sign(VALUE self, VALUE key, VALUE digest) {
    EVP_PKEY *pkey = GetPrivPKeyPtr(key);
    const EVP_MD *md = GetDigestPtr(digest);
    if (!X509_sign(cert_of(self), pkey, md)) ossl_raise(eX509CertError, nullptr);
    return self;
}

// A mismatch leaves its reason queued: it must not reach the next error.
VALUE ossl_x509_verify(VALUE self, VALUE key) {
    EVP_PKEY *pkey = GetPKeyPtr(key);
    // Checks the signature against the key and nothing else: validity times and issuer play no
    // part. 1 is a match, 0 a mismatch, and a negative result an error that raises.
    int result = X509_verify(cert_of(self), pkey);
    if (result < 0) ossl_raise(eX509CertError, nullptr);
    ERR_clear_error();
    return result > 0 ? Qtrue : Qfalse;
}

// The library gives null for a code it has no text for; an empty string keeps that null away from
// the %s formats.
const char *reason_text(unsigned long code) {
    const char *reason = ERR_reason_error_string(code);
    return reason ? reason : "";
}

// Compares the public part of the key with the certificate's. A mismatch is an answer, not an
// exception: the script gets a warning and false, and the error queue is emptied.
VALUE ossl_x509_check_private_key(VALUE self, VALUE key) {
    EVP_PKEY *pkey = GetPrivPKeyPtr(key);
    if (X509_check_private_key(cert_of(self), pkey)) return Qtrue;
    OSSL_Debug("Check private key:%s", reason_text(ERR_get_error()));
    kx_warning("Check private key:%s", reason_text(ERR_get_error()));
    ERR_clear_error();
    return Qfalse;
}

VALUE ossl_x509_get_extensions(VALUE self) { return x509_extensions(cert_of(self), kCertExtensions); }

VALUE ossl_x509_set_extensions(VALUE self, VALUE ary) {
    // The record is fetched through a lambda so that this happens after the Array has passed its
    // checks.
    return x509_set_extensions(ary, [self] { return cert_of(self); }, kCertExtensions, eX509CertError);
}

VALUE ossl_x509_add_extension(VALUE self, VALUE ext) {
    x509_add_extension(cert_of(self), ext, kCertExtensions, eX509CertError);
    return ext;
}

// Values come from script calls to the accessors, so a subclass that overrides one changes the
// output too. The labels bring their own separators, giving a form like #<Name subject=...,
// issuer=..., serial=...>.
VALUE ossl_x509_inspect(VALUE self) {
    static constexpr struct {
        const char *label, *method;
    } kFields[] = {{" subject=", "subject"},       {", issuer=", "issuer"},        {", serial=", "serial"},
                   {", not_before=", "not_before"}, {", not_after=", "not_after"}};
    VALUE str = kx_str_new_cstr("#<");
    kx_str_cat2(str, kx_class2name(kx_obj_class(self)));
    for (const auto &field : kFields) {
        kx_str_cat2(str, field.label);
        kx_str_append(str, kx_inspect(kx_funcall(self, kx_intern(field.method), 0)));
    }
    return kx_str_cat2(str, ">");
}

}  // namespace

void Init_ossl_x509cert() {
    kx_global_variable(&cX509Cert);
    kx_global_variable(&eX509CertError);
    eX509CertError = kx_define_class_under(mX509, "CertificateError", eOSSLError);
    cX509Cert = kx_define_class_under(mX509, "Certificate", kx_cObject);
    kx_define_alloc_func(cX509Cert, ossl_x509_alloc);
    // The slot is reserved once, before methods can use it; public_key and public_key= both depend
    // on it.
    key_set_idx = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (key_set_idx < 0) ossl_raise(eOSSLError, "X509_get_ex_new_index");
    // The number is the count of arguments after self; -1 goes with the argc and argv signature.
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(ossl_x509_copy), 1},
        {"to_der", KX_METHOD_FUNC(ossl_x509_to_der), 0},
        {"to_pem", KX_METHOD_FUNC(ossl_x509_to_pem), 0},
        {"to_text", KX_METHOD_FUNC(ossl_x509_to_text), 0},
        {"version", KX_METHOD_FUNC(ossl_x509_get_version), 0},
        {"version=", KX_METHOD_FUNC(ossl_x509_set_version), 1},
        {"signature_algorithm", KX_METHOD_FUNC(ossl_x509_get_signature_algorithm), 0},
        {"serial", KX_METHOD_FUNC(ossl_x509_get_serial), 0},
        {"serial=", KX_METHOD_FUNC(ossl_x509_set_serial), 1},
        {"subject", KX_METHOD_FUNC(ossl_x509_get_subject), 0},
        {"subject=", KX_METHOD_FUNC(ossl_x509_set_subject), 1},
        {"issuer", KX_METHOD_FUNC(ossl_x509_get_issuer), 0},
        {"issuer=", KX_METHOD_FUNC(ossl_x509_set_issuer), 1},
        {"not_before", KX_METHOD_FUNC(ossl_x509_get_not_before), 0},
        {"not_before=", KX_METHOD_FUNC(ossl_x509_set_not_before), 1},
        {"not_after", KX_METHOD_FUNC(ossl_x509_get_not_after), 0},
        {"not_after=", KX_METHOD_FUNC(ossl_x509_set_not_after), 1},
        {"public_key", KX_METHOD_FUNC(ossl_x509_get_public_key), 0},
        {"public_key=", KX_METHOD_FUNC(ossl_x509_set_public_key), 1},
        {"sign", KX_METHOD_FUNC(ossl_x509_sign), 2},
        {"verify", KX_METHOD_FUNC(ossl_x509_verify), 1},
        {"check_private_key", KX_METHOD_FUNC(ossl_x509_check_private_key), 1},
        {"extensions", KX_METHOD_FUNC(ossl_x509_get_extensions), 0},
        {"extensions=", KX_METHOD_FUNC(ossl_x509_set_extensions), 1},
        {"add_extension", KX_METHOD_FUNC(ossl_x509_add_extension), 1},
        {"inspect", KX_METHOD_FUNC(ossl_x509_inspect), 0},
    };
    kx_define_methods(cX509Cert, methods, std::size(methods));
    // The alias needs to_pem to exist, so it follows the method table.
    kx_define_alias(cX509Cert, "to_s", "to_pem");
}
