// Interpreter start-up, the feature switches, end procedures, and the
// start-up trace that tests read.
//
// KESTRIN_HOST_TRACE=FILE appends one line per start-up call (and per
// feature switch made) to FILE.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "gc/gc_internal.h"
#include "kestrin/internal/startup.h"
#include "vm/vm_internal.h"

namespace {

using namespace kx;

bool initialized = false;

void trace(const std::string &line) {
    const char *path = std::getenv("KESTRIN_HOST_TRACE");
    if (!path) return;
    if (FILE *f = std::fopen(path, "ae")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

struct EndProc {
    void (*func)(VALUE);
    VALUE data;
};
std::vector<EndProc> *end_procs;
RootedValues *end_proc_data;

}  // namespace

namespace kx {

void startup_trace(const std::string &line) { trace(line); }

void run_end_procs(const std::function<void(std::exception_ptr)> &on_exit) {
    // Last registered runs first, each once, even when one raises.
    while (!end_procs->empty()) {
        EndProc p = end_procs->back();
        end_procs->pop_back();
        VALUE data = end_proc_data->v.back();
        end_proc_data->v.pop_back();
        try {
            p.func(data);
            KB_GC_GUARD(data);
        } catch (...) {
            on_exit(std::current_exception());
        }
    }
}

void fatal_before_program(VALUE exc) {
    std::string msg;
    try {
        msg = to_s_std(exc);
    } catch (RaiseException &) {
        const char *cname = kx_obj_classname(exc);
        msg = cname ? cname : "error";
    }
    std::fprintf(stderr, "[FATAL] %s\n", msg.c_str());
    std::exit(1);
}

bool host_booting = false;

void init_all() {
    struct Booting {
        Booting() { host_booting = true; }
        ~Booting() { host_booting = false; }
    } booting;
    init_symbols();
    init_object_ids();
    init_vm();
    init_method();
    init_object();
    init_error();
    register_global_roots();
    init_comparable();
    init_enumerable();
    init_numeric();
    init_bignum();
    init_float();
    init_rational();
    init_complex();
    init_math();
    init_random();
    init_string();
    init_symbol_class();
    init_array();
    init_hash();
    init_range();
    init_struct();
    init_proc();
    init_enumerator();
    init_encoding();
    init_string_encoding();
    init_transcode();
    init_gc_module();
    init_load();
    init_io();
    init_thread();
    init_fiber();
    init_signal();
    init_regexp();
    init_lang();
    init_time();
    init_marshal();
    init_process();
    init_env();
    init_popen();
    init_complex_text();
}

}  // namespace kx

extern "C" {

void kestrin_sysinit(int *, char ***argv) {
    kx::stack_grow_main(*argv);
    trace("sysinit");
}

void kestrin_init_stack(VALUE *addr) {
    trace("init_stack");
    // The launcher's frame is the base: every interpreter frame lies below it.
    kx::gc_set_stack_base(reinterpret_cast<char *>(addr) + sizeof(VALUE) * 8);
}

void kestrin_init(void) {
    if (initialized) return;
    trace("init");
    initialized = true;
    // A write to a closed pipe raises Errno::EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    kx::init_gc();
    end_procs = new std::vector<EndProc>();
    end_proc_data = new RootedValues();
    try {
        kx::init_all();
    } catch (RaiseException &e) {
        kx::fatal_before_program(e.exc());
    }
}

void kestrin_nurat_canonicalization(int flag) {
    trace("nurat_canonicalization " + std::to_string(flag));
    kx::set_rational_canonicalization(flag != 0);
}

void kestrin_Init_Fiber_as_Coroutine(void) {
    trace("Init_Fiber_as_Coroutine");
    static bool done = false;
    if (!done) done = true, kx::init_fiber_feature();
}

void kestrin_Init_Continuation_body(void) {
    trace("Init_Continuation_body");
    static bool done = false;
    if (!done) done = true, kx::init_continuation();
}

void kx_set_end_proc(void (*func)(VALUE), VALUE data) {
    end_procs->push_back({func, data});
    end_proc_data->v.push_back(data);
}

void kx_exec_end_proc(void) {
    // The last exception (an exit included) leaves for the caller to report.
    std::exception_ptr last;
    kx::run_end_procs([&](std::exception_ptr p) { last = p; });
    if (last) std::rethrow_exception(last);
}

}  // extern "C"
