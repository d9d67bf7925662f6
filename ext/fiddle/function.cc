// Fiddle::Function: a C function called through a prepared libffi call
// interface.
#include <cerrno>
#include <iterator>
#include <vector>

#include "fiddle.h"
#include "shared/type_table.h"

// Wraps a C function address so scripts can call it. Allocation gives an object a zeroed call
// interface, initialize converts the type codes and prepares that interface, and call turns the
// arguments into C slots, runs the function through libffi and converts the result back. The
// address and type codes live in instance variables, which scripts can reach, while the prepared
// interface lives in the native record. Each call therefore checks one against the other before
// using either.
VALUE cFiddleFunction;

namespace {

ID id_ptr, id_args, id_return_type, id_abi, id_name, id_name_keyword;

// The record owns both the interface and its argument-type array. The array is null when
// initialize never completed, so it is tested separately.
void function_free(void *p) {
    ffi_cif *cif = (ffi_cif *)p;
    if (!cif) return;
    if (cif->arg_types) kestrin_xfree(cif->arg_types);
    kestrin_xfree(cif);
}

size_t function_memsize(const void *p) {
    ffi_cif *cif = (ffi_cif *)p;
    return cif ? sizeof(*cif) + ffi_raw_size(cif) : 0;
}

const kx_data_type_t function_data_type = {
    "fiddle/function", {nullptr, function_free, function_memsize, {nullptr, nullptr}}, nullptr, nullptr};

ffi_cif *get_cif(VALUE self) { return (ffi_cif *)kx_check_typeddata(self, &function_data_type); }

// Zeroed memory matters: a null arg_types is how function_call recognises an object whose
// initialize never ran or failed.
VALUE function_alloc(VALUE klass) {
    return TypedData_Wrap_Struct(klass, &function_data_type, ZALLOC(ffi_cif));
}

// Runs once per keyword pair: "name" is stored in @name, and a different key raises ArgumentError.
int parse_keyword_arg_i(st_data_t key, st_data_t value, st_data_t self) {
    if ((VALUE)key != ID2SYM(id_name_keyword)) kx_raise(kx_eArgError, "unknown keyword: %li", (VALUE)key);
    kx_ivar_set((VALUE)self, id_name, (VALUE)value);
    return ST_CONTINUE;
}

// Frees an argument-type array unless the call interface took it.
struct arg_types_owner {
    ffi_type **types;
    ~arg_types_owner() {
        if (types) kestrin_xfree(types);
    }
};

VALUE function_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE ptr, args, ret_type, abi, kwds;
    kx_scan_args(argc, argv, "31:", &ptr, &args, &ret_type, &abi, &kwds);
    // The ABI is optional, and nil selects the platform's default calling convention.
    if (NIL_P(abi)) abi = INT2FIX(FFI_DEFAULT_ABI);
    kx_check_type(args, T_ARRAY);

    kx_ivar_set(self, id_ptr, ptr);
    kx_ivar_set(self, id_args, args);
    kx_ivar_set(self, id_return_type, ret_type);
    kx_ivar_set(self, id_abi, abi);
    if (!NIL_P(kwds)) st_foreach(kx_hash_tbl(kwds), parse_keyword_arg_i, (st_data_t)self);

    ffi_cif *cif = get_cif(self);
    long count = KARRAY_LEN(args);
    // One entry more than needed is allocated, so a function with no parameters still gets an
    // array and does not look unprepared to function_call.
    arg_types_owner fresh{(ffi_type **)kestrin_xcalloc((size_t)count + 1, sizeof(ffi_type *))};
    for (long i = 0; i < count; i++)
        fresh.types[i] = int_to_ffi_type((int)kx_num2long_inline(kx_ary_entry(args, i)));
    ffi_type *rtype = int_to_ffi_type((int)kx_num2long_inline(ret_type));

    // Preparation works on a local copy, so a failure leaves the interface already in the object
    // untouched.
    ffi_cif prepared;
    ffi_status status = ffi_prep_cif(&prepared, (ffi_abi)kx_num2long_inline(abi), (unsigned)count, rtype, fresh.types);
    if (status != FFI_OK) kx_raise(kx_eRuntimeError, "error creating CIF %d", (int)status);
    // When initialize runs a second time, the earlier array must be picked up before the
    // assignment below overwrites the only pointer to it; old then frees it on return.
    arg_types_owner old{cif->arg_types};
    *cif = prepared;
    // The object's interface now points at this array, so clearing the owner keeps its destructor
    // from freeing it.
    fresh.types = nullptr;
    return self;
}

