// The Regexp class and the kx_reg_* interface over the engine.
#include <algorithm>
#include <cstring>

#include "kestrin/internal/concat.h"
#include "re/re_internal.h"
#include "string/string_internal.h"

namespace kx {
namespace {

// Wraps a compiled pattern in a Regexp object and answers both the script's methods and the C
// interface on it. The construction paths meet in reg_init, which compiles the text and stores the
// result beside a frozen source String that later copies, comparisons and printing read back. A
// search first asks pattern_for for the compile that suits the subject's encoding, then
// kx_reg_search runs it, builds the MatchData and sets the caller's last match. Offsets are bytes
// inside the engine calls and characters in what scripts see. init_regexp has to run after
// String's own methods are defined, because it ends by wrapping them.
constexpr OnigOptionType kScriptOptions = ONIG_OPTION_IGNORECASE | ONIG_OPTION_EXTEND | ONIG_OPTION_MULTILINE |
                                          KX_REG_FIXEDENCODING | KX_REG_NOENCODING;

VALUE reg_alloc(VALUE klass) { return kx_newobj_of(klass, T_REGEXP); }

re_pattern_buffer *reg_ptr(VALUE re) {
    if (!KX_TYPE_P(re, T_REGEXP)) kx_raise(kx_eTypeError, "wrong argument type (expected Regexp)");
    // Allocation and initialize are separate steps, so a Regexp can exist with no pattern. Going
    // through here turns that state into a TypeError instead of a null dereference.
    if (!KREGEXP(re)->ptr) kx_raise(kx_eTypeError, "uninitialized Regexp");
    return KREGEXP(re)->ptr;
}

// An ASCII-only pattern is compiled for UTF-8 but reports US-ASCII, since it is not tied to any
// one encoding. Reading reg->enc directly would therefore give the wrong answer for a pattern that
// is not fixed.
OnigEncoding reg_encoding(re_pattern_buffer *reg) {
    if (reg->options & KX_REG_FIXEDENCODING) return reg->enc;
    return kx_usascii_encoding();
}

[[noreturn]] void raise_compile_error(std::string_view src, const std::string &error) {
    std::string msg = error + ": /" + std::string(src) + "/";
    raise_str(kx_eRegexpError, kx_str_new(msg.data(), (long)msg.size()));
}

// Compiles src for re.  Text with non-ASCII bytes fixes the pattern to its
// encoding; ASCII text matches any ASCII-compatible string.
void reg_init(VALUE re, const char *src, long len, kx_encoding *enc, OnigOptionType options) {
    // kReLenient passes the mask along with the script's options, so a copy of a module's pattern,
    // made by reg_init_copy from reg->options, stays lenient. Other unknown bits are dropped.
    OnigOptionType opts = options & (kScriptOptions | kReLenient);
    // Whether the pattern is fixed is decided from the text below, so a flag carried over from
    // another Regexp's options must not survive by itself.
    opts &= ~KX_REG_FIXEDENCODING;
    std::string_view text(src, (size_t)len);
    OnigEncoding target = kx_utf8_encoding();
    if (!ascii_only(text)) {
        opts |= KX_REG_FIXEDENCODING;
        target = (options & KX_REG_NOENCODING) ? kx_ascii8bit_encoding() : enc;
    }
    std::string error;
    // The new pattern is compiled before the old one is freed, so a syntax error raises with the
    // object still holding its previous pattern and source.
    re_pattern_buffer *reg = compile_pattern(text, opts, target, &error);
    if (!reg) raise_compile_error(text, error);
    onig_free(KREGEXP(re)->ptr);
    KREGEXP(re)->ptr = reg;
    // The compile already belongs to re when this allocation runs, so it is not lost if the
    // allocation raises. The source keeps the caller's encoding only when the pattern is fixed;
    // ASCII text is stored as US-ASCII.
    VALUE source = kx_enc_str_new(src, len, reg_encoding(reg) == kx_usascii_encoding() ? kx_usascii_encoding() : enc);
    // The same String is handed out by source and read again by comparison, hashing and copying,
    // so it must not change after the compile.
    OBJ_FREEZE(source);
    KREGEXP(re)->src = source;
}

VALUE reg_new_from(VALUE src, OnigOptionType options) {
    VALUE re = reg_alloc(kx_cRegexp);
    reg_init(re, KSTRING_PTR(src), KSTRING_LEN(src), str_encoding(src), options);
    // reg_init sees only a raw pointer into src and allocates while using it, so src has to stay
    // visible to the collector until the call is over.
    KB_GC_GUARD(src);
    return re;
}

OnigOptionType options_arg(VALUE v) {
    // An Integer is taken as a set of option bits. Anything else counts by truth alone: true gives
    // IGNORECASE, nil and false give no options.
    if (FIXNUM_P(v)) return (OnigOptionType)FIX2LONG(v);
    return KTEST(v) ? ONIG_OPTION_IGNORECASE : 0;
}

VALUE reg_initialize(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || argc > 3) kx_error_arity(argc, 1, 3);
    if (KREGEXP(self)->ptr && OBJ_FROZEN(self)) kx_raise(kx_eSecurityError, "can't modify literal regexp");
    VALUE src = argv[0];
    OnigOptionType opts = 0;
    if (KX_TYPE_P(src, T_REGEXP)) {
        if (argc > 1) kx_warn("flags ignored");
        re_pattern_buffer *reg = reg_ptr(src);
        // The options are read first because src is about to be replaced by the source String.
        opts = reg->options;
        src = KREGEXP(src)->src;
    } else {
        src = kx_str_to_str(src);
        if (argc > 1) opts = options_arg(argv[1]);
        // Only the first byte of the third argument counts, and setting bit 0x20 folds its case:
        // 'N' is 0x4E and becomes 0x6E, 'n'.
        if (argc > 2 && KX_TYPE_P(argv[2], T_STRING) && KSTRING_LEN(argv[2]) > 0 &&
            (KSTRING_PTR(argv[2])[0] | 0x20) == 'n')
            opts |= KX_REG_NOENCODING;
    }
    reg_init(self, KSTRING_PTR(src), KSTRING_LEN(src), str_encoding(src), opts);
    KB_GC_GUARD(src);
    return self;
}

VALUE reg_s_escape(VALUE, VALUE str) {
    if (SYMBOL_P(str)) str = kx_sym_to_s(str);
    str = kx_str_to_str(str);
    std::string q = quote_text(std::string_view(KSTRING_PTR(str), (size_t)KSTRING_LEN(str)));
    return str_like(str, q.data(), (long)q.size());
}

VALUE reg_s_union(int argc, const VALUE *argv, VALUE) {
    // A single Array argument supplies the alternatives itself; in any other case the arguments
    // are the alternatives.
    VALUE list = argc == 1 ? kx_check_array_type(argv[0]) : Qnil;
    long n = NIL_P(list) ? argc : KARRAY_LEN(list);
    const VALUE *items = NIL_P(list) ? argv : KARRAY_PTR(list);
    // An empty negative lookahead fails at every position, so a union of nothing matches nothing.
    if (n == 0) return reg_new_from(kx_str_new_cstr("(?!)"), 0);
    if (n == 1 && KX_TYPE_P(items[0], T_REGEXP)) return items[0];
    VALUE src = kx_str_new(nullptr, 0);
    for (long i = 0; i < n; i++) {
        if (i > 0) kx_str_cat(src, "|", 1);
        VALUE item = items[i];
        if (KX_TYPE_P(item, T_REGEXP)) {
            // to_s wraps each Regexp in a group that spells out its own flags, so one
            // alternative's options do not reach the others. The union of "a.b" and /c/i becomes
            // a\.b|(?i-mx:c).
            kx_str_append(src, kx_funcall(item, kx_intern("to_s"), 0));
        } else {
            kx_str_append(src, reg_s_escape(Qnil, item));
        }
    }
    return reg_new_from(src, 0);
}

VALUE reg_s_last_match(int argc, const VALUE *argv, VALUE) {
    VALUE m = kx_backref_get();
    if (argc == 0 || NIL_P(m)) return m;
    return kx_funcall(m, kx_intern("[]"), 1, argv[0]);
}

VALUE reg_source(VALUE self) {
    // Called for its check alone: an uninitialized Regexp raises here.
    reg_ptr(self);
    return KREGEXP(self)->src;
}

VALUE reg_options_m(VALUE self) { return INT2FIX(kx_reg_options(self)); }
VALUE reg_casefold_p(VALUE self) { return bool_value(reg_ptr(self)->options & ONIG_OPTION_IGNORECASE); }

VALUE reg_names(VALUE self) {
    re_pattern_buffer *reg = reg_ptr(self);
    uint32_t count = 0, entry = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMEENTRYSIZE, &entry);
    pcre2_pattern_info(reg->code, PCRE2_INFO_NAMETABLE, &table);
    // PCRE2 orders its table by name; the language lists names as written.
    std::vector<std::pair<int, std::string>> names;
    for (uint32_t i = 0; i < count; i++) {
        // Each table entry starts with the group number in two bytes, high byte first, followed by
        // the name ending in a zero byte. The bytes 1 and 2 give group 258.
        int num = (table[i * entry] << 8) | table[i * entry + 1];
        std::string name = reinterpret_cast<const char *>(table + i * entry + 2);
        bool seen = false;
        for (auto &[n, s] : names)
            if (s == name) {
                seen = true;
                // Several groups may share a name. It is listed once, at the place of its lowest
                // group number, whichever entry the table gives first.
                if (num < n) n = num;
            }
        if (!seen) names.emplace_back(num, name);
    }
    // Pairs compare by number first, so this puts the names in the order of their groups.
    std::sort(names.begin(), names.end());
    VALUE ary = kx_ary_new2((long)names.size());
    for (auto &[n, s] : names) kx_ary_push(ary, kx_enc_str_new(s.data(), (long)s.size(), kx_utf8_encoding()));
    return ary;
}

