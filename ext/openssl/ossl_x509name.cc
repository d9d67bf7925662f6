// OpenSSL::X509::Name: a distinguished name over one X509_NAME.
#include <iterator>
#include <string>

#include "ossl_pkey.h"
#include "ossl_x509.h"

// Lets scripts build, decode, compare and print distinguished names, each object owning one
// library record. A name is filled from DER, from an Array of entries, or one entry at a time, and
// both entry routes end in the same add routine. When an entry gives no string type, a
// script-visible template picks one by field name. Comparison and hashing are left to the library,
// so they follow its idea of equal names.
VALUE cX509Name = Qnil, eX509NameError = Qnil;

namespace {

// The template is read through its "[]" method, so a Hash default applies and any object with that
// method can serve.
ID id_aref;

constexpr auto ossl_x509name_free = ossl_free_record<X509_NAME, X509_NAME_free>;

// Starts as a name with no entries, which is a valid value in itself.
VALUE ossl_x509name_alloc(VALUE klass) {
    return ossl_wrap_record(klass, X509_NAME_new(), ossl_x509name_free, eX509NameError);
}

// The type templates are read by name at each use, so scripts may redefine them.
VALUE name_const(const char *name) { return kx_const_get(cX509Name, kx_intern(name)); }

// Appends one field. Without a type, "C" gets PrintableString from the standard template, while
// "CN" is not listed and gets the template's default, UTF8String.
VALUE ossl_x509name_add_entry(int argc, VALUE *argv, VALUE self) {
    VALUE oid, value, type;
    kx_scan_args(argc, argv, "21", &oid, &value, &type);
    kx_string_value(&oid);
    kx_string_value(&value);
    if (NIL_P(type)) type = kx_funcall(name_const("OBJECT_TYPE_TEMPLATE"), id_aref, 1, oid);
    // Fetched after the template lookup, which may run script code that replaces this object's
    // record.
    X509_NAME *name = GetX509NamePtr(self);
    int asn1_type = NUM2INT(type);
    // The field name is handed over as text: one cut short at a NUL would name another field.
    const char *field = kx_string_value_cstr(&oid);
    // Position -1 appends at the end, and set 0 opens a new relative name instead of joining the
    // previous one. With a plain string tag as type, the bytes are stored as given and not
    // converted.
    if (!X509_NAME_add_entry_by_txt(name, field, asn1_type, reinterpret_cast<const unsigned char *>(KSTRING_PTR(value)),
                                    static_cast<int>(KSTRING_LEN(value)), -1, 0))
        ossl_raise(eX509NameError, nullptr);
    KB_GC_GUARD(value);
    return self;
}

// One element of the Array given to initialize; data is [name, template].
VALUE name_add_entry_i(VALUE entry, VALUE data, int, const VALUE *, VALUE) {
    kx_check_type(entry, T_ARRAY);
    // The callback receives only one value of its own, so the name and the template travel
    // together in an Array.
    VALUE self = kx_ary_entry(data, 0), tmpl = kx_ary_entry(data, 1);
    // An entry is [field, value] or [field, value, type]; a missing type reads as nil.
    VALUE args[3] = {kx_ary_entry(entry, 0), kx_ary_entry(entry, 1), kx_ary_entry(entry, 2)};
    // The entry's own type wins, then the template, then the default constant. The last step
    // matters for a caller's plain Hash, which returns nil for a field it does not list.
    if (NIL_P(args[2])) args[2] = kx_funcall(tmpl, id_aref, 1, args[0]);
    if (NIL_P(args[2])) args[2] = name_const("DEFAULT_OBJECT_TYPE");
    ossl_x509name_add_entry(3, args, self);
    return Qnil;
}

// An Array is read as entries and anything else as DER. Without arguments the name stays empty.
VALUE ossl_x509name_initialize(int argc, VALUE *argv, VALUE self) {
    GetX509NamePtr(self);
    VALUE arg, tmpl;
    if (kx_scan_args(argc, argv, "02", &arg, &tmpl) == 0) return self;
    VALUE entries = kx_check_array_type(arg);
    if (NIL_P(entries)) {
        VALUE der = ossl_to_der_if_possible(arg);
        kx_string_value(&der);
        X509_NAME *name = static_cast<X509_NAME *>(DATA_PTR(self));
        auto *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(der));
        // Decodes into the record the object already holds; the local pointer follows whatever the
        // decoder does with it.
        X509_NAME *decoded = d2i_X509_NAME(&name, &p, static_cast<long>(KSTRING_LEN(der)));
        DATA_PTR(self) = name;  // a failed decode may have released the old record
        KB_GC_GUARD(der);
        if (!decoded) ossl_raise(eX509NameError, nullptr);
        return self;
    }
    if (NIL_P(tmpl)) tmpl = name_const("OBJECT_TYPE_TEMPLATE");
    // Entries are added one by one, so when one is refused, those before it are already in the
    // name.
    kx_block_call(entries, kx_intern("each"), 0, nullptr, name_add_entry_i, kx_ary_new3(2, self, tmpl));
    return self;
}

