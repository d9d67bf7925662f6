// The Exactum class layer shared by the module's files: wrapping records in
// objects, converting other numbers into records, and reporting results.
#ifndef KESTRIN_EXT_EXACTUM_INTERNAL_H
#define KESTRIN_EXT_EXACTUM_INTERNAL_H

#include "exactum_engine.h"

extern "C" {
KX_EXPORT extern VALUE exactum_cExactum, exactum_mBigMath;
}

// A record wrapped by an object is freed with the object; code that holds
// only the record keeps the object alive with KB_GC_GUARD on its obj.
Real *VpNewKxClass(size_t digits, const char *text, VALUE klass);
Real *VpCreateKxObject(size_t digits, const char *text);
Real *VpCopy(Real *dst, const Real *src);
Real *GetRecord(VALUE self);
bool is_kind_of_Exactum(VALUE v);

// Reports NaN and infinities by the exception mode (always with
// Exactum_check_num); ToValue returns the record's object.
VALUE ToValue(Real *p);
void Exactum_check_num(const Real *p);
// ToValue of a record not yet wrapped: wraps it (the object owns it from
// here on, or it is freed when the object cannot be made), then reports.
VALUE WrapRecord(Real *p);
void ReportSpecials(const Real *p);  // as ToValue does, for any record

// The operators on records, for series that keep their intermediates as
// records: each answers a new work record for the caller to free, sized and
// rounded exactly as the operator's result, its specials not yet reported.
Real *RecordAddSub(const Real *a, const Real *b, int operation);  // a + b, or a − b for −1
Real *RecordMult(const Real *a, const Real *b);
Real *RecordMultAt(const Real *a, const Real *b, size_t digits);  // a.mult(b, digits)
Real *RecordDivAt(const Real *a, const Real *b, size_t digits);   // a.div(b, digits), digits > 0

// The record of an Exactum, or of a number converted with prec digits (−1:
// none); null when the conversion fails and must is false.
Real *GetVpValueWithPrec(VALUE v, long prec, bool must);
Real *GetVpValue(VALUE v, bool must);
[[noreturn]] void cannot_be_coerced_into_Exactum(VALUE exc, VALUE v);
unsigned short check_rounding_mode(VALUE v);
size_t GetPositiveInt(VALUE v);

VALUE Exactum_to_i(VALUE self);

// The arithmetic methods the BigMath series call without dispatch.
VALUE Exactum_add(VALUE self, VALUE r);
VALUE Exactum_sub(VALUE self, VALUE r);
VALUE Exactum_mult(VALUE self, VALUE r);
VALUE Exactum_mult2(VALUE self, VALUE b, VALUE n);
VALUE Exactum_div2(int argc, const VALUE *argv, VALUE self);
VALUE Exactum_round(int argc, const VALUE *argv, VALUE self);
VALUE Exactum_split(VALUE self);

// Saves the thread's precision limit and puts it back when the scope ends.
struct LimitSuspended {
    size_t saved = VpSetPrecLimit(0);
    LimitSuspended() = default;
    LimitSuspended(const LimitSuspended &) = delete;
    LimitSuspended &operator=(const LimitSuspended &) = delete;
    ~LimitSuspended() { VpSetPrecLimit(saved); }
};

void init_exactum_operations(VALUE klass);
void init_exactum_math(VALUE klass);  // sqrt, power and BigMath

#endif