// Regexp#match: MatchData or nil, the caller's last match set.
VALUE reg_match_m(int argc, const VALUE *argv, VALUE self) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    VALUE str = argv[0];
    if (NIL_P(str)) {
        kx_backref_set(Qnil);
        return Qnil;
    }
    if (SYMBOL_P(str)) str = kx_sym_to_s(str);
    str = kx_str_to_str(str);
    long pos = 0;
    if (argc == 2) {
        pos = NUM2LONG(argv[1]);
        long chars = kx_str_strlen(str);
        // Positions count characters, and a negative one counts from the end: -2 in a text of 5
        // characters is 3. A position equal to the length is allowed, since an empty match can
        // still succeed there.
        if (pos < 0) pos += chars;
        if (pos < 0 || pos > chars) {
            kx_backref_set(Qnil);
            return Qnil;
        }
        const char *p = KSTRING_PTR(str);
        // kx_reg_search takes a byte offset, so the character position is converted once its range
        // is known to be good.
        pos = char_offset(p, p + KSTRING_LEN(str), pos, str_encoding(str));
    }
    // The search sets the last match on success and clears it on a mismatch, so the MatchData is
    // read back from there and a failure needs no clearing here.
    if (kx_reg_search(self, str, pos, 0) < 0) return Qnil;
    VALUE m = kx_backref_get();
    if (kx_block_given_p()) return kx_yield(m);
    return m;
}

