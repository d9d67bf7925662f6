// OpenSSL::Cipher: symmetric encryption and decryption with any cipher the
// library knows, the key derivations of its era, and AES-GCM's additional
// data and tags.
#include <openssl/objects.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ossl.h"

namespace {

// Drives the library's EVP cipher interface through a context owned by each Cipher object.
// Allocation leaves the data pointer null; initialize or initialize_copy attaches the context, and
// the other instance methods reach it through GetCipher, which refuses one without an algorithm. A
// caller picks a direction, sets key and IV, feeds data through update and collects the rest with
// final. For AES-GCM the additional data goes in before the message; the tag is set before final
// when decrypting and read after final when encrypting.
VALUE cCipher = Qnil, eCipherError = Qnil;

constexpr const char kUninitialised[] = "Cipher not inititalized!";
constexpr const char kNoTag[] = "authentication tag not supported by this cipher";
constexpr int kKeyBuffer = EVP_MAX_KEY_LENGTH;  // 64 bytes, the largest key
constexpr int kIvBuffer = EVP_MAX_IV_LENGTH;    // 16 bytes, the largest IV
constexpr int kDefaultIterations = 2048;
constexpr int kDefaultTagLength = 16;
// A shorter tag leaves a decryption with almost no authentication.
constexpr long kShortestTag = 12;
// The salt and IV of the deprecated pass-phrase form of encrypt and decrypt.
constexpr const char kDefaultIv[] = "Quiet harbor lanterns!!";

void ossl_cipher_free(void *p) { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX *>(p)); }

// The data pointer stays null until a context is attached; EVP_CIPHER_CTX_free ignores null, so an
// object collected before that does no harm.
VALUE ossl_cipher_alloc(VALUE klass) { return kx_data_object_alloc(klass, nullptr, nullptr, ossl_cipher_free); }

// A fresh context, stored in obj before anything can fail.
EVP_CIPHER_CTX *cipher_context(VALUE obj) {
    auto *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) ossl_raise(eCipherError, nullptr);
    DATA_PTR(obj) = ctx;
    return ctx;
}

// The context of a Cipher with an algorithm; one whose initialize failed
// holds a context without one, which the library must not see.
EVP_CIPHER_CTX *GetCipher(VALUE obj) {
    auto *ctx = static_cast<EVP_CIPHER_CTX *>(ossl_unwrap(obj, kUninitialised));
    if (!EVP_CIPHER_CTX_get0_cipher(ctx)) ossl_raise(kx_eRuntimeError, kUninitialised);
    return ctx;
}

// A null cipher, key or IV leaves the context's present one in place, so callers pass only what
// changes. The mode is 1 to encrypt, 0 to decrypt and -1 to keep the direction already set.
void cipher_init(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key, const unsigned char *iv,
                 int mode) {
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, mode) != 1) ossl_raise(eCipherError, nullptr);
}

// True for AES-GCM at its three key sizes alone. Other modes with a tag, such as CCM, get false,
// so auth_data= and the auth_tag methods refuse them.
bool is_authenticated(EVP_CIPHER_CTX *ctx) {
    switch (EVP_CIPHER_CTX_get_nid(ctx)) {
    case NID_aes_128_gcm:
    case NID_aes_192_gcm:
    case NID_aes_256_gcm: return true;
    default: return false;
    }
}

const unsigned char *bytes(VALUE str) { return reinterpret_cast<const unsigned char *>(KSTRING_PTR(str)); }

VALUE ossl_cipher_initialize(VALUE self, VALUE name) {
    kx_string_value(&name);
    kx_check_type(self, T_DATA);
    // The context is attached before the name is looked up, so a second initialize is refused even
    // when the first one failed on an unknown name.
    if (DATA_PTR(self)) ossl_raise(kx_eRuntimeError, "Cipher already inititalized!");
    EVP_CIPHER_CTX *ctx = cipher_context(self);
    const char *cname = kx_string_value_cstr(&name);
    const EVP_CIPHER *cipher = EVP_get_cipherbyname(cname);
    if (!cipher) ossl_raise(kx_eRuntimeError, "unsupported cipher algorithm (%s)", cname);
    // Until a key is set the cipher works on a defined, all-zero key.
    unsigned char key[kKeyBuffer] = {};
    cipher_init(ctx, cipher, key, nullptr, -1);
    return self;
}

