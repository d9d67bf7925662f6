// TLS over loopback against programs that do not share our code: openssl
// s_client and s_server, and python3's ssl module, each judging the other
// end: verification, host names, next protocol negotiation and session
// reuse.  The ports are the test binary's own network namespace's.
#include "ssl_test_support.h"

namespace {

using ssl_test::OpenSSLTLS;
using ssl_test::Peer;
using ssl_test::run;
using ssl_test::value;

// This is script text and not a live context, because a context is frozen once a socket uses it.
// Running the text again gives a new one whose attributes can still be set.
constexpr const char kServerContext[] =
    "$sctx = ctx(cert: $cert[\"server\"], key: $key[\"server\"], npn_protocols: [\"kx/1\", \"http/1.1\"])";

// Accepts one connection on $srv and answers "hello\n" to what it reads.
constexpr const char kServeOne[] =
    "$ssl = OpenSSL::SSL::SSLSocket.new($srv.accept, $sctx); $ssl.sync_close = true; $ssl.accept; "
    "$got = $ssl.sysread(100); $ssl.syswrite(\"hello\\n\"); $npn = $ssl.npn_protocol; $ssl.sysclose; $got";

// The listeners bind port 0 and the system picks a free port, so $srv must exist before this is
// called. The printed integer can go straight into a command line.
std::string port() { return value("$srv.addr[1]"); }

TEST_F(OpenSSLTLS, KestrinServerAnswersOpensslClient) {
    run("$srv = TCPServer.new(\"127.0.0.1\", 0); " + std::string(kServerContext));
    // The client may connect before the script accepts, because $srv is already listening and the
    // connection waits in its queue. -ign_eof keeps s_client open after printf ends its input,
    // long enough to receive the reply.
    Peer client("printf \"ping\\n\" | openssl s_client -connect 127.0.0.1:" + port() +
                " -CAfile ca.pem -verify_return_error -verify_hostname localhost -servername localhost -ign_eof 2>&1");
    // Serving has to come before finish(), which reads until the client exits, while the client is
    // itself waiting for this reply.
    EXPECT_EQ(value(kServeOne), "\"ping\\n\"");
    std::string out = client.finish();
    for (const char *line : {"Verification: OK", "Verified peername: localhost", "Verify return code: 0 (ok)",
                             "\nhello\n", "Protocol  : TLSv1.3"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    // Next protocols exist up to TLS 1.2.
    run("$sctx = nil; " + std::string(kServerContext) + "; $sctx.ssl_version = :TLSv1_2");
    // The server offers kx/1 and http/1.1 and the client knows http/1.1 alone, so the second offer
    // must win. The (1) in the client's report is OpenSSL's status for a real match between the
    // lists.
    Peer npn("printf \"ping\\n\" | openssl s_client -connect 127.0.0.1:" + port() +
             " -CAfile ca.pem -verify_return_error -nextprotoneg http/1.1 -tls1_2 -ign_eof 2>&1");
    EXPECT_EQ(value(kServeOne), "\"ping\\n\"");
    out = npn.finish();
    EXPECT_NE(out.find("Protocols advertised by server: kx/1, http/1.1"), std::string::npos) << out;
    EXPECT_NE(out.find("Next protocol: (1) http/1.1"), std::string::npos) << out;
    EXPECT_EQ(value("$npn"), "\"http/1.1\"");
}

TEST_F(OpenSSLTLS, KestrinServerAnswersPythonClient) {
    run("$srv = TCPServer.new(\"127.0.0.1\", 0); " + std::string(kServerContext));
    // The program passes through C++, a single-quoted sh -c and a double-quoted python3 -c, so it
    // must contain no single quote, and a Python \n is written with four backslashes here. The
    // default context checks both the CA and the host name.
    Peer client(std::string("/usr/bin/python3 -c \"") +
                "import ssl, socket, hashlib, sys\n"
                "c = ssl.create_default_context(cafile=\\\"ca.pem\\\")\n"
                "s = c.wrap_socket(socket.create_connection((\\\"127.0.0.1\\\", " +
                port() +
                ")), server_hostname=\\\"localhost\\\")\n"
                "s.sendall(b\\\"ping\\\\n\\\")\n"
                "data = b\\\"\\\"\n"
                "while not data.endswith(b\\\"\\\\n\\\"): data += s.recv(100)\n"
                "print(s.version(), data, hashlib.sha256(s.getpeercert(True)).hexdigest())\n\" 2>&1");
    EXPECT_EQ(value(kServeOne), "\"ping\\n\"");
    // The whole output is compared, so a warning on standard error would fail the test too. The
    // hash is taken over the DER certificate and matches the fixture's fingerprint, which is
    // stored in lower case without colons.
    EXPECT_EQ(client.finish(), "TLSv1.3 b'hello\\n' " + server_fingerprint() + "\n");
}

// openssl s_server -rev sends each line back reversed.
TEST_F(OpenSSLTLS, KestrinClientFetchesFromOpensslServer) {
    // -naccept 3 matches the three calls of connect below; a further connection would need a
    // higher count.
    Peer server("openssl s_server -accept 127.0.0.1:44330 -cert server.pem -key server.key -rev -naccept 3 2>&1");
    // s_server prints ACCEPT once it is listening, and connecting earlier could be refused.
    ASSERT_TRUE(server.wait_for("ACCEPT"));
    // This opens TCP but leaves the handshake to $c.connect, so a caller can first set a session
    // or another name. With TLS 1.2 the session is complete when the handshake ends, so it can be
    // saved and resumed.
    auto connect = [] {
        run("$c = OpenSSL::SSL::SSLSocket.new(TCPSocket.new(\"127.0.0.1\", 44330), "
            "ctx(ca_file: $dir + \"ca.pem\", ssl_version: :TLSv1_2)); $c.hostname = \"localhost\"");
    };
    // The session is saved before closing. sysclose leaves the TCP socket open, so $c.io.close
    // ends the connection and lets the server take the next one.
    connect();
    kxt::check_scripts({
        {"$c.connect; $c.syswrite(\"hello kestrin\\n\"); r = \"\"; r << $c.sysread(100) until r.end_with?(\"\\n\"); r",
         "\"nirtsek olleh\\n\""},
        {"[$c.verify_result, $c.peer_cert.subject.to_s, $c.ssl_version, $c.session_reused?]",
         "[0, \"/CN=server\", \"TLSv1.2\", false]"},
        {"$sess = OpenSSL::SSL::Session.new($c); $c.sysclose; $c.io.close", "nil"},
    });
    // The session must be set before connect, because the client offers it in its first message.
    connect();
    kxt::check_scripts({
        {"$c.session = $sess; $c.connect; $c.syswrite(\"again\\n\"); r = \"\"; "
         "r << $c.sysread(100) until r.end_with?(\"\\n\"); [r, $c.session_reused?]",
         "[\"niaga\\n\", true]"},
        {"$c.sysclose; $c.io.close", "nil"},
    });
    // The third connection names a host the certificate does not carry.
    connect();
    EXPECT_NE(value("$c.hostname = \"wrong.test\"; $c.connect").find("certificate verify failed"), std::string::npos);
    // 62 is X509_V_ERR_HOSTNAME_MISMATCH, and it can still be read after connect has failed.
    EXPECT_EQ(value("$c.verify_result"), "62");
}

// python3's server sees the name the client asked for.
TEST_F(OpenSSLTLS, KestrinClientSendsServerNameToPython) {
    // Output to a pipe is buffered, so without flush=True the port would stay inside Python while
    // it waits in accept, and line() below would block.
    Peer server(std::string("/usr/bin/python3 -c \"") +
                "import ssl, socket\n"
                "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                "c.load_cert_chain(\\\"server.pem\\\", \\\"server.key\\\")\n"
                "names = []\n"
                "c.sni_callback = lambda s, name, ctx: names.append(name)\n"
                "l = socket.create_server((\\\"127.0.0.1\\\", 0))\n"
                "print(l.getsockname()[1], flush=True)\n"
                "s = c.wrap_socket(l.accept()[0], server_side=True)\n"
                "s.sendall(s.recv(100).upper())\n"
                "print(names, s.version(), flush=True)\n\" 2>&1");
    std::string p = server.line();
    EXPECT_EQ(value("$c = OpenSSL::SSL::SSLSocket.new(TCPSocket.new(\"127.0.0.1\", " + p +
                    "), ctx(ca_file: $dir + \"ca.pem\")); $c.hostname = \"localhost\"; $c.connect; "
                    "$c.syswrite(\"shout\"); $c.sysread(100)"),
              "\"SHOUT\"");
    // One entry in the list shows that the name arrived once.
    EXPECT_EQ(server.line(), "['localhost'] TLSv1.3");
}

}  // namespace
