// The native pointer classes of dl and fiddle: one implementation over a
// kind K that names the class, its error class, its descriptor, its
// messages and how it treats function objects given as free functions.
#ifndef KESTRIN_EXT_DL_CPTR_IMPL_H
#define KESTRIN_EXT_DL_CPTR_IMPL_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "kestrin.h"

namespace dl_cptr_impl {

// Wraps raw C addresses in garbage-collected objects that scripts can read, write, offset and
// compare. Each object owns one heap record, which the type descriptor's callbacks mark and free
// and which the methods reach through a checked lookup. Constructors turn script values into an
// address, a size and an optional free function, and park in the record whatever object must
// outlive the address. Methods that derive a new pointer go through ptr_new, which attaches no
// owner object, so the caller has to fill the wrap slots afterwards. define_pointer_class ties it
// all to a class for one K.
typedef void (*freefunc_t)(void *);

// The record behind a pointer object. A null free means the target is not released with the
// object. wrap[0] holds the object the address came from and wrap[1] the object the free function
// came from; 0 marks an empty slot. size is only a recorded number and is not checked against the
// memory at ptr.
struct ptr_data {
    void *ptr;
    long size;
    freefunc_t free;
    VALUE wrap[2];
};



// Marking the wrap slots keeps a source String or function object alive for as long as the pointer
// that borrows from it.
inline void ptr_mark(void *p) {
    ptr_data *data = (ptr_data *)p;
    if (!data) return;
    if (data->wrap[0]) kx_gc_mark(data->wrap[0]);
    if (data->wrap[1]) kx_gc_mark(data->wrap[1]);
}

// The target is released first, and only when both an address and a function are set; the record
// itself is freed in every case.
inline void ptr_free(void *p) {
    ptr_data *data = (ptr_data *)p;
    if (!data) return;
    if (data->ptr && data->free) data->free(data->ptr);
    kestrin_xfree(data);
}

// Counts the recorded size on top of the record, even when the pointer merely borrows the memory.
inline size_t ptr_memsize(const void *p) {
    const ptr_data *data = (const ptr_data *)p;
    return data ? sizeof(*data) + (size_t)data->size : 0;
}

// Each K gets its own descriptor. dlptr_alloc wraps with its address and get_ptr checks against
// the same one.
template <class K>
const kx_data_type_t ptr_type = {K::type_name, {ptr_mark, ptr_free, ptr_memsize, {nullptr, nullptr}}, nullptr, nullptr};

// Pointers made by the methods are tainted; the allocator's are not.
template <class K>
VALUE ptr_new2(VALUE klass, void *ptr, long size, freefunc_t func);
template <class K>
VALUE ptr_new(void *ptr, long size, freefunc_t func);
template <class K>
VALUE ptr_malloc(long size, freefunc_t func);
template <class K>
void *ptr2cptr(VALUE val);

template <class K>
ptr_data *get_ptr(VALUE self) { return (ptr_data *)kx_check_typeddata(self, &ptr_type<K>); }

// The address of a pointer that is about to be read through.
template <class K>
char *deref_address(VALUE self) {
    ptr_data *data = get_ptr<K>(self);
    if (!data->ptr) kx_raise(K::error(), "NULL pointer dereference");
    return (char *)data->ptr;
}

// Resolves a free function from nil, a function object or anything kx_Integer converts. *keep
// receives the object the caller must store in wrap[1], or 0 if there is nothing to hold on to.
template <class K>
freefunc_t get_freefunc(VALUE func, VALUE *keep) {
    *keep = 0;
    if (NIL_P(func)) return nullptr;
    if (freefunc_t special = K::function_object_address(func)) {
        *keep = func;
        return special;
    }
    VALUE addr = kx_Integer(func);
    // A differing result means func was converted, so the original may own the code behind the
    // address. A plain integer comes back as itself and needs no keeping.
    if (addr != func) *keep = func;
    return (freefunc_t)kx_num2ulong_inline(addr);
}

// The record is zeroed before it is wrapped, so marking or freeing an object that was never
// initialized finds only empty fields.
template <class K>
VALUE dlptr_alloc(VALUE klass) {
    kx_secure(4);
    ptr_data *data = ALLOC(ptr_data);
    *data = ptr_data{};
    return TypedData_Wrap_Struct(klass, &ptr_type<K>, data);
}

// Takes an address and optionally a size and a free function. All conversions run before the
// record is touched, so one that raises leaves the object as it was.
template <class K>
VALUE dlptr_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE addr, size, func;
    int n = kx_scan_args(argc, argv, "12", &addr, &size, &func);
    VALUE addr_int = kx_Integer(addr);
    VALUE keep_addr = addr_int != addr ? addr : 0;
    void *ptr = (void *)kx_num2ulong_inline(addr_int);
    long len = n >= 2 ? kx_num2long_inline(size) : 0;
    VALUE keep_func = 0;
    freefunc_t free_func = n == 3 ? get_freefunc<K>(func, &keep_func) : nullptr;
    // A zero address changes nothing, so a new object keeps its zeroed record.
    if (ptr) {
        ptr_data *data = get_ptr<K>(self);
        // Calling initialize again must release the earlier target with its own function before
        // both are overwritten.
        if (data->ptr && data->free) data->free(data->ptr);
        data->wrap[0] = keep_addr;
        data->wrap[1] = keep_func;
        data->ptr = ptr;
        data->size = len;
        data->free = free_func;
    }
    return Qnil;
}