// Copies the whole state of other, with its key, IV and any buffered partial block, after which
// the two objects proceed independently.
VALUE ossl_cipher_copy(VALUE self, VALUE other) {
    kx_check_frozen(self);
    if (self == other) return self;
    kx_check_type(self, T_DATA);
    auto *ctx = static_cast<EVP_CIPHER_CTX *>(DATA_PTR(self));
    if (!ctx) ctx = cipher_context(self);
    ossl_check_kind(other, cCipher);
    if (EVP_CIPHER_CTX_copy(ctx, GetCipher(other)) != 1) ossl_raise(eCipherError, nullptr);
    return self;
}

struct cipher_names {
    std::vector<std::string> names;
    bool failed = false;
};

VALUE ossl_s_ciphers(VALUE) {
    cipher_names found;
    // The callback runs inside the library: it only collects, and the
    // Strings are made once the library has returned.
    OBJ_NAME_do_all_sorted(
        OBJ_NAME_TYPE_CIPHER_METH,
        [](const OBJ_NAME *name, void *arg) {
            auto *found = static_cast<cipher_names *>(arg);
            // A C++ exception must not unwind through the library's C frames, so a failed
            // allocation is only noted here.
            try {
                found->names.emplace_back(name->name);
            } catch (...) {
                found->failed = true;
            }
        },
        &found);
    if (found.failed) kx_raise(kx_eNoMemError, "failed to allocate memory");
    VALUE ary = kx_ary_new();
    for (const std::string &n : found.names) kx_ary_push(ary, kx_str_new(n.data(), static_cast<long>(n.size())));
    return ary;
}

// Algorithm, key and direction stay, while a buffered partial block is dropped. In CBC the next
// message starts again from the IV last set.
VALUE ossl_cipher_reset(VALUE self) {
    cipher_init(GetCipher(self), nullptr, nullptr, nullptr, -1);
    return self;
}

VALUE cipher_direction(int argc, const VALUE *argv, VALUE self, int mode) {
    VALUE pass, init_v;
    if (kx_scan_args(argc, argv, "02", &pass, &init_v) == 0) {
        cipher_init(GetCipher(self), nullptr, nullptr, nullptr, mode);
        return self;
    }
    const char *cname = kx_class2name(kx_obj_class(self));
    kx_warn("arguments for %s#encrypt and %s#decrypt were deprecated; use %s#pkcs5_keyivgen to derive key and IV",
            cname, cname, cname);
    kx_string_value(&pass);
    EVP_CIPHER_CTX *ctx = GetCipher(self);
    // The zeros pad a short IV: three bytes given are followed by 13 zero bytes. The buffer serves
    // twice below, its first 8 bytes as the salt, since EVP_BytesToKey reads 8, and the whole as
    // the IV.
    unsigned char iv[kIvBuffer] = {}, key[kKeyBuffer];
    if (NIL_P(init_v)) {
        std::memcpy(iv, kDefaultIv, sizeof iv);
    } else {
        kx_string_value(&init_v);
        std::memcpy(iv, KSTRING_PTR(init_v), std::min<size_t>(sizeof iv, static_cast<size_t>(KSTRING_LEN(init_v))));
    }
    // The null last argument discards the IV that the derivation could also yield.
    EVP_BytesToKey(EVP_CIPHER_CTX_get0_cipher(ctx), EVP_md5(), iv, bytes(pass), static_cast<int>(KSTRING_LEN(pass)),
                   1, key, nullptr);
    cipher_init(ctx, nullptr, key, iv, mode);
    OPENSSL_cleanse(key, sizeof key);
    KB_GC_GUARD(pass);
    return self;
}

VALUE ossl_cipher_encrypt(int argc, const VALUE *argv, VALUE self) { return cipher_direction(argc, argv, self, 1); }
VALUE ossl_cipher_decrypt(int argc, const VALUE *argv, VALUE self) { return cipher_direction(argc, argv, self, 0); }

