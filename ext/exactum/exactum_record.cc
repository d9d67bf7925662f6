// Decimal records: memory, the per-thread settings, exception reports,
// construction from text and the results of operations on specials.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "exactum_engine.h"

namespace {

// Allocates decimal records, builds them from text, and keeps the exception mode, rounding mode
// and precision limit of the current thread. The settings live in thread variables; while a
// SettingsScope is open they are read from and written to its copy, which goes back when the scope
// ends. VpAlloc consults the limit, and VpException consults the exception mode to decide whether
// a special result raises. VpInit has to run before the rest, since it interns the setting keys
// and creates the shared constants.
ID id_exception_mode, id_rounding_mode, id_precision_limit;
Real *const_one, *const_half;
double double_nan, double_pos_inf, double_neg_inf, double_neg_zero;

constexpr unsigned short DEFAULT_ROUNDING_MODE = VP_ROUND_HALF_UP;

double Zero() { return 0.0; }
double One() { return 1.0; }

// The thread's setting under key, storing the default on first read.
VALUE setting(ID key, VALUE fallback) {
    VALUE thread = kx_thread_current();
    VALUE v = kx_thread_local_aref(thread, key);
    if (NIL_P(v)) {
        kx_thread_local_aset(thread, key, fallback);
        return fallback;
    }
    return v;
}

void set_setting(ID key, VALUE v) { kx_thread_local_aset(kx_thread_current(), key, v); }

// The settings of the operation running on this OS thread, read from the
// thread's variables once when it starts (see SettingsScope); null outside
// one.  No interpreter code runs inside, so no other thread or fiber sees it.
thread_local VpSettings *scope_settings;

// a + b, or SIZE_MAX when the sum does not fit: an impossible request then
// fails in the allocator instead of allocating a wrapped size.
size_t saturating_add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// Words for a number of digits: (digits + 8) / 9 + 1.
size_t words_for(size_t digits) { return saturating_add(saturating_add(digits, 8) / BASE_FIG, 1); }

// VpMemAlloc returns cleared memory, so the digit words are already zero; only the capacity and a
// positive zero have to be set.
Real *alloc_record(size_t words) {
    Real *vp = static_cast<Real *>(VpMemAlloc(VpRecordSize(words)));
    vp->MaxPrec = words;
    VpSetZero(vp, 1);
    return vp;
}

// The record the text "0" gives: a positive zero of exponent 1.  Work and
// result records start as "0" or "#0", so these skip the parser.
Real *zero_record(size_t words) {
    Real *vp = alloc_record(words);
    vp->exponent = 1;
    return vp;
}

struct XFree {
    // The text copy comes from kestrin_xmalloc and so has to go back through the matching free,
    // not delete.
    void operator()(char *p) const { kestrin_xfree(p); }
};

}  // namespace

size_t VpRecordSize(size_t words) {
    // A count whose byte size would wrap yields SIZE_MAX, so the allocation fails instead of
    // returning a block too small for its words.
    if (words > (SIZE_MAX - offsetof(Real, frac)) / sizeof(uint32_t)) return SIZE_MAX;
    return offsetof(Real, frac) + words * sizeof(uint32_t);
}

void *VpMemAlloc(size_t bytes) {
    void *p = kestrin_xmalloc(bytes);
    // For this code VpException ends in kx_fatal, which does not return, so a null pointer never
    // reaches the memset.
    if (!p) VpException(VP_EXCEPTION_MEMORY, "failed to allocate memory", 1);
    std::memset(p, 0, bytes);
    return p;
}

void *VpMemRealloc(void *ptr, size_t bytes) {
    // Unlike VpMemAlloc, this does not clear the bytes gained by growing; the caller must not
    // expect zeros there.
    void *p = kestrin_xrealloc(ptr, bytes);
    if (!p) VpException(VP_EXCEPTION_MEMORY, "failed to allocate memory", 1);
    return p;
}

void VpFree(Real *pv) {
    if (pv) kestrin_xfree(pv);
}

