// OpenSSL::OCSP: certificate status requests and responses, built, signed,
// verified and encoded by the library; the transport is the script's.
// Requests and responses are signed with SHA-1, which every responder
// reads.
#include <openssl/ocsp.h>

#include <iterator>

#include "ossl_pkcs.h"

namespace {

// Exposes four kinds of library record as script classes, each object owning one record that its
// allocator makes empty. Typically a certificate id is built from a certificate and its issuer,
// added to a request and encoded; the reply is decoded into a response, whose basic part is taken
// out, verified and read entry by entry. A responder goes the other way: it adds statuses to a
// basic response, signs it and wraps it in a response. Records move between objects as copies or
// new references, so no object depends on another's lifetime. Decoding, nonces, signing and
// verifying are templates shared by the classes, with the library call passed in.
VALUE mOCSP = Qnil, eOCSPError = Qnil;
VALUE cOCSPReq = Qnil, cOCSPRes = Qnil, cOCSPBasicRes = Qnil, cOCSPCertId = Qnil;

constexpr const char kRequestUninitialised[] = "Request wasn't initialized!";
constexpr const char kResponseUninitialised[] = "Response wasn't initialized!";
constexpr const char kCertIdUninitialised[] = "Cert ID wasn't initialized!";

// These are constants so that they can serve as template arguments of the allocator below as well
// as ordinary free callbacks.
constexpr auto ossl_ocspreq_free = ossl_free_record<OCSP_REQUEST, OCSP_REQUEST_free>;
constexpr auto ossl_ocspres_free = ossl_free_record<OCSP_RESPONSE, OCSP_RESPONSE_free>;
constexpr auto ossl_ocspbres_free = ossl_free_record<OCSP_BASICRESP, OCSP_BASICRESP_free>;
constexpr auto ossl_ocspcid_free = ossl_free_record<OCSP_CERTID, OCSP_CERTID_free>;

using asn1_time_owner = library_owner<ASN1_TIME, ASN1_TIME_free>;

// The accessors cast an untyped pointer, so the object's class must be known beforehand. For self
// the method table ensures that; for arguments argument_of does.
OCSP_REQUEST *GetOCSPReq(VALUE obj) { return static_cast<OCSP_REQUEST *>(ossl_unwrap(obj, kRequestUninitialised)); }
OCSP_RESPONSE *GetOCSPRes(VALUE obj) {
    return static_cast<OCSP_RESPONSE *>(ossl_unwrap(obj, kResponseUninitialised));
}
OCSP_BASICRESP *GetOCSPBasicRes(VALUE obj) {
    return static_cast<OCSP_BASICRESP *>(ossl_unwrap(obj, kResponseUninitialised));
}
OCSP_CERTID *GetOCSPCertId(VALUE obj) { return static_cast<OCSP_CERTID *>(ossl_unwrap(obj, kCertIdUninitialised)); }

// An argument that must be of klass, and its record.
template <typename Record>
Record *argument_of(VALUE obj, VALUE klass, Record *(*get)(VALUE)) {
    // The kind check has to come first, since get would cast a record of another class without
    // noticing.
    ossl_check_kind(obj, klass);
    return get(obj);
}

// An allocator making the class's empty record.
template <typename Record, Record *(*New)(), KX_DATA_FUNC Free>
VALUE ossl_ocsp_alloc(VALUE klass) {
    // The object is made before the record, so a failure of the first leaves no record without an
    // owner.
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, Free);
    if (!(DATA_PTR(obj) = New())) ossl_raise(eOCSPError, nullptr);
    return obj;
}

VALUE ossl_ocspcertid_new(const OCSP_CERTID *cid) {
    if (!cid) ossl_raise(kx_eRuntimeError, kCertIdUninitialised);
    // The ids passed in are borrowed from inside a request or response. The copy lets the new
    // object outlive that parent.
    return ossl_wrap_record(cOCSPCertId, OCSP_CERTID_dup(cid), ossl_ocspcid_free, eOCSPError);
}

