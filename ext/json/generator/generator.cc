// JSON generation: the dispatch over exact classes, the object, array,
// string and number writers, State#generate and the to_json mixins.
#include <cmath>
#include <iterator>

#include "generator.h"
#include "../string_stops.h"

namespace json_gen {

// These globals stay zero until Init_generator and init_state fill them in. The VALUEs are also
// registered with the collector there, since it would not otherwise know that a C++ global refers
// to an object.
VALUE cState, eGeneratorError, eNestingError, CEncoding_UTF_8;
ID i_to_s, i_to_json, i_new, i_keys, i_encode, i_dup, i_key_p, i_create_id, i_unpack, i_pack, i_extend;

// The State's starting size saves regrowth on long texts. The unique_ptr frees the buffer on every
// way out, including a writer that raises.
OutputBuffer prepare_buffer(State *state) {
    return OutputBuffer(fbuffer_alloc(static_cast<uint32_t>(state->buffer_initial_length)));
}

// The text as a UTF-8 String; the buffer stays owned until the String is
// made, so a failed allocation does not leak it.
VALUE buffer_to_s(OutputBuffer buffer) {
    // The bytes are copied into the String by length, so the buffer can be freed on return.
    VALUE str = kx_str_new(buffer->ptr, buffer->len);
    // This labels the bytes as UTF-8 and converts nothing. The string writer has already brought
    // its input to UTF-8.
    kx_enc_associate(str, kx_utf8_encoding());
    return str;
}

namespace {

const char kHexDigits[] = "0123456789abcdef";

void append_text(FBuffer *buffer, const std::string &text) { fbuffer_append(buffer, text.data(), text.size()); }

// Writes the indent text once per level, so two spaces at depth 3 give six. An absent or empty
// text costs no loop.
void append_indent(FBuffer *buffer, const Layout &layout, long depth) {
    if (!layout.indent || layout.indent->empty()) return;
    for (long i = 0; i < depth; i++) append_text(buffer, *layout.indent);
}

// Raises the depth for one more array or object, refusing levels beyond the
// limit and native stack exhaustion on cyclic or very deep structures.
long enter_level(State *state) {
    // State::depth is shared by nested generations that are handed the same State, so a to_json
    // that passes it on keeps counting from here.
    long depth = ++state->depth;
    // A limit of 0 turns the check off. With a limit of 100 the 101st level is refused: the
    // counter goes back to 100, and that is the number in the message.
    if (state->max_nesting != 0 && depth > state->max_nesting) {
        depth = --state->depth;
        kx_raise(eNestingError, "nesting of %ld is too deep", depth);
    }
    // Still needed with the depth limit, because a limit of 0 would let a cyclic structure recurse
    // until the native stack ran out.
    kx_stack_check();
    return depth;
}

void unicode_escape(FBuffer *buffer, unsigned unit) {
    char esc[6] = {'\\', 'u', kHexDigits[(unit >> 12) & 0xF], kHexDigits[(unit >> 8) & 0xF],
                   kHexDigits[(unit >> 4) & 0xF], kHexDigits[unit & 0xF]};
    fbuffer_append(buffer, esc, sizeof esc);
}

// The escape of a byte below 0x20, a quotation mark or a backslash; nullptr
// for a byte written as itself.
const char *short_escape(unsigned char c) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
    }
}

void escape_byte(FBuffer *buffer, unsigned char c) {
    if (const char *esc = short_escape(c)) fbuffer_append(buffer, esc, 2);
    else unicode_escape(buffer, c);
}

// Runs of bytes that need no escape are found a chunk at a time and
// appended whole.
void convert_UTF8_to_JSON(FBuffer *buffer, const unsigned char *p, const unsigned char *pe) {
    // run marks the first byte not yet appended, and p scans ahead of it. For a"b the loop appends
    // a, then the escaped quotation mark, and restarts run at b, which the append after the loop
    // writes.
    const unsigned char *run = p;
    while (p < pe) {
        // The chunk test needs kStopChunk bytes ahead of p. A shorter tail goes through the table
        // one byte at a time.
        if (pe - p >= kStopChunk) {
            unsigned stops = chunk_stops(p);
            if (!stops) {
                p += kStopChunk;
                continue;
            }
            // The lowest set bit is the offset of the first byte to escape. The zero case has been
            // dealt with above, and must be, as __builtin_ctz is undefined for 0.
            p += __builtin_ctz(stops);
        } else if (!kStringStops[*p]) {
            p++;
            continue;
        }
        fbuffer_append(buffer, reinterpret_cast<const char *>(run), p - run);
        escape_byte(buffer, *p);
        // Steps over the escaped byte, which must not be appended again with the next run.
        run = ++p;
    }
    fbuffer_append(buffer, reinterpret_cast<const char *>(run), p - run);
}