// Derives key and IV together from the pass-phrase and sets both, leaving the direction alone.
// AES-256-CBC needs 32 + 16 = 48 bytes, which with MD5 takes three digests of 16 bytes, each
// rehashed until the iteration count is reached.
VALUE ossl_cipher_pkcs5_keyivgen(int argc, const VALUE *argv, VALUE self) {
    VALUE vpass, vsalt, viter, vdigest;
    kx_scan_args(argc, argv, "13", &vpass, &vsalt, &viter, &vdigest);
    kx_string_value(&vpass);
    const unsigned char *salt = nullptr;
    if (!NIL_P(vsalt)) {
        kx_string_value(&vsalt);
        // EVP_BytesToKey is given no salt length and reads 8 bytes, so a shorter String would be
        // read past its end.
        if (KSTRING_LEN(vsalt) != PKCS5_SALT_LEN) ossl_raise(eCipherError, "salt must be an 8-octet string");
        salt = bytes(vsalt);
    }
    int iterations = NIL_P(viter) ? kDefaultIterations : NUM2INT(viter);
    const EVP_MD *digest = NIL_P(vdigest) ? EVP_md5() : GetDigestPtr(vdigest);
    EVP_CIPHER_CTX *ctx = GetCipher(self);
    unsigned char key[kKeyBuffer], iv[kIvBuffer];
    EVP_BytesToKey(EVP_CIPHER_CTX_get0_cipher(ctx), digest, salt, bytes(vpass), static_cast<int>(KSTRING_LEN(vpass)),
                   iterations, key, iv);
    // Calls the library directly, not through cipher_init, so that key and IV are wiped before a
    // failure is raised.
    int ok = EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, -1);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    KB_GC_GUARD(vpass);
    KB_GC_GUARD(vsalt);
    if (ok != 1) ossl_raise(eCipherError, nullptr);
    return Qnil;
}

// Returns what the library could complete, perhaps an empty String, since a partial block is held
// for the next call. In GCM decryption these bytes stay unverified until final succeeds.
VALUE ossl_cipher_update(int argc, const VALUE *argv, VALUE self) {
    VALUE data, str;
    kx_scan_args(argc, argv, "11", &data, &str);
    kx_string_value(&data);
    long in_len = KSTRING_LEN(data);
    if (in_len == 0) kx_raise(kx_eArgError, "data must not be empty");
    EVP_CIPHER_CTX *ctx = GetCipher(self);
    int block = EVP_CIPHER_CTX_get_block_size(ctx);
    // Bytes held from earlier calls can make the output longer than the input, so one block of
    // room is added and the sum must fit an int. With 16-byte blocks, 15 held and 17 given write
    // 32, within the 33 reserved.
    if (in_len > INT_MAX - block) kx_raise(kx_eRangeError, "data too big to make output buffer: %ld bytes", in_len);
    long out_len = in_len + block;
    if (NIL_P(str)) {
        str = kx_str_new(nullptr, out_len);
    } else {
        kx_string_value(&str);
        kx_str_resize(str, out_len);
    }
    int written = 0;
    if (!EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(KSTRING_PTR(str)), &written, bytes(data),
                          static_cast<int>(in_len)))
        ossl_raise(eCipherError, nullptr);
    kx_str_set_len(str, written);
    KB_GC_GUARD(data);
    return str;
}

// Ends the message. If 20 bytes went into an AES-CBC encryption, update returned 16, and the 4
// held back are padded with 12 to give one last block here. In decryption, bad padding or a GCM
// tag that does not match raises CipherError.
VALUE ossl_cipher_final(VALUE self) {
    EVP_CIPHER_CTX *ctx = GetCipher(self);
    VALUE str = kx_str_new(nullptr, EVP_CIPHER_CTX_get_block_size(ctx));
    int written = 0;
    if (!EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(KSTRING_PTR(str)), &written))
        ossl_raise(eCipherError, nullptr);
    kx_str_set_len(str, written);
    return str;
}

// Gives the library's short name, whatever spelling initialize received: aes-128-cbc comes back as
// AES-128-CBC.
VALUE ossl_cipher_name(VALUE self) { return kx_str_new_cstr(OBJ_nid2sn(EVP_CIPHER_CTX_get_nid(GetCipher(self)))); }

