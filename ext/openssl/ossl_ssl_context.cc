// OpenSSL::SSL::SSLContext over one SSL_CTX: script-settable attributes
// that setup applies to the library context in a fixed order before the
// context is frozen, the protocol method table, ciphers and the session
// cache.
#include <cstring>
#include <string_view>

#include "ossl_pkey.h"
#include "ossl_ssl.h"
#include "ossl_x509.h"

// Wraps one SSL_CTX in a script object whose attributes are plain instance variables until setup
// copies them into the library context. Allocation creates the SSL_CTX, initialize sets the
// attributes to nil and may choose a protocol method, and the script then assigns what it wants.
// ossl_sslctx_setup applies everything, installs the library callbacks and freezes the object; a
// later call returns nil at once. Protocol version, ciphers and session cache settings bypass the
// attributes and act on the SSL_CTX directly. Methods that can make the library drop a session
// re-raise what the remove callback recorded.
VALUE cSSLContext = Qnil;

namespace {

constexpr const char kUninitialised[] = "SSL_CTX is not initialized.";

// In the order initialize sets them to nil.
constexpr const char *kAttributes[] = {
    "cert", "key", "client_ca", "ca_file", "ca_path", "timeout", "verify_mode", "verify_depth",
    "renegotiation_cb", "verify_callback", "options", "cert_store", "extra_chain_cert", "client_cert_cb",
    "tmp_dh_callback", "session_id_context", "session_get_cb", "session_new_cb", "session_remove_cb",
    "servername_cb", "npn_protocols", "npn_select_cb",
};

// The protocol methods ssl_version= picks from.  The library is built
// without SSLv2 and SSLv3: their rows keep their names and are refused.
struct ssl_method_row {
    // Matched in full by ssl_version= and also listed in the METHODS constant.
    const char *name;
    // Null marks a name that is recognised but refused with SSLError, whereas an unknown name
    // gives ArgumentError.
    const SSL_METHOD *(*method)();
};
// The SSLv23 names stand for the version-flexible TLS methods, which negotiate the protocol
// version; the TLSv1 names each fix a single version.
constexpr ssl_method_row kMethods[] = {
    {"TLSv1", TLSv1_method},
    {"TLSv1_server", TLSv1_server_method},
    {"TLSv1_client", TLSv1_client_method},
    {"TLSv1_2", TLSv1_2_method},
    {"TLSv1_2_server", TLSv1_2_server_method},
    {"TLSv1_2_client", TLSv1_2_client_method},
    {"TLSv1_1", TLSv1_1_method},
    {"TLSv1_1_server", TLSv1_1_server_method},
    {"TLSv1_1_client", TLSv1_1_client_method},
    {"SSLv2", nullptr},
    {"SSLv2_server", nullptr},
    {"SSLv2_client", nullptr},
    {"SSLv3", nullptr},
    {"SSLv3_server", nullptr},
    {"SSLv3_client", nullptr},
    {"SSLv23", TLS_method},
    {"SSLv23_server", TLS_server_method},
    {"SSLv23_client", TLS_client_method},
};

// Pairs a key of the statistics hash with the SSL_CTX_ctrl command that reads its counter.
struct session_cache_stat {
    const char *name;
    int ctrl;
};
constexpr session_cache_stat kCacheStats[] = {
    {"cache_num", SSL_CTRL_SESS_NUMBER},
    {"connect", SSL_CTRL_SESS_CONNECT},
    {"connect_good", SSL_CTRL_SESS_CONNECT_GOOD},
    {"connect_renegotiate", SSL_CTRL_SESS_CONNECT_RENEGOTIATE},
    {"accept", SSL_CTRL_SESS_ACCEPT},
    {"accept_good", SSL_CTRL_SESS_ACCEPT_GOOD},
    {"accept_renegotiate", SSL_CTRL_SESS_ACCEPT_RENEGOTIATE},
    {"cache_hits", SSL_CTRL_SESS_HIT},
    {"cb_hits", SSL_CTRL_SESS_CB_HIT},
    {"cache_misses", SSL_CTRL_SESS_MISSES},
    {"cache_full", SSL_CTRL_SESS_CACHE_FULL},
    {"timeouts", SSL_CTRL_SESS_TIMEOUTS},
};

void ossl_sslctx_free(void *p) {
    ossl_ssl_freeing_guard guard;  // flushing the cache must not call the script
    SSL_CTX_free(static_cast<SSL_CTX *>(p));
}

VALUE ossl_sslctx_alloc(VALUE klass) {
    // The object is made first, with a null pointer, so that a failure to allocate it cannot
    // strand a library context that has no owner.
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_sslctx_free);
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (!ctx) ossl_raise(eSSLError, "SSL_CTX_new");
    // Partial writes let SSL_write return once some of the data is sent, so writers must expect a
    // count below what they asked for. Releasing buffers saves memory on idle connections.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
    DATA_PTR(obj) = ctx;
    return obj;
}

