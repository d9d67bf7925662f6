// The language's pattern syntax in PCRE2's terms.  Most of it is common;
// what differs is rewritten here: `m` is PCRE2's dot-all, \h is a hex digit,
// \v the vertical tab, \u an escape of a code point, {,n} a quantifier, and
// plain groups stop capturing once a pattern names its groups.  In a
// multibyte encoding matched by bytes, `.` and the negated classes are spelt
// out from the encoding's byte structure so that they take whole characters.
#include <cstdio>
#include <map>
#include <mutex>

#include "re/re_internal.h"

namespace kx {
namespace {

void append_byte_escape(std::string &out, unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", b);
    out += buf;
}

// A character class of the bytes in set, e.g. [\x81-\x9f\xe0-\xfc].
std::string byte_class(const std::vector<bool> &set) {
    std::string out = "[";
    for (int b = 0; b < 256;) {
        if (!set[b]) {
            b++;
            continue;
        }
        int e = b;
        while (e + 1 < 256 && set[e + 1]) e++;
        append_byte_escape(out, (unsigned char)b);
        if (e > b) {
            out += '-';
            append_byte_escape(out, (unsigned char)e);
        }
        b = e + 1;
    }
    return out + "]";
}

// The byte sequences of the characters of enc, as a trie walked by the
// encoding's own length function, spelt as one group whose equal subtrees
// share a byte class.
class CharShape {
  public:
    explicit CharShape(OnigEncoding enc) : enc_(enc) {}

    std::string any_char() {
        unsigned char buf[8];
        return node(buf, 0);
    }

  private:
    std::string node(unsigned char *prefix, int depth) {
        std::map<std::string, std::vector<bool>> by_tail;  // tail pattern -> bytes leading to it
        // Past the lead byte, the bytes that need as many more share what may
        // follow them (as in every multibyte encoding there is): one walk each.
        std::map<int, std::string> tail_of_need;
        for (int b = 0; b < 256; b++) {
            prefix[depth] = (unsigned char)b;
            int r = enc_->precise_mbc_enc_len(prefix, prefix + depth + 1, enc_);
            std::string tail;
            if (ONIGENC_MBCLEN_CHARFOUND_P(r)) {
                if (r != depth + 1) continue;
            } else if (ONIGENC_MBCLEN_NEEDMORE_P(r) && depth + 1 < enc_->max_enc_len && depth + 1 < 6) {
                auto known = depth > 0 ? tail_of_need.find(r) : tail_of_need.end();
                if (known != tail_of_need.end()) {
                    tail = known->second;
                } else {
                    tail = node(prefix, depth + 1);
                    prefix[depth] = (unsigned char)b;
                    if (depth > 0) tail_of_need[r] = tail;
                }
                if (tail.empty()) continue;
            } else {
                continue;
            }
            auto &set = by_tail[tail];
            if (set.empty()) set.assign(256, false);
            set[b] = true;
        }
        if (by_tail.empty()) return "";
        std::string out;
        for (auto &[tail, set] : by_tail) {
            if (!out.empty()) out += '|';
            out += byte_class(set) + tail;
        }
        return by_tail.size() == 1 ? out : "(?:" + out + ")";
    }

