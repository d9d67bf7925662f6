// P-256 ECDSA signing and verification of a SHA-256 digest and a P-256
// ECDH shared secret through OpenSSL::PKey::EC; ec.sh times the same work
// in python3's cryptography beside them.  The key files come from the
// directory named by KEY_DIR (ec.sh writes them with the openssl command).
#include <string>

#include "bench_main.h"
#include "kestrin.h"
#include "kestrin/internal/host_api.h"

namespace {

VALUE key, pub, peer_point, digest, signature;  // collector roots
ID id_sign, id_verify, id_compute;

void BM_EcdsaSign(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(key, id_sign, 1, digest));
}

void BM_EcdsaVerify(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(pub, id_verify, 2, digest, signature));
}

void BM_Ecdh(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(key, id_compute, 1, peer_point));
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {"openssl"}, [] {
        std::string d = bench::directory_from("KEY_DIR", "the key files ec.sh writes");
        if (d.empty()) return 2;
        for (VALUE *root : {&key, &pub, &peer_point, &digest, &signature}) kx_gc_register_address(root);
        d = "\"" + d;
        key = bench::eval("OpenSSL::PKey::EC.new(File.binread(" + d + "ec.pem\"))");
        pub = bench::eval("OpenSSL::PKey::EC.new(File.binread(" + d + "ecpub.pem\"))");
        peer_point = bench::eval("OpenSSL::PKey::EC.new(File.binread(" + d + "peer.pem\")).public_key");
        digest = bench::eval("OpenSSL::Digest.new(\"SHA256\").digest(\"m\" * 64)");
        id_sign = kx_intern("dsa_sign_asn1");
        id_verify = kx_intern("dsa_verify_asn1");
        id_compute = kx_intern("dh_compute_key");
        signature = kx_funcall(key, id_sign, 1, digest);

        benchmark::RegisterBenchmark("module_p256_ecdsa_sign", BM_EcdsaSign)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_p256_ecdsa_verify", BM_EcdsaVerify)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_p256_ecdh", BM_Ecdh)->Unit(benchmark::kMicrosecond);
        return 0;
    });
}
