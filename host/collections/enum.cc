// Enumerable: collection methods over the receiver's each.
//
// Each method runs each with a native block and works on the values it
// yields; the user's block, captured at entry, receives them as each gave
// them.  A method that has its answer ends the iteration early with
// kx_iter_break.
#include "collections/collections_internal.h"
#include "vm/vm_internal.h"

namespace kx {

// The module is made on first use and kept in kx_mEnumerable, so a caller that comes here before
// init_enumerable shares the module that is filled later.
VALUE enumerable_module() {
    if (!kx_mEnumerable) kx_mEnumerable = kx_define_module("Enumerable");
    return kx_mEnumerable;
}

namespace {

ID id_each;

using EachFn = std::function<void(int, const VALUE *)>;

// The bridge from the interpreter's block function to a C++ closure: data is the address of the
// EachFn given to each_with_args. The closure's results travel through its captured variables, so
// the receiver's each sees nil as the block's answer.
VALUE each_trampoline(VALUE, VALUE data, int argc, const VALUE *argv, VALUE) {
    (*reinterpret_cast<const EachFn *>(data))(argc, argv);
    return Qnil;
}

// Passes fn by address, not by copy. The closure and the locals it captures live in the caller's
// frame, so the iteration must be over before that frame ends, and fn must not be kept for a later
// call.
void each_with_args(VALUE obj, int argc, const VALUE *argv, const EachFn &fn) {
    kx_block_call(obj, id_each, argc, argv, each_trampoline, reinterpret_cast<VALUE>(&fn));
}

VALUE yield1(const Block *blk, VALUE v) { return yield_block(blk, 1, &v); }
VALUE yield2(const Block *blk, VALUE a, VALUE b) {
    VALUE args[2] = {a, b};
    return yield_block(blk, 2, args);
}

long to_count(VALUE n, const char *neg_msg) {
    long v = NUM2LONG(n);
    if (v < 0) kx_raise(kx_eArgError, "%s", neg_msg);
    return v;
}

// ---- Collecting -----------------------------------------------------------

VALUE enum_to_a(int argc, const VALUE *argv, VALUE obj) {
    VALUE result = kx_ary_new();
    // Extra arguments go on to the receiver's each. Values yielded together become one element:
    // yielding 1 and 2 adds [1, 2], and yielding nothing adds nil.
    each_with_args(obj, argc, argv, [&](int n, const VALUE *v) { kx_ary_push(result, values_pack(n, v)); });
    return result;
}

VALUE enum_collect(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    VALUE result = kx_ary_new();
    each_values(obj, [&](int n, const VALUE *v) { kx_ary_push(result, yield_block(blk, n, v)); });
    return result;
}

VALUE enum_flat_map(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    VALUE result = kx_ary_new();
    each_values(obj, [&](int n, const VALUE *v) {
        VALUE r = yield_block(blk, n, v);
        // A nil here means that r is no Array and does not convert to one, so r itself is pushed.
        // Otherwise its elements are appended, one level deep: an answer of [1, [2]] adds 1 and
        // [2].
        VALUE sub = kx_check_array_type(r);
        if (NIL_P(sub)) kx_ary_push(result, r);
        else kx_ary_concat(result, sub);
    });
    return result;
}

VALUE enum_filter(VALUE obj, bool keep) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    VALUE result = kx_ary_new();
    each_values(obj, [&](int n, const VALUE *v) {
        // The comparison needs KTEST to give a plain true or false. With keep false, a block
        // answer of nil gives false == false, so reject keeps the value.
        if (KTEST(yield_block(blk, n, v)) == keep) kx_ary_push(result, values_pack(n, v));
    });
    return result;
}
VALUE enum_select(VALUE obj) { return enum_filter(obj, true); }
VALUE enum_reject(VALUE obj) { return enum_filter(obj, false); }

VALUE enum_partition(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    VALUE yes = kx_ary_new(), no = kx_ary_new();
    each_values(obj, [&](int n, const VALUE *v) {
        kx_ary_push(KTEST(yield_block(blk, n, v)) ? yes : no, values_pack(n, v));
    });
    return kx_assoc_new(yes, no);
}

VALUE enum_group_by(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    VALUE groups = kx_hash_new();
    each_values(obj, [&](int n, const VALUE *v) {
        VALUE key = yield_block(blk, n, v);
        // Qundef as the fallback tells a new key from a stored one. The new array goes into the
        // hash before its first value is pushed, and later values with an equal key find that same
        // array and extend it. For 1, 2, 3 with the remainder by 2 as the key, the groups are
        // 1=>[1, 3] and 0=>[2].
        VALUE group = kx_hash_lookup2(groups, key, Qundef);
        if (group == Qundef) {
            group = kx_ary_new();
            kx_hash_aset(groups, key, group);
        }
        kx_ary_push(group, values_pack(n, v));
    });
    return groups;
}

VALUE enum_zip(int argc, const VALUE *argv, VALUE obj) {
    RootedValues others;
    // The arguments are examined before the receiver's each is run, so a switch to ary_zip partway
    // through the list has taken nothing from the receiver yet.
    for (int i = 0; i < argc; i++) {
        VALUE o = kx_check_array_type(argv[i]);
        // An argument that is not an Array may be endless: once the receiver's
        // values are all in, it is asked only for as many.
        if (NIL_P(o)) return ary_zip(argc, argv, enum_to_a(0, nullptr, obj));
        others.v.push_back(o);
    }
    const Block *blk = current_block();
    VALUE result = blk ? Qnil : kx_ary_new();
    long idx = 0;
    each_values(obj, [&](int n, const VALUE *v) {
        // The receiver's value comes first, then element idx of the arguments in turn, hence argc
        // + 1. A receiver of 1, 2 with [3, 4] gives [1, 3] and then [2, 4].
        VALUE tuple = kx_ary_new2(argc + 1);
        kx_ary_push(tuple, values_pack(n, v));
        for (VALUE o : others.v) kx_ary_push(tuple, kx_ary_entry(o, idx));
        idx++;
        if (blk) yield1(blk, tuple);
        else kx_ary_push(result, tuple);
    });
    return result;
}

// ---- Searching ------------------------------------------------------------

VALUE enum_find(int argc, const VALUE *argv, VALUE obj) {
    VALUE ifnone;
    kx_scan_args(argc, argv, "01", &ifnone);
    KX_RETURN_ENUMERATOR(obj, argc, argv);
    const Block *blk = need_block();
    // Qundef, not nil, marks that nothing has matched, so a matching nil is returned as found and
    // does not set off ifnone.
    VALUE found = Qundef;
    each_values(obj, [&](int n, const VALUE *v) {
        if (!KTEST(yield_block(blk, n, v))) return;
        found = values_pack(n, v);
        kx_iter_break();
    });
    if (found != Qundef) return found;
    // ifnone is something to call, not a value to return: it runs after a search without a match,
    // and its result becomes the answer.
    return NIL_P(ifnone) ? Qnil : kx_funcall(ifnone, kx_intern("call"), 0);
}

VALUE enum_find_index(int argc, const VALUE *argv, VALUE obj) {
    VALUE target;
    kx_scan_args(argc, argv, "01", &target);
    // Tests argc, not target, so that find_index(nil) searches for nil instead of being taken for
    // the form with a block.
    if (argc == 0) KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = argc == 0 ? need_block() : nullptr;
    long idx = 0;
    VALUE found = Qnil;
    each_values(obj, [&](int n, const VALUE *v) {
        bool hit = blk ? KTEST(yield_block(blk, n, v)) : KTEST(kx_equal(values_pack(n, v), target));
        if (hit) {
            found = LONG2NUM(idx);
            kx_iter_break();
        }
        idx++;
    });
    return found;
}

VALUE enum_count(int argc, const VALUE *argv, VALUE obj) {
    VALUE target;
    kx_scan_args(argc, argv, "01", &target);
    // An argument takes precedence, and a block given with it is not looked at. With neither, the
    // values are simply counted.
    const Block *blk = argc == 0 ? current_block() : nullptr;
    long count = 0;
    each_values(obj, [&](int n, const VALUE *v) {
        if (argc == 1) count += KTEST(kx_equal(values_pack(n, v), target));
        else if (blk) count += KTEST(yield_block(blk, n, v));
        else count++;
    });
    return LONG2NUM(count);
}

// all?, any?, none? and one? over the block's answers, or the values
// themselves without one.  Stops as soon as the answer is known.
enum class Quantifier { All, Any, None, One };

VALUE enum_quantify(VALUE obj, Quantifier q) {
    const Block *blk = current_block();
    // hits decides one?, while the other three are answered by settled. With one? over true,
    // false, true the third value makes hits 2 and ends the walk; a single hit can be confirmed
    // only when the iteration is over.
    long hits = 0;
    bool settled = false;
    each_values(obj, [&](int n, const VALUE *v) {
        bool t = blk ? KTEST(yield_block(blk, n, v)) : KTEST(values_pack(n, v));
        hits += t;
        settled = (q == Quantifier::All && !t) || (q == Quantifier::Any && t) ||
                  (q == Quantifier::None && t) || (q == Quantifier::One && hits > 1);
        if (settled) kx_iter_break();
    });
    // If the receiver yields nothing, settled stays false and hits stays 0: all? and none? are
    // then true, any? and one? false.
    switch (q) {
    case Quantifier::All: return settled ? Qfalse : Qtrue;
    case Quantifier::Any: return settled ? Qtrue : Qfalse;
    case Quantifier::None: return settled ? Qfalse : Qtrue;
    case Quantifier::One: return hits == 1 ? Qtrue : Qfalse;
    }
    return Qnil;
}
VALUE enum_all_p(VALUE obj) { return enum_quantify(obj, Quantifier::All); }
VALUE enum_any_p(VALUE obj) { return enum_quantify(obj, Quantifier::Any); }
VALUE enum_none_p(VALUE obj) { return enum_quantify(obj, Quantifier::None); }
VALUE enum_one_p(VALUE obj) { return enum_quantify(obj, Quantifier::One); }

// ---- Folding --------------------------------------------------------------

VALUE enum_inject(int argc, const VALUE *argv, VALUE obj) {
    VALUE init, op;
    kx_scan_args(argc, argv, "02", &init, &op);
    VALUE acc = Qundef;
    ID op_id = 0;
    const Block *blk = nullptr;
    // inject(10, :+) gives both the start and the operator, and a block is not looked at. A single
    // argument is the operator's name when there is no block, and the starting value when there is
    // one.
    if (argc == 2) {
        acc = init;
        op_id = kx_to_id(op);
    }
    else if (argc == 1 && !kx_block_given_p()) {
        op_id = kx_to_id(init);
    }
    else {
        if (argc == 1) acc = init;
        blk = need_block();
    }
    each_values(obj, [&](int n, const VALUE *v) {
        VALUE i = values_pack(n, v);
        // Without a starting value the first value becomes the accumulator and nothing is called
        // for it: inject(:+) over 1, 2, 3 goes 1, 3, 6. An op_id of 0 selects the block.
        if (acc == Qundef) acc = i;
        else acc = op_id ? kx_funcall(acc, op_id, 1, i) : yield2(blk, acc, i);
    });
    return acc == Qundef ? Qnil : acc;
}

VALUE enum_each_with_index(int argc, const VALUE *argv, VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, argc, argv);
    const Block *blk = need_block();
    long idx = 0;
    // The arguments are for the receiver's each, not for the block. Packing the values first makes
    // sure that the block gets exactly two arguments, the item and its index from 0 up.
    each_with_args(obj, argc, argv, [&](int n, const VALUE *v) { yield2(blk, values_pack(n, v), LONG2NUM(idx++)); });
    return obj;
}

