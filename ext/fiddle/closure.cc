// Fiddle::Closure: a libffi closure whose native calls run the object's
// `call`.  The closure does not keep its object alive: a script must hold
// the object as long as native code may call its address.
#include <iterator>

#include "fiddle.h"
#include "shared/type_table.h"

using namespace dl_type_table;

// Makes script objects callable from native code through libffi. Allocation reserves the closure
// memory, initialize describes the C signature and binds it to the object, and to_i yields the
// address to hand out. When native code calls that address, callback turns the C arguments into
// values, runs the object's call method and stores the converted result where libffi expects it.
// The signature lives twice, in the ivars and in the prepared interface, and callback compares the
// two before it uses them.
VALUE cFiddleClosure;

namespace {

ID id_ctype, id_args;

// code is the address to call and pcl the address to write to and free; libffi may make them
// different. cif points into argv after preparation, so both must last as long as the closure.
struct fiddle_closure {
    void *code;
    ffi_closure *pcl;
    ffi_cif cif;
    ffi_type **argv;
};

// Copes with a partly built object: pcl is null if its allocation failed, and argv is null until
// initialize has run.
void closure_free(void *p) {
    fiddle_closure *cl = (fiddle_closure *)p;
    if (!cl) return;
    if (cl->pcl) ffi_closure_free(cl->pcl);
    if (cl->argv) kestrin_xfree(cl->argv);
    kestrin_xfree(cl);
}

size_t closure_memsize(const void *p) {
    fiddle_closure *cl = (fiddle_closure *)p;
    return cl ? sizeof(*cl) + ffi_raw_size(&cl->cif) + sizeof(void *) + sizeof(ffi_closure) : 0;
}

const kx_data_type_t closure_data_type = {
    "fiddle/closure", {nullptr, closure_free, closure_memsize, {nullptr, nullptr}}, nullptr, nullptr};

fiddle_closure *get_closure(VALUE self) { return (fiddle_closure *)kx_check_typeddata(self, &closure_data_type); }

// The zeroed struct is wrapped before the libffi allocation, so if that fails and raises, the
// collector still frees the struct.
VALUE closure_alloc(VALUE klass) {
    fiddle_closure *cl = ZALLOC(fiddle_closure);
    VALUE obj = kx_data_typed_object_alloc(klass, cl, &closure_data_type);
    cl->pcl = (ffi_closure *)ffi_closure_alloc(sizeof(ffi_closure), &cl->code);
    if (!cl->pcl) kx_raise(kx_eNoMemError, "failed to allocate a closure");
    return obj;
}

// Reads one C argument through the pointer libffi passes for it. The cast has to match the
// declared type exactly, since it sets how many bytes are read and whether the sign is extended:
// the byte 0xFF is -1 for TYPE_CHAR and 255 for -TYPE_CHAR.
VALUE c_argument(int type, void *value, VALUE cPointer) {
    switch (type) {
    case TYPE_VOIDP:
        return kx_funcall(cPointer, kx_intern("[]"), 1, kx_ulong2num_inline((unsigned long)*(void **)value));
    case TYPE_CHAR: return INT2FIX(*(signed char *)value);
    case -TYPE_CHAR: return INT2FIX(*(unsigned char *)value);
    case TYPE_SHORT: return INT2FIX(*(short *)value);
    case -TYPE_SHORT: return INT2FIX(*(unsigned short *)value);
    case TYPE_INT: return INT2NUM(*(int *)value);
    case -TYPE_INT: return UINT2NUM(*(unsigned int *)value);
    case TYPE_LONG: return LONG2NUM(*(long *)value);
    case -TYPE_LONG: return kx_ulong2num_inline(*(unsigned long *)value);
    case TYPE_LONG_LONG: return kx_ll2inum(*(long long *)value);
    case -TYPE_LONG_LONG: return kx_ull2inum(*(unsigned long long *)value);
    case TYPE_FLOAT: return kx_float_new(*(float *)value);
    case TYPE_DOUBLE: return kx_float_new(*(double *)value);
    }
    kx_raise(kx_eRuntimeError, "closure args: %d", type);
}

// Integer results narrower than a word fill the whole ffi_arg word.
void c_result(int type, VALUE value, void *ret) {
    switch (type) {
    case TYPE_VOID: return;
    case TYPE_VOIDP: *(ffi_arg *)ret = kx_num2ulong_inline(value); return;
    case TYPE_CHAR:
    case TYPE_SHORT:
    case TYPE_INT:
    // Signed results go through ffi_sarg so that the sign fills the whole word; a TYPE_CHAR result
    // of -1 sets every bit of it.
    case TYPE_LONG: *(ffi_sarg *)ret = kx_num2long_inline(value); return;
    case -TYPE_CHAR:
    case -TYPE_SHORT:
    case -TYPE_INT:
    case -TYPE_LONG: *(ffi_arg *)ret = kx_num2ulong_inline(value); return;
    case TYPE_LONG_LONG: *(long long *)ret = kx_num2ll_inline(value); return;
    case -TYPE_LONG_LONG: *(unsigned long long *)ret = kx_num2ull(value); return;
    case TYPE_FLOAT: *(float *)ret = (float)kx_num2dbl(value); return;
    case TYPE_DOUBLE: *(double *)ret = kx_num2dbl(value); return;
    }
    kx_raise(kx_eRuntimeError, "closure retval: %d", type);
}

// libffi's handler for every closure.  A raise unwinds through the native
// caller to the script that made the outer call.
void callback(ffi_cif *cif, void *resp, void **args, void *ctx) {
    // ctx is the object that closure_initialize gave to ffi_prep_closure_loc.
    VALUE self = (VALUE)ctx;
    VALUE types = kx_ivar_get(self, id_args);
    VALUE rettype = kx_ivar_get(self, id_ctype);
    // A script may have replaced the ivars: reading more arguments than the
    // interface has, or writing a wider result, would corrupt memory.
    kx_check_type(types, T_ARRAY);
    if (KARRAY_LEN(types) != (long)cif->nargs)
        kx_raise(kx_eRuntimeError, "@args does not match the closure's interface (%ld for %u)", KARRAY_LEN(types),
                 cif->nargs);
    int ret_code = (int)kx_num2long_inline(rettype);
    // int_to_ffi_type returns the address of a fixed descriptor, so comparing pointers compares
    // types. After a failed initialize the cleared interface has a null rtype, which matches no
    // code and ends the call here.
    if (int_to_ffi_type(ret_code) != cif->rtype) kx_raise(kx_eRuntimeError, "@ctype does not match the closure's interface");

    VALUE cPointer = kx_const_get(mFiddle, kx_intern("Pointer"));
    VALUE params = kx_ary_new();
    long count = KARRAY_LEN(types);
    for (long i = 0; i < count; i++) {
        int type = (int)kx_num2long_inline(kx_ary_entry(types, i));
        // A void entry stands for an empty parameter list, so call is run with no arguments.
        if (type == TYPE_VOID) {
            count = 0;
            break;
        }
        kx_ary_push(params, c_argument(type, args[i], cPointer));
    }
    VALUE result = kx_funcall2(self, kx_intern("call"), (int)count, KARRAY_PTR(params));
    c_result(ret_code, result, resp);
}

// Prepares the closure for a return type, a list of argument types and an optional ABI. It may run
// again on the same object, which replaces the earlier signature.
VALUE closure_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE ret, args, abi;
    if (kx_scan_args(argc, argv, "21", &ret, &args, &abi) < 3) abi = INT2FIX(FFI_DEFAULT_ABI);
    kx_check_type(args, T_ARRAY);
    fiddle_closure *cl = get_closure(self);
    long count = KARRAY_LEN(args);
    if (cl->argv) kestrin_xfree(cl->argv);
    // The extra slot keeps the request above zero bytes for an empty argument list.
    cl->argv = (ffi_type **)kestrin_xcalloc((size_t)count + 1, sizeof(ffi_type *));
    // Until prepared again the closure must not be called.
    cl->cif = ffi_cif{};
    // An unknown type code raises here, before the ivars change and while the interface is still
    // cleared.
    for (long i = 0; i < count; i++) cl->argv[i] = int_to_ffi_type((int)kx_num2long_inline(kx_ary_entry(args, i)));
    kx_ivar_set(self, id_ctype, ret);
    kx_ivar_set(self, id_args, args);

