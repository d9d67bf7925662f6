// SHA-256 of 64 MiB through OpenSSL::Digest and HMAC-SHA256 of 64-byte
// messages through OpenSSL::HMAC.digest, each beside libcrypto's own call
// on the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "kestrin.h"
#include "kestrin/internal/startup.h"

namespace {

constexpr long kLarge = 64L << 20;
constexpr long kSmall = 64;

VALUE large_input, small_input, hmac_key, digest_name;  // collector roots

void BM_ModuleDigest(benchmark::State &state) {
    VALUE cls = kx_path2class("OpenSSL::Digest");
    ID id_new = kx_intern("new"), id_update = kx_intern("update"), id_digest = kx_intern("digest");
    for (auto _ : state) {
        VALUE d = kx_funcall(cls, id_new, 1, digest_name);
        kx_funcall(d, id_update, 1, large_input);
        benchmark::DoNotOptimize(kx_funcall(d, id_digest, 0));
    }
    state.SetBytesProcessed(state.iterations() * kLarge);
}

void BM_LibraryDigest(benchmark::State &state) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len;
    for (auto _ : state) {
        EVP_Digest(KSTRING_PTR(large_input), (size_t)kLarge, out, &len, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kLarge);
}

void BM_ModuleHmac(benchmark::State &state) {
    VALUE cls = kx_path2class("OpenSSL::HMAC");
    ID id_digest = kx_intern("digest");
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(cls, id_digest, 3, digest_name, hmac_key, small_input));
    state.SetItemsProcessed(state.iterations());
}

void BM_LibraryHmac(benchmark::State &state) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len;
    for (auto _ : state) {
        HMAC(EVP_sha256(), KSTRING_PTR(hmac_key), (int)KSTRING_LEN(hmac_key),
             reinterpret_cast<const unsigned char *>(KSTRING_PTR(small_input)), kSmall, out, &len);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char **argv) {
    VALUE stack_base;
    kestrin_init_stack(&stack_base);
    kestrin_init();
    kx_require("openssl");
    for (VALUE *root : {&large_input, &small_input, &hmac_key, &digest_name}) kx_gc_register_address(root);
    large_input = kx_str_new(nullptr, kLarge);
    for (long i = 0; i < kLarge; i++) KSTRING_PTR(large_input)[i] = (char)(i * 131 + (i >> 12));
    small_input = kx_str_new(std::string(kSmall, 'm').data(), kSmall);
    hmac_key = kx_str_new_cstr("a key of thirty-two bytes, fixed");
    digest_name = kx_str_new_cstr("SHA256");

    benchmark::RegisterBenchmark("module_sha256_64MiB", BM_ModuleDigest)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("libcrypto_sha256_64MiB", BM_LibraryDigest)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("module_hmac_sha256_1M_x_64B", BM_ModuleHmac)->Iterations(1000000);
    benchmark::RegisterBenchmark("libcrypto_hmac_sha256_1M_x_64B", BM_LibraryHmac)->Iterations(1000000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
