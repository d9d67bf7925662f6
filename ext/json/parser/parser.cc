// json/ext/parser: JSON::Ext::Parser, one left-to-right pass over the bytes
// of a JSON text that builds the document's objects.
#include <charconv>
#include <initializer_list>
#include <iterator>

#include "shared/fbuffer.h"
#include "../options/options.h"
#include "name_cache.h"
#include "value_stack.h"
#include "../string_stops.h"

namespace {

struct JSON_Parser {
    VALUE Vsource;
    const char *source;
    long len;
    const char *memo;
    VALUE create_id;
    int max_nesting;
    int current_nesting;
    int allow_nan;
    int parsing_name;
    int symbolize_names;
    int quirks_mode;
    VALUE object_class;
    VALUE array_class;
    int create_additions;
    VALUE match_string;
    FBuffer *fbuffer;
    // Member names seen in this parse, frozen and shared between the Hashes
    // of a document: the map finds them, the Array keeps them alive.
    json_parser::NameCache *name_cache;
    VALUE name_cache_keys;
    json_parser::ValueStack *values;  // of the Arrays and Hashes not yet complete
};


VALUE mJSON, cParser, eParserError, eNestingError;
VALUE CNaN, CInfinity, CMinusInfinity;
VALUE CEncoding_UTF_8, CEncoding_UTF_16BE, CEncoding_UTF_16LE, CEncoding_UTF_32BE, CEncoding_UTF_32LE,
    CEncoding_ASCII_8BIT;
ID i_json_creatable_p, i_json_create, i_create_id, i_create_additions, i_max_nesting, i_allow_nan,
    i_symbolize_names, i_quirks_mode, i_object_class, i_array_class, i_match, i_match_string, i_key_p,
    i_deep_const_get, i_aset, i_aref, i_leftshift, i_encoding, i_encode, i_to_hash;

// "SITE: unexpected token at 'REST'"; the rest is copied with its length so
// that NUL bytes in the input neither cut nor overrun the message.  SITE
// names the rule that gave up, and scripts and logs match on the whole text,
// so the numbers are fixed values, not line numbers of this file:
//   399       an array whose next element or closing ']' is missing
//   209, 216  NaN, Infinity without allow_nan
//   232       -Infinity without allow_nan
//   757       a document that is not one array or object and nothing after
//   795       the same in quirks mode, where the document may be any value
[[noreturn]] void raise_parse_error(unsigned site, const char *p, const char *pe) {
    VALUE message = kx_sprintf("%u: unexpected token at '", site);
    kx_str_buf_cat(message, p, pe - p);
    kx_str_cat_cstr(message, "'");
    kx_exc_raise(kx_exc_new_str(eParserError, message));
}

bool is_ignorable_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Skips whitespace and comments.  Returns nullptr when the input ends inside
// a comment or a "/" starts no comment; `*stop` is then the failing position.
const char *skip_ignored_run(const char *p, const char *pe, const char **stop) {
    while (p < pe) {
        if (is_ignorable_space(*p)) {
            p++;
        } else if (*p == '/') {
            if (p + 1 >= pe) { *stop = pe; return nullptr; }
            if (p[1] == '*') {
                const char *q = p + 2;
                while (q + 1 < pe && !(q[0] == '*' && q[1] == '/')) q++;
                if (q + 1 >= pe) { *stop = pe; return nullptr; }
                p = q + 2;
            } else if (p[1] == '/') {
                const char *q = static_cast<const char *>(memchr(p + 2, '\n', pe - (p + 2)));
                if (!q) { *stop = pe; return nullptr; }
                p = q + 1;
            } else {
                *stop = p;
                return nullptr;
            }
        } else {
            break;
        }
    }
    return p;
}

// Most tokens follow the one before directly or after one space (as in
// ", " and ": "): those cases stay inline.
bool begins_token(const char *p, const char *pe) { return p < pe && !is_ignorable_space(*p) && *p != '/'; }

inline const char *skip_ignored(const char *p, const char *pe, const char **stop) {
    if (begins_token(p, pe)) return p;
    if (p < pe && *p == ' ' && begins_token(p + 1, pe)) return p + 1;
    return skip_ignored_run(p, pe, stop);
}

bool begins_value(char c) {
    switch (c) {
    case '"': case '-': case '[': case '{': case 'I': case 'N': case 'f': case 'n': case 't': return true;
    default: return c >= '0' && c <= '9';
    }
}

const char *JSON_parse_value(JSON_Parser *json, const char *p, const char *pe, VALUE *result);

void check_nesting(JSON_Parser *json) {
    if (json->max_nesting && json->current_nesting > json->max_nesting)
        kx_raise(eNestingError, "nesting of %d is too deep", json->current_nesting);
    // With no limit, deep input must end in the stack error, not a crash.
    kx_stack_check();
}

constexpr int digit_value(int c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

struct DigitValues {
    signed char v[256];
    constexpr DigitValues() : v() {
        for (int c = 0; c < 256; c++) v[c] = static_cast<signed char>(digit_value(c));
    }
};
constexpr DigitValues digit_values_table;
constexpr const signed char *digit_values = digit_values_table.v;

bool is_hex4(const char *p) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (digit_values[u[0]] | digit_values[u[1]] | digit_values[u[2]] | digit_values[u[3]]) >= 0;
}

// The 16-bit unit of four hexadecimal digits (checked by is_hex4).
unsigned unescape_unicode(const unsigned char *p) {
    unsigned unit = 0;
    for (int i = 0; i < 4; i++) {
        signed char d = digit_values[p[i]];
        if (d < 0) return 0xFFFD;
        unit = (unit << 4) | static_cast<unsigned>(d);
    }
    return unit;
}

int convert_UTF32_to_UTF8(char *buf, unsigned cp) {
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool is_high_surrogate(unsigned unit) { return (unit & 0xFC00) == 0xD800; }
bool is_low_surrogate(unsigned unit) { return (unit & 0xFC00) == 0xDC00; }

// Appends the decoded escape at p (a backslash, checked to be followed by
// some byte) to out, which has room for four bytes; answers the byte after
// it, or nullptr when the escape is malformed: a control byte after the
// backslash, or \u without four hexadecimal digits.  Unpaired surrogates
// become U+FFFD, so the text stays valid UTF-8 and the escape after an
// unpaired one is decoded on its own.  Any other escaped byte stands for
// itself.
const char *decode_escape(const char *p, const char *pe, char **out) {
    unsigned char e = static_cast<unsigned char>(p[1]);
    char *o = *out;
    switch (e) {
    case 'b': *o = '\b'; break;
    case 'f': *o = '\f'; break;
    case 'n': *o = '\n'; break;
    case 'r': *o = '\r'; break;
    case 't': *o = '\t'; break;
    case 'u': {
        if (pe - p < 6 || !is_hex4(p + 2)) return nullptr;
        unsigned cp = unescape_unicode(reinterpret_cast<const unsigned char *>(p + 2));
        p += 6;
        if (is_high_surrogate(cp)) {
            unsigned low = 0;
            if (pe - p >= 6 && p[0] == '\\' && p[1] == 'u' && is_hex4(p + 2))
                low = unescape_unicode(reinterpret_cast<const unsigned char *>(p + 2));
            if (is_low_surrogate(low)) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                p += 6;
            } else {
                cp = 0xFFFD;
            }
        } else if (is_low_surrogate(cp)) {
            cp = 0xFFFD;
        }
        *out = o + convert_UTF32_to_UTF8(o, cp);
        return p;
    }
    default:
        if (e < 0x20) return nullptr;
        *o = static_cast<char>(e);
    }
    *out = o + 1;
    return p + 2;
}

int match_i(VALUE pattern, VALUE klass, VALUE memo) {
    if (KTEST(kx_funcall(klass, i_json_creatable_p, 0)) &&
        KTEST(kx_funcall(pattern, i_match, 1, kx_ary_entry(memo, 0)))) {
        kx_ary_push(memo, klass);
        return 1;  // ST_STOP
    }
    return 0;
}

// Decodes the string whose opening mark is at p into the parser's scratch
// buffer, in one pass: plain runs are copied a chunk at a time (the whole
// chunk is stored, and the output advances to the first stop byte), escapes
// are decoded as they come.  No escape decodes to more bytes than it
// spells, so room for one chunk more than is left of the input read so far
// always suffices.  Answers the byte after the closing mark, or nullptr
// when the string is malformed or unterminated.
const char *decode_string(JSON_Parser *json, const char *p, const char *pe) {
    FBuffer *scratch = json->fbuffer;
    fbuffer_clear(scratch);
    const char *q = p + 1;
    char *o = scratch->ptr, *limit = o + scratch->capa;
    for (;;) {
        if (limit - o < kStopChunk + 4) {
            scratch->len = static_cast<uint32_t>(o - scratch->ptr);
            fbuffer_inc_capa(scratch, kStopChunk + 4);
            o = scratch->ptr + scratch->len;
            limit = scratch->ptr + scratch->capa;
        }
        if (pe - q >= kStopChunk) {
            unsigned stops = chunk_stops(q);
            memcpy(o, q, kStopChunk);
            if (!stops) {
                q += kStopChunk;
                o += kStopChunk;
                continue;
            }
            int n = __builtin_ctz(stops);
            q += n;
            o += n;
        } else {
            while (q < pe && !kStringStops[static_cast<unsigned char>(*q)]) *o++ = *q++;
            if (q >= pe) return nullptr;
        }
        unsigned char c = static_cast<unsigned char>(*q);
        if (c == '"') break;
        if (c != '\\' || q + 1 >= pe) return nullptr;
        q = decode_escape(q, pe, &o);
        if (!q) return nullptr;
    }
    scratch->len = static_cast<uint32_t>(o - scratch->ptr);
    return q + 1;
}

// The decoded string as a UTF-8 String.
VALUE scratch_string(JSON_Parser *json) {
    return kx_enc_str_new(json->fbuffer->ptr, json->fbuffer->len, kx_utf8_encoding());
}

const char *JSON_parse_string(JSON_Parser *json, const char *p, const char *pe, VALUE *result) {
    json->memo = p;
    const char *end = decode_string(json, p, pe);
    if (!end) return nullptr;
    *result = scratch_string(json);
    if (json->create_additions && KTEST(json->match_string)) {
        VALUE memo = kx_ary_new2(2);
        kx_ary_push(memo, *result);
        kx_hash_foreach(json->match_string, match_i, memo);
        VALUE klass = kx_ary_entry(memo, 1);
        if (KTEST(klass)) *result = kx_funcall(klass, i_json_create, 1, *result);
    }
    if (json->symbolize_names && json->parsing_name && KX_TYPE_P(*result, T_STRING))
        *result = kx_str_intern(*result);
    return end;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of an integer part: "0" or a non-zero digit and more digits.
// Returns the end, or nullptr.
const char *scan_int_part(const char *p, const char *pe) {
    if (p < pe && *p == '-') p++;
    if (p >= pe || !is_digit(*p)) return nullptr;
    if (*p == '0') return p + 1;
    while (p < pe && is_digit(*p)) p++;
    return p;
}

VALUE number_from_scratch(JSON_Parser *json, const char *p, const char *end, bool is_float) {
    fbuffer_clear(json->fbuffer);
    fbuffer_append(json->fbuffer, p, end - p);
    fbuffer_append_char(json->fbuffer, '\0');
    if (is_float) return kx_float_new(kx_cstr_to_dbl(json->fbuffer->ptr, 1));
    return kx_cstr2inum(json->fbuffer->ptr, 10);
}

// The end of a fraction, an exponent or both after an integer part ending
// at q, or nullptr when there is neither, one is malformed, or the number
// goes on with a byte that cannot follow it: the integer part then stands
// alone.
const char *scan_float_rest(const char *q, const char *pe) {
    bool fraction = false, exponent = false;
    if (q < pe && *q == '.') {
        q++;
        if (q >= pe || !is_digit(*q)) return nullptr;
        while (q < pe && is_digit(*q)) q++;
        fraction = true;
    }
    if (q < pe && (*q == 'e' || *q == 'E')) {
        q++;
        if (q < pe && (*q == '+' || *q == '-')) q++;
        if (q >= pe || !is_digit(*q)) return nullptr;
        while (q < pe && is_digit(*q)) q++;
        exponent = true;
    }
    if (!fraction && !exponent) return nullptr;
    if (q < pe && (*q == '-' || *q == '.' || *q == 'e' || *q == 'E')) return nullptr;
    return q;
}

// from_chars rounds correctly, as the general conversion does; values it
// does not take (out of range) go the general way.
VALUE float_value(JSON_Parser *json, const char *p, const char *end) {
    double d;
    auto [stop, error] = std::from_chars(p, end, d);
    if (error == std::errc() && stop == end) return kx_float_new(d);
    return number_from_scratch(json, p, end, true);
}

const char *JSON_parse_number(JSON_Parser *json, const char *p, const char *pe, VALUE *result) {
    json->memo = p;
    const char *q = scan_int_part(p, pe);
    if (!q || (q < pe && is_digit(*q))) return nullptr;  // "01"
    if (const char *end = scan_float_rest(q, pe)) {
        *result = float_value(json, p, end);
        return end;
    }
    // Up to 18 digits always fit a long: no copy, no general conversion.
    const char *digits = *p == '-' ? p + 1 : p;
    if (q - digits <= 18) {
        long n = 0;
        for (const char *d = digits; d < q; d++) n = n * 10 + (*d - '0');
        *result = LONG2NUM(*p == '-' ? -n : n);
    } else {
        *result = number_from_scratch(json, p, q, false);
    }
    return q;
}

const char *JSON_parse_array(JSON_Parser *json, const char *p, const char *pe, VALUE *result) {
    check_nesting(json);
    // A plain Array is built once its elements are known; another class
    // gets them through << as they are read.
    bool plain = NIL_P(json->array_class);
    VALUE array = plain ? Qnil : kx_class_new_instance(0, nullptr, json->array_class);
    json_parser::StackFrame elements(*json->values);
    const char *stop = p;
    p++;  // "["
    bool first = true;
    for (;;) {
        p = skip_ignored(p, pe, &stop);
        if (!p) break;
        if (p >= pe) { stop = pe; break; }
        if (*p == ']') {
            *result = plain ? kx_ary_new_from_values(elements.count(), elements.values()) : array;
            return p + 1;
        }
        if (!first) {
            if (*p != ',') { stop = p; break; }
            p = skip_ignored(p + 1, pe, &stop);
            if (!p) break;
            if (p >= pe) { stop = pe; break; }
        }
        if (!begins_value(*p)) { stop = p; break; }
        VALUE v = Qnil;
        const char *np = JSON_parse_value(json, p, pe, &v);
        if (!np) { stop = p; break; }
        if (np == p) { stop = p; break; }
        if (plain) json->values->push(v);
        else kx_funcall(array, i_leftshift, 1, v);
        p = np;
        first = false;
    }
    raise_parse_error(399, stop, pe);
}

// A member name decoded into the scratch buffer, from the cache when it is
// short enough to be kept there.
VALUE cached_name(JSON_Parser *json) {
    const char *bytes = json->fbuffer->ptr;
    long len = json->fbuffer->len;
    if (len > json_parser::NameCache::kMaxLength) return kx_str_freeze(scratch_string(json));
    if (VALUE name = json->name_cache->find(bytes, len)) return name;
    VALUE name = kx_str_freeze(scratch_string(json));
    if (!json->name_cache->full()) {
        kx_ary_push(json->name_cache_keys, name);
        json->name_cache->add(name);
    }
    return name;
}

// The Hash of the members on the stack, made at its final size; the
// members go in in their order, so a repeated name keeps its first place
// and its last value.
VALUE hash_of_members(const json_parser::StackFrame &members) {
    long n = members.count() / 2;
    VALUE hash = kx_hash_new_capa(n);
    const VALUE *m = members.values();
    for (long i = 0; i < n; i++) kx_hash_aset(hash, m[2 * i], m[2 * i + 1]);
    return hash;
}

const char *JSON_parse_object(JSON_Parser *json, const char *p, const char *pe, VALUE *result) {
    check_nesting(json);
    bool plain = NIL_P(json->object_class);
    // Names through the cache need no hook; others may run one
    // (match_string), so their Hash takes each member as it is read and
    // the hooks see the same order of calls as any Hash would give them.
    bool cached_names = plain && !json->symbolize_names && !(json->create_additions && KTEST(json->match_string));
    bool deferred = plain && !(json->create_additions && KTEST(json->match_string));
    VALUE object = deferred ? Qnil : plain ? kx_hash_new() : kx_class_new_instance(0, nullptr, json->object_class);
    json_parser::StackFrame members(*json->values);
    const char *stop;
    p++;  // "{"
    bool first = true;
    for (;;) {
        if (!(p = skip_ignored(p, pe, &stop)) || p >= pe) return nullptr;
        if (first && *p == '}') break;
        if (!first) {
            if (*p == '}') break;
            if (*p != ',') return nullptr;
            if (!(p = skip_ignored(p + 1, pe, &stop)) || p >= pe) return nullptr;
        }
        if (*p != '"') return nullptr;
        VALUE name = Qnil;
        const char *np = nullptr;
        if (cached_names) {
            json->memo = p;
            np = decode_string(json, p, pe);
            if (np) name = cached_name(json);
        } else {
            json->parsing_name = 1;
            np = JSON_parse_string(json, p, pe, &name);
            json->parsing_name = 0;
        }
        if (!np) return nullptr;
        if (deferred) json->values->push(name);  // frozen, or a Symbol
        if (!(p = skip_ignored(np, pe, &stop)) || p >= pe || *p != ':') return nullptr;
        if (!(p = skip_ignored(p + 1, pe, &stop)) || p >= pe || !begins_value(*p)) return nullptr;
        VALUE v = Qnil;
        np = JSON_parse_value(json, p, pe, &v);
        if (!np || np == p) return nullptr;
        // A frozen name goes into the Hash as it is, without the copy a
        // mutable String key would get.
        if (plain && KX_TYPE_P(name, T_STRING)) kx_str_freeze(name);
        if (deferred) json->values->push(v);
        else if (plain) kx_hash_aset(object, name, v);
        else kx_funcall(object, i_aset, 2, name, v);
        p = np;
        first = false;
    }
    if (deferred) object = hash_of_members(members);
    *result = object;
    if (json->create_additions) {
        VALUE class_name = plain ? kx_hash_aref(object, json->create_id)
                                 : kx_funcall(object, i_aref, 1, json->create_id);
        if (!NIL_P(class_name)) {
            VALUE klass = kx_funcall(mJSON, i_deep_const_get, 1, class_name);
            if (KTEST(kx_funcall(klass, i_json_creatable_p, 0)))
                *result = kx_funcall(klass, i_json_create, 1, object);
        }
    }
    return p + 1;
}

bool spells(const char *p, const char *pe, const char *word, size_t n) {
    return static_cast<size_t>(pe - p) >= n && memcmp(p, word, n) == 0;
}

const char *JSON_parse_value(JSON_Parser *json, const char *p, const char *pe, VALUE *result) {
    switch (*p) {
    case '"': {
        const char *np = JSON_parse_string(json, p, pe, result);
        return np ? np : p;
    }
    case '[': {
        json->current_nesting++;
        const char *np = JSON_parse_array(json, p, pe, result);
        json->current_nesting--;
        return np;
    }
    case '{': {
        json->current_nesting++;
        const char *np = JSON_parse_object(json, p, pe, result);
        json->current_nesting--;
        return np ? np : p;
    }
    case 'f':
        if (!spells(p, pe, "false", 5)) return nullptr;
        *result = Qfalse;
        return p + 5;
    case 'n':
        if (!spells(p, pe, "null", 4)) return nullptr;
        *result = Qnil;
        return p + 4;
    case 't':
        if (!spells(p, pe, "true", 4)) return nullptr;
        *result = Qtrue;
        return p + 4;
    case 'N':
        if (!spells(p, pe, "NaN", 3)) return nullptr;
        if (!json->allow_nan) raise_parse_error(209, p, pe);
        *result = CNaN;
        return p + 3;
    case 'I':
        if (!spells(p, pe, "Infinity", 8)) return nullptr;
        if (!json->allow_nan) raise_parse_error(216, p, pe);
        *result = CInfinity;
        return p + 8;
    default:
        break;
    }
    if (pe > p + 9 - json->quirks_mode && memcmp(p, "-Infinity", 9) == 0) {
        if (!json->allow_nan) raise_parse_error(232, p, pe);
        *result = CMinusInfinity;
        return p + 9;
    }
    const char *np = JSON_parse_number(json, p, pe, result);
    return np ? np : p;
}

VALUE document(JSON_Parser *json) {
    const char *p = json->source, *pe = p + json->len, *stop = pe;
    unsigned site = json->quirks_mode ? 795 : 757;
    VALUE result = Qnil;
    p = skip_ignored(p, pe, &stop);
    if (!p) raise_parse_error(site, stop, pe);
    if (p >= pe) raise_parse_error(site, pe, pe);
    const char *np;
    if (json->quirks_mode) {
        if (!begins_value(*p)) raise_parse_error(site, p, pe);
        np = JSON_parse_value(json, p, pe, &result);
        if (!np || np == p) raise_parse_error(site, p, pe);
    } else {
        if (*p != '[' && *p != '{') raise_parse_error(site, p, pe);
        json->current_nesting = 1;
        np = *p == '[' ? JSON_parse_array(json, p, pe, &result) : JSON_parse_object(json, p, pe, &result);
        json->current_nesting = 0;
        if (!np) raise_parse_error(site, p, pe);
    }
    p = skip_ignored(np, pe, &stop);
    if (!p) raise_parse_error(site, stop, pe);
    if (p < pe) raise_parse_error(site, p, pe);
    return result;
}

void parser_mark(void *ptr) {
    auto *json = static_cast<JSON_Parser *>(ptr);
    for (VALUE v : {json->Vsource, json->create_id, json->object_class, json->array_class, json->match_string,
                    json->name_cache_keys})
        kx_gc_mark_maybe(v);
    if (json->values) json->values->mark(kx_gc_mark);
}

// Tolerates a half-built record: parser_alloc wraps the record before it
// acquires the buffer and the cache, either of which may fail.
void parser_free(void *ptr) {
    auto *json = static_cast<JSON_Parser *>(ptr);
    if (!json) return;
    if (json->fbuffer) fbuffer_free(json->fbuffer);
    delete json->name_cache;
    delete json->values;
    kestrin_xfree(json);
}

VALUE parser_alloc(VALUE klass) {
    JSON_Parser *json = ALLOC_N(JSON_Parser, 1);
    memset(json, 0, sizeof *json);
    VALUE self = Data_Wrap_Struct(klass, parser_mark, parser_free, json);  // owns the record from here on
    json->fbuffer = fbuffer_alloc(0);
    json->name_cache = new json_parser::NameCache();
    json->values = new json_parser::ValueStack();
    return self;
}

JSON_Parser *get_parser(VALUE self) {
    JSON_Parser *json;
    Data_Get_Struct(self, JSON_Parser, json);
    return json;
}

JSON_Parser *get_initialized_parser(VALUE self) {
    JSON_Parser *json = get_parser(self);
    if (!json->Vsource) kx_raise(kx_eTypeError, "uninitialized instance");
    return json;
}

VALUE convert_encoding(VALUE source) {
    if (KSTRING_LEN(source) < 2) kx_raise(eParserError, "A JSON text must at least contain two octets!");
    // A plain String already in UTF-8 would only be copied byte for byte:
    // a copy that shares its bytes until either is written does as well.
    if (kx_class_of(source) == kx_cString && KX_ENCODING_GET_INLINED(source) == KX_ENCINDEX_UTF_8)
        return kx_str_dup(source);
    VALUE encoding = kx_funcall(source, i_encoding, 0);
    if (encoding != CEncoding_ASCII_8BIT) return kx_funcall(source, i_encode, 1, CEncoding_UTF_8);
    if (KSTRING_LEN(source) >= 4) {
        const char *b = KSTRING_PTR(source);
        VALUE from = Qnil;
        if (!b[0] && !b[1] && !b[2]) from = CEncoding_UTF_32BE;
        else if (!b[0] && !b[2]) from = CEncoding_UTF_16BE;
        else if (!b[1] && !b[2] && !b[3]) from = CEncoding_UTF_32LE;
        else if (!b[1] && !b[3]) from = CEncoding_UTF_16LE;
        if (!NIL_P(from)) return kx_funcall(source, i_encode, 2, CEncoding_UTF_8, from);
    }
    VALUE copy = kx_str_dup(source);
    kx_enc_associate(copy, kx_utf8_encoding());
    return copy;
}

bool option_given(VALUE opts, ID key) { return KTEST(kx_funcall(opts, i_key_p, 1, ID2SYM(key))); }
VALUE option(VALUE opts, ID key) { return kx_hash_aref(opts, ID2SYM(key)); }
int option_flag(VALUE opts, ID key) { return option_given(opts, key) && KTEST(option(opts, key)) ? 1 : 0; }

VALUE parser_initialize(int argc, const VALUE *argv, VALUE self) {
    JSON_Parser *json = get_parser(self);
    if (json->Vsource) kx_raise(kx_eTypeError, "already initialized instance");
    VALUE source, opts;
    kx_scan_args(argc, argv, "11", &source, &opts);
    int max_nesting = 100, allow_nan = 0, symbolize_names = 0, quirks_mode = 0, create_additions = 0;
    VALUE create_id, object_class = Qnil, array_class = Qnil, match_string = Qfalse;
    if (NIL_P(opts)) {
        // Unlike a bare parse in some JSON libraries, class hooks run only on
        // request: untrusted text must not choose whose code runs.
        create_id = kx_funcall(mJSON, i_create_id, 0);
    } else {
        VALUE hash = options_to_hash(opts, i_to_hash);
        if (NIL_P(hash)) kx_raise(kx_eArgError, "opts needs to be like a hash");
        opts = hash;
        if (option_given(opts, i_max_nesting)) {
            VALUE v = option(opts, i_max_nesting);
            if (KTEST(v)) {
                kx_check_type(v, T_FIXNUM);
                max_nesting = static_cast<int>(FIX2LONG(v));
            } else {
                max_nesting = 0;
            }
        }
        allow_nan = option_flag(opts, i_allow_nan);
        symbolize_names = option_flag(opts, i_symbolize_names);
        quirks_mode = option_flag(opts, i_quirks_mode);
        create_additions = option_flag(opts, i_create_additions);
        create_id = option_given(opts, i_create_id) ? option(opts, i_create_id) : kx_funcall(mJSON, i_create_id, 0);
        if (option_given(opts, i_object_class)) object_class = option(opts, i_object_class);
        if (option_given(opts, i_array_class)) array_class = option(opts, i_array_class);
        if (option_given(opts, i_match_string)) {
            match_string = option(opts, i_match_string);
            if (!KTEST(match_string)) match_string = Qnil;
        }
    }
    source = kx_str_to_str(source);
    if (!quirks_mode) source = convert_encoding(source);
    if (KSTRING_LEN(source) > INT32_MAX) kx_raise(kx_eArgError, "JSON text too long");
    json->max_nesting = max_nesting;
    json->allow_nan = allow_nan;
    json->symbolize_names = symbolize_names;
    json->quirks_mode = quirks_mode;
    json->create_additions = create_additions;
    json->create_id = create_id;
    json->object_class = object_class;
    json->array_class = array_class;
    json->match_string = match_string;
    json->current_nesting = 0;
    json->Vsource = source;
    json->source = KSTRING_PTR(source);
    json->len = KSTRING_LEN(source);
    return self;
}

VALUE parser_parse(VALUE self) {
    JSON_Parser *json = get_initialized_parser(self);
    // The source is private to the parser, but re-read its bytes in case a
    // hook replaced them.
    json->source = KSTRING_PTR(json->Vsource);
    json->len = KSTRING_LEN(json->Vsource);
    json->name_cache->clear();
    json->name_cache_keys = kx_ary_new();
    VALUE result = document(json);
    json->name_cache->clear();
    json->name_cache_keys = 0;
    return result;
}

VALUE parser_source(VALUE self) { return kx_str_dup(get_initialized_parser(self)->Vsource); }

VALUE parser_quirks_mode_p(VALUE self) { return get_initialized_parser(self)->quirks_mode ? Qtrue : Qfalse; }

VALUE find_encoding(const char *name) {
    return kx_funcall(kx_path2class("Encoding"), kx_intern("find"), 1, kx_str_new_cstr(name));
}

}  // namespace

extern "C" KX_EXPORT void Init_parser(void) {
    kx_require("json/common");
    mJSON = kx_define_module("JSON");
    VALUE mExt = kx_define_module_under(mJSON, "Ext");
    cParser = kx_define_class_under(mExt, "Parser", kx_cObject);
    eParserError = kx_path2class("JSON::ParserError");
    eNestingError = kx_path2class("JSON::NestingError");
    kx_define_alloc_func(cParser, parser_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(parser_initialize), -1},
        {"parse", KX_METHOD_FUNC(parser_parse), 0},
        {"source", KX_METHOD_FUNC(parser_source), 0},
        {"quirks_mode?", KX_METHOD_FUNC(parser_quirks_mode_p), 0},
    };
    kx_define_methods(cParser, methods, std::size(methods));
    CNaN = kx_const_get(mJSON, kx_intern("NaN"));
    CInfinity = kx_const_get(mJSON, kx_intern("Infinity"));
    CMinusInfinity = kx_const_get(mJSON, kx_intern("MinusInfinity"));
    for (VALUE *root : {&mJSON, &cParser, &eParserError, &eNestingError, &CNaN, &CInfinity, &CMinusInfinity})
        kx_gc_register_address(root);
    struct { ID *id; const char *name; } const names[] = {
        {&i_json_creatable_p, "json_creatable?"}, {&i_json_create, "json_create"}, {&i_create_id, "create_id"},
        {&i_create_additions, "create_additions"}, {&i_max_nesting, "max_nesting"}, {&i_allow_nan, "allow_nan"},
        {&i_symbolize_names, "symbolize_names"}, {&i_quirks_mode, "quirks_mode"},
        {&i_object_class, "object_class"}, {&i_array_class, "array_class"}, {&i_match, "match"},
        {&i_match_string, "match_string"}, {&i_key_p, "key?"}, {&i_deep_const_get, "deep_const_get"},
        {&i_aset, "[]="}, {&i_aref, "[]"}, {&i_leftshift, "<<"}, {&i_encoding, "encoding"},
        {&i_encode, "encode"}, {&i_to_hash, "to_hash"},
    };
    for (const auto &n : names) *n.id = kx_intern(n.name);
    struct { VALUE *slot; const char *name; } const encodings[] = {
        {&CEncoding_UTF_8, "utf-8"},       {&CEncoding_UTF_16BE, "utf-16be"}, {&CEncoding_UTF_16LE, "utf-16le"},
        {&CEncoding_UTF_32BE, "utf-32be"}, {&CEncoding_UTF_32LE, "utf-32le"}, {&CEncoding_ASCII_8BIT, "ascii-8bit"},
    };
    for (const auto &e : encodings) {
        *e.slot = find_encoding(e.name);
        kx_gc_register_address(e.slot);
    }
}
