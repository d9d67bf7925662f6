// OpenSSL::PKey: the abstract key class, PKey.read, the generic sign and
// verify, the helpers other families unwrap keys with, and the generation
// runner the RSA, DSA and DH families share.
#include <openssl/pem.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ossl_pkey.h"
#include "ossl_pkey_components.h"
#include "ossl_pkey_ec.h"

// Wraps OpenSSL keys in script objects and supplies what the key families have in common. A
// decoded key goes through ossl_pkey_new, which picks the family by base id, rebuilds the key
// around its low-level record and stores the result in an object of that family's class. The Get
// and Dup helpers hand the stored key back out, and sign and verify work on it directly.
// pkey_generate drives a family's generator and carries a block's exit past the library.
// Init_ossl_pkey has to run first, because it sets the classes and the method id used here.
VALUE mPKey = Qnil, cPKey = Qnil, ePKeyError = Qnil;

namespace {

ID id_private_q;

constexpr const char kUninitialised[] = "PKEY wasn't initialized!";
constexpr const char kPrivateMark[] = "private";

void ossl_pkey_free(void *p) { EVP_PKEY_free(static_cast<EVP_PKEY *>(p)); }

struct pkey_free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using pkey_owner = std::unique_ptr<EVP_PKEY, pkey_free>;

struct md_ctx_free {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// A new empty object of klass, marked not private: once it exists nothing
// raises before it takes its key, so a key is owned by one party at a time.
VALUE pkey_object(VALUE klass) {
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_pkey_free);
    // Sets the mark explicitly, so a new object starts with a definite false instead of an unset
    // variable.
    pkey_mark_private(obj, false);
    return obj;
}

// The object is allocated while pkey still owns the key, so a failed allocation frees it. Release
// and store then follow with nothing between them that could raise.
VALUE pkey_wrap(VALUE klass, pkey_owner pkey) {
    VALUE obj = pkey_object(klass);
    DATA_PTR(obj) = pkey.release();
    return obj;
}

// Gives the object an EVP_PKEY with no type yet. A family's initialize later fills this same
// EVP_PKEY through pkey_replace, and until then the family type checks reject it.
VALUE ossl_pkey_alloc(VALUE klass) {
    pkey_owner pkey(EVP_PKEY_new());
    if (!pkey) ossl_raise(ePKeyError, nullptr);
    return pkey_wrap(klass, std::move(pkey));
}

// What the wrappers need of each family.
struct family {
    int type;
    // Pointers to the class variables, not their values: the table is set up while these still
    // hold Qnil, and the Init functions fill them in later.
    const VALUE *klass, *error;
    const char *wrong_type;
    void *(*fresh)();
    // Must match fresh: it frees a record that no EVP_PKEY has taken over.
    void (*release)(void *);
};

const family kFamilies[] = {
    {EVP_PKEY_RSA, &cRSA, &eRSAError, "Not a RSA key!", [] { return static_cast<void *>(RSA_new()); },
     [](void *r) { RSA_free(static_cast<RSA *>(r)); }},
    {EVP_PKEY_DSA, &cDSA, &eDSAError, "Not a DSA key!", [] { return static_cast<void *>(DSA_new()); },
     [](void *r) { DSA_free(static_cast<DSA *>(r)); }},
    {EVP_PKEY_DH, &cDH, &eDHError, "Not a DH key!", [] { return static_cast<void *>(DH_new()); },
     [](void *r) { DH_free(static_cast<DH *>(r)); }},
    {EVP_PKEY_EC, &cEC, &eECError, "Not a EC key!", [] { return static_cast<void *>(EC_KEY_new()); },
     [](void *r) { EC_KEY_free(static_cast<EC_KEY *>(r)); }},
};

// Matches base ids exactly, so a key type missing from the table, such as Ed25519, raises instead
// of getting a generic object.
const family &family_of(int type) {
    for (const family &f : kFamilies)
        if (f.type == type) return f;
    ossl_raise(ePKeyError, "unsupported key type");
}

// The family's own record of a generic key, in a fresh legacy-backed key,
// so writers change what the key's operations use.
pkey_owner legacy_key(EVP_PKEY *pkey, const family &f) {
    // The get1 calls return a counted reference, so the record survives when the caller drops the
    // generic key.
    void *record = f.type == EVP_PKEY_RSA   ? static_cast<void *>(EVP_PKEY_get1_RSA(pkey))
                   : f.type == EVP_PKEY_DSA ? static_cast<void *>(EVP_PKEY_get1_DSA(pkey))
                   : f.type == EVP_PKEY_DH  ? static_cast<void *>(EVP_PKEY_get1_DH(pkey))
                                            : static_cast<void *>(EVP_PKEY_get1_EC_KEY(pkey));
    if (!record) ossl_raise(ePKeyError, nullptr);
    pkey_owner legacy(EVP_PKEY_new());
    // A successful assign moves the record's reference into legacy. On failure it is still ours
    // and has to be released by hand.
    if (!legacy || !EVP_PKEY_assign(legacy.get(), f.type, record)) {
        f.release(record);
        ossl_raise(ePKeyError, nullptr);
    }
    return legacy;
}

}  // namespace

