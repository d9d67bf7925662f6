// OpenSSL::PKCS7: signed and enveloped messages over one PKCS7, S/MIME
// reading and writing, and the signer and recipient records.  Messages
// encrypted without a named cipher use AES-256-CBC: the 40-bit RC2 of old
// is export-grade and outside the library's default provider.
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <iterator>

#include "ossl_pkcs.h"

namespace {

// Keeps one library PKCS7 structure per message object, with separate record objects for signers
// and recipients. A message comes ready made from sign, encrypt, read_smime or parsing, or is
// built in steps: type= first, then the cipher, signers, recipients and certificates, and add_data
// last, since that call does the cryptographic work. Records cross the boundary as copies in both
// directions, so a message and the objects a caller holds never share one. The @data variable
// carries content outside the structure, and write_smime and verify fall back on it when no data
// is passed.
VALUE cPKCS7 = Qnil, cPKCS7Signer = Qnil, cPKCS7Recipient = Qnil, ePKCS7Error = Qnil;

constexpr const char kUninitialised[] = "PKCS7 wasn't initialized.";
constexpr const char kSignerUninitialised[] = "PKCS7si wasn't initialized.";
constexpr const char kRecipientUninitialised[] = "PKCS7ri wasn't initialized.";
// Size of the stack buffer through which add_data moves content, so memory use there does not grow
// with the message.
constexpr int kCopyChunk = 4096;

// Pairs the name a caller gives to type= with the library's identifier for that content type.
struct content_type {
    const char *name;
    int nid;
};
// Searched in this order by type=.
constexpr content_type kContentTypes[] = {
    {"signed", NID_pkcs7_signed},       {"data", NID_pkcs7_data},
    {"signedAndEnveloped", NID_pkcs7_signedAndEnveloped}, {"enveloped", NID_pkcs7_enveloped},
    {"encrypted", NID_pkcs7_encrypted}, {"digest", NID_pkcs7_digest},
};

constexpr auto ossl_pkcs7_free = ossl_free_record<PKCS7, PKCS7_free>;
constexpr auto ossl_pkcs7si_free = ossl_free_record<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
constexpr auto ossl_pkcs7ri_free = ossl_free_record<PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free>;

using bio_chain_owner = library_owner<BIO, BIO_free_all>;
using signer_owner = library_owner<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using recipient_owner = library_owner<PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free>;

PKCS7 *GetPKCS7(VALUE obj) { return static_cast<PKCS7 *>(ossl_unwrap(obj, kUninitialised)); }

int pkcs7_type(const PKCS7 *p7) { return OBJ_obj2nid(p7->type); }

// The new object takes p7 over and frees it through ossl_pkcs7_free, so callers must not free it
// afterwards.
VALUE pkcs7_wrap(PKCS7 *p7) { return ossl_wrap_record(cPKCS7, p7, ossl_pkcs7_free, ePKCS7Error); }

void set_results(VALUE self, VALUE data, VALUE error_string) {
    kx_iv_set(self, "@data", data);
    kx_iv_set(self, "@error_string", error_string);
}

// Callers finish by passing out.release() to ossl_membio2str, which takes the BIO over; until then
// the owner returned here is responsible for it.
bio_owner memory_output() {
    bio_owner out(BIO_new(BIO_s_mem()));
    if (!out) ossl_raise(ePKCS7Error, nullptr);
    return out;
}

// ---- signer and recipient records ------------------------------------------------------

// Copies go through DER, which leaves out the signing key and the
// recipient certificate the library keeps beside the encoded fields; the
// copy takes a reference to them, so a structure built from copies can
// still be signed and encrypted.
PKCS7_SIGNER_INFO *signer_dup(const PKCS7_SIGNER_INFO *si) {
    auto *copy = static_cast<PKCS7_SIGNER_INFO *>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS7_SIGNER_INFO), si));
    // The reference is counted before the pointer is stored, because freeing a signer record also
    // frees its key. If the count cannot be raised, the copy simply has no key.
    if (copy && si->pkey && EVP_PKEY_up_ref(si->pkey)) copy->pkey = si->pkey;
    return copy;
}

PKCS7_RECIP_INFO *recipient_dup(const PKCS7_RECIP_INFO *ri) {
    auto *copy = static_cast<PKCS7_RECIP_INFO *>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS7_RECIP_INFO), ri));
    // The same rule as for the signing key: the record's own release drops one certificate
    // reference, so the copy needs one of its own.
    if (copy && ri->cert && X509_up_ref(ri->cert)) copy->cert = ri->cert;
    return copy;
}