    ffi_status status = ffi_prep_cif(&cl->cif, (ffi_abi)kx_num2long_inline(abi), (unsigned)count,
                                     int_to_ffi_type((int)kx_num2long_inline(ret)), cl->argv);
    if (status != FFI_OK) kx_raise(kx_eRuntimeError, "error prepping CIF %d", (int)status);
    // libffi keeps the address of cif, not a copy, which is why it lives in the heap struct. self
    // is stored as a bare pointer that the collector does not see.
    status = ffi_prep_closure_loc(cl->pcl, &cl->cif, callback, (void *)self, cl->code);
    if (status != FFI_OK) kx_raise(kx_eRuntimeError, "error prepping closure %d", (int)status);
    return self;
}

VALUE closure_to_i(VALUE self) { return kx_ulong2num_inline((unsigned long)get_closure(self)->code); }

}  // namespace

void Init_fiddle_closure() {
    id_ctype = kx_intern("@ctype");
    id_args = kx_intern("@args");
    // The variable is a root for the collector, registered before it receives the class.
    kx_gc_register_address(&cFiddleClosure);
    cFiddleClosure = kx_define_class_under(mFiddle, "Closure", kx_cObject);
    kx_define_alloc_func(cFiddleClosure, closure_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(closure_initialize), -1},
        {"to_i", KX_METHOD_FUNC(closure_to_i), 0},
    };
    kx_define_methods(cFiddleClosure, methods, std::size(methods));
}
