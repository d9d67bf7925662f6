// coverage: switches the interpreter's line counting on and hands scripts
// a frozen snapshot of the counts.
#include "kestrin.h"
#include "kestrin/internal/coverage.h"

namespace {

// The table the interpreter counts into: hidden from scripts, made on the
// first start and kept (a collector root) for every later measurement.
VALUE coverage_table = Qundef;

bool measuring(VALUE table) { return !NIL_P(table) && table != Qfalse; }

VALUE coverage_start(VALUE) {
    if (measuring(kx_get_coverages())) return Qnil;
    if (coverage_table == Qundef) {
        VALUE table = kx_hash_new();
        KBASIC(table)->klass = 0;
        coverage_table = table;
    }
    kx_set_coverages(coverage_table);
    return Qnil;
}

// Moves one file's counts into the snapshot, emptying the live Array in
// place so the interpreter goes on counting into it.
int coverage_result_i(st_data_t path, st_data_t lines, st_data_t result) {
    VALUE snapshot = kx_ary_dup((VALUE)lines);
    kx_ary_clear((VALUE)lines);
    kx_ary_freeze(snapshot);
    kx_hash_aset((VALUE)result, (VALUE)path, snapshot);
    return ST_CONTINUE;
}

VALUE coverage_result(VALUE) {
    VALUE coverages = kx_get_coverages();
    VALUE result = kx_hash_new();
    if (!measuring(coverages)) kx_raise(kx_eRuntimeError, "coverage measurement is not enabled");
    st_foreach(kx_hash_tbl(coverages), coverage_result_i, (st_data_t)result);
    kx_hash_freeze(result);
    kx_reset_coverages();
    return result;
}

}  // namespace

extern "C" KX_EXPORT void Init_coverage(void) {
    VALUE mCoverage = kx_define_module("Coverage");
    kx_define_module_function(mCoverage, "start", KX_METHOD_FUNC(coverage_start), 0);
    kx_define_module_function(mCoverage, "result", KX_METHOD_FUNC(coverage_result), 0);
    kx_gc_register_address(&coverage_table);
}