// Gives the number of bytes that should follow a lead byte. A stray continuation byte (0x80 to
// 0xBF) gives 0, and leads from 0xF8 up give 4 or 5; isLegalUTF8 then refuses both, the first by
// its value and the second by its length.
int trailing_bytes(unsigned char lead) {
    return lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
}

bool isLegalUTF8(const unsigned char *source, int length) {
    if (length < 1 || length > 4) return false;
    const unsigned char *srcptr = source + length;
    unsigned char a;
    // Works from the last byte back to the first, each case falling through to the next shorter
    // length.
    switch (length) {
    case 4: if ((a = *--srcptr) < 0x80 || a > 0xBF) return false; [[fallthrough]];
    case 3: if ((a = *--srcptr) < 0x80 || a > 0xBF) return false; [[fallthrough]];
    case 2:
        if ((a = *--srcptr) > 0xBF) return false;
        // Some lead bytes narrow the range of the second byte. The floors for 0xE0 and 0xF0 refuse
        // overlong forms, the ceiling for 0xED refuses surrogates (ED A0 80 would be U+D800), and
        // the ceiling for 0xF4 refuses values above U+10FFFF.
        switch (*source) {
        case 0xE0: if (a < 0xA0) return false; break;
        case 0xED: if (a > 0x9F) return false; break;
        case 0xF0: if (a < 0x90) return false; break;
        case 0xF4: if (a > 0x8F) return false; break;
        default: if (a < 0x80) return false;
        }
        [[fallthrough]];
    // Refuses a continuation byte in the lead position, and 0xC0 and 0xC1, which could begin only
    // overlong forms.
    case 1: if (*source >= 0x80 && *source < 0xC2) return false;
    }
    return *source <= 0xF4;
}

void convert_UTF8_to_JSON_ASCII(FBuffer *buffer, const unsigned char *p, const unsigned char *pe) {
    // Indexed by the number of trailing bytes: the sum of the UTF-8 marker bits that the decoding
    // loop shifts into cp along with the payload. Taking it off once replaces masking each byte.
    static const unsigned long offsets[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                             0x03C82080UL, 0xFA082080UL, 0x82082080UL};
    while (p < pe) {
        int extra = trailing_bytes(*p);
        // Must come before the legality check and the decoding loop, which both read extra bytes
        // beyond p.
        if (p + extra >= pe) kx_raise(eGeneratorError, "partial character in source, but hit end");
        if (!isLegalUTF8(p, extra + 1)) kx_raise(eGeneratorError, "source sequence is illegal/malformed utf-8");
        unsigned long cp = 0;
        for (int i = 0; i <= extra; i++) cp = (cp << 6) + *p++;
        cp -= offsets[extra];
        if (cp >= 0x10000) {
            unicode_escape(buffer, static_cast<unsigned>(((cp - 0x10000) >> 10) + 0xD800));
            unicode_escape(buffer, static_cast<unsigned>(((cp - 0x10000) & 0x3FF) + 0xDC00));
        } else if (cp >= 0x80) {
            unicode_escape(buffer, static_cast<unsigned>(cp));
        } else if (kStringStops[static_cast<unsigned char>(cp)]) {
            escape_byte(buffer, static_cast<unsigned char>(cp));
        } else {
            fbuffer_append_char(buffer, static_cast<char>(cp));
        }
    }
}

// Script methods such as to_s, encode and to_json may return any object, and the callers go on to
// read the result as a String, so the type is checked first.
VALUE checked_string(VALUE v) {
    kx_check_type(v, T_STRING);
    return v;
}

}  // namespace

