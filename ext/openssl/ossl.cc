// openssl: library start-up, the OpenSSL module and its error machinery,
// the helpers every family shares, and Init_openssl last.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "ossl.h"

// Starts the OpenSSL extension and gives its families common helpers. Init_openssl prepares the
// library, the module, the error class and the shared variables below, then calls the family
// initialisers, which build on them. Failures go through ossl_make_error, which turns the
// library's error queue into one exception and leaves the queue empty. The other helpers convert
// between script objects and library buffers or streams, and let a script's block answer a pass
// phrase request without its exception passing through the library.
VALUE mOSSL = Qnil, eOSSLError = Qnil;
VALUE dOSSL = Qfalse;
ID ossl_s_to_der;
int ossl_verify_cb_idx = -1;

namespace {

// Counts the closing NUL, so a message holds at most 1023 bytes.
constexpr size_t kMessageSize = 1024;

// A passphrase block that keeps giving unusable answers is asked this many
// times more, then the library call fails as for a wrong passphrase.
constexpr int kPassphraseRetries = 3;

struct bio_free {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct crypto_free {
    void operator()(char *p) const { OPENSSL_free(p); }
};

}  // namespace

// ---- errors -------------------------------------------------------------------------

bool ossl_debug_on() { return dOSSL == Qtrue; }

// The formatted text and the library's reason are joined by a colon and a space; a null fmt gives
// the reason alone, and with neither the message is empty.
VALUE ossl_make_error(VALUE exc, const char *fmt, va_list args) {
    char buf[kMessageSize];
    // Peeking leaves the entry queued, so the debug listing below shows it too.
    unsigned long e = ERR_peek_last_error();
    int len = fmt ? kestrin_vsnprintf(buf, sizeof buf, fmt, args) : 0;
    if (len <= 0) {
        len = 0;
        buf[0] = '\0';
    }
    // Text that already fills the buffer gets no reason, as no room is left behind it.
    if (static_cast<size_t>(len) < sizeof buf && e) {
        const char *reason = ossl_debug_on() ? ERR_error_string(e, nullptr) : ERR_reason_error_string(e);
        if (!reason) reason = "";  // a reason code the library has no text for
        len += kestrin_snprintf(buf + len, sizeof buf - len, "%s%s", len ? ": " : "", reason);
    }
    if (ossl_debug_on())
        while (unsigned long q = ERR_get_error()) kx_warn("error on stack: %s", ERR_error_string(q, nullptr));
    ERR_clear_error();
    // The print functions report the length they wanted, not what fitted, so a cut message is
    // measured again.
    if (static_cast<size_t>(len) >= sizeof buf) len = static_cast<int>(std::strlen(buf));
    return kx_exc_new(exc, buf, len);
}

VALUE ossl_exc_new(VALUE exc, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VALUE err = ossl_make_error(exc, fmt, args);
    va_end(args);
    return err;
}

void ossl_raise(VALUE exc, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VALUE err = ossl_make_error(exc, fmt, args);
    // Closed before the raise, because kx_exc_raise does not return.
    va_end(args);
    kx_exc_raise(err);
}

void ossl_debug_trace(const char *unit, int line, const char *fmt, ...) {
    std::fputs("OSSL_DEBUG: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fprintf(stderr, " [%s:%d]\n", unit, line);
}

// ---- wrapping ---------------------------------------------------------------------

void *ossl_unwrap(VALUE obj, const char *uninitialised) {
    kx_check_type(obj, T_DATA);
    void *p = DATA_PTR(obj);
    // The text goes through %s so that a percent sign in it is not read as a format.
    if (!p) ossl_raise(kx_eRuntimeError, "%s", uninitialised);
    return p;
}

void ossl_check_kind(VALUE obj, VALUE klass) {
    if (!KTEST(kx_obj_is_kind_of(obj, klass)))
        ossl_raise(kx_eTypeError, "wrong argument (%s)! (Expected kind of %s)", kx_obj_classname(obj),
                   kx_class2name(klass));
}

// ---- pass phrases -----------------------------------------------------------------

namespace {

// Everything that may raise, from the block to the string conversion and the object check, sits in
// here so that kx_protect in ossl_pem_passwd_cb catches it.
VALUE ossl_pem_passwd_cb0(VALUE flag) {
    VALUE pass = kx_yield(flag);
    kx_string_value(&pass);
    kx_check_safe_obj(pass);
    return pass;
}

}  // namespace

// With neither a pass phrase nor a block the call fails as for a wrong
// pass phrase: the library's default would prompt on the terminal.
int ossl_pem_passwd_cb(char *buf, int max_len, int flag, void *pwd) {
    // A given pass phrase is copied by the library's default callback, and the block is not asked.
    if (pwd) return PEM_def_callback(buf, max_len, flag, pwd);
    if (!kx_block_given_p()) return -1;
    // Counts from 0 up to and including 3, so the block is asked four times at most.
    for (int ask = 0; ask <= kPassphraseRetries; ask++) {
        int state = 0;
        VALUE pass = kx_protect(ossl_pem_passwd_cb0, flag ? Qtrue : Qfalse, &state);
        if (state) {
            // The exception ends here: it is cleared and -1 reports the failure, as unwinding
            // through the library's C frames would skip their clean-up.
            kx_set_errinfo(Qnil);
            return -1;
        }
        long len = KSTRING_LEN(pass);
        if (len < 4) {
            kx_warning("password must be longer than 4 bytes");
            continue;
        }
        if (len > max_len) {
            kx_warning("password must be shorter then %d bytes", max_len - 1);
            continue;
        }
        // The length goes back as the result, so no NUL is added.
        std::memcpy(buf, KSTRING_PTR(pass), static_cast<size_t>(len));
        return static_cast<int>(len);
    }
    return -1;
}

// ---- DER and streams --------------------------------------------------------------

VALUE ossl_to_der(VALUE obj) {
    VALUE der = kx_funcall(obj, ossl_s_to_der, 0);
    kx_string_value(&der);
    return der;
}

VALUE ossl_to_der_if_possible(VALUE obj) { return kx_respond_to(obj, ossl_s_to_der) ? ossl_to_der(obj) : obj; }

BIO *ossl_obj2bio(VALUE obj) {
    BIO *bio;
    if (KX_TYPE(obj) == T_FILE) {
        kx_io_taint_check(obj);
        kx_io_t *fptr;
        GetOpenFile(obj, fptr);
        kx_io_check_readable(fptr);
        // The stream gets a descriptor of its own, so that freeing it leaves the script's IO open.
        int fd = kx_cloexec_dup(fptr->fd);
        if (fd < 0) kx_sys_fail(nullptr);
        kx_update_max_fd(fd);
        FILE *fp = fdopen(fd, "r");
        if (!fp) {
            // close may change errno, and the failure to report is that of fdopen.
            int saved = errno;
            close(fd);
            errno = saved;
            kx_sys_fail(nullptr);
        }
        // BIO_CLOSE hands fp to the BIO, and fd with it; if no BIO is made, fclose has to release
        // both.
        if (!(bio = BIO_new_fp(fp, BIO_CLOSE))) {
            std::fclose(fp);
            ossl_raise(eOSSLError, nullptr);
        }
    } else {
        kx_string_value(&obj);
        bio = BIO_new_mem_buf(KSTRING_PTR(obj), static_cast<int>(KSTRING_LEN(obj)));
        if (!bio) ossl_raise(eOSSLError, nullptr);
    }
    return bio;
}

VALUE ossl_membio2str(BIO *bio) {
    // mem belongs to the BIO, so its bytes are copied into the String before the owner frees the
    // stream on return.
    std::unique_ptr<BIO, bio_free> owned(bio);
    BUF_MEM *mem;
    BIO_get_mem_ptr(bio, &mem);
    return kx_str_new(mem->data, static_cast<long>(mem->length));
}

VALUE ossl_buf2str(char *buf, int len) {
    std::unique_ptr<char, crypto_free> owned(buf);
    return kx_str_new(buf, len);
}

// Each byte becomes two digits: the bytes AF 01 give "af01" and the length 4, which does not count
// the NUL.
int string2hex(const unsigned char *buf, int buf_len, char **hexbuf, int *hexbuf_len) {
    static const char hex[] = "0123456789abcdef";
    // Keeps twice buf_len within an int.
    if (buf_len < 0 || buf_len > INT_MAX / 2) return -1;
    int len = 2 * buf_len;
    if (hexbuf_len) *hexbuf_len = len;
    if (!hexbuf) return len;
    char *out = static_cast<char *>(OPENSSL_malloc(static_cast<size_t>(len) + 1));
    // *hexbuf keeps the start of the text while out walks on; after a failed allocation it is
    // null.
    if (!(*hexbuf = out)) return -1;
    for (int i = 0; i < buf_len; i++) {
        *out++ = hex[buf[i] >> 4];
        *out++ = hex[buf[i] & 0x0F];
    }
    *out = '\0';
    return len;
}

// ---- OpenSSL module functions ------------------------------------------------------

namespace {

VALUE ossl_fips_mode_set(VALUE, VALUE flag) {
    if (KTEST(flag)) ossl_raise(eOSSLError, "This version of OpenSSL does not support FIPS mode");
    return flag;
}

VALUE ossl_debug_get(VALUE) { return dOSSL; }

// The library's leak checker is not built into this library, so switching
// debugging only stores the flag and says so.
VALUE ossl_debug_set(VALUE, VALUE value) {
    // Only true itself turns debugging on: going from true to 1 stores 1 and reports OFF, while
    // going from nil to false prints nothing.
    VALUE old = dOSSL;
    dOSSL = value;
    if (value != old) {
        if (value == Qtrue) std::fputs("OSSL_DEBUG: IS NOW ON!\n", stderr);
        else if (old == Qtrue) std::fputs("OSSL_DEBUG: IS NOW OFF!\n", stderr);
    }
    return value;
}

// Removes what it reports, oldest first, so a second call straight after it gives an empty array.
VALUE ossl_get_errors(VALUE) {
    VALUE ary = kx_ary_new();
    while (unsigned long e = ERR_get_error()) kx_ary_push(ary, kx_str_new_cstr(ERR_error_string(e, nullptr)));
    return ary;
}

}  // namespace

extern "C" KX_EXPORT void Init_openssl(void) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The addresses are registered before the objects are stored, so the collector knows each one
    // from the start.
    kx_global_variable(&mOSSL);
    kx_global_variable(&eOSSLError);
    kx_global_variable(&dOSSL);
    mOSSL = kx_define_module("OpenSSL");
    kx_define_const(mOSSL, "VERSION", kx_str_new_cstr("1.1.0"));
    kx_define_const(mOSSL, "OPENSSL_VERSION", kx_str_new_cstr(OPENSSL_VERSION_TEXT));
    kx_define_const(mOSSL, "OPENSSL_VERSION_NUMBER", LONG2NUM(OPENSSL_VERSION_NUMBER));
    kx_define_const(mOSSL, "OPENSSL_FIPS", Qfalse);
    kx_define_module_function(mOSSL, "fips_mode=", KX_METHOD_FUNC(ossl_fips_mode_set), 1);
    eOSSLError = kx_define_class_under(mOSSL, "OpenSSLError", kx_eStandardError);
    // Has to follow the definition of eOSSLError, which the check below raises.
    ossl_verify_cb_idx = X509_STORE_CTX_get_ex_new_index(0, const_cast<char *>("ossl_verify_cb_idx"), nullptr,
                                                         nullptr, nullptr);
    if (ossl_verify_cb_idx < 0) ossl_raise(eOSSLError, "X509_STORE_CTX_get_ex_new_index");
    dOSSL = Qfalse;
    kx_define_module_function(mOSSL, "debug", KX_METHOD_FUNC(ossl_debug_get), 0);
    kx_define_module_function(mOSSL, "debug=", KX_METHOD_FUNC(ossl_debug_set), 1);
    kx_define_module_function(mOSSL, "errors", KX_METHOD_FUNC(ossl_get_errors), 0);
    // Interned before the families start, as ossl_to_der calls through it.
    ossl_s_to_der = kx_intern("to_der");

    Init_ossl_bn();
    Init_ossl_cipher();
    Init_ossl_config();
    Init_ossl_digest();
    Init_ossl_hmac();
    Init_ossl_ns_spki();
    Init_ossl_pkcs12();
    Init_ossl_pkcs7();
    Init_ossl_pkcs5();
    Init_ossl_pkey();
    Init_ossl_rand();
    Init_ossl_ssl();
    Init_ossl_x509();
    Init_ossl_ocsp();
    Init_ossl_engine();
    Init_ossl_asn1();
}
