// String methods over patterns: matching, substitution, scanning, and the
// Regexp forms of split, index, rindex, [], []=, slice!, partition and
// start_with?.  The forms without a Regexp stay with the String methods
// defined before these, which the wrappers call.
#include <cstring>

#include "re/re_internal.h"
#include "string/string_internal.h"
#include "vm/vm_internal.h"

namespace kx {
namespace {

using Method = VALUE (*)(int, const VALUE *, VALUE);

// The plain-string methods that the Regexp forms wrap.
struct PlainMethods {
    // Filled by position in init_string_regexp, so the order here must agree with the list there.
    // Calling through these pointers skips method lookup, which by then would find the wrappers
    // themselves.
    Method split, index, rindex, aref, aset, start_with;
} plain;

Method method_of(const char *name) {
    const MethodEntry *me = method_lookup(kx_cString, kx_intern(name));
    // The pointer is cast to the signature that takes a count, a vector and self. A method of
    // another kind or arity would be called with the wrong arguments, so it stops start-up
    // instead.
    if (!me || me->kind != MethodKind::CFunc || me->arity != -1) kx_bug("String#%s is not a native method", name);
    return reinterpret_cast<Method>(me->func);
}

// A search over one String: the pattern fit for it and a reusable region.
struct Searcher {
    // The Regexp counts the search as a use of its pattern while it lasts.
    Searcher(VALUE re_, VALUE str_) : re(re_), str(str_), reg(pattern_for(re_, str_)) {
        onig_region_init(&region);
        // This comes after pattern_for in the initializer list. If that raises, the destructor
        // does not run, and the count has not been touched either.
        KREGEXP(re)->usecnt++;
    }
    ~Searcher() {
        KREGEXP(re)->usecnt--;
        onig_region_free(&region, 0);
    }
    // A copy would free the region twice and lower the use count twice.
    Searcher(const Searcher &) = delete;
    Searcher &operator=(const Searcher &) = delete;

    const char *ptr() const { return KSTRING_PTR(str); }
    long len() const { return KSTRING_LEN(str); }
    // Whether the search from byte pos may trust its subject to be valid
    // UTF-8; a block may have changed the String since the pattern was chosen.
    // The text's validity is worked out again only when the String's flags
    // word, bytes or length changed: every write clears the code range
    // cached in the flags, which utf8_text reads (and so caches).
    bool trusted(long pos) {
        // A trusted search must start on a character head. Bytes of the form 10xxxxxx are
        // continuations: in é, which is C3 A9, position 1 holds A9, and A9 & C0 is 80, so that
        // search is not trusted.
        if (reg->mode != ReMode::Utf8 || (pos < len() && ((unsigned char)ptr()[pos] & 0xC0) == 0x80)) return false;
        if (KBASIC(str)->flags != valid_flags_ || ptr() != valid_ptr_ || len() != valid_len_) {
            valid_ = utf8_text(str, reg->enc);
            // Read after utf8_text, which may have stored the code range in the flags word. An
            // earlier copy would differ on the next call and force the check again.
            valid_flags_ = KBASIC(str)->flags;
            valid_ptr_ = ptr();
            valid_len_ = len();
        }
        return valid_;
    }

