// Pairs with certificates over one socket pair in this process, TLS 1.3
// unless pinned: what a client accepts by default and what it refuses
// (wrong CA, wrong host name), the verify and client-certificate
// procedures, server names switching certificates, temporary DH, a session
// procedure raising inside sysread, and setup run again after a failure.
#include <openssl/x509_vfy.h>

#include "ssl_test_support.h"

namespace {

using ssl_test::OpenSSLTLS;
using ssl_test::run;
using ssl_test::value;

constexpr const char kServer[] = "cert: $cert[\"server\"], key: $key[\"server\"]";

// $c and $s; the client asks for hostname when it is not empty.
void certified_pair(const std::string &client, const std::string &server = kServer,
                    const std::string &hostname = "localhost") {
    run("$c, $s = pair({" + client + "}, {" + server + "}); nil");
    if (!hostname.empty()) run("$c.hostname = \"" + hostname + "\"");
}

TEST_F(OpenSSLTLS, ClientChecksTheServerByDefault) {
    certified_pair("ca_file: $dir + \"ca.pem\"");
    kxt::check_scripts({
        {"step($c, $s)", "[\"ok\", \"ok\"]"},
        {"[$c.ssl_version, $c.verify_result, $c.peer_cert.subject.to_s, $c.peer_cert_chain.map { |x| x.subject.to_s }]",
         "[\"TLSv1.3\", 0, \"/CN=server\", [\"/CN=server\"]]"},
        {"[$s.cert.subject.to_s, $s.peer_cert, $c.cert]", "[\"/CN=server\", nil, nil]"},
    });
    EXPECT_EQ(value("OpenSSL::Digest.new(\"SHA256\").hexdigest($c.peer_cert.to_der)"),
              "\"" + server_fingerprint() + "\"");

    struct Case {
        const char *client;
        const char *hostname;
        const char *outcome;  // of the client's connect
        long verify_result;
    };
    const Case cases[] = {
        {"ca_file: $dir + \"ca.pem\"", "wrong.test", "certificate verify failed", X509_V_ERR_HOSTNAME_MISMATCH},
        {"ca_file: $dir + \"wrong.pem\"", "localhost", "certificate verify failed",
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"", "localhost", "certificate verify failed", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"ca_file: $dir + \"wrong.pem\", verify_mode: OpenSSL::SSL::VERIFY_NONE", "localhost", "ok",
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"ca_file: $dir + \"ca.pem\", verify_callback: ->(ok, sc) { $calls << [ok, sc.error_depth]; true }", "wrong.test",
         "ok", X509_V_OK},
        {"verify_callback: ->(ok, sc) { raise \"verify\" }", "", "RuntimeError: verify",
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"cert_store: $ca_store", "localhost", "ok", X509_V_OK},
    };
    run("$ca_store = OpenSSL::X509::Store.new; $ca_store.add_file($dir + \"ca.pem\")");
    for (const Case &c : cases) {
        run("$calls = []");
        certified_pair(c.client, kServer, c.hostname);
        EXPECT_NE(value("step($c, $s)[0]").find(c.outcome), std::string::npos) << c.client;
        EXPECT_EQ(value("$c.verify_result"), std::to_string(c.verify_result)) << c.client;
        EXPECT_EQ(value("OpenSSL.errors"), "[]");
    }
    EXPECT_EQ(value("$calls.empty?"), "true");
}

TEST_F(OpenSSLTLS, ClientCertificates) {
    const std::string server = std::string(kServer) +
                               ", ca_file: $dir + \"ca.pem\", verify_mode: OpenSSL::SSL::VERIFY_PEER | "
                               "OpenSSL::SSL::VERIFY_FAIL_IF_NO_PEER_CERT, client_ca: $cert[\"ca\"]";
    certified_pair("ca_file: $dir + \"ca.pem\", client_cert_cb: ->(s) { $asked = s.client_ca.map(&:to_s); "
                   "[$cert[\"client\"], $key[\"client\"]] }",
                   server);
    kxt::check_scripts({
        {"step($c, $s)", "[\"ok\", \"ok\"]"},
        {"[$asked, $s.peer_cert.subject.to_s, $s.verify_result, $c.cert.subject.to_s]",
         "[[\"/CN=Test-CA\"], \"/CN=client\", 0, \"/CN=client\"]"},
        {"[$c.instance_variable_get(:@x509).equal?($cert[\"client\"]), $c.instance_variable_get(:@key).class]",
         "[true, OpenSSL::PKey::RSA]"},
    });
    // A procedure that raises gives the library no certificate; the
    // exception reaches connect.
    certified_pair("ca_file: $dir + \"ca.pem\", client_cert_cb: ->(s) { raise ArgumentError, \"no cert here\" }",
                   server);
    EXPECT_EQ(value("r = step($c, $s); [r[0], r[1].include?(\"peer did not return a certificate\")]"),
              "[\"ArgumentError: no cert here\", true]");
    certified_pair("ca_file: $dir + \"ca.pem\", client_cert_cb: ->(s) { nil }", server);
    EXPECT_NE(value("step($c, $s)[1]").find("peer did not return a certificate"), std::string::npos);
}

TEST_F(OpenSSLTLS, ServerNameSwitchesCertificates) {
    run("$other = ctx(cert: $cert[\"other\"], key: $key[\"other\"])");
    const std::string server = std::string(kServer) + ", servername_cb: ->(a) { a[1] == \"other.test\" ? $other : nil }";
    for (const char *name : {"other.test", "localhost"}) {
        certified_pair("ca_file: $dir + \"ca.pem\"", server, name);
        EXPECT_EQ(value("[step($c, $s), $c.peer_cert.subject.to_s]"),
                  std::string("[[\"ok\", \"ok\"], \"/CN=") + (name[0] == 'o' ? "other" : "server") + "\"]")
            << name;
    }
}

// With no script DH the library picks its own parameters for DHE suites; a
// script's DH key is used; a procedure that raises or gives another kind of
// key leaves the handshake without DH and its exception is dropped.
TEST_F(OpenSSLTLS, TemporaryDhParameters) {
    const std::string client = "ssl_version: :TLSv1_2, ciphers: \"DHE-RSA-AES128-GCM-SHA256\", verify_mode: 0";
    run("$dh = OpenSSL::PKey::DH.new(File.read($dir + \"dh.pem\"))");
    struct Case {
        const char *dh;
        const char *outcome;
    };
    const Case cases[] = {
        {"", "[\"ok\", \"ok\"]"},
        {", tmp_dh_callback: ->(s, exp, len) { $args = [exp, len]; $dh }", "[\"ok\", \"ok\"]"},
        {", tmp_dh_callback: ->(s, exp, len) { raise \"dh\" }", "\"OpenSSL::SSL::SSLError: SSL_accept returned=1"},
        {", tmp_dh_callback: ->(s, exp, len) { $key[\"server\"] }", "\"OpenSSL::SSL::SSLError: SSL_accept returned=1"},
    };
    for (const Case &c : cases) {
        certified_pair(client, std::string(kServer) + c.dh, "");
        std::string outcome = value("step($c, $s)");
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.dh << "\n" << outcome;
        EXPECT_EQ(outcome.find("RuntimeError"), std::string::npos) << outcome;
    }
    EXPECT_EQ(value("$args"), "[0, 1024]");
}

// Under TLS 1.3 the server's tickets arrive after the handshake: the
// client's session procedure runs inside sysread, and its exception comes
// out of sysread.
TEST_F(OpenSSLTLS, SessionProcedureRaisingInsideSysread) {
    certified_pair("verify_mode: 0, session_new_cb: ->(a) { raise \"ticket\" }", kServer, "");
    run("$c.context.session_cache_mode = OpenSSL::SSL::SSLContext::SESSION_CACHE_CLIENT");
    kxt::check_scripts({
        {"step($c, $s)", "[\"ok\", \"ok\"]"},
        {"$s.syswrite(\"after\")", "5"},
        {"$c.sysread(10)", "RuntimeError: ticket"},
        {"$c.instance_variable_get(:@callback_state)", "6"},
    });
    // A bare close of the socket under TLS 1.3 still reads as the end.
    certified_pair("verify_mode: 0", kServer, "");
    // The client takes the server's tickets first, so its close is a plain end.
    EXPECT_EQ(value("step($c, $s); ($c.send(:sysread_nonblock, 1) rescue nil); $c.io.close; $s.sysread(5)"),
              "EOFError: end of file reached");
}

// A setup that failed past the store runs again with the library holding
// its own reference to the store.
TEST_F(OpenSSLTLS, SetupRunAgainAfterAFailureKeepsTheStore) {
    run("$store = OpenSSL::X509::Store.new; $store.add_file($dir + \"ca.pem\")");
    run("$cc = ctx(cert_store: $store, cert: $cert[\"client\"], key: $key[\"server\"])");
    EXPECT_EQ(value("$cc.setup").rfind("OpenSSL::SSL::SSLError: SSL_CTX_", 0), 0u) << value("$cc.setup");
    kxt::check_scripts({
        {"$cc.key = $key[\"client\"]; [$cc.setup, $cc.frozen?]", "[true, true]"},
        {"GC.start; a, b = UNIXSocket.pair; $c = OpenSSL::SSL::SSLSocket.new(a, $cc); $c.hostname = \"localhost\"; "
         "$s = OpenSSL::SSL::SSLSocket.new(b, ctx(cert: $cert[\"server\"], key: $key[\"server\"])); step($c, $s)",
         "[\"ok\", \"ok\"]"},
        {"$c.verify_result", "0"},
    });
}

}  // namespace
