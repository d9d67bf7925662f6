// StringScanner: a byte cursor over a script's String, advanced by anchored
// or searching matches, with the registers of the last match.
#include <cstring>
#include <iterator>

#include "kestrin.h"

namespace {

// Walks a String from front to back for scripts by matching patterns at or after a byte position.
// The state is one Prober per object: the String, the cursor, and the place and registers of the
// last match. The scanning methods choose flags for do_scan, while getch and get_byte go through
// take; both record a match in the same form, so the methods that report on it work after either.
// The String is shared with the script, which may shorten it at any time, so positions are
// compared with its present length before bytes are read.
VALUE cScanner, eScanError;
ID id_byteslice;

// While this bit is clear, prev and regs are leftovers of an earlier match, and the methods that
// report on a match return nil.
constexpr unsigned long MATCHED = 1;

struct Prober {
    unsigned long flags;
    // The script's own String, not a copy; nil until initialize or string= sets it.
    VALUE str;
    long prev;  // where the last successful match began
    long curr;  // the scan position
    OnigRegion regs;  // offsets relative to prev
};

void prober_mark(void *p) { kx_gc_mark(static_cast<Prober *>(p)->str); }

void prober_free(void *p) {
    Prober *s = static_cast<Prober *>(p);
    // The 0 frees the arrays inside the region but not the region itself, which is part of the
    // Prober and goes with it in the next line.
    onig_region_free(&s->regs, 0);
    kestrin_xfree(s);
}

size_t prober_memsize(const void *p) {
    if (!p) return 0;
    const Prober *s = static_cast<const Prober *>(p);
    // onig_region_memsize already counts the region structure, so its size is taken off the Prober
    // to avoid counting it twice.
    return sizeof(Prober) - sizeof(OnigRegion) + onig_region_memsize(&s->regs);
}

const kx_data_type_t prober_type = {"StringScanner", {prober_mark, prober_free, prober_memsize, {}}, nullptr, nullptr};

VALUE prober_alloc(VALUE klass) {
    Prober *s = static_cast<Prober *>(kestrin_xmalloc(sizeof(Prober)));
    std::memset(s, 0, sizeof(Prober));
    onig_region_init(&s->regs);
    // The zero left by memset is not nil. Set before the object exists, so that the collector and
    // get find a proper "no String yet" value.
    s->str = Qnil;
    return kx_data_typed_object_alloc(klass, s, &prober_type);
}

// Checks the type but accepts an object without a String, for the methods that set one, copy one
// or describe the scanner.
Prober *get_raw(VALUE self) { return static_cast<Prober *>(kx_check_typeddata(self, &prober_type)); }

Prober *get(VALUE self) {
    Prober *s = get_raw(self);
    if (NIL_P(s->str)) kx_raise(kx_eArgError, "uninitialized StringScanner object");
    return s;
}

long len(const Prober *s) { return KSTRING_LEN(s->str); }
bool eos(const Prober *s) { return s->curr >= len(s); }

// Results carry the encoding and the taint of the scanned String, as a substring taken by the
// script would.
VALUE infected(const Prober *s, VALUE result) {
    kx_enc_copy(result, s->str);
    OBJ_INFECT(result, s->str);
    return result;
}

// Gives nil for a start beyond the String and cuts the end to fit, which matters when the String
// was shortened after the match was recorded. With 4 bytes left, the range 2 to 7 gives bytes 2
// and 3.
VALUE extract_range(const Prober *s, long beg, long end) {
    if (beg > len(s)) return Qnil;
    if (end > len(s)) end = len(s);
    return infected(s, kx_str_new(KSTRING_PTR(s->str) + beg, end - beg));
}

VALUE extract_beg_len(const Prober *s, long beg, long n) {
    if (beg > len(s)) return Qnil;
    if (beg + n > len(s)) n = len(s) - beg;
    return infected(s, kx_str_new(KSTRING_PTR(s->str) + beg, n));
}

VALUE scanner_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE str, dup;
    // The second argument is accepted and has no effect; the String is not duplicated whatever it
    // says.
    kx_scan_args(argc, argv, "11", &str, &dup);
    Prober *s = get_raw(self);
    kx_string_value(&str);
    s->str = str;
    return self;
}