// Request.new and Response.new: the receiver's record replaced by the
// decoding of a DER String; undecodable input leaves it without one.
template <typename Record>
VALUE decode_into(VALUE self, int argc, const VALUE *argv, Record *(*d2i)(Record **, const unsigned char **, long),
                  void (*release)(Record *), const char *failure) {
    VALUE arg;
    // With no argument the empty record from the allocator is kept, which is how a new request is
    // started.
    if (kx_scan_args(argc, argv, "01", &arg) == 0) return self;
    arg = ossl_to_der_if_possible(arg);
    kx_string_value(&arg);
    // The decoder moves this pointer forward, so it is a separate variable and not the String's
    // own.
    auto *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(arg));
    Record *decoded = d2i(nullptr, &p, KSTRING_LEN(arg));
    KB_GC_GUARD(arg);
    release(static_cast<Record *>(DATA_PTR(self)));
    // The pointer is overwritten even when decoding gave null. Raising before this would leave the
    // receiver pointing at the record just released, to be freed again at collection.
    DATA_PTR(self) = decoded;
    if (!decoded) ossl_raise(eOCSPError, "%s", failure);
    return self;
}

// add_nonce of requests and responses: nil asks the library for a random one.
template <typename Record>
void add_nonce(int argc, const VALUE *argv, VALUE self, Record *(*get)(VALUE),
               int (*add1)(Record *, unsigned char *, int)) {
    VALUE val;
    kx_scan_args(argc, argv, "01", &val);
    // Converted before the record is touched, so an argument that is no String raises with the
    // record unchanged.
    if (!NIL_P(val)) kx_string_value(&val);
    Record *record = get(self);
    // With a null value, the length -1 selects the library's default nonce length.
    int ok = NIL_P(val) ? add1(record, nullptr, -1)
                        : add1(record, reinterpret_cast<unsigned char *>(KSTRING_PTR(val)),
                               static_cast<int>(KSTRING_LEN(val)));
    KB_GC_GUARD(val);
    if (!ok) ossl_raise(eOCSPError, nullptr);
}

// Request#sign and BasicResponse#sign: without a certificate list nothing,
// not even the signer's certificate, is embedded.
template <typename Record, typename Sign>
void sign(int argc, const VALUE *argv, Record *(*get)(VALUE), VALUE self, Sign sign_with) {
    VALUE signer_cert, signer_key, certs, flags;
    // Certificate and key are required; the certificate list and flags are optional and arrive as
    // nil when left out.
    kx_scan_args(argc, argv, "22", &signer_cert, &signer_key, &certs, &flags);
    X509 *signer = GetX509CertPtr(signer_cert);
    EVP_PKEY *key = GetPrivPKeyPtr(signer_key);
    unsigned long flg = pkcs_flags(flags);
    x509_stack_owner x509s;
    if (NIL_P(certs)) {
        // An empty list stands in for the missing one, and the flag added below is what keeps the
        // signer's certificate out. With an Array given, even an empty one, the flag is not forced
        // and the signer's certificate is embedded unless the caller's flags say otherwise.
        x509s.reset(sk_X509_new_null());
        if (!x509s) ossl_raise(eOCSPError, nullptr);
        flg |= OCSP_NOCERTS;
    } else {
        x509s.reset(ossl_x509_ary2sk(certs));
    }
    // The record is modified in place; sign_with is the one step that differs between requests and
    // basic responses.
    if (!sign_with(get(self), signer, key, EVP_sha1(), x509s.get(), flg)) ossl_raise(eOCSPError, nullptr);
}

