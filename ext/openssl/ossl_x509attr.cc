// OpenSSL::X509::Attribute: one X509_ATTRIBUTE, an object identifier with
// a SET of values.
//
// The library keeps an attribute's values as a SET and nothing else: a
// value given as a Set becomes its members, any other value the one member
// of a SET; reading gives the SET back.
#include <iterator>
#include <string>

#include "ossl_asn1.h"
#include "ossl_pkey.h"
#include "ossl_x509.h"
#include "ossl_x509_oid.h"

// Gives scripts an Attribute object that owns one X509_ATTRIBUTE record. Allocation makes the
// record blank; initialize then decodes it from DER or fills it through oid= and value=. Values
// cross between script and library as ASN.1: value= copies the members of what it is given into a
// new record, while value joins the stored members into one SET encoding and has the ASN1 module
// decode it. Since value= replaces the record, a pointer borrowed from the object must not be kept
// across that call.
VALUE cX509Attr = Qnil, eX509AttrError = Qnil;

namespace {

ID id_oid_set, id_value_set, id_decode;

constexpr auto ossl_x509attr_free = ossl_free_record<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using attribute_owner = library_owner<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using type_owner = library_owner<ASN1_TYPE, ASN1_TYPE_free>;

// The kind check has to come first: the record is an untyped pointer, so the cast cannot tell one
// library object from another.
X509_ATTRIBUTE *GetX509AttrPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Attr);
    return static_cast<X509_ATTRIBUTE *>(ossl_unwrap(obj, "ATTR wasn't initialized!"));
}

VALUE ossl_x509attr_alloc(VALUE klass) {
    return ossl_wrap_record(klass, X509_ATTRIBUTE_new(), ossl_x509attr_free, eX509AttrError);
}

// One argument is a whole encoded attribute, two are an identifier and a value. The choice rests
// on the number of arguments given, not on whether the second is nil.
VALUE ossl_x509attr_initialize(int argc, VALUE *argv, VALUE self) {
    GetX509AttrPtr(self);
    VALUE oid, value;
    if (kx_scan_args(argc, argv, "11", &oid, &value) == 1) {
        VALUE der = ossl_to_der_if_possible(oid);
        kx_string_value(&der);
        X509_ATTRIBUTE *attr = static_cast<X509_ATTRIBUTE *>(DATA_PTR(self));
        auto *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(der));
        // The blank record from allocation is offered for reuse. If the decoder fails and leaves
        // attr null, later calls on this object raise "ATTR wasn't initialized!".
        X509_ATTRIBUTE *decoded = d2i_X509_ATTRIBUTE(&attr, &p, static_cast<long>(KSTRING_LEN(der)));
        DATA_PTR(self) = attr;  // a failed decode may have released the old record
        // p points into the String's own bytes, so the String must stay alive until the decoder
        // has finished.
        KB_GC_GUARD(der);
        if (!decoded) ossl_raise(eX509AttrError, nullptr);
        return self;
    }
    kx_funcall(self, id_oid_set, 1, oid);
    kx_funcall(self, id_value_set, 1, value);
    return self;
}

VALUE ossl_x509attr_set_oid(VALUE self, VALUE oid) {
    asn1_object_owner obj = ossl_x509_txt2obj(&oid, eX509AttrError);
    // The library stores a copy of the identifier, so obj can release its own on return.
    if (!X509_ATTRIBUTE_set1_object(GetX509AttrPtr(self), obj.get())) ossl_raise(eX509AttrError, nullptr);
    return oid;
}

VALUE ossl_x509attr_get_oid(VALUE self) {
    return ossl_x509_oid_name(X509_ATTRIBUTE_get0_object(GetX509AttrPtr(self)), eX509AttrError);
}

// Appends a copy of value to the attribute's SET.
void add_member(X509_ATTRIBUTE *attr, const ASN1_TYPE *value) {
    // A boolean travels as the pointer's being set; NULL as no pointer.
    const void *data = value->value.ptr;
    if (value->type == V_ASN1_BOOLEAN) data = value->value.boolean ? value : nullptr;
    else if (value->type == V_ASN1_NULL) data = nullptr;
    // A length of -1 says that data is already a value of the given type to be copied, not raw
    // bytes to be wrapped. The call adds one member and leaves earlier ones in place.
    if (!X509_ATTRIBUTE_set1_data(attr, value->type, data, -1)) ossl_raise(eX509AttrError, nullptr);
}

// The members of a SET, whose whole encoding the library keeps.
void add_set_members(X509_ATTRIBUTE *attr, const ASN1_STRING *set) {
    const unsigned char *p = ASN1_STRING_get0_data(set);
    long len;
    int tag, xclass;
    // Moves p past the SET's header; bit 0x80 reports an unreadable one. For 31 06 02 01 01 02 01
    // 02, p moves by 2, len is 6, and the loop reads two INTEGERs of 3 bytes.
    if (ASN1_get_object(&p, &len, &tag, &xclass, ASN1_STRING_length(set)) & 0x80) ossl_raise(eX509AttrError, nullptr);
    const unsigned char *end = p + len;
    while (p < end) {
        // The decoder advances p past the member it read, which is what brings the loop to its
        // end. An empty SET starts with p at end and adds nothing.
        type_owner member(d2i_ASN1_TYPE(nullptr, &p, end - p));
        if (!member) ossl_raise(eX509AttrError, nullptr);
        add_member(attr, member.get());
    }
}

