// OpenSSL::PKey::EC::Point: a point of the curve in its "@group": tests,
// in-place operations, its big-number encoding and scalar multiplication.
#include <deque>
#include <vector>

#include "ossl_pkey_ec.h"

// Wraps the library's elliptic-curve points as script objects. Each object carries a small record
// with the raw point, while the curve sits beside it as a Group object in "@group"; the library
// needs both for nearly every call, so the two must be set together. An object starts with an
// empty record, gets its point and group once in initialize, and from then on the operations fetch
// both through prologue, which raises if the point is still missing. Results that are new points
// are held by a point_owner until a fresh object takes them over.
VALUE cEC_POINT = Qnil, eEC_POINT = Qnil;

namespace {

constexpr const char kNotInitialised[] = "EC_POINT is not initialized";

// Runs when the object is collected. The point is wiped as well as freed, unless dont_free says
// that somebody else owns it; the record itself is released either way.
void ossl_ec_point_free(void *p) {
    auto *rec = static_cast<ossl_ec_point *>(p);
    if (rec->point && !rec->dont_free) EC_POINT_clear_free(rec->point);
    kestrin_xfree(rec);
}

// The object exists before its record, so a failing allocation leaks
// neither; an object left without one reports the missing record.
VALUE ossl_ec_point_alloc(VALUE klass) {
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_ec_point_free);
    auto *rec = static_cast<ossl_ec_point *>(kestrin_xmalloc(sizeof(ossl_ec_point)));
    *rec = ossl_ec_point{nullptr, 0};
    DATA_PTR(obj) = rec;
    return obj;
}

// Checks the object's type before reading its data pointer, since DATA_PTR on another kind of
// value would read unrelated memory. The point inside may still be null here, which initialize
// relies on; callers that need a point use point_of.
ossl_ec_point *point_record(VALUE obj) {
    kx_check_type(obj, T_DATA);
    auto *rec = static_cast<ossl_ec_point *>(DATA_PTR(obj));
    if (!rec) ossl_raise(eEC_POINT, "missing ossl_ec_point structure");
    return rec;
}

EC_POINT *point_of(VALUE obj) {
    EC_POINT *point = point_record(obj)->point;
    if (!point) ossl_raise(eEC_POINT, kNotInitialised);
    return point;
}

// Yields whatever "@group" holds, without a check. On an object that was never initialised there
// is no group to find, so callers leave the checking to GetECGroupPtr or ec_group_equal.
VALUE group_obj_of(VALUE self) { return kx_iv_get(self, "@group"); }

// The prologue of the operations: the receiver's point and its curve.
struct operands {
    EC_POINT *point;
    EC_GROUP *group;
};
// The point is checked before the group is unwrapped, so an uninitialised receiver is reported as
// such and not as a bad group. Both pointers are borrowed from the receiver and its Group object
// and must not be freed by the caller.
operands prologue(VALUE self) {
    VALUE group_obj = group_obj_of(self);
    EC_POINT *point = point_of(self);
    return {point, GetECGroupPtr(group_obj)};
}

struct point_free {
    void operator()(EC_POINT *p) const { EC_POINT_clear_free(p); }
};
using point_owner = std::unique_ptr<EC_POINT, point_free>;

// A new Point object of group_obj's curve holding point.
VALUE point_object(point_owner point, VALUE group_obj) {
    // The object is allocated while point still has its owner; release() then passes ownership to
    // the record, whose free function disposes of it later. The group object is shared with the
    // source, not copied.
    VALUE obj = kx_obj_alloc(cEC_POINT);
    point_record(obj)->point = point.release();
    kx_iv_set(obj, "@group", group_obj);
    return obj;
}

// Accepts a Point to copy, a Group for a new point on it, or a Group with a big number that
// encodes a point. The result is gathered in local variables and stored only at the end, so a
// failed call leaves the record empty and initialize can be called again.
VALUE ossl_ec_point_initialize(int argc, const VALUE *argv, VALUE self) {
    ossl_ec_point *rec = point_record(self);
    // Overwriting an existing point would leak it and would invalidate pointers that others have
    // borrowed from this record.
    if (rec->point) ossl_raise(eEC_POINT, "EC_POINT already initialized");
    VALUE first, second;
    VALUE group_obj;
    point_owner point;
    if (kx_scan_args(argc, argv, "11", &first, &second) == 1) {
        if (KTEST(kx_obj_is_kind_of(first, cEC_POINT))) {
            group_obj = group_obj_of(first);
            const EC_GROUP *group = GetECGroupPtr(group_obj);
            // The copy is independent, so in-place operations on one point do not change the
            // other, although both refer to the same Group object.
            point.reset(EC_POINT_dup(point_of(first), group));
        } else if (KTEST(kx_obj_is_kind_of(first, cEC_GROUP))) {
            group_obj = first;
            point.reset(EC_POINT_new(GetECGroupPtr(first)));
        } else {
            ossl_raise(eEC_POINT,
                       "wrong argument type: must be OpenSSL::PKey::EC::Point or OpenSSL::Pkey::EC::Group");
        }
    } else {
        if (!KTEST(kx_obj_is_kind_of(first, cEC_GROUP)))
            ossl_raise(kx_eArgError, "1st argument must be OpenSSL::PKey::EC::Group");
        group_obj = first;
        const EC_GROUP *group = GetECGroupPtr(first);
        if (!KTEST(kx_obj_is_kind_of(second, cBN))) ossl_raise(eEC_POINT, "unknown type for 2nd arg");
        // Passing null as the destination makes the library allocate the point. It returns null
        // when the number is no valid encoding for this curve, which the shared check below turns
        // into an error.
        point.reset(EC_POINT_bn2point(group, GetBNPtr(second), nullptr, ossl_bn_ctx));
    }
    if (!point) ossl_raise(eEC_POINT, nullptr);
    rec->point = point.release();
    kx_iv_set(self, "@group", group_obj);
    return self;
}

