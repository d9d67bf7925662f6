// The conversion of an options argument to a Hash, shared by the parser and
// the generator state.  Each module compiles its own copy.
#ifndef KESTRIN_EXT_JSON_OPTIONS_H
#define KESTRIN_EXT_JSON_OPTIONS_H

#include "kestrin.h"

namespace {

[[maybe_unused]] const char *options_type_name(VALUE obj) {
    if (NIL_P(obj)) return "nil";
    if (obj == Qtrue) return "true";
    if (obj == Qfalse) return "false";
    return kx_obj_classname(obj);
}

// opts itself when it is a Hash, else what its `method` gives: a Hash, or nil,
// which each caller reports in its own words.  An object without the method,
// or a result of another kind, raises TypeError as every conversion does.
[[maybe_unused]] VALUE options_to_hash(VALUE opts, ID method) {
    if (KX_TYPE_P(opts, T_HASH)) return opts;
    VALUE hash = kx_check_funcall(opts, method, 0, nullptr);
    if (hash == Qundef) kx_raise(kx_eTypeError, "can't convert %s into Hash", options_type_name(opts));
    if (NIL_P(hash) || KX_TYPE_P(hash, T_HASH)) return hash;
    const char *cname = options_type_name(opts);
    kx_raise(kx_eTypeError, "can't convert %s to Hash (%s#%s gives %s)", cname, cname, kx_id2name(method),
             options_type_name(hash));
}

}  // namespace

#endif