// The free function is resolved before memory is allocated, so a bad one raises with nothing to
// clean up.
template <class K>
VALUE dlptr_s_malloc(int argc, VALUE *argv, VALUE) {
    VALUE size, func;
    int n = kx_scan_args(argc, argv, "11", &size, &func);
    long len = kx_num2long_inline(size);
    VALUE keep = 0;
    freefunc_t free_func = n == 2 ? get_freefunc<K>(func, &keep) : nullptr;
    VALUE obj = ptr_malloc<K>(len, free_func);
    get_ptr<K>(obj)->wrap[1] = keep;
    return obj;
}

// Tries an IO, then a String, then the value's own to_ptr, and finally an integer conversion. keep
// starts as the value itself and is cleared where the result does not depend on it.
template <class K>
VALUE dlptr_s_to_ptr(VALUE, VALUE val) {
    VALUE keep = val, ptr;
    if (kx_obj_is_kind_of(val, kx_cIO)) {
        kx_io_taint_check(val);
        kx_io_t *fptr = kx_io_get_fptr(val);
        kx_io_check_closed(fptr);
        ptr = ptr_new<K>(kx_io_stdio_file(fptr), 0, nullptr);
    } else if (kx_obj_is_kind_of(val, kx_cString)) {
        char *bytes = kx_string_value_ptr(&val);
        // The new pointer borrows the String's own bytes, which is why the String must end up in
        // wrap[0].
        ptr = ptr_new<K>(bytes, KSTRING_LEN(val), nullptr);
    } else {
        VALUE result = kx_check_funcall(val, kx_intern("to_ptr"), 0, nullptr);
        if (result != Qundef) {
            if (!kx_obj_is_kind_of(result, K::klass())) kx_raise(K::error(), K::to_ptr_expected);
            ptr = result;
            // The object returned by to_ptr is handed back as it is, so its wrap slots must not be
            // overwritten.
            keep = 0;
        } else {
            VALUE num = kx_Integer(val);
            if (num == val) keep = 0;
            ptr = ptr_new<K>((void *)kx_num2ulong_inline(num), 0, nullptr);
        }
    }
    OBJ_INFECT(ptr, val);
    if (keep) get_ptr<K>(ptr)->wrap[0] = keep;
    return ptr;
}

// Swaps the function without calling the old one. get_freefunc runs first, so if it raises, both
// fields keep their values.
template <class K>
VALUE dlptr_set_free(VALUE self, VALUE func) {
    ptr_data *data = get_ptr<K>(self);
    VALUE keep;
    data->free = get_freefunc<K>(func, &keep);
    data->wrap[1] = keep;
    return Qnil;
}

template <class K>
VALUE dlptr_get_free(VALUE self) {
    ptr_data *data = get_ptr<K>(self);
    return K::free_function(data->free);
}

template <class K>
VALUE dlptr_to_i(VALUE self) { return kx_ulong2num_inline((unsigned long)get_ptr<K>(self)->ptr); }

// Reinterprets the address bits as an object reference, whereas to_i makes a number of them. It
// makes sense only if the address really is a VALUE.
template <class K>
VALUE dlptr_to_value(VALUE self) { return (VALUE)get_ptr<K>(self)->ptr; }

// Loads the pointer stored at the address; the result has size 0 and no free function.
template <class K>
VALUE dlptr_ptr(VALUE self) { return ptr_new<K>(*(void **)deref_address<K>(self), 0, nullptr); }

// Yields the address of the record's own ptr field, so calling ptr on the result gives back self's
// address.
template <class K>
VALUE dlptr_ref(VALUE self) { return ptr_new<K>(&get_ptr<K>(self)->ptr, 0, nullptr); }

template <class K>
VALUE dlptr_null_p(VALUE self) { return get_ptr<K>(self)->ptr ? Qfalse : Qtrue; }