    // The match at or after byte pos: true with region filled, or false.
    bool find(long pos) {
        // This ends the loops that step past an empty match at the end of the text, since their
        // next position is the length plus one.
        if (pos > len()) return false;
        OnigPosition r = run_planned(reg, find_plan(trusted(pos)), ptr(), ptr() + len(), ptr() + pos, &region);
        if (r == ONIG_MISMATCH) return false;
        if (r < 0) raise_match_error(re, r);
        return true;
    }
    bool match_at(long pos) {
        // Anchored: the match has to begin exactly at pos, and no later position is tried.
        OnigPosition r = run_search(reg, ptr(), ptr() + len(), ptr() + pos, true, &region, false, trusted(pos));
        if (r == ONIG_MISMATCH) return false;
        if (r < 0) raise_match_error(re, r);
        return true;
    }
    // The last match before or at byte pos.
    bool find_back(long pos) {
        auto *s = reinterpret_cast<const OnigUChar *>(ptr());
        if (trusted(pos)) prepare_subject(reg, str);
        // The range ends at the start of the text, below pos, so positions are tried downwards and
        // the first hit is the rightmost one.
        OnigPosition r = onig_search(reg, s, s + len(), s + pos, s, &region, 0);
        if (r == ONIG_MISMATCH) return false;
        if (r < 0) raise_match_error(re, r);
        return true;
    }
    long beg(int n = 0) const { return (long)region.beg[n]; }
    long end(int n = 0) const { return (long)region.end[n]; }
    // The byte length of the character at pos (1 at the end).
    long char_len_at(long pos) const {
        // There is no character at the end, but a step of 1 still moves a loop beyond the text,
        // where find gives up.
        if (pos >= len()) return 1;
        return kx::char_len(ptr() + pos, ptr() + len(), str_encoding(str));
    }
    // Group n as a String of the subject's class, encoding and taint, or nil.
    VALUE group(int n) {
        // A group that took no part has a negative start and gives nil, unlike a group that
        // matched empty text, which gives an empty String.
        if (n >= region.num_regs || region.beg[n] < 0) return Qnil;
        return piece(beg(n), end(n) - beg(n));
    }
    // A MatchData of this match, made the caller's last match.
    VALUE record(VALUE subject) {
        // The subject is passed in so that a loop can give all its MatchData one shared frozen
        // copy.
        VALUE m = match_new(re, subject, &region);
        kx_backref_set(m);
        return m;
    }

    VALUE re, str;
    re_pattern_buffer *reg;
    OnigRegion region;

  private:
    // The plan of an unanchored search, by whether it trusts the text; each
    // is made on first need.
    const SearchPlan &find_plan(bool valid) {
        // Indexed by trust: slot 0 holds the plan for text that may be invalid, slot 1 the plan
        // for text known to be valid.
        if (!find_planned_[valid]) {
            find_plans_[valid] = plan_search(reg, false, false, valid);
            find_planned_[valid] = true;
        }
        return find_plans_[valid];
    }
    SearchPlan find_plans_[2] = {};
    bool find_planned_[2] = {false, false};

