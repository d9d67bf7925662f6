// OpenSSL::X509::Extension over one X509_EXTENSION, and the
// ExtensionFactory that makes extensions from their configuration text.
//
// A factory's library context only borrows the certificates, request and
// CRL it names.  Their objects live in the factory's instance variables,
// and the context is pointed at their records afresh at each create_ext:
// a record replaced since (a copied or re-initialised certificate) is
// never reached through a stale pointer.
#include <openssl/conf.h>

#include <iterator>
#include <memory>

#include "ossl_pkey.h"
#include "ossl_x509.h"
#include "ossl_x509_oid.h"

// Wraps library extension records for scripts and builds new ones from a name and a text value. On
// the factory path, records and configuration kept in instance variables are loaded into a library
// context, the library parses the text against them, and the resulting record is handed to a new
// object. An extension can also be decoded from DER or filled through its own setters. The init
// routine has to run first, because the ids and classes used throughout are set there.
VALUE cX509Ext = Qnil, cX509ExtFactory = Qnil, eX509ExtError = Qnil;

namespace {

// Names of the instance variables in which a factory keeps its objects. Init fills these ids, and
// the template setters take their addresses because the values are not known at compile time.
ID id_issuer_certificate, id_subject_certificate, id_subject_request, id_crl, id_config;
// Setter names that the extension's initialize calls by dispatch, so a script's override of a
// setter takes part in construction.
ID id_oid_set, id_value_set, id_critical_set;

constexpr auto ossl_x509ext_free = ossl_free_record<X509_EXTENSION, X509_EXTENSION_free>;

// ---- ExtensionFactory ------------------------------------------------------------

void ossl_x509extfactory_free(void *ctx) { OPENSSL_free(ctx); }

// Starts with a zeroed context that names no record, so a factory is usable before any setter has
// run.
VALUE ossl_x509extfactory_alloc(VALUE klass) {
    auto *ctx = static_cast<X509V3_CTX *>(OPENSSL_zalloc(sizeof(X509V3_CTX)));
    if (!ctx) ossl_raise(kx_eRuntimeError, "CTX wasn't allocated!");
    X509V3_set_ctx(ctx, nullptr, nullptr, nullptr, nullptr, 0);
    VALUE obj = kx_data_object_alloc(klass, ctx, nullptr, ossl_x509extfactory_free);
    // Each variable starts as nil, the value that factory_record and factory_config read as "not
    // given".
    for (ID var : {id_issuer_certificate, id_subject_certificate, id_subject_request, id_crl, id_config})
        kx_ivar_set(obj, var, Qnil);
    return obj;
}

// Yields the context without looking at what it points to; only create_ext fills it with records.
X509V3_CTX *GetX509ExtFactory(VALUE obj) {
    return static_cast<X509V3_CTX *>(ossl_unwrap(obj, "CTX wasn't initialized!"));
}

// The setters keep the object, then unwrap it: a wrong kind raises only
// after the variable holds it.
template <ID *Var, typename Record, Record *(*Unwrap)(VALUE)>
VALUE factory_set(VALUE self, VALUE obj) {
    // Called for its check alone; the context is not touched until create_ext.
    GetX509ExtFactory(self);
    kx_ivar_set(self, *Var, obj);
    Unwrap(obj);
    return obj;
}

// The library configuration of the factory's Config, or none; the caller frees it.
using conf_owner = std::unique_ptr<CONF, void (*)(CONF *)>;
// Builds a new library configuration on each call, so every caller owns its own. A nil config
// gives an empty owner, and NCONF_free is then not run.
conf_owner factory_config(VALUE self) {
    VALUE config = kx_ivar_get(self, id_config);
    return conf_owner(NIL_P(config) ? nullptr : GetConfigPtr(config), NCONF_free);
}

// Accepts nil as well, which takes the configuration away again. The variable is assigned before
// the text is parsed, so a rejected config stays stored.
VALUE ossl_x509extfactory_set_config(VALUE self, VALUE config) {
    GetX509ExtFactory(self);
    kx_ivar_set(self, id_config, config);
    factory_config(self);  // parsed now, so a bad text is reported here; used at each create_ext
    return config;
}

// Nil becomes a null pointer, which the library context takes as an absent record. Otherwise
// Unwrap repeats its checks at every use, since the object may have changed after the setter
// accepted it.
template <typename Record, Record *(*Unwrap)(VALUE)>
Record *factory_record(VALUE self, ID var) {
    VALUE obj = kx_ivar_get(self, var);
    return NIL_P(obj) ? nullptr : Unwrap(obj);
}

// Takes a name, a value and an optional critical flag. With "basicConstraints", "CA:TRUE" and
// true, the library is given the text "critical,CA:TRUE" and the returned extension is marked
// critical.
VALUE ossl_x509extfactory_create_ext(int argc, VALUE *argv, VALUE self) {
    VALUE oid, value, critical;
    kx_scan_args(argc, argv, "21", &oid, &value, &critical);
    kx_string_value(&oid);
    kx_string_value(&value);
    const char *oid_text = kx_string_value_cstr(&oid);
    int nid = OBJ_ln2nid(oid_text);
    if (nid == NID_undef) nid = OBJ_sn2nid(oid_text);
    if (nid == NID_undef) ossl_raise(eX509ExtError, "unknown OID `%s'", oid_text);
    // The library reads the critical mark from a "critical," prefix in the text. The prefix goes
    // into a new string, so the caller's value stays unchanged.
    VALUE text = kx_str_new_cstr(KTEST(critical) ? "critical," : "");
    kx_str_append(text, value);
    X509V3_CTX *ctx = GetX509ExtFactory(self);
    // All four records are fetched before the context is written, so an unwrap that raises leaves
    // the earlier context as it was. The library's argument order is issuer, subject, request,
    // CRL.
    X509V3_set_ctx(ctx, factory_record<X509, GetX509CertPtr>(self, id_issuer_certificate),
                   factory_record<X509, GetX509CertPtr>(self, id_subject_certificate),
                   factory_record<X509_REQ, GetX509ReqPtr>(self, id_subject_request),
                   factory_record<X509_CRL, GetX509CRLPtr>(self, id_crl), 0);
    conf_owner conf = factory_config(self);
    // Lets a value refer to a section of the configuration: "@alt_names" for subjectAltName is
    // looked up there. The pointer is only borrowed from conf.
    X509V3_set_nconf(ctx, conf.get());
    X509_EXTENSION *ext = X509V3_EXT_nconf_nid(conf.get(), ctx, nid, kx_string_value_cstr(&text));
    // The context must not outlive its configuration.
    X509V3_set_nconf(ctx, nullptr);
    // Reports the value as the caller gave it, without the added prefix.
    if (!ext) ossl_raise(eX509ExtError, "%s = %s", oid_text, KSTRING_PTR(value));
    // oid_text points into the bytes of this string, so the string has to stay alive up to the
    // error message above.
    KB_GC_GUARD(oid);
    // The library made this record for us, so the new object takes it over without a copy.
    return kx_data_object_alloc(cX509Ext, ext, nullptr, ossl_x509ext_free);
}

// All four arguments are optional and come in the order issuer, subject, request, CRL. A nil one
// is skipped and its variable stays as it was; the configuration can only be given through
// config=.
VALUE ossl_x509extfactory_initialize(int argc, VALUE *argv, VALUE self) {
    VALUE issuer, subject, request, crl;
    kx_scan_args(argc, argv, "04", &issuer, &subject, &request, &crl);
    if (!NIL_P(issuer)) factory_set<&id_issuer_certificate, X509, GetX509CertPtr>(self, issuer);
    if (!NIL_P(subject)) factory_set<&id_subject_certificate, X509, GetX509CertPtr>(self, subject);
    if (!NIL_P(request)) factory_set<&id_subject_request, X509_REQ, GetX509ReqPtr>(self, request);
    if (!NIL_P(crl)) factory_set<&id_crl, X509_CRL, GetX509CRLPtr>(self, crl);
    return self;
}

// ---- Extension ----------------------------------------------------------------------

VALUE ossl_x509ext_alloc(VALUE klass) {
    return ossl_wrap_record(klass, X509_EXTENSION_new(), ossl_x509ext_free, eX509ExtError);
}

// One argument is the DER of a whole extension; two or three are its name, value and critical
// flag. The count decides, not the content, so an explicit nil as third argument still calls
// critical= and clears the flag.
VALUE ossl_x509ext_initialize(int argc, VALUE *argv, VALUE self) {
    GetX509ExtPtr(self);
    VALUE oid, value, critical;
    int given = kx_scan_args(argc, argv, "12", &oid, &value, &critical);
    if (given == 1) {
        VALUE der = ossl_to_der_if_possible(oid);
        kx_string_value(&der);
        X509_EXTENSION *ext = static_cast<X509_EXTENSION *>(DATA_PTR(self));
        // The decoder moves this pointer forward as it reads, so it has to be a variable of its
        // own.
        auto *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(der));
        X509_EXTENSION *decoded = d2i_X509_EXTENSION(&ext, &p, static_cast<long>(KSTRING_LEN(der)));
        // Stored before the error check: if the exception came first, the object could keep a
        // freed pointer and release it a second time.
        DATA_PTR(self) = ext;  // a failed decode may have released the old record
        KB_GC_GUARD(der);
        if (!decoded) ossl_raise(eX509ExtError, nullptr);
        return self;
    }
    kx_funcall(self, id_oid_set, 1, oid);
    kx_funcall(self, id_value_set, 1, value);
    if (given == 3) kx_funcall(self, id_critical_set, 1, critical);
    return self;
}