VALUE ossl_x509attr_set_value(VALUE self, VALUE value) {
    type_owner type(ossl_asn1_get_asn1type(value));
    if (!type) ossl_raise(eASN1Error, "could not get ASN1_TYPE");
    if (type->type == V_ASN1_SEQUENCE) ossl_raise(eASN1Error, "couldn't set SEQUENCE for attribute value.");
    X509_ATTRIBUTE *old = GetX509AttrPtr(self);
    // The library cannot empty a SET, so the values go into a new attribute.
    attribute_owner attr(X509_ATTRIBUTE_new());
    // The new record starts without the identifier, so it is carried over from the old one.
    if (!attr || !X509_ATTRIBUTE_set1_object(attr.get(), X509_ATTRIBUTE_get0_object(old)))
        ossl_raise(eX509AttrError, nullptr);
    if (type->type == V_ASN1_SET) add_set_members(attr.get(), type->value.set);
    else add_member(attr.get(), type.get());
    // The old record is given up only here, after the new one is complete, so a value that fails
    // on the way leaves the attribute as it was.
    DATA_PTR(self) = attr.release();
    X509_ATTRIBUTE_free(old);
    return value;
}

VALUE ossl_x509attr_get_value(VALUE self) {
    X509_ATTRIBUTE *attr = GetX509AttrPtr(self);
    int count = X509_ATTRIBUTE_count(attr);
    // An attribute without members reads as nil, not as an empty SET.
    if (count <= 0) return Qnil;
    std::string members;
    for (int i = 0; i < count; i++) {
        ASN1_TYPE *member = X509_ATTRIBUTE_get0_type(attr, i);
        // The encoder runs twice: with no buffer to learn the length, then into the space made for
        // it.
        int len = i2d_ASN1_TYPE(member, nullptr);
        if (len < 1) ossl_raise(eX509AttrError, nullptr);
        size_t at = members.size();
        members.resize(at + static_cast<size_t>(len));
        // Taken after the resize, which may move the buffer, and kept in a temporary because the
        // encoder advances it.
        auto *p = reinterpret_cast<unsigned char *>(members.data() + at);
        if (i2d_ASN1_TYPE(member, &p) != len) ossl_raise(eX509AttrError, nullptr);
    }
    // In their order, as they were given: no sorting.
    int content = static_cast<int>(members.size());
    // Size with the header included: members of 3 and 3 bytes give a content of 6 and a total of
    // 8.
    int total = ASN1_object_size(1, content, V_ASN1_SET);
    if (total < 0) ossl_raise(eX509AttrError, nullptr);
    VALUE der = kx_str_new(nullptr, total);
    auto *p = reinterpret_cast<unsigned char *>(KSTRING_PTR(der));
    // Writing the header leaves p just behind it, where the members are then copied.
    ASN1_put_object(&p, 1, content, V_ASN1_SET, V_ASN1_UNIVERSAL);
    std::copy(members.begin(), members.end(), p);
    return kx_funcall(mASN1, id_decode, 1, der);
}

VALUE ossl_x509attr_to_der(VALUE self) {
    return pkey_der(GetX509AttrPtr(self), i2d_X509_ATTRIBUTE, eX509AttrError);
}

}  // namespace

VALUE ossl_x509attr_new(X509_ATTRIBUTE *attr) {
    return ossl_wrap_record(cX509Attr, attr ? X509_ATTRIBUTE_dup(attr) : X509_ATTRIBUTE_new(), ossl_x509attr_free,
                            eX509AttrError);
}

X509_ATTRIBUTE *DupX509AttrPtr(VALUE obj) {
    X509_ATTRIBUTE *copy = X509_ATTRIBUTE_dup(GetX509AttrPtr(obj));
    if (!copy) ossl_raise(eX509AttrError, nullptr);
    return copy;
}

// mX509 and eOSSLError must already be set, as the classes defined here hang from them.
void Init_ossl_x509attr() {
    kx_global_variable(&cX509Attr);
    kx_global_variable(&eX509AttrError);
    id_oid_set = kx_intern("oid=");
    id_value_set = kx_intern("value=");
    id_decode = kx_intern("decode");
    eX509AttrError = kx_define_class_under(mX509, "AttributeError", eOSSLError);
    cX509Attr = kx_define_class_under(mX509, "Attribute", kx_cObject);
    kx_define_alloc_func(cX509Attr, ossl_x509attr_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509attr_initialize), -1},
        {"oid=", KX_METHOD_FUNC(ossl_x509attr_set_oid), 1},
        {"oid", KX_METHOD_FUNC(ossl_x509attr_get_oid), 0},
        {"value=", KX_METHOD_FUNC(ossl_x509attr_set_value), 1},
        {"value", KX_METHOD_FUNC(ossl_x509attr_get_value), 0},
        {"to_der", KX_METHOD_FUNC(ossl_x509attr_to_der), 0},
    };
    kx_define_methods(cX509Attr, methods, std::size(methods));
}