// Without a length the text ends at the first NUL byte; with one, exactly that many bytes are
// taken.
template <class K>
VALUE dlptr_to_s(int argc, VALUE *argv, VALUE self) {
    VALUE len;
    if (kx_scan_args(argc, argv, "01", &len) == 0) return kx_tainted_str_new_cstr(deref_address<K>(self));
    return kx_tainted_str_new((const char *)get_ptr<K>(self)->ptr, kx_num2long_inline(len));
}

// Differs from to_s in its default: the recorded size sets the length, so NUL bytes inside the
// data are kept.
template <class K>
VALUE dlptr_to_str(int argc, VALUE *argv, VALUE self) {
    VALUE len;
    if (kx_scan_args(argc, argv, "01", &len) == 0) {
        const char *bytes = deref_address<K>(self);
        return kx_tainted_str_new(bytes, get_ptr<K>(self)->size);
    }
    return kx_tainted_str_new((const char *)get_ptr<K>(self)->ptr, kx_num2long_inline(len));
}

template <class K>
VALUE dlptr_inspect(VALUE self) {
    ptr_data *data = get_ptr<K>(self);
    char buf[1024];
    snprintf(buf, 1023, "#<%s:%p ptr=%p size=%ld free=%p>", kx_class2name(kx_obj_class(self)), (void *)data, data->ptr,
             data->size, (void *)data->free);
    return kx_str_new_cstr(buf);
}

template <class K>
bool is_cptr(VALUE val) { return kx_obj_is_kind_of(val, K::klass()) != Qfalse; }

template <class K>
VALUE dlptr_eql(VALUE self, VALUE other) {
    if (!is_cptr<K>(other)) return Qfalse;
    return ptr2cptr<K>(self) == ptr2cptr<K>(other) ? Qtrue : Qfalse;
}

template <class K>
VALUE dlptr_cmp(VALUE self, VALUE other) {
    if (!is_cptr<K>(other)) return Qnil;
    // Subtracting as unsigned avoids signed overflow; the cast then gives the sign. For 0x1000
    // against 0x1010 the difference is -16, so the result is -1.
    long diff = (long)((uintptr_t)ptr2cptr<K>(self) - (uintptr_t)ptr2cptr<K>(other));
    return INT2FIX(diff == 0 ? 0 : diff > 0 ? 1 : -1);
}

// The size shrinks as the address advances: size 10 plus 4 gives an address 4 bytes on with size
// 6. No free function is passed on, since the new address is not the start of the allocation.
template <class K>
VALUE dlptr_plus(VALUE self, VALUE n) {
    ptr_data *data = get_ptr<K>(self);
    long off = kx_num2long_inline(n);
    return ptr_new<K>((char *)data->ptr + off, data->size - off, nullptr);
}

template <class K>
VALUE dlptr_minus(VALUE self, VALUE n) {
    ptr_data *data = get_ptr<K>(self);
    long off = kx_num2long_inline(n);
    return ptr_new<K>((char *)data->ptr - off, data->size + off, nullptr);
}

template <class K>
VALUE dlptr_aref(int argc, VALUE *argv, VALUE self) {
    char *base = deref_address<K>(self);
    VALUE off, len;
    int n = kx_scan_args(argc, argv, "11", &off, &len);
    char *at = base + kx_num2ulong_inline(off);
    // A single index reads one signed byte, so 0xFF comes back as -1.
    if (n == 1) return INT2FIX(*(signed char *)at);
    return kx_tainted_str_new(at, (long)kx_num2ulong_inline(len));
}

template <class K>
VALUE dlptr_aset(int argc, VALUE *argv, VALUE self) {
    char *base = deref_address<K>(self);
    VALUE off, len, val;
    int n = kx_scan_args(argc, argv, "21", &off, &len, &val);
    char *at = base + kx_num2ulong_inline(off);
    // With two arguments the second one is the byte to store, although it arrives in len.
    if (n == 2) {
        *at = (char)kx_num2ulong_inline(len);
        return len;
    }
    // count is an upper bound for a String source: a count of 8 with "abc" copies 3 bytes. Pointer
    // and integer sources are copied for the full count.
    size_t count = kx_num2ulong_inline(len);
    const void *src;
    if (kx_obj_is_kind_of(val, kx_cString)) {
        src = kx_string_value_ptr(&val);
        // Never read past the source String's bytes.
        if ((size_t)KSTRING_LEN(val) < count) count = (size_t)KSTRING_LEN(val);
    } else if (is_cptr<K>(val)) {
        src = ptr2cptr<K>(val);
    } else {
        src = (const void *)kx_num2ulong_inline(val);
    }
    memcpy(at, src, count);
    return val;
}