// key= and iv=: a String at least as long as the context needs; the rest
// of a longer one is not read.
VALUE set_key_or_iv(VALUE self, VALUE value, bool is_key) {
    kx_string_value(&value);
    EVP_CIPHER_CTX *ctx = GetCipher(self);
    // Lengths come from the context, so key_len= has to precede key=. AES-256-CBC needs 32 bytes
    // of key and 16 of IV; ECB needs no IV, so any String passes.
    int need = is_key ? EVP_CIPHER_CTX_get_key_length(ctx) : EVP_CIPHER_CTX_get_iv_length(ctx);
    if (KSTRING_LEN(value) < need) ossl_raise(eCipherError, is_key ? "key length too short" : "iv length too short");
    cipher_init(ctx, nullptr, is_key ? bytes(value) : nullptr, is_key ? nullptr : bytes(value), -1);
    return value;
}

VALUE ossl_cipher_set_key(VALUE self, VALUE key) { return set_key_or_iv(self, key, true); }
VALUE ossl_cipher_set_iv(VALUE self, VALUE iv) { return set_key_or_iv(self, iv, false); }

// The null output buffer marks the bytes as authenticated but not encrypted. GCM takes them only
// once key and IV are set and before the first byte of the message.
VALUE ossl_cipher_set_auth_data(VALUE self, VALUE data) {
    kx_string_value(&data);
    EVP_CIPHER_CTX *ctx = GetCipher(self);
    // Additional data with no output buffer is valid only for an authenticated cipher.
    if (!is_authenticated(ctx)) ossl_raise(eCipherError, kNoTag);
    int written;
    if (KSTRING_LEN(data) > INT_MAX ||
        !EVP_CipherUpdate(ctx, nullptr, &written, bytes(data), static_cast<int>(KSTRING_LEN(data))))
        ossl_raise(eCipherError, "couldn't set additional authenticated data");
    return data;
}

// Reads the tag an encryption computed, so it works only after final. A length below 16 returns
// the leading bytes of the tag.
VALUE ossl_cipher_get_auth_tag(int argc, const VALUE *argv, VALUE self) {
    VALUE vlen;
    int len = kx_scan_args(argc, argv, "01", &vlen) == 1 ? NUM2INT(vlen) : kDefaultTagLength;
    EVP_CIPHER_CTX *ctx = GetCipher(self);
    if (!is_authenticated(ctx)) ossl_raise(eCipherError, kNoTag);
    if (len <= 0 || len > EVP_GCM_TLS_TAG_LEN) ossl_raise(eCipherError, "retrieving the authentication tag failed");
    unsigned char tag[EVP_GCM_TLS_TAG_LEN];
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, len, tag))
        ossl_raise(eCipherError, "retrieving the authentication tag failed");
    return kx_str_new(reinterpret_cast<char *>(tag), len);
}

// Gives a decryption the tag that final will compare with the computed one, so it has to come
// before final. The library refuses it in a context set to encrypt.
VALUE ossl_cipher_set_auth_tag(VALUE self, VALUE vtag) {
    kx_string_value(&vtag);
    EVP_CIPHER_CTX *ctx = GetCipher(self);
    if (!is_authenticated(ctx)) ossl_raise(eCipherError, kNoTag);
    long len = KSTRING_LEN(vtag);
    if (len < kShortestTag || len > EVP_GCM_TLS_TAG_LEN)
        ossl_raise(eCipherError, "authentication tag must be %ld to %d bytes", kShortestTag, EVP_GCM_TLS_TAG_LEN);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(len), KSTRING_PTR(vtag)))
        ossl_raise(eCipherError, "unable to set GCM tag");
    return vtag;
}

VALUE ossl_cipher_is_authenticated(VALUE self) { return is_authenticated(GetCipher(self)) ? Qtrue : Qfalse; }

// Succeeds only for a cipher of variable key length, or when the length is the one already in
// force.
VALUE ossl_cipher_set_key_length(VALUE self, VALUE key_length) {
    int len = NUM2INT(key_length);
    if (EVP_CIPHER_CTX_set_key_length(GetCipher(self), len) != 1) ossl_raise(eCipherError, nullptr);
    return key_length;
}