VALUE reg_match_op(VALUE self, VALUE str) {
    if (NIL_P(str)) {
        kx_backref_set(Qnil);
        return Qnil;
    }
    if (SYMBOL_P(str)) str = kx_sym_to_s(str);
    return kx_reg_match(self, kx_str_to_str(str));
}

VALUE reg_eqq(VALUE self, VALUE str) {
    if (SYMBOL_P(str)) str = kx_sym_to_s(str);
    else if (!KX_TYPE_P(str, T_STRING)) {
        // Case comparison may be handed any object, so one that does not convert to a String is
        // simply no match, not a TypeError.
        str = kx_check_string_type(str);
        if (NIL_P(str)) {
            kx_backref_set(Qnil);
            return Qfalse;
        }
    }
    return bool_value(kx_reg_search(self, str, 0, 0) >= 0);
}

VALUE reg_match2(VALUE self) {
    VALUE line = kx_gv_get("$_");
    if (!KX_TYPE_P(line, T_STRING)) {
        kx_backref_set(Qnil);
        return Qnil;
    }
    return kx_reg_match(self, line);
}

// The options spelt as flags, and the source with each unescaped '/' escaped.
std::string flag_letters(OnigOptionType o) {
    std::string f;
    if (o & ONIG_OPTION_MULTILINE) f += 'm';
    if (o & ONIG_OPTION_IGNORECASE) f += 'i';
    if (o & ONIG_OPTION_EXTEND) f += 'x';
    return f;
}