VALUE attr(VALUE self, const char *name) {
    // The longest attribute, session_id_context, needs 20 bytes with the @ and the terminator. A
    // name too long for the buffer would be cut by snprintf and read a different variable, so keep
    // this size and the one in initialize in step with kAttributes.
    char ivar[32];
    snprintf(ivar, sizeof(ivar), "@%s", name);
    return kx_iv_get(self, ivar);
}

VALUE ossl_sslctx_set_ssl_version(VALUE self, VALUE version) {
    SSL_CTX *ctx = GetSSLCTX(self);
    VALUE name = SYMBOL_P(version) ? kx_sym_to_s(version) : version;
    kx_string_value(&name);
    // The view carries the length, so comparison is exact: "TLSv1" does not match the "TLSv1_2"
    // row, and a name with an embedded zero byte matches none.
    std::string_view text(KSTRING_PTR(name), static_cast<size_t>(KSTRING_LEN(name)));
    for (const ssl_method_row &row : kMethods) {
        if (text != row.name) continue;
        if (!row.method) ossl_raise(eSSLError, "SSL_CTX_set_ssl_version: %s is not supported by this library", row.name);
        // Changes the method of the existing SSL_CTX, so settings already made on it are not lost
        // by building a new one.
        if (SSL_CTX_set_ssl_version(ctx, row.method()) != 1) ossl_raise(eSSLError, "SSL_CTX_set_ssl_version");
        return version;
    }
    kx_raise(kx_eArgError, "unknown SSL method `%.*s'.", static_cast<int>(text.size()), text.data());
}

VALUE ossl_sslctx_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE version;
    kx_scan_args(argc, argv, "01", &version);
    // Gives every attribute a defined nil value, which setup reads as "not set".
    for (const char *name : kAttributes) {
        char ivar[32];
        snprintf(ivar, sizeof(ivar), "@%s", name);
        kx_iv_set(self, ivar, Qnil);
    }
    // The version is not kept as an attribute; it goes straight to the SSL_CTX, with the same
    // checks and errors as ssl_version=.
    if (!NIL_P(version)) ossl_sslctx_set_ssl_version(self, version);
    return self;
}

VALUE ossl_sslctx_get_ciphers(VALUE self) {
    kx_check_type(self, T_DATA);
    auto *ctx = static_cast<SSL_CTX *>(DATA_PTR(self));
    // Reading from an uninitialised context only warns and gives nil, while ciphers= raises in the
    // same state.
    if (!ctx) {
        kx_warning("SSL_CTX is not initialized.");
        return Qnil;
    }
    STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(ctx);
    VALUE ary = kx_ary_new();
    for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); i++)
        kx_ary_push(ary, ossl_ssl_cipher_to_ary(sk_SSL_CIPHER_value(ciphers, i)));
    return ary;
}

VALUE ossl_sslctx_set_ciphers(VALUE self, VALUE value) {
    kx_check_frozen(self);
    // nil leaves the current cipher list untouched.
    if (NIL_P(value)) return value;
    VALUE list = value;
    if (KX_TYPE_P(value, T_ARRAY)) {
        list = kx_str_new(nullptr, 0);
        for (long i = 0; i < KARRAY_LEN(value); i++) {
            VALUE entry = kx_ary_entry(value, i);
            // Accepts the rows that the ciphers method returns, whose first element is the name.
            // For example, [["AES128-SHA", ...], "AES256-SHA"] becomes "AES128-SHA:AES256-SHA".
            if (KX_TYPE_P(entry, T_ARRAY)) entry = kx_ary_entry(entry, 0);
            if (i > 0) kx_str_cat(list, ":", 1);
            kx_str_append(list, kx_obj_as_string(entry));
        }
    } else {
        kx_string_value(&list);
    }
    kx_check_type(self, T_DATA);
    auto *ctx = static_cast<SSL_CTX *>(DATA_PTR(self));
    if (!ctx) ossl_raise(eSSLError, kUninitialised);
    // Fails when the string selects no cipher at all; unknown names beside known ones are skipped
    // by the library. TLS 1.3 suites are not governed by this list.
    if (!SSL_CTX_set_cipher_list(ctx, kx_string_value_cstr(&list))) ossl_raise(eSSLError, "SSL_CTX_set_cipher_list");
    return value;
}

