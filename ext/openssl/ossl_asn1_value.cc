// ASN.1 value conversions: library times, strings, integers and object
// identifiers to interpreter values and back, the readers of a value
// object's tag attributes, and the conversion of a whole value object into
// a library ASN1_TYPE (what Primitive#to_der and the X.509 families encode).
#include <openssl/objects.h>

#include <string>

#include "ossl_asn1.h"

namespace {

using string_owner = library_owner<ASN1_STRING, ASN1_STRING_free>;
using object_owner = library_owner<ASN1_OBJECT, ASN1_OBJECT_free>;

}  // namespace

// ---- library values to interpreter values ------------------------------------------

// The library parses the text, so legacy forms (no seconds, an offset from
// UTC, fractions) give the instant they name or are refused, never a
// misread one.  Two-digit years follow the library: 50 to 99 are 19xx.
VALUE asn1time_to_time(const ASN1_TIME *time) {
    // A time with no data counts as unset and gives nil rather than an error.
    if (!time || !ASN1_STRING_get0_data(time)) return Qnil;
    const char *bad;
    switch (ASN1_STRING_type(time)) {
    case V_ASN1_UTCTIME: bad = "bad UTCTIME format"; break;
    case V_ASN1_GENERALIZEDTIME: bad = "bad GENERALIZEDTIME format"; break;
    default: kx_warning("unknown time format"); return Qnil;
    }
    // ASN1_TIME_to_tm also applies an offset from UTC, so the fields below are already in UTC.
    struct tm tm = {};
    if (!ASN1_TIME_to_tm(time, &tm)) {
        // The TypeError carries its own text, so the library's failure is removed from the error
        // queue; left there, it could surface in a later, unrelated error.
        ERR_clear_error();
        kx_raise(kx_eTypeError, "%s", bad);
    }
    // tm_year counts from 1900 and tm_mon from 0, so 240229123456Z arrives as 124 and 1 and is
    // passed on as 2024 and 2.
    VALUE args[6] = {INT2FIX(tm.tm_year + 1900), INT2FIX(tm.tm_mon + 1), INT2FIX(tm.tm_mday),
                     INT2FIX(tm.tm_hour),        INT2FIX(tm.tm_min),     INT2FIX(tm.tm_sec)};
    return kx_funcall2(kx_cTime, kx_intern("utc"), 6, args);
}

time_t time_to_time_t(VALUE time) { return static_cast<time_t>(NUM2LONG(kx_Integer(time))); }

// The length is passed explicitly because the contents are arbitrary octets and may include zero
// bytes. str must not be null.
VALUE asn1str_to_str(const ASN1_STRING *str) {
    return kx_str_new(reinterpret_cast<const char *>(ASN1_STRING_get0_data(str)), ASN1_STRING_length(str));
}

// Integers and enumerations alike (the library keeps their types apart).
VALUE asn1integer_to_num(const ASN1_INTEGER *ai) {
    if (!ai) ossl_raise(kx_eTypeError, "ASN1_INTEGER is NULL!");
    // The library marks a negative number by adding V_ASN1_NEG to the type. A negative enumeration
    // has type 0x10A, which becomes 0x0A (V_ASN1_ENUMERATED) once that bit is masked off.
    bool enumerated = (ASN1_STRING_type(ai) & ~V_ASN1_NEG) == V_ASN1_ENUMERATED;
    // Each library converter refuses the other's type, so the choice has to be made before the
    // call.
    library_owner<BIGNUM, BN_free> bn(enumerated ? ASN1_ENUMERATED_to_BN(ai, nullptr)
                                                   : ASN1_INTEGER_to_BN(ai, nullptr));
    if (!bn) ossl_raise(eOSSLError, nullptr);
    // ossl_bn_new duplicates the number, so bn can still free its own copy on return.
    return ossl_bn_new(bn.get());
}

// With a null ai the library allocates the result and the caller must free it; otherwise ai itself
// is overwritten and returned. ossl_bn_arg lets obj be either an Integer or an OpenSSL::BN.
ASN1_INTEGER *num_to_asn1integer(VALUE obj, ASN1_INTEGER *ai) {
    if (NIL_P(obj)) ossl_raise(kx_eTypeError, "Can't convert nil into Integer");
    ossl_bn_arg bn(obj);
    ASN1_INTEGER *out = BN_to_ASN1_INTEGER(bn.get(), ai);
    if (!out) ossl_raise(eOSSLError, nullptr);
    return out;
}

