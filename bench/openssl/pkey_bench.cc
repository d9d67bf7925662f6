// RSA-2048 PKCS#1 v1.5 signing and verification of a SHA-256 digest, a
// DH-2048 shared secret and 32 random bytes, through the module's key
// classes and Random; keys.sh times the same work in python3's
// cryptography beside them.  The key files come from the directory named
// by KEY_DIR (keys.sh writes them with the openssl command).
#include <string>

#include "bench_main.h"
#include "kestrin.h"
#include "kestrin/internal/host_api.h"

namespace {

VALUE rsa, rsa_pub, dh, peer_pub, digest, message, signature, random_mod;  // collector roots
ID id_sign, id_verify, id_compute_key, id_random_bytes;

void BM_RsaSign(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(rsa, id_sign, 2, digest, message));
}

void BM_RsaVerify(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(rsa_pub, id_verify, 3, digest, signature, message));
}

void BM_DhComputeKey(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(dh, id_compute_key, 1, peer_pub));
}

void BM_RandomBytes(benchmark::State &state) {
    VALUE len = INT2FIX(32);
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(random_mod, id_random_bytes, 1, len));
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {"openssl"}, [] {
        std::string d = bench::directory_from("KEY_DIR", "the key files keys.sh writes");
        if (d.empty()) return 2;
        for (VALUE *root : {&rsa, &rsa_pub, &dh, &peer_pub, &digest, &message, &signature, &random_mod})
            kx_gc_register_address(root);
        d = "\"" + d;
        rsa = bench::eval("OpenSSL::PKey::RSA.new(File.binread(" + d + "rsa.pem\"))");
        rsa_pub = bench::eval("OpenSSL::PKey::RSA.new(File.binread(" + d + "rsapub.pem\"))");
        dh = bench::eval("d = OpenSSL::PKey::DH.new(File.binread(" + d + "dhp.pem\")); d.priv_key = " +
                         "OpenSSL::BN.new(File.read(" + d + "x\").strip, 16); d.pub_key = d.g.mod_exp(d.priv_key, d.p); d");
        peer_pub = bench::eval("OpenSSL::BN.new(File.read(" + d + "peer\").strip, 16)");
        digest = bench::eval("OpenSSL::Digest.new(\"SHA256\")");
        message = bench::eval("\"m\" * 64");
        random_mod = bench::eval("OpenSSL::Random");
        id_sign = kx_intern("sign");
        id_verify = kx_intern("verify");
        id_compute_key = kx_intern("compute_key");
        id_random_bytes = kx_intern("random_bytes");
        signature = kx_funcall(rsa, id_sign, 2, digest, message);

        benchmark::RegisterBenchmark("module_rsa2048_sign", BM_RsaSign)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_rsa2048_verify", BM_RsaVerify)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_dh2048_compute_key", BM_DhComputeKey)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_random_bytes_32", BM_RandomBytes)->Unit(benchmark::kMicrosecond);
        // The same work again, beside python3 asking the library's generator.
        benchmark::RegisterBenchmark("module_random_bytes_32_same_generator", BM_RandomBytes)
            ->Unit(benchmark::kMicrosecond);
        return 0;
    });
}
