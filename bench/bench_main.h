// The start of every benchmark program that embeds the host: the host made
// on the program's main stack, the features it measures required, then the
// benchmarks the command line selects.
#ifndef KESTRIN_BENCH_BENCH_MAIN_H
#define KESTRIN_BENCH_BENCH_MAIN_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "kestrin.h"
#include "kestrin/internal/host_api.h"
#include "kestrin/internal/startup.h"

namespace bench {

// Starts the host with this frame as the stack base, so that whatever
// prepare and the benchmarks keep on the stack lies below it; requires the
// features; prepare registers the benchmarks and answers 0, or the exit
// status to end with at once.
template <class Prepare>
int run(int argc, char **argv, std::initializer_list<const char *> features, Prepare prepare) {
    VALUE stack_base;
    kestrin_init_stack(&stack_base);
    kestrin_init();
    for (const char *feature : features) kx_require(feature);
    if (int status = prepare()) return status;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Source text run at the top level, as the launcher runs -e.
inline VALUE eval(const std::string &code) { return kx_eval_string(code.c_str()); }

// The directory the environment variable `name` names, with a trailing
// '/'; empty, having said what the directory should hold, when it is unset.
inline std::string directory_from(const char *name, const char *holding) {
    const char *dir = std::getenv(name);
    if (dir) return std::string(dir) + "/";
    std::fprintf(stderr, "%s names the directory of %s\n", name, holding);
    return "";
}

}  // namespace bench

#endif