VALUE enum_each_with_object(VALUE obj, VALUE memo) {
    KX_RETURN_ENUMERATOR(obj, 1, &memo);
    const Block *blk = need_block();
    // The same memo object is passed each time and the block's answer is dropped, so a result
    // builds up only through changes made to memo itself.
    each_values(obj, [&](int n, const VALUE *v) { yield2(blk, values_pack(n, v), memo); });
    return memo;
}

// The values of each, n times over (nil: for ever); each runs once, its
// values kept for the rounds after the first.
VALUE enum_cycle(int argc, const VALUE *argv, VALUE obj) {
    VALUE nv;
    kx_scan_args(argc, argv, "01", &nv);
    KX_RETURN_ENUMERATOR(obj, argc, argv);
    const Block *blk = need_block();
    long rounds = NIL_P(nv) ? -1 : NUM2LONG(nv);
    if (rounds == 0 || rounds < -1) return Qnil;
    VALUE seen = kx_ary_new();
    each_values(obj, [&](int n, const VALUE *v) {
        VALUE i = values_pack(n, v);
        kx_ary_push(seen, i);
        yield1(blk, i);
    });
    // The walk above was the first round, so the count is lowered before it is tested: cycle(3)
    // enters the loop with 2 and then 1, three rounds in all. The length test keeps an endless
    // cycle over an empty receiver from spinning.
    while (KARRAY_LEN(seen) > 0 && (rounds < 0 || --rounds > 0))
        for (long i = 0; i < KARRAY_LEN(seen); i++) yield1(blk, KARRAY_PTR(seen)[i]);
    return Qnil;
}

