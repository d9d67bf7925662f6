// Array: the record and its storage, the public kx_ary_* calls and the
// script methods.
//
// The storage is kestrin_xmalloc'd and grows geometrically.  The collector
// marks ptr[0..len) at every allocation, so len never covers a slot not yet
// written.  Any call into script code (a block, ==, <=>, to_ary) may change
// the receiver, so loops re-read len and ptr after every such call.
#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "collections/collections_internal.h"
#include "vm/vm_internal.h"

namespace kx {

namespace {

// Implements the Array type: growable storage of VALUE slots, the C calls over it and the script
// methods that init_array binds. Code that grows a receiver keeps one order: ary_modify refuses a
// frozen Array, ary_reserve makes room, the slots are written, and only then is len raised.
// ary_splice handles general insertion and removal, kx_ary_store single writes with nil padding.
// Arguments become Arrays through kx_check_array_type or ary_convert, which may call to_ary.
// Nested walks such as ==, hash, join and inspect hold a RecursionGuard, whose keys share one set
// per thread.
constexpr long kMaxLen = LONG_MAX / (long)sizeof(VALUE);

// Set once in init_array. Apart from naming methods, the addresses of these variables, id_to_ary
// excepted, tag the operations of RecursionGuard, so an == in progress is not mistaken for a hash
// of the same Array.
ID id_cmp, id_to_ary, id_join, id_inspect, id_eq, id_eql, id_hash;

KArray *A(VALUE ary) { return KARRAY(ary); }
long len_of(VALUE ary) { return KARRAY(ary)->len; }

// A check made before script code runs says nothing about the state after it, which is why
// ary_filter_bang calls this again before it writes.
void ary_modify(VALUE ary) { kx_check_frozen(ary); }

// Room for at least `need` elements.  May run the collector, which then
// still sees the old, valid buffer.
void ary_reserve(VALUE ary, long need) {
    KArray *a = A(ary);
    // Growth may move the buffer, so a pointer into it must be read again after this call.
    if (need <= a->capa) return;
    if (need > kMaxLen) kx_raise(kx_eArgError, "array size too big");
    // Capacity starts at 4 and doubles, so repeated pushes stay cheap on average: a need of 10
    // from capacity 0 goes 4, 8, 16. Where doubling would pass kMaxLen the value becomes kMaxLen,
    // which ends the loop because need was checked against that limit above.
    long capa = a->capa < 4 ? 4 : a->capa;
    while (capa < need) capa = capa > kMaxLen / 2 ? kMaxLen : capa * 2;
    // ptr and capa are assigned only after the call returns, so if the allocator raises, the
    // record still describes its old buffer.
    a->ptr = (VALUE *)kestrin_xrealloc2(a->ptr, (size_t)capa, sizeof(VALUE));
    a->capa = capa;
}

void fill_nil(VALUE *p, long n) { std::fill(p, p + n, Qnil); }

// Copies n elements (the ranges may overlap; an empty buffer may be NULL).
void move_values(VALUE *dst, const VALUE *src, long n) {
    if (n > 0) std::memmove(dst, src, sizeof(VALUE) * (size_t)n);
}

VALUE ary_alloc(VALUE klass) { return newobj(klass, T_ARRAY); }

// The result has length 0 whatever capa is: the caller writes the slots and then sets len. A klass
// of 0 makes a hidden Array, as in kx_ary_tmp_new.
VALUE ary_new_of(VALUE klass, long capa) {
    if (capa < 0) kx_raise(kx_eArgError, "negative array size (or size too big)");
    VALUE ary = ary_alloc(klass);
    ary_reserve(ary, capa);
    return ary;
}

// Drops elements beyond len.
void ary_truncate(VALUE ary, long len) {
    if (len < A(ary)->len) A(ary)->len = len;
}

// The number of elements from beg (0 <= beg <= alen) that a span of len
// covers, without forming beg + len, which may not fit a long.
long span_len(long alen, long beg, long len) { return len > alen - beg ? alen - beg : len; }

long to_len(VALUE n, const char *neg_msg) {
    long v = NUM2LONG(n);
    if (v < 0) kx_raise(kx_eArgError, "%s", neg_msg);
    return v;
}

// Replaces len elements at beg by the elements of rpl (Qundef: none).
void ary_splice(VALUE ary, long beg, long len, VALUE rpl) {
    long alen = len_of(ary);
    if (len < 0) kx_raise(kx_eIndexError, "negative length (%ld)", len);
    if (beg < 0) {
        // The message below uses beg - alen to show the index as the caller passed it.
        beg += alen;
        if (beg < 0)
            kx_raise(kx_eIndexError, "index %ld too small for array; minimum: -%ld", beg - alen, alen);
    }
    // For beg at or past the end len stays as it is, because the branch for that case removes
    // nothing and never reads it.
    if (beg < alen) len = span_len(alen, beg, len);
    // Splicing an Array into itself needs a separate copy: the moves below would overwrite their
    // own source, and growth could free the buffer rptr points into.
    if (rpl == ary) rpl = ary_hidden_copy(rpl);
    long rlen = rpl == Qundef ? 0 : len_of(rpl);
    const VALUE *rptr = rpl == Qundef ? nullptr : A(rpl)->ptr;  // stable: rpl is not ary
    ary_modify(ary);
    if (beg >= alen) {
        // Comparing with kMaxLen - rlen avoids forming beg + rlen before it is known to fit.
        if (beg > kMaxLen - rlen) kx_raise(kx_eIndexError, "index %ld too big", beg);
        ary_reserve(ary, beg + rlen);
        KArray *a = A(ary);
        // The gap between the old end and beg becomes nil. One element spliced at 5 into an Array
        // of 3 sets slots 3 and 4 to nil and leaves a length of 6.
        fill_nil(a->ptr + alen, beg - alen);
        move_values(a->ptr + beg, rptr, rlen);
        a->len = beg + rlen;
    }
    else {
        // With 5 elements, beg 1, len 2 and 3 replacements, newlen is 5 + 3 - 2 = 6: the 2
        // elements from index 3 move to index 4, then the replacements fill 1 to 3.
        long newlen = alen + rlen - len;
        ary_reserve(ary, newlen);
        KArray *a = A(ary);
        // The tail moves before the replacements are copied, since they may land on slots it still
        // occupies.
        move_values(a->ptr + beg + rlen, a->ptr + beg + len, alen - beg - len);
        move_values(a->ptr + beg, rptr, rlen);
        a->len = newlen;
    }
    // Above only rptr is used after the reserve, which may run the collector, so rpl itself has to
    // be kept alive up to this point.
    KB_GC_GUARD(rpl);
}

// Copies without checking bounds, so the caller must pass a span that lies inside the Array. Both
// buffers are read after the allocation.
VALUE ary_make_subseq(VALUE klass, VALUE ary, long beg, long len) {
    VALUE sub = ary_new_of(klass, len);
    move_values(A(sub)->ptr, A(ary)->ptr + beg, len);
    A(sub)->len = len;
    return sub;
}

// Derived arrays keep the receiver's class; those of a hidden Array stay hidden.
VALUE ary_class_of(VALUE ary) { return KBASIC_CLASS(ary) ? kx_obj_class(ary) : 0; }

// Start and length of a Range over the receiver, or Qnil when it lies
// outside (err: raise RangeError instead).
VALUE range_span(VALUE range, long *beg, long *len, long alen, int err) {
    // Callers tell three answers apart: Qtrue with beg and len set, Qnil for a Range outside the
    // Array, and Qfalse for an argument that is no Range and may still be an index.
    return kx_range_beg_len(range, beg, len, alen, err);
}



// ---- Construction ---------------------------------------------------------

VALUE ary_initialize(int argc, const VALUE *argv, VALUE ary) {
    VALUE size, val;
    kx_scan_args(argc, argv, "02", &size, &val);
    ary_modify(ary);
    // initialize can be called on an Array that already has elements, so the old contents go
    // first, for the form without arguments too.
    A(ary)->len = 0;
    if (argc == 0) return ary;
    // A single argument that is not a Fixnum is first tried as an Array to copy. Without an Array
    // form it falls through and is converted to a size.
    if (argc == 1 && !FIXNUM_P(size)) {
        VALUE src = kx_check_array_type(size);
        if (!NIL_P(src)) {
            ary_replace(ary, src);
            return ary;
        }
    }
    long n = NUM2LONG(size);
    if (n < 0) kx_raise(kx_eArgError, "negative array size");
    if (n > kMaxLen) kx_raise(kx_eArgError, "array size too big");
    if (kx_block_given_p()) {
        // The block may break early: grow with what it yields, not by n.
        for (long i = 0; i < n; i++) kx_ary_store(ary, i, kx_yield(LONG2NUM(i)));
    }
    else {
        ary_reserve(ary, n);
        // The same val goes into each slot without being copied, so a mutable object is shared by
        // all of them. len follows the fill because the collector must not see unwritten slots.
        std::fill(A(ary)->ptr, A(ary)->ptr + n, val);
        A(ary)->len = n;
    }
    return ary;
}

VALUE ary_s_create(int argc, const VALUE *argv, VALUE klass) {
    VALUE ary = ary_new_of(klass, argc);
    kx_ary_cat(ary, argv, argc);
    return ary;
}

VALUE ary_s_try_convert(VALUE, VALUE obj) { return kx_check_array_type(obj); }

// ---- Element access -------------------------------------------------------

VALUE ary_at(VALUE ary, VALUE pos) { return kx_ary_entry(ary, NUM2LONG(pos)); }

VALUE ary_fetch(int argc, const VALUE *argv, VALUE ary) {
    VALUE pos, ifnone;
    kx_scan_args(argc, argv, "11", &pos, &ifnone);
    long idx = NUM2LONG(pos), n = len_of(ary);
    // A negative index counts from the end: with 3 elements -1 becomes 2, while -4 becomes -1 and
    // is outside. idx keeps the caller's number for the error text.
    long i = idx < 0 ? idx + n : idx;
    if (i >= 0 && i < n) return A(ary)->ptr[i];
    // A block wins over a default argument and receives the position as it was passed.
    if (kx_block_given_p()) return kx_yield(pos);
    if (argc == 2) return ifnone;
    kx_raise(kx_eIndexError, "index %ld outside of array bounds: %ld...%ld", idx, -n, n);
}

VALUE ary_first_last(int argc, const VALUE *argv, VALUE ary, bool last) {
    if (argc == 0) return kx_ary_entry(ary, last ? -1 : 0);
    VALUE nv;
    kx_scan_args(argc, argv, "1", &nv);
    long n = to_len(nv, "negative array size"), alen = len_of(ary);
    if (n > alen) n = alen;
    // The result is a plain Array even for a subclass, unlike take, which goes through
    // kx_ary_subseq and keeps the receiver's class.
    return ary_make_subseq(kx_cArray, ary, last ? alen - n : 0, n);
}
VALUE ary_first(int argc, const VALUE *argv, VALUE ary) { return ary_first_last(argc, argv, ary, false); }
VALUE ary_last(int argc, const VALUE *argv, VALUE ary) { return ary_first_last(argc, argv, ary, true); }

VALUE ary_aset(int argc, const VALUE *argv, VALUE ary) {
    if (argc == 3) {
        // The splice gets the converted Array, but the expression's value remains the object that
        // was assigned.
        ary_splice(ary, NUM2LONG(argv[0]), NUM2LONG(argv[1]), kx_ary_to_ary(argv[2]));
        return argv[2];
    }
    if (argc != 2) kx_error_arity(argc, 2, 3);
    if (FIXNUM_P(argv[0])) {
        kx_ary_store(ary, FIX2LONG(argv[0]), argv[1]);
        return argv[1];
    }
    long beg, len;
    // With err set, a Range outside the Array raises here, so what reaches the conversion to an
    // index below is not a Range.
    if (range_span(argv[0], &beg, &len, len_of(ary), 1) == Qtrue) {
        ary_splice(ary, beg, len, kx_ary_to_ary(argv[1]));
        return argv[1];
    }
    kx_ary_store(ary, NUM2LONG(argv[0]), argv[1]);
    return argv[1];
}

VALUE ary_values_at(int argc, const VALUE *argv, VALUE ary) {
    VALUE result = kx_ary_new2(argc);
    for (int i = 0; i < argc; i++) {
        if (FIXNUM_P(argv[i])) {
            kx_ary_push(result, kx_ary_entry(ary, FIX2LONG(argv[i])));
            continue;
        }
        long beg, len;
        if (range_span(argv[i], &beg, &len, len_of(ary), 0) == Qtrue) {
            for (long j = beg; j < beg + len; j++) kx_ary_push(result, kx_ary_entry(ary, j));
            continue;
        }
        kx_ary_push(result, kx_ary_entry(ary, NUM2LONG(argv[i])));
    }
    return result;
}

// slot is 0 for assoc and 1 for rassoc. Elements without an Array form, or too short to have that
// slot, are skipped. For an element converted by to_ary, the converted Array is returned and not
// the element.
VALUE ary_assoc_by(VALUE ary, VALUE key, long slot) {
    for (long i = 0; i < len_of(ary); i++) {
        VALUE pair = kx_check_array_type(A(ary)->ptr[i]);
        if (!NIL_P(pair) && len_of(pair) > slot && KTEST(kx_equal(A(pair)->ptr[slot], key)))
            return pair;
    }
    return Qnil;
}
VALUE ary_assoc(VALUE ary, VALUE key) { return ary_assoc_by(ary, key, 0); }
VALUE ary_rassoc(VALUE ary, VALUE value) { return ary_assoc_by(ary, value, 1); }

// ---- Adding and removing --------------------------------------------------

VALUE ary_push_m(int argc, const VALUE *argv, VALUE ary) { return kx_ary_cat(ary, argv, argc); }

VALUE ary_unshift_m(int argc, const VALUE *argv, VALUE ary) {
    ary_modify(ary);
    if (argc == 0) return ary;
    long n = len_of(ary);
    ary_reserve(ary, n + argc);
    KArray *a = A(ary);
    // The old elements move up by argc in one step, which keeps the arguments in order: unshift(1,
    // 2) on [3] gives [1, 2, 3].
    move_values(a->ptr + argc, a->ptr, n);
    move_values(a->ptr, argv, argc);
    a->len = n + argc;
    return ary;
}

VALUE ary_insert(int argc, const VALUE *argv, VALUE ary) {
    if (argc < 1) kx_raise(kx_eArgError, "wrong number of arguments (at least 1)");
    long pos = NUM2LONG(argv[0]);
    // Comes before the argument count test, so a frozen receiver raises even when there is nothing
    // to insert.
    ary_modify(ary);
    if (argc == 1) return ary;
    long n = len_of(ary);
    if (pos == -1) pos = n;
    else if (pos < 0) {
        // Negative positions insert after the counted element.
        if (pos + 1 + n < 0)
            kx_raise(kx_eIndexError, "index %ld too small for array; minimum: -%ld", pos, n + 1);
        // With 3 elements, -2 becomes -1, which ary_splice resolves to index 2, so the values land
        // after the element that -2 names. -1 has its own case above because adding 1 would turn
        // it into 0, the front.
        pos++;
    }
    VALUE rpl = kx_ary_new4(argc - 1, argv + 1);
    ary_splice(ary, pos, 0, rpl);
    return ary;
}

// Without a count the result is one element, or nil from an empty Array. With a count it is an
// Array, cut to what is there and possibly empty.
VALUE ary_pop_shift(int argc, const VALUE *argv, VALUE ary, bool from_end) {
    ary_modify(ary);
    if (argc == 0) return from_end ? kx_ary_pop(ary) : kx_ary_shift(ary);
    VALUE nv;
    kx_scan_args(argc, argv, "1", &nv);
    long n = to_len(nv, "negative array size"), alen = len_of(ary);
    if (n > alen) n = alen;
    long beg = from_end ? alen - n : 0;
    VALUE result = ary_make_subseq(kx_cArray, ary, beg, n);
    ary_splice(ary, beg, n, Qundef);
    return result;
}
VALUE ary_pop_m(int argc, const VALUE *argv, VALUE ary) { return ary_pop_shift(argc, argv, ary, true); }
VALUE ary_shift_m(int argc, const VALUE *argv, VALUE ary) { return ary_pop_shift(argc, argv, ary, false); }

VALUE ary_delete_at(VALUE ary, long pos) {
    long n = len_of(ary);
    if (pos < 0) pos += n;
    // An index outside the Array returns nil ahead of the frozen check, so delete_at on a frozen
    // Array raises only when it would remove something.
    if (pos < 0 || pos >= n) return Qnil;
    ary_modify(ary);
    VALUE del = A(ary)->ptr[pos];
    ary_splice(ary, pos, 1, Qundef);
    return del;
}
VALUE ary_delete_at_m(VALUE ary, VALUE pos) { return ary_delete_at(ary, NUM2LONG(pos)); }

VALUE ary_delete_m(VALUE ary, VALUE item) {
    VALUE found = kx_ary_delete(ary, item);
    if (NIL_P(found) && kx_block_given_p()) return kx_yield(item);
    return found;
}

VALUE ary_slice_bang(int argc, const VALUE *argv, VALUE ary) {
    ary_modify(ary);
    long beg, len, alen = len_of(ary);
    if (argc == 2) {
        beg = NUM2LONG(argv[0]);
        len = NUM2LONG(argv[1]);
        if (beg < 0) beg += alen;
        // A start equal to the length is accepted and removes nothing, giving an empty Array. One
        // past that gives nil.
        if (beg < 0 || beg > alen || len < 0) return Qnil;
    }
    else {
        if (argc != 1) kx_error_arity(argc, 1, 2);
        VALUE r = range_span(argv[0], &beg, &len, alen, 0);
        if (r == Qfalse) return ary_delete_at(ary, NUM2LONG(argv[0]));
        if (NIL_P(r)) return Qnil;
    }
    len = span_len(alen, beg, len);
    VALUE result = ary_make_subseq(kx_cArray, ary, beg, len);
    ary_splice(ary, beg, len, Qundef);
    return result;
}

VALUE ary_clear_m(VALUE ary) { return kx_ary_clear(ary); }

VALUE ary_fill(int argc, const VALUE *argv, VALUE ary) {
    bool block = kx_block_given_p();
    VALUE item = Qnil, arg1 = Qnil, arg2 = Qnil;
    // A block supplies the values, so there is no item argument and the first argument is already
    // the start or the Range.
    if (block) kx_scan_args(argc, argv, "02", &arg1, &arg2);
    else kx_scan_args(argc, argv, "12", &item, &arg1, &arg2);
    long alen = len_of(ary), beg = 0, len = alen;
    // arg1 is tried as a Range only when no length follows it; otherwise it is a start position.
    bool by_range = !NIL_P(arg1) && NIL_P(arg2) && range_span(arg1, &beg, &len, alen, 1) == Qtrue;
    if (!by_range) {
        if (!NIL_P(arg1)) {
            beg = NUM2LONG(arg1);
            // A negative start that reaches before the front is clamped and does not raise: -5
            // with 3 elements starts at 0.
            if (beg < 0) beg = std::max(0L, beg + alen);
        }
        len = NIL_P(arg2) ? alen - beg : NUM2LONG(arg2);
    }
    // A start past the end with no length given makes len negative and stops here, so such a call
    // does not grow the Array.
    if (len < 0) return ary;
    // beg + len is formed only after this test, which itself cannot overflow because both values
    // are at least 0.
    if (beg > kMaxLen - len) kx_raise(kx_eArgError, "argument too big");
    long end = beg + len;
    ary_modify(ary);
    if (!block) {
        if (end > len_of(ary)) {
            ary_reserve(ary, end);
            // New slots hold nil before len covers them. The fill below overwrites those from beg
            // on, and a gap between the old end and beg stays nil.
            fill_nil(A(ary)->ptr + len_of(ary), end - len_of(ary));
            A(ary)->len = end;
        }
        std::fill(A(ary)->ptr + beg, A(ary)->ptr + end, item);
        return ary;
    }
    // The block may stop the fill at any point: the Array grows as its
    // values come and nothing is reserved for the rest of the span.  `full`
    // follows the length the Array would have with the span reserved up
    // front, so a block that shortens it ends the fill at the same index.
    long left = len_of(ary), full = std::max(left, end);
    for (long i = beg; i < end; i++) {
        VALUE v = kx_yield(LONG2NUM(i));
        // Any change in length since the last store was made by the block. With 2 elements and a
        // span of 0 to 6, full starts at 6; if the block pops one element in the first round it
        // drops to 5, and the value yielded for index 5 is discarded.
        full += len_of(ary) - left;
        if (i >= full) break;
        kx_ary_store(ary, i, v);
        left = len_of(ary);
    }
    return ary;
}

VALUE ary_replace_m(VALUE ary, VALUE other) {
    ary_replace(ary, ary_convert(other));
    return ary;
}

VALUE ary_concat_m(VALUE ary, VALUE other) { return kx_ary_concat(ary, other); }

// ---- Iteration ------------------------------------------------------------

VALUE ary_each(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    kx_need_block();
    for (long i = 0; i < len_of(ary); i++) kx_yield(A(ary)->ptr[i]);
    return ary;
}

VALUE ary_each_index(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    kx_need_block();
    for (long i = 0; i < len_of(ary); i++) kx_yield(LONG2NUM(i));
    return ary;
}

VALUE ary_reverse_each(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    kx_need_block();
    long i = len_of(ary);
    while (i--) {
        kx_yield(A(ary)->ptr[i]);
        // i is the index just visited. If fewer than i elements are left it drops to the new
        // length, so the next round reads the new last element: after index 4 with 2 elements left
        // comes index 1.
        if (i > len_of(ary)) i = len_of(ary);
    }
    return ary;
}

VALUE ary_collect(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    kx_need_block();
    // The length serves only as a capacity: a block that appends to the receiver makes the loop
    // and the result longer.
    VALUE result = kx_ary_new2(len_of(ary));
    for (long i = 0; i < len_of(ary); i++) kx_ary_push(result, kx_yield(A(ary)->ptr[i]));
    return result;
}

VALUE ary_collect_bang(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    kx_need_block();
    ary_modify(ary);
    // kx_ary_store checks for a frozen Array each time, and extends the Array again if the block
    // shortened it to i or less.
    for (long i = 0; i < len_of(ary); i++) kx_ary_store(ary, i, kx_yield(A(ary)->ptr[i]));
    return ary;
}

VALUE ary_select_by(VALUE ary, bool keep) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    kx_need_block();
    VALUE result = kx_ary_new();
    for (long i = 0; i < len_of(ary); i++) {
        // Read before the yield, so the element collected is the one the block judged, even if the
        // block replaces that slot.
        VALUE v = A(ary)->ptr[i];
        if (KTEST(kx_yield(v)) == keep) kx_ary_push(result, v);
    }
    return result;
}
VALUE ary_select(VALUE ary) { return ary_select_by(ary, true); }
VALUE ary_reject(VALUE ary) { return ary_select_by(ary, false); }

// An in-place filter's progress: the elements kept so far sit in
// [0, kept), the unvisited ones from `next` on.  Leaving by any path, a
// break or a raise from the block included, closes the gap between them,
// so no element is lost or doubled.
class FilterProgress {
  public:
    explicit FilterProgress(VALUE ary) : ary_(ary) {}
    ~FilterProgress() {
        // Say the first of 5 elements was dropped, the second kept, and the block breaks on the
        // third: kept is 1, next is 2 and rest is 3. Three elements move from index 2 to 1, and
        // the length becomes 4.
        long len = len_of(ary_), rest = next < len ? len - next : 0;
        // Equal counters mean there is no gap. A destructor is no place to raise, so an Array that
        // the block froze is left as it stands.
        if (kept == next || OBJ_FROZEN(ary_)) return;
        move_values(A(ary_)->ptr + kept, A(ary_)->ptr + next, rest);
        ary_truncate(ary_, kept + rest);
    }
    FilterProgress(const FilterProgress &) = delete;
    FilterProgress &operator=(const FilterProgress &) = delete;
    long kept = 0, next = 0;