std::string slash_escaped(VALUE src) {
    std::string out;
    const char *p = KSTRING_PTR(src);
    long n = KSTRING_LEN(src);
    for (long i = 0; i < n; i++) {
        // An escape is copied as a pair so that its second character is not looked at again: a/b
        // becomes a\/b, while a\/b stays as it is.
        if (p[i] == '\\' && i + 1 < n) {
            out += p[i];
            out += p[++i];
        } else if (p[i] == '/') {
            out += "\\/";
        } else if (p[i] == '\n') {
            // A bare newline is spelt as an escape, which keeps the printed form on one line and
            // matches the same character.
            out += "\\n";
        } else {
            out += p[i];
        }
    }
    return out;
}

VALUE reg_inspect(VALUE self) {
    if (!KREGEXP(self)->ptr) return kx_funcall(self, kx_intern("to_s"), 0);
    std::string out = concat({"/", slash_escaped(KREGEXP(self)->src), "/", flag_letters(KREGEXP(self)->ptr->options)});
    if (KREGEXP(self)->ptr->options & KX_REG_NOENCODING) out += 'n';
    return kx_enc_str_new(out.data(), (long)out.size(), str_encoding(KREGEXP(self)->src));
}

VALUE reg_to_s(VALUE self) {
    re_pattern_buffer *reg = reg_ptr(self);
    OnigOptionType on = reg->options & (ONIG_OPTION_IGNORECASE | ONIG_OPTION_EXTEND | ONIG_OPTION_MULTILINE);
    // The flags that are off are spelt out too, so the text keeps its meaning inside a pattern
    // with other options. /a/i gives (?i-mx:a), /a/ gives (?-mix:a), and with all three on the
    // dash is left out.
    std::string off = flag_letters(~on & (ONIG_OPTION_IGNORECASE | ONIG_OPTION_EXTEND | ONIG_OPTION_MULTILINE));
    std::string out = "(?" + flag_letters(on) + (off.empty() ? "" : "-" + off) + ":" +
                      slash_escaped(KREGEXP(self)->src) + ")";
    return kx_enc_str_new(out.data(), (long)out.size(), str_encoding(KREGEXP(self)->src));
}

VALUE reg_equal(VALUE self, VALUE other) {
    if (self == other) return Qtrue;
    if (!KX_TYPE_P(other, T_REGEXP) || !KREGEXP(self)->ptr || !KREGEXP(other)->ptr) return Qfalse;
    // kx_reg_options hides kReLenient, so a module's pattern and a script's pattern can be equal.
    if (kx_reg_options(self) != kx_reg_options(other)) return Qfalse;
    if (str_encidx(KREGEXP(self)->src) != str_encidx(KREGEXP(other)->src)) return Qfalse;
    return kx_str_equal(KREGEXP(self)->src, KREGEXP(other)->src);
}

VALUE reg_hash(VALUE self) {
    reg_ptr(self);
    VALUE h = kx_hash(KREGEXP(self)->src);
    // Mixes in the same option bits that reg_equal compares, so equal Regexps hash alike. The
    // source's encoding is left out, which can only cause a collision.
    return LONG2FIX(FIX2LONG(h) ^ kx_reg_options(self));
}