// Accepts a registered name or dotted numbers. The library duplicates the identifier, so the owner
// here still frees its own on return.
VALUE ossl_x509ext_set_oid(VALUE self, VALUE oid) {
    asn1_object_owner obj = ossl_x509_txt2obj(&oid, eX509ExtError);
    if (!X509_EXTENSION_set_object(GetX509ExtPtr(self), obj.get())) ossl_raise(eX509ExtError, nullptr);
    return oid;
}

// The bytes become the extension's value as they are: they must already
// be the DER of the value.
VALUE ossl_x509ext_set_value(VALUE self, VALUE data) {
    data = ossl_to_der_if_possible(data);
    kx_string_value(&data);
    std::unique_ptr<ASN1_OCTET_STRING, void (*)(ASN1_OCTET_STRING *)> octets(ASN1_OCTET_STRING_new(),
                                                                              ASN1_OCTET_STRING_free);
    if (!octets) ossl_raise(eX509ExtError, nullptr);
    // The octet string copies the bytes, and the extension then copies the octet string, so
    // neither the script's string nor octets is needed afterwards.
    if (!ASN1_STRING_set(octets.get(), KSTRING_PTR(data), static_cast<int>(KSTRING_LEN(data))))
        ossl_raise(eX509ExtError, nullptr);
    if (!X509_EXTENSION_set_data(GetX509ExtPtr(self), octets.get())) ossl_raise(eX509ExtError, nullptr);
    return data;
}