VALUE ossl_pkcs7si_new(const PKCS7_SIGNER_INFO *si) {
    // Given a record, the object wraps a copy that outlives the message it came from; given null,
    // it wraps an empty record.
    return ossl_wrap_record(cPKCS7Signer, si ? signer_dup(si) : PKCS7_SIGNER_INFO_new(), ossl_pkcs7si_free,
                            ePKCS7Error);
}

VALUE ossl_pkcs7ri_new(const PKCS7_RECIP_INFO *ri) {
    return ossl_wrap_record(cPKCS7Recipient, ri ? recipient_dup(ri) : PKCS7_RECIP_INFO_new(), ossl_pkcs7ri_free,
                            ePKCS7Error);
}

PKCS7_SIGNER_INFO *GetPKCS7si(VALUE obj) {
    return static_cast<PKCS7_SIGNER_INFO *>(ossl_unwrap(obj, kSignerUninitialised));
}

PKCS7_RECIP_INFO *GetPKCS7ri(VALUE obj) {
    return static_cast<PKCS7_RECIP_INFO *>(ossl_unwrap(obj, kRecipientUninitialised));
}

signer_owner DupPKCS7SignerPtr(VALUE obj) {
    // The kind is checked before unwrapping, because GetPKCS7si casts the stored pointer without
    // knowing which record it points to.
    ossl_check_kind(obj, cPKCS7Signer);
    signer_owner copy(signer_dup(GetPKCS7si(obj)));
    if (!copy) ossl_raise(ePKCS7Error, nullptr);
    return copy;
}

recipient_owner DupPKCS7RecipientPtr(VALUE obj) {
    ossl_check_kind(obj, cPKCS7Recipient);
    recipient_owner copy(recipient_dup(GetPKCS7ri(obj)));
    if (!copy) ossl_raise(ePKCS7Error, nullptr);
    return copy;
}

// ---- class methods ---------------------------------------------------------------------------

VALUE ossl_pkcs7_s_read_smime(VALUE, VALUE arg) {
    bio_owner in(ossl_obj2bio(arg));
    BIO *content = nullptr;
    PKCS7 *p7 = SMIME_read_PKCS7(in.get(), &content);
    in.reset();
    KB_GC_GUARD(arg);
    if (!p7) ossl_raise(ePKCS7Error, nullptr);
    VALUE obj = pkcs7_wrap(p7);
    // The library hands out a content BIO only for a multipart/signed mail, where the text travels
    // beside the signature. For other mails content stays null and @data becomes nil.
    set_results(obj, content ? ossl_membio2str(content) : Qnil, Qnil);
    return obj;
}

VALUE ossl_pkcs7_s_write_smime(int argc, const VALUE *argv, VALUE) {
    VALUE pkcs7, data, flags;
    kx_scan_args(argc, argv, "12", &pkcs7, &data, &flags);
    ossl_check_kind(pkcs7, cPKCS7);
    int flg = static_cast<int>(pkcs_flags(flags));
    if (NIL_P(data)) data = kx_iv_get(pkcs7, "@data");
    PKCS7 *p7 = GetPKCS7(pkcs7);
    // With this flag and a data BIO the library writes multipart/signed, the clear text followed
    // by the signature. For nil flags and a detached signed message with data, flg goes from 0 to
    // 0x40.
    if (!NIL_P(data) && PKCS7_type_is_signed(p7) && PKCS7_is_detached(p7)) flg |= PKCS7_DETACHED;
    bio_owner in(NIL_P(data) ? nullptr : ossl_obj2bio(data));
    bio_owner out = memory_output();
    if (!SMIME_write_PKCS7(out.get(), p7, in.get(), flg)) ossl_raise(ePKCS7Error, nullptr);
    in.reset();
    KB_GC_GUARD(data);
    // The string is built from the memory BIO after the input has been released.
    return ossl_membio2str(out.release());
}

VALUE ossl_pkcs7_s_sign(int argc, const VALUE *argv, VALUE) {
    VALUE cert, key, data, certs, flags;
    kx_scan_args(argc, argv, "32", &cert, &key, &data, &certs, &flags);
    X509 *x509 = GetX509CertPtr(cert);
    EVP_PKEY *pkey = GetPrivPKeyPtr(key);
    int flg = static_cast<int>(pkcs_flags(flags));
    bio_owner in(ossl_obj2bio(data));
    // These are extra certificates to carry along, such as intermediates; nil gives a null stack,
    // which the library accepts as none.
    x509_stack_owner x509s = pkcs_cert_list(certs);
    PKCS7 *p7 = PKCS7_sign(x509, pkey, x509s.get(), in.get(), flg);
    in.reset();
    if (!p7) ossl_raise(ePKCS7Error, nullptr);
    VALUE obj = pkcs7_wrap(p7);
    // Keeps the input beside the structure, so a detached signature can later be verified or
    // written as S/MIME without passing the data again.
    set_results(obj, data, Qnil);
    return obj;
}

