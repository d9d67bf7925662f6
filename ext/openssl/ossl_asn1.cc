// OpenSSL::ASN1: the value classes (ASN1Data, Primitive, Constructive and
// one class per modelled universal type), their initialisers and their DER
// encoding with explicit and implicit tagging and indefinite length,
// ObjectId's names, and Init_ossl_asn1 last.
#include <openssl/objects.h>

#include <array>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

#include "ossl_asn1.h"

// Builds ASN.1 values as script objects and turns them into DER. An initialiser stores value, tag
// and class in instance variables; to_der reads them back, obtains the content bytes (from the
// library for a primitive, by joining the elements' DER for a constructed value) and puts the
// header in front through der_string. Init_ossl_asn1 has to run first, since it interns the names
// and fills the class table, indexed by universal tag, that the encoders and module functions
// read.
VALUE mASN1 = Qnil, eASN1Error = Qnil;
VALUE cASN1Data = Qnil, cASN1Primitive = Qnil, cASN1Constructive = Qnil;
// Indexed by universal tag number; a number for which kConcrete has no row keeps nil after
// start-up.
VALUE asn1_universal_class[kUniversalTags];
VALUE asn1_class_tag_map = Qnil;

ID sivVALUE, sivTAG, sivTAGGING, sivTAG_CLASS, sivINFINITE_LENGTH, sivUNUSED_BITS;
ID sUNIVERSAL, sAPPLICATION, sCONTEXT_SPECIFIC, sPRIVATE, sEXPLICIT, sIMPLICIT;

// The position is the tag number, so the order matters: 31 names for 0 to 30, with BMPSTRING at
// 30. Names that start with a bracket are placeholders, which Init_ossl_asn1 gives no constant.
const char *const asn1_universal_name[kUniversalTags] = {
    "EOC",          "BOOLEAN",        "INTEGER",         "BIT_STRING",       "OCTET_STRING",    "NULL",
    "OBJECT",       "OBJECT_DESCRIPTOR", "EXTERNAL",     "REAL",             "ENUMERATED",      "EMBEDDED_PDV",
    "UTF8STRING",   "RELATIVE_OID",   "[UNIVERSAL 14]",  "[UNIVERSAL 15]",   "SEQUENCE",        "SET",
    "NUMERICSTRING", "PRINTABLESTRING", "T61STRING",     "VIDEOTEXSTRING",   "IA5STRING",       "UTCTIME",
    "GENERALIZEDTIME", "GRAPHICSTRING", "ISO64STRING",   "GENERALSTRING",    "UNIVERSALSTRING", "CHARACTER_STRING",
    "BMPSTRING",
};

