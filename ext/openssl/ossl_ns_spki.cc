// OpenSSL::Netscape::SPKI: a signed public key and challenge over one
// NETSCAPE_SPKI, read from the base64 text key-generation forms send or
// from DER.
#include <cstring>
#include <iterator>

#include "ossl_pkey.h"
#include "ossl_x509.h"

// Wraps a signed key request whose record is created empty at allocation, then either replaced by
// decoded input or filled in through the setters. The setters and sign change that record in
// place, and the encoders and readers work from its current state. A signature covers the public
// key and challenge, so both have to be set before sign is called; changing either afterwards
// makes the old signature stop matching.
VALUE mNetscape = Qnil, cSPKI = Qnil, eSPKIError = Qnil;

namespace {

constexpr auto ossl_spki_free = ossl_free_record<NETSCAPE_SPKI, NETSCAPE_SPKI_free>;

NETSCAPE_SPKI *GetSPKI(VALUE obj) {
    return static_cast<NETSCAPE_SPKI *>(ossl_unwrap(obj, "SPKI wasn't initialized!"));
}

VALUE ossl_spki_alloc(VALUE klass) { return ossl_wrap_record(klass, NETSCAPE_SPKI_new(), ossl_spki_free, eSPKIError); }

VALUE ossl_spki_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE buffer;
    // Without an argument the empty record from the allocator stays, ready for the setters.
    if (kx_scan_args(argc, argv, "01", &buffer) == 0) return self;
    kx_string_value(&buffer);
    // The text's own length, not a search for its end.
    NETSCAPE_SPKI *spki = NETSCAPE_SPKI_b64_decode(KSTRING_PTR(buffer), static_cast<int>(KSTRING_LEN(buffer)));
    if (!spki) {
        // DER is tried once base64 has failed. The decoder advances the pointer it is given, so it
        // gets a separate cursor.
        auto *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(buffer));
        spki = d2i_NETSCAPE_SPKI(nullptr, &p, static_cast<long>(KSTRING_LEN(buffer)));
        if (!spki) ossl_raise(eSPKIError, nullptr);
    }
    KB_GC_GUARD(buffer);
    // The old record goes once the new one is decoded, so a failed parse raises with the receiver
    // unchanged.
    NETSCAPE_SPKI_free(static_cast<NETSCAPE_SPKI *>(DATA_PTR(self)));
    DATA_PTR(self) = spki;
    ERR_clear_error();  // the failed base64 attempt leaves nothing behind
    return self;
}

VALUE ossl_spki_to_der(VALUE self) { return pkey_der(GetSPKI(self), i2d_NETSCAPE_SPKI, eSPKIError); }

// The text is bare base64 without BEGIN and END lines, despite the method's name.
VALUE ossl_spki_to_pem(VALUE self) {
    char *text = NETSCAPE_SPKI_b64_encode(GetSPKI(self));
    if (!text) ossl_raise(eSPKIError, nullptr);
    return ossl_buf2str(text, static_cast<int>(std::strlen(text)));
}

VALUE ossl_spki_to_text(VALUE self) {
    NETSCAPE_SPKI *spki = GetSPKI(self);
    // The record is fetched before the output is created, so an uninitialised object raises with
    // nothing to clean up. On success release() passes the output on to the String conversion.
    bio_owner out = pkey_output(eSPKIError);
    if (!NETSCAPE_SPKI_print(out.get(), spki)) ossl_raise(eSPKIError, nullptr);
    return ossl_membio2str(out.release());
}

VALUE ossl_spki_get_public_key(VALUE self) {
    return ossl_x509_pubkey_new(GetSPKI(self)->spkac->pubkey, eSPKIError);
}

VALUE ossl_spki_set_public_key(VALUE self, VALUE key) {
    NETSCAPE_SPKI *spki = GetSPKI(self);
    if (!NETSCAPE_SPKI_set_pubkey(spki, GetPKeyPtr(key))) ossl_raise(eSPKIError, nullptr);
    return key;
}

