// Character-set methods: tr, tr_s, delete, squeeze and count.  A set is
// written as in "a-z", "^aeiou", "\-+": ranges, a leading ^ that negates,
// and a backslash that makes the next character literal.  Characters are
// compared as code points in the string's encoding.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrin/internal/onigenc.h"
#include "string/string_internal.h"

namespace {

using kx::str_view;

struct CodeRange {
    uint32_t lo, hi;
    uint32_t size() const { return hi - lo + 1; }
};

// One set argument, parsed.
struct CharSet {
    std::vector<CodeRange> ranges;
    bool negated = false;

    bool has(uint32_t c) const {
        for (const CodeRange &r : ranges)
            if (c >= r.lo && c <= r.hi) return !negated;
        return negated;
    }
};

// The code points of a string in enc.  [raises: ArgumentError on invalid bytes]
std::vector<uint32_t> code_points(std::string_view s, kx_encoding *enc) {
    std::vector<uint32_t> out;
    const char *p = s.data(), *e = p + s.size();
    while (p < e) {
        out.push_back(kx_enc_codepoint(p, e, enc));
        p += kx_enc_mbclen(p, e, enc);
    }
    return out;
}

CharSet parse_set(VALUE arg, kx_encoding *enc, bool negatable) {
    std::vector<uint32_t> cs = code_points(str_view(arg), enc);
    CharSet set;
    size_t i = 0;
    if (negatable && cs.size() > 1 && cs[0] == '^') {
        set.negated = true;
        i = 1;
    }
    while (i < cs.size()) {
        if (cs[i] == '\\' && i + 1 < cs.size()) i++;
        uint32_t lo = cs[i++];
        if (i + 1 < cs.size() && cs[i] == '-') {
            uint32_t hi = cs[i + 1];
            i += 2;
            if (lo > hi) {
                if (lo < 0x80 && hi < 0x80)
                    kx_raise(kx_eArgError, "invalid range \"%c-%c\" in string transliteration", (int)lo, (int)hi);
                kx_raise(kx_eArgError, "invalid range in string transliteration");
            }
            set.ranges.push_back({lo, hi});
        } else {
            set.ranges.push_back({lo, lo});
        }
    }
    return set;
}

// The encoding the result is in: str's, or that of the sets when str is
// plain ASCII.  [raises: Encoding::CompatibilityError]
kx_encoding *common_encoding(VALUE str, int argc, const VALUE *argv) {
    kx_encoding *enc = kx::str_encoding(str);
    for (int i = 0; i < argc; i++) {
        kx_encoding *e = kx_enc_check(str, argv[i]);
        if (e != enc && kx::ascii_only(str_view(str))) enc = e;
    }
    return enc;
}

void put_char(std::string &out, uint32_t c, kx_encoding *enc) {
    unsigned char buf[ONIGENC_CODE_TO_MBC_MAXLEN];
    int n = enc->code_to_mbc(c, buf, enc);
    out.append(reinterpret_cast<char *>(buf), (size_t)n);
}

// The whole bytes of each character: invalid sequences were refused before.
template <class F> void each_char(std::string_view s, kx_encoding *enc, F fn) {
    const char *p = s.data(), *e = p + s.size();
    while (p < e) {
        int len = kx_enc_mbclen(p, e, enc);
        fn(kx_enc_codepoint(p, e, enc), std::string_view(p, (size_t)len));
        p += len;
    }
}

// What tr maps characters of `from` to: the character at the same place of
// `to`, the last of `to` past its end; a negated set maps everything
// outside it to the last of `to`.
class Translation {
  public:
    Translation(const CharSet &from, const CharSet &to) : from_(from), to_(to) {
        for (const CodeRange &r : to.ranges) to_len_ += r.size();
        last_ = to.ranges.back().hi;
    }
    // Whether c is translated; *out gets its image.
    bool map(uint32_t c, uint32_t *out) const {
        if (from_.negated) {
            if (!from_.has(c)) return false;
            *out = last_;
            return true;
        }
        // A character listed twice takes its last place.
        uint64_t offset = 0, place = UINT64_MAX;
        for (const CodeRange &r : from_.ranges) {
            if (c >= r.lo && c <= r.hi) place = offset + (c - r.lo);
            offset += r.size();
        }
        if (place == UINT64_MAX) return false;
        *out = place < to_len_ ? nth_of_to(place) : last_;
        return true;
    }

