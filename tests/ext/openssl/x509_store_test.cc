// Stores and verification: the verification matrix against what `openssl
// verify` reports for the same certificates, the verify-callback table, the
// StoreContext a callback kept, and the errors of the classes.
#include "openssl_test_support.h"

namespace {

std::string &dir = openssl_test::command_dir();
using openssl_test::file;
using openssl_test::sh;

std::string value(const std::string &code) { return kxt::script_outcome(code); }

// A root, an intermediate and a leaf valid for one day, which the
// intermediate's CRL revokes; and a time three days on, when only the
// leaf has expired.
class OpenSSLStore : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        openssl_test::load();
        dir = kxt::temp_path("x509store");
        std::vector<std::string> out = oracle::run_script("/bin/sh", "set -e; mkdir -p '" + dir + "'; cd '" + dir +
                                                                         "'\n" + R"sh(
exec 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj "/CN=Test Root" -days 3650 -sha256 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out root.pem
openssl req -newkey rsa:2048 -nodes -keyout int.key -subj "/CN=Test Intermediate" -out int.csr
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > ca.ext
openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 -sha256 -extfile ca.ext \
  -out int.pem
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj "/CN=leaf.test" -out leaf.csr
openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -set_serial 3 -days 1 -sha256 -out leaf.pem
cat int.pem root.pem > introot.pem
mkdir ca; : > ca/index.txt; echo 01 > ca/crlnumber
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=ca/index.txt\ncrlnumber=ca/crlnumber\ndefault_md=sha256\n' > ca.cnf
printf 'default_crl_days=30\n' >> ca.cnf
openssl ca -config ca.cnf -keyfile int.key -cert int.pem -revoke leaf.pem
openssl ca -config ca.cnf -keyfile int.key -cert int.pem -gencrl -out int.crl
echo $(( $(date +%s) + 3 * 86400 ))
)sh",
                                                                     {});
        ASSERT_EQ(out.size(), 1u);
        later = new std::string(out[0]);
    }
    static void TearDownTestSuite() {
        oracle::run_script("/bin/sh", "rm -rf '" + dir + "'", {});
        delete later;
    }
    static std::string *later;

    // Script definitions of the three certificates.
    static std::string certs() {
        return "root = OpenSSL::X509::Certificate.new(" + file("root.pem") +
               "); int = OpenSSL::X509::Certificate.new(" + file("int.pem") +
               "); leaf = OpenSSL::X509::Certificate.new(" + file("leaf.pem") + "); ";
    }
};
std::string *OpenSSLStore::later;

// Each case verifies through a StoreContext and through Store#verify; the
// outcome is what `openssl verify` says of the same setting.
TEST_F(OpenSSLStore, VerificationMatrixAgreesWithTheCommand) {
    struct Case {
        const char *name, *setup, *target, *chain, *command;
    };
    const std::string at = *later;
    const Case cases[] = {
        {"trusted chain", "s.add_file(\"@/root.pem\")", "leaf", "[int]", "-CAfile root.pem -untrusted int.pem leaf.pem"},
        {"missing intermediate", "s.add_file(\"@/root.pem\")", "leaf", "nil", "-CAfile root.pem leaf.pem"},
        {"expired leaf", "s.add_cert(root); s.time = Time.at(#)", "leaf", "[int]",
         "-CAfile root.pem -untrusted int.pem -attime # leaf.pem"},
        {"revoked leaf", "s.add_cert(root); s.add_crl(OpenSSL::X509::CRL.new(crl)); s.flags = 4", "leaf", "[int]",
         "-CAfile root.pem -untrusted int.pem -crl_check -CRLfile int.crl leaf.pem"},
        {"untrusted root in the chain", "", "leaf", "[int, root]", "-no-CAfile -no-CApath -untrusted introot.pem leaf.pem"},
        {"untrusted self-signed root", "", "root", "nil", "-no-CAfile -no-CApath root.pem"},
    };
    auto fill = [&](std::string text) {
        for (size_t p; (p = text.find('@')) != std::string::npos;) text.replace(p, 1, dir);
        for (size_t p; (p = text.find('#')) != std::string::npos;) text.replace(p, 1, at);
        return text;
    };
    for (const Case &c : cases) {
        // "error 20 at 0 depth lookup: unable to get local issuer certificate", or "leaf.pem: OK".
        std::vector<std::string> said = sh("openssl verify " + fill(c.command) + " 2>&1 || true");
        std::string expect = "[true, 0, \"ok\", 3, true]";
        for (const std::string &line : said) {
            int code, depth;
            char text[200];
            if (std::sscanf(line.c_str(), "error %d at %d depth lookup: %199[^\n]", &code, &depth, text) == 3)
                expect = kxt::concat({"[false, ", std::to_string(code), ", ", std::to_string(depth), ", \"", text,
                                      "\", true]"});
        }
        std::string script = certs() + "crl = " + file("int.crl") + "; s = OpenSSL::X509::Store.new; " +
                             fill(c.setup) + "; ctx = OpenSSL::X509::StoreContext.new(s, " + c.target + ", " +
                             c.chain + "); r = ctx.verify; same = s.verify(" + c.target + ", " + c.chain +
                             ") == r && s.error == ctx.error && s.error_string == ctx.error_string && "
                             "s.chain.map { |x| x.to_der } == ctx.chain.map { |x| x.to_der }; "
                             "r ? [r, ctx.error, ctx.error_string, ctx.chain.size, same] : "
                             "[r, ctx.error, ctx.error_depth, ctx.error_string, same]";
        EXPECT_EQ(value(script), expect) << c.name;
    }
}