namespace {

// The modelled universal types in the order their classes are defined.
struct Concrete {
    const char *name;
    int tag;
};
// Each row yields a class and a module function of the same name; the row's index selects the
// asn1_module_new instance that creates objects of that class.
constexpr Concrete kConcrete[] = {
    {"Boolean", V_ASN1_BOOLEAN},
    {"Integer", V_ASN1_INTEGER},
    {"Enumerated", V_ASN1_ENUMERATED},
    {"BitString", V_ASN1_BIT_STRING},
    {"OctetString", V_ASN1_OCTET_STRING},
    {"UTF8String", V_ASN1_UTF8STRING},
    {"NumericString", V_ASN1_NUMERICSTRING},
    {"PrintableString", V_ASN1_PRINTABLESTRING},
    {"T61String", V_ASN1_T61STRING},
    {"VideotexString", V_ASN1_VIDEOTEXSTRING},
    {"IA5String", V_ASN1_IA5STRING},
    {"GraphicString", V_ASN1_GRAPHICSTRING},
    {"ISO64String", V_ASN1_ISO64STRING},
    {"GeneralString", V_ASN1_GENERALSTRING},
    {"UniversalString", V_ASN1_UNIVERSALSTRING},
    {"BMPString", V_ASN1_BMPSTRING},
    {"Null", V_ASN1_NULL},
    {"ObjectId", V_ASN1_OBJECT},
    {"UTCTime", V_ASN1_UTCTIME},
    {"GeneralizedTime", V_ASN1_GENERALIZEDTIME},
    {"Sequence", V_ASN1_SEQUENCE},
    {"Set", V_ASN1_SET},
    {"EndOfContent", V_ASN1_EOC},
};

ID id_each, id_new;

VALUE sym(ID id) { return ID2SYM(id); }

// A universal tag beyond the defined ones cannot be written in one octet
// and names no type; other classes take any tag (long form when >= 31).
void check_universal_tag(VALUE tag, VALUE tag_class) {
    // A nil tag passes, and the limit holds for the universal class alone: 31 is refused there but
    // accepted as context-specific.
    if (tag_class == sym(sUNIVERSAL) && !NIL_P(tag) && NUM2INT(tag) >= kUniversalTags)
        ossl_raise(eASN1Error, "tag number for Universal too large");
}

// The tag number to write: the library writes a negative one as a corrupt
// identifier.
int encoding_tag(int tag) {
    if (tag < 0) ossl_raise(eASN1Error, "negative tag number %d", tag);
    return tag;
}

// A String of capacity bytes for write to fill; cut to what it wrote.
template <class Write>
VALUE der_string(int capacity, Write write) {
    // ASN1_object_size reports an overflow as -1, which stops here before anything is allocated.
    if (capacity < 1) ossl_raise(eASN1Error, nullptr);
    VALUE der = kx_str_new(nullptr, capacity);
    unsigned char *start = reinterpret_cast<unsigned char *>(KSTRING_PTR(der)), *p = start;
    // write moves p past what it stores and must stay within capacity; the distance from start is
    // then the real length. The size of an indefinite-length value counts two end-of-contents
    // octets, so the string shrinks by two when write leaves them out.
    write(p);
    kx_str_set_len(der, p - start);
    return der;
}

// The library takes lengths as int, and half of INT_MAX leaves room for the header octets added on
// top.
int content_length(VALUE content) {
    if (KSTRING_LEN(content) > INT_MAX / 2) ossl_raise(eASN1Error, "value too long to encode");
    return static_cast<int>(KSTRING_LEN(content));
}

void put_bytes(unsigned char *&p, const void *bytes, size_t len) {
    std::memcpy(p, bytes, len);
    p += len;
}

// ---- ASN1Data ---------------------------------------------------------------------

VALUE ossl_asn1data_initialize(VALUE self, VALUE value, VALUE tag, VALUE tag_class) {
    // The checks come before the first instance variable is set, so a refused call leaves the
    // object as it was.
    if (!SYMBOL_P(tag_class)) ossl_raise(eASN1Error, "invalid tag class");
    check_universal_tag(tag, tag_class);
    kx_ivar_set(self, sivTAG, tag);
    kx_ivar_set(self, sivVALUE, value);
    kx_ivar_set(self, sivTAG_CLASS, tag_class);
    kx_ivar_set(self, sivINFINITE_LENGTH, Qfalse);
    return self;
}

// Shaped as a block callback for kx_block_call, with the output string as its second argument;
// ossl_asn1_join_der also calls it directly for arrays. An element without to_der must convert to
// a String, whose bytes are appended as they stand.
VALUE join_one(VALUE element, VALUE out, int, const VALUE *, VALUE) {
    VALUE der = ossl_to_der_if_possible(element);
    kx_string_value(&der);
    kx_str_cat(out, KSTRING_PTR(der), KSTRING_LEN(der));
    return Qnil;
}

// The header takes tag and class as stored. An Array makes the value constructed; anything else
// must convert to a String of raw contents. The value "ab" with tag 1 and CONTEXT_SPECIFIC gives
// 81 02 61 62.
VALUE ossl_asn1data_to_der(VALUE self) {
    VALUE content = kx_ivar_get(self, sivVALUE);
    int constructed = 0;
    if (KTEST(kx_obj_is_kind_of(content, kx_cArray))) {
        constructed = 1;
        content = ossl_asn1_join_der(content);
    }
    kx_string_value(&content);
    int tag = encoding_tag(ossl_asn1_tag(self)), class_bits = ossl_asn1_tag_class(self);
    // With 2, ASN1_put_object writes the length octet 80 for indefinite length. No end-of-contents
    // is added here, so the content has to bring its own.
    if (KTEST(kx_ivar_get(self, sivINFINITE_LENGTH))) constructed = 2;
    int len = content_length(content);
    VALUE der = der_string(ASN1_object_size(constructed, len, tag), [&](unsigned char *&p) {
        ASN1_put_object(&p, constructed, len, tag, class_bits);
        put_bytes(p, KSTRING_PTR(content), static_cast<size_t>(len));
    });
    // content may be a fresh string known only to this frame, and its bytes are read after
    // der_string has allocated.
    KB_GC_GUARD(content);
    return der;
}

// ---- Primitive and Constructive ----------------------------------------------------

// value, then optional tag, tagging and tag class.
VALUE ossl_asn1_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE value, tag, tagging, tag_class;
    // One argument means a plain universal value whose tag follows from its class. A second
    // argument, even nil, selects the tagged form, which insists on a tag number.
    if (kx_scan_args(argc, argv, "13", &value, &tag, &tagging, &tag_class) < 2) {
        tag = INT2FIX(ossl_asn1_default_tag(self));
        tagging = Qnil;
        tag_class = sym(sUNIVERSAL);
    } else {
        if (NIL_P(tag)) ossl_raise(eASN1Error, "must specify tag number");
        if (!NIL_P(tagging) && !SYMBOL_P(tagging)) ossl_raise(eASN1Error, "invalid tagging method");
        // Integer.new(5, 0, :IMPLICIT) thus gets context-specific tag 0; without a tagging the
        // class stays universal.
        if (NIL_P(tag_class)) tag_class = NIL_P(tagging) ? sym(sUNIVERSAL) : sym(sCONTEXT_SPECIFIC);
        if (!SYMBOL_P(tag_class)) ossl_raise(eASN1Error, "invalid tag class");
        check_universal_tag(tag, tag_class);
    }
    kx_ivar_set(self, sivTAG, tag);
    kx_ivar_set(self, sivVALUE, value);
    kx_ivar_set(self, sivTAGGING, tagging);
    kx_ivar_set(self, sivTAG_CLASS, tag_class);
    kx_ivar_set(self, sivINFINITE_LENGTH, Qfalse);
    return self;
}