VALUE add_extra_chain_cert(VALUE cert, VALUE self, int, const VALUE *, VALUE) {
    // On success the library takes over this reference without adding one, so it must be a
    // duplicate and not the Certificate object's own. It is freed here only when the library
    // refused it.
    X509 *x509 = DupX509CertPtr(cert);
    if (!SSL_CTX_add_extra_chain_cert(GetSSLCTX(self), x509)) {
        X509_free(x509);
        ossl_raise(eSSLError, nullptr);
    }
    return Qnil;
}

VALUE append_npn_protocol(VALUE name, VALUE encoded, int, const VALUE *, VALUE) {
    kx_check_type(name, T_STRING);
    long len = KSTRING_LEN(name);
    // A length must fit one byte, and a zero length would read as the end of the list in
    // npn_protocol_list.
    if (len < 1 || len > 255) ossl_raise(eSSLError, "Advertised protocol must have length 1..255");
    char prefix = static_cast<char>(len);
    // Builds the wire form by appending to the shared string: "h2" then "http/1.1" gives the byte
    // 2, h2, the byte 8, http/1.1.
    kx_str_cat(encoded, &prefix, 1);
    kx_str_cat(encoded, KSTRING_PTR(name), len);
    return Qnil;
}

void add_client_ca(SSL_CTX *ctx, VALUE cert) {
    // The library takes only the subject name from the certificate, so a borrowed pointer is
    // enough.
    if (!SSL_CTX_add_client_CA(ctx, GetX509CertPtr(cert))) ossl_raise(eSSLError, "SSL_CTX_add_client_CA");
}

// A context's options come from the library's bits: the attribute as the
// low 32 bits of its value, or the library's OP_ALL.
uint64_t options_of(VALUE options) {
    if (NIL_P(options)) return SSL_OP_ALL;
    // Undoes the signed form in which the OP_ constants are defined: -2147483648 sign-extends to
    // 64 bits, and the mask leaves 0x80000000.
    return static_cast<uint64_t>(NUM2LONG(options)) & 0xFFFFFFFFu;
}

VALUE ossl_sslctx_session_add(VALUE self, VALUE session) {
    // Returns 0 if this very session is cached already, which becomes false. Adding to a full
    // cache can evict another session and so run the remove callback.
    int ok = SSL_CTX_add_session(GetSSLCTX(self), GetSSLSession(session));
    ossl_ssl_raise_recorded();
    return ok == 1 ? Qtrue : Qfalse;
}

VALUE ossl_sslctx_session_remove(VALUE self, VALUE session) {
    // Runs the remove callback when the session was in the cache, so its exception is re-raised
    // before the result is returned.
    int ok = SSL_CTX_remove_session(GetSSLCTX(self), GetSSLSession(session));
    ossl_ssl_raise_recorded();
    return ok == 1 ? Qtrue : Qfalse;
}

VALUE ossl_sslctx_get_session_cache_mode(VALUE self) {
    return LONG2NUM(SSL_CTX_get_session_cache_mode(GetSSLCTX(self)));
}

VALUE ossl_sslctx_set_session_cache_mode(VALUE self, VALUE mode) {
    // Replaces the whole mode, so flags must be combined by the caller, as in SESSION_CACHE_SERVER
    // | SESSION_CACHE_NO_INTERNAL.
    SSL_CTX_set_session_cache_mode(GetSSLCTX(self), NUM2LONG(mode));
    return mode;
}

VALUE ossl_sslctx_get_session_cache_size(VALUE self) {
    return LONG2NUM(SSL_CTX_sess_get_cache_size(GetSSLCTX(self)));
}

VALUE ossl_sslctx_set_session_cache_size(VALUE self, VALUE size) {
    // The size counts sessions, not bytes, and 0 means no limit.
    SSL_CTX_sess_set_cache_size(GetSSLCTX(self), NUM2LONG(size));
    return size;
}

