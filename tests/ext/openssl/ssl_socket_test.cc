// A client and a server SSLSocket over one socket pair in this process,
// stepped with connect_nonblock and accept_nonblock (no threads, so every
// run takes the same path): data both ways, would-block errors, the two
// kinds of end of file, session reuse through the cache callbacks, next
// protocol negotiation, server names, and script exceptions raised inside
// library callbacks reaching the method that called the library.
//
// These pairs use anonymous TLS 1.2 suites, which need no certificate.
#include "ssl_test_support.h"

namespace {

using ssl_test::OpenSSLTLS;
using ssl_test::run;
using ssl_test::value;

constexpr const char kAnon[] =
    "{ssl_version: :TLSv1_2, ciphers: \"aNULL:@SECLEVEL=0\", verify_mode: OpenSSL::SSL::VERIFY_NONE}";

std::string anon(const std::string &more = "") {
    std::string text(kAnon);
    return more.empty() ? text : text.substr(0, text.size() - 1) + ", " + more + "}";
}

// $c and $s, a client and a server over a fresh pair.
void new_pair(const std::string &client = "", const std::string &server = "") {
    run("$c, $s = pair(" + anon(client) + ", " + anon(server) + ")");
}

TEST_F(OpenSSLTLS, AnonymousPairTalksBothWays) {
    new_pair();
    kxt::check_scripts({
        // The client's hello goes out at once; then it waits for the server.
        {"begin; $c.connect_nonblock; rescue OpenSSL::SSL::SSLError => e; [e.message, e.is_a?(IO::WaitReadable)]; end",
         "[\"read would block\", true]"},
        {"step($c, $s)", "[\"ok\", \"ok\"]"},
        {"[$c.ssl_version, $s.ssl_version, $c.cipher[0] == $s.cipher[0], $c.cipher[2]]",
         "[\"TLSv1.2\", \"TLSv1.2\", true, 256]"},
        {"[$c.state, $c.pending, $c.session_reused?, $c.peer_cert, $c.peer_cert_chain]",
         "[\"SSLOK\", 0, false, nil, nil]"},
        {"begin; $s.send(:sysread_nonblock, 5); rescue IO::WaitReadable => e; [e.class, e.message]; end",
         "[OpenSSL::SSL::SSLError, \"read would block\"]"},
        // Writes may be partial, one record at a time.
        {"data = \"ping\" * 10000; n = 0; k = 0; (n += $c.syswrite(data[n..-1]); k += 1) while n < data.size; [n, k]",
         "[40000, 3]"},
        {"d = \"\"; d << $s.sysread(65536) while d.size < 40000; d == \"ping\" * 10000", "true"},
        {"$s.syswrite(\"pong\") + $s.syswrite(\"\")", "4"},
        {"b = \"old contents\"; r = $c.sysread(100, b); [r, b, r.equal?(b), r.tainted?]",
         "[\"pong\", \"pong\", true, true]"},
        {"$c.sysread(0)", "\"\""},
        {"$s.sysread(-1)", "ArgumentError: negative string size (or size too big)"},
    });
}

// The blocking forms wait through the interpreter, never inside the
// library with the lock held: a server thread and the client in this one
// finish their handshakes and exchange data whichever runs first.
TEST_F(OpenSSLTLS, BlockingCallsLetOtherThreadsRun) {
    new_pair();
    kxt::check_scripts({
        {"t = Thread.new { $s.accept; $s.syswrite($s.sysread(5).upcase) }; $c.connect; $c.syswrite(\"hello\"); "
         "[$c.sysread(5), t.value]",
         "[\"HELLO\", 5]"},
    });
}

// A close_notify and a bare close both end the peer's reading with EOFError.
TEST_F(OpenSSLTLS, EndOfFileWithAndWithoutCloseNotify) {
    new_pair();
    run("step($c, $s); $c.syswrite(\"last\")");
    kxt::check_scripts({
        {"$c.sysclose", "nil"},
        {"[$s.sysread(10), ($s.sysread(10) rescue $!)]", "[\"last\", #<EOFError: end of file reached>]"},
        {"$c.io.closed?", "false"},
        {"$c.sysread(1)", "OpenSSL::SSL::SSLError: SSL session is not started yet."},
    });
    new_pair("", "");
    run("step($c, $s); $c.sync_close = true");
    kxt::check_scripts({
        {"$c.io.close; $s.sysread(10)", "EOFError: end of file reached"},
        {"OpenSSL.errors", "[]"},
        {"$c.sysclose", "nil"},
    });
    new_pair();
    run("step($c, $s); $c.sync_close = true; $c.sysclose");
    EXPECT_EQ(value("$c.io.closed?"), "true");
}

// Resumption by session id: the server's cache lives in the script.
TEST_F(OpenSSLTLS, SessionReuseThroughTheCacheCallbacks) {
    std::string server = "session_id_context: \"kx\", options: OpenSSL::SSL::OP_NO_TICKET, "
                         "session_new_cb: ->(a) { $cache[a[1].id] = a[1]; $seen << a[0].class }, "
                         "session_get_cb: ->(a) { $asked << a[1].size; $cache[a[1]] }";
    run("$cache = {}; $seen = []; $asked = []");
    new_pair("", server);
    EXPECT_EQ(value("$sctx = $s.context; step($c, $s)"), "[\"ok\", \"ok\"]");
    run("$sess = OpenSSL::SSL::Session.new($c)");
    run("$sctx.session_cache_mode = OpenSSL::SSL::SSLContext::SESSION_CACHE_SERVER | "
        "OpenSSL::SSL::SSLContext::SESSION_CACHE_NO_INTERNAL");
    kxt::check_scripts({
        {"[$seen, $cache.keys == [$sess.id], $sess.id.size]", "[[OpenSSL::SSL::SSLSocket], true, 32]"},
        {"$cache[$sess.id] == $sess", "true"},
        {"OpenSSL::SSL::Session.new($sess.to_der) == $sess", "true"},
        {"OpenSSL::SSL::Session.new($sess.to_pem) == $sess", "true"},
        {"$sess.to_pem.start_with?(\"-----BEGIN SSL SESSION PARAMETERS-----\")", "true"},
        {"$sess.to_text.include?(\"Protocol  : TLSv1.2\")", "true"},
        {"OpenSSL::SSL::Session.new($c).send(:initialize, $c) rescue $!.message", "\"SSL Session already initialized\""},
        {"s = OpenSSL::SSL::Session.new($sess.to_der); [s.send(:time=, Time.at(1000)).to_i, s.send(:time=, 1000).to_i, "
         "s.send(:timeout=, 60), s.send(:time=, 0)]",
         "[1000, 1000, 60, nil]"},
    });
    run("a, b = UNIXSocket.pair; $c2 = OpenSSL::SSL::SSLSocket.new(a, ctx(" + anon() + ")); "
        "$s2 = OpenSSL::SSL::SSLSocket.new(b, $sctx); $c2.session = $sess");
    kxt::check_scripts({
        {"step($c2, $s2)", "[\"ok\", \"ok\"]"},
        {"[$c2.session_reused?, $s2.session_reused?, $asked]", "[true, true, [32]]"},
        {"OpenSSL::SSL::Session.new($c2) == $sess", "true"},
        {"$sctx.session_cache_stats[:cb_hits]", "1"},
        {"$c2.session = OpenSSL::SSL::Session.allocate", "RuntimeError: SSL Session wasn't initialized."},
    });
}

TEST_F(OpenSSLTLS, NextProtocolNegotiation) {
    new_pair("npn_select_cb: ->(list) { $offered = list; \"http/1.1\" }",
              "npn_protocols: [\"spdy/2\", \"http/1.1\"]");
    kxt::check_scripts({
        {"step($c, $s)", "[\"ok\", \"ok\"]"},
        {"[$offered, $c.npn_protocol, $s.npn_protocol]", "[[\"spdy/2\", \"http/1.1\"], \"http/1.1\", \"http/1.1\"]"},
    });
    new_pair();
    EXPECT_EQ(value("step($c, $s); $c.npn_protocol"), "nil");
}

// Server names: the callback sees the client's name and may hand over
// another context, which it sets up.
TEST_F(OpenSSLTLS, ServerNameCallbackSwitchesContexts) {
    run("$other = ctx(" + anon() + ")");
    new_pair("", "servername_cb: ->(a) { $names << [a[0].class, a[1]]; $other }");
    run("$names = []; $c.hostname = \"other.test\"");
    kxt::check_scripts({
        {"step($c, $s)", "[\"ok\", \"ok\"]"},
        {"[$names, $other.frozen?, $s.context.equal?($other)]", "[[[OpenSSL::SSL::SSLSocket, \"other.test\"]], true, false]"},
    });
}

// Each procedure the library calls raises; the library is answered with
// its failure value and the exception reaches the side whose call ran it.
TEST_F(OpenSSLTLS, CallbackExceptionsReachTheCaller) {
    struct Case {
        const char *client;
        const char *server;
        const char *outcome;  // of the side whose procedure raised
        const char *states;   // "@callback_state" of client and server
    };
    const Case cases[] = {
        {"", "options: OpenSSL::SSL::OP_NO_TICKET, session_new_cb: ->(a) { raise \"new\" }", "[\"ok\", \"RuntimeError: new\"]", "[nil, 6]"},
        {"", "renegotiation_cb: ->(s) { raise IndexError, \"renegotiation\" }", "IndexError: renegotiation", "[nil, 6]"},
        {"", "servername_cb: ->(a) { raise \"name\" }", "RuntimeError: name", "[nil, 6]"},
        {"", "servername_cb: ->(a) { \"a String\" }",
         "ArgumentError: servername_cb must return an OpenSSL::SSL::SSLContext object or nil", "[nil, 6]"},
        {"npn_select_cb: ->(l) { raise \"select\" }", "npn_protocols: [\"x\"]", "RuntimeError: select", "[6, nil]"},
        {"npn_select_cb: ->(l) { \"y\" * 256 }", "npn_protocols: [\"x\"]",
         "OpenSSL::SSL::SSLError: Selected protocol must have length 1..255", "[6, nil]"},
    };
    for (const Case &c : cases) {
        new_pair(c.client, c.server);
        run("$c.hostname = \"name.test\"");
        std::string outcome = value("step($c, $s)");
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.server << c.client << "\n" << outcome;
        EXPECT_EQ(value("[$c, $s].map { |x| x.instance_variable_get(:@callback_state) }"), c.states) << c.server << c.client;
        EXPECT_EQ(value("OpenSSL.errors"), "[]");
    }
    // A session-get procedure's exception, on resumption.
    run("$cache = {}");
    new_pair("", "session_id_context: \"kx\", options: OpenSSL::SSL::OP_NO_TICKET, "
                  "session_get_cb: ->(a) { raise \"get\" }");
    run("$sctx = $s.context; $sctx.session_cache_mode = 2 | 256; step($c, $s); $sess = OpenSSL::SSL::Session.new($c)");
    run("a, b = UNIXSocket.pair; $c2 = OpenSSL::SSL::SSLSocket.new(a, ctx(" + anon() + ")); "
        "$s2 = OpenSSL::SSL::SSLSocket.new(b, $sctx); $c2.session = $sess");
    EXPECT_EQ(value("r = step($c2, $s2); [r[1], $c2.session_reused?]"), "[\"RuntimeError: get\", false]");
}

}  // namespace
