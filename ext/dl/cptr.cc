// DL::CPtr: a native address with an optional size and free function.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "dl.h"

VALUE kx_cDLCPtr;

namespace {

ID id_to_ptr;

void dlptr_mark(void *p) {
    ptr_data *data = (ptr_data *)p;
    if (!data) return;
    if (data->wrap[0]) kx_gc_mark(data->wrap[0]);
    if (data->wrap[1]) kx_gc_mark(data->wrap[1]);
}

void dlptr_free(void *p) {
    ptr_data *data = (ptr_data *)p;
    if (!data) return;
    if (data->ptr && data->free) data->free(data->ptr);
    kestrin_xfree(data);
}

size_t dlptr_memsize(const void *p) {
    const ptr_data *data = (const ptr_data *)p;
    return data ? sizeof(*data) + (size_t)data->size : 0;
}

const kx_data_type_t dlptr_type = {
    "dl/ptr", {dlptr_mark, dlptr_free, dlptr_memsize, {nullptr, nullptr}}, nullptr, nullptr};

ptr_data *get_ptr(VALUE self) { return (ptr_data *)kx_check_typeddata(self, &dlptr_type); }

// The address of a pointer that is about to be read through.
char *deref_address(VALUE self) {
    ptr_data *data = get_ptr(self);
    if (!data->ptr) kx_raise(kx_eDLError, "NULL pointer dereference");
    return (char *)data->ptr;
}

freefunc_t get_freefunc(VALUE func, VALUE *keep) {
    *keep = 0;
    if (NIL_P(func)) return nullptr;
    if (kx_dlcfunc_kind_p(func)) {
        *keep = func;
        return (freefunc_t)kx_dlcfunc2ptr(func);
    }
    VALUE addr = kx_Integer(func);
    if (addr != func) *keep = func;
    return (freefunc_t)kx_num2ulong_inline(addr);
}

VALUE dlptr_alloc(VALUE klass) {
    kx_secure(4);
    ptr_data *data = ALLOC(ptr_data);
    *data = ptr_data{};
    return TypedData_Wrap_Struct(klass, &dlptr_type, data);
}

VALUE dlptr_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE addr, size, func;
    int n = kx_scan_args(argc, argv, "12", &addr, &size, &func);
    VALUE addr_int = kx_Integer(addr);
    VALUE keep_addr = addr_int != addr ? addr : 0;
    void *ptr = (void *)kx_num2ulong_inline(addr_int);
    long len = n >= 2 ? kx_num2long_inline(size) : 0;
    VALUE keep_func = 0;
    freefunc_t free_func = n == 3 ? get_freefunc(func, &keep_func) : nullptr;
    if (ptr) {
        ptr_data *data = get_ptr(self);
        if (data->ptr && data->free) data->free(data->ptr);
        data->wrap[0] = keep_addr;
        data->wrap[1] = keep_func;
        data->ptr = ptr;
        data->size = len;
        data->free = free_func;
    }
    return Qnil;
}

VALUE dlptr_s_malloc(int argc, VALUE *argv, VALUE) {
    VALUE size, func;
    int n = kx_scan_args(argc, argv, "11", &size, &func);
    long len = kx_num2long_inline(size);
    VALUE keep = 0;
    freefunc_t free_func = n == 2 ? get_freefunc(func, &keep) : nullptr;
    VALUE obj = kx_dlptr_malloc(len, free_func);
    get_ptr(obj)->wrap[1] = keep;
    return obj;
}

VALUE dlptr_s_to_ptr(VALUE, VALUE val) {
    VALUE keep = val, ptr;
    if (kx_obj_is_kind_of(val, kx_cIO)) {
        kx_io_taint_check(val);
        kx_io_t *fptr = kx_io_get_fptr(val);
        kx_io_check_closed(fptr);
        ptr = kx_dlptr_new(kx_io_stdio_file(fptr), 0, nullptr);
    } else if (kx_obj_is_kind_of(val, kx_cString)) {
        char *bytes = kx_string_value_ptr(&val);
        ptr = kx_dlptr_new(bytes, KSTRING_LEN(val), nullptr);
    } else {
        VALUE result = kx_check_funcall(val, id_to_ptr, 0, nullptr);
        if (result != Qundef) {
            if (!kx_obj_is_kind_of(result, kx_cDLCPtr)) kx_raise(kx_eDLError, "to_ptr should return a CPtr object");
            ptr = result;
            keep = 0;
        } else {
            VALUE num = kx_Integer(val);
            if (num == val) keep = 0;
            ptr = kx_dlptr_new((void *)kx_num2ulong_inline(num), 0, nullptr);
        }
    }
    OBJ_INFECT(ptr, val);
    if (keep) get_ptr(ptr)->wrap[0] = keep;
    return ptr;
}