VALUE ossl_asn1obj_to_txt(const ASN1_OBJECT *obj) {
    int len = OBJ_obj2txt(nullptr, 0, obj, 1);
    if (len < 0) ossl_raise(eASN1Error, nullptr);
    std::string text(static_cast<size_t>(len) + 1, '\0');
    OBJ_obj2txt(text.data(), len + 1, obj, 1);
    return kx_str_new(text.data(), len);
}

// ---- tag attributes -----------------------------------------------------------------

int ossl_asn1_tag(VALUE obj) {
    VALUE tag = kx_ivar_get(obj, sivTAG);
    if (NIL_P(tag)) ossl_raise(eASN1Error, "tag number not specified");
    return NUM2INT(tag);
}

int ossl_asn1_tag_class(VALUE obj) {
    VALUE s = kx_ivar_get(obj, sivTAG_CLASS);
    // An object with no tag class set counts as universal.
    if (NIL_P(s) || s == ID2SYM(sUNIVERSAL)) return V_ASN1_UNIVERSAL;
    if (s == ID2SYM(sAPPLICATION)) return V_ASN1_APPLICATION;
    if (s == ID2SYM(sCONTEXT_SPECIFIC)) return V_ASN1_CONTEXT_SPECIFIC;
    if (s == ID2SYM(sPRIVATE)) return V_ASN1_PRIVATE;
    ossl_raise(eASN1Error, "invalid tag class");
}

bool ossl_asn1_is_explicit(VALUE obj) {
    VALUE s = kx_ivar_get(obj, sivTAGGING);
    // Missing tagging reads the same as IMPLICIT; a value other than nil and the two symbols
    // raises.
    if (NIL_P(s) || s == ID2SYM(sIMPLICIT)) return false;
    if (s == ID2SYM(sEXPLICIT)) return true;
    ossl_raise(eASN1Error, "invalid tag default");
}

int ossl_asn1_default_tag(VALUE obj) {
    // The walk begins at the object's own class and the nearest entry wins, so a subclass of a
    // modelled class gets its parent's tag without being in the map.
    for (VALUE klass = kx_class_of(obj); !NIL_P(klass); klass = kx_class_superclass(klass)) {
        VALUE tag = kx_hash_lookup(asn1_class_tag_map, klass);
        if (!NIL_P(tag)) return FIX2INT(tag);
    }
    // An anonymous class has no name, and a null must not reach the %s.
    const char *name = kx_class2name(kx_obj_class(obj));
    ossl_raise(eASN1Error, "universal tag for %s not found", name ? name : "an anonymous class");
}

VALUE ossl_asn1_class2sym(int class_bits) {
    // Private (0xC0) is the context-specific bit (0x80) and the application bit (0x40) together.
    // It must be compared in full and first, or private tags would be reported as
    // context-specific.
    if ((class_bits & V_ASN1_PRIVATE) == V_ASN1_PRIVATE) return ID2SYM(sPRIVATE);
    if (class_bits & V_ASN1_CONTEXT_SPECIFIC) return ID2SYM(sCONTEXT_SPECIFIC);
    if (class_bits & V_ASN1_APPLICATION) return ID2SYM(sAPPLICATION);
    return ID2SYM(sUNIVERSAL);
}

// ---- value objects to library values ------------------------------------------------