    // The len bytes at off as str_like makes them, with what they take from
    // the subject worked out once for all the pieces a loop makes (again
    // when the subject's flags word changes, as a block may make it): short
    // pieces are made whole from one flags word; a piece of ASCII-only text
    // is marked so, sparing its code-range scan later.
    VALUE piece(long off, long len) {
        VALUE flags = KBASIC(str)->flags;
        if (flags != piece_source_flags_) {
            piece_source_flags_ = flags;
            piece_class_ = visible_class(str);
            constexpr VALUE kKept = KX_ENCODING_MASK | KX_FLAG_TAINTED | KX_FLAG_UNTRUSTED;
            piece_flags_ = (flags & kKept) | (str_coderange(str) == kCodeRange7bit ? kCodeRange7bit : 0);
            // An encoding kept outside the flags word is not copied with it.
            piece_inline_ = KX_ENCODING_GET_INLINED(str) != KX_ENCODING_INLINE_MAX;
            piece_source_flags_ = KBASIC(str)->flags;  // the code range may have been cached just now
        }
        if (piece_inline_ && len <= kStrEmbedMax) return str_new_short(piece_class_, piece_flags_, ptr() + off, len);
        VALUE res = str_alloc_with(piece_class_, ptr() + off, len, str_encidx(str));
        // The encoding was already set by index in the call above, so only the taint bits and the
        // ASCII mark are added here.
        KBASIC(res)->flags |= piece_flags_ & (KX_FLAG_TAINTED | KX_FLAG_UNTRUSTED | kCodeRange7bit);
        return res;
    }
    VALUE piece_source_flags_ = 0, piece_class_ = Qnil, piece_flags_ = 0;
    bool piece_inline_ = false;
    VALUE valid_flags_ = 0;
    const char *valid_ptr_ = nullptr;
    // No String has this length, so the first call of trusted does the check.
    long valid_len_ = -1;
    bool valid_ = false;
};

long byte_offset(VALUE str, long chars) {
    const char *p = KSTRING_PTR(str);
    return char_offset(p, p + KSTRING_LEN(str), chars, str_encoding(str));
}

[[noreturn]] void raise_modified() { kx_raise(kx_eRuntimeError, "string modified"); }

// ---- =~, match ---------------------------------------------------------------
VALUE str_match_op(VALUE self, VALUE other) {
    // Two Strings would otherwise hand the operator back and forth through the call below without
    // end.
    if (KX_TYPE_P(other, T_STRING)) kx_raise(kx_eTypeError, "type mismatch: String given");
    if (KX_TYPE_P(other, T_REGEXP)) return kx_reg_match(other, self);
    return kx_funcall(other, kx_intern("=~"), 1, self);
}

VALUE str_match_m(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    VALUE re = regexp_from(argv[0], false);
    VALUE args[2] = {self, argc > 1 ? argv[1] : Qnil};
    // self takes the place of the pattern argument, so the count stays right: str.match(re, 3)
    // becomes re.match(str, 3).
    VALUE m = kx_funcall2(re, kx_intern("match"), argc, args);
    if (!NIL_P(m) && kx_block_given_p()) return kx_yield(m);
    return m;
}

VALUE str_match_p(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    VALUE re = regexp_from(argv[0], false);
    long pos = 0;
    if (argc > 1) {
        pos = NUM2LONG(argv[1]);
        if (pos < 0) pos += kx_str_strlen(self);
        if (pos < 0) return Qfalse;
        pos = byte_offset(self, pos);
        if (pos < 0) return Qfalse;
    }
    Searcher s(re, self);
    // No MatchData is built and the last match is left alone, whether or not the pattern matches.
    return bool_value(s.find(pos));
}

// ---- sub, gsub -----------------------------------------------------------------
// The result of a substitution into out; whether anything matched.  The
// last match is set to the final match (over subject).
bool substitute(VALUE self, VALUE subject, int argc, const VALUE *argv, bool global, std::string &out) {
    VALUE re = regexp_from(argv[0], true);
    VALUE repl = argc > 1 ? argv[1] : Qundef;
    // The replacement comes from one of three places: the block when repl is Qundef, a Hash looked
    // up by the matched text, or a template String.
    VALUE hash = repl == Qundef ? Qnil : kx_check_hash_type(repl);
    if (repl != Qundef && NIL_P(hash)) repl = kx_str_to_str(repl);
    Searcher s(re, self);
    const char *start_ptr = s.ptr();
    long start_len = s.len();
    long pos = 0, copied = 0;
    bool any = false;
    VALUE last = Qnil;
    while (s.find(pos)) {
        any = true;
        long b = s.beg(), e = s.end();
        // The text between the previous match and this one is carried over unchanged; copied marks
        // how far out has caught up with the subject.
        out.append(s.ptr() + copied, (size_t)(b - copied));
        if (repl == Qundef) {
            // Recorded before the yield so that the block sees this match as the last one.
            last = s.record(subject);
            VALUE val = kx_obj_as_string(kx_yield(s.group(0)));
            // The offsets in hand belong to the old bytes. The test comes after both the block and
            // the conversion of its result, since either can run script code.
            if (s.ptr() != start_ptr || s.len() != start_len) raise_modified();
            out.append(KSTRING_PTR(val), (size_t)KSTRING_LEN(val));
        } else if (!NIL_P(hash)) {
            VALUE val = kx_obj_as_string(kx_hash_aref(hash, s.group(0)));
            out.append(KSTRING_PTR(val), (size_t)KSTRING_LEN(val));
        } else {
            append_template(out, repl, re, std::string_view(s.ptr(), (size_t)s.len()), &s.region);
        }
        copied = e;
        if (!global) break;
        if (e == b) {
            // An empty match moves past the next character, which stays.
            if (e >= s.len()) break;
            long n = s.char_len_at(e);
            out.append(s.ptr() + e, (size_t)n);
            copied = pos = e + n;
        } else {
            pos = e;
        }
    }
    if (!any) {
        kx_backref_set(Qnil);
        return false;
    }
    out.append(s.ptr() + copied, (size_t)(s.len() - copied));
    // Without a block one MatchData is enough, built from the region, which a failed find leaves
    // as the final match filled it. With a block the MatchData exists already and is set again,
    // because the block may have run matches of its own.
    if (repl != Qundef || NIL_P(last)) s.record(subject);
    else kx_backref_set(last);
    return true;
}

VALUE sub_common(int argc, const VALUE *argv, VALUE self, bool global, bool bang) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    if (argc == 1 && !kx_block_given_p()) {
        // Only gsub can do without both a replacement and a block, by returning an enumerator. The
        // other three forms report that two arguments are needed.
        if (global && !bang) return enum_for_current(self, argc, argv);
        kx_error_arity(argc, 2, 2);
    }
    if (bang) str_modifiable(self);
    // One frozen copy of the text for every MatchData of the call.
    VALUE subject = kx_str_new_frozen(self);
    std::string out;
    // The bang forms search the frozen copy, since self is about to be overwritten. With no match
    // they return nil and leave self alone, while the plain forms return a copy.
    if (!substitute(bang ? subject : self, subject, argc, argv, global, out)) return bang ? Qnil : kx_str_dup(self);
    if (!bang) return str_like(self, out.data(), (long)out.size());
    // Checked again because a block may have frozen self since the first check.
    str_modifiable(self);
    str_replace_bytes(self, out.data(), (long)out.size());
    return self;
}

VALUE str_sub(int argc, const VALUE *argv, VALUE self) { return sub_common(argc, argv, self, false, false); }
VALUE str_sub_bang(int argc, const VALUE *argv, VALUE self) { return sub_common(argc, argv, self, false, true); }
VALUE str_gsub(int argc, const VALUE *argv, VALUE self) { return sub_common(argc, argv, self, true, false); }
VALUE str_gsub_bang(int argc, const VALUE *argv, VALUE self) { return sub_common(argc, argv, self, true, true); }

// ---- scan ---------------------------------------------------------------------
VALUE str_scan(VALUE self, VALUE pattern) {
    VALUE re = regexp_from(pattern, true);
    Searcher s(re, self);
    bool block = kx_block_given_p();
    VALUE result = block ? self : kx_ary_new();
    // One frozen copy of the text for the MatchData of every match the block sees.
    VALUE subject = block ? kx_str_new_frozen(self) : self;
    const char *start_ptr = s.ptr();
    long start_len = s.len();
    long pos = 0;
    bool any = false;
    while (s.find(pos)) {
        any = true;
        long b = s.beg(), e = s.end();
        VALUE item;
        // One register means the pattern has no groups, and the item is the whole match. Otherwise
        // it is an Array of the groups alone: "a1b2" with /(\w)(\d)/ gives [["a", "1"], ["b",
        // "2"]].
        if (s.region.num_regs == 1) {
            item = s.group(0);
        } else {
            item = kx_ary_new2(s.region.num_regs - 1);
            for (int i = 1; i < s.region.num_regs; i++) kx_ary_push(item, s.group(i));
        }
        if (block) {
            s.record(subject);
            kx_yield(item);
            if (s.ptr() != start_ptr || s.len() != start_len) raise_modified();
        } else {
            kx_ary_push(result, item);
        }
        // Steps over one character after an empty match, so that the search moves on; at the end
        // of the text this goes one past the length and the loop stops.
        pos = e == b ? e + s.char_len_at(e) : e;
    }
    if (!any) {
        kx_backref_set(Qnil);
    } else if (!block) {
        s.record(self);  // the region still holds the last match
    }
    return result;
}

// ---- split ----------------------------------------------------------------------
VALUE split_regexp(VALUE self, VALUE re, int argc, const VALUE *argv) {
    long lim = 0;
    bool limited = false;
    if (argc == 2) {
        lim = NUM2LONG(argv[1]);
        // One field means no splitting: the text comes back whole, or as an empty Array if it is
        // empty. No search runs and the last match stays as it was.
        if (lim == 1) return KSTRING_LEN(self) ? kx_ary_new3(1, kx_str_dup(self)) : kx_ary_new();
        limited = lim > 0;
    }
    VALUE result = kx_ary_new();
    Searcher s(re, self);
    // beg is where the current field starts and start is where the next search starts; they differ
    // once an empty match has been stepped over. fields begins at 1 because the text left at the
    // end is a field too.
    long len = s.len(), beg = 0, start = 0, fields = 1;
    bool last_null = false, found = false;
    // The last match is the last search's: none once the text runs out.
    while ((found = s.find(start))) {
        long b = s.beg(), e = s.end();
        // An empty match at the search position is handled in two rounds. The first moves start
        // one character on and searches again; if that finds an empty match too, the character
        // from beg becomes a field. "ab" with // goes: start 1, push "a", start 2, push "b", start
        // 3, stop.
        if (start == b && b == e) {
            if (len == 0) {
                kx_ary_push(result, str_like(self, "", 0));
                break;
            }
            if (last_null) {
                kx_ary_push(result, str_like(self, s.ptr() + beg, s.char_len_at(beg)));
                beg = start;
            } else {
                start += start == len ? 1 : s.char_len_at(start);
                last_null = true;
                continue;
            }
        } else {
            // The field runs from beg, not start, so a character stepped over after an empty match
            // is not lost.
            kx_ary_push(result, str_like(self, s.ptr() + beg, b - beg));
            beg = start = e;
        }
        last_null = false;
        // Groups that took part become fields of their own, so "a1b" with /(\d)/ gives "a", "1",
        // "b". They do not count towards the limit.
        for (int i = 1; i < s.region.num_regs; i++) {
            if (s.region.beg[i] < 0) continue;
            kx_ary_push(result, s.group(i));
        }
        // With a limit of 2 the first separator raises fields to 2 and ends the loop, and the rest
        // of the text becomes the second field.
        if (limited && lim <= ++fields) break;
    }
    if (found) s.record(self);
    else kx_backref_set(Qnil);
    // A non-empty rest is always a field. An empty one is kept only when a limit was given,
    // positive or negative.
    if (len > 0 && (limited || len > beg || lim < 0))
        kx_ary_push(result, str_like(self, s.ptr() + beg, len - beg));
    // Without a limit, or with 0, empty fields at the end are dropped; those at the front or in
    // the middle stay.
    if (!limited && lim == 0)
        while (KARRAY_LEN(result) > 0 && KSTRING_LEN(KARRAY_PTR(result)[KARRAY_LEN(result) - 1]) == 0)
            kx_ary_pop(result);
    return result;
}

VALUE str_split(int argc, const VALUE *argv, VALUE self) {
    if (argc >= 1 && KX_TYPE_P(argv[0], T_REGEXP)) return split_regexp(self, argv[0], argc, argv);
    return plain.split(argc, argv, self);
}

// ---- index, rindex ----------------------------------------------------------------
VALUE str_index(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || !KX_TYPE_P(argv[0], T_REGEXP)) return plain.index(argc, argv, self);
    if (argc > 2) kx_error_arity(argc, 1, 2);
    long pos = argc == 2 ? NUM2LONG(argv[1]) : 0;
    if (pos < 0) pos += kx_str_strlen(self);
    // A negative offset means there is no such character position, either before the start or past
    // the end, so nothing is searched.
    long off = pos < 0 ? -1 : byte_offset(self, pos);
    if (off < 0) {
        kx_backref_set(Qnil);
        return Qnil;
    }
    long at = kx_reg_search(argv[0], self, off, 0);
    return at < 0 ? Qnil : LONG2NUM(char_index_of(self, at));
}