VALUE scanner_init_copy(VALUE self, VALUE orig) {
    if (self == orig) return self;
    Prober *s = get_raw(self), *o = get_raw(orig);
    s->flags = o->flags;
    s->str = o->str;
    s->prev = o->prev;
    s->curr = o->curr;
    // The copy gets its own register arrays, so each scanner can match on and be freed without
    // touching the other. The String stays shared.
    onig_region_copy(&s->regs, &o->regs);
    return self;
}

VALUE scanner_s_must_c_version(VALUE klass) { return klass; }

VALUE scanner_reset(VALUE self) {
    Prober *s = get(self);
    s->curr = 0;
    s->flags &= ~MATCHED;
    return self;
}

VALUE scanner_terminate(VALUE self) {
    Prober *s = get(self);
    s->curr = len(s);
    s->flags &= ~MATCHED;
    return self;
}

VALUE scanner_clear(VALUE self) {
    kx_warning("StringScanner#clear is obsolete; use #terminate instead");
    return scanner_terminate(self);
}

VALUE scanner_get_string(VALUE self) { return get(self)->str; }

VALUE scanner_set_string(VALUE self, VALUE str) {
    // get_raw, because this may give a String to a scanner that has none yet.
    Prober *s = get_raw(self);
    kx_string_value(&str);
    s->str = str;
    s->curr = 0;
    s->flags &= ~MATCHED;
    return str;
}

VALUE scanner_concat(VALUE self, VALUE str) {
    Prober *s = get(self);
    kx_string_value(&str);
    // Appends to the shared String, so the script sees the change in its own variable. Position
    // and last match stay valid, as the existing bytes do not move relative to the start.
    kx_str_append(s->str, str);
    return self;
}

VALUE scanner_get_pos(VALUE self) { return LONG2NUM(get(self)->curr); }

VALUE scanner_set_pos(VALUE self, VALUE v) {
    Prober *s = get(self);
    long i = NUM2LONG(v);
    // Negative positions count from the end: with 10 bytes, -3 becomes 7. The position equal to
    // the length is allowed and means the end.
    if (i < 0) i += len(s);
    if (i < 0 || i > len(s)) kx_raise(kx_eRangeError, "index out of range");
    // The last match stays recorded. Its registers are relative to prev, not to curr, so moving
    // the cursor does not disturb them.
    s->curr = i;
    return LONG2NUM(i);
}

VALUE scanner_charpos(VALUE self) {
    Prober *s = get(self);
    // Counts the characters before the cursor, as the position itself is in bytes: after a
    // two-byte UTF-8 character pos is 2 and charpos 1.
    VALUE head = kx_funcall(s->str, id_byteslice, 2, INT2FIX(0), LONG2NUM(s->curr));
    return kx_str_length(head);
}

// The pattern in use for one match: the Regexp's own (its use count raised
// for the duration) or one compiled for the String's encoding, which is the
// caller's to free.  The destructor runs on every way out, so the count
// always comes down again.  A compiled variant is not installed in the
// Regexp: its own pattern keeps the variants other matches may be using.
struct PatternUse {
    VALUE re;
    regex_t *reg;
    PatternUse(VALUE regexp, VALUE str) : re(regexp), reg(kx_reg_prepare_re(regexp, str)) {
        if (reg == KREGEXP(re)->ptr) KREGEXP(re)->usecnt++;
    }
    ~PatternUse() {
        KRegexp *r = KREGEXP(re);
        if (reg == r->ptr) r->usecnt--;
        else onig_free(reg);
    }
    PatternUse(const PatternUse &) = delete;
    PatternUse &operator=(const PatternUse &) = delete;
};