    OnigEncoding enc_;
};

// `.` of enc, computed once per encoding.
const std::string &any_char_of(OnigEncoding enc) {
    static std::mutex lock;
    static auto *cache = new std::map<OnigEncoding, std::string>();
    std::lock_guard<std::mutex> g(lock);
    auto it = cache->find(enc);
    if (it == cache->end()) it = cache->emplace(enc, "(?:" + CharShape(enc).any_char() + ")").first;
    return it->second;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

class Translator {
  public:
    Translator(std::string_view src, OnigOptionType options, OnigEncoding enc, ReMode mode)
        : s_(src), options_(options), enc_(enc), mode_(mode) {}

    Translation run() {
        Translation t;
        t.flags = PCRE2_MULTILINE | PCRE2_DUPNAMES;  // a name may stand for several groups
        if (options_ & ONIG_OPTION_IGNORECASE) t.flags |= PCRE2_CASELESS;
        if (options_ & ONIG_OPTION_EXTEND) t.flags |= PCRE2_EXTENDED;
        if (options_ & ONIG_OPTION_MULTILINE) t.flags |= PCRE2_DOTALL;
        if (mode_ == ReMode::Utf8) t.flags |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
        extended_ = options_ & ONIG_OPTION_EXTEND;
        dotall_ = options_ & ONIG_OPTION_MULTILINE;
        named_ = has_named_group();
        while (pos_ < s_.size() && error_.empty()) top_level();
        t.pattern = std::move(out_);
        t.error = std::move(error_);
        return t;
    }

  private:
    bool multibyte() const { return mode_ == ReMode::Multibyte; }
    char peek(size_t off = 0) const { return pos_ + off < s_.size() ? s_[pos_ + off] : '\0'; }
    void fail(const char *msg) {
        if (error_.empty()) error_ = msg;
        pos_ = s_.size();
    }

    // Length of the source character at pos_ (whole characters are copied).
    size_t char_len() const {
        if (mode_ == ReMode::Bytes || (unsigned char)s_[pos_] < 0x80) return 1;
        const auto *p = reinterpret_cast<const OnigUChar *>(s_.data() + pos_);
        int r = enc_->precise_mbc_enc_len(p, reinterpret_cast<const OnigUChar *>(s_.data() + s_.size()), enc_);
        return ONIGENC_MBCLEN_CHARFOUND_P(r) ? (size_t)r : 1;
    }

    bool has_named_group() const {
        for (size_t i = 0; i + 3 < s_.size(); i++) {
            if (s_[i] == '\\') {
                i++;
                continue;
            }
            if (s_[i] == '(' && s_[i + 1] == '?' && (s_[i + 2] == '<' || s_[i + 2] == '\'') && s_[i + 3] != '=' &&
                s_[i + 3] != '!')
                return true;
        }
        return false;
    }

    // A character other than newline (or any under dot-all), whole.
    std::string any() const {
        const std::string &all = any_char_of(enc_);
        return dotall_ ? all : "(?:(?!\\n)" + all + ")";
    }
    // One whole character that `positive` (a single-character item) does not match.
    std::string negated(const std::string &positive) const {
        return "(?:(?!" + positive + ")" + any_char_of(enc_) + ")";
    }

    void top_level() {
        char c = s_[pos_];
        switch (c) {
        case '\\': escape(); return;
        case '[': char_class(); return;
        case '(': group(); return;
        case '.':
            pos_++;
            out_ += multibyte() ? any() : ".";
            return;
        case '{': brace(); return;
        case '#':
            if (extended_) {
                while (pos_ < s_.size() && s_[pos_] != '\n') out_ += s_[pos_++];
                return;
            }
            break;
        default: break;
        }
        size_t n = char_len();
        out_.append(s_.substr(pos_, n));
        pos_ += n;
    }

    // {,n} is {0,n}; anything else is PCRE2's own (a quantifier or a literal brace).
    void brace() {
        pos_++;
        if (peek() == ',' && peek(1) >= '0' && peek(1) <= '9') {
            out_ += "{0";
            return;
        }
        out_ += '{';
    }

    // Group openings: inline option letters take PCRE2's names (m is s),
    // and a plain group captures only in a pattern without named groups.
    void group() {
        pos_++;
        if (peek() != '?') {
            out_ += named_ ? "(?:" : "(";
            return;
        }
        char k = peek(1);
        if (k == '~') return fail("absent operator (?~...) is not supported");
        if (k == 'i' || k == 'm' || k == 'x' || k == '-') {
            size_t p = pos_ + 1;
            std::string opts;
            while (p < s_.size() && (s_[p] == 'i' || s_[p] == 'm' || s_[p] == 'x' || s_[p] == '-')) {
                opts += s_[p] == 'm' ? 's' : s_[p];
                p++;
            }
            if (p < s_.size() && (s_[p] == ')' || s_[p] == ':')) {
                bool on = true;
                for (char o : opts) {
                    if (o == '-') on = false;
                    else if (o == 's' && !multibyte()) continue;
                    else if (o == 's') dotall_ = on;  // kept in our own spelling of `.`
                    else if (o == 'x') extended_ = on;
                }
                out_ += "(?" + opts + s_[p];
                pos_ = p + 1;
                return;
            }
            return fail("undefined group option");
        }
        out_ += "(?";
        pos_++;
    }

    void escape() {
        pos_++;
        if (pos_ >= s_.size()) return fail("too short escape sequence");
        char c = s_[pos_++];
        switch (c) {
        case 'h': out_ += "[0-9a-fA-F]"; return;
        case 'H': out_ += multibyte() ? negated("[0-9a-fA-F]") : "[^0-9a-fA-F]"; return;
        case 'D': case 'S': case 'W':
            out_ += multibyte() ? negated(std::string("\\") + (char)(c | 0x20)) : std::string("\\") + c;
            return;
        case 'v': out_ += "\\x0b"; return;
        case 'u': unicode_escape(); return;
        case 'p': case 'P': property(c); return;
        case 'C': case 'M':
            if (peek() == '-') return fail("meta and control escapes are not supported");
            break;
        default: break;
        }
        if (std::string_view("AzZGbBdswkgKRXNnrtfaex0123456789c").find(c) != std::string_view::npos) {
            out_ += '\\';
            out_ += c;
            return;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out_ += c;  // an escaped letter with no meaning stands for itself
            return;
        }
        pos_--;
        size_t n = char_len();
        if (n == 1) out_ += '\\';
        out_.append(s_.substr(pos_, n));
        pos_ += n;
    }

    void property(char c) {
        if (peek() == '{' && peek(1) == '^') {
            out_ += c == 'p' ? "\\P{" : "\\p{";
            pos_ += 2;
            return;
        }
        out_ += '\\';
        out_ += c;
    }

    void unicode_escape() {
        auto emit = [&](const std::string &hex) { out_ += "\\x{" + hex + "}"; };
        if (peek() == '{') {
            pos_++;
            for (;;) {
                while (peek() == ' ') pos_++;
                if (peek() == '}') {
                    pos_++;
                    return;
                }
                std::string hex;
                while (is_hex(peek()) && hex.size() < 6) hex += s_[pos_++];
                if (hex.empty()) return fail("invalid Unicode escape");
                emit(hex);
            }
        }
        std::string hex;
        while (hex.size() < 4 && is_hex(peek())) hex += s_[pos_++];
        if (hex.size() < 4) return fail("invalid Unicode escape");
        emit(hex);
    }

    // A bracketed class.  Nested classes and intersections have no PCRE2
    // spelling and are refused.
    void char_class() {
        pos_++;
        bool negate = peek() == '^';
        if (negate) pos_++;
        std::string body;
        bool first = true;
        for (;;) {
            if (pos_ >= s_.size()) return fail("premature end of char-class");
            char c = s_[pos_];
            if (c == ']' && !first) {
                pos_++;
                break;
            }
            first = false;
            if (c == '[') {
                size_t close = s_.find(":]", pos_ + 2);
                if (peek(1) == ':' && close != std::string_view::npos) {
                    body.append(s_.substr(pos_, close + 2 - pos_));
                    pos_ = close + 2;
                    continue;
                }
                return fail("nested character classes are not supported");
            }
            if (c == '&' && peek(1) == '&') return fail("character class intersection is not supported");
            if (c == '\\') {
                pos_++;
                if (pos_ >= s_.size()) return fail("premature end of char-class");
                char e = s_[pos_++];
                if (e == 'h') body += "0-9a-fA-F";
                else if (e == 'H') body += "[:^xdigit:]";
                else if (e == 'v') body += "\\x0b";
                else if (e == 'u') {
                    std::string saved = std::move(out_);
                    out_.clear();
                    unicode_escape();
                    body += out_;
                    out_ = std::move(saved);
                } else if (e == 'p' || e == 'P') {
                    if (peek() == '{' && peek(1) == '^') {
                        body += e == 'p' ? "\\P{" : "\\p{";
                        pos_ += 2;
                    } else {
                        body += '\\';
                        body += e;
                    }
                } else if (std::string_view("dswDSWbnrtfaex0123456789c").find(e) != std::string_view::npos ||
                           !((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z'))) {
                    if ((unsigned char)e >= 0x80) {
                        pos_--;
                        size_t n = char_len();
                        body.append(s_.substr(pos_, n));
                        pos_ += n;
                    } else {
                        body += '\\';
                        body += e;
                    }
                } else {
                    body += e;
                }
                continue;
            }
            size_t n = char_len();
            if (n > 1 && multibyte()) return fail("multibyte characters in a class are not supported in this encoding");
            body.append(s_.substr(pos_, n));
            pos_ += n;
        }
        if (negate && multibyte()) {
            out_ += negated("[" + body + "]");
            return;
        }
        out_ += negate ? "[^" : "[";
        // A class opening with ']' keeps it literal, as PCRE2 reads it too.
        out_ += body;
        out_ += ']';
    }

    std::string_view s_;
    size_t pos_ = 0;
    OnigOptionType options_;
    OnigEncoding enc_;
    ReMode mode_;
    bool extended_ = false, dotall_ = false, named_ = false;
    std::string out_, error_;
};

}  // namespace

Translation translate_pattern(std::string_view src, OnigOptionType options, OnigEncoding enc, ReMode mode) {
    return Translator(src, options, enc, mode).run();
}

}  // namespace kx
