// The String class: construction, bytes, comparison, concatenation,
// conversion and encoding methods; the registration of every String method.
#include <cstring>

#include "string/string_internal.h"

namespace {

using kx::str_view;

// Starts as binary. String.new without an argument stays so, as str_initialize then changes
// nothing; with one, str_replace brings in that String's encoding.
VALUE str_s_alloc(VALUE klass) { return kx::str_alloc_with(klass, nullptr, 0, KX_ENCINDEX_ASCII_8BIT); }

VALUE str_replace(VALUE self, VALUE other) {
    StringValue(other);
    kx::str_check_modifiable(self);  // its bytes are about to go: no copy of them first
    if (self == other) return self;
    kx::str_take_bytes(self, other);
    kx::str_set_encidx(self, kx::str_encidx(other));
    // The same bytes in the same encoding have the same code range, so other's cached answer saves
    // a scan. It goes in last, because writes to the bytes or the encoding drop the cached range.
    KBASIC(self)->flags |= KBASIC(other)->flags & KX_ENC_CODERANGE_MASK;
    OBJ_INFECT(self, other);
    return self;
}

VALUE str_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE orig;
    if (kx_scan_args(argc, argv, "01", &orig) == 1) str_replace(self, orig);
    return self;
}

VALUE str_bytesize(VALUE self) { return LONG2FIX(KSTRING_LEN(self)); }
VALUE str_length(VALUE self) { return kx_str_length(self); }
VALUE str_empty_p(VALUE self) { return KSTRING_LEN(self) == 0 ? Qtrue : Qfalse; }

VALUE str_bytes(VALUE self) {
    VALUE ary = kx_ary_new_capa(KSTRING_LEN(self));
    for (long i = 0; i < KSTRING_LEN(self); ++i) kx_ary_push(ary, INT2FIX((unsigned char)KSTRING_PTR(self)[i]));
    return ary;
}

VALUE str_each_byte(VALUE self) {
    if (!kx_block_given_p()) return kx::enum_for_current(self, 0, nullptr);
    // The block may change the String: read its length afresh each time.
    for (long i = 0; i < KSTRING_LEN(self); ++i) kx_yield(INT2FIX((unsigned char)KSTRING_PTR(self)[i]));
    return self;
}

VALUE str_plus(VALUE self, VALUE other) { return kx_str_plus(self, other); }
VALUE str_times(VALUE self, VALUE times) { return kx_str_times(self, times); }
VALUE str_concat(VALUE self, VALUE obj) { return kx_str_concat(self, obj); }
VALUE str_equal(VALUE self, VALUE other) { return kx_str_equal(self, other); }

// Unlike ==, which hands any object to kx_str_equal, this turns a non-String away before
// comparing.
VALUE str_eql(VALUE self, VALUE other) {
    if (!KX_TYPE_P(other, T_STRING)) return Qfalse;
    return kx_str_equal(self, other);
}

VALUE str_cmp_m(VALUE self, VALUE other) {
    static ID id_cmp = kx_intern("<=>");
    if (KX_TYPE_P(other, T_STRING)) return INT2FIX(kx_str_cmp(self, other));
    // A non-String is compared only if it offers both to_str and <=>; otherwise the two have no
    // order and the answer is nil.
    if (!kx_respond_to(other, kx_intern("to_str")) || !kx_respond_to(other, id_cmp)) return Qnil;
    // The question is put the other way round, other <=> self, so the sign is turned: 1 comes back
    // as -1. A result that is no Fixnum, such as a Bignum, is turned by calling 0 - r.
    VALUE r = kx_funcall(other, id_cmp, 1, self);
    if (NIL_P(r)) return Qnil;
    return FIXNUM_P(r) ? LONG2FIX(-FIX2LONG(r)) : kx_funcall(INT2FIX(0), kx_intern("-"), 1, r);
}

// A Fixnum holds one bit less than a VALUE, so the hash is shifted down by one and loses its
// lowest bit.
VALUE str_hash_m(VALUE self) { return LONG2FIX((SIGNED_VALUE)kx_str_hash(self) >> 1); }
VALUE str_inspect(VALUE self) { return kx_str_inspect(self); }
VALUE str_dump(VALUE self) { return kx_str_dump(self); }

VALUE str_to_s(VALUE self) {
    // Only an instance of String itself is returned as it is; one of a subclass goes through
    // kx_str_resurrect.
    if (kx_obj_class(self) == kx_cString) return self;
    return kx_str_resurrect(self);
}

VALUE str_to_sym(VALUE self) { return kx_str_intern(self); }
VALUE str_freeze(VALUE self) { return kx_str_freeze(self); }

VALUE str_to_i(int argc, const VALUE *argv, VALUE self) {
    VALUE vbase;
    int base = kx_scan_args(argc, argv, "01", &vbase) == 0 ? 10 : NUM2INT(vbase);
    // Base 0 is let through to kx_str_to_inum; 36 is the limit set by ten digits and 26 letters.
    if (base < 0 || base == 1 || base > 36) kx_raise(kx_eArgError, "invalid radix %d", base);
    return kx_str_to_inum(self, base, 0);
}

VALUE str_to_f(VALUE self) { return DBL2NUM(kx_str_to_dbl(self, 0)); }

VALUE str_ord(VALUE self) {
    if (KSTRING_LEN(self) == 0) kx_raise(kx_eArgError, "empty string");
    kx_encoding *enc = kx::str_encoding(self);
    return UINT2NUM(kx_enc_codepoint(KSTRING_PTR(self), KSTRING_END(self), enc));
}