  private:
    VALUE ary_;
};

// Keeps the elements for which the block answers `keep`, in place.
// Returns whether any was removed.
bool ary_filter_bang(VALUE ary, bool keep) {
    kx_need_block();
    ary_modify(ary);
    FilterProgress progress(ary);
    while (progress.next < len_of(ary)) {
        VALUE v = A(ary)->ptr[progress.next];
        bool kept = KTEST(kx_yield(v)) == keep;
        // Advanced only after the block has returned, so an element whose block breaks or raises
        // counts as unvisited and stays in the Array.
        progress.next++;
        if (!kept) continue;
        // Until the first removal kept equals next - 1 and the element is already in place. The
        // length test covers a block that shortened the Array, and the second frozen check one
        // that froze it.
        if (progress.kept != progress.next - 1 && progress.kept < len_of(ary)) {
            ary_modify(ary);
            A(ary)->ptr[progress.kept] = v;
        }
        progress.kept++;
    }
    // The Array still has its old length here. progress closes the gap when it is destroyed, after
    // this value is computed.
    return progress.kept < progress.next;
}
VALUE ary_delete_if(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    ary_filter_bang(ary, false);
    return ary;
}
VALUE ary_keep_if(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    ary_filter_bang(ary, true);
    return ary;
}
VALUE ary_reject_bang(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    // nil reports that nothing was removed, whereas delete_if returns the receiver in either case.
    return ary_filter_bang(ary, false) ? ary : Qnil;
}
VALUE ary_select_bang(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    return ary_filter_bang(ary, true) ? ary : Qnil;
}

VALUE ary_index_from(int argc, const VALUE *argv, VALUE ary, bool from_end) {
    VALUE val;
    kx_scan_args(argc, argv, "01", &val);
    // Only the number of arguments decides, so a block given together with a value is ignored.
    bool by_block = argc == 0;
    if (by_block) kx_need_block();
    auto hit = [&](long i) {
        VALUE e = A(ary)->ptr[i];
        return by_block ? KTEST(kx_yield(e)) : KTEST(kx_equal(e, val));
    };
    if (from_end) {
        for (long i = len_of(ary) - 1; i >= 0; i--) {
            // When a comparison has shortened the Array, i is set to the new length and the loop
            // step takes it to the new last index. For an emptied Array that step gives -1 and
            // ends the search.
            if (i >= len_of(ary)) { i = len_of(ary); continue; }
            if (hit(i)) return LONG2NUM(i);
        }
    }
    else {
        for (long i = 0; i < len_of(ary); i++)
            if (hit(i)) return LONG2NUM(i);
    }
    return Qnil;
}
VALUE ary_index(int argc, const VALUE *argv, VALUE ary) {
    if (argc == 0) KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    return ary_index_from(argc, argv, ary, false);
}
VALUE ary_rindex(int argc, const VALUE *argv, VALUE ary) {
    if (argc == 0) KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    return ary_index_from(argc, argv, ary, true);
}

VALUE ary_includes_m(VALUE ary, VALUE item) { return kx_ary_includes(ary, item); }

VALUE ary_take(VALUE ary, VALUE n) {
    long len = to_len(n, "attempt to take negative size");
    return kx_ary_subseq(ary, 0, len);
}
VALUE ary_drop(VALUE ary, VALUE n) {
    long pos = to_len(n, "attempt to drop negative size");
    VALUE r = kx_ary_subseq(ary, pos, len_of(ary));
    // kx_ary_subseq answers nil for a start past the end, but dropping more elements than there
    // are has to give an empty Array.
    return NIL_P(r) ? kx_ary_new() : r;
}
VALUE ary_take_while(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    long i = 0;
    for (; i < len_of(ary); i++)
        if (!KTEST(kx_yield(A(ary)->ptr[i]))) break;
    return kx_ary_subseq(ary, 0, i);
}
VALUE ary_drop_while(VALUE ary) {
    KX_RETURN_ENUMERATOR(ary, 0, nullptr);
    long i = 0;
    for (; i < len_of(ary); i++)
        if (!KTEST(kx_yield(A(ary)->ptr[i]))) break;
    VALUE r = kx_ary_subseq(ary, i, len_of(ary));
    return NIL_P(r) ? kx_ary_new() : r;
}

VALUE ary_rotate_copy(VALUE ary, long n) {
    long len = len_of(ary);
    VALUE result = ary_new_of(kx_cArray, len);
    if (len == 0) return result;
    // Brings any n into 0 to len - 1. With 5 elements and n of -2, the remainder -2 plus 5 is 3,
    // so the result is elements 3 and 4 followed by 0 to 2. The return above for an empty Array
    // avoids a division by zero.
    long k = ((n % len) + len) % len;
    VALUE *src = A(ary)->ptr, *dst = A(result)->ptr;
    move_values(dst, src + k, len - k);
    move_values(dst + len - k, src, k);
    A(result)->len = len;
    return result;
}
long rotate_count(int argc, const VALUE *argv) {
    VALUE n;
    kx_scan_args(argc, argv, "01", &n);
    return NIL_P(n) ? 1 : NUM2LONG(n);
}
VALUE ary_rotate(int argc, const VALUE *argv, VALUE ary) {
    return ary_rotate_copy(ary, rotate_count(argc, argv));
}
VALUE ary_rotate_bang(int argc, const VALUE *argv, VALUE ary) {
    long n = rotate_count(argc, argv);
    ary_modify(ary);
    ary_replace(ary, ary_rotate_copy(ary, n));
    return ary;
}

// ---- Whole-array operations -----------------------------------------------

VALUE ary_length(VALUE ary) { return LONG2NUM(len_of(ary)); }
VALUE ary_empty_p(VALUE ary) { return len_of(ary) == 0 ? Qtrue : Qfalse; }

VALUE ary_to_a(VALUE ary) {
    // A plain Array returns itself and not a copy; an instance of a subclass is copied into a
    // plain Array.
    if (kx_obj_class(ary) == kx_cArray) return ary;
    return kx_ary_new4(len_of(ary), A(ary)->ptr);
}
VALUE ary_to_ary_m(VALUE ary) { return ary; }

VALUE ary_plus(VALUE x, VALUE y) {
    y = ary_convert(y);
    VALUE z = kx_ary_new2(len_of(x) + len_of(y));
    kx_ary_cat(z, A(x)->ptr, len_of(x));
    kx_ary_cat(z, A(y)->ptr, len_of(y));
    return z;
}

VALUE ary_times(VALUE ary, VALUE times) {
    VALUE sep = kx_check_string_type(times);
    // An argument with a String form turns the multiplication into a join with that separator.
    if (!NIL_P(sep)) return kx_ary_join(ary, sep);
    long n = NUM2LONG(times);
    if (n < 0) kx_raise(kx_eArgError, "negative argument");
    long len = len_of(ary);
    // Dividing tests the product without forming it, and checking len first avoids a division by
    // zero.
    if (len && n > kMaxLen / len) kx_raise(kx_eArgError, "argument too big");
    VALUE result = ary_new_of(ary_class_of(ary), n * len);
    for (long i = 0; len > 0 && i < n; i++) kx_ary_cat(result, A(ary)->ptr, len);  // nothing to copy: no n rounds
    return result;
}

// A Hash of the elements (by eql? and hash), each mapped to itself.
VALUE ary_make_set(VALUE ary) {
    VALUE set = kx_hash_new();
    for (long i = 0; i < len_of(ary); i++) {
        VALUE v = A(ary)->ptr[i];
        // The first of several equal elements is the one that stays in the Hash.
        if (kx_hash_lookup2(set, v, Qundef) == Qundef) kx_hash_aset(set, v, v);
    }
    return set;
}
// Qundef as the default separates a missing key from a nil element, which ary_make_set maps to
// nil.
bool set_has(VALUE set, VALUE v) { return kx_hash_lookup2(set, v, Qundef) != Qundef; }

VALUE ary_diff(VALUE x, VALUE y) {
    // The set is only consulted, so duplicates in x survive: [1, 1, 2] - [2] gives [1, 1].
    VALUE set = ary_make_set(ary_convert(y));
    VALUE result = kx_ary_new();
    for (long i = 0; i < len_of(x); i++)
        if (!set_has(set, A(x)->ptr[i])) kx_ary_push(result, A(x)->ptr[i]);
    return result;
}

VALUE ary_and(VALUE x, VALUE y) {
    VALUE set = ary_make_set(ary_convert(y));
    VALUE result = kx_ary_new();
    for (long i = 0; i < len_of(x); i++) {
        VALUE v = A(x)->ptr[i];
        if (set_has(set, v)) {
            kx_ary_push(result, v);
            // Removing the match makes later duplicates in x miss, so [1, 1, 2] & [1] gives [1].
            kx_hash_delete(set, v);
        }
    }
    return result;
}

// Elements of each array in turn, first occurrences only.
VALUE ary_union_of(std::initializer_list<VALUE> arys) {
    VALUE seen = kx_hash_new(), result = kx_ary_new();
    for (VALUE a : arys) {
        for (long i = 0; i < len_of(a); i++) {
            VALUE v = A(a)->ptr[i];
            if (set_has(seen, v)) continue;
            kx_hash_aset(seen, v, Qtrue);
            kx_ary_push(result, v);
        }
    }
    return result;
}
VALUE ary_or(VALUE x, VALUE y) {
    y = ary_convert(y);
    return ary_union_of({x, y});
}

VALUE ary_uniq_copy(VALUE ary) {
    if (!kx_block_given_p()) return ary_union_of({ary});
    VALUE seen = kx_hash_new(), result = kx_ary_new();
    for (long i = 0; i < len_of(ary); i++) {
        VALUE v = A(ary)->ptr[i];
        // The block's answer is only the key, and the first element for each key is kept: [1, 2,
        // 3] judged by remainder modulo 2 gives [1, 2].
        VALUE key = kx_yield(v);
        if (set_has(seen, key)) continue;
        kx_hash_aset(seen, key, Qtrue);
        kx_ary_push(result, v);
    }
    return result;
}
VALUE ary_uniq(VALUE ary) { return ary_uniq_copy(ary); }
VALUE ary_uniq_bang(VALUE ary) {
    ary_modify(ary);
    VALUE u = ary_uniq_copy(ary);
    if (len_of(u) == len_of(ary)) return Qnil;
    ary_replace(ary, u);
    return ary;
}

VALUE ary_compact_copy(VALUE ary) {
    VALUE result = kx_ary_new();
    for (long i = 0; i < len_of(ary); i++)
        if (!NIL_P(A(ary)->ptr[i])) kx_ary_push(result, A(ary)->ptr[i]);
    return result;
}
VALUE ary_compact(VALUE ary) { return ary_compact_copy(ary); }
VALUE ary_compact_bang(VALUE ary) {
    ary_modify(ary);
    VALUE c = ary_compact_copy(ary);
    if (len_of(c) == len_of(ary)) return Qnil;
    ary_replace(ary, c);
    return ary;
}

// Appends the elements of ary to result, expanding nested arrays up to
// `level` deep (negative: all the way).  path: the arrays being expanded,
// an explicit stack (with the next index of each) so that any depth works.
void flatten_into(VALUE result, VALUE ary, long level, RootedValues &path, bool &changed) {
    // next runs in step with path.v and holds, for each Array on the stack, the index to read
    // next. on_path answers whether an Array is being expanded without searching the stack.
    std::vector<long> next{0};
    std::unordered_set<VALUE> on_path{ary};
    path.v.push_back(ary);
    while (!path.v.empty()) {
        VALUE cur = path.v.back();
        long i = next.back();
        if (i >= len_of(cur)) {
            // A finished Array leaves the set again, so the same Array appearing twice side by
            // side is no error; only one nested in itself is.
            on_path.erase(cur);
            path.v.pop_back();
            next.pop_back();
            continue;
        }
        // Must be stored before a nested Array is pushed, because the push makes another entry the
        // top. The walk later resumes here, just after that element.
        next.back() = i + 1;
        VALUE elt = A(cur)->ptr[i];
        // The stack depth is 1 while the outermost Array is read. With level 1 its nested Arrays
        // are expanded, but at depth 2 theirs are not: [1, [2, [3]]] gives [1, 2, [3]].
        VALUE sub = (level < 0 || (long)path.v.size() <= level) ? kx_check_array_type(elt) : Qnil;
        if (NIL_P(sub)) {
            kx_ary_push(result, elt);
            continue;
        }
        changed = true;
        // Only unlimited flattening could go on forever. With a level the depth test ends the
        // walk, so a recursive Array is expanded that many times without an error.
        if (level < 0 && on_path.count(sub)) kx_raise(kx_eArgError, "tried to flatten recursive array");
        on_path.insert(sub);
        path.v.push_back(sub);
        next.push_back(0);
    }
}

VALUE ary_flatten_copy(int argc, const VALUE *argv, VALUE ary, bool &changed) {
    VALUE lv;
    kx_scan_args(argc, argv, "01", &lv);
    long level = NIL_P(lv) ? -1 : NUM2LONG(lv);
    VALUE result = ary_new_of(ary_class_of(ary), len_of(ary));
    // Holds the Arrays under expansion for the collector, since one returned by to_ary may have no
    // other reference.
    RootedValues path;
    changed = false;
    if (level == 0) kx_ary_cat(result, A(ary)->ptr, len_of(ary));
    else flatten_into(result, ary, level, path, changed);
    return result;
}
VALUE ary_flatten(int argc, const VALUE *argv, VALUE ary) {
    bool changed;
    return ary_flatten_copy(argc, argv, ary, changed);
}
VALUE ary_flatten_bang(int argc, const VALUE *argv, VALUE ary) {
    ary_modify(ary);
    bool changed;
    VALUE flat = ary_flatten_copy(argc, argv, ary, changed);
    // Lengths could not tell whether anything happened: flattening [[1]] gives [1], and both have
    // one element.
    if (!changed) return Qnil;
    ary_replace(ary, flat);
    return ary;
}

VALUE ary_reverse_copy(VALUE ary) {
    long n = len_of(ary);
    VALUE result = ary_new_of(kx_cArray, n);
    std::reverse_copy(A(ary)->ptr, A(ary)->ptr + n, A(result)->ptr);
    A(result)->len = n;
    return result;
}
VALUE ary_reverse_bang(VALUE ary) { return kx_ary_reverse(ary); }

// ---- Sorting --------------------------------------------------------------

VALUE ary_sort_bang_m(VALUE ary) { return kx_ary_sort_bang(ary); }
VALUE ary_sort(VALUE ary) {
    // Sorting works on a plain copy, so a frozen receiver can be sorted this way.
    VALUE copy = kx_ary_new4(len_of(ary), A(ary)->ptr);
    return kx_ary_sort_bang(copy);
}

// ---- Comparison, hashing, text --------------------------------------------

VALUE ary_equal(VALUE x, VALUE y) {
    if (x == y) return Qtrue;
    if (!KX_TYPE_P(y, T_ARRAY)) {
        // An object that is no Array but has to_ary decides through its own ==, with the operands
        // swapped.
        if (!kx_respond_to(y, id_to_ary)) return Qfalse;
        return KTEST(kx_equal(y, x)) ? Qtrue : Qfalse;
    }
    if (len_of(x) != len_of(y)) return Qfalse;
    RecursionGuard guard(&id_eq, x, y);
    // This pair is already being compared further up. Taking it as equal ends the walk, and a
    // difference elsewhere still makes the outer call answer false.
    if (guard.recursive()) return Qtrue;
    for (long i = 0; i < len_of(x) && i < len_of(y); i++)
        if (!KTEST(kx_equal(A(x)->ptr[i], A(y)->ptr[i]))) return Qfalse;
    // Compared again because an element's == may have changed either Array during the loop.
    return len_of(x) == len_of(y) ? Qtrue : Qfalse;
}

VALUE ary_eql(VALUE x, VALUE y) {
    if (x == y) return Qtrue;
    if (!KX_TYPE_P(y, T_ARRAY) || len_of(x) != len_of(y)) return Qfalse;
    RecursionGuard guard(&id_eql, x, y);
    if (guard.recursive()) return Qtrue;
    for (long i = 0; i < len_of(x) && i < len_of(y); i++)
        if (!kx_eql(A(x)->ptr[i], A(y)->ptr[i])) return Qfalse;
    return len_of(x) == len_of(y) ? Qtrue : Qfalse;
}

VALUE ary_hash(VALUE ary) {
    uint64_t h = hash_mix(0x41727261, (uint64_t)len_of(ary));
    RecursionGuard guard(&id_hash, ary);
    // An Array met inside itself contributes only its length, which ends the walk.
    if (guard.recursive()) return hash_finish(h);
    for (long i = 0; i < len_of(ary); i++) h = hash_mix(h, hash_word(A(ary)->ptr[i]));
    return hash_finish(h);
}

VALUE ary_cmp(VALUE x, VALUE y) {
    y = kx_check_array_type(y);
    if (NIL_P(y)) return Qnil;
    if (x == y) return INT2FIX(0);
    RecursionGuard guard(&id_cmp, x, y);
    // A pair already under comparison further up skips its elements and is decided by length
    // alone.
    if (!guard.recursive()) {
        for (long i = 0; i < len_of(x) && i < len_of(y); i++) {
            VALUE c = kx_funcall(A(x)->ptr[i], id_cmp, 1, A(y)->ptr[i]);
            // The first answer other than 0 is the result, including nil for elements that cannot
            // be compared.
            if (c != INT2FIX(0)) return c;
        }
    }
    // Reached when the common elements are equal, so the longer Array is the greater: [1, 2] <=>
    // [1, 2, 3] gives -1.
    long d = len_of(x) - len_of(y);
    return INT2FIX(d > 0 ? 1 : d < 0 ? -1 : 0);
}

VALUE ary_inspect_m(VALUE ary) { return kx_ary_inspect(ary); }

VALUE ary_join_m(int argc, const VALUE *argv, VALUE ary) {
    VALUE sep;
    kx_scan_args(argc, argv, "01", &sep);
    return kx_ary_join(ary, sep);
}

void join_into(VALUE result, VALUE ary, VALUE sep) {
    RecursionGuard guard(&id_join, ary);
    // Text for a cycle would have no end, and unlike inspect, join has no short form to put in its
    // place.
    if (guard.recursive()) kx_raise(kx_eArgError, "recursive array join");
    for (long i = 0; i < len_of(ary); i++) {
        if (i > 0 && !NIL_P(sep)) kx_str_append(result, sep);
        VALUE v = A(ary)->ptr[i];
        // The order of the tests decides: an object with both a String and an Array form is joined
        // as a String.
        VALUE s = kx_check_string_type(v);
        if (!NIL_P(s)) {
            kx_str_append(result, s);
            continue;
        }
        VALUE sub = kx_check_array_type(v);
        // Nested elements go into the same result with the same separator, so [1, [2, 3]] joined
        // with "-" gives "1-2-3".
        if (!NIL_P(sub)) join_into(result, sub, sep);
        else kx_str_append(result, kx_obj_as_string(v));
    }
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------

namespace {
void write_inspect(VALUE buf, VALUE ary) {
    if (len_of(ary) == 0) return (void)kx_str_cat(buf, "[]", 2);
    RecursionGuard guard(&id_inspect, ary);
    // The guard finds an Array that is already being written, so one whose only element is itself
    // comes out as [[...]].
    if (guard.recursive()) return (void)kx_str_cat(buf, "[...]", 5);
    kx_str_cat(buf, "[", 1);
    for (long i = 0; i < len_of(ary); i++) {
        if (i > 0) kx_str_cat(buf, ", ", 2);
        inspect_append(buf, A(ary)->ptr[i]);
    }
    kx_str_cat(buf, "]", 1);
    OBJ_INFECT(buf, ary);
}
}  // namespace

// Writes straight into buf only while the class still uses the native inspect. For a script
// override, a hidden Array or another type it returns false with buf untouched, so the caller can
// try something else.
bool ary_inspect_into(VALUE buf, VALUE obj) {
    if (!KX_TYPE_P(obj, T_ARRAY) || !KBASIC(obj)->klass ||
        !kx_method_is_native(kx_class_of(obj), id_inspect, KX_METHOD_FUNC(ary_inspect_m)))
        return false;
    write_inspect(buf, obj);
    return true;
}

// Nested Arrays and Hashes with native inspect share one buffer this way, instead of building a
// String for each level that is then copied.
void inspect_append(VALUE buf, VALUE obj) {
    if (ary_inspect_into(buf, obj) || hash_inspect_into(buf, obj)) return;
    kx_str_append(buf, kx_inspect(obj));
}

namespace {
// Names one walk in progress by its operation tag, the object and, for comparisons, the other
// operand. The two operands are ordered, so x == y and y == x are separate entries.
struct GuardKey {
    const void *op;
    VALUE obj, paired;
    bool operator==(const GuardKey &) const = default;
};
struct GuardKeyHash {
    size_t operator()(const GuardKey &k) const {
        return hash_mix(hash_mix((uintptr_t)k.op, k.obj), k.paired);
    }
};
// A set, not a stack to search: a walk 65,536 levels deep looks up each
// level in constant time.
thread_local std::unordered_set<GuardKey, GuardKeyHash> guarded;
}  // namespace

RecursionGuard::RecursionGuard(const void *op, VALUE obj, VALUE paired) : op_(op), obj_(obj), paired_(paired) {
    // Runs ahead of the insert because a destructor is not called for an object whose constructor
    // fails: a raise after the insert would leave the key behind.
    kx_stack_check();  // every level of a nested walk passes here
    // second is false when the same key is already present, which means an outer level is at work
    // on the same operands.
    pushed_ = guarded.insert({op, obj, paired}).second;
}

RecursionGuard::~RecursionGuard() {
    // Only the guard that added the key may erase it. An inner one that found it present must
    // leave it for the outer level.
    if (pushed_) guarded.erase({op_, obj_, paired_});
}

// The strict form of kx_check_array_type: it raises a type error where that function answers nil.
VALUE ary_convert(VALUE obj) {
    VALUE ary = kx_check_array_type(obj);
    if (NIL_P(ary)) kx_raise(kx_eTypeError, "can't convert %s into Array", type_name_of(obj));
    return ary;
}

VALUE ary_zip(int argc, const VALUE *argv, VALUE ary) {
    // A converted argument may have no reference but this one, and script code can run before it
    // is read.
    RootedValues others;
    for (int i = 0; i < argc; i++) {
        VALUE o = kx_check_array_type(argv[i]);
        // Another kind of argument may be endless: ask only for what is used.
        others.v.push_back(NIL_P(o) ? take_values(argv[i], len_of(ary)) : o);
    }
    bool block = kx_block_given_p();
    VALUE result = block ? Qnil : kx_ary_new2(len_of(ary));
    for (long i = 0; i < len_of(ary); i++) {
        VALUE tuple = kx_ary_new2(argc + 1);
        kx_ary_push(tuple, A(ary)->ptr[i]);
        // kx_ary_entry gives nil past the end, so shorter arguments are padded: [1, 2, 3].zip([4])
        // gives [1, 4], [2, nil] and [3, nil].
        for (VALUE o : others.v) kx_ary_push(tuple, kx_ary_entry(o, i));
        if (block) kx_yield(tuple);
        else kx_ary_push(result, tuple);
    }
    return result;
}

VALUE ary_hidden_copy(VALUE ary) {
    VALUE tmp = kx_ary_tmp_new(len_of(ary));
    kx_ary_cat(tmp, A(ary)->ptr, len_of(ary));
    return tmp;
}

void ary_replace(VALUE ary, VALUE src) {
    // Comes ahead of the identity test, so replacing a frozen Array by itself raises as well.
    ary_modify(ary);
    if (ary == src) return;
    long n = len_of(src);
    ary_reserve(ary, n);
    move_values(A(ary)->ptr, A(src)->ptr, n);
    A(ary)->len = n;
}

// Bottom-up merge sort between two hidden Arrays: each pass reads one and
// writes the other, so every element stays reachable whatever a comparison
// does, and the indexes never depend on the comparisons' consistency.
void sort_values(VALUE tmp, const std::function<int(VALUE, VALUE)> &cmp) {
    long n = len_of(tmp);
    if (n < 2) return;
    VALUE other = ary_hidden_copy(tmp);
    VALUE src = tmp, dst = other;
    // width is the length of the runs already sorted. For [3, 1, 2], the pass with width 1 gives
    // [1, 3, 2] and the pass with width 2 merges [1, 3] with [2] into [1, 2, 3].
    for (long width = 1; width < n; width *= 2) {
        for (long lo = 0; lo < n; lo += 2 * width) {
            // Both ends are cut to n. With 5 elements and width 2, lo of 4 gives mid and hi of 5:
            // a run without a partner, which is just copied.
            long mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            long i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                VALUE a = A(src)->ptr[i], b = A(src)->ptr[j];
                // On a tie the left run goes first, which keeps equal elements in their original
                // order.
                A(dst)->ptr[k++] = cmp(a, b) <= 0 ? (i++, a) : (j++, b);
            }
            while (i < mid) A(dst)->ptr[k++] = A(src)->ptr[i++];
            while (j < hi) A(dst)->ptr[k++] = A(src)->ptr[j++];
        }
        std::swap(src, dst);
    }
    // The result is in src after the last swap. 5 elements take 3 passes, an odd number, and end
    // in other, so they are copied back; 3 elements take 2 passes and are already in tmp.
    if (src != tmp) move_values(A(tmp)->ptr, A(src)->ptr, n);
    KB_GC_GUARD(other);
}

int sort_by_cmp(VALUE a, VALUE b) { return compare(a, b); }

int sort_by_block(const Block *blk, VALUE a, VALUE b) {
    VALUE args[2] = {a, b};
    return cmpint(yield_block(blk, 2, args), a, b);
}

// Null stands both for a frame without a block and for no frame at all; need_block raises in
// either case.
const Block *current_block() {
    const Frame *f = current_frame();
    return f ? f->block : nullptr;
}

const Block *need_block() {
    const Block *blk = current_block();
    if (!blk) kx_raise(kx_eLocalJumpError, "no block given");
    return blk;
}

uint64_t hash_word(VALUE obj) {
    VALUE h = kx_hash(obj);  // a Fixnum or a Bignum
    if (FIXNUM_P(h)) return (uint64_t)FIX2LONG(h);
    // Starting from the sign separates numbers that differ only in it, and rotating by 7 bits
    // before each digit makes the order of the digits count.
    uint64_t w = KBIGNUM_POSITIVE_P(h) ? 0 : 1;
    for (long i = 0; i < KBIGNUM_LEN(h); ++i) w = (w << 7 | w >> 57) ^ KBIGNUM_DIGITS(h)[i];
    return w;
}

// h is stirred again at each step, so order matters and [1, 2] and [2, 1] take different paths.
// The arithmetic is unsigned, where overflow wraps by definition.
uint64_t hash_mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
}