VALUE enum_each_slice(VALUE obj, VALUE size) {
    long n = NUM2LONG(size);
    // Checked before the enumerator is made, so a bad size raises at once even when no block is
    // given.
    if (n <= 0) kx_raise(kx_eArgError, "invalid slice size");
    KX_RETURN_ENUMERATOR(obj, 1, &size);
    const Block *blk = need_block();
    // n is the caller's bound, not a size: slices grow with what each yields.
    VALUE slice = kx_ary_new();
    each_values(obj, [&](int c, const VALUE *v) {
        kx_ary_push(slice, values_pack(c, v));
        if (KARRAY_LEN(slice) < n) return;
        // The filled slice is detached before the yield, so the block can keep or change it
        // without touching the one being filled.
        VALUE full = slice;
        slice = kx_ary_new();
        yield1(blk, full);
    });
    // What is left over, shorter than n: 1, 2, 3 with size 2 gives [1, 2] and then [3].
    if (KARRAY_LEN(slice) > 0) yield1(blk, slice);
    return Qnil;
}

VALUE enum_each_cons(VALUE obj, VALUE size) {
    long n = NUM2LONG(size);
    if (n <= 0) kx_raise(kx_eArgError, "invalid size");
    KX_RETURN_ENUMERATOR(obj, 1, &size);
    const Block *blk = need_block();
    VALUE window = kx_ary_new();
    each_values(obj, [&](int c, const VALUE *v) {
        // The oldest value leaves before the new one enters, so the window never exceeds n. 1, 2,
        // 3 with size 2 gives [1, 2] and [2, 3]; fewer than n values yield nothing.
        if (KARRAY_LEN(window) == n) kx_ary_shift(window);
        kx_ary_push(window, values_pack(c, v));
        // The block gets a copy, because the window itself changes with the next value.
        if (KARRAY_LEN(window) == n) yield1(blk, kx_ary_dup(window));
    });
    return Qnil;
}