VALUE ossl_pkcs7_s_encrypt(int argc, const VALUE *argv, VALUE) {
    VALUE certs, data, cipher, flags;
    kx_scan_args(argc, argv, "22", &certs, &data, &cipher, &flags);
    const EVP_CIPHER *ciph = NIL_P(cipher) ? EVP_aes_256_cbc() : GetCipherPtr(cipher);
    int flg = static_cast<int>(pkcs_flags(flags));
    bio_owner in(ossl_obj2bio(data));
    // The recipients' certificates are a required argument, so the list is converted directly,
    // without the nil case that pkcs_cert_list allows. The content key is encrypted once for each
    // of them.
    x509_stack_owner x509s(ossl_x509_ary2sk(certs));
    PKCS7 *p7 = PKCS7_encrypt(x509s.get(), in.get(), ciph, flg);
    in.reset();
    if (!p7) ossl_raise(ePKCS7Error, nullptr);
    VALUE obj = pkcs7_wrap(p7);
    kx_iv_set(obj, "@data", data);
    return obj;
}

// ---- the structure ------------------------------------------------------------------------

VALUE ossl_pkcs7_alloc(VALUE klass) {
    // The object is made first with a null pointer, so the structure created next is owned at
    // once.
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_pkcs7_free);
    if (!(DATA_PTR(obj) = PKCS7_new())) ossl_raise(ePKCS7Error, nullptr);
    return obj;
}

VALUE ossl_pkcs7_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE arg;
    if (kx_scan_args(argc, argv, "01", &arg) == 0) return self;
    arg = ossl_to_der_if_possible(arg);
    bio_owner in(ossl_obj2bio(arg));
    // PEM is tried first. The callback stands in for the library's default one, which would ask
    // for a passphrase on the terminal.
    PKCS7 *p7 = PEM_read_bio_PKCS7(in.get(), nullptr, pkey_no_passphrase, nullptr);
    if (!p7) {
        // The PEM attempt has consumed input, so the DER attempt has to start again from the
        // beginning.
        pkey_rewind(in.get());
        p7 = d2i_PKCS7_bio(in.get(), nullptr);
    }
    in.reset();
    KB_GC_GUARD(arg);
    // Read through DATA_PTR because the pointer may be null here, which PKCS7_free accepts. When
    // neither format parsed, the object ends up with a null pointer before the raise, so later
    // calls meet the uninitialised check instead of the old content.
    PKCS7_free(static_cast<PKCS7 *>(DATA_PTR(self)));
    DATA_PTR(self) = p7;
    if (!p7) ossl_raise(kx_eArgError, "Could not parse the PKCS7");
    // Clears what an earlier use of the object left behind, since neither value belongs to the
    // newly parsed structure.
    set_results(self, Qnil, Qnil);
    return self;
}

VALUE ossl_pkcs7_copy(VALUE self, VALUE other) {
    kx_check_frozen(self);
    if (self == other) return self;
    ossl_check_kind(other, cPKCS7);
    // The duplicate is made before the old structure is freed, so a failed copy leaves the
    // receiver as it was.
    PKCS7 *copy = PKCS7_dup(GetPKCS7(other));
    if (!copy) ossl_raise(ePKCS7Error, nullptr);
    PKCS7_free(static_cast<PKCS7 *>(DATA_PTR(self)));
    DATA_PTR(self) = copy;
    return self;
}

VALUE ossl_pkcs7_set_type(VALUE self, VALUE type) {
    // Accepts a Symbol or a String, so :signed and "signed" select the same entry. The comparison
    // is exact, and "Signed" is refused.
    const char *name = SYMBOL_P(type) ? kx_id2name(kx_sym2id(type)) : kx_string_value_cstr(&type);
    int nid = NID_undef;
    for (const content_type &t : kContentTypes)
        if (std::strcmp(t.name, name) == 0) {
            nid = t.nid;
            break;
        }
    // No table entry carries NID_undef, so that value can only mean that the search found nothing.
    if (nid == NID_undef) ossl_raise(ePKCS7Error, "unknown type \"%s\"", name);
    GetPKCS7(self);
    // The library would drop the content of an earlier type without
    // freeing it, so a new type starts a new structure.
    library_owner<PKCS7, PKCS7_free> p7(PKCS7_new());
    // The new structure gets its type before the old one is freed, so a failure changes nothing.
    // On success the signers, recipients, cipher and certificates of the old structure are gone,
    // which is why the type has to be set before they are added.
    if (!p7 || !PKCS7_set_type(p7.get(), nid)) ossl_raise(ePKCS7Error, nullptr);
    PKCS7_free(static_cast<PKCS7 *>(DATA_PTR(self)));
    DATA_PTR(self) = p7.release();
    return type;
}