VALUE reg_encoding_m(VALUE self) { return kx_enc_from_encoding(reg_encoding(reg_ptr(self))); }
VALUE reg_fixed_encoding_p(VALUE self) { return bool_value(reg_ptr(self)->options & KX_REG_FIXEDENCODING); }

VALUE reg_init_copy(VALUE self, VALUE orig) {
    re_pattern_buffer *reg = reg_ptr(orig);
    VALUE src = KREGEXP(orig)->src;
    // The copy compiles the source again instead of sharing the pattern, because each Regexp frees
    // its own. The options are passed by value, so they are read before anything of self is
    // replaced.
    reg_init(self, KSTRING_PTR(src), KSTRING_LEN(src), str_encoding(src), reg->options);
    return self;
}

}  // namespace

std::string quote_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '[': case ']': case '{': case '}': case '(': case ')': case '|': case '-': case '*': case '.':
        case '\\': case '?': case '+': case '^': case '$': case '#':
            out += '\\';
            out += c;
            break;
        case ' ': out += "\\ "; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default: out += c;
        }
    }
    return out;
}

VALUE regexp_from(VALUE pattern, bool quote) {
    if (KX_TYPE_P(pattern, T_REGEXP)) return pattern;
    VALUE str = kx_check_string_type(pattern);
    if (NIL_P(str))
        kx_raise(kx_eTypeError, "wrong argument type %s (expected Regexp)", kx_obj_classname(pattern));
    // Unquoted text goes through the one-entry cache of kx_reg_regcomp; quoted text is compiled on
    // each call.
    if (!quote) return kx_reg_regcomp(str);
    std::string q = quote_text(std::string_view(KSTRING_PTR(str), (size_t)KSTRING_LEN(str)));
    VALUE src = str_like(str, q.data(), (long)q.size());
    return reg_new_from(src, 0);
}

// The String's cached code range answers for UTF-8 (and an ASCII-only
// String reads the same in any of them).
bool utf8_text(VALUE str, OnigEncoding target) {
    VALUE cr = str_coderange(str);
    if (cr == kCodeRange7bit) return true;
    if (target == kx_utf8_encoding() && str_encoding(str) == target) return cr == kCodeRangeValid;
    // The cached range describes the bytes in the String's own encoding, so for any other target
    // they have to be scanned.
    auto p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(str));
    return valid_utf8(p, p + KSTRING_LEN(str));
}

re_pattern_buffer *pattern_for(VALUE re, VALUE str) {
    re_pattern_buffer *reg = reg_ptr(re);
    kx_encoding *enc = str_encoding(str);
    bool lenient = reg->options & kReLenient;
    OnigEncoding target = enc;
    if (reg->options & KX_REG_FIXEDENCODING) {
        OnigEncoding own = reg_encoding(reg);
        if (own != enc) {
            // ASCII-only text reads the same under the pattern's encoding, so it is let through
            // and matched as that encoding. A UTF-8 pattern with é accepts a US-ASCII "abc" but
            // raises for Latin-1 text holding an é.
            if (str_coderange(str) != kCodeRange7bit)
                kx_raise(kx_eEncCompatError, "incompatible encoding regexp match (%s regexp with %s string)",
                         kx_enc_name(own), kx_enc_name(enc));
            target = own;
        }
    } else if (!kx_enc_asciicompat(enc)) {
        kx_raise(kx_eEncCompatError, "incompatible encoding regexp match (US-ASCII regexp with %s string)",
                 kx_enc_name(enc));
    }
    if (mode_for(target) == ReMode::Utf8 && !utf8_text(str, target)) {
        if (!lenient) kx_raise(kx_eArgError, "invalid byte sequence in %s", kx_enc_name(target));
        target = kx_ascii8bit_encoding();  // a module's pattern reads such text byte by byte
    }
    std::string error;
    // The result is reg or a variant that reg owns, so callers must not free it and may use it
    // only while the Regexp lives.
    re_pattern_buffer *use = pattern_in_mode(reg, target, &error);
    if (!use) raise_compile_error(reg->source, error);
    return use;
}