VALUE dlptr_set_free(VALUE self, VALUE func) {
    ptr_data *data = get_ptr(self);
    VALUE keep;
    data->free = get_freefunc(func, &keep);
    data->wrap[1] = keep;
    return Qnil;
}

VALUE dlptr_get_free(VALUE self) {
    ptr_data *data = get_ptr(self);
    return kx_dlcfunc_new((void (*)())data->free, DLTYPE_VOID, "free<anonymous>", kxdl_id_cdecl);
}

VALUE dlptr_to_i(VALUE self) { return kx_ulong2num_inline((unsigned long)get_ptr(self)->ptr); }

VALUE dlptr_to_value(VALUE self) { return (VALUE)get_ptr(self)->ptr; }

VALUE dlptr_ptr(VALUE self) { return kx_dlptr_new(*(void **)deref_address(self), 0, nullptr); }

VALUE dlptr_ref(VALUE self) { return kx_dlptr_new(&get_ptr(self)->ptr, 0, nullptr); }

VALUE dlptr_null_p(VALUE self) { return get_ptr(self)->ptr ? Qfalse : Qtrue; }

VALUE dlptr_to_s(int argc, VALUE *argv, VALUE self) {
    VALUE len;
    if (kx_scan_args(argc, argv, "01", &len) == 0) return kx_tainted_str_new_cstr(deref_address(self));
    return kx_tainted_str_new((const char *)get_ptr(self)->ptr, kx_num2long_inline(len));
}

VALUE dlptr_to_str(int argc, VALUE *argv, VALUE self) {
    VALUE len;
    if (kx_scan_args(argc, argv, "01", &len) == 0) {
        const char *bytes = deref_address(self);
        return kx_tainted_str_new(bytes, get_ptr(self)->size);
    }
    return kx_tainted_str_new((const char *)get_ptr(self)->ptr, kx_num2long_inline(len));
}

VALUE dlptr_inspect(VALUE self) {
    ptr_data *data = get_ptr(self);
    char buf[1024];
    snprintf(buf, 1023, "#<%s:%p ptr=%p size=%ld free=%p>", kx_class2name(kx_obj_class(self)), (void *)data, data->ptr,
             data->size, (void *)data->free);
    return kx_str_new_cstr(buf);
}

bool is_cptr(VALUE val) { return kx_obj_is_kind_of(val, kx_cDLCPtr) != Qfalse; }

VALUE dlptr_eql(VALUE self, VALUE other) {
    if (!is_cptr(other)) return Qfalse;
    return kx_dlptr2cptr(self) == kx_dlptr2cptr(other) ? Qtrue : Qfalse;
}

VALUE dlptr_cmp(VALUE self, VALUE other) {
    if (!is_cptr(other)) return Qnil;
    long diff = (long)((uintptr_t)kx_dlptr2cptr(self) - (uintptr_t)kx_dlptr2cptr(other));
    return INT2FIX(diff == 0 ? 0 : diff > 0 ? 1 : -1);
}

VALUE dlptr_plus(VALUE self, VALUE n) {
    ptr_data *data = get_ptr(self);
    long off = kx_num2long_inline(n);
    return kx_dlptr_new((char *)data->ptr + off, data->size - off, nullptr);
}

VALUE dlptr_minus(VALUE self, VALUE n) {
    ptr_data *data = get_ptr(self);
    long off = kx_num2long_inline(n);
    return kx_dlptr_new((char *)data->ptr - off, data->size + off, nullptr);
}

VALUE dlptr_aref(int argc, VALUE *argv, VALUE self) {
    char *base = deref_address(self);
    VALUE off, len;
    int n = kx_scan_args(argc, argv, "11", &off, &len);
    char *at = base + kx_num2ulong_inline(off);
    if (n == 1) return INT2FIX(*(signed char *)at);
    return kx_tainted_str_new(at, (long)kx_num2ulong_inline(len));
}

