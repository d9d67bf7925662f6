// OpenSSL::SSL::Session over one SSL_SESSION: the keys and parameters a
// later connection resumes with, read from a connected socket or from its
// PEM or DER form, compared by protocol version and id.
#include <openssl/pem.h>

#include <cstring>

#include "ossl_ssl.h"

// Each script object holds one counted reference to an SSL_SESSION in its data pointer, which
// stays null from allocation until initialize fills it. Sessions arrive either through initialize,
// from a socket or an encoded form, or through ossl_ssl_session_wrap for library code that already
// has one. The instance methods fetch the pointer through unwrap_session, while code handed an
// arbitrary value goes through GetSSLSession, which checks its class first. The setters write to
// the shared library record and then answer with what the matching getter reads back.
VALUE cSSLSession = Qnil, eSSLSession = Qnil;

namespace {

constexpr const char kUninitialised[] = "SSL Session wasn't initialized.";

// Drops the object's one reference; the record itself goes when the last holder lets go. An object
// that was never initialised passes null, which SSL_SESSION_free ignores.
void ossl_ssl_session_free(void *p) { SSL_SESSION_free(static_cast<SSL_SESSION *>(p)); }

VALUE ossl_ssl_session_alloc(VALUE klass) {
    return kx_data_object_alloc(klass, nullptr, nullptr, ossl_ssl_session_free);
}

// For self, whose class the method call has already settled; a value passed as an argument needs
// GetSSLSession instead.
SSL_SESSION *unwrap_session(VALUE self) { return static_cast<SSL_SESSION *>(ossl_unwrap(self, kUninitialised)); }

// Tries PEM first and then DER on the same stream, and returns null when neither parses, leaving
// the choice of error to the caller.
SSL_SESSION *read_session(VALUE source) {
    BIO *in = ossl_obj2bio(source);
    SSL_SESSION *sess = PEM_read_bio_SSL_SESSION(in, nullptr, nullptr, nullptr);
    if (!sess) {
        (void)BIO_reset(in);
        // The failed PEM attempt leaves entries in the thread's error queue, which would otherwise
        // be taken for the result of a later library call.
        ERR_clear_error();
        sess = d2i_SSL_SESSION_bio(in, nullptr);
    }
    BIO_free(in);
    // The stream may read straight from the string's bytes, so source has to stay reachable until
    // parsing is over.
    KB_GC_GUARD(source);
    return sess;
}

VALUE ossl_ssl_session_initialize(VALUE self, VALUE source) {
    // A second initialize would overwrite the pointer and leak the reference already held.
    if (DATA_PTR(self)) ossl_raise(eSSLSession, "SSL Session already initialized");
    SSL_SESSION *sess;
    if (kx_obj_class(source) == cSSLSocket) {
        SSL *ssl = static_cast<SSL *>(DATA_PTR(source));
        // SSL_get1_session returns a reference of our own, so the session outlives the socket it
        // came from. A socket with no connection yet and a connection without a session end in the
        // same error.
        if (!ssl || !(sess = SSL_get1_session(ssl))) ossl_raise(eSSLSession, "no session available");
    } else {
        sess = read_session(source);
        if (!sess) {
            ERR_clear_error();
            kx_raise(kx_eArgError, "unknown type");
        }
    }
    DATA_PTR(self) = sess;
    return self;
}

VALUE ossl_ssl_session_eq(VALUE self, VALUE other) {
    const SSL_SESSION *a = unwrap_session(self), *b = GetSSLSession(other);
    unsigned int alen, blen;
    const unsigned char *aid = SSL_SESSION_get_id(a, &alen), *bid = SSL_SESSION_get_id(b, &blen);
    // Lengths are compared before the bytes, so memcmp stays inside both ids: a 32-byte id against
    // a 16-byte one stops at alen == blen.
    bool equal = SSL_SESSION_get_protocol_version(a) == SSL_SESSION_get_protocol_version(b) && alen == blen &&
                 memcmp(aid, bid, alen) == 0;
    return equal ? Qtrue : Qfalse;
}

VALUE ossl_ssl_session_get_time(VALUE self) {
    long t = SSL_SESSION_get_time(unwrap_session(self));
    // A stored time of 0 is answered as nil, not as the epoch.
    if (t == 0) return Qnil;
    return kx_funcall(kx_cTime, kx_intern("at"), 1, LONG2NUM(t));
}

// A Time counts as its seconds; anything else must convert to an Integer.
long seconds_of(VALUE value) {
    // NUM2LONG is given the Time's whole seconds, so any fraction is dropped.
    if (kx_obj_class(value) == kx_cTime) value = kx_funcall(value, kx_intern("to_i"), 0);
    return NUM2LONG(value);
}

VALUE ossl_ssl_session_set_time(VALUE self, VALUE time) {
    SSL_SESSION *sess = unwrap_session(self);
    SSL_SESSION_set_time(sess, seconds_of(time));
    return ossl_ssl_session_get_time(self);
}

VALUE ossl_ssl_session_get_timeout(VALUE self) { return LONG2NUM(SSL_SESSION_get_timeout(unwrap_session(self))); }

VALUE ossl_ssl_session_set_timeout(VALUE self, VALUE timeout) {
    SSL_SESSION *sess = unwrap_session(self);
    SSL_SESSION_set_timeout(sess, NUM2LONG(timeout));
    return ossl_ssl_session_get_timeout(self);
}

VALUE ossl_ssl_session_get_id(VALUE self) {
    unsigned int len;
    const unsigned char *id = SSL_SESSION_get_id(unwrap_session(self), &len);
    return kx_str_new(reinterpret_cast<const char *>(id), len);
}

VALUE ossl_ssl_session_to_der(VALUE self) {
    SSL_SESSION *sess = unwrap_session(self);
    // The first pass only measures the encoding; the second writes it into a string of that size.
    int len = i2d_SSL_SESSION(sess, nullptr);
    if (len <= 0) ossl_raise(eSSLSession, "i2d_SSL_SESSION");
    VALUE str = kx_str_new(nullptr, len);
    auto *p = reinterpret_cast<unsigned char *>(KSTRING_PTR(str));
    // i2d_SSL_SESSION moves the pointer it is given past the last byte written, so it gets the
    // local p and the string's own pointer is untouched.
    int written = i2d_SSL_SESSION(sess, &p);
    kx_str_set_len(str, written > 0 && written <= len ? written : 0);
    return str;
}

// The text a writer puts into a memory stream.
VALUE write_to_string(VALUE self, int (*writer)(BIO *, const SSL_SESSION *)) {
    SSL_SESSION *sess = unwrap_session(self);
    BIO *out = BIO_new(BIO_s_mem());
    if (!out) ossl_raise(eSSLSession, "BIO_s_mem()");
    if (!writer(out, sess)) {
        // ossl_raise does not come back, so the stream has to be freed before it.
        BIO_free(out);
        ossl_raise(eSSLSession, "SSL_SESSION_print()");
    }
    return ossl_membio2str(out);
}

// Gives the PEM writer the exact signature that write_to_string takes.
int write_pem(BIO *out, const SSL_SESSION *sess) { return PEM_write_bio_SSL_SESSION(out, sess); }

VALUE ossl_ssl_session_to_pem(VALUE self) { return write_to_string(self, write_pem); }
VALUE ossl_ssl_session_to_text(VALUE self) { return write_to_string(self, SSL_SESSION_print); }

const kx_method_def ossl_ssl_session_methods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_ssl_session_initialize), 1},
    {"==", KX_METHOD_FUNC(ossl_ssl_session_eq), 1},
    {"time", KX_METHOD_FUNC(ossl_ssl_session_get_time), 0},
    {"time=", KX_METHOD_FUNC(ossl_ssl_session_set_time), 1},
    {"timeout", KX_METHOD_FUNC(ossl_ssl_session_get_timeout), 0},
    {"timeout=", KX_METHOD_FUNC(ossl_ssl_session_set_timeout), 1},
    {"id", KX_METHOD_FUNC(ossl_ssl_session_get_id), 0},
    {"to_der", KX_METHOD_FUNC(ossl_ssl_session_to_der), 0},
    {"to_pem", KX_METHOD_FUNC(ossl_ssl_session_to_pem), 0},
    {"to_text", KX_METHOD_FUNC(ossl_ssl_session_to_text), 0},
};

}  // namespace

SSL_SESSION *GetSSLSession(VALUE obj) {
    ossl_check_kind(obj, cSSLSession);
    return static_cast<SSL_SESSION *>(ossl_unwrap(obj, kUninitialised));
}

// Takes a reference of its own, so the caller keeps the one it had and must still release it. The
// count is raised after the allocation, so an allocation that raises leaves it unchanged. sess
// must not be null.
VALUE ossl_ssl_session_wrap(SSL_SESSION *sess) {
    VALUE obj = ossl_ssl_session_alloc(cSSLSession);
    SSL_SESSION_up_ref(sess);
    DATA_PTR(obj) = sess;
    return obj;
}

void Init_ossl_ssl_session() {
    kx_global_variable(&cSSLSession);
    kx_global_variable(&eSSLSession);
    // mSSL and eOSSLError must exist by now, and Session must be defined before the error class
    // nested in it.
    cSSLSession = kx_define_class_under(mSSL, "Session", kx_cObject);
    eSSLSession = kx_define_class_under(cSSLSession, "SessionError", eOSSLError);
    kx_define_alloc_func(cSSLSession, ossl_ssl_session_alloc);
    kx_define_methods(cSSLSession, ossl_ssl_session_methods, std::size(ossl_ssl_session_methods));
}