// Does the work of all the pattern methods: succptr moves the cursor past the match, getstr
// returns the text and not its length, and headonly demands a match at the cursor where a search
// would look further on.
VALUE do_scan(VALUE self, VALUE regexp, bool succptr, bool getstr, bool headonly) {
    kx_check_type(regexp, T_REGEXP);
    Prober *s = get(self);
    // Cleared before the attempt, so that a failed match does not leave the previous one on show.
    s->flags &= ~MATCHED;
    // The cursor can lie beyond the end if the script shortened the String; the pointers below
    // would then be outside it.
    if (s->curr > len(s)) return Qnil;
    long ret;
    {
        PatternUse use(regexp, s->str);
        const OnigUChar *start = reinterpret_cast<const OnigUChar *>(KSTRING_PTR(s->str));
        // The engine is told that the text begins at the cursor. So \A and ^ match there,
        // look-behind does not see earlier bytes, and the registers come back relative to the
        // cursor.
        const OnigUChar *at = start + s->curr, *end = start + len(s);
        if (headonly) ret = onig_match(use.reg, at, end, at, &s->regs, ONIG_OPTION_NONE);
        else ret = onig_search(use.reg, at, end, at, end, &s->regs, ONIG_OPTION_NONE);
    }
    if (ret == ONIGERR_MATCH_LIMIT) kx_raise(eScanError, "regexp buffer overflow");
    if (ret < 0) return Qnil;
    s->flags |= MATCHED;
    s->prev = s->curr;
    // The end of the match is used because ret differs by call: onig_match returns a length,
    // onig_search the place where the match starts.
    long matched_end = s->regs.end[0];
    if (succptr) s->curr += matched_end;
    // The text runs from the old cursor, so a search includes what it skipped. On "ab12" from 0,
    // scan_until(/\d+/) has registers 2 and 4 and returns "ab12", while matched gives "12".
    if (getstr) return extract_beg_len(s, s->prev, matched_end);
    return LONG2NUM(matched_end);
}

VALUE scanner_scan(VALUE self, VALUE re) { return do_scan(self, re, true, true, true); }
VALUE scanner_skip(VALUE self, VALUE re) { return do_scan(self, re, true, false, true); }
VALUE scanner_match_p(VALUE self, VALUE re) { return do_scan(self, re, false, false, true); }
VALUE scanner_check(VALUE self, VALUE re) { return do_scan(self, re, false, true, true); }
VALUE scanner_scan_full(VALUE self, VALUE re, VALUE s, VALUE f) { return do_scan(self, re, KTEST(s), KTEST(f), true); }
VALUE scanner_scan_until(VALUE self, VALUE re) { return do_scan(self, re, true, true, false); }
VALUE scanner_skip_until(VALUE self, VALUE re) { return do_scan(self, re, true, false, false); }
VALUE scanner_exist_p(VALUE self, VALUE re) { return do_scan(self, re, false, false, false); }
VALUE scanner_check_until(VALUE self, VALUE re) { return do_scan(self, re, false, true, false); }
VALUE scanner_search_full(VALUE self, VALUE re, VALUE s, VALUE f) { return do_scan(self, re, KTEST(s), KTEST(f), false); }

// Consumes n bytes as if a pattern had matched them, so that matched, pre_match and unscan work
// afterwards. At the end it returns nil and leaves no match recorded.
VALUE take(VALUE self, long n) {
    Prober *s = get(self);
    s->flags &= ~MATCHED;
    if (eos(s)) return Qnil;
    if (n > len(s) - s->curr) n = len(s) - s->curr;
    s->prev = s->curr;
    s->curr += n;
    s->flags |= MATCHED;
    // Sets the groups of the previous pattern to -1, so that [1] gives nil; then register 0
    // becomes 0 to n, relative to prev like those of do_scan.
    onig_region_clear(&s->regs);
    onig_region_set(&s->regs, 0, 0, (int)n);
    return extract_range(s, s->prev, s->curr);
}

VALUE scanner_getch(VALUE self) {
    Prober *s = get(self);
    // Nothing is left to measure a character from; take still has to run to clear the match flag.
    if (eos(s)) return take(self, 0);
    const char *p = KSTRING_PTR(s->str);
    return take(self, kx_enc_mbclen(p + s->curr, p + len(s), kx_enc_get(s->str)));
}