// ---- helpers for the families and other parts ---------------------------------------

VALUE ossl_pkey_new(EVP_PKEY *pkey) {
    if (!pkey) ossl_raise(ePKeyError, "Cannot make new key from NULL.");
    // Takes the caller's reference at once, so an unsupported type raised below still frees the
    // key.
    pkey_owner given(pkey);
    const family &f = family_of(EVP_PKEY_get_base_id(pkey));
    // The object holds the rebuilt key, not the pointer passed in. given drops that reference on
    // return, so callers must not use their pointer afterwards unless they hold another reference.
    return pkey_wrap(*f.klass, legacy_key(pkey, f));
}

VALUE pkey_family_new(EVP_PKEY *key, int type) {
    const family &f = family_of(type);
    if (key) {
        // Checked before ossl_pkey_new takes the reference, so on this error the key has not been
        // consumed.
        if (EVP_PKEY_get_base_id(key) != type) kx_raise(kx_eTypeError, "%s", f.wrong_type);
        return ossl_pkey_new(key);
    }
    // Keeps the empty record owned until an object has it. A failed fresh gives null, which
    // pkey_instance answers with Qfalse, so both failures meet in the one check below.
    std::unique_ptr<void, void (*)(void *)> record(f.fresh(), f.release);
    VALUE obj = pkey_instance(*f.klass, type, record.get());
    if (!KTEST(obj)) ossl_raise(*f.error, nullptr);
    record.release();
    return obj;
}

// Reads a PEM private key only; unlike PKey.read it tries no DER or public forms.
VALUE ossl_pkey_new_from_file(VALUE filename) {
    kx_string_value(&filename);
    kx_check_safe_obj(filename);
    FILE *fp = std::fopen(kx_string_value_cstr(&filename), "r");
    if (!fp) ossl_raise(ePKeyError, "%s", std::strerror(errno));
    // Keeps the descriptor from leaking into a program started while the file is open.
    kx_fd_fix_cloexec(fileno(fp));
    EVP_PKEY *pkey = PEM_read_PrivateKey(fp, nullptr, ossl_pem_passwd_cb, nullptr);
    std::fclose(fp);
    if (!pkey) ossl_raise(ePKeyError, nullptr);
    return ossl_pkey_new(pkey);
}

EVP_PKEY *GetPKeyPtr(VALUE obj) {
    ossl_check_kind(obj, cPKey);
    return static_cast<EVP_PKEY *>(ossl_unwrap(obj, kUninitialised));
}

// Asks through the private? method, so the family's own answer decides, and only an exact true
// passes. The pointer stays owned by obj, so obj must outlive its use.
EVP_PKEY *GetPrivPKeyPtr(VALUE obj) {
    if (kx_funcall(obj, id_private_q, 0) != Qtrue) ossl_raise(kx_eArgError, "Private key is needed.");
    return GetPKeyPtr(obj);
}

// The extra reference keeps the EVP_PKEY alive after obj is collected; the caller must free it. It
// is the same key, not a copy, so a later pkey_replace on obj shows through it.
EVP_PKEY *DupPKeyPtr(VALUE obj) {
    EVP_PKEY *pkey = GetPKeyPtr(obj);
    EVP_PKEY_up_ref(pkey);
    return pkey;
}