VALUE dlptr_aset(int argc, VALUE *argv, VALUE self) {
    char *base = deref_address(self);
    VALUE off, len, val;
    int n = kx_scan_args(argc, argv, "21", &off, &len, &val);
    char *at = base + kx_num2ulong_inline(off);
    if (n == 2) {
        *at = (char)kx_num2ulong_inline(len);
        return len;
    }
    size_t count = kx_num2ulong_inline(len);
    const void *src;
    if (kx_obj_is_kind_of(val, kx_cString)) {
        src = kx_string_value_ptr(&val);
        // Never read past the source String's bytes.
        if ((size_t)KSTRING_LEN(val) < count) count = (size_t)KSTRING_LEN(val);
    } else if (is_cptr(val)) {
        src = kx_dlptr2cptr(val);
    } else {
        src = (const void *)kx_num2ulong_inline(val);
    }
    memcpy(at, src, count);
    return val;
}

VALUE dlptr_size(VALUE self) { return LONG2NUM(get_ptr(self)->size); }

VALUE dlptr_set_size(VALUE self, VALUE size) {
    get_ptr(self)->size = kx_num2long_inline(size);
    return size;
}

}  // namespace

VALUE kx_dlptr_new2(VALUE klass, void *ptr, long size, freefunc_t func) {
    kx_secure(4);
    VALUE obj = dlptr_alloc(klass);
    ptr_data *data = get_ptr(obj);
    data->ptr = ptr;
    data->size = size;
    data->free = func;
    OBJ_TAINT(obj);
    return obj;
}

VALUE kx_dlptr_new(void *ptr, long size, freefunc_t func) { return kx_dlptr_new2(kx_cDLCPtr, ptr, size, func); }

VALUE kx_dlptr_malloc(long size, freefunc_t func) {
    kx_secure(4);
    void *ptr = kestrin_xmalloc((size_t)size);
    memset(ptr, 0, (size_t)size);
    return kx_dlptr_new(ptr, size, func);
}

void *kx_dlptr2cptr(VALUE val) {
    if (NIL_P(val)) return nullptr;
    if (!is_cptr(val)) kx_raise(kx_eTypeError, "DL::PtrData was expected");
    return get_ptr(val)->ptr;
}

void Init_dlptr() {
    id_to_ptr = kx_intern("to_ptr");
    kx_gc_register_address(&kx_cDLCPtr);
    kx_cDLCPtr = kx_define_class_under(kx_mDL, "CPtr", kx_cObject);
    kx_define_alloc_func(kx_cDLCPtr, dlptr_alloc);
    static const kx_method_def class_methods[] = {
        {"malloc", KX_METHOD_FUNC(dlptr_s_malloc), -1},
        {"to_ptr", KX_METHOD_FUNC(dlptr_s_to_ptr), 1},
        {"[]", KX_METHOD_FUNC(dlptr_s_to_ptr), 1},
    };
    kx_define_singleton_methods(kx_cDLCPtr, class_methods, std::size(class_methods));
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(dlptr_initialize), -1},
        {"free=", KX_METHOD_FUNC(dlptr_set_free), 1},
        {"free", KX_METHOD_FUNC(dlptr_get_free), 0},
        {"to_i", KX_METHOD_FUNC(dlptr_to_i), 0},
        {"to_int", KX_METHOD_FUNC(dlptr_to_i), 0},
        {"to_value", KX_METHOD_FUNC(dlptr_to_value), 0},
        {"ptr", KX_METHOD_FUNC(dlptr_ptr), 0},
        {"+@", KX_METHOD_FUNC(dlptr_ptr), 0},
        {"ref", KX_METHOD_FUNC(dlptr_ref), 0},
        {"-@", KX_METHOD_FUNC(dlptr_ref), 0},
        {"null?", KX_METHOD_FUNC(dlptr_null_p), 0},
        {"to_s", KX_METHOD_FUNC(dlptr_to_s), -1},
        {"to_str", KX_METHOD_FUNC(dlptr_to_str), -1},
        {"inspect", KX_METHOD_FUNC(dlptr_inspect), 0},
        {"<=>", KX_METHOD_FUNC(dlptr_cmp), 1},
        {"==", KX_METHOD_FUNC(dlptr_eql), 1},
        {"eql?", KX_METHOD_FUNC(dlptr_eql), 1},
        {"+", KX_METHOD_FUNC(dlptr_plus), 1},
        {"-", KX_METHOD_FUNC(dlptr_minus), 1},
        {"[]", KX_METHOD_FUNC(dlptr_aref), -1},
        {"[]=", KX_METHOD_FUNC(dlptr_aset), -1},
        {"size", KX_METHOD_FUNC(dlptr_size), 0},
        {"size=", KX_METHOD_FUNC(dlptr_set_size), 1},
    };
    kx_define_methods(kx_cDLCPtr, methods, std::size(methods));
    kx_define_const(kx_mDL, "NULL", kx_dlptr_new(nullptr, 0, nullptr));
}