VALUE ossl_pkcs7_get_type(VALUE self) {
    switch (pkcs7_type(GetPKCS7(self))) {
    case NID_pkcs7_signed: return ID2SYM(kx_intern("signed"));
    case NID_pkcs7_encrypted: return ID2SYM(kx_intern("encrypted"));
    case NID_pkcs7_enveloped: return ID2SYM(kx_intern("enveloped"));
    case NID_pkcs7_signedAndEnveloped: return ID2SYM(kx_intern("signedAndEnveloped"));
    case NID_pkcs7_data: return ID2SYM(kx_intern("data"));
    // Reached by a structure that has no type yet, and by types without a case above, digest among
    // them.
    default: return Qnil;
    }
}

VALUE ossl_pkcs7_set_detached(VALUE self, VALUE flag) {
    // Only true and false pass; nil or 1 raises instead of being read as a truth value.
    if (flag != Qtrue && flag != Qfalse) ossl_raise(ePKCS7Error, "must specify a boolean");
    PKCS7 *p7 = GetPKCS7(self);
    // The library answers a signed structure with the flag it set, so
    // false there is no failure.
    if (!PKCS7_set_detached(p7, flag == Qtrue) && (flag == Qtrue || !PKCS7_type_is_signed(p7)))
        ossl_raise(ePKCS7Error, nullptr);
    return flag;
}

VALUE ossl_pkcs7_get_detached(VALUE self) {
    bool detached = PKCS7_get_detached(GetPKCS7(self));
    ERR_clear_error();  // a type without the notion answers no and queues why
    return detached ? Qtrue : Qfalse;
}

VALUE ossl_pkcs7_detached_p(VALUE self) {
    // Asks for the type first, so unlike the reader above it gives the library no reason to queue
    // an error for other types.
    PKCS7 *p7 = GetPKCS7(self);
    return PKCS7_type_is_signed(p7) && PKCS7_is_detached(p7) ? Qtrue : Qfalse;
}

VALUE ossl_pkcs7_set_cipher(VALUE self, VALUE cipher) {
    // Only the enveloped and signed-and-enveloped types have a place for a cipher. Calling this
    // before type= or on a plain signed message therefore raises.
    if (!PKCS7_set_cipher(GetPKCS7(self), GetCipherPtr(cipher))) ossl_raise(ePKCS7Error, nullptr);
    return cipher;
}