EVP_PKEY *DupPrivPKeyPtr(VALUE obj) {
    EVP_PKEY *pkey = GetPrivPKeyPtr(obj);
    EVP_PKEY_up_ref(pkey);
    return pkey;
}

VALUE pkey_instance(VALUE klass, int type, void *record) {
    if (!record) return Qfalse;
    VALUE obj = pkey_object(klass);
    pkey_owner pkey(EVP_PKEY_new());
    // On failure the new EVP_PKEY is freed without the record, which stays with the caller. On
    // success the caller must let go of its own pointer, or the record is freed twice.
    if (!pkey || !EVP_PKEY_assign(pkey.get(), type, record)) return Qfalse;
    DATA_PTR(obj) = pkey.release();
    return obj;
}

// Also rejects a key made by the allocator alone, since its type is not set yet.
EVP_PKEY *pkey_of_family(VALUE self, int type, const char *name) {
    EVP_PKEY *pkey = static_cast<EVP_PKEY *>(ossl_unwrap(self, kUninitialised));
    if (EVP_PKEY_get_base_id(pkey) != type) kx_raise(kx_eRuntimeError, "THIS IS NOT A %s!", name);
    return pkey;
}

// Changes the EVP_PKEY in place, so its holders see the new record. Record pointers borrowed from
// it earlier may dangle afterwards.
void pkey_replace(VALUE self, int type, void *record, void (*release)(void *), VALUE error) {
    EVP_PKEY *pkey = static_cast<EVP_PKEY *>(ossl_unwrap(self, kUninitialised));
    if (!EVP_PKEY_assign(pkey, type, record)) {
        release(record);
        ossl_raise(error, nullptr);
    }
    // Cached components describe the old record; left in place, the next component write would
    // build them back into the key.
    pkey_components_forget(self);
}

bool pkey_marked_private(VALUE self) { return KTEST(kx_iv_get(self, kPrivateMark)); }
void pkey_mark_private(VALUE self, bool value) { kx_iv_set(self, kPrivateMark, value ? Qtrue : Qfalse); }

bio_owner pkey_input(VALUE arg) { return bio_owner(ossl_obj2bio(arg)); }

void pkey_rewind(BIO *bio) {
    (void)BIO_reset(bio);
    // Errors from a failed attempt would otherwise be reported against a later, unrelated call.
    ERR_clear_error();
}

// Takes the VALUE by address because the conversion may replace it. The caller must keep that
// VALUE alive while it uses the pointer.
const char *pkey_passphrase(VALUE *pass) { return NIL_P(*pass) ? nullptr : kx_string_value_cstr(pass); }

int pkey_no_passphrase(char *, int, int, void *) { return -1; }

const char *pkey_export_passphrase(VALUE cipher, VALUE *pass) {
    // A phrase without a cipher is ignored, and a cipher without a phrase also gives null.
    if (NIL_P(cipher) || NIL_P(*pass)) return nullptr;
    const char *phrase = kx_string_value_cstr(pass);
    // Counts bytes, not characters: "abc" raises and "abcd" passes.
    if (KSTRING_LEN(*pass) < 4)
        ossl_raise(eOSSLError, "OpenSSL requires passwords to be at least four characters long");
    return phrase;
}

bio_owner pkey_output(VALUE error) {
    bio_owner out(BIO_new(BIO_s_mem()));
    if (!out) ossl_raise(error, nullptr);
    return out;
}

// ---- generation ----------------------------------------------------------------------

