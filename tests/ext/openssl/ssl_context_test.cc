// SSLContext, Session and the not-started SSLSocket: attributes, the
// protocol method table with its refused rows, setup and freezing, the
// session cache, ciphers against python3's ssl, next-protocol encoding, and
// the constants against the library's headers.
#include <openssl/ssl.h>

#include "ssl_test_support.h"

namespace {

using ssl_test::OpenSSLTLS;
using ssl_test::value;

// Rows in these tests pair a script with the text of its outcome, which is either the printed
// value or "Class: message" of what it raised. A version can be refused in two ways: TLSv1_3 is
// not in METHODS and gives ArgumentError, while SSLv3 and SSLv2_server are known names that fail
// with SSLError.
TEST_F(OpenSSLTLS, ContextAttributesAndMethods) {
    // The encoded list holds \b, byte 8, before the eight characters of http/1.1, and \x06 before
    // the six of spdy/2. One byte cannot hold 256, so that name is refused, as is an empty one.
    // The last row shows that a setup which failed leaves the context unfrozen, so its attributes
    // can still be corrected. LaterTime shows that flush_sessions refuses even a subclass of Time.
    kxt::check_scripts({
        {"OpenSSL::SSL::SSLContext.new.instance_variables",
         "[:@cert, :@key, :@client_ca, :@ca_file, :@ca_path, :@timeout, :@verify_mode, :@verify_depth, "
         ":@renegotiation_cb, :@verify_callback, :@options, :@cert_store, :@extra_chain_cert, :@client_cert_cb, "
         ":@tmp_dh_callback, :@session_id_context, :@session_get_cb, :@session_new_cb, :@session_remove_cb, "
         ":@servername_cb, :@npn_protocols, :@npn_select_cb]"},
        {"m = OpenSSL::SSL::SSLContext::METHODS; [m.size, m.frozen?, m[0], m[9], m[17]]",
         "[18, true, :TLSv1, :SSLv2, :SSLv23_client]"},
        {"c = ctx; c.ssl_timeout = 7; c.timeout", "7"},
        {"OpenSSL::SSL::SSLContext.new(:TLSv1_2).ssl_version = \"TLSv1_2_client\"", "\"TLSv1_2_client\""},
        {"OpenSSL::SSL::SSLContext.new(\"TLSv1_3\")", "ArgumentError: unknown SSL method `TLSv1_3'."},
        {"OpenSSL::SSL::SSLContext.new(:SSLv3)",
         "OpenSSL::SSL::SSLError: SSL_CTX_set_ssl_version: SSLv3 is not supported by this library"},
        {"OpenSSL::SSL::SSLContext.new(\"SSLv2_server\")",
         "OpenSSL::SSL::SSLError: SSL_CTX_set_ssl_version: SSLv2_server is not supported by this library"},
        // setup freezes; the cache stays adjustable.
        {"c = ctx; [c.setup, c.frozen?, c.setup]", "[true, true, nil]"},
        {"c = ctx; c.setup; c.timeout = 5", "RuntimeError: can't modify frozen OpenSSL::SSL::SSLContext"},
        {"c = ctx; c.setup; c.ciphers = \"DEFAULT\"", "RuntimeError: can't modify frozen OpenSSL::SSL::SSLContext"},
        {"c = ctx; c.setup; c.session_cache_size = 10; c.session_cache_size", "10"},
        {"c = ctx; c.session_cache_mode = OpenSSL::SSL::SSLContext::SESSION_CACHE_BOTH; c.session_cache_mode", "3"},
        {"s = ctx.session_cache_stats; [s.keys, s.values.uniq]",
         "[[:cache_num, :connect, :connect_good, :connect_renegotiate, :accept, :accept_good, :accept_renegotiate, "
         ":cache_hits, :cb_hits, :cache_misses, :cache_full, :timeouts], [0]]"},
        {"c = ctx; c.flush_sessions(Time.now).equal?(c) && c.flush_sessions.equal?(c)", "true"},
        {"ctx.flush_sessions(0)", "ArgumentError: arg must be Time or nil"},
        {"class LaterTime < Time; end; ctx.flush_sessions(LaterTime.now)", "ArgumentError: arg must be Time or nil"},
        // cert without key, or key without cert, installs neither.
        {"c = ctx(key: OpenSSL::PKey::RSA.new(File.read($dir + \"server.key\"))); c.setup", "true"},
        // Next protocols: a length byte before each name.
        {"c = ctx(npn_protocols: [\"http/1.1\", \"spdy/2\"]); c.setup; c.instance_variable_get(:@_protocols)",
         "\"\\bhttp/1.1\\x06spdy/2\""},
        {"ctx(npn_protocols: [\"http/1.1\", \"\"]).setup",
         "OpenSSL::SSL::SSLError: Advertised protocol must have length 1..255"},
        {"ctx(npn_protocols: [\"x\" * 256]).setup", "OpenSSL::SSL::SSLError: Advertised protocol must have length 1..255"},
        {"c = ctx(npn_protocols: [\"\"]); (c.setup rescue nil); c.frozen?", "false"},
    });
    // OpenSSL takes at most 32 bytes of session id context, so 33 is the shortest length that
    // fails. rfind with position 0 gives 0 just when the text starts with the prefix, which keeps
    // the library's own reason text out of the comparison.
    EXPECT_EQ(value("ctx(session_id_context: \"x\" * 33).setup").rfind("OpenSSL::SSL::SSLError: SSL_CTX_set_session_id_context", 0),
              0u);
}

// python3's ssl reads the same cipher strings through its own binding.
TEST_F(OpenSSLTLS, CiphersMatchPythonsReading) {
    // Each printed row is the cipher string, a tab, and the list as Python shows it. Turning
    // single quotes into double ones makes that list read like Ruby's inspect, so ['AES128-SHA',
    // ...] becomes ["AES128-SHA", ...] and the two sides can be compared as plain text.
    std::vector<std::string> rows = oracle::python(R"(
import ssl
for spec in ['AES128-SHA', 'ECDHE-RSA-AES256-GCM-SHA384:AES128-SHA', 'DEFAULT']:
    c = ssl.SSLContext(ssl.PROTOCOL_TLS)
    c.set_ciphers(spec)
    print(spec + '\t' + repr([[d['name'], d['protocol'], d['strength_bits'], d['alg_bits']] for d in c.get_ciphers()]).replace("'", '"'))
)",
                                                   {});
    // Three strings must give three rows. Without this stop, a python3 that printed nothing would
    // leave the loop below with nothing to compare, and the test would pass.
    ASSERT_EQ(rows.size(), 3u);
    for (const std::string &row : rows) {
        size_t tab = row.find('\t');
        std::string spec = row.substr(0, tab);
        // The getter runs on a fresh context, so one cipher string cannot affect the next. Order
        // counts as well as content, since the whole list is compared as one text.
        EXPECT_EQ(value("c = ctx; c.ciphers = \"" + spec + "\"; c.ciphers"), row.substr(tab + 1)) << spec;
    }
    // An entry may be an array in the shape the getter returns or a bare name. The row looks at
    // the last two ciphers because OpenSSL configures TLS 1.3 suites separately and lists them
    // ahead of the ones chosen here. Assigning nil must leave the list as long as it was.
    kxt::check_scripts({
        {"c = ctx; c.ciphers = [[\"AES128-SHA\", \"TLSv1\", 128, 128], \"AES256-SHA\"]; c.ciphers.map { |x| x[0] }[-2..-1]",
         "[\"AES128-SHA\", \"AES256-SHA\"]"},
        {"c = ctx; n = c.ciphers.size; c.ciphers = nil; c.ciphers.size == n", "true"},
    });
    EXPECT_EQ(value("ctx.ciphers = \"NO-SUCH-CIPHER\"").rfind("OpenSSL::SSL::SSLError: SSL_CTX_set_cipher_list", 0), 0u);
}