// Without flags this gives the one-line form, such as "/C=US/CN=example". Flags select one of the
// library's other layouts.
VALUE ossl_x509name_to_s(int argc, VALUE *argv, VALUE self) {
    VALUE vflags;
    if (kx_scan_args(argc, argv, "01", &vflags) == 0 || NIL_P(vflags)) {
        // A null buffer makes the library allocate the text at its full length, and it must then
        // be freed with OPENSSL_free.
        char *text = X509_NAME_oneline(GetX509NamePtr(self), nullptr, 0);
        if (!text) ossl_raise(eX509NameError, nullptr);
        VALUE str = kx_str_new_cstr(text);
        OPENSSL_free(text);
        return str;
    }
    // The flags and the name are converted before the BIO exists, so an exception from either
    // leaves nothing to release.
    unsigned long flags = kx_num2ulong_inline(vflags);
    X509_NAME *name = GetX509NamePtr(self);
    BIO *out = BIO_new(BIO_s_mem());
    if (!out) ossl_raise(eX509NameError, nullptr);
    // The multi-field forms print nothing, successfully, for the empty name.
    int written = X509_NAME_print_ex(out, name, 0, flags);
    // A negative result is an error. Zero is one only if there was something to print: the COMPAT
    // form returns 1 or 0 for success or failure, not a length.
    if (written < 0 || (written == 0 && X509_NAME_entry_count(name) > 0)) {
        // out is a plain pointer, so it has to be released before the exception leaves.
        BIO_free(out);
        ossl_raise(eX509NameError, nullptr);
    }
    return ossl_membio2str(out);
}

// The entry's field as the library names it: its long name, or its dotted
// numbers, however long they are.
std::string object_text(const ASN1_OBJECT *obj) {
    // A first call without a buffer only measures. The length excludes the closing NUL, so
    // "commonName" gives 10, the buffer gets 11 bytes, and the text is cut back to 10.
    int len = OBJ_obj2txt(nullptr, 0, obj, 0);
    if (len <= 0) ossl_raise(eX509NameError, nullptr);
    std::string text(static_cast<size_t>(len) + 1, '\0');
    OBJ_obj2txt(text.data(), len + 1, obj, 0);
    text.resize(static_cast<size_t>(len));
    return text;
}

// Returns one [field, value, type] triple per entry, in the order of the name. This is the shape
// initialize accepts.
VALUE ossl_x509name_to_a(VALUE self) {
    X509_NAME *name = GetX509NamePtr(self);
    int count = X509_NAME_entry_count(name);
    if (count < 0) {
        OSSL_Debug("name entries < 0!");
        return kx_ary_new();
    }
    VALUE ary = kx_ary_new_capa(count);
    for (int i = 0; i < count; i++) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        if (!entry) ossl_raise(eX509NameError, nullptr);
        std::string field = object_text(X509_NAME_ENTRY_get_object(entry));
        // Turns the long name into the short one: "commonName" becomes "CN". A field without a
        // registered name keeps its dotted numbers.
        int nid = OBJ_ln2nid(field.c_str());
        VALUE vname = nid != NID_undef ? kx_str_new_cstr(OBJ_nid2sn(nid))
                                       : kx_str_new(field.data(), static_cast<long>(field.size()));
        const ASN1_STRING *data = X509_NAME_ENTRY_get_data(entry);
        // The length is passed explicitly because the value may contain NUL bytes.
        VALUE value = kx_str_new(reinterpret_cast<const char *>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
        kx_ary_push(ary, kx_ary_new3(3, vname, value, INT2NUM(ASN1_STRING_type(data))));
    }
    return ary;
}

// Raises if other is not a Name. The library compares canonical forms, so names that differ only
// in letter case or extra spaces can be equal.
int name_cmp(VALUE self, VALUE other) {
    X509_NAME *name = GetX509NamePtr(self);
    X509_NAME *other_name = GetX509NamePtr(other);
    return X509_NAME_cmp(name, other_name);
}

VALUE ossl_x509name_cmp(VALUE self, VALUE other) {
    int result = name_cmp(self, other);
    // Only the sign of the library's result is passed on, as -1, 0 or 1.
    return INT2FIX(result < 0 ? -1 : result > 0 ? 1 : 0);
}