// Request#verify and BasicResponse#verify: only the library's 1 means
// verified; 0 is a failed check and a negative result an error on the way,
// both reported by a warning with the library's reason.
template <typename Record, typename Verify>
VALUE verify(int argc, const VALUE *argv, Record *(*get)(VALUE), VALUE self, Verify verify_with) {
    VALUE certs, store, flags;
    // Certificates and store are both required here, unlike in sign, where the list may be left
    // out.
    kx_scan_args(argc, argv, "21", &certs, &store, &flags);
    X509_STORE *x509st = GetX509StorePtr(store);
    unsigned long flg = pkcs_flags(flags);
    x509_stack_owner x509s(ossl_x509_ary2sk(certs));
    int result = verify_with(get(self), x509s.get(), x509st, flg);
    // Testing for plain truth would be wrong, because a result of -1 would then count as verified.
    if (result == 1) return Qtrue;
    // This takes the oldest queued error for the warning. The rest are cleared next, so that a
    // later call does not report them as its own.
    kx_warn("%s", ERR_error_string(ERR_get_error(), nullptr));
    ERR_clear_error();
    return Qfalse;
}

// ---- Request ------------------------------------------------------------------------------

VALUE ossl_ocspreq_initialize(int argc, const VALUE *argv, VALUE self) {
    return decode_into(self, argc, argv, d2i_OCSP_REQUEST, OCSP_REQUEST_free, "cannot load DER encoded request");
}

VALUE ossl_ocspreq_add_nonce(int argc, const VALUE *argv, VALUE self) {
    add_nonce(argc, argv, self, GetOCSPReq, OCSP_request_add1_nonce);
    return self;
}

VALUE ossl_ocspreq_check_nonce(VALUE self, VALUE basic_resp) {
    OCSP_BASICRESP *bs = argument_of(basic_resp, cOCSPBasicRes, GetOCSPBasicRes);
    // The library's number is returned as it is, since more than two outcomes exist: 0 means the
    // nonces differ, while -1 means the request alone has one. Callers should compare with
    // particular values, as both are easily misread as a Boolean.
    return INT2NUM(OCSP_check_nonce(GetOCSPReq(self), bs));
}

VALUE ossl_ocspreq_add_certid(VALUE self, VALUE certid) {
    OCSP_REQUEST *req = GetOCSPReq(self);
    // The request takes over the id it is given, so it gets a copy and the caller's object keeps
    // its own.
    library_owner<OCSP_CERTID, OCSP_CERTID_free> id(OCSP_CERTID_dup(argument_of(certid, cOCSPCertId, GetOCSPCertId)));
    if (!id || !OCSP_request_add0_id(req, id.get())) ossl_raise(eOCSPError, nullptr);
    // Ownership has passed to the request only once the add succeeded. Until then the owner frees
    // the copy on failure; without this line it would be freed twice.
    id.release();
    return self;
}

VALUE ossl_ocspreq_get_certid(VALUE self) {
    OCSP_REQUEST *req = GetOCSPReq(self);
    int count = OCSP_request_onereq_count(req);
    // A request without ids gives nil rather than an empty Array, so callers must check before
    // iterating.
    if (count <= 0) return Qnil;
    VALUE ary = kx_ary_new_capa(count);
    // The ids are borrowed from the request, and ossl_ocspcertid_new copies each one, in the order
    // they were added.
    for (int i = 0; i < count; i++)
        kx_ary_push(ary, ossl_ocspcertid_new(OCSP_onereq_get0_id(OCSP_request_onereq_get0(req, i))));
    return ary;
}

VALUE ossl_ocspreq_sign(int argc, const VALUE *argv, VALUE self) {
    sign(argc, argv, GetOCSPReq, self, OCSP_request_sign);
    return self;
}

VALUE ossl_ocspreq_verify(int argc, const VALUE *argv, VALUE self) {
    return verify(argc, argv, GetOCSPReq, self, OCSP_request_verify);
}

VALUE ossl_ocspreq_to_der(VALUE self) { return pkey_der(GetOCSPReq(self), i2d_OCSP_REQUEST, eOCSPError); }

// ---- Response ----------------------------------------------------------------------------