VALUE str_rindex(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || !KX_TYPE_P(argv[0], T_REGEXP)) return plain.rindex(argc, argv, self);
    if (argc > 2) kx_error_arity(argc, 1, 2);
    long n = kx_str_strlen(self);
    long pos = argc == 2 ? NUM2LONG(argv[1]) : n;
    if (pos < 0) pos += n;
    if (pos < 0) {
        kx_backref_set(Qnil);
        return Qnil;
    }
    // A position past the end is pulled back to the end, unlike in str_index, where it gives nil.
    if (pos > n) pos = n;
    Searcher s(argv[0], self);
    if (!s.find_back(byte_offset(self, pos))) {
        kx_backref_set(Qnil);
        return Qnil;
    }
    s.record(self);
    return LONG2NUM(char_index_of(self, s.beg()));
}

// ---- [], []=, slice! -----------------------------------------------------------------
int capture_arg(Searcher &s, VALUE m, VALUE idx) {
    if (SYMBOL_P(idx) || KX_TYPE_P(idx, T_STRING)) return match_backref_number(m, idx);
    long n = NUM2LONG(idx);
    // Negative numbers count back from the last group, with the whole match as group 0: with 3
    // registers, -1 is group 2 and -3 is group 0. Anything outside the range gives -1.
    if (n < 0) n += s.region.num_regs;
    return n < 0 || n >= s.region.num_regs ? -1 : (int)n;
}