VALUE scanner_get_byte(VALUE self) { return take(self, 1); }

VALUE scanner_getbyte(VALUE self) {
    kx_warning("StringScanner#getbyte is obsolete; use #get_byte instead");
    return scanner_get_byte(self);
}

VALUE scanner_peek(VALUE self, VALUE n) {
    Prober *s = get(self);
    long count = NUM2LONG(n);
    if (eos(s)) return infected(s, kx_str_new("", 0));
    return extract_beg_len(s, s->curr, count);
}

VALUE scanner_peep(VALUE self, VALUE n) {
    kx_warning("StringScanner#peep is obsolete; use #peek instead");
    return scanner_peek(self, n);
}

VALUE scanner_unscan(VALUE self) {
    Prober *s = get(self);
    if (!(s->flags & MATCHED)) kx_raise(eScanError, "unscan failed: previous match record not exist");
    s->curr = s->prev;
    // Only one step can be undone, since the place before that was not kept; a second unscan
    // raises.
    s->flags &= ~MATCHED;
    return self;
}

VALUE scanner_bol_p(VALUE self) {
    Prober *s = get(self);
    // A cursor left beyond a shortened String has no line to be judged by, and the byte before it
    // may no longer exist.
    if (s->curr > len(s)) return Qnil;
    if (s->curr == 0) return Qtrue;
    // Looks at the byte before the cursor: in "a\nb" position 2 follows the newline and is a line
    // start, position 1 is not.
    return KSTRING_PTR(s->str)[s->curr - 1] == '\n' ? Qtrue : Qfalse;
}

VALUE scanner_eos_p(VALUE self) { return eos(get(self)) ? Qtrue : Qfalse; }

VALUE scanner_empty_p(VALUE self) {
    kx_warning("StringScanner#empty? is obsolete; use #eos? instead");
    return scanner_eos_p(self);
}

VALUE scanner_rest_p(VALUE self) { return eos(get(self)) ? Qfalse : Qtrue; }
VALUE scanner_matched_p(VALUE self) { return (get(self)->flags & MATCHED) ? Qtrue : Qfalse; }

VALUE scanner_matched(VALUE self) {
    Prober *s = get(self);
    if (!(s->flags & MATCHED)) return Qnil;
    return extract_range(s, s->prev + s->regs.beg[0], s->prev + s->regs.end[0]);
}

VALUE scanner_matched_size(VALUE self) {
    Prober *s = get(self);
    if (!(s->flags & MATCHED)) return Qnil;
    return LONG2NUM(s->regs.end[0] - s->regs.beg[0]);
}

VALUE scanner_aref(VALUE self, VALUE idx) {
    Prober *s = get(self);
    if (!(s->flags & MATCHED)) return Qnil;
    long i = NUM2LONG(idx);
    // Negative indexes count from the last group: with two groups num_regs is 3, and -1 becomes 2.
    if (i < 0) i += s->regs.num_regs;
    // A beginning of -1 marks a group that took no part in the match, such as the second one when
    // /(a)|(b)/ matches "a".
    if (i < 0 || i >= s->regs.num_regs || s->regs.beg[i] == -1) return Qnil;
    return extract_range(s, s->prev + s->regs.beg[i], s->prev + s->regs.end[i]);
}

VALUE scanner_pre_match(VALUE self) {
    Prober *s = get(self);
    if (!(s->flags & MATCHED)) return Qnil;
    // Starts at the beginning of the String, not at the cursor before the match, so text consumed
    // by earlier scans is included.
    return extract_range(s, 0, s->prev + s->regs.beg[0]);
}

VALUE scanner_post_match(VALUE self) {
    Prober *s = get(self);
    if (!(s->flags & MATCHED)) return Qnil;
    // Uses the present length, so text appended since the match is included.
    return extract_range(s, s->prev + s->regs.end[0], len(s));
}