namespace {

unsigned short thread_exception_mode() {
    return static_cast<unsigned short>(FIX2LONG(setting(id_exception_mode, INT2FIX(0))));
}
unsigned short thread_round_mode() {
    return static_cast<unsigned short>(FIX2LONG(setting(id_rounding_mode, INT2FIX(DEFAULT_ROUNDING_MODE))));
}
size_t thread_prec_limit() { return NUM2SIZET(setting(id_precision_limit, INT2FIX(0))); }

}  // namespace

// A nested scope starts from the enclosing scope's current values, and only the outermost one
// reads the thread's variables. Scopes must close in the reverse order of opening, because each
// restores the pointer it found.
SettingsScope::SettingsScope() : outer_(scope_settings) {
    if (outer_) {
        own_ = *outer_;
    } else {
        own_.exception_mode = thread_exception_mode();
        own_.round_mode = thread_round_mode();
        own_.prec_limit = thread_prec_limit();
    }
    // Remembers the starting values so that the destructor can tell which settings really changed.
    entered_ = own_;
    scope_settings = &own_;
}

// What changed inside goes to the enclosing scope, or from the outermost to
// the thread's variables: a limit suspended and restored costs no write.
SettingsScope::~SettingsScope() {
    scope_settings = outer_;
    if (outer_) {
        *outer_ = own_;
        return;
    }
    if (own_.exception_mode != entered_.exception_mode) set_setting(id_exception_mode, INT2FIX(own_.exception_mode));
    if (own_.round_mode != entered_.round_mode) set_setting(id_rounding_mode, INT2FIX(own_.round_mode));
    if (own_.prec_limit != entered_.prec_limit) set_setting(id_precision_limit, SIZET2NUM(own_.prec_limit));
}

unsigned short VpGetException() { return scope_settings ? scope_settings->exception_mode : thread_exception_mode(); }

void VpSetException(unsigned short mode) {
    if (scope_settings) scope_settings->exception_mode = mode;
    else set_setting(id_exception_mode, INT2FIX(mode));
}

unsigned short VpGetRoundMode() { return scope_settings ? scope_settings->round_mode : thread_round_mode(); }

// Relies on the rounding constants being consecutive from VP_ROUND_UP to VP_ROUND_HALF_EVEN; a
// mode added outside that range would be refused.
int VpIsRoundMode(unsigned short mode) { return mode >= VP_ROUND_UP && mode <= VP_ROUND_HALF_EVEN; }

unsigned short VpSetRoundMode(unsigned short mode) {
    // An unknown mode changes nothing. The caller gets the mode still in force and can notice the
    // refusal by comparing.
    if (!VpIsRoundMode(mode)) return VpGetRoundMode();
    if (scope_settings) scope_settings->round_mode = mode;
    else set_setting(id_rounding_mode, INT2FIX(mode));
    return mode;
}

size_t VpGetPrecLimit() { return scope_settings ? scope_settings->prec_limit : thread_prec_limit(); }

size_t VpSetPrecLimit(size_t limit) {
    // The old limit is returned so that a caller can put it back later.
    size_t previous = VpGetPrecLimit();
    if (scope_settings) scope_settings->prec_limit = limit;
    else set_setting(id_precision_limit, SIZET2NUM(limit));
    return previous;
}

int VpException(unsigned short code, const char *message, int always) {
    unsigned short mode = VpGetException();
    // Invalid operations and memory failures are reported whatever the mode says. The other codes
    // are bits tested against the mode, and 0 comes back when the bit is off, so the caller
    // carries on with the special value it has stored.
    if (code == VP_EXCEPTION_OP || code == VP_EXCEPTION_MEMORY) always = 1;
    if (!always && !(mode & code)) return 0;
    switch (code) {
    case VP_EXCEPTION_INFINITY:
    case VP_EXCEPTION_NaN:
    case VP_EXCEPTION_UNDERFLOW:
    case VP_EXCEPTION_ZERODIVIDE:
    case VP_EXCEPTION_OP:
        // kx_raise does not return, so control never falls through to the fatal branch.
        kx_raise(kx_eFloatDomainError, "%s", message);
    default:
        kx_fatal("%s", message);
    }
}

