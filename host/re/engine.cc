// The engine API over PCRE2: compiling (with JIT where the machine has it),
// searching under a match limit, and the region records of group offsets.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "re/re_internal.h"

namespace kx {
namespace {

// Backtracking steps one match may take before it gives up: hostile text
// cannot hold the interpreter for long.
constexpr uint32_t kMatchLimit = 10'000'000;
// Bounds how deeply backtracking may nest in the PCRE2 interpreter, and so the memory it takes.
// JIT code ignores this limit and is held by the match limit and its stack size.
constexpr uint32_t kDepthLimit = 100'000;

// A borrowed pointer to the context that MatchSetup owns. It is null until match_context first
// runs on the thread.
KX_TLS_FAST thread_local pcre2_match_context *context_of_thread = nullptr;

// The calling thread's match context and JIT stack.
struct MatchSetup {
    MatchSetup() {
        ctx = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(ctx, kMatchLimit);
        pcre2_set_depth_limit(ctx, kDepthLimit);
        // The stack starts at 32 KiB and may grow to 8 MiB. If it cannot be made, the context goes
        // without one and JIT code falls back to its small built-in stack.
        jit_stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
        if (jit_stack) pcre2_jit_stack_assign(ctx, nullptr, jit_stack);
    }
    ~MatchSetup() {
        // Cleared before the context is freed, so the fast slot does not point at released memory
        // while the thread winds down.
        context_of_thread = nullptr;
        pcre2_match_context_free(ctx);
        if (jit_stack) pcre2_jit_stack_free(jit_stack);
    }
    pcre2_match_context *ctx;
    pcre2_jit_stack *jit_stack;
};
// The setup is made on first use; the fast slot spares the lookup of a
// constructed thread_local on every search.
pcre2_match_context *match_context() {
    if (__builtin_expect(context_of_thread != nullptr, 1)) return context_of_thread;
    thread_local MatchSetup setup;
    return context_of_thread = setup.ctx;
}

// The text behind ONIGERR_INVALID_PATTERN. onig_new stores it and onig_error_code_to_str reads it,
// so both calls must come from the same thread, with no other failed compile between them.
thread_local std::string last_compile_error;

// A position is a head when adjusting it leftwards leaves it where it is. The start and the end of
// the text count as heads without asking the encoding, which also keeps it from reading at end.
bool is_head(re_pattern_buffer *reg, const char *str, const char *end, const char *p) {
    if (p == str || p >= end) return true;
    auto *s = reinterpret_cast<const OnigUChar *>(str);
    auto *q = reinterpret_cast<const OnigUChar *>(p);
    return reg->enc->left_adjust_char_head(s, q, reinterpret_cast<const OnigUChar *>(end), reg->enc) == q;
}

// The head of the character after the one p is in.
const char *next_head(re_pattern_buffer *reg, const char *str, const char *end, const char *p) {
    auto *s = reinterpret_cast<const OnigUChar *>(str);
    auto *e = reinterpret_cast<const OnigUChar *>(end);
    auto *h = reg->enc->left_adjust_char_head(s, reinterpret_cast<const OnigUChar *>(p), e, reg->enc);
    int r = reg->enc->precise_mbc_enc_len(h, e, reg->enc);
    // A broken or cut-off character counts as one byte, so the walk still moves. In two-byte text,
    // p at byte 1 adjusts to head 0 and yields 2.
    const char *n = reinterpret_cast<const char *>(h) + (ONIGENC_MBCLEN_CHARFOUND_P(r) ? r : 1);
    // The result lies past p in every case, which is what lets the retry loop in run_planned end.
    return n > p ? n : p + 1;
}

OnigPosition map_error(int rc) {
    switch (rc) {
    case PCRE2_ERROR_NOMATCH: return ONIG_MISMATCH;
    case PCRE2_ERROR_NOMEMORY: return ONIGERR_MEMORY;
    default: return ONIGERR_MATCH_LIMIT;  // the limits, the JIT stack
    }
}

// Copies the pairs of the last match out of the pattern's shared match data, which the next search
// overwrites. A pattern with 2 groups fills 3 entries, entry 0 being the whole match. base is
// subtracted from each offset, so offset 12 with base 10 is stored as 2.
void fill_region(re_pattern_buffer *reg, OnigRegion *region, long base) {
    if (!region) return;
    const PCRE2_SIZE *ov = reg->ov;
    int n = reg->captures + 1;
    if (region->allocated < n) onig_region_resize(region, n);
    region->num_regs = n;
    for (int i = 0; i < n; i++) {
        if (ov[2 * i] == PCRE2_UNSET) {
            // A group that took no part is marked by -1, and the readers of a region test beg for
            // a negative value.
            region->beg[i] = region->end[i] = -1;
        } else {
            region->beg[i] = (OnigPosition)ov[2 * i] - base;
            region->end[i] = (OnigPosition)ov[2 * i + 1] - base;
        }
    }
}

// reg's compile of the given kind (re_pattern_buffer::kTrusting,
// kAnchored or both), or nullptr when it cannot be had.
re_pattern_buffer::Compiled *compiled_as(re_pattern_buffer *reg, int kind) {
    re_pattern_buffer::Compiled &c = reg->compiles[kind];
    if (!c.tried) {
        // Set before compiling, so a kind that fails is attempted once and later calls get nullptr
        // at once.
        c.tried = true;
        // The source is translated again with the pattern's own options and mode, so the groups
        // keep their numbers and the pattern's one match data block fits this code too.
        Translation t = translate_pattern(reg->source, reg->options, reg->enc, reg->mode);
        uint32_t flags = t.flags | PCRE2_ALLOW_EMPTY_CLASS;
        // Drops PCRE2's handling of malformed UTF-8 inside the match. Code compiled this way must
        // only see subjects known to be valid, which is what take_prepared establishes.
        if (kind & re_pattern_buffer::kTrusting) flags &= ~PCRE2_MATCH_INVALID_UTF;
        // Anchoring fixed at compile time needs no match option, so plan_search can keep such a
        // search on the direct JIT entry.
        if (kind & re_pattern_buffer::kAnchored) flags |= PCRE2_ANCHORED;
        pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
        int code;
        PCRE2_SIZE offset;
        c.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.pattern.data()), t.pattern.size(), flags, &code,
                               &offset, cc);
        pcre2_compile_context_free(cc);
        if (c.code) c.jit = pcre2_jit_compile(c.code, PCRE2_JIT_COMPLETE) == 0;
    }
    return c.code ? &c : nullptr;
}

