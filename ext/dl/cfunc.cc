// DL::CFunc: a C function called by address through the compiled call
// shapes, with the caller's errno kept per thread.
#include <cerrno>
#include <cstring>
#include <iterator>

#include "dispatcher.h"
#include "dl.h"

// Wraps a C function's address, return type, name and calling convention in a typed object and
// calls it with up to DLSTACK_SIZE integer arguments. A call turns the array's elements into
// machine words, checks convention and type, goes through dl_dispatch for the return type and
// count, and boxes what comes back. The type and convention are stored without a range check, so
// an unsupported one surfaces only at the call. Init_dlcfunc must run after dl_mDL exists.
VALUE dl_cDLCFunc;

namespace {

ID id_last_error;

// Keeps the object the address was taken from alive for as long as this one; wrap is 0 when there
// is none.
void dlcfunc_mark(void *p) {
    cfunc_data *data = (cfunc_data *)p;
    if (data && data->wrap) kx_gc_mark(data->wrap);
}

void dlcfunc_free(void *p) {
    cfunc_data *data = (cfunc_data *)p;
    if (!data) return;
    if (data->name) kestrin_xfree(data->name);
    kestrin_xfree(data);
}

size_t dlcfunc_memsize(const void *p) {
    const cfunc_data *data = (const cfunc_data *)p;
    if (!data) return 0;
    return sizeof(*data) + (data->name ? strlen(data->name) + 1 : 0);
}

const kx_data_type_t dlcfunc_type = {
    "dl/cfunc", {dlcfunc_mark, dlcfunc_free, dlcfunc_memsize, {nullptr, nullptr}}, nullptr, nullptr};

cfunc_data *get_cfunc(VALUE self) { return (cfunc_data *)kx_check_typeddata(self, &dlcfunc_type); }

VALUE dlcfunc_alloc(VALUE klass) {
    // Zeroing leaves ptr null, so calling an object whose initialize never ran ends in the
    // null-function error instead of a jump through garbage.
    cfunc_data *data = ALLOC(cfunc_data);
    *data = cfunc_data{};
    data->calltype = dl_id_cdecl;
    return TypedData_Wrap_Struct(klass, &dlcfunc_type, data);
}

VALUE dlcfunc_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE addr, type, name, calltype;
    kx_scan_args(argc, argv, "13", &addr, &type, &name, &calltype);
    VALUE addr_int = kx_Integer(addr);
    void *ptr = (void *)kx_num2ulong_inline(addr_int);
    const char *cname = NIL_P(name) ? nullptr : kx_string_value_ptr(&name);

    cfunc_data *data = get_cfunc(self);
    if (data->name) kestrin_xfree(data->name);
    // Cleared before the steps below, which can raise: a stale pointer here would be freed a
    // second time by dlcfunc_free.
    data->name = nullptr;
    data->ptr = ptr;
    if (cname) data->name = kestrin_strdup(cname);
    data->type = NIL_P(type) ? dl_type_table::TYPE_VOID : (int)kx_num2long_inline(type);
    data->calltype = NIL_P(calltype) ? dl_id_cdecl : SYM2ID(calltype);
    // When kx_Integer had to convert, the original object is remembered for dlcfunc_mark, so
    // memory it may own is not collected while this object holds the address.
    data->wrap = addr_int != addr ? addr : 0;
    return Qnil;
}

dl_word to_word(VALUE elt) {
    VALUE num = kx_to_int(elt);
    kx_check_safe_obj(num);
    // Negative numbers pass as two's complement: -1 becomes a word with all bits set.
    if (FIXNUM_P(num)) return (dl_word)FIX2LONG(num);
    // A value beyond the word raises rather than passing its low bits: 2**70
    // would otherwise reach the callee as a null pointer.
    if (KX_TYPE_P(num, T_BIGNUM)) return (dl_word)kx_big2ulong(num);
    kx_check_type(num, T_FIXNUM);
    return 0;
}

// Relies on dlcfunc_call having checked type and n: default stands for TYPE_DOUBLE alone, and n
// indexes the shape table directly.
VALUE call_and_convert(void *fn, int type, const dl_word *words, long n) {
    using dl_dispatch::call;
    switch (type) {
    case dl_type_table::TYPE_VOID: call<void>(fn, words, n); return Qnil;
    case dl_type_table::TYPE_VOIDP: return kx_ulong2num_inline((unsigned long)call<void *>(fn, words, n));
    // The char is widened unsigned, so a C result of -1 arrives as 255, while a short of -1 stays
    // -1.
    case dl_type_table::TYPE_CHAR: return INT2FIX((unsigned char)call<char>(fn, words, n));
    case dl_type_table::TYPE_SHORT: return INT2FIX(call<short>(fn, words, n));
    case dl_type_table::TYPE_INT: return INT2NUM(call<int>(fn, words, n));
    case dl_type_table::TYPE_LONG: return LONG2NUM(call<long>(fn, words, n));
    case dl_type_table::TYPE_LONG_LONG: return kx_ll2inum(call<long long>(fn, words, n));
    case dl_type_table::TYPE_FLOAT: return kx_float_new(call<float>(fn, words, n));
    default: return kx_float_new(call<double>(fn, words, n));
    }
}