// Takes no arguments, since tag and contents are fixed. to_der is inherited from ASN1Data and
// writes the two octets 00 00.
VALUE ossl_asn1eoc_initialize(VALUE self) {
    kx_ivar_set(self, sivTAG, INT2FIX(V_ASN1_EOC));
    kx_ivar_set(self, sivVALUE, kx_str_new("", 0));
    kx_ivar_set(self, sivTAGGING, Qnil);
    kx_ivar_set(self, sivTAG_CLASS, sym(sUNIVERSAL));
    kx_ivar_set(self, sivINFINITE_LENGTH, Qfalse);
    return self;
}

// The universal DER of the value, then retagged: wrapped in a constructed
// header (explicit) or with its own header replaced (implicit), so that any
// tag number, long form included, is written correctly.
VALUE ossl_asn1prim_to_der(VALUE self) {
    int tag = encoding_tag(NUM2INT(kx_ivar_get(self, sivTAG)));
    int class_bits = ossl_asn1_tag_class(self);
    bool explicit_tagging = ossl_asn1_is_explicit(self);
    library_owner<ASN1_TYPE, ASN1_TYPE_free> value(ossl_asn1_get_asn1type(self));
    // The first call only measures. The second one writes and advances its pointer, hence q beside
    // inner, which keeps the start.
    int len = i2d_ASN1_TYPE(value.get(), nullptr);
    if (len <= 0) ossl_raise(eASN1Error, nullptr);
    VALUE universal = kx_str_new(nullptr, len);
    unsigned char *inner = reinterpret_cast<unsigned char *>(KSTRING_PTR(universal)), *q = inner;
    i2d_ASN1_TYPE(value.get(), &q);
    // A universal class needs no new header: the library's encoding is returned as it is, whatever
    // the tagging.
    if (class_bits == V_ASN1_UNIVERSAL) return universal;
    if (explicit_tagging) {
        return der_string(ASN1_object_size(1, len, tag), [&](unsigned char *&p) {
            ASN1_put_object(&p, 1, len, tag, class_bits);
            put_bytes(p, inner, static_cast<size_t>(len));
        });
    }
    const unsigned char *contents = inner;
    long inner_len;
    int inner_tag, inner_class;
    // Moves contents past the universal header. Integer 5 encodes as 02 01 05, so contents
    // advances by two and rest is 1; implicit context-specific tag 0 then gives 80 01 05.
    int j = ASN1_get_object(&contents, &inner_len, &inner_tag, &inner_class, len);
    // This bit is how the library reports a header it could not parse.
    if (j & 0x80) ossl_raise(eASN1Error, nullptr);
    // The constructed form must survive the retagging; bit 01 reports an indefinite length, which
    // ASN1_put_object expects as 2.
    int constructed = j & V_ASN1_CONSTRUCTED ? (j & 0x01 ? 2 : 1) : 0;
    // Counted up to the end of the buffer and not taken from inner_len, so that closing
    // end-of-contents octets are copied too.
    int rest = len - static_cast<int>(contents - inner);
    VALUE der = der_string(ASN1_object_size(1, rest, tag), [&](unsigned char *&p) {
        ASN1_put_object(&p, constructed, static_cast<int>(inner_len), tag, class_bits);
        put_bytes(p, contents, static_cast<size_t>(rest));
    });
    KB_GC_GUARD(universal);
    return der;
}