VALUE ossl_sslctx_get_session_cache_stats(VALUE self) {
    SSL_CTX *ctx = GetSSLCTX(self);
    VALUE hash = kx_hash_new();
    for (const session_cache_stat &stat : kCacheStats)
        kx_hash_aset(hash, ID2SYM(kx_intern(stat.name)), LONG2NUM(SSL_CTX_ctrl(ctx, stat.ctrl, 0, nullptr)));
    return hash;
}

VALUE ossl_sslctx_flush_sessions(int argc, VALUE *argv, VALUE self) {
    VALUE time;
    kx_scan_args(argc, argv, "01", &time);
    SSL_CTX *ctx = GetSSLCTX(self);
    // Sessions that have expired by this moment are dropped; without an argument it is the current
    // time. Only an exact Time is accepted: a subclass instance or an Integer raises
    // ArgumentError.
    long t;
    if (NIL_P(time))
        t = static_cast<long>(::time(nullptr));
    else if (kx_obj_class(time) == kx_cTime)
        t = NUM2LONG(kx_funcall(time, kx_intern("to_i"), 0));
    else
        kx_raise(kx_eArgError, "arg must be Time or nil");
    SSL_CTX_flush_sessions(ctx, t);
    // The flush calls the remove callback for the sessions it drops, and an exception from it can
    // surface only now that the library has returned.
    ossl_ssl_raise_recorded();
    return self;
}

// The last number is the argument count, with -1 for functions that take argc and argv and scan
// them themselves. It has to agree with the function's signature.
const kx_method_def ossl_sslctx_methods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_sslctx_initialize), -1},
    {"ssl_version=", KX_METHOD_FUNC(ossl_sslctx_set_ssl_version), 1},
    {"ciphers", KX_METHOD_FUNC(ossl_sslctx_get_ciphers), 0},
    {"ciphers=", KX_METHOD_FUNC(ossl_sslctx_set_ciphers), 1},
    {"setup", KX_METHOD_FUNC(ossl_sslctx_setup), 0},
    {"session_add", KX_METHOD_FUNC(ossl_sslctx_session_add), 1},
    {"session_remove", KX_METHOD_FUNC(ossl_sslctx_session_remove), 1},
    {"session_cache_mode", KX_METHOD_FUNC(ossl_sslctx_get_session_cache_mode), 0},
    {"session_cache_mode=", KX_METHOD_FUNC(ossl_sslctx_set_session_cache_mode), 1},
    {"session_cache_size", KX_METHOD_FUNC(ossl_sslctx_get_session_cache_size), 0},
    {"session_cache_size=", KX_METHOD_FUNC(ossl_sslctx_set_session_cache_size), 1},
    {"session_cache_stats", KX_METHOD_FUNC(ossl_sslctx_get_session_cache_stats), 0},
    {"flush_sessions", KX_METHOD_FUNC(ossl_sslctx_flush_sessions), -1},
};

struct session_cache_mode {
    const char *name;
    long value;
};
// These are bit flags: BOTH is CLIENT and SERVER together, and NO_INTERNAL joins the lookup and
// store flags.
constexpr session_cache_mode kCacheModes[] = {
    {"SESSION_CACHE_OFF", SSL_SESS_CACHE_OFF},
    {"SESSION_CACHE_CLIENT", SSL_SESS_CACHE_CLIENT},
    {"SESSION_CACHE_SERVER", SSL_SESS_CACHE_SERVER},
    {"SESSION_CACHE_BOTH", SSL_SESS_CACHE_BOTH},
    {"SESSION_CACHE_NO_AUTO_CLEAR", SSL_SESS_CACHE_NO_AUTO_CLEAR},
    {"SESSION_CACHE_NO_INTERNAL_LOOKUP", SSL_SESS_CACHE_NO_INTERNAL_LOOKUP},
    {"SESSION_CACHE_NO_INTERNAL_STORE", SSL_SESS_CACHE_NO_INTERNAL_STORE},
    {"SESSION_CACHE_NO_INTERNAL", SSL_SESS_CACHE_NO_INTERNAL},
};

}  // namespace

SSL_CTX *GetSSLCTX(VALUE obj) { return static_cast<SSL_CTX *>(ossl_unwrap(obj, kUninitialised)); }