long char_index_of(VALUE str, long byte) {
    kx_encoding *enc = str_encoding(str);
    if (single_byte(enc)) return byte;
    const char *p = KSTRING_PTR(str), *s = p, *e = p + byte, *end = p + KSTRING_LEN(str);
    long n = 0;
    while (s < e) {
        // Thirty-two ASCII bytes are thirty-two characters. The length test keeps the block from
        // running past the byte being looked up.
        if (e - s >= 32 && ascii_block(s)) {
            s += 32;
            n += 32;
            continue;
        }
        // Measured against the end of the whole text, not against e, so a character is seen
        // complete. In "éa", byte 2 is reached after one step and gives index 1.
        s += char_len(s, end, enc);
        n++;
    }
    return n;
}

void raise_match_error(VALUE re, OnigPosition code) {
    OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(buf, (int)code);
    VALUE src = KREGEXP(re)->src;
    kx_raise(kx_eRegexpError, "%s: /%s/", reinterpret_cast<char *>(buf), KSTRING_PTR(src));
}

void init_regexp() {
    kx_cRegexp = kx_define_class("Regexp", kx_cObject);
    kx_define_alloc_func(kx_cRegexp, reg_alloc);
    static const kx_method_def singleton[] = {
        {"compile", KX_METHOD_FUNC(kx_class_new_instance), -1},
        {"escape", KX_METHOD_FUNC(reg_s_escape), 1},
        {"quote", KX_METHOD_FUNC(reg_s_escape), 1},
        {"union", KX_METHOD_FUNC(reg_s_union), -1},
        {"last_match", KX_METHOD_FUNC(reg_s_last_match), -1},
    };
    kx_define_singleton_methods(kx_cRegexp, singleton, std::size(singleton));
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(reg_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(reg_init_copy), 1},
        {"source", KX_METHOD_FUNC(reg_source), 0},
        {"options", KX_METHOD_FUNC(reg_options_m), 0},
        {"casefold?", KX_METHOD_FUNC(reg_casefold_p), 0},
        {"names", KX_METHOD_FUNC(reg_names), 0},
        {"match", KX_METHOD_FUNC(reg_match_m), -1},
        {"=~", KX_METHOD_FUNC(reg_match_op), 1},
        {"===", KX_METHOD_FUNC(reg_eqq), 1},
        {"~", KX_METHOD_FUNC(reg_match2), 0},
        {"inspect", KX_METHOD_FUNC(reg_inspect), 0},
        {"to_s", KX_METHOD_FUNC(reg_to_s), 0},
        {"==", KX_METHOD_FUNC(reg_equal), 1},
        {"eql?", KX_METHOD_FUNC(reg_equal), 1},
        {"hash", KX_METHOD_FUNC(reg_hash), 0},
        {"encoding", KX_METHOD_FUNC(reg_encoding_m), 0},
        {"fixed_encoding?", KX_METHOD_FUNC(reg_fixed_encoding_p), 0},
    };
    kx_define_methods(kx_cRegexp, methods, std::size(methods));
    kx_define_const(kx_cRegexp, "IGNORECASE", INT2FIX(ONIG_OPTION_IGNORECASE));
    kx_define_const(kx_cRegexp, "EXTENDED", INT2FIX(ONIG_OPTION_EXTEND));
    kx_define_const(kx_cRegexp, "MULTILINE", INT2FIX(ONIG_OPTION_MULTILINE));
    kx_define_const(kx_cRegexp, "FIXEDENCODING", INT2FIX(KX_REG_FIXEDENCODING));
    kx_define_const(kx_cRegexp, "NOENCODING", INT2FIX(KX_REG_NOENCODING));
    // Both calls need kx_cRegexp in place. init_string_regexp also looks up the String methods it
    // replaces and stops the program if one is missing.
    init_match();
    init_string_regexp();
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_reg_new(const char *src, long len, int options) {
    VALUE re = reg_alloc(kx_cRegexp);
    // The lenient bit is what lets pattern_for fall back to matching byte by byte when the subject
    // is invalid UTF-8, instead of raising.
    reg_init(re, src, len, kx_usascii_encoding(), (OnigOptionType)options | kReLenient);
    return re;
}