VALUE ossl_pkcs7_add_signer(VALUE self, VALUE signer) {
    PKCS7 *p7 = GetPKCS7(self);
    signer_owner si = DupPKCS7SignerPtr(signer);
    if (!PKCS7_add_signer(p7, si.get())) ossl_raise(ePKCS7Error, "Could not add signer.");
    // Ownership moves only after the library accepted the record; had it refused, the owner would
    // free the copy. The raw pointer stays usable because the message now holds the record.
    PKCS7_SIGNER_INFO *added = si.release();
    // One signed attribute is enough to make the finishing step in add_data sign the attribute set
    // instead of the bare content digest. The library then adds the message digest and the signing
    // time, which signed_time reads.
    if (PKCS7_type_is_signed(p7))
        PKCS7_add_signed_attribute(added, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
    return self;
}

VALUE ossl_pkcs7_get_signers(VALUE self) {
    STACK_OF(PKCS7_SIGNER_INFO) *sk = PKCS7_get_signer_info(GetPKCS7(self));
    VALUE ary = kx_ary_new();
    // Types that carry no signers give a null list, which is reported as an empty Array and not as
    // an error.
    if (!sk) {
        OSSL_Debug("OpenSSL::PKCS7#get_signer_info == NULL!");
        return ary;
    }
    int num = sk_PKCS7_SIGNER_INFO_num(sk);
    if (num < 0) ossl_raise(ePKCS7Error, "Negative number of signers!");
    for (int i = 0; i < num; i++) kx_ary_push(ary, ossl_pkcs7si_new(sk_PKCS7_SIGNER_INFO_value(sk, i)));
    return ary;
}

VALUE ossl_pkcs7_add_recipient(VALUE self, VALUE recipient) {
    PKCS7 *p7 = GetPKCS7(self);
    recipient_owner ri = DupPKCS7RecipientPtr(recipient);
    if (!PKCS7_add_recipient_info(p7, ri.get())) ossl_raise(ePKCS7Error, "Could not add recipient.");
    // Gives up ownership without freeing, as the message now holds the copy.
    ri.release();
    return self;
}

VALUE ossl_pkcs7_get_recipients(VALUE self) {
    PKCS7 *p7 = GetPKCS7(self);
    STACK_OF(PKCS7_RECIP_INFO) *sk = nullptr;
    // The content union is empty until a type is set, so its pointer must be tested before a
    // member is followed.
    if (p7->d.ptr) {
        if (PKCS7_type_is_enveloped(p7)) sk = p7->d.enveloped->recipientinfo;
        else if (PKCS7_type_is_signedAndEnveloped(p7)) sk = p7->d.signed_and_enveloped->recipientinfo;
    }
    VALUE ary = kx_ary_new();
    if (!sk) return ary;
    int num = sk_PKCS7_RECIP_INFO_num(sk);
    if (num < 0) ossl_raise(ePKCS7Error, "Negative number of recipient!");
    for (int i = 0; i < num; i++) kx_ary_push(ary, ossl_pkcs7ri_new(sk_PKCS7_RECIP_INFO_value(sk, i)));
    return ary;
}

// The certificate and CRL lists of the types that carry them, else none.
STACK_OF(X509) *certificate_list(PKCS7 *p7) {
    // An untyped structure has no content to look into, and reading a member through the null
    // pointer would crash.
    if (!p7->d.ptr) return nullptr;
    // The list still belongs to the message: callers may empty it but must not free the stack
    // itself. It is null when no certificate was ever added.
    if (PKCS7_type_is_signed(p7)) return p7->d.sign->cert;
    if (PKCS7_type_is_signedAndEnveloped(p7)) return p7->d.signed_and_enveloped->cert;
    return nullptr;
}

STACK_OF(X509_CRL) *crl_list(PKCS7 *p7) {
    if (!p7->d.ptr) return nullptr;
    if (PKCS7_type_is_signed(p7)) return p7->d.sign->crl;
    if (PKCS7_type_is_signedAndEnveloped(p7)) return p7->d.signed_and_enveloped->crl;
    return nullptr;
}

VALUE ossl_pkcs7_add_certificate(VALUE self, VALUE cert) {
    // The library takes its own reference to the certificate, so the caller's object stays valid.
    // A type without a certificate list makes the call fail.
    if (!PKCS7_add_certificate(GetPKCS7(self), GetX509CertPtr(cert))) ossl_raise(ePKCS7Error, nullptr);
    return self;
}

// Block body for the loop in the setter below: the yielded certificate comes first and the message
// arrives as the callback's data argument.
VALUE add_certificate_i(VALUE cert, VALUE self, int, const VALUE *, VALUE) {
    return ossl_pkcs7_add_certificate(self, cert);
}

VALUE ossl_pkcs7_set_certificates(VALUE self, VALUE certs) {
    if (STACK_OF(X509) *sk = certificate_list(GetPKCS7(self)))
        while (X509 *x509 = sk_X509_pop(sk)) X509_free(x509);
    // Works with anything that responds to each. The old list is already empty at this point, so
    // if the third element raises, the message holds just the first two new certificates.
    kx_block_call(certs, kx_intern("each"), 0, nullptr, add_certificate_i, self);
    return certs;
}

VALUE ossl_pkcs7_get_certificates(VALUE self) { return ossl_x509_sk2ary(certificate_list(GetPKCS7(self))); }

VALUE ossl_pkcs7_add_crl(VALUE self, VALUE crl) {
    if (!PKCS7_add_crl(GetPKCS7(self), GetX509CRLPtr(crl))) ossl_raise(ePKCS7Error, nullptr);
    return self;
}

VALUE add_crl_i(VALUE crl, VALUE self, int, const VALUE *, VALUE) { return ossl_pkcs7_add_crl(self, crl); }

VALUE ossl_pkcs7_set_crls(VALUE self, VALUE crls) {
    // The stack is emptied in place and kept, because the message still points to it; popping an
    // empty stack returns null and ends the loop.
    if (STACK_OF(X509_CRL) *sk = crl_list(GetPKCS7(self)))
        while (X509_CRL *crl = sk_X509_CRL_pop(sk)) X509_CRL_free(crl);
    kx_block_call(crls, kx_intern("each"), 0, nullptr, add_crl_i, self);
    return crls;
}

VALUE ossl_pkcs7_get_crls(VALUE self) { return ossl_x509crl_sk2ary(crl_list(GetPKCS7(self))); }

// Feeds data through the structure's content stream and finishes it: the
// signatures or the encryption are made here.
VALUE ossl_pkcs7_add_data(VALUE self, VALUE data) {
    bio_owner in(ossl_obj2bio(data));
    PKCS7 *p7 = GetPKCS7(self);
    ERR_clear_error();  // the outcome is read from the queue below
    // A signed structure starts without inner content, and the stream opened next needs a data
    // content to fill.
    if (PKCS7_type_is_signed(p7) && !PKCS7_content_new(p7, NID_pkcs7_data)) ossl_raise(ePKCS7Error, nullptr);
    // The library returns a chain of digest or cipher filters over a memory BIO, so the owner has
    // to free the whole chain and not just its head.
    if (bio_chain_owner out{PKCS7_dataInit(p7, nullptr)}) {
        char buf[kCopyChunk];
        bool copied = true;
        // Content of 10000 bytes passes in pieces of 4096, 4096 and 1808; the next read returns no
        // bytes and ends the loop.
        for (int len; (len = BIO_read(in.get(), buf, sizeof buf)) > 0;)
            if (BIO_write(out.get(), buf, len) != len) {
                // A short write rules out finishing, since the digests or the cipher would cover
                // only part of the data.
                copied = false;
                break;
            }
        // The flush writes the cipher's last block of an enveloped content.
        if (copied && BIO_flush(out.get()) > 0 && PKCS7_dataFinal(p7, out.get())) kx_iv_set(self, "@data", Qnil);
    }
    in.reset();
    KB_GC_GUARD(data);
    if (ERR_peek_error()) ossl_raise(ePKCS7Error, nullptr);
    return data;
}

VALUE ossl_pkcs7_verify(int argc, const VALUE *argv, VALUE self) {
    VALUE certs, store, indata, flags;
    kx_scan_args(argc, argv, "22", &certs, &store, &indata, &flags);
    int flg = static_cast<int>(pkcs_flags(flags));
    // An explicit argument wins over @data. If both are nil, the BIO is null and the library
    // checks the content held inside the structure.
    if (NIL_P(indata)) indata = kx_iv_get(self, "@data");
    bio_owner in(NIL_P(indata) ? nullptr : ossl_obj2bio(indata));
    x509_stack_owner x509s = pkcs_cert_list(certs);
    X509_STORE *x509st = GetX509StorePtr(store);
    PKCS7 *p7 = GetPKCS7(self);
    bio_owner out = memory_output();
    int ok = PKCS7_verify(p7, x509s.get(), x509st, in.get(), out.get(), flg);
    in.reset();
    KB_GC_GUARD(indata);
    // Negative results raise, while 0 is an ordinary answer: the method returns false and the
    // caller looks at error_string.
    if (ok < 0) ossl_raise(ePKCS7Error, nullptr);
    const char *reason = ERR_reason_error_string(ERR_get_error());
    // Only one reason is kept; the rest of the queue is dropped so that it cannot be taken for the
    // outcome of a later call.
    ERR_clear_error();
    kx_iv_set(self, "@error_string", reason ? kx_str_new_cstr(reason) : Qnil);
    kx_iv_set(self, "@data", ossl_membio2str(out.release()));
    return ok == 1 ? Qtrue : Qfalse;
}

VALUE ossl_pkcs7_decrypt(int argc, const VALUE *argv, VALUE self) {
    VALUE key, cert, flags;
    kx_scan_args(argc, argv, "21", &key, &cert, &flags);
    EVP_PKEY *pkey = GetPrivPKeyPtr(key);
    X509 *x509 = GetX509CertPtr(cert);
    int flg = static_cast<int>(pkcs_flags(flags));
    PKCS7 *p7 = GetPKCS7(self);
    bio_owner out = memory_output();
    // The certificate tells the library which recipient entry to open, by issuer and serial, and
    // the key must be its private half. The plaintext is only returned; @data stays unchanged.
    if (!PKCS7_decrypt(p7, pkey, x509, out.get(), flg)) ossl_raise(ePKCS7Error, nullptr);
    return ossl_membio2str(out.release());
}

VALUE ossl_pkcs7_to_pem(VALUE self) {
    PKCS7 *p7 = GetPKCS7(self);
    bio_owner out = memory_output();
    if (!PEM_write_bio_PKCS7(out.get(), p7)) ossl_raise(ePKCS7Error, nullptr);
    return ossl_membio2str(out.release());
}

VALUE ossl_pkcs7_to_der(VALUE self) { return pkey_der(GetPKCS7(self), i2d_PKCS7, ePKCS7Error); }

// ---- SignerInfo and RecipientInfo ------------------------------------------------------------

VALUE ossl_pkcs7si_alloc(VALUE klass) {
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_pkcs7si_free);
    if (!(DATA_PTR(obj) = PKCS7_SIGNER_INFO_new())) ossl_raise(ePKCS7Error, nullptr);
    return obj;
}