namespace {

// One generation call's progress record; stop is set from another thread
// when generation runs outside the lock.
struct generate_progress {
    bool yield;
    // Atomic because ossl_generate_cb_stop may set it from another thread while the callback reads
    // it.
    std::atomic<bool> stop;
    // Nonzero once the block has raised or exited; pkey_generate uses it to resume that exit.
    int state;
};

VALUE yield_progress(VALUE arg) {
    auto *pn = reinterpret_cast<const int *>(arg);
    return kx_yield(kx_ary_new3(2, INT2NUM(pn[0]), INT2NUM(pn[1])));
}

// The library's progress report: the block sees it under protection, and
// any exit of the block abandons generation.
int ossl_generate_cb_2(int p, int n, BN_GENCB *cb) {
    auto *progress = static_cast<generate_progress *>(BN_GENCB_get_arg(cb));
    if (progress->yield) {
        int pn[2] = {p, n};
        int state = 0;
        // Without protection a raise would jump straight over the library's own frames and skip
        // their cleanup.
        kx_protect(yield_progress, reinterpret_cast<VALUE>(pn), &state);
        if (state) {
            progress->stop = true;
            progress->state = state;
        }
    }
    // Zero tells the library to give up. An interrupt is therefore noticed only at the next
    // progress report.
    return progress->stop ? 0 : 1;
}

void ossl_generate_cb_stop(void *arg) { static_cast<generate_progress *>(arg)->stop = true; }

struct blocking_run {
    pkey_generation *gen;
    BN_GENCB *cb;
    int result;
};

// Runs without the interpreter lock, so nothing reached from here may touch script objects. The
// callback keeps to this because yield is false on this path.
void *generate_without_lock(void *arg) {
    auto *run = static_cast<blocking_run *>(arg);
    run->result = run->gen->run(run->cb);
    return nullptr;
}

struct gencb_free {
    void operator()(BN_GENCB *cb) const { BN_GENCB_free(cb); }
};

}  // namespace

bool pkey_generate(pkey_generation &gen) {
    generate_progress progress{kx_block_given_p() != 0, false, 0};
    std::unique_ptr<BN_GENCB, gencb_free> cb(BN_GENCB_new());
    if (!cb) return false;
    BN_GENCB_set(cb.get(), ossl_generate_cb_2, &progress);
    blocking_run run{&gen, cb.get(), 0};
    // The block needs the interpreter, so the lock is kept when there is one; otherwise other
    // threads run during the search.
    if (progress.yield) run.result = gen.run(cb.get());
    else kx_thread_call_without_gvl(generate_without_lock, &run, ossl_generate_cb_stop, &progress);
    if (run.result != 1 && progress.state) {
        // The abandoned run leaves library errors queued, and the block's own exit is what the
        // caller should see.
        ERR_clear_error();
        kx_jump_tag(progress.state);
    }
    return run.result == 1;
}

// ---- methods -------------------------------------------------------------------------

namespace {

using key_reader = EVP_PKEY *(*)(BIO *, const char *);

EVP_PKEY *read_der_private(BIO *bio, const char *) { return d2i_PrivateKey_bio(bio, nullptr); }
EVP_PKEY *read_pem_private(BIO *bio, const char *pass) {
    return PEM_read_bio_PrivateKey(bio, nullptr, ossl_pem_passwd_cb, const_cast<char *>(pass));
}
EVP_PKEY *read_der_public(BIO *bio, const char *) { return d2i_PUBKEY_bio(bio, nullptr); }
EVP_PKEY *read_pem_public(BIO *bio, const char *pass) {
    return PEM_read_bio_PUBKEY(bio, nullptr, ossl_pem_passwd_cb, const_cast<char *>(pass));
}

// Private forms come before public ones. A PEM public key fails the first three readers and is
// read by the fourth, after three rewinds.
constexpr key_reader kReadOrder[] = {read_der_private, read_pem_private, read_der_public, read_pem_public};

VALUE ossl_pkey_new_from_data(int argc, const VALUE *argv, VALUE) {
    VALUE data, pass;
    kx_scan_args(argc, argv, "11", &data, &pass);
    const char *phrase = pkey_passphrase(&pass);
    bio_owner bio = pkey_input(data);
    EVP_PKEY *pkey = nullptr;
    for (size_t i = 0; i < std::size(kReadOrder) && !pkey; i++) {
        if (i) pkey_rewind(bio.get());
        pkey = kReadOrder[i](bio.get(), phrase);
    }
    // The stream is closed before the guards end, so data and pass stay alive for as long as the
    // stream and the phrase pointer are in use.
    bio.reset();
    KB_GC_GUARD(data);
    KB_GC_GUARD(pass);
    if (!pkey) ossl_raise(kx_eArgError, "Could not parse PKey");
    return ossl_pkey_new(pkey);
}

VALUE ossl_pkey_initialize(VALUE self) {
    // True only for the exact class, so subclasses can still reach this initialize.
    if (KTEST(kx_obj_is_instance_of(self, cPKey)))
        kx_raise(kx_eNotImpError, "OpenSSL::PKey::PKey is an abstract class.");
    return self;
}

// A digest context started with the digest argument and fed data.
std::unique_ptr<EVP_MD_CTX, md_ctx_free> digest_of(VALUE digest, VALUE data) {
    const EVP_MD *md = GetDigestPtr(digest);
    std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr) ||
        !EVP_DigestUpdate(ctx.get(), KSTRING_PTR(data), static_cast<size_t>(KSTRING_LEN(data))))
        ossl_raise(ePKeyError, nullptr);
    return ctx;
}

