// P-256 ECDSA signing and verification of a SHA-256 digest and a P-256
// ECDH shared secret through OpenSSL::PKey::EC; ec.sh times the same work
// in python3's cryptography beside them.  The key files come from the
// directory named by KEY_DIR (ec.sh writes them with the openssl command).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "kestrin.h"
#include "kestrin/internal/host_api.h"
#include "kestrin/internal/startup.h"

namespace {

VALUE key, pub, peer_point, digest, signature;  // collector roots
ID id_sign, id_verify, id_compute;

VALUE eval(const std::string &code) { return kx_eval_string(code.c_str()); }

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
    VALUE stack_base;
    kestrin_init_stack(&stack_base);
    kestrin_init();
    kx_require("openssl");
    const char *dir = std::getenv("KEY_DIR");
    if (!dir) return 2;
    for (VALUE *root : {&key, &pub, &peer_point, &digest, &signature}) kx_gc_register_address(root);
    std::string d = std::string("\"") + dir + "/";
    key = eval("OpenSSL::PKey::EC.new(File.binread(" + d + "ec.pem\"))");
    pub = eval("OpenSSL::PKey::EC.new(File.binread(" + d + "ecpub.pem\"))");
    peer_point = eval("OpenSSL::PKey::EC.new(File.binread(" + d + "peer.pem\")).public_key");
    digest = eval("OpenSSL::Digest.new(\"SHA256\").digest(\"m\" * 64)");
    id_sign = kx_intern("dsa_sign_asn1");
    id_verify = kx_intern("dsa_verify_asn1");
    id_compute = kx_intern("dh_compute_key");
    signature = kx_funcall(key, id_sign, 1, digest);

    benchmark::RegisterBenchmark("module_p256_ecdsa_sign", BM_EcdsaSign)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("module_p256_ecdsa_verify", BM_EcdsaVerify)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("module_p256_ecdh", BM_Ecdh)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