// The universal tag an indefinite-length Constructive carries inside an
// explicit tag: that of its first primitive leaf.
int first_leaf_tag(VALUE value) {
    // Follows first elements only: a Constructive around a Constructive around an OctetString
    // gives the OctetString's default tag. The depth limit also ends the walk when a value
    // contains itself.
    for (int depth = 0; depth < kMaxNesting; depth++) {
        if (!KTEST(kx_obj_is_kind_of(value, kx_cArray)))
            ossl_raise(eASN1Error, "Constructive value must be an Array");
        VALUE first = kx_ary_entry(value, 0);
        if (KARRAY_LEN(value) > 0 && KTEST(kx_obj_is_kind_of(first, cASN1Primitive)))
            return ossl_asn1_default_tag(first);
        // An empty array, or a first element of another kind, names no type and leads to the error
        // below.
        if (KARRAY_LEN(value) == 0 || !KTEST(kx_obj_is_kind_of(first, cASN1Constructive))) break;
        value = kx_ivar_get(first, sivVALUE);
    }
    ossl_raise(eASN1Error, "invalid constructed encoding");
}

// Joins the elements' DER and puts one header before it, or two for an explicit tag: tag outside,
// inner_tag inside. Five content octets in a Sequence with explicit context-specific tag 0 give an
// inner size of 7 and a total of 9, starting A0 07 30 05.
VALUE ossl_asn1cons_to_der(VALUE self) {
    int tag = encoding_tag(NUM2INT(kx_ivar_get(self, sivTAG)));
    int class_bits = ossl_asn1_tag_class(self);
    bool infinite = KTEST(kx_ivar_get(self, sivINFINITE_LENGTH));
    int constructed = infinite ? 2 : 1;
    VALUE klass = kx_obj_class(self);
    int inner_tag;
    if (infinite) {
        // Sequence and Set know their type even with indefinite length. The comparison is exact,
        // so an object of a script's subclass takes the leaf search, as a plain Constructive does.
        inner_tag = klass == asn1_universal_class[V_ASN1_SEQUENCE] || klass == asn1_universal_class[V_ASN1_SET]
                        ? ossl_asn1_default_tag(self)
                        : first_leaf_tag(kx_ivar_get(self, sivVALUE));
    } else {
        // A plain Constructive has no universal tag of its own, and only the indefinite form can
        // borrow one from its leaves.
        if (klass == cASN1Constructive) ossl_raise(eASN1Error, "Constructive shall only be used with infinite length");
        inner_tag = ossl_asn1_default_tag(self);
    }
    bool explicit_tagging = ossl_asn1_is_explicit(self);
    VALUE content = ossl_asn1_join_der(kx_ivar_get(self, sivVALUE));
    int len = content_length(content);
    int inner_size = ASN1_object_size(constructed, len, inner_tag);
    if (inner_size < 1) ossl_raise(eASN1Error, nullptr);
    // The capacity is that of the explicit form, the longest one; der_string cuts off what the
    // single-header forms leave unused.
    VALUE der = der_string(ASN1_object_size(constructed, inner_size, tag), [&](unsigned char *&p) {
        if (class_bits == V_ASN1_UNIVERSAL) {
            ASN1_put_object(&p, constructed, len, tag, V_ASN1_UNIVERSAL);
        } else if (explicit_tagging) {
            ASN1_put_object(&p, constructed, inner_size, tag, class_bits);
            ASN1_put_object(&p, constructed, len, inner_tag, V_ASN1_UNIVERSAL);
        } else {
            ASN1_put_object(&p, constructed, len, tag, class_bits);
        }
        put_bytes(p, KSTRING_PTR(content), static_cast<size_t>(len));
        // The inner value's own end-of-contents comes from its elements.
        if (explicit_tagging && infinite) ASN1_put_eoc(&p);
    });
    KB_GC_GUARD(content);
    return der;
}

