// kx_scan_args: takes a native method's argument vector apart by a format
// of leading mandatory, optional, rest and trailing mandatory arguments, an
// options hash and the block.
#include "internal.h"

namespace {

// The format is parsed into counts and flags, the argument count is checked against them, and the
// values are then stored through the caller's pointers in a fixed order: leading, optional, rest,
// trailing, hash, block. The pointers must follow that order, one for each slot the format names.
struct ArgsFormat {
    int lead = 0, opt = 0, trail = 0;
    bool rest = false, hash = false, block = false;
};

// Gives -1 and leaves p in place when no digit is there; each count is thus a single digit.
int digit(const char *&p) { return (*p >= '0' && *p <= '9') ? *p++ - '0' : -1; }

ArgsFormat parse_format(const char *fmt) {
    ArgsFormat f;
    const char *p = fmt;
    if (int d = digit(p); d >= 0) {
        f.lead = d;
        if (int o = digit(p); o >= 0) f.opt = o;
    }
    if (*p == '*') {
        f.rest = true;
        ++p;
    }
    // Reached after a star or as a third digit: "1*1" and "111" both give trail = 1.
    if (int d = digit(p); d >= 0) f.trail = d;
    if (*p == ':') {
        f.hash = true;
        ++p;
    }
    if (*p == '&') {
        f.block = true;
        ++p;
    }
    if (*p) kx_fatal("bad scan arg format: %s", fmt);
    return f;
}

void store(va_list &ap, VALUE val) {
    // The list is passed by reference so that each call moves on to the next pointer. A null
    // pointer skips the slot but still uses up its argument.
    if (VALUE *var = va_arg(ap, VALUE *)) *var = val;
}

}  // namespace

extern "C" int kx_scan_args(int argc, const VALUE *argv, const char *fmt, ...) {
    ArgsFormat f = parse_format(fmt);
    int mandatory = f.lead + f.trail;
    int given = argc;
    VALUE hash = Qnil;
    // A hash needed to fill a mandatory place stays an ordinary argument: with "1:" and one hash
    // given, no options are taken.
    if (f.hash && argc > mandatory) {
        hash = kx_check_hash_type(argv[argc - 1]);
        if (!NIL_P(hash)) --argc;
    }
    if (argc < mandatory || (!f.rest && argc > mandatory + f.opt))
        kx_error_arity(given, mandatory, f.rest ? -1 : mandatory + f.opt);

    va_list ap;
    va_start(ap, fmt);
    int i = 0;
    for (int n = 0; n < f.lead; ++n) store(ap, argv[i++]);
    // Trailing arguments are served first: with "111" and two arguments, the optional one becomes
    // nil and the second goes to the trailing slot.
    for (int n = 0; n < f.opt; ++n) store(ap, i < argc - f.trail ? argv[i++] : Qnil);
    if (f.rest) {
        int count = argc - f.trail - i;
        store(ap, kx_ary_new4(count > 0 ? count : 0, argv + i));
        if (count > 0) i += count;
    }
    for (int n = 0; n < f.trail; ++n) store(ap, argv[i++]);
    if (f.hash) store(ap, hash);
    if (f.block) store(ap, kx_block_given_p() ? kx_block_proc() : Qnil);
    va_end(ap);
    // The original count, with any options hash included.
    return given;
}
