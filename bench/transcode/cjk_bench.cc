// Big5 to UTF-8 and UTF-8 to GBK over 64 MiB of text, each beside glibc's
// iconv(3) on the same bytes, as MB/s of input: String#encode beside iconv
// into a fresh buffer per conversion (both make new output each time), and
// the converter alone beside iconv into one buffer made once and reused.  The
// text is random ideographs of the double-byte set with one character in
// twenty ASCII.
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "encode_bench.h"
#include "kestrin/internal/host_api.h"

namespace {

constexpr size_t kTextBytes = 64u << 20;

// Text in `set` of random codes lead lo-hi by trail 40-7E and A1-FE that
// glibc decodes, about kTextBytes long.
std::string double_byte_text(const char *set, unsigned lo, unsigned hi) {
    std::vector<std::string> codes;
    for (unsigned lead = lo; lead <= hi; lead++)
        for (unsigned trail = 0x40; trail <= 0xFE; trail++) {
            std::string code{(char)lead, (char)trail};
            if ((trail < 0x7F || trail > 0xA0) && !bench::iconv_all(set, "UTF-8", code).empty()) codes.push_back(code);
        }
    std::mt19937 rng(20261226);
    std::string s;
    s.reserve(kTextBytes + 2);
    while (s.size() < kTextBytes) {
        if (rng() % 20 == 0) s += (char)(0x20 + rng() % 0x5F);
        else s += codes[rng() % codes.size()];
    }
    return s;
}

// The converter alone, into a buffer made once, as iconv is timed.
void BM_Convert(benchmark::State &state, const std::string *text, const char *from, const char *to) {
    std::string out(text->size() * 4 + 16, '\0');
    for (auto _ : state) {
        kx_econv_t *ec = kx_econv_open(from, to, 0);
        auto sp = reinterpret_cast<const unsigned char *>(text->data());
        auto dp = reinterpret_cast<unsigned char *>(&out[0]);
        kx_econv_result_t r = kx_econv_convert(ec, &sp, sp + text->size(), &dp, dp + out.size(), 0);
        kx_econv_close(ec);
        if (r != econv_finished) state.SkipWithError("the text did not convert");
        benchmark::DoNotOptimize(dp);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text->size());
}

void register_convert(const bench::Pair &p) {
    benchmark::RegisterBenchmark((std::string("convert/") + p.name).c_str(), BM_Convert, &p.bytes, p.from, p.to)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {}, [] {
        static std::vector<bench::Pair> pairs = {
            {"Big5>UTF-8", "Big5", "UTF-8", double_byte_text("BIG5", 0xA4, 0xC6)},
            {"UTF-8>GBK", "UTF-8", "GBK", bench::iconv_all("GBK", "UTF-8", double_byte_text("GBK", 0xB0, 0xF7))},
        };
        bench::register_pairs(pairs, register_convert);
        return 0;
    });
}
