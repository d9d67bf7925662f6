// MatchData, the frame-local last match and the globals that read it
// ($~ $& $` $' $+ $1...$9).
#include <cstdlib>
#include <cstring>

#include "kestrin/internal/concat.h"
#include "re/re_internal.h"
#include "string/string_internal.h"
#include "vm/vm_internal.h"

namespace kx {
namespace {

// Gives a MatchData without its match record. match_new or match_init_copy attaches that, and the
// methods reached through get_match raise until then.
VALUE match_alloc(VALUE klass) { return kx_newobj_of(klass, T_MATCH); }

// Copies by length, so NUL bytes in the inspected text survive.
std::string inspect_text(VALUE v) {
    VALUE s = kx_inspect(v);
    return std::string(KSTRING_PTR(s), (size_t)KSTRING_LEN(s));
}

void check_matched(VALUE match) {
    if (!KMATCH(match)->kmatch) kx_raise(kx_eTypeError, "uninitialized Match");
}

// Hands self back so that callers can check and use it in one expression. Script-facing methods go
// through it before they touch regs, which does no checking of its own.
VALUE get_match(VALUE self) {
    if (!KX_TYPE_P(self, T_MATCH)) kx_raise(kx_eTypeError, "wrong argument type (expected MatchData)");
    check_matched(self);
    return self;
}

const OnigRegion &regs(VALUE match) { return KMATCH(match)->kmatch->regs; }

// Byte offsets of group n, clamped to the String as it is now.
bool group_span(VALUE match, int n, long *beg, long *end) {
    const OnigRegion &r = regs(match);
    // A false return leaves *beg and *end untouched; match_pre and match_post count on the zeros
    // they set beforehand.
    if (n < 0 || n >= r.num_regs || r.beg[n] < 0) return false;
    // A group at 4 to 9 in a String now 6 bytes long becomes 4 to 6, so later pointer arithmetic
    // stays inside the text.
    long len = KSTRING_LEN(KMATCH(match)->str);
    *beg = r.beg[n] < len ? (long)r.beg[n] : len;
    *end = r.end[n] < len ? (long)r.end[n] : len;
    return true;
}

// Regions hold byte offsets while begin, end and offset answer in characters: in UTF-8, byte 2
// after one two-byte character is index 1.
long char_pos(VALUE match, long byte) { return char_index_of(KMATCH(match)->str, byte); }

// The group an index argument names: an Integer, or a String or Symbol name.
int group_index(VALUE match, VALUE idx) {
    if (FIXNUM_P(idx)) return (int)FIX2LONG(idx);
    if (SYMBOL_P(idx) || KX_TYPE_P(idx, T_STRING)) return match_backref_number(match, idx);
    return (int)NUM2LONG(idx);
}

// Unlike match_aref, a negative index does not count from the end here. With 3 entries, both -1
// and 3 raise IndexError.
int checked_group(VALUE match, VALUE idx) {
    int n = group_index(match, idx);
    if (n < 0 || n >= regs(match).num_regs) kx_raise(kx_eIndexError, "index %d out of matches", n);
    return n;
}

VALUE match_begin(VALUE self, VALUE idx) {
    get_match(self);
    long b = 0, e = 0;
    // A group that exists but took no part gives nil, while a group that does not exist has
    // already raised.
    if (!group_span(self, checked_group(self, idx), &b, &e)) return Qnil;
    return LONG2NUM(char_pos(self, b));
}

VALUE match_end(VALUE self, VALUE idx) {
    get_match(self);
    long b = 0, e = 0;
    if (!group_span(self, checked_group(self, idx), &b, &e)) return Qnil;
    return LONG2NUM(char_pos(self, e));
}

VALUE match_offset(VALUE self, VALUE idx) {
    get_match(self);
    long b = 0, e = 0;
    if (!group_span(self, checked_group(self, idx), &b, &e)) return kx_assoc_new(Qnil, Qnil);
    return kx_assoc_new(LONG2NUM(char_pos(self, b)), LONG2NUM(char_pos(self, e)));
}

// Counts the whole match too, so a pattern with 2 groups answers 3.
VALUE match_size(VALUE self) { return INT2FIX(regs(get_match(self)).num_regs); }

VALUE match_to_a(VALUE self) {
    get_match(self);
    int n = regs(self).num_regs;
    VALUE ary = kx_ary_new2(n);
    for (int i = 0; i < n; i++) kx_ary_push(ary, match_group(self, i));
    return ary;
}

VALUE match_captures(VALUE self) {
    get_match(self);
    int n = regs(self).num_regs;
    VALUE ary = kx_ary_new2(n);
    // Starts at 1 to leave out the whole match. A group that took no part still fills its place
    // with nil, so positions keep matching group numbers.
    for (int i = 1; i < n; i++) kx_ary_push(ary, match_group(self, i));
    return ary;
}

VALUE match_aref(int argc, const VALUE *argv, VALUE self) {
    get_match(self);
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    // Start-with-length and range forms are handed to the Array of all groups, which already knows
    // their rules. argc tells the call how many of the two passed values count.
    if (argc == 2 || KX_TYPE_P(argv[0], T_STRUCT) || kx_obj_is_kind_of(argv[0], kx_cRange) == Qtrue)
        return kx_funcall(match_to_a(self), kx_intern("[]"), argc, argc > 0 ? argv[0] : Qnil,
                          argc > 1 ? argv[1] : Qnil);
    VALUE idx = argv[0];
    // An unknown name raises IndexError, whereas a number out of range below gives nil.
    if (SYMBOL_P(idx) || KX_TYPE_P(idx, T_STRING)) return match_group(self, match_backref_number(self, idx));
    long n = NUM2LONG(idx);
    // Negative numbers count from the end: with 3 entries -1 becomes 2, while -4 becomes -1 and
    // gives nil.
    if (n < 0) n += regs(self).num_regs;
    if (n < 0 || n >= regs(self).num_regs) return Qnil;
    return match_group(self, (int)n);
}

VALUE match_values_at(int argc, const VALUE *argv, VALUE self) {
    VALUE ary = kx_ary_new2(argc);
    for (int i = 0; i < argc; i++) kx_ary_push(ary, match_aref(1, &argv[i], self));
    return ary;
}

// Takes the bytes before the match. For "hello" matched at 1 to 3 this is "h", and match_post
// gives "lo". If the whole match has no span, b stays 0 and the result is empty.
VALUE match_pre(VALUE self) {
    get_match(self);
    long b = 0, e = 0;
    group_span(self, 0, &b, &e);
    return str_like(KMATCH(self)->str, KSTRING_PTR(KMATCH(self)->str), b);
}

VALUE match_post(VALUE self) {
    get_match(self);
    long b = 0, e = 0;
    group_span(self, 0, &b, &e);
    VALUE str = KMATCH(self)->str;
    return str_like(str, KSTRING_PTR(str) + e, KSTRING_LEN(str) - e);
}

VALUE match_to_s(VALUE self) {
    VALUE s = match_group(get_match(self), 0);
    return NIL_P(s) ? kx_str_new(nullptr, 0) : s;
}

VALUE match_string(VALUE self) {
    VALUE str = KMATCH(get_match(self))->str;
    // Callers get a frozen String, so they cannot shift the text under the stored offsets.
    return OBJ_FROZEN(str) ? str : kx_str_new_frozen(str);
}

VALUE match_regexp(VALUE self) { return KMATCH(get_match(self))->regexp; }

// Name of each group number, "" for an unnamed one.
std::vector<std::string> group_names(VALUE match) {
    // One entry for each group including the whole match, so the vector is indexed directly by
    // group number.
    std::vector<std::string> names(regs(match).num_regs);
    re_pattern_buffer *reg = KREGEXP(KMATCH(match)->regexp)->ptr;
    uint32_t count = 0, entry = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMEENTRYSIZE, &entry);
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < count; i++) {
        int num = (table[i * entry] << 8) | table[i * entry + 1];
        // The names come from the Regexp and the size from the region, so a number beyond the
        // region is skipped rather than written out of bounds.
        if (num < (int)names.size()) names[num] = reinterpret_cast<const char *>(table + i * entry + 2);
    }
    return names;
}