VALUE scanner_rest(VALUE self) {
    Prober *s = get(self);
    if (eos(s)) return infected(s, kx_str_new("", 0));
    return extract_range(s, s->curr, len(s));
}

VALUE scanner_rest_size(VALUE self) {
    Prober *s = get(self);
    // A cursor beyond the end of a shortened String counts as 0 bytes left, not as a negative
    // number.
    return LONG2NUM(eos(s) ? 0 : len(s) - s->curr);
}

VALUE scanner_restsize(VALUE self) {
    kx_warning("StringScanner#restsize is obsolete; use #rest_size instead");
    return scanner_rest_size(self);
}

// Up to five bytes on one side of the position, dumped, with "..." where
// more text lies beyond them.
VALUE inspect_side(const Prober *s, bool before) {
    long from, n;
    bool more;
    if (before) {
        // With the cursor at 8, the slice starts at 3 and takes 5 bytes with "..." in front; at 5
        // it starts at 0 and nothing is left out.
        more = s->curr > 5;
        from = more ? s->curr - 5 : 0;
        n = s->curr - from;
    } else {
        long rest = len(s) - s->curr;
        more = rest > 5;
        from = s->curr;
        n = more ? 5 : rest;
    }
    VALUE text = kx_str_new(KSTRING_PTR(s->str) + from, n);
    if (before && more) text = kx_str_plus(kx_str_new_cstr("..."), text);
    if (!before && more) kx_str_cat(text, "...", 3);
    return kx_str_dump(text);
}

VALUE scanner_inspect(VALUE self) {
    // get_raw, so that inspect describes a scanner without a String where get would raise.
    Prober *s = get_raw(self);
    const char *name = kx_class2name(kx_obj_class(self));
    VALUE result;
    if (NIL_P(s->str)) {
        result = kx_sprintf("#<%s (uninitialized)>", name);
    } else if (eos(s)) {
        result = kx_sprintf("#<%s fin>", name);
    } else if (s->curr == 0) {
        VALUE after = inspect_side(s, false);
        result = kx_sprintf("#<%s %ld/%ld @ %s>", name, s->curr, len(s), KSTRING_PTR(after));
        // The format call holds a bare pointer into the String; the guard keeps the collector from
        // freeing it before the text is built.
        KB_GC_GUARD(after);
    } else {
        VALUE before = inspect_side(s, true), after = inspect_side(s, false);
        // For "test string" with the cursor at 5 this gives #<StringScanner 5/11 "test " @
        // "strin...">.
        result = kx_sprintf("#<%s %ld/%ld %s @ %s>", name, s->curr, len(s), KSTRING_PTR(before), KSTRING_PTR(after));
        KB_GC_GUARD(before);
        KB_GC_GUARD(after);
    }
    if (!NIL_P(s->str)) OBJ_INFECT(result, s->str);
    return result;
}

}  // namespace

