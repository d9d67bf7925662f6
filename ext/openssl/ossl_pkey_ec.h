// What the EC key, group and point classes share: their records, the
// unwrapping helpers with the classes' messages, and the constructors one
// class uses to hand out objects of another.
//
// A Group record owns its EC_GROUP, or borrows the one of the EC key in
// its "@key" (dont_free); the key nulls the record when it replaces its
// group.  Every Point names its curve through the Group in its "@group".
#ifndef KESTRIN_EXT_OPENSSL_OSSL_PKEY_EC_H
#define KESTRIN_EXT_OPENSSL_OSSL_PKEY_EC_H

#include <openssl/ec.h>

#include "ossl_pkey.h"

extern VALUE cEC, eECError, cEC_GROUP, eEC_GROUP, cEC_POINT, eEC_POINT;

struct ossl_ec_group {
    EC_GROUP *group;
    int dont_free;
};

struct ossl_ec_point {
    EC_POINT *point;
    int dont_free;
};

// The receiver's record (EC::Group::Error "missing ossl_ec_group structure").
ossl_ec_group *ec_group_record(VALUE self);
// The group of a Group object: with the kind test when obj is an argument,
// then "missing ..." or "EC_GROUP is not initialized".
EC_GROUP *ec_group_of(VALUE self);
EC_GROUP *GetECGroupPtr(VALUE obj);
// A Group object borrowing key's group, with key in its "@key".
VALUE ec_group_borrowed(const EC_GROUP *group, VALUE key);
// The Group object no longer borrows anything: "EC_GROUP is not initialized".
void ec_group_detach(VALUE group_obj);
// Whether the groups of two Group objects are the same curve.
bool ec_group_equal(VALUE a, VALUE b);

// The point of a Point argument (kind test, record, point present).
EC_POINT *GetECPointPtr(VALUE obj);
// A new Point of group_obj's curve holding a copy of point.
VALUE ossl_ec_point_dup(const EC_POINT *point, VALUE group_obj);



void Init_ossl_ec_group();
void Init_ossl_ec_point();

#endif