VALUE ossl_ocspres_s_create(VALUE klass, VALUE status, VALUE basic_resp) {
    int st = NUM2INT(status);
    // A nil body is allowed, which suits replies that carry just an error status such as try
    // later.
    OCSP_BASICRESP *bs = NIL_P(basic_resp) ? nullptr : argument_of(basic_resp, cOCSPBasicRes, GetOCSPBasicRes);
    // The library encodes the basic response into the new one, so later changes to basic_resp do
    // not show up in it.
    return ossl_wrap_record(klass, OCSP_response_create(st, bs), ossl_ocspres_free, eOCSPError);
}

VALUE ossl_ocspres_initialize(int argc, const VALUE *argv, VALUE self) {
    return decode_into(self, argc, argv, d2i_OCSP_RESPONSE, OCSP_RESPONSE_free, "cannot load DER encoded response");
}

VALUE ossl_ocspres_status(VALUE self) { return INT2NUM(OCSP_response_status(GetOCSPRes(self))); }

VALUE ossl_ocspres_status_string(VALUE self) {
    // The text belongs to the library and is copied into a new String. A status it does not know
    // still gets a placeholder text.
    return kx_str_new_cstr(OCSP_response_status_str(OCSP_response_status(GetOCSPRes(self))));
}

VALUE ossl_ocspres_get_basic(VALUE self) {
    // Each call decodes the body anew and returns a record the caller owns. Two calls thus give
    // independent objects, and changing one alters neither the other nor the response.
    OCSP_BASICRESP *bs = OCSP_response_get1_basic(GetOCSPRes(self));
    if (!bs) {
        ERR_clear_error();  // a response without a body says so in the queue
        return Qnil;
    }
    return kx_data_object_alloc(cOCSPBasicRes, bs, nullptr, ossl_ocspbres_free);
}

VALUE ossl_ocspres_to_der(VALUE self) { return pkey_der(GetOCSPRes(self), i2d_OCSP_RESPONSE, eOCSPError); }

// ---- BasicResponse --------------------------------------------------------------------------

VALUE ossl_ocspbres_initialize(int, const VALUE *, VALUE self) { return self; }

VALUE ossl_ocspbres_copy_nonce(VALUE self, VALUE request) {
    OCSP_REQUEST *req = argument_of(request, cOCSPReq, GetOCSPReq);
    // The library's code is handed back without raising, and a request with no nonce to copy has a
    // code of its own, so the caller has to look at it.
    return INT2NUM(OCSP_copy_nonce(GetOCSPBasicRes(self), req));
}

VALUE ossl_ocspbres_add_nonce(int argc, const VALUE *argv, VALUE self) {
    add_nonce(argc, argv, self, GetOCSPBasicRes, OCSP_basic_add1_nonce);
    return self;
}

// A time offset from now, in seconds, as a library time.
asn1_time_owner time_from_now(VALUE offset) {
    long seconds = NUM2LONG(kx_Integer(offset));
    // A null first argument makes the library allocate a new time. For example 3600 gives one hour
    // from now and -3600 one hour ago.
    asn1_time_owner time(X509_gmtime_adj(nullptr, seconds));
    if (!time) ossl_raise(eOCSPError, nullptr);
    return time;
}