VALUE function_call(int argc, VALUE *argv, VALUE self) {
    VALUE cfunc = kx_ivar_get(self, id_ptr);
    VALUE types = kx_ivar_get(self, id_args);
    VALUE cPointer = kx_const_get(mFiddle, kx_intern("Pointer"));
    kx_check_type(types, T_ARRAY);
    if (argc != KARRAY_LEN(types))
        kx_raise(kx_eArgError, "wrong number of arguments (%d for %d)", argc, (int)KARRAY_LEN(types));

    ffi_cif *cif = get_cif(self);
    // A script may replace @args, and an object may never have been
    // prepared: libffi would read an argument array of the wrong size.
    if (!cif->arg_types) kx_raise(kx_eRuntimeError, "function is not prepared");
    if ((unsigned)argc != cif->nargs)
        kx_raise(kx_eRuntimeError, "@args does not match the call interface (%d for %u)", argc, cif->nargs);

    if (kx_safe_level() >= 1) {
        for (int i = 0; i < argc; i++)
            if (OBJ_TAINTED(argv[i])) kx_raise(kx_eSecurityError, "tainted parameter not allowed");
    }

    // Both vectors get their full size up front because values stores addresses into slots, and
    // growing slots later would leave those addresses dangling. Two arguments give 2 slots and 3
    // pointers, the last one null.
    std::vector<void *> values((size_t)argc + 1);
    std::vector<fiddle_generic> slots((size_t)argc);
    for (int i = 0; i < argc; i++) {
        VALUE src = argv[i];
        int type = (int)kx_num2long_inline(kx_ary_entry(types, i));
        // Pointer parameters end up as integer addresses: nil becomes 0, a Fiddle::Pointer is
        // converted directly, and an object of another class first goes through Pointer[].
        if (type == dl_type_table::TYPE_VOIDP) {
            if (NIL_P(src)) src = INT2FIX(0);
            else if (kx_obj_class(src) != cPointer) src = kx_funcall(cPointer, kx_intern("[]"), 1, src);
            src = kx_Integer(src);
        }
        value_to_generic(type, src, &slots[(size_t)i]);
        values[(size_t)i] = &slots[(size_t)i];
    }
    values[(size_t)argc] = nullptr;

    void (*fn)() = (void (*)())kx_num2ulong_inline(kx_Integer(cfunc));
    // libffi may widen a small integer result to a full ffi_arg, so the buffer is the whole union
    // and not just the declared return type.
    fiddle_generic retval;
    ffi_call(cif, fn, &retval, values.data());
    kx_funcall(mFiddle, kx_intern("last_error="), 1, INT2FIX(errno));
    return generic_to_value(kx_ivar_get(self, id_return_type), retval);
}

}  // namespace

VALUE fiddle_new_function(VALUE address, VALUE arg_types, VALUE ret_type) {
    VALUE argv[] = {address, arg_types, ret_type};
    return kx_class_new_instance(3, argv, cFiddleFunction);
}

void Init_fiddle_function() {
    id_ptr = kx_intern("@ptr");
    id_args = kx_intern("@args");
    id_return_type = kx_intern("@return_type");
    id_abi = kx_intern("@abi");
    id_name = kx_intern("@name");
    id_name_keyword = kx_intern("name");
    // The collector does not look into C globals by itself, so the variable's address is
    // registered.
    kx_gc_register_address(&cFiddleFunction);
    cFiddleFunction = kx_define_class_under(mFiddle, "Function", kx_cObject);
    kx_define_const(cFiddleFunction, "DEFAULT", INT2FIX(FFI_DEFAULT_ABI));
    kx_define_alloc_func(cFiddleFunction, function_alloc);
    static const kx_method_def methods[] = {
        {"call", KX_METHOD_FUNC(function_call), -1},
        {"initialize", KX_METHOD_FUNC(function_initialize), -1},
    };
    kx_define_methods(cFiddleFunction, methods, std::size(methods));
}