namespace {

// Writes one member: its name (a String key as it is, any other key by its
// to_s), the delimiter, its value.
void write_member(FBuffer *buffer, VALUE Vstate, State *state, const Layout &layout, long depth, long i, VALUE key,
                  VALUE value) {
    // The comma ends the previous member, so a line break in object_nl comes after it and none
    // trails the last member. With a two-space indent, a newline as object_nl and a space as
    // space, {"a"=>1} becomes an opening brace, a line holding two spaces and "a": 1, and a
    // closing brace on its own line.
    if (i > 0) fbuffer_append_char(buffer, ',');
    if (layout.object_nl) append_text(buffer, *layout.object_nl);
    append_indent(buffer, layout, depth);
    VALUE key_text = key;
    // An instance of a String subclass also goes through to_s, which it may define itself.
    if (!KX_TYPE_P(key, T_STRING) || kx_class_of(key) != kx_cString) {
        // Counted before the call, so that a Hash walk in progress stops trusting its copied
        // values from its next member on.
        state->callouts++;
        key_text = checked_string(kx_funcall(key, i_to_s, 0));
    }
    generate_json(buffer, Vstate, state, key_text);
    append_text(buffer, layout.object_delim2);
    generate_json(buffer, Vstate, state, value);
}

void close_object(FBuffer *buffer, State *state, const Layout &layout) {
    // Lowered before the indent is written, so the closing brace lines up with the line that
    // opened the object. An empty Hash still gets the object_nl text between its braces.
    long depth = --state->depth;
    if (layout.object_nl) {
        append_text(buffer, *layout.object_nl);
        append_indent(buffer, layout, depth);
    }
    fbuffer_append_char(buffer, '}');
}

// A Hash of another class is asked for its keys and each value by method,
// as its own methods may answer differently.
void generate_object_by_keys(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj) {
    long depth = enter_level(state);
    // Holds a share of the Layout for the whole object. A reconfigured State gets a new Layout,
    // and this one stays alive until the writer returns.
    std::shared_ptr<const Layout> layout = state->layout;
    fbuffer_append_char(buffer, '{');
    state->callouts++;
    VALUE keys = kx_funcall(obj, i_keys, 0);
    kx_check_type(keys, T_ARRAY);
    // Length and pointer are read afresh on each turn, since writing a member can run script code
    // that changes the Array.
    for (long i = 0; i < KARRAY_LEN(keys); i++) {
        VALUE key = KARRAY_PTR(keys)[i];
        write_member(buffer, Vstate, state, *layout, depth, i, key, kx_hash_aref(obj, key));
    }
    close_object(buffer, state, *layout);
}

// Pairs of a Hash as they were when its walk began, where the collector
// sees them: in the writer's frame for small Hashes, else in a hidden
// Array.
constexpr long kFramePairs = 16;

// The target of copy_pair. n and room count pairs, so pairs must have space for twice room VALUEs.
struct PairCopy {
    VALUE *pairs;
    long n, room;
};

int copy_pair(VALUE key, VALUE value, VALUE arg) {
    auto *copy = reinterpret_cast<PairCopy *>(arg);
    // Stops the walk once the frame is full, so the copy cannot run past its end.
    if (copy->n == copy->room) return ST_STOP;
    copy->pairs[2 * copy->n] = key;
    copy->pairs[2 * copy->n + 1] = value;
    copy->n++;
    return ST_CONTINUE;
}

// Keeps the same order as copy_pair, key at 2i and value at 2i + 1, so one loop can read either
// store.
int push_pair(VALUE key, VALUE value, VALUE spill) {
    kx_ary_push(spill, key);
    kx_ary_push(spill, value);
    return ST_CONTINUE;
}

// Whether finding the key in a Hash runs no script code.
bool plain_key(VALUE key) {
    return FIXNUM_P(key) || SYMBOL_P(key) || (KX_TYPE_P(key, T_STRING) && kx_class_of(key) == kx_cString);
}

}  // namespace