VALUE hash_finish(uint64_t h) {
    // Folds the high bits down first, because the mask below cuts off the top ones. The masked
    // value is never negative and fits a Fixnum.
    h ^= h >> 33;
    return LONG2FIX((long)(h & (uint64_t)KX_FIXNUM_MAX));
}

}  // namespace kx

// ---- Public interface -----------------------------------------------------

using namespace kx;

extern "C" {

VALUE kx_ary_new(void) { return ary_new_of(kx_cArray, 0); }
VALUE kx_ary_new2(long capa) { return ary_new_of(kx_cArray, capa); }
VALUE kx_ary_new_capa(long capa) { return ary_new_of(kx_cArray, capa); }

VALUE kx_ary_new3(long n, ...) {
    VALUE ary = ary_new_of(kx_cArray, n);
    va_list ap;
    va_start(ap, n);
    // va_arg reads a full VALUE each time, so callers must pass exactly n arguments of that type.
    // len is set after the loop, once all slots are written.
    for (long i = 0; i < n; i++) A(ary)->ptr[i] = va_arg(ap, VALUE);
    va_end(ap);
    A(ary)->len = n;
    return ary;
}

VALUE kx_ary_new4(long n, const VALUE *elts) {
    VALUE ary = ary_new_of(kx_cArray, n);
    // A null elts gives an empty Array with room for n elements.
    if (n > 0 && elts) {
        move_values(A(ary)->ptr, elts, n);
        A(ary)->len = n;
    }
    return ary;
}

VALUE kx_ary_new_from_values(long n, const VALUE *elts) { return kx_ary_new4(n, elts); }

VALUE kx_ary_tmp_new(long capa) { return ary_new_of(0, capa); }

VALUE kx_assoc_new(VALUE car, VALUE cdr) { return kx_ary_new3(2, car, cdr); }

VALUE kx_ary_dup(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    VALUE dup = ary_new_of(ary_class_of(ary), len_of(ary));
    kx_ary_cat(dup, A(ary)->ptr, len_of(ary));
    OBJ_INFECT(dup, ary);
    return dup;
}

VALUE kx_ary_push(VALUE ary, VALUE item) {
    KX_API_CHECK(ary, T_ARRAY);
    ary_modify(ary);
    long n = len_of(ary);
    ary_reserve(ary, n + 1);
    A(ary)->ptr[n] = item;
    A(ary)->len = n + 1;
    return ary;
}

VALUE kx_ary_pop(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    ary_modify(ary);
    if (len_of(ary) == 0) return Qnil;
    // The slot keeps its old value but lies outside len, so the collector no longer marks it
    // through this Array.
    return A(ary)->ptr[--A(ary)->len];
}

VALUE kx_ary_shift(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    ary_modify(ary);
    long n = len_of(ary);
    if (n == 0) return Qnil;
    VALUE first = A(ary)->ptr[0];
    // Each shift moves all remaining elements down, so its cost grows with the length.
    move_values(A(ary)->ptr, A(ary)->ptr + 1, n - 1);
    A(ary)->len = n - 1;
    return first;
}

VALUE kx_ary_unshift(VALUE ary, VALUE item) {
    KX_API_CHECK(ary, T_ARRAY);
    return ary_unshift_m(1, &item, ary);
}

VALUE kx_ary_cat(VALUE ary, const VALUE *ptr, long len) {
    KX_API_CHECK(ary, T_ARRAY);
    ary_modify(ary);
    if (len <= 0) return ary;
    long n = len_of(ary);
    if (len > kMaxLen - n) kx_raise(kx_eArgError, "array size too big");
    // ptr may point into ary's own buffer, which the reserve may move.
    if (ptr >= A(ary)->ptr && ptr < A(ary)->ptr + A(ary)->capa) {
        // The copy has a buffer of its own, so the nested call skips this branch.
        VALUE copy = kx_ary_new4(len, ptr);
        return kx_ary_cat(ary, A(copy)->ptr, len);
    }
    ary_reserve(ary, n + len);
    move_values(A(ary)->ptr + n, ptr, len);
    A(ary)->len = n + len;
    return ary;
}

VALUE kx_ary_concat(VALUE ary, VALUE other) {
    KX_API_CHECK(ary, T_ARRAY);
    other = ary_convert(other);
    ary_modify(ary);
    // other may be ary itself: ary_splice then works from a copy, so a.concat(a) doubles the
    // contents.
    if (len_of(other) > 0) ary_splice(ary, len_of(ary), 0, other);
    return ary;
}

VALUE kx_ary_entry(VALUE ary, long offset) {
    KX_API_CHECK(ary, T_ARRAY);
    long n = len_of(ary);
    if (offset < 0) offset += n;
    // Tested after the adjustment, so with 3 elements an offset of -4 becomes -1 and gives nil.
    if (offset < 0 || offset >= n) return Qnil;
    return A(ary)->ptr[offset];
}

void kx_ary_store(VALUE ary, long idx, VALUE val) {
    KX_API_CHECK(ary, T_ARRAY);
    long n = len_of(ary);
    if (idx < 0) {
        idx += n;
        if (idx < 0)
            kx_raise(kx_eIndexError, "index %ld too small for array; minimum: -%ld", idx - n, n);
    }
    else if (idx >= kMaxLen) {
        // Keeps idx + 1 within kMaxLen, so an index too large is reported as an index error and
        // not as a size error.
        kx_raise(kx_eIndexError, "index %ld too big", idx);
    }
    ary_modify(ary);
    if (idx >= n) {
        ary_reserve(ary, idx + 1);
        // Storing at index 5 in an Array of 2 sets slots 2 to 4 to nil, writes slot 5 and ends
        // with length 6.
        fill_nil(A(ary)->ptr + n, idx - n);
        A(ary)->ptr[idx] = val;
        A(ary)->len = idx + 1;
        return;
    }
    A(ary)->ptr[idx] = val;
}

VALUE kx_ary_clear(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    ary_modify(ary);
    // The buffer keeps its capacity for later elements.
    A(ary)->len = 0;
    return ary;
}

VALUE kx_ary_freeze(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    return kx_obj_freeze(ary);
}

VALUE kx_ary_join(VALUE ary, VALUE sep) {
    KX_API_CHECK(ary, T_ARRAY);
    if (len_of(ary) == 0) return kx_usascii_str_new("", 0);
    // Without a separator kx_output_fs is used, and if that is nil too the elements follow one
    // another directly.
    if (NIL_P(sep)) sep = kx_output_fs;
    if (!NIL_P(sep)) StringValue(sep);
    VALUE result = kx_usascii_str_new("", 0);
    join_into(result, ary, sep);
    OBJ_INFECT(result, ary);
    return result;
}

VALUE kx_ary_reverse(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    ary_modify(ary);
    std::reverse(A(ary)->ptr, A(ary)->ptr + len_of(ary));
    return ary;
}

VALUE kx_ary_sort_bang(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    ary_modify(ary);
    if (len_of(ary) < 2) return ary;
    // Sort a copy, then store it: the comparison may raise or change ary.
    VALUE tmp = ary_hidden_copy(ary);
    // Taken once for the whole sort, so each comparison uses the block given to the calling
    // method.
    const Block *blk = current_block();
    if (blk) sort_values(tmp, [blk](VALUE a, VALUE b) { return sort_by_block(blk, a, b); });
    else sort_values(tmp, sort_by_cmp);
    // Checks for a frozen Array again, as the comparison may have frozen it, and overwrites any
    // change made to ary during the sort.
    ary_replace(ary, tmp);
    return ary;
}

VALUE kx_ary_includes(VALUE ary, VALUE item) {
    KX_API_CHECK(ary, T_ARRAY);
    for (long i = 0; i < len_of(ary); i++)
        if (KTEST(kx_equal(A(ary)->ptr[i], item))) return Qtrue;
    return Qfalse;
}

VALUE kx_ary_delete(VALUE ary, VALUE item) {
    KX_API_CHECK(ary, T_ARRAY);
    VALUE found = Qnil;
    // i1 reads and i2 marks where the next survivor goes. Deleting 2 from [1, 2, 3, 2] moves 3 to
    // index 1 and leaves i2 at 2, the new length. The result is the last element that matched, not
    // item.
    long i2 = 0;
    for (long i1 = 0; i1 < len_of(ary); i1++) {
        VALUE e = A(ary)->ptr[i1];
        if (KTEST(kx_equal(e, item))) {
            found = e;
            continue;
        }
        if (i1 != i2) kx_ary_store(ary, i2, e);
        i2++;
    }
    // Without a match nothing has been written, so a frozen Array returns nil here and does not
    // raise.
    if (i2 >= len_of(ary)) return Qnil;
    ary_modify(ary);
    ary_truncate(ary, i2);
    return found;
}

VALUE kx_ary_to_ary(VALUE obj) {
    VALUE ary = kx_check_array_type(obj);
    return NIL_P(ary) ? kx_ary_new3(1, obj) : ary;
}

VALUE kx_ary_subseq(VALUE ary, long beg, long len) {
    KX_API_CHECK(ary, T_ARRAY);
    long alen = len_of(ary);
    // A start equal to the length is still inside: with 3 elements, [3, 1] gives an empty Array
    // and [4, 1] gives nil.
    if (beg > alen || beg < 0 || len < 0) return Qnil;
    return ary_make_subseq(ary_class_of(ary), ary, beg, span_len(alen, beg, len));
}

VALUE kx_ary_aref(int argc, const VALUE *argv, VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    if (argc == 2) {
        long beg = NUM2LONG(argv[0]), len = NUM2LONG(argv[1]);
        // A start that is still negative after this is turned into nil by kx_ary_subseq.
        if (beg < 0) beg += len_of(ary);
        return kx_ary_subseq(ary, beg, len);
    }
    if (argc != 1) kx_error_arity(argc, 1, 2);
    if (FIXNUM_P(argv[0])) return kx_ary_entry(ary, FIX2LONG(argv[0]));
    long beg, len;
    VALUE r = range_span(argv[0], &beg, &len, len_of(ary), 0);
    if (r == Qtrue) return kx_ary_subseq(ary, beg, len);
    if (NIL_P(r)) return Qnil;
    return kx_ary_entry(ary, NUM2LONG(argv[0]));
}

VALUE kx_ary_inspect(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    VALUE str = kx_usascii_str_new("", 0);
    write_inspect(str, ary);
    return str;
}

VALUE kx_check_array_type(VALUE obj) {
    if (KX_TYPE_P(obj, T_ARRAY)) return obj;
    VALUE ary = kx_check_funcall(obj, id_to_ary, 0, nullptr);
    // No to_ary method and a nil answer from it both mean that there is no Array form. Any other
    // result that is not an Array raises below.
    if (ary == Qundef || NIL_P(ary)) return Qnil;
    if (!KX_TYPE_P(ary, T_ARRAY)) {
        std::string cname = kx_obj_classname(obj) ? kx_obj_classname(obj) : type_name_of(obj);
        kx_raise(kx_eTypeError, "can't convert %s to Array (%s#to_ary gives %s)", cname.c_str(),
                 cname.c_str(), type_name_of(ary));
    }
    return ary;
}

size_t kx_ary_memsize(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    // Counts the slots allocated, not those in use.
    return (size_t)A(ary)->capa * sizeof(VALUE);
}

VALUE kx_ary_each(VALUE ary) {
    KX_API_CHECK(ary, T_ARRAY);
    return ary_each(ary);
}

}  // extern "C"

