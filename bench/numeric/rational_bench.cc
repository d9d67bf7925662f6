// Rational arithmetic loops as scripts run them, beside the same loops over
// python3's fractions: a harmonic sum whose denominators grow to Bignums,
// and a mix of the four operators on small fractions.
#include "python_peer.h"  // first: Python.h comes before the system headers

#include "kestrin.h"
#include "kestrin/internal/host_api.h"

namespace {

struct Workload {
    const char *kestrin;
    const char *python;
};

const Workload kHarmonic = {
    "s = Rational(0); k = 1; while k <= 200; s = s + Rational(1, k); k += 1; end; s",
    "s = Fraction(0)\nfor k in range(1, 201):\n    s = s + Fraction(1, k)\n",
};
const Workload kSmallMix = {
    "x = Rational(3, 7); y = Rational(5, 11); z = nil; 1000.times { z = x * y + x - y / x }; z",
    "x = Fraction(3, 7); y = Fraction(5, 11)\nfor _ in range(1000):\n    z = x * y + x - y / x\n",
};

void run_kestrin(benchmark::State &state, const Workload *w) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_eval_string(w->kestrin));
}

void run_python(benchmark::State &state, const Workload *w) {
    PyObject *globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject *setup = PyRun_String("from fractions import Fraction\n", Py_file_input, globals, globals);
    Py_XDECREF(setup);
    PyObject *code = Py_CompileString(w->python, "<bench>", Py_file_input);
    if (!code) {
        PyErr_Print();
        state.SkipWithError("python3 could not compile the loop");
        return;
    }
    for (auto _ : state) {
        PyObject *r = PyEval_EvalCode(code, globals, globals);
        if (!r) {
            PyErr_Print();
            state.SkipWithError("python3 loop failed");
            break;
        }
        Py_DECREF(r);
    }
    Py_DECREF(code);
    Py_DECREF(globals);
}

}  // namespace

BENCHMARK_CAPTURE(run_kestrin, harmonic_200, &kHarmonic);
BENCHMARK_CAPTURE(run_python, harmonic_200, &kHarmonic);
BENCHMARK_CAPTURE(run_kestrin, small_mix_1000, &kSmallMix);
BENCHMARK_CAPTURE(run_python, small_mix_1000, &kSmallMix);

int main(int argc, char **argv) {
    return bench::run_beside_python(argc, argv, [] { return 0; });
}