namespace {

// DER writes true as 0xFF. nil is refused instead of being taken as false, so a value that was
// never set does not encode silently.
int obj_to_asn1bool(VALUE value) {
    if (NIL_P(value)) ossl_raise(kx_eTypeError, "Can't convert nil into Boolean");
    return KTEST(value) ? 0xFF : 0;
}

// ASN1_STRING_set copies the bytes, so the result does not depend on the interpreter string
// afterwards; the guard keeps that string alive until the copy is made.
string_owner new_asn1_string(int type, VALUE bytes) {
    kx_string_value(&bytes);
    string_owner s(ASN1_STRING_type_new(type));
    if (!s) ossl_raise(eASN1Error, nullptr);
    if (!ASN1_STRING_set(s.get(), KSTRING_PTR(bytes), static_cast<int>(KSTRING_LEN(bytes))))
        ossl_raise(eASN1Error, nullptr);
    KB_GC_GUARD(bytes);
    return s;
}

string_owner obj_to_asn1bstr(VALUE value, VALUE unused_bits) {
    long unused = NIL_P(unused_bits) ? 0 : NUM2LONG(unused_bits);
    if (unused < 0) unused = 0;
    string_owner s = new_asn1_string(V_ASN1_BIT_STRING, value);
    // The low three flag bits hold the unused-bit count, and ASN1_STRING_FLAG_BITS_LEFT tells the
    // library to use it. Without that flag it would count trailing zero bits itself: the byte A0
    // with 4 unused bits would be encoded as having 5.
    s->flags &= ~0x07L;
    s->flags |= ASN1_STRING_FLAG_BITS_LEFT | (unused & 0x07);
    return s;
}

void obj_to_asn1null(VALUE value) {
    if (!NIL_P(value)) ossl_raise(eASN1Error, "nil expected");
}

// With 0 as the last argument OBJ_txt2obj looks up short and long names as well as numbers; with 1
// it reads dotted numbers only. The text points into value, hence the guard after both calls.
object_owner txt_to_asn1obj(VALUE value) {
    const char *text = kx_string_value_cstr(&value);
    ASN1_OBJECT *obj = OBJ_txt2obj(text, 0);
    if (!obj) obj = OBJ_txt2obj(text, 1);
    KB_GC_GUARD(value);
    if (!obj) ossl_raise(eASN1Error, "invalid OBJECT ID");
    return object_owner(obj);
}

// A null first argument makes the library allocate the string, which the returned owner then
// frees. A null result means the year does not fit the chosen type.
string_owner obj_to_asn1time(int type, VALUE value) {
    time_t t = time_to_time_t(value);
    bool utc = type == V_ASN1_UTCTIME;
    ASN1_STRING *s = utc ? ASN1_UTCTIME_set(nullptr, t) : ASN1_GENERALIZEDTIME_set(nullptr, t);
    if (!s) ossl_raise(eASN1Error, "time out of range for %s", utc ? "UTCTime (1950 to 2049)" : "GeneralizedTime");
    return string_owner(s);
}

}  // namespace

// The temporary owner lives until the end of the full expression, so the object is still valid
// while its text is made. For example, CN gives 2.5.4.3.
VALUE ossl_asn1_oid_text(VALUE text) { return ossl_asn1obj_to_txt(txt_to_asn1obj(text).get()); }

// Returns a new ASN1_TYPE that the caller must free. The case is chosen by the object's class, not
// by its tag attribute, so a retagged value still converts as its underlying type. ASN1_TYPE_set
// takes over the pointer it is given, which is why each converter's owner is released into it.
ASN1_TYPE *ossl_asn1_get_asn1type(VALUE obj) {
    int tag = ossl_asn1_default_tag(obj);
    VALUE value = kx_ivar_get(obj, sivVALUE);
    library_owner<ASN1_TYPE, ASN1_TYPE_free> type(ASN1_TYPE_new());
    if (!type) ossl_raise(eASN1Error, "ASN1_TYPE alloc failure");
    switch (tag) {
    case V_ASN1_BOOLEAN: {
        int flag = obj_to_asn1bool(value);
        // Setting a BOOLEAN with a null pointer stores false, so the real flag has to be written
        // after this call.
        ASN1_TYPE_set(type.get(), tag, nullptr);
        type->value.boolean = flag;
        return type.release();
    }
    case V_ASN1_NULL:
        obj_to_asn1null(value);
        ASN1_TYPE_set(type.get(), tag, nullptr);
        return type.release();
    case V_ASN1_OBJECT:
        ASN1_TYPE_set(type.get(), tag, txt_to_asn1obj(value).release());
        return type.release();
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED: {
        // The sign bit must survive the change of type below: a negative integer is 0x102 and
        // becomes 0x10A, not 0x0A.
        ASN1_INTEGER *ai = num_to_asn1integer(value, nullptr);
        // The library's enumerations are its integers under another type.
        if (tag == V_ASN1_ENUMERATED) ai->type = (ai->type & V_ASN1_NEG) | V_ASN1_ENUMERATED;
        ASN1_TYPE_set(type.get(), tag, ai);
        return type.release();
    }
    case V_ASN1_BIT_STRING:
        ASN1_TYPE_set(type.get(), tag, obj_to_asn1bstr(value, kx_ivar_get(obj, sivUNUSED_BITS)).release());
        return type.release();
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
        ASN1_TYPE_set(type.get(), tag, obj_to_asn1time(tag, value).release());
        return type.release();
    case V_ASN1_SEQUENCE:
    case V_ASN1_SET:  // the whole encoding, which the library writes as it is
        ASN1_TYPE_set(type.get(), tag, new_asn1_string(tag, ossl_to_der(obj)).release());
        return type.release();
    case V_ASN1_OCTET_STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_ISO64STRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_BMPSTRING:
        // These types differ only in their tag; the value's bytes become the contents unchanged.
        ASN1_TYPE_set(type.get(), tag, new_asn1_string(tag, value).release());
        return type.release();
    default: ossl_raise(eASN1Error, "unsupported ASN.1 type");
    }
}