// What a procedure answers decides each step: exactly true accepts (error
// 0), anything else rejects (28 unless the library set its own error), a
// raise rejects too; without a procedure the library's verdict stands.
TEST_F(OpenSSLStore, VerifyCallbackTable) {
    struct Case {
        const char *chain, *answer, *expect;
    };
    const Case cases[] = {
        {"[int]", "true", "[true, 0, true]"},   {"[int]", "false", "[false, 28, true]"},
        {"[int]", "nil", "[false, 28, true]"},  {"[int]", "raise \"boom\"", "[false, 28, true]"},
        {"[int]", "\"yes\"", "[false, 28, true]"},
        {"nil", "true", "[true, 0, false]"},    {"nil", "false", "[false, 20, false]"},
        {"nil", "nil", "[false, 20, false]"},   {"nil", "raise \"boom\"", "[false, 20, false]"},
    };
    for (const Case &c : cases) {
        std::string script = certs() + "s = OpenSSL::X509::Store.new; s.add_cert(root); seen = []; "
                                       "s.verify_callback = lambda { |ok, ctx| seen << ok; " +
                             c.answer + " }; r = s.verify(leaf, " + c.chain + "); [r, s.error, seen.first]";
        EXPECT_EQ(value(script), c.expect) << c.chain << " " << c.answer;
    }
    const std::string store = certs() + "s = OpenSSL::X509::Store.new; s.add_cert(root); ";
    kxt::check_scripts({
        // No procedure: the library's verdict and error.
        {(store + "[s.verify(leaf, [int]), s.verify(leaf), s.error]").c_str(), "[true, false, 20]"},
        // A block replaces the store's procedure for that call only.
        {(store + "s.verify_callback = lambda { |ok, ctx| false }; "
                  "[s.verify(leaf, [int]) { |ok, ctx| ok }, s.verify(leaf, [int])]")
             .c_str(),
         "[true, false]"},
    });
    // The procedure sees each step: depth and certificate of the context.
    EXPECT_EQ(value(store + "steps = []; s.verify(leaf, [int]) { |ok, ctx| "
                            "steps << [ok, ctx.error_depth, ctx.current_cert.serial.to_i]; ok }; steps"),
              "[[true, 2, " + value("OpenSSL::X509::Certificate.new(" + file("root.pem") + ").serial.to_i") +
                  "], [true, 1, 2], [true, 0, 3]]");
}