VALUE enum_reverse_each(int argc, const VALUE *argv, VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, argc, argv);
    const Block *blk = need_block();
    // Going backwards needs the last value first, so the whole iteration is stored and has to come
    // to an end.
    VALUE all = enum_to_a(argc, argv, obj);
    for (long i = KARRAY_LEN(all) - 1; i >= 0; i--) yield1(blk, KARRAY_PTR(all)[i]);
    return obj;
}

// ---- Slicing --------------------------------------------------------------

VALUE enum_take(VALUE obj, VALUE nv) { return take_values(obj, to_count(nv, "attempt to take negative size")); }

VALUE enum_take_while(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    VALUE result = kx_ary_new();
    each_values(obj, [&](int n, const VALUE *v) {
        // The break leaves the closure, so the refused value does not reach the push below.
        if (!KTEST(yield_block(blk, n, v))) kx_iter_break();
        kx_ary_push(result, values_pack(n, v));
    });
    return result;
}

VALUE enum_drop(VALUE obj, VALUE nv) {
    long skip = to_count(nv, "attempt to drop negative size");
    VALUE result = kx_ary_new();
    each_values(obj, [&](int n, const VALUE *v) {
        if (skip > 0) skip--;
        else kx_ary_push(result, values_pack(n, v));
    });
    return result;
}