VALUE str_aref(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || !KX_TYPE_P(argv[0], T_REGEXP)) return plain.aref(argc, argv, self);
    if (argc > 2) kx_error_arity(argc, 1, 2);
    Searcher s(argv[0], self);
    if (!s.find(0)) {
        kx_backref_set(Qnil);
        return Qnil;
    }
    // Recorded before the group is worked out, because a name is looked up through the MatchData.
    VALUE m = s.record(self);
    int n = argc == 2 ? capture_arg(s, m, argv[1]) : 0;
    return n < 0 ? Qnil : s.group(n);
}

VALUE str_aset(int argc, const VALUE *argv, VALUE self) {
    if (argc < 2 || !KX_TYPE_P(argv[0], T_REGEXP)) return plain.aset(argc, argv, self);
    if (argc > 3) kx_error_arity(argc, 2, 3);
    // The value is the last argument in both forms, with or without a group in between.
    VALUE val = kx_str_to_str(argv[argc - 1]);
    Searcher s(argv[0], self);
    if (!s.find(0)) kx_raise(kx_eIndexError, "regexp not matched");
    VALUE m = s.record(self);
    int n = 0;
    if (argc == 3) {
        n = capture_arg(s, m, argv[1]);
        if (n < 0) kx_raise(kx_eIndexError, "index %ld out of regexp", NUM2LONG(argv[1]));
    }
    // A group that took no part has no place in the text to write to, so this raises before self
    // is changed.
    if (s.region.beg[n] < 0) kx_raise(kx_eIndexError, "regexp group %d not matched", n);
    // kx_str_update counts characters while the region holds bytes. In "éab" a match of /a/ covers
    // bytes 2 to 3, which is index 1 and length 1.
    long b = char_index_of(self, s.beg(n)), e = char_index_of(self, s.end(n));
    kx_str_update(self, b, e - b, val);
    return val;
}