// Returns the object itself, not the array. Enumerable, mixed in by Init_ossl_asn1, builds its
// methods on this one. A value that is not an Array raises before the first element is yielded.
VALUE ossl_asn1cons_each(VALUE self) {
    VALUE value = kx_ivar_get(self, sivVALUE);
    kx_check_type(value, T_ARRAY);
    kx_ary_each(value);
    return self;
}

// ---- ObjectId --------------------------------------------------------------------

VALUE ossl_asn1obj_s_register(VALUE, VALUE oid, VALUE sn, VALUE ln) {
    // The conversions may put new strings into oid, sn and ln; the guards below keep them alive
    // until OBJ_create has read their text.
    const char *oid_text = kx_string_value_cstr(&oid), *sn_text = kx_string_value_cstr(&sn),
               *ln_text = kx_string_value_cstr(&ln);
    if (OBJ_create(oid_text, sn_text, ln_text) == NID_undef) ossl_raise(eASN1Error, nullptr);
    KB_GC_GUARD(oid);
    KB_GC_GUARD(sn);
    KB_GC_GUARD(ln);
    return Qtrue;
}

// Looks the text up as a short name, a long name or a dotted number. Unknown text gives NID_undef,
// which sn and ln turn into nil.
int object_nid(VALUE self) {
    VALUE text = kx_ivar_get(self, sivVALUE);
    int nid = OBJ_txt2nid(kx_string_value_cstr(&text));
    // A failed lookup may leave an entry in the library's queue, which would turn up as the reason
    // of a later, unrelated exception.
    ERR_clear_error();
    KB_GC_GUARD(text);
    return nid;
}

VALUE ossl_asn1obj_get_sn(VALUE self) { return ossl_asn1_nid_sn(object_nid(self)); }

VALUE ossl_asn1obj_get_ln(VALUE self) {
    int nid = object_nid(self);
    const char *name = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
    return name ? kx_str_new_cstr(name) : Qnil;
}