// Whether p, inside valid UTF-8 text ending at to, is a character head.
bool utf8_head(const char *p, const char *to) { return p == to || ((unsigned char)*p & 0xC0) != 0x80; }

// Whether the search over [str, end) from start may trust its subject: it
// lies on character heads inside the bytes prepare_subject marked.  The
// mark serves one call.
bool take_prepared(re_pattern_buffer *reg, const char *str, const char *end, const char *start) {
    const char *from = reg->valid_from, *to = reg->valid_to;
    // Cleared whatever the outcome, so a mark left for one String cannot vouch for a later search
    // over other bytes.
    reg->valid_from = reg->valid_to = nullptr;
    // The pointers must be ordered from, str, start, end, to. Beyond lying in the marked range,
    // the three search positions must not cut a character, since a slice of valid UTF-8 that
    // begins in mid-character is itself invalid.
    return from && from <= str && str <= end && end <= to && str <= start && start <= end && utf8_head(str, to) &&
           utf8_head(end, to) && utf8_head(start, to);
}

}  // namespace

// Records the range without looking at its bytes: the caller must already know that str is valid
// UTF-8. It must be called right before the search, and the String must not move or change in
// between, because raw pointers are kept.
void prepare_subject(re_pattern_buffer *reg, VALUE str) {
    if (reg->mode != ReMode::Utf8) return;
    reg->valid_from = KSTRING_PTR(str);
    reg->valid_to = KSTRING_END(str);
}