// digits sets the least capacity and text the value; null text gives a bare zero. A leading '#'
// exempts the record from the precision limit, which is how work records keep their full size.
Real *VpAlloc(size_t digits, const char *text) {
    size_t words = words_for(digits);
    if (!text) return alloc_record(words);
    if (text[0] == '#' && text[1] == '0' && !text[2]) return zero_record(std::max<size_t>(words, 2));
    size_t limit = VpGetPrecLimit();
    if (text[0] == '0' && !text[1]) {
        // Caps the capacity at the words the limit needs plus spare. A limit of 20 gives 28 / 9 +
        // 2 = 5 words. Zero records still get at least two.
        if (limit) words = std::min(words, (limit + 8) / BASE_FIG + 2);
        return zero_record(std::max<size_t>(words, 2));
    }

    while (kx_isspace(static_cast<unsigned char>(*text))) ++text;
    if (*text == '#') {
        ++text;
    } else if (limit) {
        size_t cap = (limit + 8) / BASE_FIG + 2;
        if (words > cap) words = cap;
    }

    // The text without its underscores: one after a digit is dropped, one
    // before any digit ends the number.
    size_t len = std::strlen(text);
    std::unique_ptr<char, XFree> copy(static_cast<char *>(kestrin_xmalloc(len + 1)));
    char *buf = copy.get();
    size_t n = 0;
    bool digit_seen = false;
    for (const char *s = text; *s; ++s) {
        if (*s == '_') {
            // "1_000" becomes "1000", while "_1" leaves an empty text, which parses as zero.
            if (!digit_seen) break;
            continue;
        }
        if (*s >= '0' && *s <= '9') digit_seen = true;
        buf[n++] = *s;
    }
    while (n > 1 && kx_isspace(static_cast<unsigned char>(buf[n - 1]))) --n;
    buf[n] = '\0';

    // Specials must match exactly, case included, once trailing spaces are gone. They carry no
    // digits, so one word is enough whatever was asked for.
    if (!std::strcmp(buf, "+Infinity") || !std::strcmp(buf, "Infinity") || !std::strcmp(buf, "-Infinity") ||
        !std::strcmp(buf, "NaN")) {
        Real *vp = alloc_record(1);
        if (buf[0] == 'N') VpSetNaN(vp);
        else VpSetInf(vp, buf[0] == '-' ? -1 : 1);
        return vp;
    }

    size_t i = 0;
    int sign = 1;
    const char *int_chr = buf;
    // Splits the text into runs of digits and only counts them; VpCtoV does the conversion. For
    // "-12.5e-3" ni is 2, nf is 1 and ne is 1, with exp_chr at the minus sign, which ne leaves
    // out. Scanning stops at the first character that doesn't fit and the rest is ignored.
    if (buf[i] == '-') sign = -1, ++i;
    else if (buf[i] == '+') ++i;
    size_t ni = 0, nf = 0, ne = 0;
    while (buf[i] >= '0' && buf[i] <= '9') ++ni, ++i;
    const char *frac_chr = buf + i;
    if (buf[i] == '.') {
        frac_chr = buf + ++i;
        while (buf[i] >= '0' && buf[i] <= '9') ++nf, ++i;
    }
    const char *exp_chr = buf + i;
    if (buf[i] == 'e' || buf[i] == 'E' || buf[i] == 'd' || buf[i] == 'D') {
        exp_chr = buf + ++i;
        if (buf[i] == '+' || buf[i] == '-') ++i;
        while (buf[i] >= '0' && buf[i] <= '9') ++ne, ++i;
    }

    // The digits in the text outrank the requested size and the limit's cap. Thirty digits need 38
    // / 9 + 1 = 5 words, even if fewer were asked for.
    size_t needed = words_for(saturating_add(ni, nf));
    if (needed > words) words = needed;
    RealHolder vp(alloc_record(words));
    VpSetZero(vp, sign);
    VpCtoV(vp, int_chr, ni, frac_chr, nf, exp_chr, ne);
    return vp.release();
}

