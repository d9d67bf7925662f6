// The start of a benchmark program that times CPython's C API beside the
// host: the embedded interpreter lives from before prepare to the end.
#ifndef KESTRIN_BENCH_PYTHON_PEER_H
#define KESTRIN_BENCH_PYTHON_PEER_H

#include <Python.h>

#include "bench_main.h"

namespace bench {

template <class Prepare>
int run_beside_python(int argc, char **argv, Prepare prepare) {
    int status = run(argc, argv, {}, [&prepare] {
        Py_Initialize();
        return prepare();
    });
    Py_Finalize();
    return status;
}

}  // namespace bench

#endif