// Every option and verification constant is the library's, as a signed
// 32-bit value.
TEST_F(OpenSSLTLS, ConstantsAreTheLibrarys) {
    // The value field is 64 bits wide so that it holds an option macro whole, whichever width the
    // header gives it; narrowing is left to the loop below.
    struct Row {
        const char *name;
        uint64_t value;
    };
    // The macros come from the header this test is built with, so expected values follow the
    // installed library. Some old options, such as SSL_OP_NO_SSLv2, are kept as 0 in newer
    // headers, and the script constant must then be 0 too.
    const Row rows[] = {
        {"VERIFY_NONE", SSL_VERIFY_NONE},
        {"VERIFY_PEER", SSL_VERIFY_PEER},
        {"VERIFY_FAIL_IF_NO_PEER_CERT", SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
        {"VERIFY_CLIENT_ONCE", SSL_VERIFY_CLIENT_ONCE},
        {"OP_ALL", SSL_OP_ALL},
        {"OP_MICROSOFT_SESS_ID_BUG", SSL_OP_MICROSOFT_SESS_ID_BUG},
        {"OP_SSLEAY_080_CLIENT_DH_BUG", SSL_OP_SSLEAY_080_CLIENT_DH_BUG},
        {"OP_TLS_D5_BUG", SSL_OP_TLS_D5_BUG},
        {"OP_DONT_INSERT_EMPTY_FRAGMENTS", SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS},
        {"OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION", SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION},
        {"OP_CIPHER_SERVER_PREFERENCE", SSL_OP_CIPHER_SERVER_PREFERENCE},
        {"OP_TLS_ROLLBACK_BUG", SSL_OP_TLS_ROLLBACK_BUG},
        {"OP_NO_SSLv2", SSL_OP_NO_SSLv2},
        {"OP_NO_SSLv3", SSL_OP_NO_SSLv3},
        {"OP_NO_TLSv1", SSL_OP_NO_TLSv1},
        {"OP_NO_TLSv1_1", SSL_OP_NO_TLSv1_1},
        {"OP_NO_TLSv1_2", SSL_OP_NO_TLSv1_2},
        {"OP_NO_TICKET", SSL_OP_NO_TICKET},
        {"OP_NO_COMPRESSION", SSL_OP_NO_COMPRESSION},
        {"OP_NETSCAPE_CA_DN_BUG", SSL_OP_NETSCAPE_CA_DN_BUG},
        {"OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG", SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG},
    };
    for (const Row &row : rows) {
        // The inner cast keeps the low 32 bits and the outer one reads bit 31 as the sign:
        // 0x80000000 becomes -2147483648, while small values such as the VERIFY_ ones stay as they
        // are.
        auto expected = static_cast<int32_t>(static_cast<uint32_t>(row.value));
        EXPECT_EQ(value(std::string("OpenSSL::SSL::") + row.name), std::to_string(expected)) << row.name;
    }
    // This relies on the header's SSL_OP_ALL having bit 31 set, and shows that the script sees the
    // signed reading and not a large positive number.
    EXPECT_EQ(value("OpenSSL::SSL::OP_ALL < 0"), "true");
    // The count takes in OP_ names beyond the 17 compared by value above, so adding or removing a
    // constant means changing this number.
    EXPECT_EQ(value("OpenSSL::SSL.constants.select { |c| c.to_s.start_with?(\"OP_\") }.size"), "28");
}

TEST_F(OpenSSLTLS, SessionsAndSocketsBeforeAnyHandshake) {
    // $s is never connected in this test. The rows below share these globals, and $b is the far
    // end of the pair, where bytes sent by $s would show up. No context is passed, yet $s.context
    // is there and already frozen.
    ssl_test::run("$a, $b = UNIXSocket.pair; $s = OpenSSL::SSL::SSLSocket.new($a)");
    // Row order matters. OpenSSL.errors comes straight after the unreadable session text to show
    // that the failed parse leaves nothing in the error queue. The read on $b must follow the
    // refused syswrite, or it would prove nothing about it. sysread(0) and the frozen buffer are
    // both settled before the check that a session has started, which is why neither reports "not
    // started".
    kxt::check_scripts({
        {"OpenSSL::SSL::Session.allocate.id", "RuntimeError: SSL Session wasn't initialized."},
        {"OpenSSL::SSL::Session.allocate.to_der", "RuntimeError: SSL Session wasn't initialized."},
        {"OpenSSL::SSL::Session.new(\"neither PEM nor DER\")", "ArgumentError: unknown type"},
        {"OpenSSL.errors", "[]"},
        {"OpenSSL::SSL::Session.new($s)", "OpenSSL::SSL::Session::SessionError: no session available"},
        {"ctx.session_add(\"x\")", "TypeError: wrong argument (String)! (Expected kind of OpenSSL::SSL::Session)"},
        {"ctx.session_add(OpenSSL::SSL::Session.allocate)", "RuntimeError: SSL Session wasn't initialized."},
        {"OpenSSL::SSL::SSLSocket.new($a, \"ctx\")",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::SSL::SSLContext)"},
        {"[$s.io.equal?($a), $s.to_io.equal?($a), $s.sync_close, $s.hostname, $s.context.frozen?]",
         "[true, true, false, nil, true]"},
        // A read of nothing needs no connection.
        {"$s.sysread(0)", "\"\""},
        {"$s.sysread(10, \"buffer\".freeze)", "RuntimeError: can't modify frozen String"},
        // Nothing goes out in clear text when connect was forgotten.
        {"$s.sysread(5)", "OpenSSL::SSL::SSLError: SSL session is not started yet."},
        {"$s.syswrite(\"secret\")", "OpenSSL::SSL::SSLError: SSL session is not started yet."},
        {"begin; $b.read_nonblock(10); rescue IO::WaitReadable; :nothing_sent; end", ":nothing_sent"},
        {"[$s.cert, $s.peer_cert, $s.cipher, $s.state, $s.verify_result, $s.sysclose]",
         "[nil, nil, nil, nil, nil, nil]"},
    });
}

}  // namespace