VALUE ossl_asn1obj_get_oid(VALUE self) { return ossl_asn1_oid_text(kx_ivar_get(self, sivVALUE)); }

// ---- module functions: OpenSSL::ASN1::Integer(...) is Integer.new(...) ------------

template <size_t I>
VALUE asn1_module_new(int argc, const VALUE *argv, VALUE) {
    // The class is read from the table at call time, and the arguments go on unchanged, so the
    // class's initialiser does the checking.
    return kx_funcall3(asn1_universal_class[kConcrete[I].tag], id_new, argc, argv);
}

// Template arguments must be constants, so a run-time loop cannot name the instances. The index
// sequence expands to one function pointer per kConcrete row, in row order.
template <size_t... I>
auto module_news(std::index_sequence<I...>) {
    return std::array<kx_method_func_t, sizeof...(I)>{KX_METHOD_FUNC(asn1_module_new<I>)...};
}

}  // namespace

VALUE ossl_asn1_nid_sn(int nid) {
    // The library has a name even for NID_undef, so that number is tested first to give nil.
    const char *name = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    return name ? kx_str_new_cstr(name) : Qnil;
}

VALUE ossl_asn1_join_der(VALUE enumerable) {
    VALUE out = kx_str_new(nullptr, 0);
    if (KX_TYPE(enumerable) == T_ARRAY) {
        // The length is read afresh on every round, because an element's to_der may run script
        // code that changes the array.
        for (long i = 0; i < KARRAY_LEN(enumerable); i++) join_one(kx_ary_entry(enumerable, i), out, 0, nullptr, Qnil);
    } else {
        kx_block_call(enumerable, id_each, 0, nullptr, join_one, out);
    }
    return out;
}

