// Addition, multiplication and division of decimal records of a given size,
// each result allocated as the Exactum operators allocate it.  The operand
// texts come from a file (run.py writes it and times python3's decimal on
// the same operands): one line per size, "digits a b".
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "exactum_engine.h"
#include "kestrin/internal/startup.h"

namespace {

struct Operands {
    Real *a, *b;
};

size_t span(const Real *x) { return x->Prec + static_cast<size_t>(std::abs(static_cast<int64_t>(x->exponent))); }

void BM_Add(benchmark::State &state, Operands op) {
    int64_t shift = std::abs(static_cast<int64_t>(op.a->exponent) - op.b->exponent);
    size_t digits = (std::max(op.a->Prec, op.b->Prec) + static_cast<size_t>(shift)) * 10;
    for (auto _ : state) {
        RealHolder c(VpAlloc(digits, "0"));
        VpAddSub(c, op.a, op.b, 1);
        benchmark::DoNotOptimize(c->frac[0]);
    }
}

void BM_Mult(benchmark::State &state, Operands op) {
    for (auto _ : state) {
        RealHolder c(VpAlloc((op.a->Prec + op.b->Prec) * 10, "0"));
        VpMult(c, op.a, op.b);
        benchmark::DoNotOptimize(c->frac[0]);
    }
}

void BM_Div(benchmark::State &state, Operands op) {
    size_t q = (std::max(span(op.a), span(op.b)) + 1) * BASE_FIG;
    for (auto _ : state) {
        RealHolder c(VpAlloc(q, "#0")), r(VpAlloc((q + 1) * 2 + 10, "#0"));
        VpDivd(c, r, op.a, op.b);
        VpInternalRound(c, 0, c->frac[c->Prec - 1], static_cast<uint64_t>(BASE) * r->frac[0] / op.b->frac[0]);
        benchmark::DoNotOptimize(c->frac[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
    VALUE stack_base;
    kestrin_init_stack(&stack_base);
    kestrin_init();
    VpInit(BASE);
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: exactum_bench OPERANDS [benchmark options...]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string digits, a, b;
        fields >> digits >> a >> b;
        Operands op{VpAlloc(0, a.c_str()), VpAlloc(0, b.c_str())};
        benchmark::RegisterBenchmark(("add/" + digits).c_str(), BM_Add, op);
        benchmark::RegisterBenchmark(("mult/" + digits).c_str(), BM_Mult, op);
        benchmark::RegisterBenchmark(("div/" + digits).c_str(), BM_Div, op);
    }
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