VALUE ossl_ec_point_eql(VALUE self, VALUE other) {
    // Coordinates mean something only relative to a curve, so points of different groups are
    // unequal without any comparison of their values.
    if (!ec_group_equal(group_obj_of(self), group_obj_of(other))) return Qfalse;
    operands r = prologue(self);
    int cmp = EC_POINT_cmp(r.group, r.point, GetECPointPtr(other), ossl_bn_ctx);
    ERR_clear_error();
    return cmp == 1 ? Qfalse : Qtrue;
}

// Tests with a yes/no answer; any other result is the library's failure.
template <typename F>
VALUE point_test(VALUE self, F test, const char *failure) {
    // The library's tests answer 1 or 0 and use other values, such as -1 from the on-curve test,
    // for an error. Turning the result straight into a boolean would make that -1 look like a yes.
    operands r = prologue(self);
    int result = test(r);
    if (result == 1) return Qtrue;
    if (result == 0) return Qfalse;
    ossl_raise(eEC_POINT, "%s", failure);
}

// In-place operations returning the receiver.
template <typename F>
VALUE point_update(VALUE self, F update, const char *failure) {
    // The library changes the receiver's own point through r.point, so other references to the
    // same object see the new value. Returning self lets calls be chained.
    operands r = prologue(self);
    if (update(r) != 1) ossl_raise(eEC_POINT, "%s", failure);
    return self;
}

VALUE ossl_ec_point_is_at_infinity(VALUE self) {
    return point_test(
        self, [](operands r) { return EC_POINT_is_at_infinity(r.group, r.point); }, "EC_POINT_is_at_infinity");
}

VALUE ossl_ec_point_is_on_curve(VALUE self) {
    return point_test(
        self, [](operands r) { return EC_POINT_is_on_curve(r.group, r.point, ossl_bn_ctx); }, "EC_POINT_is_on_curve");
}

VALUE ossl_ec_point_make_affine(VALUE self) {
    return point_update(
        self, [](operands r) { return EC_POINT_make_affine(r.group, r.point, ossl_bn_ctx); }, "EC_POINT_make_affine");
}

VALUE ossl_ec_point_invert(VALUE self) {
    return point_update(
        self, [](operands r) { return EC_POINT_invert(r.group, r.point, ossl_bn_ctx); }, "EC_POINT_invert");
}

VALUE ossl_ec_point_set_to_infinity(VALUE self) {
    return point_update(
        self, [](operands r) { return EC_POINT_set_to_infinity(r.group, r.point); }, "EC_POINT_set_to_infinity");
}

VALUE ossl_ec_point_to_bn(VALUE self) {
    operands r = prologue(self);
    // The number object is created empty first and then filled in place through GetBNPtr, so the
    // result already belongs to the script side. The encoding follows the group's conversion form:
    // on a 256-bit curve the same point takes 33 bytes compressed and 65 uncompressed, and so
    // gives different numbers.
    VALUE bn = ossl_bn_new(nullptr);
    if (!EC_POINT_point2bn(r.group, r.point, EC_GROUP_get_point_conversion_form(r.group), GetBNPtr(bn),
                           ossl_bn_ctx))
        ossl_raise(eEC_POINT, "EC_POINT_point2bn");
    return bn;
}