extern "C" KX_EXPORT void Init_textprobe(void) {
    id_byteslice = kx_intern("byteslice");
    cScanner = kx_define_class("StringScanner", kx_cObject);
    eScanError = kx_define_class_under(cScanner, "Error", kx_eStandardError);
    // The error is also offered as a top-level ScanError, but a constant that already has that
    // name is left alone.
    if (!kx_const_defined(kx_cObject, kx_intern("ScanError"))) kx_const_set(kx_cObject, kx_intern("ScanError"), eScanError);
    kx_const_set(cScanner, kx_intern("Version"), kx_obj_freeze(kx_str_new_cstr("0.7.0")));
    kx_const_set(cScanner, kx_intern("Id"),
                 kx_obj_freeze(kx_str_new_cstr("$Id: textprobe 37916 2012-11-28 00:17:33Z vorrek $")));
    // Makes the Prober before initialize runs, so that get_raw finds a valid structure even if
    // initialize is never called.
    kx_define_alloc_func(cScanner, prober_alloc);
    kx_define_singleton_method(cScanner, "must_C_version", KX_METHOD_FUNC(scanner_s_must_c_version), 0);
    static const kx_method_def private_methods[] = {
        {"initialize", KX_METHOD_FUNC(scanner_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(scanner_init_copy), 1},
    };
    kx_define_private_methods(cScanner, private_methods, std::size(private_methods));
    static const kx_method_def methods[] = {
        {"reset", KX_METHOD_FUNC(scanner_reset), 0},
        {"terminate", KX_METHOD_FUNC(scanner_terminate), 0},
        {"clear", KX_METHOD_FUNC(scanner_clear), 0},
        {"string", KX_METHOD_FUNC(scanner_get_string), 0},
        {"string=", KX_METHOD_FUNC(scanner_set_string), 1},
        {"concat", KX_METHOD_FUNC(scanner_concat), 1},
        {"<<", KX_METHOD_FUNC(scanner_concat), 1},
        {"pos", KX_METHOD_FUNC(scanner_get_pos), 0},
        {"pointer", KX_METHOD_FUNC(scanner_get_pos), 0},
        {"pos=", KX_METHOD_FUNC(scanner_set_pos), 1},
        {"pointer=", KX_METHOD_FUNC(scanner_set_pos), 1},
        {"charpos", KX_METHOD_FUNC(scanner_charpos), 0},
        {"scan", KX_METHOD_FUNC(scanner_scan), 1},
        {"skip", KX_METHOD_FUNC(scanner_skip), 1},
        {"match?", KX_METHOD_FUNC(scanner_match_p), 1},
        {"check", KX_METHOD_FUNC(scanner_check), 1},
        {"scan_full", KX_METHOD_FUNC(scanner_scan_full), 3},
        {"scan_until", KX_METHOD_FUNC(scanner_scan_until), 1},
        {"skip_until", KX_METHOD_FUNC(scanner_skip_until), 1},
        {"exist?", KX_METHOD_FUNC(scanner_exist_p), 1},
        {"check_until", KX_METHOD_FUNC(scanner_check_until), 1},
        {"search_full", KX_METHOD_FUNC(scanner_search_full), 3},
        {"getch", KX_METHOD_FUNC(scanner_getch), 0},
        {"get_byte", KX_METHOD_FUNC(scanner_get_byte), 0},
        {"getbyte", KX_METHOD_FUNC(scanner_getbyte), 0},
        {"peek", KX_METHOD_FUNC(scanner_peek), 1},
        {"peep", KX_METHOD_FUNC(scanner_peep), 1},
        {"unscan", KX_METHOD_FUNC(scanner_unscan), 0},
        {"beginning_of_line?", KX_METHOD_FUNC(scanner_bol_p), 0},
        {"bol?", KX_METHOD_FUNC(scanner_bol_p), 0},
        {"eos?", KX_METHOD_FUNC(scanner_eos_p), 0},
        {"empty?", KX_METHOD_FUNC(scanner_empty_p), 0},
        {"rest?", KX_METHOD_FUNC(scanner_rest_p), 0},
        {"matched?", KX_METHOD_FUNC(scanner_matched_p), 0},
        {"matched", KX_METHOD_FUNC(scanner_matched), 0},
        {"matched_size", KX_METHOD_FUNC(scanner_matched_size), 0},
        {"[]", KX_METHOD_FUNC(scanner_aref), 1},
        {"pre_match", KX_METHOD_FUNC(scanner_pre_match), 0},
        {"post_match", KX_METHOD_FUNC(scanner_post_match), 0},
        {"rest", KX_METHOD_FUNC(scanner_rest), 0},
        {"rest_size", KX_METHOD_FUNC(scanner_rest_size), 0},
        {"restsize", KX_METHOD_FUNC(scanner_restsize), 0},
        {"inspect", KX_METHOD_FUNC(scanner_inspect), 0},
    };
    // Several rows share a function: "<<" is concat, "pointer" is pos and "bol?" is
    // beginning_of_line?, so a change to one shows under both names.
    kx_define_methods(cScanner, methods, std::size(methods));
}