VALUE ossl_pkey_sign(VALUE self, VALUE digest, VALUE data) {
    if (kx_funcall(self, id_private_q, 0) != Qtrue) ossl_raise(kx_eArgError, "Private key is needed.");
    EVP_PKEY *pkey = static_cast<EVP_PKEY *>(ossl_unwrap(self, kUninitialised));
    kx_string_value(&data);
    auto ctx = digest_of(digest, data);
    // get_size is the upper bound for a signature. A 2048-bit RSA key gives 256, so 272 bytes are
    // reserved and the string is cut to the length EVP_SignFinal reports.
    VALUE sig = kx_str_new(nullptr, EVP_PKEY_get_size(pkey) + 16);
    unsigned int len = 0;
    if (!EVP_SignFinal(ctx.get(), reinterpret_cast<unsigned char *>(KSTRING_PTR(sig)), &len, pkey))
        ossl_raise(ePKeyError, nullptr);
    kx_str_set_len(sig, len);
    KB_GC_GUARD(data);
    return sig;
}

VALUE ossl_pkey_verify(VALUE self, VALUE digest, VALUE sig, VALUE data) {
    EVP_PKEY *pkey = static_cast<EVP_PKEY *>(ossl_unwrap(self, kUninitialised));
    kx_string_value(&sig);
    kx_string_value(&data);
    auto ctx = digest_of(digest, data);
    int ok = EVP_VerifyFinal(ctx.get(), reinterpret_cast<const unsigned char *>(KSTRING_PTR(sig)),
                             static_cast<unsigned int>(KSTRING_LEN(sig)), pkey);
    KB_GC_GUARD(sig);
    KB_GC_GUARD(data);
    if (ok == 1) return Qtrue;
    // Three outcomes: 1 is a match, 0 a mismatch and a negative value an error. Treating the
    // result as a plain boolean would turn errors into matches.
    if (ok < 0) ossl_raise(ePKeyError, nullptr);
    // A mismatch is an ordinary answer, so its queued errors are dropped before returning false.
    ERR_clear_error();
    return Qfalse;
}

}  // namespace

void Init_ossl_pkey() {
    kx_global_variable(&mPKey);
    kx_global_variable(&cPKey);
    kx_global_variable(&ePKeyError);
    mPKey = kx_define_module_under(mOSSL, "PKey");
    ePKeyError = kx_define_class_under(mPKey, "PKeyError", eOSSLError);
    cPKey = kx_define_class_under(mPKey, "PKey", kx_cObject);
    kx_define_module_function(mPKey, "read", KX_METHOD_FUNC(ossl_pkey_new_from_data), -1);
    kx_define_alloc_func(cPKey, ossl_pkey_alloc);
    kx_define_method(cPKey, "initialize", KX_METHOD_FUNC(ossl_pkey_initialize), 0);
    kx_define_method(cPKey, "sign", KX_METHOD_FUNC(ossl_pkey_sign), 2);
    kx_define_method(cPKey, "verify", KX_METHOD_FUNC(ossl_pkey_verify), 3);
    id_private_q = kx_intern("private?");
    // The family initialisers come last because they define their classes under mPKey and derive
    // them from cPKey and ePKeyError.
    Init_ossl_rsa();
    Init_ossl_dsa();
    Init_ossl_dh();
    Init_ossl_ec();
}