// Any script value will do, as only its truth counts.
VALUE ossl_x509ext_set_critical(VALUE self, VALUE flag) {
    X509_EXTENSION_set_critical(GetX509ExtPtr(self), KTEST(flag) ? 1 : 0);
    return flag;
}

VALUE ossl_x509ext_get_oid(VALUE self) {
    return ossl_x509_oid_name(X509_EXTENSION_get_object(GetX509ExtPtr(self)), eX509ExtError);
}

// Gives readable text, not the bytes that value= takes: an extension made from "CA:TRUE" reads
// back as "CA:TRUE", which is not valid input for the setter.
VALUE ossl_x509ext_get_value(VALUE self) {
    X509_EXTENSION *ext = GetX509ExtPtr(self);
    bio_owner out = pkey_output(eX509ExtError);
    // The printer returns 0 for an extension it has no method for or cannot decode. The raw bytes
    // are then written instead, with unprintable ones shown as dots.
    if (!X509V3_EXT_print(out.get(), ext, 0, 0)) ASN1_STRING_print(out.get(), X509_EXTENSION_get_data(ext));
    // The conversion takes over the memory BIO, hence release rather than get.
    return ossl_membio2str(out.release());
}

VALUE ossl_x509ext_get_critical(VALUE self) {
    return X509_EXTENSION_get_critical(GetX509ExtPtr(self)) ? Qtrue : Qfalse;
}

VALUE ossl_x509ext_to_der(VALUE self) { return pkey_der(GetX509ExtPtr(self), i2d_X509_EXTENSION, eX509ExtError); }

}  // namespace

// Takes the address of the caller's variable because the conversion to a string may replace it.
// The first lookup accepts names as well as numbers, the second only dotted numbers. The result
// belongs to the caller.
asn1_object_owner ossl_x509_txt2obj(VALUE *text, VALUE error) {
    const char *name = kx_string_value_cstr(text);
    ASN1_OBJECT *obj = OBJ_txt2obj(name, 0);
    if (!obj) obj = OBJ_txt2obj(name, 1);
    if (!obj) ossl_raise(error, nullptr);
    return asn1_object_owner(obj);
}