VALUE match_names(VALUE self) { return kx_funcall(KMATCH(get_match(self))->regexp, kx_intern("names"), 0); }

VALUE match_inspect(VALUE self) {
    // Works without get_match, so inspecting an unfilled object describes it instead of raising.
    if (!KMATCH(self)->kmatch) return kx_str_new_cstr("#<MatchData:uninitialized>");
    std::vector<std::string> names = group_names(self);
    std::string out = "#<MatchData";
    for (int i = 0; i < regs(self).num_regs; i++) {
        // Named groups are labelled by name and others by number, giving for example #<MatchData
        // "ab" 1:"a" 2:nil>.
        if (i > 0) out += concat({" ", names[i].empty() ? std::to_string(i) : names[i], ":"});
        else out += " ";
        VALUE g = match_group(self, i);
        if (NIL_P(g)) out += "nil";
        else out += inspect_text(g);
    }
    out += ">";
    return kx_str_new(out.data(), (long)out.size());
}

// Two matches are equal when text, Regexp and every offset agree. An object without a match record
// equals only itself. The counts are compared before the loop, since it indexes both regions with
// one bound.
VALUE match_eq(VALUE self, VALUE other) {
    if (self == other) return Qtrue;
    if (!KX_TYPE_P(other, T_MATCH) || !KMATCH(self)->kmatch || !KMATCH(other)->kmatch) return Qfalse;
    if (!KTEST(kx_str_equal(KMATCH(self)->str, KMATCH(other)->str))) return Qfalse;
    if (!KTEST(kx_funcall(KMATCH(self)->regexp, kx_intern("=="), 1, KMATCH(other)->regexp))) return Qfalse;
    const OnigRegion &a = regs(self), &b = regs(other);
    if (a.num_regs != b.num_regs) return Qfalse;
    for (int i = 0; i < a.num_regs; i++)
        if (a.beg[i] != b.beg[i] || a.end[i] != b.end[i]) return Qfalse;
    return Qtrue;
}