VALUE ossl_spki_sign(VALUE self, VALUE key, VALUE digest) {
    // Signing needs the private half, so the key goes through a different accessor from the one
    // verify and the public key setter use.
    EVP_PKEY *pkey = GetPrivPKeyPtr(key);
    const EVP_MD *md = GetDigestPtr(digest);
    if (!NETSCAPE_SPKI_sign(GetSPKI(self), pkey, md)) ossl_raise(eSPKIError, nullptr);
    return self;
}

VALUE ossl_spki_verify(VALUE self, VALUE key) {
    NETSCAPE_SPKI *spki = GetSPKI(self);
    // The check uses the key passed in, not the one embedded in the record. A caller wanting to
    // prove possession of the embedded key passes the result of public_key.
    switch (NETSCAPE_SPKI_verify(spki, GetPKeyPtr(key))) {
    case 1: return Qtrue;
    case 0: ERR_clear_error(); return Qfalse;  // the mismatch's reason stays no longer
    // A negative result means the check could not be carried out, which raises instead of passing
    // for a mismatch.
    default: ossl_raise(eSPKIError, nullptr);
    }
}

VALUE ossl_spki_get_challenge(VALUE self) {
    const ASN1_IA5STRING *challenge = GetSPKI(self)->spkac->challenge;
    // A missing or empty challenge reads as an empty String, never nil.
    if (ASN1_STRING_length(challenge) <= 0) {
        OSSL_Debug("Challenge.length <= 0?");
        return kx_str_new(nullptr, 0);
    }
    return kx_str_new(reinterpret_cast<const char *>(ASN1_STRING_get0_data(challenge)), ASN1_STRING_length(challenge));
}

VALUE ossl_spki_set_challenge(VALUE self, VALUE str) {
    kx_string_value(&str);
    // The length is passed explicitly, so zero bytes inside the challenge are kept. The library
    // copies the bytes into the existing string.
    if (!ASN1_STRING_set(GetSPKI(self)->spkac->challenge, KSTRING_PTR(str), static_cast<int>(KSTRING_LEN(str))))
        ossl_raise(eSPKIError, nullptr);
    return str;
}

}  // namespace

void Init_ossl_ns_spki() {
    kx_global_variable(&mNetscape);
    kx_global_variable(&cSPKI);
    kx_global_variable(&eSPKIError);
    mNetscape = kx_define_module_under(mOSSL, "Netscape");
    eSPKIError = kx_define_class_under(mNetscape, "SPKIError", eOSSLError);
    cSPKI = kx_define_class_under(mNetscape, "SPKI", kx_cObject);
    kx_define_alloc_func(cSPKI, ossl_spki_alloc);
    // The number is the argument count without self, and -1 selects the argc, argv, self form that
    // initialize needs for its optional argument.
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_spki_initialize), -1},
        {"to_der", KX_METHOD_FUNC(ossl_spki_to_der), 0},
        {"to_pem", KX_METHOD_FUNC(ossl_spki_to_pem), 0},
        {"to_text", KX_METHOD_FUNC(ossl_spki_to_text), 0},
        {"public_key", KX_METHOD_FUNC(ossl_spki_get_public_key), 0},
        {"public_key=", KX_METHOD_FUNC(ossl_spki_set_public_key), 1},
        {"sign", KX_METHOD_FUNC(ossl_spki_sign), 2},
        {"verify", KX_METHOD_FUNC(ossl_spki_verify), 1},
        {"challenge", KX_METHOD_FUNC(ossl_spki_get_challenge), 0},
        {"challenge=", KX_METHOD_FUNC(ossl_spki_set_challenge), 1},
    };
    kx_define_methods(cSPKI, methods, std::size(methods));
    kx_define_alias(cSPKI, "to_s", "to_pem");
}
