// What the ASN.1 files share: the class handles, the universal tag table,
// the attribute names and the tag readers.  The value classes are plain
// objects whose state is their instance variables; every encoding reads
// them afresh.
#ifndef KESTRIN_EXT_OPENSSL_OSSL_ASN1_H
#define KESTRIN_EXT_OPENSSL_OSSL_ASN1_H

#include <memory>

#include "ossl.h"

// A library object released by its own free function.
template <class T, void (*Free)(T *)>
struct library_free {
    void operator()(T *p) const { Free(p); }
};
template <class T, void (*Free)(T *)>
using library_owner = std::unique_ptr<T, library_free<T, Free>>;

// Universal tag numbers 0 to 30; their names, and the class of each tag the
// module models (Qnil where none).
constexpr int kUniversalTags = 31;
extern const char *const asn1_universal_name[kUniversalTags];
extern VALUE asn1_universal_class[kUniversalTags];
extern VALUE asn1_class_tag_map;  // each of those classes to its tag

// Constructed values nest at most this deep, in decoding and in the walk
// for an indefinite-length value's first primitive.
constexpr int kMaxNesting = 256;

extern VALUE mASN1, eASN1Error;
extern VALUE cASN1Data, cASN1Primitive, cASN1Constructive;

// Attribute names and the tag class and tagging symbols.
extern ID sivVALUE, sivTAG, sivTAGGING, sivTAG_CLASS, sivINFINITE_LENGTH, sivUNUSED_BITS;
extern ID sUNIVERSAL, sAPPLICATION, sCONTEXT_SPECIFIC, sPRIVATE, sEXPLICIT, sIMPLICIT;

// Tag readers over a value object.  [raises: ASN1Error]
int ossl_asn1_tag(VALUE obj);           // "@tag"; nil: "tag number not specified"
int ossl_asn1_tag_class(VALUE obj);     // "@tag_class" as identifier bits
bool ossl_asn1_is_explicit(VALUE obj);  // "@tagging"
// The universal tag of the object's class, found up its superclass chain.
int ossl_asn1_default_tag(VALUE obj);
VALUE ossl_asn1_class2sym(int class_bits);
// The short name the library knows for nid, or nil.
VALUE ossl_asn1_nid_sn(int nid);

// The dotted numbers of an object identifier given by name or numbers.
// [raises: ASN1Error "invalid OBJECT ID"]
VALUE ossl_asn1_oid_text(VALUE text);

// The DER of an Enumerable of value objects (or ready-made encodings).
VALUE ossl_asn1_join_der(VALUE enumerable);

// Registers decode, decode_all and traverse on mASN1.
void Init_ossl_asn1_decode();

#endif