VALUE ossl_x509name_eql(VALUE self, VALUE other) {
    // Another class gives false here, where cmp would raise. The test is for the exact class, so
    // an instance of a subclass passed as other is not eql.
    if (kx_class_of(other) != cX509Name) return Qfalse;
    return name_cmp(self, other) == 0 ? Qtrue : Qfalse;
}

// Computed from the canonical form that the comparison uses, so names that are eql have the same
// hash, as Hash keys require.
VALUE ossl_x509name_hash(VALUE self) { return kx_ulong2num_inline(X509_NAME_hash(GetX509NamePtr(self))); }

// Works on the plain encoding rather than the canonical one, so names that compare equal may
// differ here.
VALUE ossl_x509name_hash_old(VALUE self) { return kx_ulong2num_inline(X509_NAME_hash_old(GetX509NamePtr(self))); }

VALUE ossl_x509name_to_der(VALUE self) { return pkey_der(GetX509NamePtr(self), i2d_X509_NAME, eX509NameError); }

}  // namespace

// Copies the given record, which stays the caller's; null gives an empty name.
VALUE ossl_x509name_new(X509_NAME *name) {
    return ossl_wrap_record(cX509Name, name ? X509_NAME_dup(name) : X509_NAME_new(), ossl_x509name_free,
                            eX509NameError);
}

X509_NAME *GetX509NamePtr(VALUE obj) {
    ossl_check_kind(obj, cX509Name);
    return static_cast<X509_NAME *>(ossl_unwrap(obj, "Name wasn't initialized."));
}

void Init_ossl_x509name() {
    kx_global_variable(&cX509Name);
    kx_global_variable(&eX509NameError);
    id_aref = kx_intern("[]");
    eX509NameError = kx_define_class_under(mX509, "NameError", eOSSLError);
    cX509Name = kx_define_class_under(mX509, "Name", kx_cObject);
    // Comparable builds its operators on "<=>", which is defined below as an alias of cmp.
    kx_include_module(cX509Name, kx_mComparable);
    kx_define_alloc_func(cX509Name, ossl_x509name_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509name_initialize), -1},
        {"add_entry", KX_METHOD_FUNC(ossl_x509name_add_entry), -1},
        {"to_s", KX_METHOD_FUNC(ossl_x509name_to_s), -1},
        {"to_a", KX_METHOD_FUNC(ossl_x509name_to_a), 0},
        {"cmp", KX_METHOD_FUNC(ossl_x509name_cmp), 1},
        {"eql?", KX_METHOD_FUNC(ossl_x509name_eql), 1},
        {"hash", KX_METHOD_FUNC(ossl_x509name_hash), 0},
        {"hash_old", KX_METHOD_FUNC(ossl_x509name_hash_old), 0},
        {"to_der", KX_METHOD_FUNC(ossl_x509name_to_der), 0},
    };
    kx_define_methods(cX509Name, methods, std::size(methods));
    kx_define_alias(cX509Name, "<=>", "cmp");

    constexpr int kUTF8String = V_ASN1_UTF8STRING, kPrintable = V_ASN1_PRINTABLESTRING, kIA5 = V_ASN1_IA5STRING;
    kx_define_const(cX509Name, "DEFAULT_OBJECT_TYPE", INT2FIX(kUTF8String));
    VALUE tmpl = kx_hash_new();
    // Makes the template answer for every field, so add_entry finds a type for names missing from
    // the table.
    kx_funcall(tmpl, kx_intern("default="), 1, INT2FIX(kUTF8String));
    // The template is looked up by the exact text the script gave, so fields with two spellings
    // are listed under both, such as "C" and "countryName".
    static const struct {
        const char *field;
        int type;
    } types[] = {
        {"C", kPrintable}, {"countryName", kPrintable}, {"serialNumber", kPrintable}, {"dnQualifier", kPrintable},
        {"DC", kIA5},      {"domainComponent", kIA5},   {"emailAddress", kIA5},
    };
    for (const auto &t : types) kx_hash_aset(tmpl, kx_str_new_cstr(t.field), INT2FIX(t.type));
    kx_define_const(cX509Name, "OBJECT_TYPE_TEMPLATE", tmpl);
    // These constants are the layouts that to_s takes as its flags argument.
    kx_define_const(cX509Name, "COMPAT", ULONG2NUM(XN_FLAG_COMPAT));
    kx_define_const(cX509Name, "RFC2253", ULONG2NUM(XN_FLAG_RFC2253));
    kx_define_const(cX509Name, "ONELINE", ULONG2NUM(XN_FLAG_ONELINE));
    kx_define_const(cX509Name, "MULTILINE", ULONG2NUM(XN_FLAG_MULTILINE));
}
