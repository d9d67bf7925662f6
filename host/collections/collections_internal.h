// Helpers shared by Array, Range, Struct and Enumerable.
#ifndef KESTRIN_HOST_COLLECTIONS_COLLECTIONS_INTERNAL_H
#define KESTRIN_HOST_COLLECTIONS_COLLECTIONS_INTERNAL_H

#include <cstdint>
#include <functional>

#include "collections/hash_code.h"
#include "collections/walk.h"
#include "internal.h"

namespace kx KX_HIDDEN {

struct Block;  // vm/vm_internal.h

// ---- Comparison (Comparable and the collection classes) -------------------
// The Comparable module, defined on first use: classes set up before it
// (String, the numbers) may include it early.
VALUE comparable_module();

// ArgumentError "comparison of X with Y failed": X's class name, Y's class
// name or, for an immediate, its inspect text.
[[noreturn]] void cmperr(VALUE x, VALUE y);

// A <=> result as -1, 0 or 1 (nil raises cmperr(a, b)).
int cmpint(VALUE result, VALUE a, VALUE b);

// a <=> b as -1, 0 or 1.  [raises: cmperr when incomparable; anything <=> raises]
int compare(VALUE a, VALUE b);

// Two Fixnums' order as -1, 0 or 1: by value, not by word (a negative
// Fixnum's word is the larger unsigned).
inline int fixnum_compare(VALUE a, VALUE b) {
    long x = FIX2LONG(a), y = FIX2LONG(b);
    return (x > y) - (x < y);
}

// The Enumerable module, defined on first use: classes set up before it
// (Array, Hash, Range, Struct) include it early.
VALUE enumerable_module();



// obj as an Array: itself, or its to_ary.  [raises: TypeError "can't convert X into Array"]
VALUE ary_convert(VALUE obj);

// A hidden Array holding a copy of ary's elements.
VALUE ary_hidden_copy(VALUE ary);

// Replaces ary's elements by those of src.  [raises: frozen]
void ary_replace(VALUE ary, VALUE src);

// Sorts the elements of a hidden Array in place with cmp (<0, 0, >0).  A
// comparison may raise or be inconsistent: the Array always holds every
// element, and nothing is read out of bounds.
void sort_values(VALUE tmp, const std::function<int(VALUE, VALUE)> &cmp);

// Default element order: a <=> b, and a block's (a, b) answer.
int sort_by_cmp(VALUE a, VALUE b);
int sort_by_block(const Block *blk, VALUE a, VALUE b);

// The block given to the running method, or nullptr (also outside any method).
const Block *current_block();
// The same, required.  [raises: LocalJumpError "no block given"]
const Block *need_block();

// Yielded values as one: nil, the value, or an Array of them.
VALUE values_pack(int argc, const VALUE *argv);

// Calls obj.each, running fn for every yielded value list.
void each_values(VALUE obj, const std::function<void(int, const VALUE *)> &fn);

// The first n values obj.each yields, as an Array (fewer when it ends
// first): each is left as soon as n are in.
// [raises: TypeError "wrong argument type X (must respond to :each)"]
VALUE take_values(VALUE obj, long n);

// ary.zip(*others): an argument that is not an Array is asked only for as
// many values as ary has.
VALUE ary_zip(int argc, const VALUE *argv, VALUE ary);

// Enumerable methods that Range reuses.
VALUE enum_first(int argc, const VALUE *argv, VALUE obj);
VALUE enum_min(VALUE obj);
VALUE enum_max(VALUE obj);
VALUE enum_include(VALUE obj, VALUE val);

}  // namespace kx

#endif