VALUE ossl_ocspbres_add_status(VALUE self, VALUE cid, VALUE status, VALUE reason, VALUE revtime, VALUE thisupd,
                               VALUE nextupd, VALUE ext) {
    int st = NUM2INT(status);
    // A missing reason becomes 0, the unspecified reason. The library looks at it for revoked
    // certificates alone.
    int rsn = NIL_P(reason) ? 0 : NUM2INT(reason);
    if (!NIL_P(ext)) {
        kx_check_type(ext, T_ARRAY);
        // Every extension is checked before anything is added, so a wrong element raises while the
        // response is still unchanged.
        for (long i = 0; i < KARRAY_LEN(ext); i++) ossl_check_kind(kx_ary_entry(ext, i), cX509Ext);
    }
    // The revocation time may be nil, as it has no meaning for a good or unknown certificate. A
    // revoked status without it is refused by the library and raises below.
    asn1_time_owner revoked_at = NIL_P(revtime) ? nullptr : time_from_now(revtime);
    // Both update times are converted without a nil check, unlike the revocation time. All three
    // are offsets from the present, not absolute times.
    asn1_time_owner this_update = time_from_now(thisupd);
    asn1_time_owner next_update = time_from_now(nextupd);

    OCSP_BASICRESP *bs = GetOCSPBasicRes(self);
    OCSP_CERTID *id = argument_of(cid, cOCSPCertId, GetOCSPCertId);
    // The library copies the id and times into the new entry, so the owners here still free
    // theirs. The entry returned belongs to the response and must not be freed.
    OCSP_SINGLERESP *single =
        OCSP_basic_add1_status(bs, id, st, rsn, revoked_at.get(), this_update.get(), next_update.get());
    if (!single) ossl_raise(eOCSPError, nullptr);
    if (!NIL_P(ext)) {
        // Deleting index 0 until the count reaches zero avoids skipping entries as the rest move
        // down. A deleted extension belongs to the caller, hence the free.
        while (OCSP_SINGLERESP_get_ext_count(single) > 0)
            X509_EXTENSION_free(OCSP_SINGLERESP_delete_ext(single, 0));
        for (long i = 0; i < KARRAY_LEN(ext); i++) {
            library_owner<X509_EXTENSION, X509_EXTENSION_free> x509ext(DupX509ExtPtr(kx_ary_entry(ext, i)));
            // Position -1 appends, keeping the Array's order. The library adds its own copy, so
            // the duplicate is freed by its owner at the end of each round.
            if (!OCSP_SINGLERESP_add_ext(single, x509ext.get(), -1)) ossl_raise(eOCSPError, nullptr);
        }
    }
    return self;
}

// One entry per single response: [certificate id, status, revocation
// reason (-1 when none is given), revocation time, this update, next
// update, extensions].
VALUE ossl_ocspbres_get_status(VALUE self) {
    OCSP_BASICRESP *bs = GetOCSPBasicRes(self);
    VALUE ret = kx_ary_new();
    int count = OCSP_resp_count(bs);
    for (int i = 0; i < count; i++) {
        OCSP_SINGLERESP *single = OCSP_resp_get0(bs, i);
        if (!single) continue;
        // The library writes a reason just for revoked entries that carry one, so -1 must be set
        // afresh for each entry or the previous one's reason would show through.
        int reason = -1;
        ASN1_GENERALIZEDTIME *revtime = nullptr, *thisupd = nullptr, *nextupd = nullptr;
        int status = OCSP_single_get0_status(single, &reason, &revtime, &thisupd, &nextupd);
        // Entries that cannot be read are left out, so the result may be shorter than count and
        // its indexes need not match the library's.
        if (status < 0) continue;
        // For a good certificate, status 0, the entry starts with its id, 0 and -1. Scripts read
        // the fields by position, so their order must stay.
        VALUE ary = kx_ary_new_capa(7);
        kx_ary_push(ary, ossl_ocspcertid_new(OCSP_SINGLERESP_get0_id(single)));
        kx_ary_push(ary, INT2NUM(status));
        kx_ary_push(ary, INT2NUM(reason));
        kx_ary_push(ary, asn1time_to_time(revtime));
        kx_ary_push(ary, asn1time_to_time(thisupd));
        kx_ary_push(ary, asn1time_to_time(nextupd));
        int ext_count = OCSP_SINGLERESP_get_ext_count(single);
        // Always an Array, empty when the entry has no extensions, so scripts can iterate without
        // a nil check.
        VALUE exts = kx_ary_new_capa(ext_count);
        for (int j = 0; j < ext_count; j++) kx_ary_push(exts, ossl_x509ext_new(OCSP_SINGLERESP_get_ext(single, j)));
        kx_ary_push(ary, exts);
        kx_ary_push(ret, ary);
    }
    return ret;
}