VALUE match_init_copy(VALUE self, VALUE orig) {
    get_match(orig);
    // A target that already has a record keeps it, and its arrays are reused by the copy below.
    if (!KMATCH(self)->kmatch) {
        auto *km = static_cast<struct kmatch *>(kestrin_xmalloc(sizeof(struct kmatch)));
        std::memset(km, 0, sizeof *km);
        // Needed before the copy, which reallocates whatever beg and end point at.
        onig_region_init(&km->regs);
        KMATCH(self)->kmatch = km;
    }
    // The offsets are duplicated so that each object owns its arrays; the text and the Regexp are
    // shared.
    onig_region_copy(&KMATCH(self)->kmatch->regs, &regs(orig));
    KMATCH(self)->str = KMATCH(orig)->str;
    KMATCH(self)->regexp = KMATCH(orig)->regexp;
    return self;
}

// ---- the globals ---------------------------------------------------------------
VALUE last_match_getter(ID, void *) { return kx_backref_get(); }
// Accepts nil, which clears the last match, and refuses anything else that is not a MatchData.
// This is the one match global a script may assign.
void last_match_setter(VALUE val, ID, void *) {
    if (!NIL_P(val) && !KX_TYPE_P(val, T_MATCH)) kx_raise(kx_eTypeError, "wrong argument type (expected MatchData)");
    kx_backref_set(val);
}
VALUE whole_getter(ID, void *) { return kx_reg_last_match(kx_backref_get()); }
VALUE pre_getter(ID, void *) {
    VALUE m = kx_backref_get();
    return NIL_P(m) ? Qnil : match_pre(m);
}
VALUE post_getter(ID, void *) {
    VALUE m = kx_backref_get();
    return NIL_P(m) ? Qnil : match_post(m);
}
VALUE last_group_getter(ID, void *) {
    VALUE m = kx_backref_get();
    if (NIL_P(m)) return Qnil;
    // Searches from the highest group down and stops before 0, so the whole match is not an
    // answer. If groups 1 and 2 took part and 3 did not, the result is group 2.
    for (int i = regs(m).num_regs - 1; i > 0; i--)
        if (regs(m).beg[i] >= 0) return match_group(m, i);
    return Qnil;
}
VALUE nth_getter(ID id, void *) {
    const char *name = kx_id2name(id);
    // The number is read from the variable's own name: skipping the dollar sign turns $3 into 3.
    // One getter can therefore serve all nine variables.
    return kx_reg_nth_match(std::atoi(name + 1), kx_backref_get());
}
void readonly_setter(VALUE, ID id, void *) { kx_raise(kx_eNameError, "Can't set variable %s", kx_id2name(id)); }

}  // namespace

VALUE match_new(VALUE re, VALUE str, const OnigRegion *region) {
    // The match keeps the text as it was matched, whatever later happens to str.
    str = kx_str_new_frozen(str);
    VALUE m = match_alloc(kx_cMatch);
    auto *km = static_cast<struct kmatch *>(kestrin_xmalloc(sizeof(struct kmatch)));
    std::memset(km, 0, sizeof *km);
    onig_region_init(&km->regs);
    // Attached before the resize that may raise, so the record already belongs to the object at
    // that point.
    KMATCH(m)->kmatch = km;
    KMATCH(m)->str = str;
    KMATCH(m)->regexp = re;
    // Sized here because onig_region_copy reports no failure. Once this succeeds, the copy has the
    // room it needs.
    if (onig_region_resize(&km->regs, region->num_regs) != ONIG_NORMAL) kx_raise(kx_eNoMemError, "failed to allocate memory");
    onig_region_copy(&km->regs, region);
    return m;
}