VALUE dlcfunc_call(VALUE self, VALUE ary) {
    dl_word words[DLSTACK_SIZE] = {};
    kx_check_type(ary, T_ARRAY);
    cfunc_data *data = get_cfunc(self);
    if (!data->ptr) kx_raise(dl_eDLError, "can't call null-function");
    // The length is read anew on each pass because to_word may call a user's to_int, which can
    // resize the array; checking i before the store keeps words in bounds.
    for (long i = 0; i < KARRAY_LEN(ary); i++) {
        if (i >= DLSTACK_SIZE) kx_raise(dl_eDLError, "too many arguments (stack overflow)");
        words[i] = to_word(kx_ary_entry(ary, i));
    }
    // Both accepted conventions take the same path below; the calltype only decides whether the
    // call is allowed.
    if (data->calltype != dl_id_cdecl && data->calltype != dl_id_stdcall) {
        const char *name = kx_id2name(data->calltype);
        if (name) kx_raise(dl_eDLError, "unsupported call type: %s", name);
        kx_raise(dl_eDLError, "unsupported call type: %lx", (unsigned long)data->calltype);
    }
    // The cast folds two checks into one: -1 becomes 4294967295 and is refused like a code above
    // TYPE_DOUBLE.
    if ((unsigned)data->type > dl_type_table::TYPE_DOUBLE) kx_raise(dl_eDLTypeError, "unknown type %d", data->type);

    // The loop ended with i at or past this length and never beyond DLSTACK_SIZE, so n fits the
    // shape table.
    long n = KARRAY_LEN(ary);
    VALUE result = call_and_convert(data->ptr, data->type, words, n);
    kx_thread_local_aset(kx_thread_current(), id_last_error, INT2FIX(errno));
    return result;
}

VALUE dlcfunc_s_last_error(VALUE) { return kx_thread_local_aref(kx_thread_current(), id_last_error); }

VALUE dlcfunc_name(VALUE self) {
    cfunc_data *data = get_cfunc(self);
    return data->name ? kx_tainted_str_new_cstr(data->name) : Qnil;
}

VALUE dlcfunc_ctype(VALUE self) { return INT2FIX(get_cfunc(self)->type); }

VALUE dlcfunc_set_ctype(VALUE self, VALUE type) {
    get_cfunc(self)->type = (int)kx_num2long_inline(type);
    return type;
}

VALUE dlcfunc_calltype(VALUE self) { return ID2SYM(get_cfunc(self)->calltype); }

VALUE dlcfunc_set_calltype(VALUE self, VALUE sym) {
    get_cfunc(self)->calltype = SYM2ID(sym);
    return sym;
}

VALUE dlcfunc_ptr(VALUE self) { return kx_ulong2num_inline((unsigned long)get_cfunc(self)->ptr); }

VALUE dlcfunc_set_ptr(VALUE self, VALUE addr) {
    get_cfunc(self)->ptr = (void *)kx_num2ulong_inline(addr);
    return Qnil;
}

VALUE dlcfunc_inspect(VALUE self) {
    cfunc_data *data = get_cfunc(self);
    VALUE str = kx_sprintf("#<DL::CFunc:%p ptr=%p type=%d name='%s'>", (void *)data, data->ptr, data->type,
                           data->name ? data->name : "");
    kx_obj_taint(str);
    return str;
}

}  // namespace

// Lets native code wrap a function without going through initialize; a null func gives nil, the
// name is copied and wrap stays 0.
VALUE dl_dlcfunc_new(void (*func)(), int type, const char *name, ID calltype) {
    kx_secure(4);
    if (!func) return Qnil;
    VALUE obj = dlcfunc_alloc(dl_cDLCFunc);
    cfunc_data *data = get_cfunc(obj);
    data->ptr = (void *)func;
    data->name = name ? kestrin_strdup(name) : nullptr;
    data->type = type;
    data->calltype = calltype;
    return obj;
}

// Nil maps to a null pointer, so callers can treat it as no function; other foreign objects raise
// TypeError.
void *dl_dlcfunc2ptr(VALUE val) {
    if (NIL_P(val)) return nullptr;
    if (!dl_dlcfunc_kind_p(val)) kx_raise(kx_eTypeError, "DL::CFunc was expected");
    return get_cfunc(val)->ptr;
}

int dl_dlcfunc_kind_p(VALUE obj) { return kx_typeddata_is_kind_of(obj, &dlcfunc_type); }

void Init_dlcfunc() {
    id_last_error = kx_intern("__DL2_LAST_ERROR__");
    kx_gc_register_address(&dl_cDLCFunc);
    dl_cDLCFunc = kx_define_class_under(dl_mDL, "CFunc", kx_cObject);
    kx_define_alloc_func(dl_cDLCFunc, dlcfunc_alloc);
    static const kx_method_def functions[] = {{"last_error", KX_METHOD_FUNC(dlcfunc_s_last_error), 0}};
    kx_define_module_functions(dl_cDLCFunc, functions, std::size(functions));

    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(dlcfunc_initialize), -1},
        {"call", KX_METHOD_FUNC(dlcfunc_call), 1},
        {"[]", KX_METHOD_FUNC(dlcfunc_call), 1},
        {"name", KX_METHOD_FUNC(dlcfunc_name), 0},
        {"ctype", KX_METHOD_FUNC(dlcfunc_ctype), 0},
        {"ctype=", KX_METHOD_FUNC(dlcfunc_set_ctype), 1},
        {"calltype", KX_METHOD_FUNC(dlcfunc_calltype), 0},
        {"calltype=", KX_METHOD_FUNC(dlcfunc_set_calltype), 1},
        {"ptr", KX_METHOD_FUNC(dlcfunc_ptr), 0},
        {"ptr=", KX_METHOD_FUNC(dlcfunc_set_ptr), 1},
        {"inspect", KX_METHOD_FUNC(dlcfunc_inspect), 0},
        {"to_s", KX_METHOD_FUNC(dlcfunc_inspect), 0},
        {"to_i", KX_METHOD_FUNC(dlcfunc_ptr), 0},
    };
    kx_define_methods(dl_cDLCFunc, methods, std::size(methods));
}