// The members are those of the keys at the start, in order; each value is
// the one its key has when the member is written.  Until script code runs
// (a to_json, a to_s, an encode) nothing can have changed them, so the
// values copied with the keys are used without a look-up.
void generate_json_object(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj) {
    kx_check_type(obj, T_HASH);
    // Goes by exact class: a subclass instance passes the type check above but may have its own
    // keys method.
    if (kx_class_of(obj) != kx_cHash) return generate_object_by_keys(buffer, Vstate, state, obj);
    long depth = enter_level(state);
    std::shared_ptr<const Layout> layout = state->layout;
    fbuffer_append_char(buffer, '{');
    VALUE frame[2 * kFramePairs];
    VALUE spill = Qnil;
    long n = FIX2LONG(kx_hash_size(obj));
    // 16 pairs fill the 32 slots of the frame; a Hash of 17 goes to the hidden Array.
    if (n <= kFramePairs) {
        PairCopy copy{frame, 0, kFramePairs};
        kx_hash_foreach(obj, copy_pair, reinterpret_cast<VALUE>(&copy));
        // The count comes from what was copied, so the loop never reads an unfilled slot of the
        // frame.
        n = copy.n;
    } else {
        spill = kx_ary_tmp_new(2 * n);
        kx_hash_foreach(obj, push_pair, spill);
        n = KARRAY_LEN(spill) / 2;
    }
    // The copied values hold good while this count stands. In {:a=>1, :b=>2} the value of :a comes
    // from the copy; writing its name calls to_s and raises the count, so the value of :b is
    // looked up.
    unsigned long callouts = state->callouts;
    for (long i = 0; i < n; i++) {
        const VALUE *pairs = NIL_P(spill) ? frame : KARRAY_PTR(spill);
        VALUE key = pairs[2 * i], value = pairs[2 * i + 1];
        // A key whose look-up may run script code is looked up even when the count has not moved.
        if (state->callouts != callouts || !plain_key(key)) value = kx_hash_aref(obj, key);
        write_member(buffer, Vstate, state, *layout, depth, i, key, value);
    }
    // The loop may keep just a raw pointer into the Array, so the guard holds the Array itself
    // until the walk is over.
    KB_GC_GUARD(spill);
    close_object(buffer, state, *layout);
}

void generate_json_array(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj) {
    kx_check_type(obj, T_ARRAY);
    long depth = enter_level(state);
    std::shared_ptr<const Layout> layout = state->layout;
    fbuffer_append_char(buffer, '[');
    if (layout->array_nl) append_text(buffer, *layout->array_nl);
    // The length is tested again on each turn because an element's to_json may shrink or extend
    // this Array.
    for (long i = 0; i < KARRAY_LEN(obj); i++) {
        if (i > 0) append_text(buffer, layout->array_delim);
        append_indent(buffer, *layout, depth);
        generate_json(buffer, Vstate, state, KARRAY_PTR(obj)[i]);
    }
    // Set from the local copy, so a change that a to_json made to the State's depth ends with this
    // array.
    state->depth = static_cast<int>(--depth);
    if (layout->array_nl) {
        append_text(buffer, *layout->array_nl);
        append_indent(buffer, *layout, depth);
    }
    fbuffer_append_char(buffer, ']');
}

void generate_json_string(FBuffer *buffer, VALUE, State *state, VALUE obj) {
    kx_check_type(obj, T_STRING);
    // Converting a String already in UTF-8 would only copy it.
    if (KX_ENCODING_GET_INLINED(obj) != KX_ENCINDEX_UTF_8 && kx_enc_get(obj) != kx_utf8_encoding()) {
        // Text in another encoding is converted by script code, which counts as a callout like any
        // other. The byte pointers are taken afterwards, from the converted String.
        state->callouts++;
        obj = checked_string(kx_funcall(obj, i_encode, 1, CEncoding_UTF_8));
    }
    const auto *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(obj));
    const unsigned char *pe = p + KSTRING_LEN(obj);
    fbuffer_append_char(buffer, '"');
    if (state->ascii_only) convert_UTF8_to_JSON_ASCII(buffer, p, pe);
    else convert_UTF8_to_JSON(buffer, p, pe);
    fbuffer_append_char(buffer, '"');
}

// The Float's own text, written where it goes.
void generate_json_float(FBuffer *buffer, VALUE, State *state, VALUE obj) {
    double value = kx_float_value(obj);
    char text[KX_FLO_TEXT_MAX];
    int len = kx_flo_text(value, text);
    // Refused before a byte of the number is appended. With allow_nan the Float's text goes out as
    // it is.
    if (!state->allow_nan) {
        if (std::isinf(value)) kx_raise(eGeneratorError, "%u: %.*s not allowed in JSON", 807u, len, text);
        if (std::isnan(value)) kx_raise(eGeneratorError, "%u: %.*s not allowed in JSON", 810u, len, text);
    }
    fbuffer_append(buffer, text, len);
}