  private:
    uint32_t nth_of_to(uint64_t n) const {
        for (const CodeRange &r : to_.ranges) {
            if (n < r.size()) return r.lo + (uint32_t)n;
            n -= r.size();
        }
        return last_;
    }
    const CharSet &from_;
    const CharSet &to_;
    uint64_t to_len_ = 0;
    uint32_t last_;
};

// The sets of delete, squeeze and count: a character must be in all.
struct SetList {
    std::vector<CharSet> sets;
    bool has(uint32_t c) const {
        for (const CharSet &s : sets)
            if (!s.has(c)) return false;
        return true;
    }
};

SetList parse_sets(int argc, VALUE *argv, kx_encoding *enc) {
    SetList list;
    for (int i = 0; i < argc; i++) list.sets.push_back(parse_set(argv[i], enc, true));
    return list;
}

// The text of self after the operation, and its encoding.
struct Result {
    std::string text;
    kx_encoding *enc;
};

// The set arguments as Strings, seen by the collector while in use.
struct SetArgs {
    SetArgs(int argc, const VALUE *argv) {
        for (int i = 0; i < argc; i++) {
            VALUE a = argv[i];
            StringValue(a);
            rooted.v.push_back(a);
        }
    }
    int size() const { return (int)rooted.v.size(); }
    VALUE *data() { return rooted.v.data(); }
    kx::RootedValues rooted;
};

Result translate(VALUE self, VALUE from_arg, VALUE to_arg, bool squeeze_runs) {
    VALUE args[2] = {from_arg, to_arg};
    StringValue(args[0]);
    StringValue(args[1]);
    kx_encoding *enc = common_encoding(self, 2, args);
    CharSet from = parse_set(args[0], enc, true);
    CharSet to = parse_set(args[1], enc, false);
    Result r{"", enc};
    std::string_view s = str_view(self);
    if (to.ranges.empty()) {  // nothing to map to: the characters go
        each_char(s, enc, [&](uint32_t c, std::string_view bytes) {
            if (!from.has(c)) r.text.append(bytes);
        });
        return r;
    }
    Translation tr(from, to);
    bool in_run = false;
    uint32_t run_char = 0;
    each_char(s, enc, [&](uint32_t c, std::string_view bytes) {
        uint32_t image;
        if (!tr.map(c, &image)) {
            in_run = false;
            r.text.append(bytes);
            return;
        }
        if (squeeze_runs && in_run && image == run_char) return;
        in_run = true;
        run_char = image;
        put_char(r.text, image, enc);
    });
    KB_GC_GUARD(args[0]);
    KB_GC_GUARD(args[1]);
    return r;
}

Result delete_chars(VALUE self, int argc, const VALUE *argv) {
    if (argc < 1) kx_error_arity(argc, 1, -1);
    SetArgs args(argc, argv);
    kx_encoding *enc = common_encoding(self, argc, args.data());
    SetList sets = parse_sets(argc, args.data(), enc);
    Result r{"", enc};
    each_char(str_view(self), enc, [&](uint32_t c, std::string_view bytes) {
        if (!sets.has(c)) r.text.append(bytes);
    });
    return r;
}

// Runs of one character become one; with sets, only runs of their characters.
Result squeeze_chars(VALUE self, int argc, const VALUE *argv) {
    SetArgs args(argc, argv);
    kx_encoding *enc = common_encoding(self, argc, args.data());
    SetList sets = parse_sets(argc, args.data(), enc);
    Result r{"", enc};
    bool have_prev = false;
    uint32_t prev = 0;
    each_char(str_view(self), enc, [&](uint32_t c, std::string_view bytes) {
        if (have_prev && c == prev && sets.has(c)) return;
        have_prev = true;
        prev = c;
        r.text.append(bytes);
    });
    return r;
}

VALUE result_copy(VALUE self, const Result &r) {
    VALUE out = kx::str_like(self, r.text.data(), (long)r.text.size());
    kx_enc_associate(out, r.enc);
    return out;
}

// The receiver changed to r; nil when that changes nothing.
VALUE result_bang(VALUE self, const Result &r) {
    if (r.text == str_view(self) && r.enc == kx::str_encoding(self)) return Qnil;
    kx::str_replace_bytes(self, r.text.data(), (long)r.text.size());
    kx_enc_associate(self, r.enc);
    return self;
}

VALUE str_tr(VALUE self, VALUE from, VALUE to) { return result_copy(self, translate(self, from, to, false)); }
VALUE str_tr_bang(VALUE self, VALUE from, VALUE to) {
    kx_str_modify(self);
    return result_bang(self, translate(self, from, to, false));
}
VALUE str_tr_s(VALUE self, VALUE from, VALUE to) { return result_copy(self, translate(self, from, to, true)); }
VALUE str_tr_s_bang(VALUE self, VALUE from, VALUE to) {
    kx_str_modify(self);
    return result_bang(self, translate(self, from, to, true));
}
VALUE str_delete(int argc, const VALUE *argv, VALUE self) { return result_copy(self, delete_chars(self, argc, argv)); }
VALUE str_delete_bang(int argc, const VALUE *argv, VALUE self) {
    kx_str_modify(self);
    return result_bang(self, delete_chars(self, argc, argv));
}
VALUE str_squeeze(int argc, const VALUE *argv, VALUE self) {
    return result_copy(self, squeeze_chars(self, argc, argv));
}
VALUE str_squeeze_bang(int argc, const VALUE *argv, VALUE self) {
    kx_str_modify(self);
    return result_bang(self, squeeze_chars(self, argc, argv));
}

VALUE str_count(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1) kx_error_arity(argc, 1, -1);
    SetArgs args(argc, argv);
    kx_encoding *enc = common_encoding(self, argc, args.data());
    SetList sets = parse_sets(argc, args.data(), enc);
    long n = 0;
    each_char(str_view(self), enc, [&](uint32_t c, std::string_view) { n += sets.has(c); });
    return LONG2NUM(n);
}

}  // namespace

namespace kx {

void define_string_tr_methods(VALUE c) {
    static const kx_method_def tr_methods[] = {
        {"tr", KX_METHOD_FUNC(str_tr), 2},
        {"tr!", KX_METHOD_FUNC(str_tr_bang), 2},
        {"tr_s", KX_METHOD_FUNC(str_tr_s), 2},
        {"tr_s!", KX_METHOD_FUNC(str_tr_s_bang), 2},
        {"delete", KX_METHOD_FUNC(str_delete), -1},
        {"delete!", KX_METHOD_FUNC(str_delete_bang), -1},
        {"squeeze", KX_METHOD_FUNC(str_squeeze), -1},
        {"squeeze!", KX_METHOD_FUNC(str_squeeze_bang), -1},
        {"count", KX_METHOD_FUNC(str_count), -1},
    };
    kx_define_methods(c, tr_methods, std::size(tr_methods));
}

}  // namespace kx