VALUE kx_reg_new_str(VALUE src, int options) { return reg_new_from(kx_str_to_str(src), (OnigOptionType)options); }

VALUE kx_reg_regcomp(VALUE src) {
    static VALUE cached_src = Qnil, cached_re = Qnil;
    static bool registered = false;
    if (!registered) {
        // The collector does not look into C++ statics, so both slots are registered as roots
        // before they hold anything.
        kx_gc_register_address(&cached_src);
        kx_gc_register_address(&cached_re);
        registered = true;
    }
    if (!NIL_P(cached_re) && str_encidx(cached_src) == str_encidx(src) && KTEST(kx_str_equal(cached_src, src)))
        return cached_re;
    VALUE re = reg_new_from(src, 0);
    // The key is a frozen copy, so changing src later cannot make the cache answer for different
    // text. It is replaced only after the compile has succeeded.
    cached_src = kx_str_new_frozen(src);
    cached_re = re;
    return re;
}

int kx_reg_options(VALUE re) { return (int)(reg_ptr(re)->options & kScriptOptions); }

regex_t *kx_reg_prepare_re(VALUE re, VALUE str) {
    re_pattern_buffer *reg = reg_ptr(re);
    re_pattern_buffer *use = pattern_for(re, str);
    // The Regexp's own pattern is lent, not given. A pointer other than that one is the sign that
    // the caller has to free it.
    if (use == reg) {
        prepare_subject(reg, str);
        return reg;
    }
    // The caller owns what it is given: a compile of its own.
    std::string error;
    re_pattern_buffer *fresh = compile_pattern(use->source, use->options, use->enc, &error);
    if (!fresh) raise_compile_error(use->source, error);
    prepare_subject(fresh, str);
    return fresh;
}

long kx_reg_search(VALUE re, VALUE str, long pos, int reverse) {
    re_pattern_buffer *reg = pattern_for(re, str);
    const char *p = KSTRING_PTR(str);
    long len = KSTRING_LEN(str);
    if (pos > len || pos < 0) {
        // pos and the result are byte offsets. A position outside the text counts as a mismatch
        // and clears the last match.
        kx_backref_set(Qnil);
        return -1;
    }
    OnigRegion region;
    onig_region_init(&region);
    auto *s = reinterpret_cast<const OnigUChar *>(p);
    // The mark is used up by the next search, so it has to be set right before this one.
    prepare_subject(reg, str);
    // A range that ends at the start of the text makes the engine try positions from pos
    // downwards; otherwise it tries them upwards to the end.
    OnigPosition r = onig_search(reg, s, s + len, s + pos, reverse ? s : s + len, &region, 0);
    if (r < 0) {
        onig_region_free(&region, 0);
        if (r == ONIG_MISMATCH) {
            kx_backref_set(Qnil);
            return -1;
        }
        raise_match_error(re, r);
    }
    VALUE m;
    try {
        m = match_new(re, str, &region);
    } catch (...) {
        // match_new allocates and may raise, and the region's arrays have no destructor to release
        // them.
        onig_region_free(&region, 0);
        throw;
    }
    onig_region_free(&region, 0);
    kx_backref_set(m);
    return (long)r;
}

VALUE kx_reg_match(VALUE re, VALUE str) {
    long pos = kx_reg_search(re, str, 0, 0);
    if (pos < 0) return Qnil;
    // The engine's byte offset becomes a character index: in "éa" a match of /a/ is at byte 2 and
    // the result is 1.
    return LONG2NUM(char_index_of(str, pos));
}

}  // extern "C"