void generate_json_integer(FBuffer *buffer, State *state, VALUE obj) {
    // Tested here as well as in generate_json, because the Fixnum and Bignum to_json methods both
    // come straight to this writer.
    if (FIXNUM_P(obj)) return fbuffer_append_long(buffer, FIX2LONG(obj));
    state->callouts++;
    fbuffer_append_str(buffer, checked_string(kx_funcall(obj, i_to_s, 0)));
}

// Immediate values are settled first, then the class is compared exactly. An instance of a
// subclass of Hash, Array or String therefore falls through to its own to_json.
void generate_json(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj) {
    if (obj == Qnil) return fbuffer_append(buffer, "null", 4);
    if (obj == Qfalse) return fbuffer_append(buffer, "false", 5);
    if (obj == Qtrue) return fbuffer_append(buffer, "true", 4);
    if (FIXNUM_P(obj)) return fbuffer_append_long(buffer, FIX2LONG(obj));
    VALUE klass = kx_class_of(obj);
    if (klass == kx_cHash) return generate_json_object(buffer, Vstate, state, obj);
    if (klass == kx_cArray) return generate_json_array(buffer, Vstate, state, obj);
    if (klass == kx_cString) return generate_json_string(buffer, Vstate, state, obj);
    if (klass == kx_cBignum) return generate_json_integer(buffer, state, obj);
    if (klass == kx_cFloat) return generate_json_float(buffer, Vstate, state, obj);
    // Raised before the respond_to test, which may itself run script code.
    state->callouts++;
    if (kx_respond_to(obj, i_to_json)) {
        // The result counts as finished JSON and is appended without quotes or escapes. Vstate
        // goes along so that the nested generation keeps the same layout and depth.
        VALUE text = checked_string(kx_funcall(obj, i_to_json, 1, Vstate));
        return fbuffer_append_str(buffer, text);
    }
    // An object without to_json is written as a JSON string of its to_s text.
    generate_json(buffer, Vstate, state, checked_string(kx_funcall(obj, i_to_s, 0)));
}

VALUE partial_generate(VALUE Vstate, VALUE obj) {
    State *state = get_state(Vstate);
    OutputBuffer buffer = prepare_buffer(state);
    generate_json(buffer.get(), Vstate, state, obj);
    return buffer_to_s(std::move(buffer));
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Looks at the first and last characters that are not spaces and parses nothing between them. A
// bare 42 fails; [1] with spaces around it passes.
bool is_array_or_object(VALUE text) {
    const char *p = KSTRING_PTR(text), *q = p + KSTRING_LEN(text) - 1;
    if (KSTRING_LEN(text) < 2) return false;
    while (p < q && is_space(*p)) p++;
    while (q > p && is_space(*q)) q--;
    return (*p == '[' && *q == ']') || (*p == '{' && *q == '}');
}

VALUE state_generate(VALUE self, VALUE obj) {
    VALUE text = partial_generate(self, obj);
    // The check runs on the finished text, so a top-level object is judged by what its to_json
    // returned and not by its class.
    if (!get_state(self)->quirks_mode && !is_array_or_object(text))
        kx_raise(eGeneratorError, "only generation of JSON objects or arrays allowed");
    return text;
}

VALUE state_argument(int argc, const VALUE *argv) {
    VALUE opts;
    kx_scan_args(argc, argv, "01", &opts);
    return state_from_state(cState, opts);
}

// One to_json per kind: the receiver is written by its own writer.
template <void (*write)(FBuffer *, VALUE, State *, VALUE)>
VALUE to_json_with(int argc, const VALUE *argv, VALUE self) {
    VALUE Vstate = state_argument(argc, argv);
    State *state = get_state(Vstate);
    OutputBuffer buffer = prepare_buffer(state);
    write(buffer.get(), Vstate, state, self);
    // A new State is named by nothing else: the writers read its record
    // through state while they allocate.
    KB_GC_GUARD(Vstate);
    return buffer_to_s(std::move(buffer));
}

// These four give their writers the signature that the to_json_with template takes.
void write_integer(FBuffer *buffer, VALUE, State *state, VALUE obj) { generate_json_integer(buffer, state, obj); }
void write_null(FBuffer *buffer, VALUE, State *, VALUE) { fbuffer_append(buffer, "null", 4); }
void write_true(FBuffer *buffer, VALUE, State *, VALUE) { fbuffer_append(buffer, "true", 4); }
void write_false(FBuffer *buffer, VALUE, State *, VALUE) { fbuffer_append(buffer, "false", 5); }

VALUE object_to_json(int argc, const VALUE *argv, VALUE self) {
    // The text is made before the State is resolved, then written as a JSON string.
    VALUE text = checked_string(kx_funcall(self, i_to_s, 0));
    return partial_generate(state_argument(argc, argv), text);
}

// Builds a Hash of the class name, under the key from JSON.create_id, and the byte values. With
// the default key, "AB" becomes {"json_class":"String","raw":[65,66]}. This carries bytes that are
// not valid text.
VALUE string_to_json_raw_object(VALUE self) {
    VALUE result = kx_hash_new();
    kx_hash_aset(result, kx_funcall(kx_path2class("JSON"), i_create_id, 0),
                 kx_class_name(kx_obj_class(self)));
    kx_hash_aset(result, kx_str_new_cstr("raw"), kx_funcall(self, i_unpack, 1, kx_str_new_cstr("C*")));
    return result;
}

VALUE string_to_json_raw(int argc, const VALUE *argv, VALUE self) {
    VALUE raw = string_to_json_raw_object(self);
    return to_json_with<generate_json_object>(argc, argv, raw);
}

// The inverse of to_json_raw_object: packs the "raw" numbers back into bytes, so [65,66] gives
// "AB".
VALUE string_extend_json_create(VALUE, VALUE o) {
    kx_check_type(o, T_HASH);
    return kx_funcall(kx_hash_aref(o, kx_str_new_cstr("raw")), i_pack, 1, kx_str_new_cstr("C*"));
}

VALUE mStringExtend;

// Runs when the String module is included in a class, and extends that class so that json_create
// can be called on it.
VALUE string_included(VALUE, VALUE base) { return kx_funcall(base, i_extend, 1, mStringExtend); }

void define_to_json(VALUE mGeneratorMethods, const char *name, kx_method_func_t func) {
    VALUE mod = kx_define_module_under(mGeneratorMethods, name);
    kx_define_method(mod, "to_json", func, -1);
}

}  // namespace