VALUE ossl_ocspbres_sign(int argc, const VALUE *argv, VALUE self) {
    sign(argc, argv, GetOCSPBasicRes, self, OCSP_basic_sign);
    return self;
}

VALUE ossl_ocspbres_verify(int argc, const VALUE *argv, VALUE self) {
    return verify(argc, argv, GetOCSPBasicRes, self, OCSP_basic_verify);
}

// ---- CertificateId ----------------------------------------------------------------------------

VALUE ossl_ocspcid_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE subject, issuer, digest;
    kx_scan_args(argc, argv, "21", &subject, &issuer, &digest);
    X509 *x509s = GetX509CertPtr(subject);
    X509 *x509i = GetX509CertPtr(issuer);
    // With no digest given, the library falls back to SHA-1. Two ids match only if made with the
    // same digest, so this must agree with what the other side uses.
    const EVP_MD *md = NIL_P(digest) ? nullptr : GetDigestPtr(digest);
    // The serial and issuer name come from the subject certificate, while the issuer certificate
    // supplies the key to hash.
    OCSP_CERTID *id = OCSP_cert_to_id(md, x509s, x509i);
    if (!id) ossl_raise(eOCSPError, nullptr);
    // The old id is freed after the new one exists, so a failure above leaves the receiver as it
    // was.
    OCSP_CERTID_free(static_cast<OCSP_CERTID *>(DATA_PTR(self)));
    DATA_PTR(self) = id;
    return self;
}

VALUE ossl_ocspcid_cmp(VALUE self, VALUE other) {
    OCSP_CERTID *id2 = argument_of(other, cOCSPCertId, GetOCSPCertId);
    // Equality, not an ordering: the library's 0 for equal becomes true and any other result
    // false. Issuer and serial both have to match.
    return OCSP_id_cmp(GetOCSPCertId(self), id2) == 0 ? Qtrue : Qfalse;
}

VALUE ossl_ocspcid_cmp_issuer(VALUE self, VALUE other) {
    OCSP_CERTID *id2 = argument_of(other, cOCSPCertId, GetOCSPCertId);
    // The serial is left out of this comparison, so ids of two certificates from the same issuer,
    // made with the same digest, are equal here but not under cmp.
    return OCSP_id_issuer_cmp(GetOCSPCertId(self), id2) == 0 ? Qtrue : Qfalse;
}

VALUE ossl_ocspcid_get_serial(VALUE self) {
    ASN1_INTEGER *serial = nullptr;
    // The nulls skip the parts not wanted. The serial is borrowed from the id and must not be
    // freed.
    OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, GetOCSPCertId(self));
    return asn1integer_to_num(serial);
}

// ---- registration ----------------------------------------------------------------------------

const kx_method_def kRequestMethods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_ocspreq_initialize), -1},
    {"add_nonce", KX_METHOD_FUNC(ossl_ocspreq_add_nonce), -1},
    {"check_nonce", KX_METHOD_FUNC(ossl_ocspreq_check_nonce), 1},
    {"add_certid", KX_METHOD_FUNC(ossl_ocspreq_add_certid), 1},
    {"certid", KX_METHOD_FUNC(ossl_ocspreq_get_certid), 0},
    {"sign", KX_METHOD_FUNC(ossl_ocspreq_sign), -1},
    {"verify", KX_METHOD_FUNC(ossl_ocspreq_verify), -1},
    {"to_der", KX_METHOD_FUNC(ossl_ocspreq_to_der), 0},
};