// The StoreContext a procedure kept is detached once the procedure
// returns, whether or not it raised.
TEST_F(OpenSSLStore, KeptContextIsOutOfScope) {
    const std::string store = certs() + "s = OpenSSL::X509::Store.new; s.add_cert(root); kept = nil; ";
    kxt::check_scripts({
        {(store + "s.verify(leaf, [int]) { |ok, ctx| kept = ctx; ok }; kept.error").c_str(),
         "RuntimeError: STORE_CTX is out of scope!"},
        {(store + "s.verify(leaf, [int]) { |ok, ctx| kept = ctx; raise \"boom\" }; kept.error_depth").c_str(),
         "RuntimeError: STORE_CTX is out of scope!"},
        {(store + "s.verify(leaf, [int]) { |ok, ctx| kept = ctx; raise \"boom\" }; kept.chain").c_str(),
         "RuntimeError: STORE_CTX is out of scope!"},
    });
    // In a process of its own: the warning, and nothing leaked at exit.
    kxt::RunResult r = kxt::run_kestrin(
        {"-e", "require 'openssl'; " + certs() + "s = OpenSSL::X509::Store.new; s.add_cert(root); kept = nil; "
               "p s.verify(leaf, [int]) { |ok, ctx| kept = ctx; raise 'boom' }; "
               "begin; kept.current_cert; rescue => e; puts e.message; end"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "false\nSTORE_CTX is out of scope!\n");
    EXPECT_NE(r.err.find("exception in verify_callback is ignored"), std::string::npos) << r.err;
}

TEST_F(OpenSSLStore, ContextsAndErrors) {
    const std::string store = certs() + "s = OpenSSL::X509::Store.new; s.add_cert(root); ";
    const std::string expired = "Time.at(" + *later + ")";
    kxt::check_scripts({
        // The store's time reaches the contexts made after it only.
        {(store + "ctx = OpenSSL::X509::StoreContext.new(s, leaf, [int]); s.time = " + expired +
          "; [ctx.verify, OpenSSL::X509::StoreContext.new(s, leaf, [int]).verify]")
             .c_str(),
         "[true, false]"},
        {(store + "ctx = OpenSSL::X509::StoreContext.new(s, leaf, [int]); ctx.time = " + expired +
          "; [ctx.verify, ctx.error]")
             .c_str(),
         "[false, 10]"},
        {(store + "ctx = OpenSSL::X509::StoreContext.new(s); [ctx.verify, ctx.current_cert.class, ctx.current_crl]")
             .c_str(),
         "[false, OpenSSL::X509::Certificate, nil]"},
        {(store + "ctx = OpenSSL::X509::StoreContext.new(s, leaf); ctx.error = 28; [ctx.error, ctx.error_string]")
             .c_str(),
         "[28, \"certificate rejected\"]"},
        {"OpenSSL::X509::Store.new(1, :two).set_default_paths", "nil"},
        {"begin; OpenSSL::X509::Store.new.add_file(\"/nonexistent/ca.pem\"); rescue => e; e.class; end",
         "OpenSSL::X509::StoreError"},
        {"begin; OpenSSL::X509::Store.new.add_file(nil); rescue => e; e.class; end", "OpenSSL::X509::StoreError"},
        {"begin; OpenSSL::X509::Store.new.add_path(nil); rescue => e; e.class; end", "OpenSSL::X509::StoreError"},
        {"OpenSSL::X509::Store.new.add_cert(\"x\")",
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::Certificate)"},
        {"OpenSSL::X509::Store.new.add_crl(1)",
         "TypeError: wrong argument (Fixnum)! (Expected kind of OpenSSL::X509::CRL)"},
        {"OpenSSL::X509::StoreContext.new(nil)", "TypeError: wrong argument (NilClass)! (Expected kind of OpenSSL::X509::Store)"},
        {(store + "OpenSSL::X509::StoreContext.new(s, leaf, [int, \"x\"])").c_str(),
         "OpenSSL::OpenSSLError: object in array not of class ##type##"},
        {(store + "OpenSSL::X509::StoreContext.new(s, \"leaf\", [int])").c_str(),
         "TypeError: wrong argument (String)! (Expected kind of OpenSSL::X509::Certificate)"},
        // Initialised again, a context lets go of its first certificate and chain.
        {(store + "ctx = OpenSSL::X509::StoreContext.new(s, leaf); ctx.send(:initialize, s, leaf, [int]); ctx.verify")
             .c_str(),
         "true"},
    });
}

}  // namespace