// Needs cState, so init_state must have run first.
void init_generator_methods(VALUE mGenerator) {
    kx_define_method(cState, "generate", KX_METHOD_FUNC(state_generate), 1);
    VALUE mGeneratorMethods = kx_define_module_under(mGenerator, "GeneratorMethods");
    define_to_json(mGeneratorMethods, "Object", KX_METHOD_FUNC(object_to_json));
    define_to_json(mGeneratorMethods, "Hash", KX_METHOD_FUNC(to_json_with<generate_json_object>));
    define_to_json(mGeneratorMethods, "Array", KX_METHOD_FUNC(to_json_with<generate_json_array>));
    define_to_json(mGeneratorMethods, "Fixnum", KX_METHOD_FUNC(to_json_with<write_integer>));
    define_to_json(mGeneratorMethods, "Bignum", KX_METHOD_FUNC(to_json_with<write_integer>));
    define_to_json(mGeneratorMethods, "Float", KX_METHOD_FUNC(to_json_with<generate_json_float>));
    define_to_json(mGeneratorMethods, "String", KX_METHOD_FUNC(to_json_with<generate_json_string>));
    define_to_json(mGeneratorMethods, "TrueClass", KX_METHOD_FUNC(to_json_with<write_true>));
    define_to_json(mGeneratorMethods, "FalseClass", KX_METHOD_FUNC(to_json_with<write_false>));
    define_to_json(mGeneratorMethods, "NilClass", KX_METHOD_FUNC(to_json_with<write_null>));
    // define_to_json does not hand its module back, so it is fetched by name for the extra
    // methods.
    VALUE mString = kx_const_get(mGeneratorMethods, kx_intern("String"));
    kx_define_method(mString, "to_json_raw", KX_METHOD_FUNC(string_to_json_raw), -1);
    kx_define_method(mString, "to_json_raw_object", KX_METHOD_FUNC(string_to_json_raw_object), 0);
    kx_define_singleton_method(mString, "included", KX_METHOD_FUNC(string_included), 1);
    mStringExtend = kx_define_module_under(mString, "Extend");
    kx_gc_register_address(&mStringExtend);
    kx_define_method(mStringExtend, "json_create", KX_METHOD_FUNC(string_extend_json_create), 1);
}

}  // namespace json_gen