// The order matters: names are interned before anything uses them, the error class exists before
// the decoder starts, ASN1Data precedes its subclasses, and the tables and methods that need the
// universal classes come after the loop that creates them.
void Init_ossl_asn1() {
    sUNIVERSAL = kx_intern("UNIVERSAL");
    sCONTEXT_SPECIFIC = kx_intern("CONTEXT_SPECIFIC");
    sAPPLICATION = kx_intern("APPLICATION");
    sPRIVATE = kx_intern("PRIVATE");
    sEXPLICIT = kx_intern("EXPLICIT");
    sIMPLICIT = kx_intern("IMPLICIT");
    sivVALUE = kx_intern("@value");
    sivTAG = kx_intern("@tag");
    sivTAGGING = kx_intern("@tagging");
    sivTAG_CLASS = kx_intern("@tag_class");
    sivINFINITE_LENGTH = kx_intern("@infinite_length");
    sivUNUSED_BITS = kx_intern("@unused_bits");
    id_each = kx_intern("each");
    id_new = kx_intern("new");

    for (VALUE *handle : {&mASN1, &eASN1Error, &cASN1Data, &cASN1Primitive, &cASN1Constructive, &asn1_class_tag_map})
        kx_global_variable(handle);
    // nil goes in first, so each slot holds a proper value when the collector learns its address.
    for (VALUE &klass : asn1_universal_class) {
        klass = Qnil;
        kx_global_variable(&klass);
    }
    mASN1 = kx_define_module_under(mOSSL, "ASN1");
    eASN1Error = kx_define_class_under(mASN1, "ASN1Error", eOSSLError);
    Init_ossl_asn1_decode();

    VALUE names = kx_ary_new();
    kx_define_const(mASN1, "UNIVERSAL_TAG_NAME", names);
    for (int tag = 0; tag < kUniversalTags; tag++) {
        if (asn1_universal_name[tag][0] == '[') continue;
        kx_define_const(mASN1, asn1_universal_name[tag], INT2FIX(tag));
        // Stored by tag number, so skipped numbers stay nil and the index remains the tag.
        kx_ary_store(names, tag, kx_str_new_cstr(asn1_universal_name[tag]));
    }

    cASN1Data = kx_define_class_under(mASN1, "ASN1Data", kx_cObject);
    for (const char *attr : {"value", "tag", "tag_class", "infinite_length"}) kx_define_attr(cASN1Data, attr, 1, 1);
    kx_define_method(cASN1Data, "initialize", KX_METHOD_FUNC(ossl_asn1data_initialize), 3);
    kx_define_method(cASN1Data, "to_der", KX_METHOD_FUNC(ossl_asn1data_to_der), 0);

    cASN1Primitive = kx_define_class_under(mASN1, "Primitive", cASN1Data);
    kx_define_attr(cASN1Primitive, "tagging", 1, 1);
    // The inherited writer is withdrawn, so a script cannot ask for indefinite length on a
    // primitive; the reader stays.
    kx_undef_method(cASN1Primitive, "infinite_length=");
    kx_define_method(cASN1Primitive, "initialize", KX_METHOD_FUNC(ossl_asn1_initialize), -1);
    kx_define_method(cASN1Primitive, "to_der", KX_METHOD_FUNC(ossl_asn1prim_to_der), 0);

    cASN1Constructive = kx_define_class_under(mASN1, "Constructive", cASN1Data);
    kx_include_module(cASN1Constructive, kx_mEnumerable);
    kx_define_attr(cASN1Constructive, "tagging", 1, 1);
    kx_define_method(cASN1Constructive, "initialize", KX_METHOD_FUNC(ossl_asn1_initialize), -1);
    kx_define_method(cASN1Constructive, "to_der", KX_METHOD_FUNC(ossl_asn1cons_to_der), 0);
    kx_define_method(cASN1Constructive, "each", KX_METHOD_FUNC(ossl_asn1cons_each), 0);

    const auto news = module_news(std::make_index_sequence<std::size(kConcrete)>{});
    for (size_t i = 0; i < std::size(kConcrete); i++) {
        int tag = kConcrete[i].tag;
        // Sequence and Set hold elements. EndOfContent sits directly under ASN1Data and is no
        // Primitive, so first_leaf_tag does not take it for a typed leaf.
        VALUE super = tag == V_ASN1_SEQUENCE || tag == V_ASN1_SET ? cASN1Constructive
                      : tag == V_ASN1_EOC                         ? cASN1Data
                                                                  : cASN1Primitive;
        asn1_universal_class[tag] = kx_define_class_under(mASN1, kConcrete[i].name, super);
        kx_define_module_function(mASN1, kConcrete[i].name, news[i], -1);
    }

    VALUE cObjectId = asn1_universal_class[V_ASN1_OBJECT];
    kx_define_singleton_method(cObjectId, "register", KX_METHOD_FUNC(ossl_asn1obj_s_register), 3);
    kx_define_method(cObjectId, "sn", KX_METHOD_FUNC(ossl_asn1obj_get_sn), 0);
    kx_define_method(cObjectId, "ln", KX_METHOD_FUNC(ossl_asn1obj_get_ln), 0);
    kx_define_method(cObjectId, "oid", KX_METHOD_FUNC(ossl_asn1obj_get_oid), 0);
    kx_define_alias(cObjectId, "short_name", "sn");
    kx_define_alias(cObjectId, "long_name", "ln");
    kx_define_attr(asn1_universal_class[V_ASN1_BIT_STRING], "unused_bits", 1, 1);
    // Replaces the three-argument initialiser inherited from ASN1Data.
    kx_define_method(asn1_universal_class[V_ASN1_EOC], "initialize", KX_METHOD_FUNC(ossl_asn1eoc_initialize), 0);

    // The inverse of asn1_universal_class, from class to tag number: Sequence maps to 16.
    asn1_class_tag_map = kx_hash_new();
    for (const Concrete &c : kConcrete) kx_hash_aset(asn1_class_tag_map, asn1_universal_class[c.tag], INT2FIX(c.tag));
}