namespace kx {

void init_array() {
    id_cmp = kx_intern("<=>");
    id_to_ary = kx_intern("to_ary");
    id_join = kx_intern("join");
    id_inspect = kx_intern("inspect");
    id_eq = kx_intern("==");
    id_eql = kx_intern("eql?");
    id_hash = kx_intern("hash");

    // Set before the methods are bound, because each constructor here passes kx_cArray as the
    // class of its result.
    VALUE c = kx_cArray = kx_define_class("Array", kx_cObject);
    kx_include_module(c, enumerable_module());
    kx_define_alloc_func(c, ary_alloc);
    kx_define_singleton_method(c, "[]", KX_METHOD_FUNC(ary_s_create), -1);
    kx_define_singleton_method(c, "try_convert", KX_METHOD_FUNC(ary_s_try_convert), 1);

    // A count of -1 marks a function that takes argc and argv with the receiver last. With 0 or 1
    // the receiver comes first, so an entry must match its function's parameters.
    static const kx_method_def ary_methods[] = {
        {"initialize", KX_METHOD_FUNC(ary_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(ary_replace_m), 1},
        {"replace", KX_METHOD_FUNC(ary_replace_m), 1},

        {"[]", KX_METHOD_FUNC(kx_ary_aref), -1},
        {"slice", KX_METHOD_FUNC(kx_ary_aref), -1},
        {"[]=", KX_METHOD_FUNC(ary_aset), -1},
        {"at", KX_METHOD_FUNC(ary_at), 1},
        {"fetch", KX_METHOD_FUNC(ary_fetch), -1},
        {"first", KX_METHOD_FUNC(ary_first), -1},
        {"last", KX_METHOD_FUNC(ary_last), -1},
        {"values_at", KX_METHOD_FUNC(ary_values_at), -1},
        {"assoc", KX_METHOD_FUNC(ary_assoc), 1},
        {"rassoc", KX_METHOD_FUNC(ary_rassoc), 1},

        {"push", KX_METHOD_FUNC(ary_push_m), -1},
        {"append", KX_METHOD_FUNC(ary_push_m), -1},
        {"<<", KX_METHOD_FUNC(kx_ary_push), 1},
        {"pop", KX_METHOD_FUNC(ary_pop_m), -1},
        {"shift", KX_METHOD_FUNC(ary_shift_m), -1},
        {"unshift", KX_METHOD_FUNC(ary_unshift_m), -1},
        {"insert", KX_METHOD_FUNC(ary_insert), -1},
        {"concat", KX_METHOD_FUNC(ary_concat_m), 1},
        {"delete", KX_METHOD_FUNC(ary_delete_m), 1},
        {"delete_at", KX_METHOD_FUNC(ary_delete_at_m), 1},
        {"slice!", KX_METHOD_FUNC(ary_slice_bang), -1},
        {"clear", KX_METHOD_FUNC(ary_clear_m), 0},
        {"fill", KX_METHOD_FUNC(ary_fill), -1},

        {"each", KX_METHOD_FUNC(ary_each), 0},
        {"each_index", KX_METHOD_FUNC(ary_each_index), 0},
        {"reverse_each", KX_METHOD_FUNC(ary_reverse_each), 0},
        {"map", KX_METHOD_FUNC(ary_collect), 0},
        {"collect", KX_METHOD_FUNC(ary_collect), 0},
        {"map!", KX_METHOD_FUNC(ary_collect_bang), 0},
        {"collect!", KX_METHOD_FUNC(ary_collect_bang), 0},
        {"select", KX_METHOD_FUNC(ary_select), 0},
        {"filter", KX_METHOD_FUNC(ary_select), 0},
        {"reject", KX_METHOD_FUNC(ary_reject), 0},
        {"select!", KX_METHOD_FUNC(ary_select_bang), 0},
        {"reject!", KX_METHOD_FUNC(ary_reject_bang), 0},
        {"keep_if", KX_METHOD_FUNC(ary_keep_if), 0},
        {"delete_if", KX_METHOD_FUNC(ary_delete_if), 0},
        {"index", KX_METHOD_FUNC(ary_index), -1},
        {"find_index", KX_METHOD_FUNC(ary_index), -1},
        {"rindex", KX_METHOD_FUNC(ary_rindex), -1},
        {"include?", KX_METHOD_FUNC(ary_includes_m), 1},
        {"take", KX_METHOD_FUNC(ary_take), 1},
        {"drop", KX_METHOD_FUNC(ary_drop), 1},
        {"take_while", KX_METHOD_FUNC(ary_take_while), 0},
        {"drop_while", KX_METHOD_FUNC(ary_drop_while), 0},
        {"zip", KX_METHOD_FUNC(ary_zip), -1},
        {"rotate", KX_METHOD_FUNC(ary_rotate), -1},
        {"rotate!", KX_METHOD_FUNC(ary_rotate_bang), -1},

        {"length", KX_METHOD_FUNC(ary_length), 0},
        {"size", KX_METHOD_FUNC(ary_length), 0},
        {"empty?", KX_METHOD_FUNC(ary_empty_p), 0},
        {"to_a", KX_METHOD_FUNC(ary_to_a), 0},
        {"to_ary", KX_METHOD_FUNC(ary_to_ary_m), 0},
        {"+", KX_METHOD_FUNC(ary_plus), 1},
        {"-", KX_METHOD_FUNC(ary_diff), 1},
        {"*", KX_METHOD_FUNC(ary_times), 1},
        {"&", KX_METHOD_FUNC(ary_and), 1},
        {"|", KX_METHOD_FUNC(ary_or), 1},
        {"uniq", KX_METHOD_FUNC(ary_uniq), 0},
        {"uniq!", KX_METHOD_FUNC(ary_uniq_bang), 0},
        {"compact", KX_METHOD_FUNC(ary_compact), 0},
        {"compact!", KX_METHOD_FUNC(ary_compact_bang), 0},
        {"flatten", KX_METHOD_FUNC(ary_flatten), -1},
        {"flatten!", KX_METHOD_FUNC(ary_flatten_bang), -1},
        {"reverse", KX_METHOD_FUNC(ary_reverse_copy), 0},
        {"reverse!", KX_METHOD_FUNC(ary_reverse_bang), 0},
        {"sort", KX_METHOD_FUNC(ary_sort), 0},
        {"sort!", KX_METHOD_FUNC(ary_sort_bang_m), 0},

        {"==", KX_METHOD_FUNC(ary_equal), 1},
        {"eql?", KX_METHOD_FUNC(ary_eql), 1},
        {"hash", KX_METHOD_FUNC(ary_hash), 0},
        {"<=>", KX_METHOD_FUNC(ary_cmp), 1},
        {"inspect", KX_METHOD_FUNC(ary_inspect_m), 0},
        {"to_s", KX_METHOD_FUNC(ary_inspect_m), 0},
        {"join", KX_METHOD_FUNC(ary_join_m), -1},
    };
    kx_define_methods(c, ary_methods, std::size(ary_methods));

    init_pack();
}

}  // namespace kx
