// The language's place in the runtime: the main object, ARGV, Kernel#load.
#include "lang/lang_internal.h"

namespace kx {
namespace {

VALUE f_load(int argc, const VALUE *argv, VALUE) {
    VALUE path, wrap;
    kx_scan_args(argc, argv, "11", &path, &wrap);
    StringValue(path);
    kx_load_file(path, KTEST(wrap));
    return Qtrue;
}

// $!: the exception being rescued.
VALUE errinfo_get(ID, void *) { return kx_errinfo(); }
void errinfo_set(VALUE val, ID, void *) {
    if (!NIL_P(val) && !KTEST(kx_obj_is_kind_of(val, kx_eException)))
        kx_raise(kx_eTypeError, "assigning non-exception to $!");
    kx_set_errinfo(val);
}

}  // namespace

void init_lang() {
    lang::init_main_object();
    lang::init_fast_ops();
    kx_define_global_const("ARGV", kx_ary_new());
    kx_define_global_function("load", KX_METHOD_FUNC(f_load), -1);
    // The warning level that -w, -v and -W set.
    kx_define_variable("$VERBOSE", &kestrin_verbose);
    kx_define_variable("$-v", &kestrin_verbose);
    kx_define_variable("$-w", &kestrin_verbose);
    kx_define_virtual_variable("$!", errinfo_get, errinfo_set);
}

}  // namespace kx