VALUE enum_drop_while(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    VALUE result = kx_ary_new();
    bool dropping = true;
    each_values(obj, [&](int n, const VALUE *v) {
        // Once dropping is false the block is no longer called, so later values are kept even if
        // it would accept them. The value that ends the dropping is kept too: 1, 5, 2 with a test
        // for less than 3 gives [5, 2].
        if (dropping && KTEST(yield_block(blk, n, v))) return;
        dropping = false;
        kx_ary_push(result, values_pack(n, v));
    });
    return result;
}

// ---- Ordering -------------------------------------------------------------

// The extreme value: `sign` -1 for the least, 1 for the greatest.
VALUE enum_extreme(VALUE obj, int sign) {
    const Block *blk = current_block();
    VALUE memo = Qundef;
    each_values(obj, [&](int n, const VALUE *v) {
        VALUE i = values_pack(n, v);
        // Multiplying by sign lets one test serve both searches. For the least, 1 against a memo
        // of 3 compares as negative, times -1 is positive, and 1 takes over. Equal values give 0,
        // so the first of them stays.
        if (memo == Qundef) memo = i;
        else if ((blk ? sort_by_block(blk, i, memo) : compare(i, memo)) * sign > 0) memo = i;
    });
    return memo == Qundef ? Qnil : memo;
}

// The least and the greatest together, in one pass: [nil, nil] when empty.
VALUE enum_minmax(VALUE obj) {
    const Block *blk = current_block();
    auto order = [&](VALUE a, VALUE b) { return blk ? sort_by_block(blk, a, b) : compare(a, b); };
    VALUE least = Qundef, greatest = Qundef;
    each_values(obj, [&](int n, const VALUE *v) {
        VALUE i = values_pack(n, v);
        if (least == Qundef) {
            least = greatest = i;
            return;
        }
        if (order(i, least) < 0) least = i;
        if (order(i, greatest) > 0) greatest = i;
    });
    return least == Qundef ? kx_assoc_new(Qnil, Qnil) : kx_assoc_new(least, greatest);
}

VALUE enum_extreme_by(VALUE obj, int sign) {
    const Block *blk = need_block();
    VALUE memo = Qundef, memo_key = Qnil;
    each_values(obj, [&](int n, const VALUE *v) {
        // The best key is kept beside its value, so the block runs once per value and not once per
        // comparison.
        VALUE key = yield_block(blk, n, v);
        if (memo == Qundef || compare(key, memo_key) * sign > 0) {
            memo = values_pack(n, v);
            memo_key = key;
        }
    });
    return memo == Qundef ? Qnil : memo;
}
VALUE enum_min_by(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    return enum_extreme_by(obj, -1);
}
VALUE enum_max_by(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    return enum_extreme_by(obj, 1);
}