VALUE str_slice_bang(int argc, const VALUE *argv, VALUE self) {
    str_check_modifiable(self);  // the write below owns the buffer; the range stays known until then
    VALUE result = str_aref(argc, argv, self);
    if (NIL_P(result)) return Qnil;
    VALUE empty = str_like(self, "", 0);
    std::vector<VALUE> args(argv, argv + argc);  // each also held by argv or `empty`
    // The removal is an assignment of the empty String, so the same arguments with one more at the
    // end go to str_aset. Arguments without a Regexp pass through both calls to the plain methods.
    args.push_back(empty);
    VALUE saved = kx_backref_get();
    str_aset((int)args.size(), args.data(), self);
    // str_aset searches again and records a match of its own, so the one str_aref left is put
    // back.
    kx_backref_set(saved);
    KB_GC_GUARD(result);
    KB_GC_GUARD(empty);
    KB_GC_GUARD(saved);
    return result;
}

// ---- partition, rpartition, start_with? ------------------------------------------------
VALUE three(VALUE self, long b, long e) {
    const char *p = KSTRING_PTR(self);
    // b and e are byte offsets with b <= e, and the three pieces together cover the whole text.
    return kx_ary_new3(3, str_like(self, p, b), str_like(self, p + b, e - b),
                       str_like(self, p + e, KSTRING_LEN(self) - e));
}

