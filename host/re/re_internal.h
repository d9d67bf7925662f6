// The regular-expression service: the pattern translation onto PCRE2, the
// compiled record behind regex_t, and the helpers that Regexp, MatchData and
// the String methods share.
#ifndef KESTRIN_HOST_RE_RE_INTERNAL_H
#define KESTRIN_HOST_RE_RE_INTERNAL_H

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal.h"

// How a compiled pattern reads its subject.
enum class ReMode : unsigned char {
    Utf8,       // characters of UTF-8 (invalid bytes never match)
    Bytes,      // one byte a character
    Multibyte,  // an ASCII-compatible multibyte encoding, kept to its heads
};

// Option bit of a pattern a module compiled from C text: never raises on
// the text it meets, and matches invalid UTF-8 byte by byte.
constexpr OnigOptionType kReLenient = 1U << 12;

struct re_pattern_buffer {
    pcre2_code *code = nullptr;
    pcre2_match_data *md = nullptr;
    const PCRE2_SIZE *ov = nullptr;  // md's offsets, which stay where they are while md lives
    OnigOptionType options = 0;
    OnigEncoding enc = nullptr;     // the encoding the pattern is compiled for
    ReMode mode = ReMode::Bytes;
    int captures = 0;
    bool jit = false;               // compiled to machine code
    size_t size = 0;                // bytes owned, for memsize
    std::string source;             // the pattern as written
    re_pattern_buffer *variant = nullptr;  // compiles for other modes, a chain owned by the first
    // Further compiles of the same pattern, each made on first need
    // (tried = attempted).  UTF-8 mode: code tolerating invalid subjects
    // scans the whole rest of the subject on every call, so text known to be
    // valid is matched by a compile that trusts it.  Anchored searches run
    // a compile anchored at its start: the JIT refuses anchoring asked for
    // at match time, which would leave such searches to the interpreter.
    struct Compiled {
        pcre2_code *code = nullptr;
        bool jit = false;
        bool tried = false;
    };
    enum { kTrusting = 1, kAnchored = 2 };
    Compiled compiles[4];  // by kTrusting | kAnchored; [0] stays empty (it is code and jit)
    // The bytes of the String the pattern was last prepared for, valid
    // UTF-8 then: the next onig_match or onig_search inside them trusts its
    // subject (and clears this).
    const char *valid_from = nullptr, *valid_to = nullptr;
};

namespace kx KX_HIDDEN {

inline VALUE bool_value(bool b) { return b ? Qtrue : Qfalse; }

// The mode that text of enc is matched in.
ReMode mode_for(OnigEncoding enc);

// The PCRE2 form of a pattern and its compile options, or an error text.
struct Translation {
    std::string pattern;
    uint32_t flags = 0;
    std::string error;
};
Translation translate_pattern(std::string_view src, OnigOptionType options, OnigEncoding enc, ReMode mode);

// Compiles a pattern; nullptr with *error set on failure.  [raises: none]
re_pattern_buffer *compile_pattern(std::string_view src, OnigOptionType options, OnigEncoding enc,
                                   std::string *error);
// The pattern for mode: reg itself or its cached variant.  [raises: none;
// nullptr with *error on failure]
re_pattern_buffer *pattern_in_mode(re_pattern_buffer *reg, OnigEncoding enc, std::string *error);

// One search or anchored match over [str, end) from start: the match
// offset (the region filled) or ONIG_MISMATCH or an error code.  valid:
// [str, end) is well-formed UTF-8 and start is on a character head.
OnigPosition run_search(re_pattern_buffer *reg, const char *str, const char *end, const char *start, bool anchored,
                        OnigRegion *region, bool not_empty_at_start, bool valid = false);
// The same search in two steps, for a loop of searches that differ only in
// where they start: the compile, entry and options, worked out once, then
// each search by them.  The plan holds while reg lives.
struct SearchPlan {
    pcre2_code *code;
    uint32_t opts;
    bool jit;
    bool anchored;
};
SearchPlan plan_search(re_pattern_buffer *reg, bool anchored, bool not_empty_at_start, bool valid);
OnigPosition run_planned(re_pattern_buffer *reg, SearchPlan plan, const char *str, const char *end, const char *start,
                         OnigRegion *region);
// Marks the bytes of str, which pattern_for found fit for reg, as the
// subject of the next onig_match or onig_search.
void prepare_subject(re_pattern_buffer *reg, VALUE str);

// ---- Regexp objects --------------------------------------------------------
// The pattern of a Regexp fit for str: checks compatibility and, for a
// script's pattern, the validity of UTF-8 text.  [raises:
// Encoding::CompatibilityError, ArgumentError, RegexpError]
re_pattern_buffer *pattern_for(VALUE re, VALUE str);
// Whether str reads as well-formed text in target, a UTF-8-like encoding.
// [gc: none]
bool utf8_text(VALUE str, OnigEncoding target);
// A Regexp from a String pattern (the String methods' `"x"` patterns are
// quoted first when quote).  [raises: RegexpError, TypeError]
VALUE regexp_from(VALUE pattern, bool quote);
// The pattern source with the special characters escaped.
std::string quote_text(std::string_view s);
// Raises RegexpError for a match that gave up.
[[noreturn]] void raise_match_error(VALUE re, OnigPosition code);

// The character index of byte offset byte of str; ASCII runs go 32 bytes
// at a time.
long char_index_of(VALUE str, long byte);

// ---- MatchData --------------------------------------------------------------
// A MatchData of str (frozen copy) and re holding region.  [gc: may run]
VALUE match_new(VALUE re, VALUE str, const OnigRegion *region);
const OnigRegion *match_region(VALUE match);
// Group nth of a match as a new String, or nil.
VALUE match_group(VALUE match, int nth);
// The group number named by a String or Symbol; raises IndexError if none.
int match_backref_number(VALUE match, VALUE name);
// The replacement text of a sub/gsub template for the match in region.
// \0-\9, \& (the match), \` and \' (the text before and after it), \+ (the
// last group that took part), \k<name> and \\ (a backslash).
void append_template(std::string &out, VALUE tmpl, VALUE re, std::string_view subject, const OnigRegion *region);

void init_match();
void init_string_regexp();

}  // namespace kx

#endif
