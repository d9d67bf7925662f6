// WABUN.wabun over the 64 MiB texts and WABUN.guess over the 1 MiB samples
// that run.py writes into the directory WABUN_BENCH_DIR names, as MB/s of
// input.
#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_main.h"
#include "kestrin.h"

namespace {

// Growing a deque at its end leaves existing elements in place, whereas a vector would move them
// and leave the collector with stale addresses.
std::deque<VALUE> roots;  // the texts and option strings, registered with the collector; never moved

// Registers the address of the deque's slot, not of the parameter, which is gone on return.
VALUE keep(VALUE v) {
    roots.push_back(v);
    kx_gc_register_address(&roots.back());
    return v;
}

VALUE read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    return keep(kx_str_new(s.data(), (long)s.size()));
}

// The module and method ID are looked up before the loop, so only the call is timed.
void BM_Wabun(benchmark::State &state, VALUE opt, VALUE text) {
    VALUE m = kx_path2class("WABUN");
    ID id = kx_intern("wabun");
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(m, id, 2, opt, text));
    // Counts the input text's bytes, whatever the length of the converted output.
    state.SetBytesProcessed(state.iterations() * KSTRING_LEN(text));
}

void BM_Guess(benchmark::State &state, VALUE text) {
    VALUE m = kx_path2class("WABUN");
    ID id = kx_intern("guess");
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(m, id, 1, text));
    state.SetBytesProcessed(state.iterations() * KSTRING_LEN(text));
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {"wabun"}, [] {
        // File names are appended directly to d, so it has to end with a separator. An empty d
        // ends the setup with 2 before anything is registered.
        std::string d = bench::directory_from("WABUN_BENCH_DIR", "run.py's texts");
        if (d.empty()) return 2;
        struct Run {
            const char *name, *opt, *file;
        };
        // Each row's options have to match the encoding of its file, as -E does for euc_jp.txt.
        static const Run runs[] = {
            {"EUC-JP>UTF-8", "-E -w", "euc_jp.txt"},
            {"Shift_JIS>ISO-2022-JP", "-S -j", "shift_jis.txt"},
            {"UTF-8>Shift_JIS", "-W -s", "utf_8.txt"},
        };
        // Texts are read here, during registration, so file reading stays out of the timings.
        for (const Run &r : runs)
            benchmark::RegisterBenchmark((std::string("wabun/") + r.name).c_str(), BM_Wabun,
                                         keep(kx_str_new_cstr(r.opt)), read_text(d + r.file))
                ->Unit(benchmark::kMillisecond);
        // For euc_jp this registers guess/euc_jp over sample_euc_jp.txt.
        for (const char *sample : {"euc_jp", "shift_jis", "utf_8"})
            benchmark::RegisterBenchmark((std::string("guess/") + sample).c_str(), BM_Guess,
                                         read_text(d + "sample_" + sample + ".txt"))
                ->Unit(benchmark::kMillisecond);
        return 0;
    });
}