// Computes a sum of products in one of two shapes. With a number first, mul(n, g) gives n * self +
// g * generator; with arrays first, mul([a, b], [p], g) gives a * self + b * p + g * generator.
// The generator term is dropped when its scalar is not passed. The receiver's point is only read,
// and the sum goes into a new object.
VALUE ossl_ec_point_mul(int argc, const VALUE *argv, VALUE self) {
    operands r = prologue(self);
    VALUE group_obj = group_obj_of(self);
    point_owner product(EC_POINT_new(r.group));
    if (!product) ossl_raise(eEC_POINT, nullptr);
    VALUE arg1, arg2, arg3;
    int given = kx_scan_args(argc, argv, "12", &arg1, &arg2, &arg3);
    // The scalars' numbers, held until the library has read them.
    std::deque<ossl_bn_arg> held;
    // Converts one value and returns a pointer into held. A deque is used because adding at its
    // end never moves the existing elements; a vector could relocate them as it grows, leaving the
    // earlier pointers in scalars dangling.
    auto scalar = [&held](VALUE v) -> const BIGNUM * { return held.emplace_back(v).get(); };
    int ok;
    if (KTEST(kx_obj_is_kind_of(arg1, cBN))) {
        const BIGNUM *g_scalar = given >= 2 ? scalar(arg2) : nullptr;
        ok = EC_POINT_mul(r.group, product.get(), g_scalar, r.point, GetBNPtr(arg1), ossl_bn_ctx);
    } else {
        kx_check_type(arg1, T_ARRAY);
        std::vector<const BIGNUM *> scalars;
        for (long i = 0; i < KARRAY_LEN(arg1); i++) scalars.push_back(scalar(KARRAY_PTR(arg1)[i]));
        if (!KTEST(kx_obj_is_kind_of(arg2, kx_cArray))) ossl_raise(kx_eTypeError, "Argument2 must be an array");
        // The receiver goes in front, so the first scalar belongs to it and scalar i + 1 to the
        // caller's point i.
        kx_ary_unshift(arg2, self);
        // The library reads one scalar and one whole point per entry.
        std::vector<const EC_POINT *> points;
        for (long i = 0; i < KARRAY_LEN(arg2); i++) {
            VALUE p = KARRAY_PTR(arg2)[i];
            points.push_back(GetECPointPtr(p));
        }
        // Both arrays are read up to points.size(), so too few scalars would send the library past
        // the end of the vector. The count includes the receiver: two given points need three
        // scalars. Surplus scalars are accepted and ignored.
        if (scalars.size() < points.size())
            ossl_raise(kx_eArgError, "%zu scalars given for %zu points", scalars.size(), points.size());
        const BIGNUM *g_scalar = given == 3 ? scalar(arg3) : nullptr;
        ok = EC_POINTs_mul(r.group, product.get(), g_scalar, points.size(), points.data(), scalars.data(),
                           ossl_bn_ctx);
    }
    if (ok != 1) ossl_raise(eEC_POINT, "Multiplication failed");
    return point_object(std::move(product), group_obj);
}

}  // namespace

// Entry point for code that holds an arbitrary value: the class is checked first, then the record
// and its point. The pointer stays owned by obj, so obj has to outlive its use.
EC_POINT *GetECPointPtr(VALUE obj) {
    ossl_check_kind(obj, cEC_POINT);
    return point_of(obj);
}

// Wraps a copy, so the caller keeps ownership of point. The point must belong to the curve of
// group_obj, as the new object will be used with that group.
VALUE ossl_ec_point_dup(const EC_POINT *point, VALUE group_obj) {
    const EC_GROUP *group = GetECGroupPtr(group_obj);
    point_owner copy(EC_POINT_dup(point, group));
    if (!copy) ossl_raise(eEC_POINT, "EC_POINT_dup");
    return point_object(std::move(copy), group_obj);
}

// The class must already exist when this runs, since cEC_POINT is used here but not created.
void Init_ossl_ec_point() {
    kx_define_alloc_func(cEC_POINT, ossl_ec_point_alloc);
    kx_define_method(cEC_POINT, "initialize", KX_METHOD_FUNC(ossl_ec_point_initialize), -1);
    // Readable but not writable from scripts: replacing the group under an existing point would
    // pair its coordinates with the wrong curve.
    kx_define_attr(cEC_POINT, "group", 1, 0);
    kx_define_method(cEC_POINT, "eql?", KX_METHOD_FUNC(ossl_ec_point_eql), 1);
    kx_define_alias(cEC_POINT, "==", "eql?");
    kx_define_method(cEC_POINT, "infinity?", KX_METHOD_FUNC(ossl_ec_point_is_at_infinity), 0);
    kx_define_method(cEC_POINT, "on_curve?", KX_METHOD_FUNC(ossl_ec_point_is_on_curve), 0);
    kx_define_method(cEC_POINT, "make_affine!", KX_METHOD_FUNC(ossl_ec_point_make_affine), 0);
    kx_define_method(cEC_POINT, "invert!", KX_METHOD_FUNC(ossl_ec_point_invert), 0);
    kx_define_method(cEC_POINT, "set_to_infinity!", KX_METHOD_FUNC(ossl_ec_point_set_to_infinity), 0);
    kx_define_method(cEC_POINT, "to_bn", KX_METHOD_FUNC(ossl_ec_point_to_bn), 0);
    kx_define_method(cEC_POINT, "mul", KX_METHOD_FUNC(ossl_ec_point_mul), -1);
}