VALUE ossl_pkcs7si_initialize(VALUE self, VALUE cert, VALUE key, VALUE digest) {
    EVP_PKEY *pkey = GetPrivPKeyPtr(key);
    X509 *x509 = GetX509CertPtr(cert);
    const EVP_MD *md = GetDigestPtr(digest);
    // Copies the issuer and serial out of the certificate and keeps a reference to the key.
    // Nothing is signed yet: the key is used when add_data finishes the message.
    if (!PKCS7_SIGNER_INFO_set(GetPKCS7si(self), x509, pkey, md)) ossl_raise(ePKCS7Error, nullptr);
    return self;
}

VALUE ossl_pkcs7si_get_issuer(VALUE self) {
    return ossl_x509name_new(GetPKCS7si(self)->issuer_and_serial->issuer);
}

VALUE ossl_pkcs7si_get_serial(VALUE self) {
    return asn1integer_to_num(GetPKCS7si(self)->issuer_and_serial->serial);
}

VALUE ossl_pkcs7si_get_signed_time(VALUE self) {
    ASN1_TYPE *time = PKCS7_get_signed_attribute(GetPKCS7si(self), NID_pkcs9_signingTime);
    // A signer without the attribute raises, whereas a time stored as something other than UTCTime
    // answers nil.
    if (!time) ossl_raise(ePKCS7Error, nullptr);
    return time->type == V_ASN1_UTCTIME ? asn1time_to_time(time->value.utctime) : Qnil;
}

