// Range: an interval between two values, kept as the hidden instance
// variables "begin", "end" and "excl" of a plain object.
#include <climits>
#include <cmath>

#include "collections/collections_internal.h"

namespace kx {

namespace {

// Implements the Range class and the C entry points that build and take apart ranges. Construction
// passes through range_init, which checks that the two ends compare; readers then fetch the ends
// and the flag through r_beg, r_end and r_excl. Iteration picks a fast path by the type of the
// ends and falls back to calling succ, while most queries work from comparisons alone through
// r_cmp. The IDs below are shared by all of this and stay unset until init_range runs, so it must
// come before any range is made or read.
ID id_beg, id_end, id_excl, id_cmp, id_succ;

VALUE r_beg(VALUE r) { return kx_ivar_get(r, id_beg); }
VALUE r_end(VALUE r) { return kx_ivar_get(r, id_end); }
bool r_excl(VALUE r) { return KTEST(kx_ivar_get(r, id_excl)); }

// a <=> b, or Qnil when they do not compare.
VALUE r_cmp(VALUE a, VALUE b) {
    // Callers match the result against exactly -1, 0 and 1 as Fixnums, so both paths must give one
    // of those and not just any negative or positive number.
    if (FIXNUM_P(a) && FIXNUM_P(b)) return INT2FIX(fixnum_compare(a, b));
    VALUE c = kx_funcall(a, id_cmp, 1, b);
    return NIL_P(c) ? Qnil : INT2FIX(cmpint(c, a, b));
}
// Qnil from r_cmp matches neither test here nor in r_le, so values that do not compare count as
// out of order instead of raising.
bool r_lt(VALUE a, VALUE b) { return r_cmp(a, b) == INT2FIX(-1); }
bool r_le(VALUE a, VALUE b) {
    VALUE c = r_cmp(a, b);
    return c == INT2FIX(-1) || c == INT2FIX(0);
}

// Checks before it stores: a refused pair leaves no instance variable behind. Only comparability
// matters, not order, so 5..1 is accepted and acts as an empty range.
void range_init(VALUE range, VALUE beg, VALUE end, bool excl) {
    if (!FIXNUM_P(beg) || !FIXNUM_P(end)) {
        VALUE c;
        try {
            c = kx_funcall(beg, id_cmp, 1, end);
        } catch (const RaiseException &e) {
            // A StandardError from <=> means the ends do not compare and becomes the ArgumentError
            // below. Other exceptions pass through untouched.
            if (!KTEST(kx_obj_is_kind_of(e.exc(), kx_eStandardError))) throw;
            c = Qnil;
        }
        if (NIL_P(c)) kx_raise(kx_eArgError, "bad value for range");
    }
    kx_ivar_set(range, id_excl, excl ? Qtrue : Qfalse);
    kx_ivar_set(range, id_beg, beg);
    kx_ivar_set(range, id_end, end);
}

VALUE range_initialize(int argc, const VALUE *argv, VALUE range) {
    VALUE beg, end, excl;
    kx_scan_args(argc, argv, "21", &beg, &end, &excl);
    // range_init sets excl on success, so its presence marks a range that is already built. This
    // keeps a range from being changed after construction.
    if (KTEST(kx_ivar_defined(range, id_excl)))
        kx_name_error(kx_intern("initialize"), "`initialize' called twice");
    range_init(range, beg, end, KTEST(excl));
    return Qnil;
}

VALUE range_begin(VALUE r) { return r_beg(r); }
VALUE range_end(VALUE r) { return r_end(r); }
VALUE range_exclude_end_p(VALUE r) { return r_excl(r) ? Qtrue : Qfalse; }

bool is_numeric(VALUE v) { return KTEST(kx_obj_is_kind_of(v, kx_cNumeric)); }

// ---- Iteration ------------------------------------------------------------

// Strings count up by succ until they reach the end, or grow longer than
// it: "a".."bb" passes "z" and "aa" on the way.
template <class F> void string_upto(VALUE beg, VALUE end, bool excl, F &&fn) {
    int n = kx_str_cmp(beg, end);
    if (n > 0 || (excl && n == 0)) return;
    // The successor of end is a second stop mark: the walk halts there even if it never lands on
    // end itself.
    VALUE after = kx_funcall(end, id_succ, 0);
    VALUE v = beg;
    while (!KTEST(kx_str_equal(v, after))) {
        fn(v);
        if (!excl && KTEST(kx_str_equal(v, end))) break;
        v = kx_funcall(v, id_succ, 0);
        // succ can be redefined to return something else, and the length reads below need a real
        // String.
        StringValue(v);
        // An exclusive walk must stop before end is yielded. "a"..."c" yields "a" and "b", then v
        // becomes "c" and the loop ends here.
        if (excl && KTEST(kx_str_equal(v, end))) break;
        if (KSTRING_LEN(v) > KSTRING_LEN(end) || KSTRING_LEN(v) == 0) break;
    }
}

// Calls fn on each value from beg by succ.
template <class F> void range_each_func(VALUE range, F &&fn) {
    VALUE beg = r_beg(range), end = r_end(range);
    bool excl = r_excl(range);
    if (FIXNUM_P(beg) && FIXNUM_P(end)) {
        // Turning an exclusive end into an inclusive one leaves a single loop test. 1...4 gives
        // last = 3; a Fixnum is narrower than a long, so the subtraction cannot overflow.
        long last = FIX2LONG(end) - (excl ? 1 : 0);
        for (long i = FIX2LONG(beg); i <= last; i++) fn(LONG2FIX(i));
        return;
    }
    if (KX_TYPE_P(beg, T_STRING) && KX_TYPE_P(end, T_STRING)) {
        string_upto(beg, end, excl, fn);
        return;
    }
    if (!kx_respond_to(beg, id_succ))
        kx_raise(kx_eTypeError, "can't iterate from %s", to_std(kx_class_name(kx_obj_class(beg))).c_str());
    for (VALUE v = beg;; v = kx_funcall(v, id_succ, 0)) {
        VALUE c = r_cmp(v, end);
        if (NIL_P(c) || c == INT2FIX(1) || (excl && c == INT2FIX(0))) break;
        fn(v);
        // Stops once end has been yielded, which spares a further succ call on it.
        if (c == INT2FIX(0)) break;
    }
}

VALUE range_each(VALUE range) {
    KX_RETURN_ENUMERATOR(range, 0, nullptr);
    range_each_func(range, [](VALUE v) { kx_yield(v); });
    return range;
}

// The order of the cases matters: Fixnums first, then anything involving a Float, then other
// numbers by repeated +, and last non-numeric values, which are walked by succ and thinned out.
VALUE range_step(int argc, const VALUE *argv, VALUE range) {
    VALUE step;
    kx_scan_args(argc, argv, "01", &step);
    KX_RETURN_ENUMERATOR(range, argc, argv);
    if (argc == 0) step = INT2FIX(1);
    else if (!is_numeric(step)) step = kx_to_int(step);
    if (KTEST(kx_funcall(step, kx_intern("<"), 1, INT2FIX(0))))
        kx_raise(kx_eArgError, "step can't be negative");
    if (!KTEST(kx_funcall(step, kx_intern(">"), 1, INT2FIX(0)))) kx_raise(kx_eArgError, "step can't be 0");
    VALUE beg = r_beg(range), end = r_end(range);
    bool excl = r_excl(range);
    if (FIXNUM_P(beg) && FIXNUM_P(end) && FIXNUM_P(step)) {
        long e = FIX2LONG(end), s = FIX2LONG(step);
        // The sum of two Fixnums still fits a long, so i += s cannot wrap, and a value is turned
        // into a Fixnum only while it is within end.
        for (long i = FIX2LONG(beg); excl ? i < e : i <= e; i += s) kx_yield(LONG2FIX(i));
        return range;
    }
    if (KX_TYPE_P(beg, T_FLOAT) || KX_TYPE_P(end, T_FLOAT) || KX_TYPE_P(step, T_FLOAT)) {
        // Count the steps first, so rounding cannot add or drop one.
        double b = kx_num2dbl(beg), e = kx_num2dbl(end), u = kx_num2dbl(step);
        // err is an allowance for rounding that grows with the size of the operands. For 0.0..0.3
        // by 0.1 the quotient is 2.9999999999999996; adding err (about 6e-15) lets floor give 3,
        // so 0.3's step is kept and four values come out.
        double n = (e - b) / u, err = (std::fabs(b) + std::fabs(e) + std::fabs(e - b)) / std::fabs(u) * 1e-15;
        if (err > 0.5) err = 0.5;
        n = std::floor(n + err);
        // The allowance may have let in a step that lands on or past end. For 0.0...0.3 by 0.1, 3
        // * 0.1 is not below 0.3, so n drops to 2.
        if (excl && b + n * u >= e) n -= 1;
        // A double counter: n may be infinite or past any long.
        for (double i = 0; i <= n; i += 1) kx_yield(kx_float_new(b + i * u));
        return range;
    }
    if (is_numeric(beg)) {
        for (VALUE v = beg; excl ? r_lt(v, end) : r_le(v, end); v = kx_funcall(v, kx_intern("+"), 1, step))
            kx_yield(v);
        return range;
    }
    long every = NUM2LONG(step), i = 0;
    range_each_func(range, [&](VALUE v) {
        // Every value is still produced by succ; only each every-th one is yielded. "a".."e" by 2
        // gives "a", "c", "e".
        if (i++ % every == 0) kx_yield(v);
    });
    return range;
}

// ---- Queries --------------------------------------------------------------

VALUE range_first(int argc, const VALUE *argv, VALUE range) {
    // Without a count this is simply the begin value, even for an empty range such as 5..1.
    if (argc == 0) return r_beg(range);
    return enum_first(argc, argv, range);
}

// A range that ends at positive Infinity: listing it would never end.
bool endless_p(VALUE range) {
    VALUE e = r_end(range);
    return KX_TYPE_P(e, T_FLOAT) && std::isinf(KFLOAT_VALUE(e)) && KFLOAT_VALUE(e) > 0;
}

[[noreturn]] void raise_endless() { kx_raise(kx_eRangeError, "cannot convert endless range to an array"); }

VALUE range_to_a(int argc, const VALUE *argv, VALUE range) {
    // Only the endless check is done here; the listing itself is left to the inherited method.
    if (endless_p(range)) raise_endless();
    return kx_call_super(argc, argv);
}

// The count is checked before any value is made, and an Integer range
// yields only its last n values: the range may be far too long to list.
VALUE range_last(int argc, const VALUE *argv, VALUE range) {
    // Without a count this is the stored end, even when it is excluded: (1...5).last is 5, while
    // last(1) gives [4].
    if (argc == 0) return r_end(range);
    VALUE nv;
    kx_scan_args(argc, argv, "1", &nv);
    long n = NUM2LONG(nv);
    if (n < 0) kx_raise(kx_eArgError, "negative array size");
    if (endless_p(range)) {
        if (n == 0) return kx_ary_new();
        raise_endless();
    }
    VALUE b = r_beg(range), e = r_end(range);
    bool excl = r_excl(range);
    if (KTEST(kx_obj_is_kind_of(b, kx_cInteger)) && KTEST(kx_obj_is_kind_of(e, kx_cInteger))) {
        // For (1...10).last(3), last is 9 and from is 9 - 2 = 7, so 7..9 is listed. The arithmetic
        // goes through method calls because either end may be a Bignum.
        VALUE last = excl ? kx_funcall(e, kx_intern("-"), 1, INT2FIX(1)) : e;
        VALUE from = kx_funcall(last, kx_intern("-"), 1, LONG2NUM(n - 1));
        // A count larger than the range must not reach below begin: (1..2).last(5) computes -2 and
        // is pulled back to 1. An empty range stays empty, since from then lies above last.
        if (r_lt(from, b)) from = b;
        return n == 0 ? kx_ary_new() : kx_funcall(kx_range_new(from, last, 0), kx_intern("to_a"), 0);
    }
    VALUE all = ary_convert(kx_funcall(range, kx_intern("to_a"), 0));
    return kx_funcall(all, kx_intern("last"), 1, nv);
}

// Without a block the answer comes from the ends alone. A reversed range, or equal ends with the
// end excluded, holds nothing and gives nil.
VALUE range_min(VALUE range) {
    if (kx_block_given_p()) return enum_min(range);
    VALUE b = r_beg(range), e = r_end(range);
    VALUE c = r_cmp(b, e);
    if (NIL_P(c) || c == INT2FIX(1) || (c == INT2FIX(0) && r_excl(range))) return Qnil;
    return b;
}

VALUE range_max(VALUE range) {
    if (kx_block_given_p()) return enum_max(range);
    VALUE b = r_beg(range), e = r_end(range);
    bool excl = r_excl(range);
    // With a non-Integer end excluded there is no largest value to name: 1...2.5 comes arbitrarily
    // close to 2.5. This is tested before emptiness, so such a range raises even when it is empty.
    if (excl && !KTEST(kx_obj_is_kind_of(e, kx_cInteger)))
        kx_raise(kx_eTypeError, "cannot exclude non Integer end value");
    VALUE c = r_cmp(b, e);
    if (NIL_P(c) || c == INT2FIX(1) || (c == INT2FIX(0) && excl)) return Qnil;
    if (!excl) return e;
    // One less than the smallest Fixnum no longer fits a Fixnum, hence LONG2NUM.
    return FIXNUM_P(e) ? LONG2NUM(FIX2LONG(e) - 1) : kx_funcall(e, kx_intern("-"), 1, INT2FIX(1));
}

// Compares with the two ends and never iterates, so "a".."z" covers "bb" although iteration does
// not produce it. A value that does not compare gives false.
VALUE range_cover_p(VALUE range, VALUE val) {
    VALUE b = r_beg(range), e = r_end(range);
    if (!r_le(b, val)) return Qfalse;
    return (r_excl(range) ? r_lt(val, e) : r_le(val, e)) ? Qtrue : Qfalse;
}

VALUE range_include_p(VALUE range, VALUE val) {
    VALUE b = r_beg(range), e = r_end(range);
    // One numeric end is enough to choose comparison, which makes 1..10 include 2.5 and avoids
    // walking long ranges.
    if (is_numeric(b) || is_numeric(e)) return range_cover_p(range, val);
    // Single-character String ranges compare bytes instead of iterating.
    if (KX_TYPE_P(b, T_STRING) && KX_TYPE_P(e, T_STRING) && KSTRING_LEN(b) == 1 && KSTRING_LEN(e) == 1) {
        if (!KX_TYPE_P(val, T_STRING) || KSTRING_LEN(val) != 1) return Qfalse;
        // The bytes must be unsigned: as signed chars, those from 0x80 up would be negative and
        // pass the ASCII test below. If any of the three is not ASCII, the walk decides.
        unsigned char bc = KSTRING_PTR(b)[0], ec = KSTRING_PTR(e)[0], vc = KSTRING_PTR(val)[0];
        if (bc < 0x80 && ec < 0x80 && vc < 0x80)
            return bc <= vc && (vc < ec || (!r_excl(range) && vc == ec)) ? Qtrue : Qfalse;
    }
    return enum_include(range, val);
}

// ---- Equality, hashing, text ----------------------------------------------

VALUE range_equal_by(VALUE range, VALUE other, bool strict) {
    if (range == other) return Qtrue;
    if (!KTEST(kx_obj_is_kind_of(other, kx_cRange))) return Qfalse;
    auto same = [strict](VALUE a, VALUE b) { return strict ? kx_eql(a, b) != 0 : KTEST(kx_equal(a, b)); };
    bool eq = same(r_beg(range), r_beg(other)) && same(r_end(range), r_end(other)) &&
              r_excl(range) == r_excl(other);
    return eq ? Qtrue : Qfalse;
}
VALUE range_equal(VALUE range, VALUE other) { return range_equal_by(range, other, false); }
VALUE range_eql(VALUE range, VALUE other) { return range_equal_by(range, other, true); }

// Mixes the same three parts that range_eql compares, so that ranges which are eql? can find each
// other as Hash keys. A change to one needs the same change in the other.
VALUE range_hash(VALUE range) {
    uint64_t h = hash_mix(0x52616e67, r_excl(range) ? 1 : 0);
    h = hash_mix(h, hash_word(r_beg(range)));
    h = hash_mix(h, hash_word(r_end(range)));
    return hash_finish(h);
}

VALUE range_text(VALUE range, VALUE (*part)(VALUE)) {
    // part may hand back the begin String itself, so the appends below go to a copy.
    VALUE str = kx_str_dup(part(r_beg(range)));
    // Takes three or two bytes of the same literal, giving "..." for an excluded end and ".."
    // otherwise.
    kx_str_cat(str, "...", r_excl(range) ? 3 : 2);
    kx_str_append(str, part(r_end(range)));
    OBJ_INFECT(str, range);
    return str;
}
VALUE range_inspect(VALUE range) { return range_text(range, kx_inspect); }
VALUE range_to_s(VALUE range) { return range_text(range, kx_obj_as_string); }

}  // namespace

void init_range() {
    id_beg = kx_intern("begin");
    id_end = kx_intern("end");
    id_excl = kx_intern("excl");
    id_cmp = kx_intern("<=>");
    id_succ = kx_intern("succ");

    VALUE c = kx_cRange = kx_define_class("Range", kx_cObject);
    kx_include_module(c, enumerable_module());
    static const kx_method_def range_methods[] = {
        {"initialize", KX_METHOD_FUNC(range_initialize), -1},
        {"begin", KX_METHOD_FUNC(range_begin), 0},
        {"end", KX_METHOD_FUNC(range_end), 0},
        {"first", KX_METHOD_FUNC(range_first), -1},
        {"last", KX_METHOD_FUNC(range_last), -1},
        {"min", KX_METHOD_FUNC(range_min), 0},
        {"max", KX_METHOD_FUNC(range_max), 0},
        {"exclude_end?", KX_METHOD_FUNC(range_exclude_end_p), 0},
        {"each", KX_METHOD_FUNC(range_each), 0},
        {"to_a", KX_METHOD_FUNC(range_to_a), -1},
        {"entries", KX_METHOD_FUNC(range_to_a), -1},
        {"step", KX_METHOD_FUNC(range_step), -1},
        {"include?", KX_METHOD_FUNC(range_include_p), 1},
        {"member?", KX_METHOD_FUNC(range_include_p), 1},
        {"===", KX_METHOD_FUNC(range_include_p), 1},
        {"cover?", KX_METHOD_FUNC(range_cover_p), 1},
        {"==", KX_METHOD_FUNC(range_equal), 1},
        {"eql?", KX_METHOD_FUNC(range_eql), 1},
        {"hash", KX_METHOD_FUNC(range_hash), 0},
        {"inspect", KX_METHOD_FUNC(range_inspect), 0},
        {"to_s", KX_METHOD_FUNC(range_to_s), 0},
    };
    kx_define_methods(c, range_methods, std::size(range_methods));
}

}  // namespace kx

