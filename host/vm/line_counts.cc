// The coverage table the interpreter counts executed lines into.
#include "vm/line_counts.h"

namespace kx {
namespace {

VALUE coverages = Qnil;

}  // namespace

bool coverage_start_file(VALUE path, const std::vector<bool> &code_lines, long nlines) {
    VALUE table = coverages;
    if (!KTEST(table)) return false;
    VALUE lines = kx_ary_new_capa(nlines);
    for (long i = 0; i < nlines; i++) {
        bool code = i < (long)code_lines.size() && code_lines[(size_t)i];
        kx_ary_push(lines, code ? INT2FIX(0) : Qnil);
    }
    kx_hash_aset(table, path, lines);
    return true;
}

}  // namespace kx

extern "C" {

void kx_coverage_line_hit(VALUE path, int line) {
    VALUE table = kx::coverages;
    if (!KTEST(table) || line < 1) return;
    VALUE lines = kx_hash_lookup(table, path);
    if (NIL_P(lines)) {
        lines = kx_ary_new();
        kx_hash_aset(table, path, lines);
    }
    // The Array may have been emptied by a result snapshot: store grows it back.
    VALUE count = kx_ary_entry(lines, line - 1);
    kx_ary_store(lines, line - 1, LONG2FIX(FIXNUM_P(count) ? FIX2LONG(count) + 1 : 1));
}

VALUE kx_get_coverages(void) { return kx::coverages; }

void kx_set_coverages(VALUE table) {
    static bool rooted = false;
    if (!rooted) {
        kx_gc_register_address(&kx::coverages);
        rooted = true;
    }
    kx::coverages = table;
}

void kx_reset_coverages(void) { kx::coverages = Qnil; }

}  // extern "C"