VALUE str_partition(VALUE self, VALUE sep) {
    if (KX_TYPE_P(sep, T_REGEXP)) {
        Searcher s(sep, self);
        if (!s.find(0)) {
            kx_backref_set(Qnil);
            // Without a match the whole text comes first, followed by two empty Strings;
            // str_rpartition puts it last.
            return kx_ary_new3(3, kx_str_dup(self), str_like(self, "", 0), str_like(self, "", 0));
        }
        s.record(self);
        return three(self, s.beg(), s.end());
    }
    sep = kx_str_to_str(sep);
    VALUE at = plain.index(1, &sep, self);
    if (NIL_P(at)) return kx_ary_new3(3, kx_str_dup(self), str_like(self, "", 0), str_like(self, "", 0));
    // The plain method answers with a character index, while three cuts by bytes.
    long b = byte_offset(self, NUM2LONG(at));
    return three(self, b, b + KSTRING_LEN(sep));
}

VALUE str_rpartition(VALUE self, VALUE sep) {
    if (KX_TYPE_P(sep, T_REGEXP)) {
        Searcher s(sep, self);
        // Searching back from the end finds the last separator: "a,b,c" with /,/ gives "a,b", ","
        // and "c".
        if (!s.find_back(s.len())) {
            kx_backref_set(Qnil);
            return kx_ary_new3(3, str_like(self, "", 0), str_like(self, "", 0), kx_str_dup(self));
        }
        s.record(self);
        return three(self, s.beg(), s.end());
    }
    sep = kx_str_to_str(sep);
    VALUE at = plain.rindex(1, &sep, self);
    if (NIL_P(at)) return kx_ary_new3(3, str_like(self, "", 0), str_like(self, "", 0), kx_str_dup(self));
    long b = byte_offset(self, NUM2LONG(at));
    return three(self, b, b + KSTRING_LEN(sep));
}

VALUE str_start_with(int argc, const VALUE *argv, VALUE self) {
    for (int i = 0; i < argc; i++) {
        if (KX_TYPE_P(argv[i], T_REGEXP)) {
            Searcher s(argv[i], self);
            // Arguments are tried in order and the first hit decides. A Regexp that fails here
            // leaves the last match as it was.
            if (s.match_at(0)) {
                s.record(self);
                return Qtrue;
            }
        } else if (KTEST(plain.start_with(1, &argv[i], self))) {
            return Qtrue;
        }
    }
    return Qfalse;
}

}  // namespace

