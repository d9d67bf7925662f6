// Shared by the TLS tests: the module loaded inside a network namespace of
// the test binary's own, certificates the openssl command makes once per
// suite, a script helper that steps a client and a server over a socket
// pair without threads, and peer programs (openssl s_server and s_client,
// python3's ssl) run beside the test.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net_namespace.h"
#include "openssl_test_support.h"

namespace ssl_test {

// The value of a script, or "Class: message" of what it raised.
inline std::string value(const std::string &code) { return kxt::script_outcome(code); }

inline VALUE run(const std::string &code) {
    VALUE v = Qnil;
    std::string err = kxt::raised([&] { v = kxt::eval(code); });
    if (!err.empty()) ADD_FAILURE() << code << "\n  raised " << err;
    return v;
}

// step(c, s) runs both handshakes over a socket pair, each side taking what
// the other wrote; it gives the outcome of each side ("ok" or the error).
// ctx(...) builds a context from a Hash of attributes.
constexpr const char kPrelude[] = R"(
def step(c, s)
  rc = rs = nil
  n = 0
  while rc.nil? || rs.nil?
    n += 1
    raise "handshake stuck" if n > 100
    if rc.nil?
      begin
        c.connect_nonblock
        rc = "ok"
      rescue IO::WaitReadable
      rescue Exception => e
        rc = "#{e.class}: #{e.message}"
        s.io.close_write rescue nil
      end
    end
    if rs.nil?
      begin
        s.accept_nonblock
        rs = "ok"
      rescue IO::WaitReadable
      rescue Exception => e
        rs = "#{e.class}: #{e.message}"
        c.io.close_write rescue nil
      end
    end
  end
  [rc, rs]
end
def ctx(attrs = {})
  c = OpenSSL::SSL::SSLContext.new
  attrs.each { |k, v| c.send("#{k}=", v) }
  c
end
def pair(client_attrs, server_attrs)
  a, b = UNIXSocket.pair
  [OpenSSL::SSL::SSLSocket.new(a, ctx(client_attrs)), OpenSSL::SSL::SSLSocket.new(b, ctx(server_attrs))]
end
)";

// $cert[name] and $key[name] read the fixtures below.
constexpr const char kLoad[] = R"(
$cert = Hash.new { |h, n| h[n] = OpenSSL::X509::Certificate.new(File.read($dir + n + ".pem")) }
$key = Hash.new { |h, n| h[n] = OpenSSL::PKey.read(File.read($dir + n + ".key")) }
)";

// Certificates: a CA and a server certificate for localhost and 127.0.0.1
// it signed, a second server certificate for other.test, a client
// certificate, an unrelated CA, and the ffdhe2048 DH group.  RSA 2048 and
// SHA-256 throughout.
constexpr const char kFixtures[] = R"(
exec 2>/dev/null
cat > ext.cnf <<EOF
[srv]
subjectAltName = DNS:localhost, IP:127.0.0.1
[other]
subjectAltName = DNS:other.test
EOF
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj /CN=Test-CA
openssl req -x509 -newkey rsa:2048 -nodes -keyout wrong.key -out wrong.pem -days 3650 -subj /CN=Wrong-CA
for n in server other client; do
  openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=$n
done
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650 -extfile ext.cnf -extensions srv
openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem -days 3650 -extfile ext.cnf -extensions other
openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 3650
openssl genpkey -genparam -algorithm DH -pkeyopt dh_param:ffdhe2048 -out dh.pem
openssl x509 -in server.pem -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr A-F a-f
)";

// A program run beside the test through /bin/sh in the command directory:
// its standard output is read line by line; it is killed when the test
// ends, and by its own timeout after 60 seconds.
class Peer {
  public:
    explicit Peer(const std::string &script) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::string cmd = "cd '" + openssl_test::command_dir() + "' && exec timeout 60 sh -c '" + script + "'";
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        output_ = fdopen(out[0], "r");
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_) fclose(output_);
    }
    // The next line of output, "" at its end.
    std::string line() {
        std::string text;
        for (int c; output_ && (c = std::fgetc(output_)) != EOF && c != '\n';) text.push_back(static_cast<char>(c));
        return text;
    }
    // Reads lines until one starts with prefix; false at the end of output.
    bool wait_for(const std::string &prefix) {
        for (;;) {
            std::string l = line();
            if (l.rfind(prefix, 0) == 0) return true;
            if (l.empty() && (!output_ || feof(output_))) return false;
        }
    }
    // The rest of the output once the program ended.
    std::string finish() {
        std::string text;
        for (int c; output_ && (c = std::fgetc(output_)) != EOF;) text.push_back(static_cast<char>(c));
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return text;
    }

  private:
    pid_t pid_ = -1;
    FILE *output_ = nullptr;
};

class OpenSSLTLS : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        kxt::enter_private_net_namespace();
        openssl_test::load();
        kx_require("socket");
        kxt::eval(kPrelude);
        std::string &dir = openssl_test::command_dir();
        dir = kxt::temp_path("ssl");
        std::vector<std::string> made =
            oracle::run_script("/bin/sh", "set -e; mkdir -p '" + dir + "'; cd '" + dir + "'\n" + kFixtures, {});
        server_fingerprint() = made.empty() ? "" : made.back();
        kxt::eval("$dir = \"" + dir + "/\"");
        kxt::eval(kLoad);
    }
    static void TearDownTestSuite() { oracle::run_script("/bin/sh", "rm -rf '" + openssl_test::command_dir() + "'", {}); }
    void SetUp() override { SKIP_OUTSIDE_PRIVATE_NET_NAMESPACE(); }

    // The SHA-256 fingerprint of server.pem, as the command prints it.
    static std::string &server_fingerprint() {
        static std::string text;
        return text;
    }
};

}  // namespace ssl_test
