// The SSL module: OpenSSL::SSL with its error class, sessions, contexts and
// sockets, the library extra-data slots they share, and the verification
// and option constants.
#include <cstdint>

#include "ossl_ssl.h"

// Sets up the SSL part of the extension in Init_ossl_ssl: it reserves the extra-data slots, makes
// the module and its error class, runs the record, stream, session, context and socket
// initialisers, and last publishes the two constant tables. Later steps lean on earlier ones,
// since the context initialiser defines its class under mSSL and the callbacks find their objects
// through the slot indices. The globals declared here are the state shared with the other sources;
// the classes stay Qnil until Init_ossl_ssl fills them.
VALUE mSSL = Qnil, eSSLError = Qnil;
int ossl_ssl_ex_vcb_idx, ossl_ssl_ex_store_p, ossl_ssl_ex_ptr_idx, ossl_ssl_ex_client_cert_cb_idx,
    ossl_ssl_ex_tmp_dh_callback_idx, ossl_sslctx_ex_ptr_idx;
ID ID_callback_state;

namespace {

struct ssl_constant {
    const char *name;
    // Wide enough for a 64-bit option mask; define_constants narrows it for scripts.
    uint64_t value;
};

constexpr ssl_constant kVerifyModes[] = {
    {"VERIFY_NONE", SSL_VERIFY_NONE},
    {"VERIFY_PEER", SSL_VERIFY_PEER},
    {"VERIFY_FAIL_IF_NO_PEER_CERT", SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
    {"VERIFY_CLIENT_ONCE", SSL_VERIFY_CLIENT_ONCE},
};

// The library's own bits: the names it keeps for options that no longer do
// anything are 0, and OP_ALL holds only today's harmless workarounds.
constexpr ssl_constant kOptions[] = {
    {"OP_MICROSOFT_SESS_ID_BUG", SSL_OP_MICROSOFT_SESS_ID_BUG},
    {"OP_NETSCAPE_CHALLENGE_BUG", SSL_OP_NETSCAPE_CHALLENGE_BUG},
    {"OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG", SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG},
    {"OP_SSLREF2_REUSE_CERT_TYPE_BUG", SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG},
    {"OP_MICROSOFT_BIG_SSLV3_BUFFER", SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER},
    {"OP_MSIE_SSLV2_RSA_PADDING", SSL_OP_MSIE_SSLV2_RSA_PADDING},
    {"OP_SSLEAY_080_CLIENT_DH_BUG", SSL_OP_SSLEAY_080_CLIENT_DH_BUG},
    {"OP_TLS_D5_BUG", SSL_OP_TLS_D5_BUG},
    {"OP_TLS_BLOCK_PADDING_BUG", SSL_OP_TLS_BLOCK_PADDING_BUG},
    {"OP_DONT_INSERT_EMPTY_FRAGMENTS", SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS},
    {"OP_ALL", SSL_OP_ALL},
    {"OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION", SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION},
    {"OP_SINGLE_ECDH_USE", SSL_OP_SINGLE_ECDH_USE},
    {"OP_SINGLE_DH_USE", SSL_OP_SINGLE_DH_USE},
    {"OP_EPHEMERAL_RSA", SSL_OP_EPHEMERAL_RSA},
    {"OP_CIPHER_SERVER_PREFERENCE", SSL_OP_CIPHER_SERVER_PREFERENCE},
    {"OP_TLS_ROLLBACK_BUG", SSL_OP_TLS_ROLLBACK_BUG},
    {"OP_NO_SSLv2", SSL_OP_NO_SSLv2},
    {"OP_NO_SSLv3", SSL_OP_NO_SSLv3},
    {"OP_NO_TLSv1", SSL_OP_NO_TLSv1},
    {"OP_NO_TLSv1_1", SSL_OP_NO_TLSv1_1},
    {"OP_NO_TLSv1_2", SSL_OP_NO_TLSv1_2},
    {"OP_NO_TICKET", SSL_OP_NO_TICKET},
    {"OP_NO_COMPRESSION", SSL_OP_NO_COMPRESSION},
    {"OP_PKCS1_CHECK_1", SSL_OP_PKCS1_CHECK_1},
    {"OP_PKCS1_CHECK_2", SSL_OP_PKCS1_CHECK_2},
    {"OP_NETSCAPE_CA_DN_BUG", SSL_OP_NETSCAPE_CA_DN_BUG},
    {"OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG", SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG},
};

// Connections and contexts number their slots apart.
int new_ex_index(const char *name, bool context = false) {
    void *argp = const_cast<char *>(name);
    // The name is passed only as the index's argp label. With no new, dup or free function the
    // library just stores the pointer put in a slot, so a slot neither copies nor releases what it
    // points to.
    int idx = context ? SSL_CTX_get_ex_new_index(0, argp, nullptr, nullptr, nullptr)
                      : SSL_get_ex_new_index(0, argp, nullptr, nullptr, nullptr);
    // Raises eOSSLError because eSSLError is still Qnil while the slots are being made.
    if (idx < 0) ossl_raise(eOSSLError, "SSL_get_ex_new_index");
    return idx;
}

// Shown as signed 32-bit values, as scripts have always seen them.
void define_constants(const ssl_constant *table, size_t count) {
    for (size_t i = 0; i < count; i++) {
        // Keeps the low 32 bits and reads them as signed: 0x80000000 is defined as -2147483648,
        // which options_of in the context code masks back to 0x80000000.
        auto value = static_cast<int32_t>(static_cast<uint32_t>(table[i].value));
        kx_define_const(mSSL, table[i].name, LONG2NUM(value));
    }
}

}  // namespace

void Init_ossl_ssl() {
    ID_callback_state = kx_intern("@callback_state");
    ossl_ssl_ex_vcb_idx = new_ex_index("ossl_ssl_ex_vcb_idx");
    ossl_ssl_ex_store_p = new_ex_index("ossl_ssl_ex_store_p", true);
    ossl_ssl_ex_ptr_idx = new_ex_index("ossl_ssl_ex_ptr_idx");
    ossl_ssl_ex_client_cert_cb_idx = new_ex_index("ossl_ssl_ex_client_cert_cb_idx");
    ossl_ssl_ex_tmp_dh_callback_idx = new_ex_index("ossl_ssl_ex_tmp_dh_callback_idx");
    ossl_sslctx_ex_ptr_idx = new_ex_index("ossl_ssl_ex_ptr_idx", true);

    kx_global_variable(&mSSL);
    kx_global_variable(&eSSLError);
    // The module must exist before the error class and the constants defined under it, and
    // eSSLError before Init_ossl_ssl_bio, which raises it on failure.
    mSSL = kx_define_module_under(mOSSL, "SSL");
    eSSLError = kx_define_class_under(mSSL, "SSLError", eOSSLError);
    Init_ossl_ssl_record();
    Init_ossl_ssl_bio();

    Init_ossl_ssl_session();
    Init_ossl_ssl_context();
    Init_ossl_ssl_socket();

    define_constants(kVerifyModes, std::size(kVerifyModes));
    define_constants(kOptions, std::size(kOptions));
}
