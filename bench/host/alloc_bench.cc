// Object allocation beside CPython's: a Float and a short String made and
// dropped (so collections and the sweep are in the figure), and an Array
// of a million live Floats built (so heap growth is).
#include "python_peer.h"  // first: Python.h comes before the system headers

#include "kestrin.h"
#include "kestrin/internal/host_api.h"

namespace {

constexpr long kLive = 1000000;

void BM_KestrinNewFloat(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_float_new(1.5));
}

void BM_PythonNewFloat(benchmark::State &state) {
    for (auto _ : state) {
        PyObject *f = PyFloat_FromDouble(1.5);
        benchmark::DoNotOptimize(f);
        Py_DECREF(f);
    }
}

void BM_KestrinNewString(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_str_new("123456", 6));
}

void BM_PythonNewString(benchmark::State &state) {
    for (auto _ : state) {
        PyObject *s = PyUnicode_FromStringAndSize("123456", 6);
        benchmark::DoNotOptimize(s);
        Py_DECREF(s);
    }
}

// Per element: the Array is dropped and collected outside the timing.
void BM_KestrinLiveFloats(benchmark::State &state) {
    for (auto _ : state) {
        VALUE ary = kx_ary_new();
        for (long i = 0; i < kLive; ++i) kx_ary_push(ary, kx_float_new((double)i));
        benchmark::DoNotOptimize(ary);
        state.PauseTiming();
        ary = Qnil;
        kx_gc_start();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLive);
}

void BM_PythonLiveFloats(benchmark::State &state) {
    for (auto _ : state) {
        PyObject *list = PyList_New(0);
        for (long i = 0; i < kLive; ++i) {
            PyObject *f = PyFloat_FromDouble((double)i);
            PyList_Append(list, f);
            Py_DECREF(f);
        }
        state.PauseTiming();
        Py_DECREF(list);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLive);
}

}  // namespace

BENCHMARK(BM_KestrinNewFloat);
BENCHMARK(BM_PythonNewFloat);
BENCHMARK(BM_KestrinNewString);
BENCHMARK(BM_PythonNewString);
BENCHMARK(BM_KestrinLiveFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonLiveFloats)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    return bench::run_beside_python(argc, argv, [] { return 0; });
}
