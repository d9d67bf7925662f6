// String#length and String#each_char over 64 MiB of text in the multi-byte
// encodings, reported as MB/s of text.  The text mixes ASCII (about one
// character in six, as in running prose) with two-byte characters and, one
// in fifty, wider ones where the encoding has them, drawn from the
// sequences its own record accepts.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kestrin.h"
#include "kestrin/internal/onigenc.h"

namespace {

constexpr long kTextBytes = 64L << 20;

std::vector<VALUE> texts;  // collector roots, one per benchmarked encoding

bool complete(kx_encoding *enc, const std::string &bytes) {
    auto p = reinterpret_cast<const OnigUChar *>(bytes.data());
    return enc->precise_mbc_enc_len(p, p + bytes.size(), enc) == (int)bytes.size();
}

// Characters of the encoding by width: every valid one- and two-byte
// sequence, and three- and four-byte ones found by random probing.
std::vector<std::vector<std::string>> repertoire(kx_encoding *enc, std::mt19937 &rng) {
    std::vector<std::vector<std::string>> by_width(5);
    for (int a = 0; a < 256; a++) {
        std::string one(1, (char)a);
        if (a < 0x80 && complete(enc, one)) by_width[1].push_back(one);
        for (int b = 0; b < 256; b++) {
            std::string two{(char)a, (char)b};
            if (complete(enc, two) && !(a == 0 && b < 0x80 && enc->min_enc_len == 1)) by_width[2].push_back(two);
        }
    }
    for (int width = 3; width <= 4; width++) {
        for (int i = 0; i < 4000000 && by_width[width].size() < 2000; i++) {
            uint32_t r = rng();
            std::string bytes{(char)r, (char)(r >> 8), (char)(r >> 16), (char)(r >> 24)};
            bytes.resize(width);
            if (complete(enc, bytes)) by_width[width].push_back(bytes);
        }
    }
    return by_width;
}

VALUE make_text(const char *name) {
    kx_encoding *enc = kx_enc_find(name);
    if (!enc) return Qnil;
    std::mt19937 rng(20261221);
    auto chars = repertoire(enc, rng);
    std::string text;
    text.reserve(kTextBytes + 8);
    while ((long)text.size() < kTextBytes) {
        unsigned roll = rng() % 100;
        int width = roll < 16 ? 1 : roll < 98 ? 2 : 3 + (int)(rng() % 2);
        if (chars[width].empty()) width = 2;
        text += chars[width][rng() % chars[width].size()];
    }
    text.resize(kTextBytes - kTextBytes % enc->min_enc_len);
    return kx_enc_str_new(text.data(), (long)text.size(), enc);
}

void BM_Length(benchmark::State &state, VALUE text) {
    ID id_length = kx_intern("length");
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(text, id_length, 0));
    state.SetBytesProcessed(state.iterations() * KSTRING_LEN(text));
}

VALUE count_char(VALUE, VALUE counter, int, const VALUE *, VALUE) {
    ++*reinterpret_cast<long *>(counter);
    return Qnil;
}

void BM_EachChar(benchmark::State &state, VALUE text) {
    ID id_each_char = kx_intern("each_char");
    long n = 0;
    for (auto _ : state) kx_block_call(text, id_each_char, 0, nullptr, count_char, (VALUE)&n);
    benchmark::DoNotOptimize(n);
    state.SetBytesProcessed(state.iterations() * KSTRING_LEN(text));
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {}, [] {
        texts.reserve(8);
        for (const char *name : {"EUC-JP", "Shift_JIS", "GB18030", "UTF-16LE"}) {
            texts.push_back(make_text(name));
            VALUE text = texts.back();
            kx_gc_register_address(&texts.back());
            if (NIL_P(text)) {
                std::fprintf(stderr, "%s: encoding not available, skipped\n", name);
                continue;
            }
            benchmark::RegisterBenchmark((std::string("length/") + name).c_str(), BM_Length, text)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("each_char/") + name).c_str(), BM_EachChar, text)
                ->Unit(benchmark::kMillisecond);
        }
        return 0;
    });
}