VALUE ossl_pkcs7ri_alloc(VALUE klass) {
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_pkcs7ri_free);
    if (!(DATA_PTR(obj) = PKCS7_RECIP_INFO_new())) ossl_raise(ePKCS7Error, nullptr);
    return obj;
}

VALUE ossl_pkcs7ri_initialize(VALUE self, VALUE cert) {
    // Copies the issuer and serial and keeps a reference to the certificate, whose public key
    // encrypts the content key during add_data.
    if (!PKCS7_RECIP_INFO_set(GetPKCS7ri(self), GetX509CertPtr(cert))) ossl_raise(ePKCS7Error, nullptr);
    return self;
}

VALUE ossl_pkcs7ri_get_issuer(VALUE self) {
    return ossl_x509name_new(GetPKCS7ri(self)->issuer_and_serial->issuer);
}

VALUE ossl_pkcs7ri_get_serial(VALUE self) {
    return asn1integer_to_num(GetPKCS7ri(self)->issuer_and_serial->serial);
}

// Because add_recipient stores a copy, the object passed to it does not receive the key that
// add_data produces; the filled value is found on the objects that recipients returns afterwards.
VALUE ossl_pkcs7ri_get_enc_key(VALUE self) { return asn1str_to_str(GetPKCS7ri(self)->enc_key); }

// ---- registration ----------------------------------------------------------------------------

const kx_method_def kPKCS7ClassMethods[] = {
    {"read_smime", KX_METHOD_FUNC(ossl_pkcs7_s_read_smime), 1},
    {"write_smime", KX_METHOD_FUNC(ossl_pkcs7_s_write_smime), -1},
    {"sign", KX_METHOD_FUNC(ossl_pkcs7_s_sign), -1},
    {"encrypt", KX_METHOD_FUNC(ossl_pkcs7_s_encrypt), -1},
};

// An arity of -1 hands the function argc and argv, which it sorts out with kx_scan_args; other
// numbers are exact argument counts.
const kx_method_def kPKCS7Methods[] = {
    {"initialize_copy", KX_METHOD_FUNC(ossl_pkcs7_copy), 1},
    {"initialize", KX_METHOD_FUNC(ossl_pkcs7_initialize), -1},
    {"type=", KX_METHOD_FUNC(ossl_pkcs7_set_type), 1},
    {"type", KX_METHOD_FUNC(ossl_pkcs7_get_type), 0},
    {"detached=", KX_METHOD_FUNC(ossl_pkcs7_set_detached), 1},
    {"detached", KX_METHOD_FUNC(ossl_pkcs7_get_detached), 0},
    {"detached?", KX_METHOD_FUNC(ossl_pkcs7_detached_p), 0},
    {"cipher=", KX_METHOD_FUNC(ossl_pkcs7_set_cipher), 1},
    {"add_signer", KX_METHOD_FUNC(ossl_pkcs7_add_signer), 1},
    {"signers", KX_METHOD_FUNC(ossl_pkcs7_get_signers), 0},
    {"add_recipient", KX_METHOD_FUNC(ossl_pkcs7_add_recipient), 1},
    {"recipients", KX_METHOD_FUNC(ossl_pkcs7_get_recipients), 0},
    {"add_certificate", KX_METHOD_FUNC(ossl_pkcs7_add_certificate), 1},
    {"certificates=", KX_METHOD_FUNC(ossl_pkcs7_set_certificates), 1},
    {"certificates", KX_METHOD_FUNC(ossl_pkcs7_get_certificates), 0},
    {"add_crl", KX_METHOD_FUNC(ossl_pkcs7_add_crl), 1},
    {"crls=", KX_METHOD_FUNC(ossl_pkcs7_set_crls), 1},
    {"crls", KX_METHOD_FUNC(ossl_pkcs7_get_crls), 0},
    {"add_data", KX_METHOD_FUNC(ossl_pkcs7_add_data), 1},
    {"verify", KX_METHOD_FUNC(ossl_pkcs7_verify), -1},
    {"decrypt", KX_METHOD_FUNC(ossl_pkcs7_decrypt), -1},
    {"to_pem", KX_METHOD_FUNC(ossl_pkcs7_to_pem), 0},
    {"to_der", KX_METHOD_FUNC(ossl_pkcs7_to_der), 0},
};