// The counts must match the functions' parameters after self; -1 marks the argc, argv, self form.
// The create method is missing here because it belongs to the class itself.
const kx_method_def kResponseMethods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_ocspres_initialize), -1},
    {"status", KX_METHOD_FUNC(ossl_ocspres_status), 0},
    {"status_string", KX_METHOD_FUNC(ossl_ocspres_status_string), 0},
    {"basic", KX_METHOD_FUNC(ossl_ocspres_get_basic), 0},
    {"to_der", KX_METHOD_FUNC(ossl_ocspres_to_der), 0},
};

// add_status takes exactly seven arguments, so the optional ones must be passed as nil and cannot
// be left out.
const kx_method_def kBasicResponseMethods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_ocspbres_initialize), -1},
    {"copy_nonce", KX_METHOD_FUNC(ossl_ocspbres_copy_nonce), 1},
    {"add_nonce", KX_METHOD_FUNC(ossl_ocspbres_add_nonce), -1},
    {"add_status", KX_METHOD_FUNC(ossl_ocspbres_add_status), 7},
    {"status", KX_METHOD_FUNC(ossl_ocspbres_get_status), 0},
    {"sign", KX_METHOD_FUNC(ossl_ocspbres_sign), -1},
    {"verify", KX_METHOD_FUNC(ossl_ocspbres_verify), -1},
};

const kx_method_def kCertIdMethods[] = {
    {"initialize", KX_METHOD_FUNC(ossl_ocspcid_initialize), -1},
    {"cmp", KX_METHOD_FUNC(ossl_ocspcid_cmp), 1},
    {"cmp_issuer", KX_METHOD_FUNC(ossl_ocspcid_cmp_issuer), 1},
    {"serial", KX_METHOD_FUNC(ossl_ocspcid_get_serial), 0},
};

// Pairs a script-visible name with the library's value, so a new constant needs just one more row
// in the table.
struct ocsp_constant {
    const char *name;
    int value;
};
// The response and revocation codes first, then the flags and the
// certificate-status and responder-id codes.
constexpr ocsp_constant kConstants[] = {
    {"RESPONSE_STATUS_SUCCESSFUL", OCSP_RESPONSE_STATUS_SUCCESSFUL},
    {"RESPONSE_STATUS_MALFORMEDREQUEST", OCSP_RESPONSE_STATUS_MALFORMEDREQUEST},
    {"RESPONSE_STATUS_INTERNALERROR", OCSP_RESPONSE_STATUS_INTERNALERROR},
    {"RESPONSE_STATUS_TRYLATER", OCSP_RESPONSE_STATUS_TRYLATER},
    {"RESPONSE_STATUS_SIGREQUIRED", OCSP_RESPONSE_STATUS_SIGREQUIRED},
    {"RESPONSE_STATUS_UNAUTHORIZED", OCSP_RESPONSE_STATUS_UNAUTHORIZED},
    {"REVOKED_STATUS_NOSTATUS", OCSP_REVOKED_STATUS_NOSTATUS},
    {"REVOKED_STATUS_UNSPECIFIED", OCSP_REVOKED_STATUS_UNSPECIFIED},
    {"REVOKED_STATUS_KEYCOMPROMISE", OCSP_REVOKED_STATUS_KEYCOMPROMISE},
    {"REVOKED_STATUS_CACOMPROMISE", OCSP_REVOKED_STATUS_CACOMPROMISE},
    {"REVOKED_STATUS_AFFILIATIONCHANGED", OCSP_REVOKED_STATUS_AFFILIATIONCHANGED},
    {"REVOKED_STATUS_SUPERSEDED", OCSP_REVOKED_STATUS_SUPERSEDED},
    {"REVOKED_STATUS_CESSATIONOFOPERATION", OCSP_REVOKED_STATUS_CESSATIONOFOPERATION},
    {"REVOKED_STATUS_CERTIFICATEHOLD", OCSP_REVOKED_STATUS_CERTIFICATEHOLD},
    {"REVOKED_STATUS_REMOVEFROMCRL", OCSP_REVOKED_STATUS_REMOVEFROMCRL},
    {"NOCERTS", OCSP_NOCERTS},
    {"NOINTERN", OCSP_NOINTERN},
    {"NOSIGS", OCSP_NOSIGS},
    {"NOCHAIN", OCSP_NOCHAIN},
    {"NOVERIFY", OCSP_NOVERIFY},
    {"NOEXPLICIT", OCSP_NOEXPLICIT},
    {"NOCASIGN", OCSP_NOCASIGN},
    {"NODELEGATED", OCSP_NODELEGATED},
    {"NOCHECKS", OCSP_NOCHECKS},
    {"TRUSTOTHER", OCSP_TRUSTOTHER},
    {"RESPID_KEY", OCSP_RESPID_KEY},
    {"NOTIME", OCSP_NOTIME},
    {"V_CERTSTATUS_GOOD", V_OCSP_CERTSTATUS_GOOD},
    {"V_CERTSTATUS_REVOKED", V_OCSP_CERTSTATUS_REVOKED},
    {"V_CERTSTATUS_UNKNOWN", V_OCSP_CERTSTATUS_UNKNOWN},
    {"V_RESPID_NAME", V_OCSP_RESPID_NAME},
    {"V_RESPID_KEY", V_OCSP_RESPID_KEY},
};

}  // namespace