VALUE enum_minmax_by(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    VALUE least = Qundef, greatest = Qnil, least_key = Qnil, greatest_key = Qnil;
    each_values(obj, [&](int n, const VALUE *v) {
        VALUE key = yield_block(blk, n, v), i = values_pack(n, v);
        if (least == Qundef) {
            least = greatest = i;
            least_key = greatest_key = key;
            return;
        }
        if (compare(key, least_key) < 0) least = i, least_key = key;
        if (compare(key, greatest_key) > 0) greatest = i, greatest_key = key;
    });
    return least == Qundef ? kx_assoc_new(Qnil, Qnil) : kx_assoc_new(least, greatest);
}

// Sorts the new array from enum_to_a in place, which leaves the receiver as it was.
VALUE enum_sort(VALUE obj) { return kx_ary_sort_bang(enum_to_a(0, nullptr, obj)); }

VALUE enum_sort_by(VALUE obj) {
    KX_RETURN_ENUMERATOR(obj, 0, nullptr);
    const Block *blk = need_block();
    // Holds [key, value] pairs, so the block runs once per value. The sort compares slot 0 and the
    // last loop takes slot 1; the values themselves need not be comparable.
    VALUE pairs = kx_ary_tmp_new(0);
    each_values(obj, [&](int n, const VALUE *v) {
        VALUE key = yield_block(blk, n, v);
        kx_ary_push(pairs, kx_assoc_new(key, values_pack(n, v)));
    });
    sort_values(pairs, [](VALUE a, VALUE b) { return compare(KARRAY_PTR(a)[0], KARRAY_PTR(b)[0]); });
    VALUE result = kx_ary_new2(KARRAY_LEN(pairs));
    for (long i = 0; i < KARRAY_LEN(pairs); i++) kx_ary_push(result, KARRAY_PTR(KARRAY_PTR(pairs)[i])[1]);
    return result;
}

}  // namespace

// ---- Shared with Array, Range and Struct ----------------------------------

VALUE values_pack(int argc, const VALUE *argv) {
    // A lone value is returned as it is, so an element that is already an array is not wrapped in
    // another.
    if (argc == 0) return Qnil;
    if (argc == 1) return argv[0];
    return kx_ary_new4(argc, argv);
}

void each_values(VALUE obj, const std::function<void(int, const VALUE *)> &fn) {
    each_with_args(obj, 0, nullptr, fn);
}

VALUE take_values(VALUE obj, long len) {
    if (!kx_respond_to(obj, id_each))
        kx_raise(kx_eTypeError, "wrong argument type %s (must respond to :each)", type_name_of(obj));
    VALUE result = kx_ary_new();
    if (len == 0) return result;
    each_values(obj, [&](int n, const VALUE *v) {
        kx_ary_push(result, values_pack(n, v));
        // Tested after the push, so the walk ends on the last value wanted and an endless each is
        // not asked for one more. This is also why a length of 0 is answered before the walk.
        if (KARRAY_LEN(result) >= len) kx_iter_break();
    });
    return result;
}

VALUE enum_first(int argc, const VALUE *argv, VALUE obj) {
    VALUE nv;
    kx_scan_args(argc, argv, "01", &nv);
    // first(1) gives an array by way of enum_take, negative counts refused, while a bare first
    // gives the value itself, or nil if there is none.
    if (argc == 1) return enum_take(obj, nv);
    VALUE first = Qnil;
    each_values(obj, [&](int n, const VALUE *v) {
        first = values_pack(n, v);
        kx_iter_break();
    });
    return first;
}

VALUE enum_min(VALUE obj) { return enum_extreme(obj, -1); }
VALUE enum_max(VALUE obj) { return enum_extreme(obj, 1); }

VALUE enum_include(VALUE obj, VALUE val) {
    bool found = false;
    each_values(obj, [&](int n, const VALUE *v) {
        if (!KTEST(kx_equal(values_pack(n, v), val))) return;
        found = true;
        kx_iter_break();
    });
    return found ? Qtrue : Qfalse;
}