VALUE str_sum(int argc, const VALUE *argv, VALUE self) {
    VALUE vbits;
    int bits = kx_scan_args(argc, argv, "01", &vbits) == 0 ? 16 : NUM2INT(vbits);
    unsigned long sum = 0;
    for (unsigned char c : str_view(self)) sum += c;
    // Keeps the low bits of the sum: "ab" adds up to 195, and bits = 4 leaves 3. Zero, negative or
    // full-width bits leave the sum whole, which also keeps the shift within what C++ defines.
    if (bits > 0 && bits < (int)(sizeof sum * 8)) sum &= (1UL << bits) - 1;
    return ULONG2NUM(sum);
}

VALUE str_format_m(VALUE self, VALUE arg) {
    // An Array is spread over the directives; any other value, a Hash included, is the single
    // argument, which is the form "%<x>s" needs.
    VALUE ary = kx_check_array_type(arg);
    if (NIL_P(ary)) return kx_str_format(1, &arg, self);
    return kx_str_format((int)KARRAY_LEN(ary), KARRAY_PTR(ary), self);
}

VALUE str_encoding_m(VALUE self) { return kx_enc_from_encoding(kx::str_encoding(self)); }

VALUE str_force_encoding(VALUE self, VALUE enc) {
    // The bytes stay as they are and only their encoding changes, so the same text may turn from
    // valid to broken or back.
    kx_str_modify(self);
    kx::str_set_encidx(self, kx_to_encoding_index(enc));
    return self;
}

VALUE str_valid_encoding_p(VALUE self) {
    kx_encoding *enc = kx::str_encoding(self);
    // Steps character by character and stops at the first that is invalid or cut short; an empty
    // String is valid.
    for (const char *p = KSTRING_PTR(self), *e = KSTRING_END(self); p < e;) {
        int r = kx_enc_precise_mbclen(p, e, enc);
        if (!ONIGENC_MBCLEN_CHARFOUND_P(r)) return Qfalse;
        p += r;
    }
    return Qtrue;
}

VALUE str_ascii_only_p(VALUE self) {
    // Bytes below 0x80 prove nothing in a wide encoding: "a" in UTF-16LE is 61 00. Hence the test
    // for a one-byte minimum.
    return kx::str_encoding(self)->min_enc_len == 1 && kx::ascii_only(str_view(self)) ? Qtrue : Qfalse;
}

}  // namespace

namespace kx {

// Calls self.enum_for with the name of the running method and its arguments. The name is read from
// the current frame, so call this straight from the method's own function, as str_each_byte does.
VALUE enum_for_current(VALUE self, int argc, const VALUE *argv) {
    static ID id_enum_for = kx_intern("enum_for");
    CallValues args;
    args.push_back(ID2SYM(kx_frame_this_func()));
    args.append(argv, (size_t)argc);
    return kx_funcall2(self, id_enum_for, args.size(), args.data());
}

void init_string() {
    kx_cString = kx_define_class("String", kx_cObject);
    kx_include_module(kx_cString, kx_mComparable);
    VALUE c = kx_cString;
    kx_define_alloc_func(c, str_s_alloc);
    // The last number is the argument count; with -1 the function gets argc and argv and counts
    // them itself.
    static const kx_method_def string_methods[] = {
        {"initialize", KX_METHOD_FUNC(str_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(str_replace), 1},
        {"replace", KX_METHOD_FUNC(str_replace), 1},
        {"bytesize", KX_METHOD_FUNC(str_bytesize), 0},
        {"size", KX_METHOD_FUNC(str_length), 0},
        {"length", KX_METHOD_FUNC(str_length), 0},
        {"empty?", KX_METHOD_FUNC(str_empty_p), 0},
        {"bytes", KX_METHOD_FUNC(str_bytes), 0},
        {"each_byte", KX_METHOD_FUNC(str_each_byte), 0},
        {"+", KX_METHOD_FUNC(str_plus), 1},
        {"*", KX_METHOD_FUNC(str_times), 1},
        {"<<", KX_METHOD_FUNC(str_concat), 1},
        {"concat", KX_METHOD_FUNC(str_concat), 1},
        {"==", KX_METHOD_FUNC(str_equal), 1},
        {"===", KX_METHOD_FUNC(str_equal), 1},
        {"eql?", KX_METHOD_FUNC(str_eql), 1},
        {"<=>", KX_METHOD_FUNC(str_cmp_m), 1},
        {"hash", KX_METHOD_FUNC(str_hash_m), 0},
        {"inspect", KX_METHOD_FUNC(str_inspect), 0},
        {"dump", KX_METHOD_FUNC(str_dump), 0},
        {"to_s", KX_METHOD_FUNC(str_to_s), 0},
        {"to_str", KX_METHOD_FUNC(str_to_s), 0},
        {"to_sym", KX_METHOD_FUNC(str_to_sym), 0},
        {"intern", KX_METHOD_FUNC(str_to_sym), 0},
        {"freeze", KX_METHOD_FUNC(str_freeze), 0},
        {"to_i", KX_METHOD_FUNC(str_to_i), -1},
        {"to_f", KX_METHOD_FUNC(str_to_f), 0},
        {"ord", KX_METHOD_FUNC(str_ord), 0},
        {"sum", KX_METHOD_FUNC(str_sum), -1},
        {"%", KX_METHOD_FUNC(str_format_m), 1},
        {"encoding", KX_METHOD_FUNC(str_encoding_m), 0},
        {"force_encoding", KX_METHOD_FUNC(str_force_encoding), 1},
        {"valid_encoding?", KX_METHOD_FUNC(str_valid_encoding_p), 0},
        {"ascii_only?", KX_METHOD_FUNC(str_ascii_only_p), 0},
    };
    kx_define_methods(c, string_methods, std::size(string_methods));
    define_string_slice_methods(c);
    define_string_text_methods(c);
    define_format_functions();
    define_string_tr_methods(c);
}

}  // namespace kx