VALUE ossl_ssl_cipher_to_ary(const SSL_CIPHER *cipher) {
    int alg_bits = 0;
    // The return value is the secret strength and alg_bits the algorithm's nominal key size; the
    // two can differ.
    int bits = SSL_CIPHER_get_bits(cipher, &alg_bits);
    return kx_ary_new3(4, kx_str_new_cstr(SSL_CIPHER_get_name(cipher)), kx_str_new_cstr(SSL_CIPHER_get_version(cipher)),
                       INT2FIX(bits), INT2FIX(alg_bits));
}

VALUE ossl_sslctx_setup(VALUE self) {
    // Freezing marks a finished setup, so call_servername can run this on a context that is
    // already in use without applying anything twice.
    if (OBJ_FROZEN(self)) return Qnil;
    SSL_CTX *ctx = GetSSLCTX(self);

    // Without a script's DH callback the library picks parameters to match
    // the certificate's strength.
    if (KTEST(attr(self, "tmp_dh_callback")))
        SSL_CTX_set_tmp_dh_callback(ctx, ossl_tmp_dh_callback);
    else
        SSL_CTX_set_dh_auto(ctx, 1);
    // Lets the session remove callback, which is given only the SSL_CTX, find this object.
    SSL_CTX_set_ex_data(ctx, ossl_sslctx_ex_ptr_idx, reinterpret_cast<void *>(self));

    // The library takes a reference of its own, so a setup run again after
    // a failure never installs a store it freed.
    VALUE store = attr(self, "cert_store");
    if (!NIL_P(store)) {
        X509_STORE *x509store = GetX509StorePtr(store);
        if (SSL_CTX_get_cert_store(ctx) != x509store) SSL_CTX_set1_cert_store(ctx, x509store);
        SSL_CTX_set_ex_data(ctx, ossl_ssl_ex_store_p, reinterpret_cast<void *>(1));
    }

    VALUE extra = attr(self, "extra_chain_cert");
    // Goes through each, so the attribute can be any object that yields certificates, not only an
    // Array.
    if (!NIL_P(extra)) kx_block_call(extra, kx_intern("each"), 0, nullptr, add_extra_chain_cert, self);

    VALUE cert = attr(self, "cert"), key = attr(self, "key");
    X509 *x509 = NIL_P(cert) ? nullptr : GetX509CertPtr(cert);
    EVP_PKEY *pkey = NIL_P(key) ? nullptr : GetPKeyPtr(key);
    // A certificate without a key, or a key without a certificate, is not installed and raises
    // nothing here.
    if (x509 && pkey) {
        if (!SSL_CTX_use_certificate(ctx, x509)) ossl_raise(eSSLError, "SSL_CTX_use_certificate");
        if (!SSL_CTX_use_PrivateKey(ctx, pkey)) ossl_raise(eSSLError, "SSL_CTX_use_PrivateKey");
        // Compares the key with the certificate loaded just before it, so a mismatched pair fails
        // at setup and not in a handshake.
        if (!SSL_CTX_check_private_key(ctx)) ossl_raise(eSSLError, "SSL_CTX_check_private_key");
    }

    VALUE client_ca = attr(self, "client_ca");
    // Takes either an Array of certificates or a single one.
    if (KX_TYPE_P(client_ca, T_ARRAY)) {
        for (long i = 0; i < KARRAY_LEN(client_ca); i++) add_client_ca(ctx, kx_ary_entry(client_ca, i));
    } else if (!NIL_P(client_ca)) {
        add_client_ca(ctx, client_ca);
    }

    VALUE ca_file = attr(self, "ca_file"), ca_path = attr(self, "ca_path");
    const char *file = NIL_P(ca_file) ? nullptr : kx_string_value_cstr(&ca_file);
    const char *path = NIL_P(ca_path) ? nullptr : kx_string_value_cstr(&ca_path);
    if ((file || path) && !SSL_CTX_load_verify_locations(ctx, file, path)) {
        // A failed load is only a warning and setup goes on. The error queue is emptied so that
        // these entries are not blamed on a later library call.
        ERR_clear_error();
        kx_warning("can't set verify locations");
    }

    VALUE verify_mode = attr(self, "verify_mode");
    // The callback is installed even without a script procedure, since it then passes the
    // library's verdict through. A nil mode means VERIFY_NONE.
    SSL_CTX_set_verify(ctx, NIL_P(verify_mode) ? SSL_VERIFY_NONE : NUM2INT(verify_mode), ossl_ssl_verify_callback);
    if (KTEST(attr(self, "client_cert_cb"))) SSL_CTX_set_client_cert_cb(ctx, ossl_client_cert_cb);

    VALUE timeout = attr(self, "timeout");
    // A nil timeout or depth keeps the library's own default.
    if (!NIL_P(timeout)) SSL_CTX_set_timeout(ctx, NUM2LONG(timeout));
    VALUE depth = attr(self, "verify_depth");
    if (!NIL_P(depth)) SSL_CTX_set_verify_depth(ctx, NUM2INT(depth));
    // Adds bits to those already set and clears none, so an options value of 0 does not switch off
    // the library's defaults.
    SSL_CTX_set_options(ctx, options_of(attr(self, "options")));

    VALUE protocols = attr(self, "npn_protocols");
    if (!NIL_P(protocols)) {
        VALUE encoded = kx_str_new(nullptr, 0);
        kx_block_call(protocols, kx_intern("each"), 0, nullptr, append_npn_protocol, encoded);
        kx_string_value_cstr(&encoded);
        // Kept on the context because the advertise callback lends the library a pointer into this
        // string. It must be stored before the freeze below.
        kx_iv_set(self, "@_protocols", encoded);
        SSL_CTX_set_next_protos_advertised_cb(ctx, ssl_npn_advertise_cb, reinterpret_cast<void *>(self));
        OSSL_Debug("SSL NPN advertise callback added");
    }
    if (KTEST(attr(self, "npn_select_cb"))) {
        SSL_CTX_set_next_proto_select_cb(ctx, ssl_npn_select_cb, reinterpret_cast<void *>(self));
        OSSL_Debug("SSL NPN select callback added");
    }

    // Comes after the last instance variable is written; what follows only reads attributes and
    // changes the SSL_CTX.
    kx_obj_freeze(self);

    VALUE sid_ctx = attr(self, "session_id_context");
    if (!NIL_P(sid_ctx)) {
        kx_string_value(&sid_ctx);
        // The library copies the bytes and accepts at most 32 of them; a longer value raises
        // SSLError.
        if (!SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char *>(KSTRING_PTR(sid_ctx)),
                                            static_cast<unsigned int>(KSTRING_LEN(sid_ctx))))
            ossl_raise(eSSLError, "SSL_CTX_set_session_id_context");
    }
    // The session callbacks are installed only where the script set a procedure, so a context
    // without them does no wrapping of sessions.
    if (KTEST(attr(self, "session_get_cb"))) {
        SSL_CTX_sess_set_get_cb(ctx, ossl_sslctx_session_get_cb);
        OSSL_Debug("SSL SESSION get callback added");
    }
    if (KTEST(attr(self, "session_new_cb"))) {
        SSL_CTX_sess_set_new_cb(ctx, ossl_sslctx_session_new_cb);
        OSSL_Debug("SSL SESSION new callback added");
    }
    if (KTEST(attr(self, "session_remove_cb"))) {
        SSL_CTX_sess_set_remove_cb(ctx, ossl_sslctx_session_remove_cb);
        OSSL_Debug("SSL SESSION remove callback added");
    }
    if (!NIL_P(attr(self, "servername_cb"))) {
        SSL_CTX_set_tlsext_servername_callback(ctx, ssl_servername_cb);
        OSSL_Debug("SSL TLSEXT servername callback added");
    }
    return Qtrue;
}

void Init_ossl_ssl_context() {
    kx_global_variable(&cSSLContext);
    cSSLContext = kx_define_class_under(mSSL, "SSLContext", kx_cObject);
    kx_define_alloc_func(cSSLContext, ossl_sslctx_alloc);
    // Defines a reader and a writer for each name, over the same instance variables that attr
    // reads.
    for (const char *name : kAttributes) kx_define_attr(cSSLContext, name, 1, 1);
    kx_define_alias(cSSLContext, "ssl_timeout", "timeout");
    kx_define_alias(cSSLContext, "ssl_timeout=", "timeout=");
    kx_define_methods(cSSLContext, ossl_sslctx_methods, std::size(ossl_sslctx_methods));
    for (const session_cache_mode &mode : kCacheModes)
        kx_define_const(cSSLContext, mode.name, LONG2NUM(mode.value));
    VALUE methods = kx_ary_new();
    // Lists every row of the table, including the SSLv2 and SSLv3 names that ssl_version= refuses.
    for (const ssl_method_row &row : kMethods) kx_ary_push(methods, ID2SYM(kx_intern(row.name)));
    kx_obj_freeze(methods);
    kx_define_const(cSSLContext, "METHODS", methods);
}