template <class K>
VALUE dlptr_size(VALUE self) { return LONG2NUM(get_ptr<K>(self)->size); }

// Changes only the recorded number, which to_str and ptr_memsize use; the memory is not resized.
template <class K>
VALUE dlptr_set_size(VALUE self, VALUE size) {
    get_ptr<K>(self)->size = kx_num2long_inline(size);
    return size;
}

template <class K>
VALUE ptr_new2(VALUE klass, void *ptr, long size, freefunc_t func) {
    kx_secure(4);
    VALUE obj = dlptr_alloc<K>(klass);
    ptr_data *data = get_ptr<K>(obj);
    data->ptr = ptr;
    data->size = size;
    data->free = func;
    OBJ_TAINT(obj);
    return obj;
}

template <class K>
VALUE ptr_new(void *ptr, long size, freefunc_t func) { return ptr_new2<K>(K::klass(), ptr, size, func); }

// The block is zero-filled, and it is released with the object only if func is given.
template <class K>
VALUE ptr_malloc(long size, freefunc_t func) {
    kx_secure(4);
    void *ptr = kestrin_xmalloc((size_t)size);
    memset(ptr, 0, (size_t)size);
    return ptr_new<K>(ptr, size, func);
}

// Nil counts as the null address; any other value that is not a pointer of this kind raises a type
// error.
template <class K>
void *ptr2cptr(VALUE val) {
    if (NIL_P(val)) return nullptr;
    if (!is_cptr<K>(val)) kx_raise(kx_eTypeError, K::ptr_expected);
    return get_ptr<K>(val)->ptr;
}

// K::klass() must already work when this runs, because the NULL constant is built through ptr_new.
template <class K>
void define_pointer_class(VALUE outer, VALUE klass) {
    kx_define_alloc_func(klass, dlptr_alloc<K>);
    static const kx_method_def class_methods[] = {
        {"malloc", KX_METHOD_FUNC(dlptr_s_malloc<K>), -1},
        {"to_ptr", KX_METHOD_FUNC(dlptr_s_to_ptr<K>), 1},
        {"[]", KX_METHOD_FUNC(dlptr_s_to_ptr<K>), 1},
    };
    kx_define_singleton_methods(klass, class_methods, std::size(class_methods));
    // Entries with arity -1 receive argc and argv and sort out their optional arguments
    // themselves.
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(dlptr_initialize<K>), -1},
        {"free=", KX_METHOD_FUNC(dlptr_set_free<K>), 1},
        {"free", KX_METHOD_FUNC(dlptr_get_free<K>), 0},
        {"to_i", KX_METHOD_FUNC(dlptr_to_i<K>), 0},
        {"to_int", KX_METHOD_FUNC(dlptr_to_i<K>), 0},
        {"to_value", KX_METHOD_FUNC(dlptr_to_value<K>), 0},
        {"ptr", KX_METHOD_FUNC(dlptr_ptr<K>), 0},
        {"+@", KX_METHOD_FUNC(dlptr_ptr<K>), 0},
        {"ref", KX_METHOD_FUNC(dlptr_ref<K>), 0},
        {"-@", KX_METHOD_FUNC(dlptr_ref<K>), 0},
        {"null?", KX_METHOD_FUNC(dlptr_null_p<K>), 0},
        {"to_s", KX_METHOD_FUNC(dlptr_to_s<K>), -1},
        {"to_str", KX_METHOD_FUNC(dlptr_to_str<K>), -1},
        {"inspect", KX_METHOD_FUNC(dlptr_inspect<K>), 0},
        {"<=>", KX_METHOD_FUNC(dlptr_cmp<K>), 1},
        {"==", KX_METHOD_FUNC(dlptr_eql<K>), 1},
        {"eql?", KX_METHOD_FUNC(dlptr_eql<K>), 1},
        {"+", KX_METHOD_FUNC(dlptr_plus<K>), 1},
        {"-", KX_METHOD_FUNC(dlptr_minus<K>), 1},
        {"[]", KX_METHOD_FUNC(dlptr_aref<K>), -1},
        {"[]=", KX_METHOD_FUNC(dlptr_aset<K>), -1},
        {"size", KX_METHOD_FUNC(dlptr_size<K>), 0},
        {"size=", KX_METHOD_FUNC(dlptr_set_size<K>), 1},
    };
    kx_define_methods(klass, methods, std::size(methods));
    kx_define_const(outer, "NULL", ptr_new<K>(nullptr, 0, nullptr));
}

}  // namespace dl_cptr_impl

#endif