// The order of the tests matters. An encoding whose shortest character is 2 bytes is read as Bytes
// even if it carries the Unicode flag, because the length test comes first. What remains is
// ASCII-like with longer characters: UTF-8 matching if Unicode, Multibyte otherwise.
ReMode mode_for(OnigEncoding enc) {
    if (!enc || enc == kx_utf8_encoding()) return ReMode::Utf8;
    if (enc->max_enc_len == 1 || enc->min_enc_len != 1) return ReMode::Bytes;
    if (enc->flags & ONIGENC_FLAG_UNICODE) return ReMode::Utf8;
    return ReMode::Multibyte;
}

// Translates the source, compiles it and gathers what searches need. On failure it returns nullptr
// with a message in error, which must not be null; on success the caller owns the result and
// releases it with onig_free.
re_pattern_buffer *compile_pattern(std::string_view src, OnigOptionType options, OnigEncoding enc,
                                   std::string *error) {
    if (!enc) enc = kx_utf8_encoding();
    ReMode mode = mode_for(enc);
    Translation t = translate_pattern(src, options, enc, mode);
    if (!t.error.empty()) {
        *error = t.error;
        return nullptr;
    }
    pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
    // Fixes the line end to a line feed, whatever default the library was built with, so line
    // anchors and the dot behave alike everywhere. compiled_as must use the same setting.
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int code;
    PCRE2_SIZE offset;
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.pattern.data()), t.pattern.size(),
                                   t.flags | PCRE2_ALLOW_EMPTY_CLASS, &code, &offset, cc);
    pcre2_compile_context_free(cc);
    if (!re) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(code, buf, sizeof buf);
        *error = reinterpret_cast<const char *>(buf);
        return nullptr;
    }
    // Sized from the pattern's own group count, so a match has room for every pair. It is shared
    // by all searches of this pattern, so results must be read before the next one.
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
    if (!md) {
        pcre2_code_free(re);
        *error = "failed to allocate memory";
        return nullptr;
    }
    auto *reg = new re_pattern_buffer;
    reg->jit = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) == 0;  // without JIT the interpreter runs it
    reg->code = re;
    reg->md = md;
    // The vector stays in place as long as md lives, so the pointer can be kept.
    reg->ov = pcre2_get_ovector_pointer(md);
    reg->options = options;
    reg->enc = enc;
    reg->mode = mode;
    uint32_t n = 0;
    pcre2_pattern_info(re, PCRE2_INFO_CAPTURECOUNT, &n);
    reg->captures = (int)n;
    size_t size = 0, jit = 0;
    pcre2_pattern_info(re, PCRE2_INFO_SIZE, &size);
    if (pcre2_pattern_info(re, PCRE2_INFO_JITSIZE, &jit) != 0) jit = 0;
    reg->source.assign(src.data(), src.size());
    // An estimate for onig_memsize. The last term is the offset vector: 2 groups with 8-byte
    // offsets take 3 * 2 * 8 = 48 bytes.
    reg->size = sizeof(re_pattern_buffer) + size + jit + reg->source.capacity() + (n + 1) * 2 * sizeof(PCRE2_SIZE);
    return reg;
}

// Finds or makes the compile of reg that suits text in enc. Utf8 and Bytes variants serve every
// encoding of their mode, but a Multibyte one depends on its encoding's character boundaries, so
// there the encoding must match as well. The result belongs to reg and must not be freed on its
// own.
re_pattern_buffer *pattern_in_mode(re_pattern_buffer *reg, OnigEncoding enc, std::string *error) {
    ReMode mode = mode_for(enc);
    // Variants stay until the pattern goes: a search over one may be running
    // (a block of gsub) while another is made.
    for (re_pattern_buffer *v = reg; v; v = v->variant)
        if (v->mode == mode && (mode != ReMode::Multibyte || v->enc == enc)) return v;
    re_pattern_buffer *fresh = compile_pattern(reg->source, reg->options, enc, error);
    if (!fresh) return nullptr;
    // Linked in right behind reg, which stays the head: reg, A becomes reg, B, A. The head's size
    // grows by the variant's, so it accounts for the chain.
    fresh->variant = reg->variant;
    reg->variant = fresh;
    reg->size += fresh->size;
    return fresh;
}

