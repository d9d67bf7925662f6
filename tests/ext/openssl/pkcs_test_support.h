// The certificate fixture the PKCS#12, PKCS#7 and OCSP tests share, made
// by the openssl command in a temporary directory: a CA and two leaves it
// signed (serials 4660 and 4661), with their RSA keys; the script globals
// $ca, $ca_key, $leaf, $leaf_key and $leaf2, and $store trusting the CA
// when the suite asks for it.
#pragma once
#include "openssl_test_support.h"

namespace pkcs_test {

inline void make_fixture(const std::string &suite, bool store) {
    openssl_test::load();
    std::string &dir = openssl_test::command_dir();
    dir = kxt::temp_path(suite);
    oracle::run_script("/bin/sh", "set -e; mkdir -p '" + dir + "'; cd '" + dir + "'\n" + R"(
exec 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n' > leaf.cnf
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=Test CA" -days 3650 \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign,digitalSignature
for n in 1 2; do
  openssl req -newkey rsa:2048 -nodes -keyout leaf$n.key -out leaf$n.csr -subj "/O=Kestrin/CN=leaf$n"
  openssl x509 -req -in leaf$n.csr -CA ca.pem -CAkey ca.key -set_serial $((4659 + n)) -days 3650 \
    -extfile leaf.cnf -out leaf$n.pem
done
printf 'message to sign\r\n' > msg
)",
                       {});
    using openssl_test::file;
    kxt::eval("$ca = OpenSSL::X509::Certificate.new(" + file("ca.pem") + "); $ca_key = OpenSSL::PKey.read(" +
              file("ca.key") + "); $leaf = OpenSSL::X509::Certificate.new(" + file("leaf1.pem") +
              "); $leaf_key = OpenSSL::PKey.read(" + file("leaf1.key") + "); $leaf2 = OpenSSL::X509::Certificate.new(" +
              file("leaf2.pem") + "); nil");
    if (store) kxt::eval("$store = OpenSSL::X509::Store.new; $store.add_cert($ca); nil");
}

inline void remove_fixture() { oracle::run_script("/bin/sh", "rm -rf '" + openssl_test::command_dir() + "'", {}); }

// A script expression naming a file of the fixture directory, as a String.
inline std::string path(const std::string &name) { return "\"" + openssl_test::command_dir() + "/" + name + "\""; }

}  // namespace pkcs_test
