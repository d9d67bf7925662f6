// Digest throughput: 64 MiB through Digest::SHA256 and Digest::MD5 beside
// libcrypto's EVP interface on the same bytes, and one million one-shot
// digests of 64-byte messages.
#include <openssl/evp.h>

#include <string>

#include "bench_main.h"
#include "kestrin.h"

namespace {

// Times the host's digest classes against direct EVP calls, on one large buffer and on many small
// messages. The callback in main builds the shared input and registers four benchmarks for each
// class name; they run after it returns, so large_input must be filled by then. The class name
// goes to both sides: the module benchmarks look it up as a class path, while library_md turns it
// into an EVP_MD.
constexpr long kLarge = 64L << 20;
constexpr long kSmall = 64;

VALUE large_input;  // one String of kLarge bytes, a collector root

// A name other than Digest::MD5 selects SHA-256, so a further class needs its own case here.
const EVP_MD *library_md(const char *klass) {
    return std::string(klass) == "Digest::MD5" ? EVP_md5() : EVP_sha256();
}

void BM_ModuleLarge(benchmark::State &state, const char *klass) {
    VALUE cls = kx_path2class(klass);
    ID id_new = kx_intern("new"), id_update = kx_intern("update"), id_digest = kx_intern("digest");
    for (auto _ : state) {
        // A fresh object on each pass keeps earlier input out of the state, so one pass hashes
        // exactly kLarge bytes.
        VALUE d = kx_funcall(cls, id_new, 0);
        kx_funcall(d, id_update, 1, large_input);
        benchmark::DoNotOptimize(kx_funcall(d, id_digest, 0));
    }
    state.SetBytesProcessed(state.iterations() * kLarge);
}

void BM_LibraryLarge(benchmark::State &state, const char *klass) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len;
    for (auto _ : state) {
        EVP_Digest(KSTRING_PTR(large_input), (size_t)kLarge, out, &len, library_md(klass), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kLarge);
}

void BM_ModuleSmall(benchmark::State &state, const char *klass) {
    VALUE cls = kx_path2class(klass);
    ID id_digest = kx_intern("digest");
    VALUE msg = kx_str_new(std::string(kSmall, 'm').data(), kSmall);
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(cls, id_digest, 1, msg));
    state.SetBytesProcessed(state.iterations() * kSmall);
    state.SetItemsProcessed(state.iterations());
}

void BM_LibrarySmall(benchmark::State &state, const char *klass) {
    unsigned char msg[kSmall] = {'m'}, out[EVP_MAX_MD_SIZE];
    unsigned int len;
    for (auto _ : state) {
        EVP_Digest(msg, sizeof msg, out, &len, library_md(klass), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kSmall);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {"digest/md5", "digest/sha2"}, [] {
        // Registered before the allocation, since a namespace-scope variable is not on the stack
        // and the collector has to be told of it.
        kx_gc_register_address(&large_input);
        large_input = kx_str_new(nullptr, kLarge);
        // The cast keeps the low byte. Within 4096 bytes the pattern repeats every 256, and each
        // further block adds one: byte 1 is 131, byte 4097 is 132.
        for (long i = 0; i < kLarge; i++) KSTRING_PTR(large_input)[i] = (char)(i * 131 + (i >> 12));

        for (const char *klass : {"Digest::SHA256", "Digest::MD5"}) {
            auto name = [klass](const char *what) { return std::string(what) + "/" + klass; };
            benchmark::RegisterBenchmark(name("module_64MiB").c_str(), BM_ModuleLarge, klass)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(name("libcrypto_64MiB").c_str(), BM_LibraryLarge, klass)
                ->Unit(benchmark::kMillisecond);
            // The fixed count makes the run match the 1M in its name instead of letting the
            // library choose one.
            benchmark::RegisterBenchmark(name("module_1M_x_64B").c_str(), BM_ModuleSmall, klass)
                ->Iterations(1000000);
            benchmark::RegisterBenchmark(name("libcrypto_1M_x_64B").c_str(), BM_LibrarySmall, klass)
                ->Iterations(1000000);
        }
        return 0;
    });
}