// Chooses the code, options and entry point once, so that a caller may run the plan repeatedly. It
// starts from the plain compile and moves to a special one when valid UTF-8 or anchoring calls for
// it and that compile can be had.
SearchPlan plan_search(re_pattern_buffer *reg, bool anchored, bool not_empty_at_start, bool valid) {
    SearchPlan plan{reg->code, 0, reg->jit, anchored};
    int kind = (valid && reg->mode == ReMode::Utf8 ? re_pattern_buffer::kTrusting : 0) |
               (anchored ? re_pattern_buffer::kAnchored : 0);
    bool anchored_code = false;
    if (kind != 0) {
        if (re_pattern_buffer::Compiled *c = compiled_as(reg, kind)) {
            plan.code = c->code;
            plan.jit = c->jit;
            anchored_code = anchored;
        }
    }
    // Falls back to anchoring at match time when no anchored compile was available.
    if (anchored && !anchored_code) plan.opts |= PCRE2_ANCHORED;
    if (not_empty_at_start) plan.opts |= PCRE2_NOTEMPTY_ATSTART;
    if (reg->mode == ReMode::Utf8) plan.opts |= PCRE2_NO_UTF_CHECK;
    // The JIT's own entry skips the checks of the general one; anchoring
    // at match time needs the general one.
    if (plan.opts & PCRE2_ANCHORED) plan.jit = false;
    return plan;
}

// Runs the plan from start and returns the byte offset of the match, or a negative code. The whole
// of str to end is handed over with start as an offset, so lookbehind and anchors can see the text
// before start.
OnigPosition run_planned(re_pattern_buffer *reg, SearchPlan plan, const char *str, const char *end, const char *start,
                         OnigRegion *region) {
    auto *subject = reinterpret_cast<PCRE2_SPTR>(str);
    PCRE2_SIZE len = (PCRE2_SIZE)(end - str);
    for (;;) {
        PCRE2_SIZE from = (PCRE2_SIZE)(start - str);
        int rc = plan.jit ? pcre2_jit_match(plan.code, subject, len, from, plan.opts, reg->md, match_context())
                          : pcre2_match(plan.code, subject, len, from, plan.opts, reg->md, match_context());
        if (rc < 0) return map_error(rc);
        const PCRE2_SIZE *ov = reg->ov;
        // In a multibyte encoding read by bytes, a match may only start and
        // end on character heads.
        if (reg->mode == ReMode::Multibyte &&
            (!is_head(reg, str, end, str + ov[0]) || !is_head(reg, str, end, str + ov[1]))) {
            if (plan.anchored) return ONIG_MISMATCH;
            // The match cut a character, so the search resumes at the next head. If two-byte
            // characters sit at 0 and 2 and the bytes matched at 1, the next try starts at 2. This
            // also covers a match that begins on a head but ends inside a character.
            start = next_head(reg, str, end, str + ov[0]);
            // The ban on an empty match applied to the original start, which the new start has
            // passed.
            plan.opts &= ~PCRE2_NOTEMPTY_ATSTART;
            if (start > end) return ONIG_MISMATCH;
            continue;
        }
        fill_region(reg, region, 0);
        return (OnigPosition)ov[0];
    }
}

OnigPosition run_search(re_pattern_buffer *reg, const char *str, const char *end, const char *start, bool anchored,
                        OnigRegion *region, bool not_empty_at_start, bool valid) {
    return run_planned(reg, plan_search(reg, anchored, not_empty_at_start, valid), str, end, start, region);
}

}  // namespace kx

using namespace kx;