const EVP_CIPHER *cipher_of(VALUE self) { return EVP_CIPHER_CTX_get0_cipher(GetCipher(self)); }

VALUE ossl_cipher_key_length(VALUE self) { return INT2FIX(EVP_CIPHER_get_key_length(cipher_of(self))); }
VALUE ossl_cipher_iv_length(VALUE self) { return INT2FIX(EVP_CIPHER_get_iv_length(cipher_of(self))); }
VALUE ossl_cipher_block_size(VALUE self) { return INT2FIX(EVP_CIPHER_get_block_size(cipher_of(self))); }

// Zero switches padding off; final then raises if a block cipher's input was not a whole number of
// blocks.
VALUE ossl_cipher_set_padding(VALUE self, VALUE padding) {
    int pad = NUM2INT(padding);
    if (EVP_CIPHER_CTX_set_padding(GetCipher(self), pad) != 1) ossl_raise(eCipherError, nullptr);
    return padding;
}

}  // namespace

// The pointer is borrowed from the context of obj and is not the caller's to free.
const EVP_CIPHER *GetCipherPtr(VALUE obj) {
    ossl_check_kind(obj, cCipher);
    return EVP_CIPHER_CTX_get0_cipher(GetCipher(obj));
}

// Sets the algorithm but no key. The object owns the context before cipher_init can raise, so a
// failure leaves nothing without an owner.
VALUE ossl_cipher_new(const EVP_CIPHER *cipher) {
    VALUE obj = ossl_cipher_alloc(cCipher);
    cipher_init(cipher_context(obj), cipher, nullptr, nullptr, -1);
    return obj;
}

void Init_ossl_cipher() {
    kx_global_variable(&cCipher);
    kx_global_variable(&eCipherError);
    cCipher = kx_define_class_under(mOSSL, "Cipher", kx_cObject);
    eCipherError = kx_define_class_under(cCipher, "CipherError", eOSSLError);
    kx_define_alloc_func(cCipher, ossl_cipher_alloc);
    kx_define_method(cCipher, "initialize_copy", KX_METHOD_FUNC(ossl_cipher_copy), 1);
    kx_define_module_function(cCipher, "ciphers", KX_METHOD_FUNC(ossl_s_ciphers), 0);
    // The number is the count of arguments after self; -1 marks functions that take argc and argv
    // and parse them with kx_scan_args.
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_cipher_initialize), 1},
        {"reset", KX_METHOD_FUNC(ossl_cipher_reset), 0},
        {"encrypt", KX_METHOD_FUNC(ossl_cipher_encrypt), -1},
        {"decrypt", KX_METHOD_FUNC(ossl_cipher_decrypt), -1},
        {"pkcs5_keyivgen", KX_METHOD_FUNC(ossl_cipher_pkcs5_keyivgen), -1},
        {"update", KX_METHOD_FUNC(ossl_cipher_update), -1},
        {"final", KX_METHOD_FUNC(ossl_cipher_final), 0},
        {"name", KX_METHOD_FUNC(ossl_cipher_name), 0},
        {"key=", KX_METHOD_FUNC(ossl_cipher_set_key), 1},
        {"auth_data=", KX_METHOD_FUNC(ossl_cipher_set_auth_data), 1},
        {"auth_tag=", KX_METHOD_FUNC(ossl_cipher_set_auth_tag), 1},
        {"auth_tag", KX_METHOD_FUNC(ossl_cipher_get_auth_tag), -1},
        {"authenticated?", KX_METHOD_FUNC(ossl_cipher_is_authenticated), 0},
        {"key_len=", KX_METHOD_FUNC(ossl_cipher_set_key_length), 1},
        {"key_len", KX_METHOD_FUNC(ossl_cipher_key_length), 0},
        {"iv=", KX_METHOD_FUNC(ossl_cipher_set_iv), 1},
        {"iv_len", KX_METHOD_FUNC(ossl_cipher_iv_length), 0},
        {"block_size", KX_METHOD_FUNC(ossl_cipher_block_size), 0},
        {"padding=", KX_METHOD_FUNC(ossl_cipher_set_padding), 1},
    };
    kx_define_methods(cCipher, methods, std::size(methods));
}
