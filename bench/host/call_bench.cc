// One C-level call of a native method and one yield to a native block, each
// beside the nearest thing CPython does: a vectorcall of the builtin len,
// and one step of a C-level iteration over a list.
#include "python_peer.h"  // first: Python.h comes before the system headers

#include "kestrin.h"

namespace {

constexpr long kItems = 1000;
VALUE items = Qnil;  // a collector root: the Array the benchmarks walk

void BM_KestrinFuncall(benchmark::State &state) {
    ID id_size = kx_intern("size");
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(items, id_size, 0));
}

VALUE count_yield(VALUE, VALUE counter, int, const VALUE *, VALUE) {
    ++*reinterpret_cast<long *>(counter);
    return Qnil;
}

// Per yield: Array#each over kItems elements, divided out.
void BM_KestrinYield(benchmark::State &state) {
    ID id_each = kx_intern("each");
    long n = 0;
    for (auto _ : state) kx_block_call(items, id_each, 0, nullptr, count_yield, (VALUE)&n);
    benchmark::DoNotOptimize(n);
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_PythonVectorcall(benchmark::State &state) {
    PyObject *builtins = PyEval_GetBuiltins();
    PyObject *len = PyDict_GetItemString(builtins, "len");
    PyObject *list = PyList_New(kItems);
    for (long i = 0; i < kItems; i++) PyList_SET_ITEM(list, i, PyLong_FromLong(i));
    PyObject *args[] = {list};
    for (auto _ : state) {
        PyObject *r = PyObject_Vectorcall(len, args, 1, nullptr);
        benchmark::DoNotOptimize(r);
        Py_DECREF(r);
    }
    Py_DECREF(list);
}

// Per step: PyIter_Next over the same number of items.
void BM_PythonIterate(benchmark::State &state) {
    PyObject *list = PyList_New(kItems);
    for (long i = 0; i < kItems; i++) PyList_SET_ITEM(list, i, PyLong_FromLong(i));
    for (auto _ : state) {
        PyObject *it = PyObject_GetIter(list);
        while (PyObject *item = PyIter_Next(it)) Py_DECREF(item);
        Py_DECREF(it);
    }
    Py_DECREF(list);
    state.SetItemsProcessed(state.iterations() * kItems);
}

}  // namespace

BENCHMARK(BM_KestrinFuncall);
BENCHMARK(BM_PythonVectorcall);
BENCHMARK(BM_KestrinYield);
BENCHMARK(BM_PythonIterate);

int main(int argc, char **argv) {
    return bench::run_beside_python(argc, argv, [] {
        items = kx_ary_new();
        kx_gc_register_address(&items);
        for (long i = 0; i < kItems; i++) kx_ary_push(items, LONG2FIX(i));
        return 0;
    });
}