extern "C" {

const OnigSyntaxType OnigSyntaxKestrin = {0};

// On failure *reg is null and the message waits in last_compile_error. The source is copied into
// the pattern, so the caller's buffer need not outlive the call.
int onig_new(regex_t **reg, const OnigUChar *pattern, const OnigUChar *pattern_end, OnigOptionType option,
             OnigEncoding enc, const OnigSyntaxType *, OnigErrorInfo *einfo) {
    std::string error;
    std::string_view src(reinterpret_cast<const char *>(pattern), (size_t)(pattern_end - pattern));
    *reg = compile_pattern(src, option, enc, &error);
    if (*reg) return ONIG_NORMAL;
    last_compile_error = error;
    if (einfo) {
        einfo->enc = enc;
        einfo->par = einfo->par_end = nullptr;
    }
    return ONIGERR_INVALID_PATTERN;
}

void onig_free(regex_t *reg) {
    if (!reg) return;
    // Each variant frees the one behind it, so freeing the head releases the whole chain. Freeing
    // a variant directly would leave the head with a dangling link.
    if (reg->variant) onig_free(reg->variant);
    pcre2_match_data_free(reg->md);
    pcre2_code_free(reg->code);
    for (re_pattern_buffer::Compiled &c : reg->compiles) pcre2_code_free(c.code);
    delete reg;
}

// buf must have room for ONIG_MAX_ERROR_MESSAGE_LEN bytes. A longer message is cut to one byte
// less, leaving space for the closing NUL, and the returned length leaves that NUL out.
int onig_error_code_to_str(OnigUChar *buf, int code, ...) {
    std::string msg;
    if (code == ONIGERR_INVALID_PATTERN) msg = last_compile_error;
    else if (code == ONIGERR_MATCH_LIMIT) msg = "match limit exceeded";
    else if (code == ONIGERR_MEMORY) msg = "failed to allocate memory";
    else msg = "undefined error code";
    if (msg.size() >= ONIG_MAX_ERROR_MESSAGE_LEN) msg.resize(ONIG_MAX_ERROR_MESSAGE_LEN - 1);
    std::memcpy(buf, msg.c_str(), msg.size() + 1);
    return (int)msg.size();
}

// Tries a match at one position only and returns its length in bytes: a match over 3 to 7 gives 4.
// An empty match gives 0, so callers must test for a negative result to detect failure.
int onig_match(regex_t *reg, const OnigUChar *str, const OnigUChar *end, const OnigUChar *at, OnigRegion *region,
               OnigOptionType) {
    auto *s = reinterpret_cast<const char *>(str);
    auto *e = reinterpret_cast<const char *>(end);
    auto *a = reinterpret_cast<const char *>(at);
    OnigPosition r = run_search(reg, s, e, a, true, region, false, take_prepared(reg, s, e, a));
    if (r < 0) return (int)r;
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(reg->md);
    return (int)(ov[1] - ov[0]);
}

OnigPosition onig_search(regex_t *reg, const OnigUChar *str, const OnigUChar *end, const OnigUChar *start,
                         const OnigUChar *range, OnigRegion *region, OnigOptionType option) {
    auto *s = reinterpret_cast<const char *>(str);
    auto *e = reinterpret_cast<const char *>(end);
    bool not_empty = option & ONIG_OPTION_FIND_NOT_EMPTY;
    // Taken once, before the direction is chosen, because reading the mark clears it and the
    // backward loop may run many searches.
    bool valid = take_prepared(reg, s, e, reinterpret_cast<const char *>(start));
    if (range >= start) {
        OnigPosition r = run_search(reg, s, e, reinterpret_cast<const char *>(start), false, region, not_empty, valid);
        // The forward search runs to the end of the text, and range only limits where a match may
        // begin. With start 0 and range 2, a match found at 5 is refused.
        if (r >= 0 && str + r > range) return ONIG_MISMATCH;
        return r;
    }
    // Backwards: the match that starts nearest before start, on a character head.
    for (const OnigUChar *p = start;; p--) {
        if (reg->mode == ReMode::Bytes || reg->enc->left_adjust_char_head(str, p, end, reg->enc) == p) {
            OnigPosition r = run_search(reg, s, e, reinterpret_cast<const char *>(p), true, region, false, valid);
            // A match ends the loop, and so does an error such as the match limit: only a plain
            // mismatch is worth trying one position earlier.
            if (r != ONIG_MISMATCH) return r;
        }
        // Tested after the attempt, so range itself is tried, and p does not step below it.
        if (p <= range) return ONIG_MISMATCH;
    }
}

int onig_number_of_captures(const regex_t *reg) { return reg->captures; }
OnigOptionType onig_get_options(const regex_t *reg) { return reg->options; }
OnigEncoding onig_get_encoding(const regex_t *reg) { return reg->enc; }

int onig_name_to_backref_number(regex_t *reg, const OnigUChar *name, const OnigUChar *name_end,
                                const OnigRegion *region) {
    uint32_t count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMETABLE, &table);
    size_t len = (size_t)(name_end - name);
    int found = -1;
    for (uint32_t i = 0; i < count; i++) {
        // Each table entry holds the group number in two bytes, high byte first, then the name
        // ending in NUL. The bytes 01 02 mean group 258.
        PCRE2_SPTR entry = table + i * entry_size;
        const char *n = reinterpret_cast<const char *>(entry + 2);
        if (std::strlen(n) != len || std::memcmp(n, name, len) != 0) continue;
        int num = (entry[0] << 8) | entry[1];
        // With a region, the last group of that name that took part.
        if (found < 0 || !region || (num < region->num_regs && region->beg[num] >= 0)) found = num;
    }
    return found < 0 ? ONIGERR_INVALID_PATTERN : found;
}

