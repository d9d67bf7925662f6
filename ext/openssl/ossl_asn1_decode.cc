// BER and DER decoding into ASN.1 value objects: OpenSSL::ASN1.decode,
// decode_all and traverse.  The library parses every header and the
// contents of the universal types it knows; this file walks the structure,
// checks that each value fills exactly the length it claims, and bounds the
// nesting so that hostile input cannot exhaust the native stack.
#include <openssl/objects.h>

#include "ossl_asn1.h"

namespace {

// A value object with the fields its initialiser would give it; tagging is
// Qundef for an ASN1Data, which has none.
VALUE new_value(VALUE klass, VALUE value, int tag, VALUE tagging, VALUE tag_class, bool infinite) {
    VALUE obj = kx_obj_alloc(klass);
    kx_ivar_set(obj, sivTAG, INT2FIX(tag));
    kx_ivar_set(obj, sivVALUE, value);
    if (tagging != Qundef) kx_ivar_set(obj, sivTAGGING, tagging);
    kx_ivar_set(obj, sivTAG_CLASS, tag_class);
    kx_ivar_set(obj, sivINFINITE_LENGTH, infinite ? Qtrue : Qfalse);
    return obj;
}

[[noreturn]] void refused() { ossl_raise(eASN1Error, nullptr); }

// The value of a universal primitive; der is its whole encoding, header
// included, as the library's parsers want it.
VALUE decode_universal(int tag, const unsigned char *der, long len, long header_len, VALUE *unused_bits) {
    const unsigned char *p = der;
    switch (tag) {
    case V_ASN1_EOC:
        if (len != 2 || der[0] || der[1]) ossl_raise(eASN1Error, "invalid end-of-contents octets");
        return kx_str_new("", 0);
    case V_ASN1_BOOLEAN: {  // the library no longer parses a lone BOOLEAN
        library_owner<ASN1_TYPE, ASN1_TYPE_free> any(d2i_ASN1_TYPE(nullptr, &p, len));
        if (!any || any->type != V_ASN1_BOOLEAN) refused();
        return any->value.boolean ? Qtrue : Qfalse;
    }
    case V_ASN1_INTEGER: {
        library_owner<ASN1_INTEGER, ASN1_INTEGER_free> ai(d2i_ASN1_INTEGER(nullptr, &p, len));
        if (!ai) refused();
        return asn1integer_to_num(ai.get());
    }
    case V_ASN1_ENUMERATED: {
        library_owner<ASN1_ENUMERATED, ASN1_ENUMERATED_free> ae(d2i_ASN1_ENUMERATED(nullptr, &p, len));
        if (!ae) refused();
        return asn1integer_to_num(ae.get());
    }
    case V_ASN1_BIT_STRING: {
        library_owner<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits(d2i_ASN1_BIT_STRING(nullptr, &p, len));
        if (!bits) refused();
        long flags = bits->flags;
        *unused_bits = INT2FIX(flags & ASN1_STRING_FLAG_BITS_LEFT ? flags & 0x07 : 0);
        return asn1str_to_str(bits.get());
    }
    case V_ASN1_NULL: {
        library_owner<ASN1_NULL, ASN1_NULL_free> null(d2i_ASN1_NULL(nullptr, &p, len));
        if (!null) refused();
        return Qnil;
    }
    case V_ASN1_OBJECT: {
        library_owner<ASN1_OBJECT, ASN1_OBJECT_free> obj(d2i_ASN1_OBJECT(nullptr, &p, len));
        if (!obj) refused();
        VALUE name = ossl_asn1_nid_sn(OBJ_obj2nid(obj.get()));
        return NIL_P(name) ? ossl_asn1obj_to_txt(obj.get()) : name;
    }
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME: {
        library_owner<ASN1_TIME, ASN1_TIME_free> time(d2i_ASN1_TIME(nullptr, &p, len));
        if (!time) refused();
        return asn1time_to_time(time.get());
    }
    default: return kx_str_new(reinterpret_cast<const char *>(der + header_len), len - header_len);
    }
}

VALUE decode_primitive(const unsigned char *der, long header_len, long len, int tag, int class_bits) {
    VALUE tag_class = ossl_asn1_class2sym(class_bits);
    if (class_bits != V_ASN1_UNIVERSAL || tag >= kUniversalTags) {
        VALUE bytes = kx_str_new(reinterpret_cast<const char *>(der + header_len), len);
        return new_value(cASN1Data, bytes, tag, Qundef, tag_class, false);
    }
    VALUE unused_bits = Qnil;
    VALUE value = decode_universal(tag, der, header_len + len, header_len, &unused_bits);
    // A primitive SEQUENCE or SET is no valid encoding of one; kept as plain
    // data it encodes back to the same bytes.
    VALUE klass = tag == V_ASN1_SEQUENCE || tag == V_ASN1_SET ? Qnil : asn1_universal_class[tag];
    if (NIL_P(klass)) return new_value(cASN1Data, value, tag, Qundef, tag_class, false);
    VALUE obj = new_value(klass, value, tag, Qnil, tag_class, false);
    if (tag == V_ASN1_BIT_STRING) kx_ivar_set(obj, sivUNUSED_BITS, unused_bits);
    return obj;
}

struct Cursor {
    const unsigned char *p;
    long offset;  // of p from the start of the input
    bool yield;   // traverse: report each header before its contents
};

VALUE decode0(Cursor &at, long available, int depth, long *num_read, bool *end_of_contents);

// The children of a constructed value, then the value; for indefinite
// length they run up to and including an end-of-contents value.
VALUE decode_constructed(Cursor &at, long available, long length, bool infinite, int depth, int tag,
                         int class_bits, long *num_read) {
    VALUE children = kx_ary_new();
    long read = 0;
    while (length > 0 || infinite) {
        long inner = 0;
        bool end_of_contents = false;
        kx_ary_push(children, decode0(at, available, depth + 1, &inner, &end_of_contents));
        read += inner;
        available -= inner;
        if (length > 0) length -= inner;
        if (infinite && end_of_contents) break;
    }
    *num_read = read;
    VALUE tag_class = ossl_asn1_class2sym(class_bits);
    if (class_bits != V_ASN1_UNIVERSAL) return new_value(cASN1Data, children, tag, Qundef, tag_class, infinite);
    VALUE klass;
    if (tag == V_ASN1_SEQUENCE || tag == V_ASN1_SET) klass = asn1_universal_class[tag];
    else if (infinite) klass = cASN1Constructive;
    else ossl_raise(eASN1Error, "invalid non-infinite tag");
    return new_value(klass, children, tag, Qnil, tag_class, infinite);
}

VALUE decode0(Cursor &at, long available, int depth, long *num_read, bool *end_of_contents) {
    const unsigned char *start = at.p, *p = at.p;
    long len;
    int tag, class_bits;
    int j = ASN1_get_object(&p, &len, &tag, &class_bits, available);
    if (j & 0x80) refused();
    if (len > available) ossl_raise(eASN1Error, "value is too short");
    long header_len = p - start;
    bool constructed = j & V_ASN1_CONSTRUCTED;
    // The contents of the deepest value may be primitives or end-of-contents;
    // each level costs two native frames.
    if (constructed && depth >= kMaxNesting) ossl_raise(eASN1Error, "nesting deeper than %d levels", kMaxNesting);
    kx_stack_check();
    if (at.yield) {
        VALUE info[7] = {INT2FIX(depth),         LONG2NUM(at.offset), LONG2NUM(header_len), LONG2NUM(len),
                         constructed ? Qtrue : Qfalse, ossl_asn1_class2sym(class_bits), INT2FIX(tag)};
        kx_yield(kx_ary_new_from_values(7, info));
    }
    *end_of_contents = tag == V_ASN1_EOC && class_bits == V_ASN1_UNIVERSAL;
    VALUE obj;
    long read;
    if (constructed) {
        at.p = p;
        at.offset += header_len;
        long inner = 0;
        obj = decode_constructed(at, available - header_len, len, j == (V_ASN1_CONSTRUCTED | 0x01), depth, tag,
                                 class_bits, &inner);
        read = header_len + inner;
    } else {
        if ((j & 0x01) && len == 0) ossl_raise(eASN1Error, "Infinite length for primitive value");
        obj = decode_primitive(start, header_len, len, tag, class_bits);
        read = header_len + len;
        at.p = start + read;
        at.offset += read;
    }
    *num_read = read;
    if (len != 0 && read != header_len + len)
        ossl_raise(eASN1Error, "Type mismatch. Bytes read: %ld Bytes available: %ld", read, header_len + len);
    return obj;
}

// The bytes to decode: the argument's DER when it has one, frozen so that a
// traverse block cannot change them underneath.
VALUE der_snapshot(VALUE obj) {
    obj = ossl_to_der_if_possible(obj);
    kx_string_value(&obj);
    return kx_str_new_frozen(obj);
}

void check_consumed(long read, long len, long offset) {
    if (len != 0 && (read != len || offset != len))
        ossl_raise(eASN1Error, "Type mismatch. Total bytes read: %ld Bytes available: %ld Offset: %ld", read, len,
                   offset);
}

VALUE decode_one(VALUE obj, bool yield) {
    VALUE der = der_snapshot(obj);
    Cursor at{reinterpret_cast<const unsigned char *>(KSTRING_PTR(der)), 0, yield};
    long len = KSTRING_LEN(der), read = 0;
    bool end_of_contents;
    VALUE value = decode0(at, len, 0, &read, &end_of_contents);
    check_consumed(read, len, at.offset);
    KB_GC_GUARD(der);
    return value;
}

VALUE ossl_asn1_decode(VALUE, VALUE obj) { return decode_one(obj, false); }

VALUE ossl_asn1_traverse(VALUE, VALUE obj) {
    decode_one(obj, true);
    return Qnil;
}

VALUE ossl_asn1_decode_all(VALUE, VALUE obj) {
    VALUE der = der_snapshot(obj);
    Cursor at{reinterpret_cast<const unsigned char *>(KSTRING_PTR(der)), 0, false};
    long len = KSTRING_LEN(der), left = len, total = 0;
    VALUE values = kx_ary_new();
    while (left > 0) {
        long read = 0;
        bool end_of_contents;
        kx_ary_push(values, decode0(at, left, 0, &read, &end_of_contents));
        left -= read;
        total += read;
    }
    check_consumed(total, len, at.offset);
    KB_GC_GUARD(der);
    return values;
}

}  // namespace

void Init_ossl_asn1_decode() {
    kx_define_module_function(mASN1, "traverse", KX_METHOD_FUNC(ossl_asn1_traverse), 1);
    kx_define_module_function(mASN1, "decode", KX_METHOD_FUNC(ossl_asn1_decode), 1);
    kx_define_module_function(mASN1, "decode_all", KX_METHOD_FUNC(ossl_asn1_decode_all), 1);
}