// Returns 1 when both operands are finite and the caller must compute. Otherwise c already holds
// the result and the return value is 0, unless the exception mode makes the report raise.
int VpIsDefOP(Real *c, const Real *a, const Real *b, VpOperation op) {
    if (VpIsDef(a) && VpIsDef(b)) return 1;
    auto nan = [c] {
        VpSetNaN(c);
        return VpException(VP_EXCEPTION_NaN, "Computation results to 'NaN'", 0);
    };
    auto inf = [c](int s) {
        VpSetInf(c, s);
        return VpException(VP_EXCEPTION_INFINITY, "Computation results to 'Infinity'", 0);
    };
    // NaN is checked first because it overrides any infinity in the other operand.
    if (VpIsNaN(a) || VpIsNaN(b)) return nan();
    int sa = VpGetSign(a), sb = VpGetSign(b);
    if (VpIsInf(a) && VpIsInf(b)) {
        switch (op) {
        // Infinities of the same sign add up to that infinity, while opposite signs cancel into
        // NaN. Subtraction reverses the test.
        case OP_ADD: return sa == sb ? inf(sa) : nan();
        case OP_SUB: return sa != sb ? inf(sa) : nan();
        case OP_MULT: return inf(sa * sb);
        case OP_DIV: return nan();
        }
    }
    if (VpIsInf(a)) {
        switch (op) {
        case OP_ADD:
        case OP_SUB: return inf(sa);
        // Infinity times zero has no defined value and gives NaN; with any other finite factor the
        // signs multiply.
        case OP_MULT: return VpIsZero(b) ? nan() : inf(sa * sb);
        case OP_DIV: return inf(sa * sb);
        }
    }
    switch (op) {  // b infinite
    case OP_ADD: return inf(sb);
    // The infinite operand is being subtracted, so its sign flips: 5 minus +Infinity is -Infinity.
    case OP_SUB: return inf(-sb);
    case OP_MULT: return VpIsZero(a) ? nan() : inf(sa * sb);
    case OP_DIV:
        VpSetZero(c, sa * sb);
        return VpException(VP_EXCEPTION_INFINITY, "Computation results to 'Infinity'", 0);
    }
    return 1;
}

// Returns a buffer size to allocate, not an exact length. Null and special values get fixed sizes.
size_t VpNumOfChars(const Real *vp, const char *format) {
    if (!vp) return 24;
    if (!VpIsDef(vp)) return 32;
    size_t prec = vp->Prec;
    // Scientific form depends only on the words in use: two words give 9 * 4 + 6 = 42.
    if (*format != 'F') return BASE_FIG * (prec + 2) + 6;
    int64_t ex = vp->exponent;
    size_t nc = BASE_FIG * (prec + 1) + 2;
    // Plain form also has to write the zeros between the digits and the point. Two words start at
    // 9 * 3 + 2 = 29; exponent -1 adds 9 for 38, and exponent 5 adds 9 * (5 - 2) for 56.
    if (ex < 0) nc += BASE_FIG * static_cast<size_t>(-ex);
    else if (static_cast<uint64_t>(ex) > prec) nc += BASE_FIG * (static_cast<size_t>(ex) - prec);
    return nc;
}

size_t VpInit(uint32_t) {
    id_exception_mode = kx_intern2("Exactum.exception_mode", 22);
    id_rounding_mode = kx_intern2("Exactum.rounding_mode", 21);
    id_precision_limit = kx_intern2("Exactum.precision_limit", 23);
    double_nan = Zero() / Zero();
    double_pos_inf = One() / Zero();
    double_neg_inf = -(One() / Zero());
    // Dividing one by negative infinity gives -0.0, so double_neg_inf must be set first.
    double_neg_zero = One() / double_neg_inf;
    // VpAlloc reads the precision limit for this text, so the keys above must already be interned.
    // The null test keeps a repeated call from replacing constants that are already in use.
    if (!const_one) const_one = VpAlloc(1, "1");
    if (!const_half) const_half = VpAlloc(1, ".5");
    return DBLE_FIG;
}

// Callers get the shared record itself, not a copy, so they must neither change nor free it. The
// same holds for VpPt5.
Real *VpOne() { return const_one; }
Real *VpPt5() { return const_half; }
uint32_t decimal_base_value() { return BASE; }
int decimal_component_figures() { return BASE_FIG; }
int decimal_double_figures() { return DBLE_FIG; }
double VpGetDoubleNaN() { return double_nan; }
double VpGetDoublePosInf() { return double_pos_inf; }
double VpGetDoubleNegInf() { return double_neg_inf; }
double VpGetDoubleNegZero() { return double_neg_zero; }
