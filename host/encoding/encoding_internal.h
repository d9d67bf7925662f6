// Internals shared by the files of the encoding subsystem: the Unicode
// tables tools/gen_unicode.py writes (unicode_data.cc), read by the Unicode
// helpers.
#ifndef KESTRIN_HOST_ENCODING_ENCODING_INTERNAL_H
#define KESTRIN_HOST_ENCODING_ENCODING_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <span>

#include "internal.h"
#include "kestrin/onig.h"

namespace kx {
// The 8 bytes at p as one word, in memory order.
inline uint64_t load8(const char *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// How many bytes of w have bit 7 set, with no other bits set: a multiply
// sums them where a portable popcount would be a library call (the build
// targets CPUs without the instruction).
inline long count_high(uint64_t w) { return (long)(((w >> 7) * 0x0101010101010101ULL) >> 56); }

// The characters of [p, e) in enc that start before *rest, counted from
// the form of the encoding without asking it about each: for GB18030 and
// the sets of one- and two-byte characters up to the first stretch that is
// not valid, and for text known to be valid (valid set) of UTF-16 and
// EUC-JP all of it.  *rest is where a character starts, from which the
// walk counts the others; -1 for the encodings that have no such form.
long counted_prefix(const char *p, const char *e, kx_encoding *enc, bool valid, const char **rest);
}  // namespace kx

// ---- Unicode tables --------------------------------------------------------
// The host's Unicode character data, made by tools/gen_unicode.py into
// unicode_data.cc.  Case folding, the code-range tables of the classes and
// properties, and the property names; all constant.
namespace kx::unicode {

struct CaseFold {
    OnigCodePoint from, to;
};

struct FullCaseFold {
    OnigCodePoint from;
    int len;  // 2 or 3
    OnigCodePoint to[ONIGENC_MAX_COMP_CASE_FOLD_CODE_LEN];
};

// A property name with case, spaces, '-' and '_' taken out, and its class number.
struct PropertyName {
    const char *key;
    int ctype;
};

extern const std::span<const CaseFold> simple_folds;       // C+S folds that change, by from
extern const std::span<const CaseFold> unfolds;            // the same pairs ordered by (to, from)
extern const std::span<const FullCaseFold> full_folds;     // the multi-character C+F folds, by from
extern const std::span<const OnigCodePoint *const> ctype_ranges;  // by class number
extern const std::span<const PropertyName> property_names;        // by key

}  // namespace kx::unicode

#endif