// A registered identifier gives its short name, such as "basicConstraints"; any other is written
// as dotted numbers.
VALUE ossl_x509_oid_name(const ASN1_OBJECT *obj, VALUE error) {
    int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef) return kx_str_new_cstr(OBJ_nid2sn(nid));
    bio_owner out = pkey_output(error);
    i2a_ASN1_OBJECT(out.get(), obj);
    return ossl_membio2str(out.release());
}

// Duplicates the record, so the caller keeps ownership of the one it passed. Null gives an object
// with an empty extension.
VALUE ossl_x509ext_new(X509_EXTENSION *ext) {
    return ossl_wrap_record(cX509Ext, ext ? X509_EXTENSION_dup(ext) : X509_EXTENSION_new(), ossl_x509ext_free,
                            eX509ExtError);
}

// The kind is checked first, because the cast below would accept the pointer of any wrapped
// record.
X509_EXTENSION *GetX509ExtPtr(VALUE obj) {
    ossl_check_kind(obj, cX509Ext);
    return static_cast<X509_EXTENSION *>(ossl_unwrap(obj, "EXT wasn't initialized!"));
}

// The copy is the caller's to free, and it is never null.
X509_EXTENSION *DupX509ExtPtr(VALUE obj) {
    X509_EXTENSION *copy = X509_EXTENSION_dup(GetX509ExtPtr(obj));
    if (!copy) ossl_raise(eX509ExtError, nullptr);
    return copy;
}

// Needs mX509 and eOSSLError to be defined already.
void Init_ossl_x509ext() {
    kx_global_variable(&cX509Ext);
    kx_global_variable(&cX509ExtFactory);
    kx_global_variable(&eX509ExtError);
    id_issuer_certificate = kx_intern("@issuer_certificate");
    id_subject_certificate = kx_intern("@subject_certificate");
    id_subject_request = kx_intern("@subject_request");
    id_crl = kx_intern("@crl");
    id_config = kx_intern("@config");
    id_oid_set = kx_intern("oid=");
    id_value_set = kx_intern("value=");
    id_critical_set = kx_intern("critical=");
    eX509ExtError = kx_define_class_under(mX509, "ExtensionError", eOSSLError);

    cX509ExtFactory = kx_define_class_under(mX509, "ExtensionFactory", kx_cObject);
    kx_define_alloc_func(cX509ExtFactory, ossl_x509extfactory_alloc);
    kx_define_method(cX509ExtFactory, "initialize", KX_METHOD_FUNC(ossl_x509extfactory_initialize), -1);
    // Defines readers only; writing goes through the setters below, which check the object's kind.
    // The names must match the "@" variables interned above.
    for (const char *reader : {"issuer_certificate", "subject_certificate", "subject_request", "crl", "config"})
        kx_define_attr(cX509ExtFactory, reader, 1, 0);
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // argument.
    static const kx_method_def factory_methods[] = {
        {"issuer_certificate=", KX_METHOD_FUNC((factory_set<&id_issuer_certificate, X509, GetX509CertPtr>)), 1},
        {"subject_certificate=", KX_METHOD_FUNC((factory_set<&id_subject_certificate, X509, GetX509CertPtr>)), 1},
        {"subject_request=", KX_METHOD_FUNC((factory_set<&id_subject_request, X509_REQ, GetX509ReqPtr>)), 1},
        {"crl=", KX_METHOD_FUNC((factory_set<&id_crl, X509_CRL, GetX509CRLPtr>)), 1},
        {"config=", KX_METHOD_FUNC(ossl_x509extfactory_set_config), 1},
        {"create_ext", KX_METHOD_FUNC(ossl_x509extfactory_create_ext), -1},
    };
    kx_define_methods(cX509ExtFactory, factory_methods, std::size(factory_methods));

    cX509Ext = kx_define_class_under(mX509, "Extension", kx_cObject);
    kx_define_alloc_func(cX509Ext, ossl_x509ext_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(ossl_x509ext_initialize), -1},
        {"oid=", KX_METHOD_FUNC(ossl_x509ext_set_oid), 1},
        {"value=", KX_METHOD_FUNC(ossl_x509ext_set_value), 1},
        {"critical=", KX_METHOD_FUNC(ossl_x509ext_set_critical), 1},
        {"oid", KX_METHOD_FUNC(ossl_x509ext_get_oid), 0},
        {"value", KX_METHOD_FUNC(ossl_x509ext_get_value), 0},
        {"critical?", KX_METHOD_FUNC(ossl_x509ext_get_critical), 0},
        {"to_der", KX_METHOD_FUNC(ossl_x509ext_to_der), 0},
    };
    kx_define_methods(cX509Ext, methods, std::size(methods));
}