const kx_method_def kSignerMethods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_pkcs7si_initialize), 3},
    {"issuer", KX_METHOD_FUNC(ossl_pkcs7si_get_issuer), 0},
    {"serial", KX_METHOD_FUNC(ossl_pkcs7si_get_serial), 0},
    {"signed_time", KX_METHOD_FUNC(ossl_pkcs7si_get_signed_time), 0},
};

const kx_method_def kRecipientMethods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_pkcs7ri_initialize), 1},
    {"issuer", KX_METHOD_FUNC(ossl_pkcs7ri_get_issuer), 0},
    {"serial", KX_METHOD_FUNC(ossl_pkcs7ri_get_serial), 0},
    {"enc_key", KX_METHOD_FUNC(ossl_pkcs7ri_get_enc_key), 0},
};

struct flag_constant {
    const char *name;
    int value;
};
// Each value is a single bit, so callers combine them with a bitwise or: DETACHED (0x40) with
// BINARY (0x80) gives 0xC0.
constexpr flag_constant kFlags[] = {
    {"TEXT", PKCS7_TEXT},         {"NOCERTS", PKCS7_NOCERTS},   {"NOSIGS", PKCS7_NOSIGS},
    {"NOCHAIN", PKCS7_NOCHAIN},   {"NOINTERN", PKCS7_NOINTERN}, {"NOVERIFY", PKCS7_NOVERIFY},
    {"DETACHED", PKCS7_DETACHED}, {"BINARY", PKCS7_BINARY},     {"NOATTR", PKCS7_NOATTR},
    {"NOSMIMECAP", PKCS7_NOSMIMECAP},
};

}  // namespace

void Init_ossl_pkcs7() {
    // The variables are registered before they are assigned, so the collector knows about each
    // class from the moment it is stored.
    kx_global_variable(&cPKCS7);
    kx_global_variable(&cPKCS7Signer);
    kx_global_variable(&cPKCS7Recipient);
    kx_global_variable(&ePKCS7Error);
    cPKCS7 = kx_define_class_under(mOSSL, "PKCS7", kx_cObject);
    ePKCS7Error = kx_define_class_under(cPKCS7, "PKCS7Error", eOSSLError);
    kx_define_singleton_methods(cPKCS7, kPKCS7ClassMethods, std::size(kPKCS7ClassMethods));
    // Only a reader is defined here, because the writer is the alias to add_data below;
    // error_string gets both.
    kx_define_attr(cPKCS7, "data", 1, 0);
    kx_define_attr(cPKCS7, "error_string", 1, 1);
    kx_define_alloc_func(cPKCS7, ossl_pkcs7_alloc);
    kx_define_methods(cPKCS7, kPKCS7Methods, std::size(kPKCS7Methods));
    // Assigning data therefore runs the content through the signing or encrypting stream instead
    // of setting @data. The alias must follow the method table, which defines its target.
    kx_define_alias(cPKCS7, "data=", "add_data");
    kx_define_alias(cPKCS7, "to_s", "to_pem");

    cPKCS7Signer = kx_define_class_under(cPKCS7, "SignerInfo", kx_cObject);
    // A second name for the same class object, so instances match under either constant.
    kx_define_const(cPKCS7, "Signer", cPKCS7Signer);
    kx_define_alloc_func(cPKCS7Signer, ossl_pkcs7si_alloc);
    kx_define_methods(cPKCS7Signer, kSignerMethods, std::size(kSignerMethods));
    kx_define_alias(cPKCS7Signer, "name", "issuer");

    cPKCS7Recipient = kx_define_class_under(cPKCS7, "RecipientInfo", kx_cObject);
    kx_define_alloc_func(cPKCS7Recipient, ossl_pkcs7ri_alloc);
    kx_define_methods(cPKCS7Recipient, kRecipientMethods, std::size(kRecipientMethods));

    for (const flag_constant &f : kFlags) kx_define_const(cPKCS7, f.name, INT2NUM(f.value));
}
