// SHA-256 of 64 MiB through OpenSSL::Digest, HMAC-SHA256 of 64-byte
// messages through OpenSSL::HMAC.digest, and AES-128-GCM and AES-256-CBC
// encryption of 256 MiB in 1 MiB pieces through OpenSSL::Cipher, each
// beside libcrypto's own calls on the same bytes.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "bench_main.h"
#include "kestrin.h"

namespace {

// Times the host's OpenSSL classes against direct libcrypto calls for a digest, a MAC and two
// ciphers. The callback in main roots and fills four shared Strings, then registers the benchmarks
// in pairs, module first; they run after it returns and only read those Strings. Setup that is not
// being measured, such as class lookup and method IDs, stays ahead of each timed loop, while
// creating a digest or cipher object is part of the figure.
constexpr long kLarge = 64L << 20;
constexpr long kSmall = 64;
constexpr long kPiece = 1L << 20;
constexpr int kPieces = 256;

VALUE large_input, small_input, hmac_key, digest_name;  // collector roots

void BM_ModuleDigest(benchmark::State &state) {
    VALUE cls = kx_path2class("OpenSSL::Digest");
    ID id_new = kx_intern("new"), id_update = kx_intern("update"), id_digest = kx_intern("digest");
    for (auto _ : state) {
        // Made anew on each pass because update adds to what the object has already absorbed;
        // reusing it would hash a growing message.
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
    // The arguments go in the order digest name, key, message, and one call covers the whole MAC.
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(cls, id_digest, 3, digest_name, hmac_key, small_input));
    state.SetItemsProcessed(state.iterations());
}

void BM_LibraryHmac(benchmark::State &state) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len;
    for (auto _ : state) {
        // HMAC takes the key length as an int, hence the cast. The key is 32 bytes, below
        // SHA-256's 64-byte block, so it is used without being hashed down first.
        HMAC(EVP_sha256(), KSTRING_PTR(hmac_key), (int)KSTRING_LEN(hmac_key),
             reinterpret_cast<const unsigned char *>(KSTRING_PTR(small_input)), kSmall, out, &len);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ModuleCipher(benchmark::State &state, const char *name) {
    VALUE cls = kx_path2class("OpenSSL::Cipher");
    ID id_new = kx_intern("new"), id_encrypt = kx_intern("encrypt"), id_key = kx_intern("key="),
       id_iv = kx_intern("iv="), id_update = kx_intern("update"), id_final = kx_intern("final");
    VALUE cname = kx_str_new_cstr(name), key = kx_str_new(nullptr, 32), iv = kx_str_new(nullptr, 16);
    // The piece holds the first 1 MiB of large_input and is encrypted again on every update; out
    // is the one buffer String handed to all of them.
    VALUE piece = kx_str_new(KSTRING_PTR(large_input), kPiece), out = kx_str_new(nullptr, 0);
    for (auto _ : state) {
        // One iteration is one complete message: the direction is set before the key and IV, these
        // before the first update, and final ends it, so the next pass needs a new object.
        VALUE c = kx_funcall(cls, id_new, 1, cname);
        kx_funcall(c, id_encrypt, 0);
        kx_funcall(c, id_key, 1, key);
        kx_funcall(c, id_iv, 1, iv);
        for (int i = 0; i < kPieces; i++) kx_funcall(c, id_update, 2, piece, out);
        benchmark::DoNotOptimize(kx_funcall(c, id_final, 0));
    }
    // The guards keep both Strings visible to the collector until the loop is done, even if the
    // compiler would otherwise drop its last reference to them earlier.
    KB_GC_GUARD(piece);
    KB_GC_GUARD(out);
    // Each iteration counts 1 MiB times 256 pieces, or 268435456 bytes.
    state.SetBytesProcessed(state.iterations() * kPiece * kPieces);
}

void BM_LibraryCipher(benchmark::State &state, const EVP_CIPHER *cipher) {
    // The arrays are sized for the larger need: AES-256 reads all 32 key bytes and CBC all 16 IV
    // bytes, while AES-128-GCM reads only the first 16 and, by default, 12.
    unsigned char key[32] = {}, iv[16] = {}, tail[32];
    // An update may write up to a block more than it is given, so the buffer has 32 bytes to spare
    // beyond the piece. Every update overwrites it from the start.
    std::string out(kPiece + 32, '\0');
    int len;
    for (auto _ : state) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
        for (int i = 0; i < kPieces; i++)
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                              reinterpret_cast<const unsigned char *>(KSTRING_PTR(large_input)), (int)kPiece);
        // The input is a whole number of blocks, so CBC writes one 16-byte padding block here and
        // GCM writes nothing; tail has room for either.
        EVP_EncryptFinal_ex(ctx, tail, &len);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kPiece * kPieces);
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {"openssl"}, [] {
        // All four are registered before the first allocation, because a collection set off by a
        // later one could otherwise reclaim a String made earlier.
        for (VALUE *root : {&large_input, &small_input, &hmac_key, &digest_name}) kx_gc_register_address(root);
        large_input = kx_str_new(nullptr, kLarge);
        // Adding i >> 12 keeps the 4096-byte blocks from all being alike: byte 1 is 131 and byte
        // 8193 is 133.
        for (long i = 0; i < kLarge; i++) KSTRING_PTR(large_input)[i] = (char)(i * 131 + (i >> 12));
        small_input = kx_str_new(std::string(kSmall, 'm').data(), kSmall);
        hmac_key = kx_str_new_cstr("a key of thirty-two bytes, fixed");
        digest_name = kx_str_new_cstr("SHA256");

        benchmark::RegisterBenchmark("module_sha256_64MiB", BM_ModuleDigest)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("libcrypto_sha256_64MiB", BM_LibraryDigest)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("module_hmac_sha256_1M_x_64B", BM_ModuleHmac)->Iterations(1000000);
        benchmark::RegisterBenchmark("libcrypto_hmac_sha256_1M_x_64B", BM_LibraryHmac)->Iterations(1000000);
        benchmark::RegisterBenchmark("module_aes-128-gcm_256MiB", BM_ModuleCipher, "aes-128-gcm")
            ->Unit(benchmark::kMillisecond);
        // The EVP_CIPHER passed here belongs to libcrypto, so it stays valid until the benchmark
        // runs and is not freed.
        benchmark::RegisterBenchmark("libcrypto_aes-128-gcm_256MiB", BM_LibraryCipher, EVP_aes_128_gcm())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("module_aes-256-cbc_256MiB", BM_ModuleCipher, "aes-256-cbc")
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("libcrypto_aes-256-cbc_256MiB", BM_LibraryCipher, EVP_aes_256_cbc())
            ->Unit(benchmark::kMillisecond);
        return 0;
    });
}
