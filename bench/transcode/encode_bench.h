// String#encode of one text and glibc's iconv(3) over the same bytes, as
// benchmarks of the bytes of input per second.  encode makes a new String
// each time, so its peer is iconv into a fresh buffer per conversion; iconv
// into one reused buffer is the second, raw figure.
#ifndef KESTRIN_BENCH_TRANSCODE_ENCODE_BENCH_H
#define KESTRIN_BENCH_TRANSCODE_ENCODE_BENCH_H

#include <iconv.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "kestrin.h"

namespace bench {

inline std::string iconv_all(const char *from, const char *to, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.data()), *op = &out[0];
    size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

inline void BM_Encode(benchmark::State &state, VALUE text, const char *to) {
    VALUE dst = kx_str_new_cstr(to);
    ID id_encode = kx_intern("encode");
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(text, id_encode, 1, dst));
    state.SetBytesProcessed(state.iterations() * KSTRING_LEN(text));
}

// iconv(3) as a caller making a new string uses it: a fresh buffer for the
// longest output the input can give (four bytes a byte), converted into and
// cut to what was written, so that its page faults and the cut are timed as
// String#encode's are.
inline void BM_Iconv(benchmark::State &state, const std::string *text, const char *from, const char *to) {
    for (auto _ : state) {
        size_t size = text->size() * 4 + 16;
        char *out = static_cast<char *>(std::malloc(size));
        iconv_t cd = iconv_open(to, from);
        char *ip = const_cast<char *>(text->data()), *op = out;
        size_t il = text->size(), ol = size;
        iconv(cd, &ip, &il, &op, &ol);
        iconv_close(cd);
        out = static_cast<char *>(std::realloc(out, size - ol));
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text->size());
}

// iconv(3) into one buffer made once and reused by every conversion: the
// raw speed of its tables, with no allocation or page faults in the figure.
inline void BM_IconvReused(benchmark::State &state, const std::string *text, const char *from, const char *to) {
    std::string out(text->size() * 4 + 16, '\0');
    for (auto _ : state) {
        iconv_t cd = iconv_open(to, from);
        char *ip = const_cast<char *>(text->data()), *op = &out[0];
        size_t il = text->size(), ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        iconv_close(cd);
        benchmark::DoNotOptimize(op);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text->size());
}

// One conversion to time: its name, the encodings, and the source text.
struct Pair {
    const char *name, *from, *to;
    std::string bytes;
};

// Registers String#encode, iconv and reused-buffer iconv of each pair, in
// milliseconds; also(pair) registers the pair's further benchmarks after
// encode.  The pairs must outlive the run.  Where TRANSCODE_BENCH_DIR names
// a directory, each pair's text is written there too, as <name>.txt with
// '>' for '_', for run.py to time python3's codecs on the same bytes.
inline void register_pairs(std::vector<Pair> &pairs, void (*also)(const Pair &) = nullptr) {
    static std::deque<VALUE> roots;  // the texts, registered with the collector; never moved
    const char *dir = std::getenv("TRANSCODE_BENCH_DIR");
    for (Pair &p : pairs) {
        if (dir) {
            std::string file = p.name;
            for (char &c : file) c = c == '>' ? '_' : c;
            std::ofstream(std::string(dir) + "/" + file + ".txt", std::ios::binary) << p.bytes;
        }
        roots.push_back(kx_enc_str_new(p.bytes.data(), (long)p.bytes.size(), kx_enc_find(p.from)));
        kx_gc_register_address(&roots.back());
        auto name = [&p](const char *what) { return std::string(what) + "/" + p.name; };
        benchmark::RegisterBenchmark(name("encode").c_str(), BM_Encode, roots.back(), p.to)
            ->Unit(benchmark::kMillisecond);
        if (also) also(p);
        benchmark::RegisterBenchmark(name("iconv").c_str(), BM_Iconv, &p.bytes, p.from, p.to)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("iconv_reused").c_str(), BM_IconvReused, &p.bytes, p.from, p.to)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace bench

#endif
