// What the key families share: the abstract key object over one EVP_PKEY,
// the helpers other families unwrap keys with, the generation runner with
// its progress block, and the per-family wrappers.
//
// A key object's native pointer is one EVP_PKEY, never null, holding the
// object's reference.  Keys from the library's generic decoders are turned
// into legacy-backed keys when wrapped, so every family's low-level record
// is the one its operations use.
#ifndef KESTRIN_EXT_OPENSSL_OSSL_PKEY_H
#define KESTRIN_EXT_OPENSSL_OSSL_PKEY_H

#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <memory>

#include "ossl.h"

extern VALUE mPKey, cPKey, ePKeyError;
extern VALUE cRSA, eRSAError, cDSA, eDSAError, cDH, eDHError, cEC, eECError;
// The built-in 512- and 1024-bit DH parameters (p and g), for the TLS context.
extern DH *OSSL_DEFAULT_DH_512, *OSSL_DEFAULT_DH_1024;

// A new key object taking over the caller's reference to pkey.
// [raises: PKeyError "Cannot make new key from NULL." / "unsupported key type"]
VALUE ossl_pkey_new(EVP_PKEY *pkey);
VALUE ossl_pkey_new_from_file(VALUE filename);
EVP_PKEY *GetPKeyPtr(VALUE obj);      // borrowed
EVP_PKEY *GetPrivPKeyPtr(VALUE obj);  // borrowed; ArgumentError unless obj.private?
EVP_PKEY *DupPKeyPtr(VALUE obj);      // a new reference for the caller
EVP_PKEY *DupPrivPKeyPtr(VALUE obj);

// The family wrappers: key null makes an empty record; otherwise key must
// be of the family (TypeError "Not a RSA key!" ...) and the object takes
// over the caller's reference.
VALUE ossl_rsa_new(EVP_PKEY *key);
VALUE ossl_dsa_new(EVP_PKEY *key);
VALUE ossl_dh_new(EVP_PKEY *key);
VALUE ossl_ec_new(EVP_PKEY *key);
VALUE pkey_family_new(EVP_PKEY *key, int type);

// A new object of klass holding a fresh EVP_PKEY with record assigned as
// type, or false (the caller still owns record then).
VALUE pkey_instance(VALUE klass, int type, void *record);
// The receiver's key after the family's type check: RuntimeError
// "THIS IS NOT A <name>!" when it holds no key of type.
EVP_PKEY *pkey_of_family(VALUE self, int type, const char *name);
// Puts record into the receiver's key as type (releasing the key held
// before) and forgets the receiver's pending components; on failure frees
// record with release and raises error.
void pkey_replace(VALUE self, int type, void *record, void (*release)(void *), VALUE error);
// The hidden "private" mark of a key whose secret lives in an engine.
bool pkey_marked_private(VALUE self);
void pkey_mark_private(VALUE self, bool value);

// A read stream over a key argument: obj.to_der when it answers that,
// else an IO or a String (kept alive by the caller's frame).
struct bio_free {
    void operator()(BIO *b) const { BIO_free(b); }
};
using bio_owner = std::unique_ptr<BIO, bio_free>;
bio_owner pkey_input(VALUE arg);
// Back to the start of the stream and an empty error queue, before the
// next attempt of a parse.
void pkey_rewind(BIO *bio);
// The pass phrase of a pass argument: null for nil; an embedded NUL raises
// ArgumentError, since the library would cut the phrase there.
const char *pkey_passphrase(VALUE *pass);
// The pass-phrase callback of forms that are never encrypted: an encrypted
// block fails to read instead of prompting on the terminal.
int pkey_no_passphrase(char *buf, int max_len, int flag, void *pwd);
// The export pass phrase: null unless a cipher was given; shorter than
// four bytes raises OpenSSLError.
const char *pkey_export_passphrase(VALUE cipher, VALUE *pass);
// A memory stream for a writer; failure raises error.
bio_owner pkey_output(VALUE error);
// DER of the record by encoder i2d, as a String; failures raise error.
template <typename Record>
VALUE pkey_der(const Record *record, int (*i2d)(const Record *, unsigned char **), VALUE error) {
    int len = i2d(record, nullptr);
    if (len <= 0) ossl_raise(error, nullptr);
    VALUE str = kx_str_new(nullptr, len);
    auto *p = reinterpret_cast<unsigned char *>(KSTRING_PTR(str));
    if (i2d(record, &p) < 0) ossl_raise(error, nullptr);
    kx_str_set_len(str, p - reinterpret_cast<unsigned char *>(KSTRING_PTR(str)));
    return str;
}

// Key generation.  With a block the library runs holding the lock and the
// block sees [p, n] at each progress report; a block that raises or exits
// stops generation and its exit continues from the caller.  Without one it
// runs outside the lock and an interrupt stops it.  generate is given the
// progress callback and returns the library's result.
struct pkey_generation {
    virtual int run(BN_GENCB *cb) = 0;  // called without the lock when no block was given
  protected:
    ~pkey_generation() = default;
};
// True when the library succeeded.  [raises: the block's exit]
bool pkey_generate(pkey_generation &gen);

// The family initialisers Init_ossl_pkey calls.
void Init_ossl_rsa();
void Init_ossl_dsa();
void Init_ossl_dh();
void Init_ossl_ec();

#endif