OnigRegion *onig_region_new(void) {
    auto *r = static_cast<OnigRegion *>(std::malloc(sizeof(OnigRegion)));
    if (r) onig_region_init(r);
    return r;
}

// Overwrites the pointers without freeing them, so it is meant for fresh memory or for arrays
// already released.
void onig_region_init(OnigRegion *region) {
    region->allocated = 0;
    region->num_regs = 0;
    region->beg = region->end = nullptr;
    region->history_root = nullptr;
}

// With free_self zero the struct stays, emptied and ready for reuse, which suits a region embedded
// in another object.
void onig_region_free(OnigRegion *region, int free_self) {
    if (!region) return;
    std::free(region->beg);
    std::free(region->end);
    if (free_self) std::free(region);
    else onig_region_init(region);
}

// Makes room for n groups; the arrays grow but do not shrink. The least capacity is 10, so asking
// for 3 allocates 10 and a later 8 needs no allocation. New entries are not initialised, so the
// caller must fill them.
int onig_region_resize(OnigRegion *region, int n) {
    if (n > region->allocated) {
        int capa = n < 10 ? 10 : n;
        auto *b = static_cast<OnigPosition *>(std::realloc(region->beg, capa * sizeof(OnigPosition)));
        if (!b) return ONIGERR_MEMORY;
        region->beg = b;
        auto *e = static_cast<OnigPosition *>(std::realloc(region->end, capa * sizeof(OnigPosition)));
        if (!e) return ONIGERR_MEMORY;
        region->end = e;
        // Raised only after both arrays have grown. If the second realloc fails, the old capacity
        // still holds for both, and the longer beg array does no harm.
        region->allocated = capa;
    }
    region->num_regs = n;
    return ONIG_NORMAL;
}

void onig_region_clear(OnigRegion *region) {
    for (int i = 0; i < region->num_regs; i++) region->beg[i] = region->end[i] = -1;
}

// Grows the region when needed: setting group 4 in a region of 2 makes it count 5. A negative
// group is refused.
int onig_region_set(OnigRegion *region, int at, int beg, int end) {
    if (at < 0) return ONIGERR_INVALID_PATTERN;
    if (at >= region->allocated && onig_region_resize(region, at + 1) != ONIG_NORMAL) return ONIGERR_MEMORY;
    if (at >= region->num_regs) region->num_regs = at + 1;
    region->beg[at] = beg;
    region->end[at] = end;
    return ONIG_NORMAL;
}

// Copies the offsets into to's own arrays, so the two regions can be freed separately. to must
// have been initialised, because its arrays may be reallocated.
void onig_region_copy(OnigRegion *to, const OnigRegion *from) {
    if (to == from) return;
    onig_region_resize(to, from->num_regs);
    for (int i = 0; i < from->num_regs; i++) {
        to->beg[i] = from->beg[i];
        to->end[i] = from->end[i];
    }
}

size_t onig_memsize(const regex_t *reg) { return reg ? reg->size : 0; }

}  // extern "C"