// The pointer is borrowed from the match and is good only while that object lives. The match must
// have its record, as nothing is checked here.
const OnigRegion *match_region(VALUE match) { return &regs(match); }

// Gives nil for a group that does not exist or took no part. Negative numbers are not counted from
// the end; kx_reg_nth_match does that before calling.
VALUE match_group(VALUE match, int nth) {
    long b = 0, e = 0;
    if (!group_span(match, nth, &b, &e)) return Qnil;
    VALUE str = KMATCH(match)->str;
    return str_like(str, KSTRING_PTR(str) + b, e - b);
}

int match_backref_number(VALUE match, VALUE name) {
    VALUE s = SYMBOL_P(name) ? kx_sym_to_s(name) : name;
    re_pattern_buffer *reg = KREGEXP(KMATCH(match)->regexp)->ptr;
    const auto *p = reinterpret_cast<const OnigUChar *>(KSTRING_PTR(s));
    // Passing the region makes a name shared by several groups resolve to the last one that took
    // part.
    int n = reg ? onig_name_to_backref_number(reg, p, p + KSTRING_LEN(s), &regs(match)) : -1;
    if (n < 0) kx_raise(kx_eIndexError, "undefined group name reference: %s", KSTRING_PTR(s));
    return n;
}

void init_match() {
    kx_cMatch = kx_define_class("MatchData", kx_cObject);
    kx_define_alloc_func(kx_cMatch, match_alloc);
    // Scripts cannot call new, so a filled match comes from match_new or by copying one. The
    // allocator stays defined because copying needs it.
    kx_undef_method(kx_singleton_class(kx_cMatch), "new");
    static const kx_method_def methods[] = {
        {"initialize_copy", KX_METHOD_FUNC(match_init_copy), 1},
        {"regexp", KX_METHOD_FUNC(match_regexp), 0},
        {"names", KX_METHOD_FUNC(match_names), 0},
        {"size", KX_METHOD_FUNC(match_size), 0},
        {"length", KX_METHOD_FUNC(match_size), 0},
        {"offset", KX_METHOD_FUNC(match_offset), 1},
        {"begin", KX_METHOD_FUNC(match_begin), 1},
        {"end", KX_METHOD_FUNC(match_end), 1},
        {"to_a", KX_METHOD_FUNC(match_to_a), 0},
        {"captures", KX_METHOD_FUNC(match_captures), 0},
        {"[]", KX_METHOD_FUNC(match_aref), -1},
        {"values_at", KX_METHOD_FUNC(match_values_at), -1},
        {"pre_match", KX_METHOD_FUNC(match_pre), 0},
        {"post_match", KX_METHOD_FUNC(match_post), 0},
        {"to_s", KX_METHOD_FUNC(match_to_s), 0},
        {"string", KX_METHOD_FUNC(match_string), 0},
        {"inspect", KX_METHOD_FUNC(match_inspect), 0},
        {"==", KX_METHOD_FUNC(match_eq), 1},
        {"eql?", KX_METHOD_FUNC(match_eq), 1},
    };
    kx_define_methods(kx_cMatch, methods, std::size(methods));
    kx_define_virtual_variable("$~", last_match_getter, last_match_setter);
    kx_define_virtual_variable("$&", whole_getter, readonly_setter);
    kx_define_virtual_variable("$`", pre_getter, readonly_setter);
    kx_define_virtual_variable("$'", post_getter, readonly_setter);
    kx_define_virtual_variable("$+", last_group_getter, readonly_setter);
    for (int i = 1; i <= 9; i++) {
        // For i = 3 this spells $3 followed by NULs, the form nth_getter later takes apart.
        char name[4] = {'$', (char)('0' + i), 0, 0};
        kx_define_virtual_variable(name, nth_getter, readonly_setter);
    }
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_backref_get(void) { return *backref_slot(); }
void kx_backref_set(VALUE match) { *backref_slot() = match; }
void kx_match_busy(VALUE) {}  // MatchData objects are never reused

VALUE kx_reg_nth_match(int nth, VALUE match) {
    if (NIL_P(match)) return Qnil;
    get_match(match);
    // With 3 entries -1 becomes 2. A number still negative afterwards, such as -4, is turned into
    // nil by match_group.
    if (nth < 0) nth += regs(match).num_regs;
    return match_group(match, nth);
}

VALUE kx_reg_last_match(VALUE match) { return kx_reg_nth_match(0, match); }

}  // extern "C"