// ---- Public interface -----------------------------------------------------

using namespace kx;

extern "C" {

// Goes straight to range_init without calling initialize, but with the same check: ends that do
// not compare raise ArgumentError.
VALUE kx_range_new(VALUE beg, VALUE end, int exclude_end) {
    VALUE range = kx_obj_alloc(kx_cRange);
    range_init(range, beg, end, exclude_end != 0);
    return range;
}

// Returns 1 with the three outputs filled, or 0 with them left alone when the object is not like a
// range.
int kx_range_values(VALUE range, VALUE *begp, VALUE *endp, int *exclp) {
    if (KTEST(kx_obj_is_kind_of(range, kx_cRange))) {
        *begp = r_beg(range);
        *endp = r_end(range);
        *exclp = r_excl(range);
        return 1;
    }
    // Any object that answers begin, end and exclude_end? serves.
    ID ids[3] = {kx_intern("begin"), kx_intern("end"), kx_intern("exclude_end?")};
    // All three methods are looked for before any is called, so a partial match has no side
    // effects.
    for (ID id : ids)
        if (!kx_respond_to(range, id)) return 0;
    *begp = kx_funcall(range, ids[0], 0);
    *endp = kx_funcall(range, ids[1], 0);
    *exclp = KTEST(kx_funcall(range, ids[2], 0));
    return 1;
}

// Resolves a range against a sequence of len elements into a start and a count. Gives Qfalse if
// range is not range-like, Qtrue on success, and when out of bounds Qnil if err is 0 or a
// RangeError otherwise. With len 5, -3..-1 becomes start 2 and end 4, so the count is 2 + 1 = 3.
VALUE kx_range_beg_len(VALUE range, long *begp, long *lenp, long len, int err) {
    VALUE b, e;
    int excl;
    if (!kx_range_values(range, &b, &e, &excl)) return Qfalse;
    // The originals are kept for the error message, as beg and end are rewritten below.
    long beg = NUM2LONG(b), end = NUM2LONG(e), origbeg = beg, origend = end;
    if (beg < 0) {
        beg += len;
        if (beg < 0) goto out_of_range;
    }
    // Other err values, such as 1, skip the upper bound, so a start beyond the sequence is
    // accepted and end is not cut. A start equal to len passes in every mode.
    if (err == 0 || err == 2) {
        if (beg > len) goto out_of_range;
        if (end > len) end = len;
    }
    if (end < 0) end += len;
    // Once end >= beg >= 0, end - beg fits; an inclusive end of LONG_MAX
    // already reaches past any Array or String.
    len = end < beg ? 0 : end - beg;
    // The end >= beg test keeps a reversed range at 0 instead of counting its end: 3..1 gives 0,
    // while 2..2 gives 1.
    if (!excl && end >= beg && len < LONG_MAX) len++;
    *begp = beg;
    *lenp = len;
    return Qtrue;

out_of_range:
    if (err) kx_raise(kx_eRangeError, "%ld..%s%ld out of range", origbeg, excl ? "." : "", origend);
    return Qnil;
}

}  // extern "C"