void init_enumerable() {
    id_each = kx_intern("each");
    // Enumerator and Hash read kx_mEnumerable directly when they include it, so the module has to
    // exist before init_enumerator and init_hash run.
    VALUE m = enumerable_module();
    // The number is the arity. Functions with -1 take argc, argv and then the receiver; the others
    // take the receiver followed by that many arguments. Number and signature must be changed
    // together.
    static const kx_method_def enum_methods[] = {
        {"to_a", KX_METHOD_FUNC(enum_to_a), -1},
        {"entries", KX_METHOD_FUNC(enum_to_a), -1},
        {"map", KX_METHOD_FUNC(enum_collect), 0},
        {"collect", KX_METHOD_FUNC(enum_collect), 0},
        {"flat_map", KX_METHOD_FUNC(enum_flat_map), 0},
        {"collect_concat", KX_METHOD_FUNC(enum_flat_map), 0},
        {"select", KX_METHOD_FUNC(enum_select), 0},
        {"find_all", KX_METHOD_FUNC(enum_select), 0},
        {"filter", KX_METHOD_FUNC(enum_select), 0},
        {"reject", KX_METHOD_FUNC(enum_reject), 0},
        {"partition", KX_METHOD_FUNC(enum_partition), 0},
        {"group_by", KX_METHOD_FUNC(enum_group_by), 0},
        {"zip", KX_METHOD_FUNC(enum_zip), -1},
        {"find", KX_METHOD_FUNC(enum_find), -1},
        {"detect", KX_METHOD_FUNC(enum_find), -1},
        {"find_index", KX_METHOD_FUNC(enum_find_index), -1},
        {"include?", KX_METHOD_FUNC(enum_include), 1},
        {"member?", KX_METHOD_FUNC(enum_include), 1},
        {"count", KX_METHOD_FUNC(enum_count), -1},
        {"all?", KX_METHOD_FUNC(enum_all_p), 0},
        {"any?", KX_METHOD_FUNC(enum_any_p), 0},
        {"none?", KX_METHOD_FUNC(enum_none_p), 0},
        {"one?", KX_METHOD_FUNC(enum_one_p), 0},
        {"inject", KX_METHOD_FUNC(enum_inject), -1},
        {"reduce", KX_METHOD_FUNC(enum_inject), -1},
        {"each_with_index", KX_METHOD_FUNC(enum_each_with_index), -1},
        {"each_with_object", KX_METHOD_FUNC(enum_each_with_object), 1},
        {"cycle", KX_METHOD_FUNC(enum_cycle), -1},
        {"each_slice", KX_METHOD_FUNC(enum_each_slice), 1},
        {"each_cons", KX_METHOD_FUNC(enum_each_cons), 1},
        {"reverse_each", KX_METHOD_FUNC(enum_reverse_each), -1},
        {"first", KX_METHOD_FUNC(enum_first), -1},
        {"take", KX_METHOD_FUNC(enum_take), 1},
        {"take_while", KX_METHOD_FUNC(enum_take_while), 0},
        {"drop", KX_METHOD_FUNC(enum_drop), 1},
        {"drop_while", KX_METHOD_FUNC(enum_drop_while), 0},
        {"min", KX_METHOD_FUNC(enum_min), 0},
        {"max", KX_METHOD_FUNC(enum_max), 0},
        {"min_by", KX_METHOD_FUNC(enum_min_by), 0},
        {"max_by", KX_METHOD_FUNC(enum_max_by), 0},
        {"minmax", KX_METHOD_FUNC(enum_minmax), 0},
        {"minmax_by", KX_METHOD_FUNC(enum_minmax_by), 0},
        {"sort", KX_METHOD_FUNC(enum_sort), 0},
        {"sort_by", KX_METHOD_FUNC(enum_sort_by), 0},
    };
    kx_define_methods(m, enum_methods, std::size(enum_methods));
}

}  // namespace kx