void Init_ossl_ocsp() {
    // All six variables are registered before being filled, so the collector already knows them
    // when the classes are created.
    kx_global_variable(&mOCSP);
    kx_global_variable(&eOCSPError);
    kx_global_variable(&cOCSPReq);
    kx_global_variable(&cOCSPRes);
    kx_global_variable(&cOCSPBasicRes);
    kx_global_variable(&cOCSPCertId);
    // The parent module and base error class must exist by now, and this module has to come before
    // the classes defined under it.
    mOCSP = kx_define_module_under(mOSSL, "OCSP");
    eOCSPError = kx_define_class_under(mOCSP, "OCSPError", eOSSLError);

    cOCSPReq = kx_define_class_under(mOCSP, "Request", kx_cObject);
    kx_define_alloc_func(cOCSPReq, ossl_ocsp_alloc<OCSP_REQUEST, OCSP_REQUEST_new, ossl_ocspreq_free>);
    kx_define_methods(cOCSPReq, kRequestMethods, std::size(kRequestMethods));

    cOCSPRes = kx_define_class_under(mOCSP, "Response", kx_cObject);
    // create goes on the class because it builds a new object from a status and body, whereas new
    // decodes DER.
    kx_define_singleton_method(cOCSPRes, "create", KX_METHOD_FUNC(ossl_ocspres_s_create), 2);
    kx_define_alloc_func(cOCSPRes, ossl_ocsp_alloc<OCSP_RESPONSE, OCSP_RESPONSE_new, ossl_ocspres_free>);
    kx_define_methods(cOCSPRes, kResponseMethods, std::size(kResponseMethods));

    cOCSPBasicRes = kx_define_class_under(mOCSP, "BasicResponse", kx_cObject);
    // Scripts can make a basic response directly, as a responder does, as well as get one from a
    // response's basic method.
    kx_define_alloc_func(cOCSPBasicRes, ossl_ocsp_alloc<OCSP_BASICRESP, OCSP_BASICRESP_new, ossl_ocspbres_free>);
    kx_define_methods(cOCSPBasicRes, kBasicResponseMethods, std::size(kBasicResponseMethods));

    cOCSPCertId = kx_define_class_under(mOCSP, "CertificateId", kx_cObject);
    kx_define_alloc_func(cOCSPCertId, ossl_ocsp_alloc<OCSP_CERTID, OCSP_CERTID_new, ossl_ocspcid_free>);
    kx_define_methods(cOCSPCertId, kCertIdMethods, std::size(kCertIdMethods));

    // The size follows from the table, so rows can be added or removed without touching this loop.
    for (const ocsp_constant &c : kConstants) kx_define_const(mOCSP, c.name, INT2NUM(c.value));
}