void append_template(std::string &out, VALUE tmpl, VALUE re, std::string_view subject, const OnigRegion *region) {
    const char *p = KSTRING_PTR(tmpl);
    long n = KSTRING_LEN(tmpl);
    auto group = [&](int g) {
        // A number the pattern lacks, or a group that took no part, adds nothing to the output.
        if (g >= 0 && g < region->num_regs && region->beg[g] >= 0)
            out.append(subject.data() + region->beg[g], (size_t)(region->end[g] - region->beg[g]));
    };
    for (long i = 0; i < n; i++) {
        char c = p[i];
        // A backslash that ends the template has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == n) {
            out += c;
            continue;
        }
        char d = p[++i];
        if (d >= '0' && d <= '9') {
            // Only one digit is read, so \10 means group 1 followed by a 0.
            group(d - '0');
        } else if (d == '&') {
            group(0);
        } else if (d == '`') {
            out.append(subject.data(), (size_t)region->beg[0]);
        } else if (d == '\'') {
            out.append(subject.substr((size_t)region->end[0]));
        } else if (d == '+') {
            int g = region->num_regs - 1;
            while (g > 0 && region->beg[g] < 0) g--;
            // The walk starts at the highest group and stops at the first that took part. If it
            // reaches 0 no group did, and nothing is added, not even the whole match.
            if (g > 0) group(g);
        } else if (d == '\\') {
            out += '\\';
        } else if (d == 'k' && i + 1 < n && p[i + 1] == '<' && std::memchr(p + i + 2, '>', (size_t)(n - i - 2))) {
            // The condition above has already found the closing bracket, so close is not null. A
            // \k without one falls through to the last branch and stays in the text.
            const char *name = p + i + 2;
            const char *close = static_cast<const char *>(std::memchr(name, '>', (size_t)(n - i - 2)));
            const auto *u = reinterpret_cast<const OnigUChar *>(name);
            int g = onig_name_to_backref_number(KREGEXP(re)->ptr, u, u + (close - name), region);
            if (g < 0)
                kx_raise(kx_eIndexError, "undefined group name reference: %.*s", (int)(close - name), name);
            group(g);
            // Left on the closing bracket, which the loop's own increment then passes.
            i = close - p;
        } else {
            // An escape with no meaning here keeps its backslash.
            out += '\\';
            out += d;
        }
    }
}

void init_string_regexp() {
    // The plain methods must be fetched before the table below replaces them. In the other order
    // each wrapper would find itself and call itself without end.
    plain = {method_of("split"), method_of("index"), method_of("rindex"), method_of("[]"), method_of("[]="),
             method_of("start_with?")};
    static const kx_method_def methods[] = {
        {"=~", KX_METHOD_FUNC(str_match_op), 1},
        {"match", KX_METHOD_FUNC(str_match_m), -1},
        {"match?", KX_METHOD_FUNC(str_match_p), -1},
        {"sub", KX_METHOD_FUNC(str_sub), -1},
        {"sub!", KX_METHOD_FUNC(str_sub_bang), -1},
        {"gsub", KX_METHOD_FUNC(str_gsub), -1},
        {"gsub!", KX_METHOD_FUNC(str_gsub_bang), -1},
        {"scan", KX_METHOD_FUNC(str_scan), 1},
        {"split", KX_METHOD_FUNC(str_split), -1},
        {"index", KX_METHOD_FUNC(str_index), -1},
        {"rindex", KX_METHOD_FUNC(str_rindex), -1},
        {"[]", KX_METHOD_FUNC(str_aref), -1},
        {"slice", KX_METHOD_FUNC(str_aref), -1},
        {"[]=", KX_METHOD_FUNC(str_aset), -1},
        {"slice!", KX_METHOD_FUNC(str_slice_bang), -1},
        {"partition", KX_METHOD_FUNC(str_partition), 1},
        {"rpartition", KX_METHOD_FUNC(str_rpartition), 1},
        {"start_with?", KX_METHOD_FUNC(str_start_with), -1},
    };
    kx_define_methods(kx_cString, methods, std::size(methods));
}

}  // namespace kx
