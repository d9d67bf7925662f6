// What scripts see of transcoding: String#encode and #encode!,
// Encoding::Converter, and the conversion errors with their accessors.
#include <cstring>
#include <iterator>

#include "string/string_internal.h"
#include "transcode/transcode_internal.h"

namespace kx {

// Converts strings between encodings for scripts, either in one call or step by step through a
// converter object, and turns conversion failures into exceptions. The one-shot calls meet in
// encode, which copies the bytes when nothing needs converting and otherwise opens a Converter,
// runs it once and closes it. A converter object instead keeps its Converter from initialize until
// it is freed, so calls on it share the pending output, the last error and the replacement text.
// Error details are stored on the exception under plain names that the accessors near the end read
// back. init_transcode has to run before scripts can reach the methods or an exception class here
// can be raised.
VALUE cConverter, eUndefinedConversionError, eInvalidByteSequenceError, eConverterNotFoundError;

namespace {

// Bytes as a quoted text: printable ASCII as it is, the usual escapes, the
// rest as \xHH.
std::string dump(const std::string &bytes) {
    std::string out = "\"";
    // The bytes are read as unsigned: with a signed char, 0xE3 would be negative, fail the range
    // test and print as FFFFFFE3 instead of E3.
    for (unsigned char b : bytes) {
        char escape = 0;
        switch (b) {
        case '\n': escape = 'n'; break;
        case '\r': escape = 'r'; break;
        case '\t': escape = 't'; break;
        case '\f': escape = 'f'; break;
        case '\v': escape = 'v'; break;
        case '\b': escape = 'b'; break;
        case '\a': escape = 'a'; break;
        case 033: escape = 'e'; break;
        case '"': escape = '"'; break;
        case '\\': escape = '\\'; break;
        }
        // Zero means that no short escape was found. A newline becomes a backslash and n, while
        // 0x00 and 0xE3 fall through to the hex form.
        if (escape) {
            out += {'\\', escape};
        } else if (b >= 0x20 && b < 0x7F) {
            out.push_back((char)b);
        } else {
            // Five bytes hold the backslash, the x, two hex digits and the closing NUL.
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\"";
}

// The Encoding object of a name, or nil for names that are only
// transcoding stops ("stateless-ISO-2022-JP").
VALUE encoding_object(const std::string &name) {
    // An empty name counts as no encoding and gives nil without a lookup, so callers can pass a
    // converter's end names unchecked.
    if (name.empty()) return Qnil;
    kx_encoding *enc = kx_enc_find(name.c_str());
    return enc ? kx_enc_from_encoding(enc) : Qnil;
}

VALUE binary_str(const std::string &bytes) { return kx_str_new(bytes.data(), (long)bytes.size()); }

// "A to B to C": the encodings a converter passes through.
std::string path_text(const Converter *ec) {
    // Decorator steps have an empty src_encoding and are left out, so the text lists encodings
    // alone. Steps ISO-8859-1 to UTF-8 and UTF-8 to Shift_JIS give "ISO-8859-1 to UTF-8 to
    // Shift_JIS".
    std::string text = ec->source_encoding;
    for (const auto &step : ec->steps)
        if (*step->tr->src_encoding) text += std::string(" to ") + step->tr->dst_encoding;
    return text;
}

// Picks the wording by the kind of failure. The names in e belong to the step that failed, those
// in ec to the whole conversion, and the two differ when the path has intermediate stops.
std::string error_message(const Converter *ec, const ConverterError &e) {
    if (e.result == econv_incomplete_input) return "incomplete " + dump(e.error_bytes) + " on " + e.source_encoding;
    if (e.result == econv_invalid_byte_sequence) {
        std::string msg = dump(e.error_bytes);
        // The bytes to be read again are named apart from the bad ones: E3 followed by the letter
        // a in UTF-8 reads "\xE3" followed by "a" on UTF-8.
        if (!e.readagain_bytes.empty()) msg += " followed by " + dump(e.readagain_bytes);
        return msg + " on " + e.source_encoding;
    }
    std::string what;
    // An unconvertible UTF-8 character is shown by its code point, padded to at least four digits:
    // bytes C3 A9 give U+00E9. Characters of other encodings are shown as dumped bytes.
    if (st_strcasecmp(e.source_encoding.c_str(), "UTF-8") == 0) {
        const char *p = e.error_bytes.data();
        char cp[16];
        snprintf(cp, sizeof cp, "U+%04X", kx_enc_codepoint(p, p + e.error_bytes.size(), kx_utf8_encoding()));
        what = cp;
    } else {
        what = dump(e.error_bytes);
    }
    // True when the failing step spans the whole conversion, compared without regard to case. If
    // UTF-8 to Shift_JIS fails inside a conversion from ISO-8859-1, it is false and the message
    // becomes "U+00E9 to Shift_JIS in conversion from ISO-8859-1 to UTF-8 to Shift_JIS".
    bool whole = st_strcasecmp(ec->source_encoding.c_str(), e.source_encoding.c_str()) == 0 &&
                 st_strcasecmp(ec->destination_encoding.c_str(), e.destination_encoding.c_str()) == 0;
    if (whole || ec->source_encoding.empty())
        return what + " from " + e.source_encoding + " to " + e.destination_encoding;
    return what + " to " + e.destination_encoding + " in conversion from " + path_text(ec);
}

}  // namespace

// Builds the exception for the converter's last error without raising it or clearing the error, so
// repeated calls give equal but separate objects. A negative error_step means no step has failed,
// and the answer is nil.
VALUE econv_error_exception(Converter *ec) {
    if (ec->error_step < 0) return Qnil;
    const ConverterError &e = ec->last_error;
    bool undefined = e.result == econv_undefined_conversion;
    std::string msg = error_message(ec, e);
    VALUE exc = kx_exc_new(undefined ? eUndefinedConversionError : eInvalidByteSequenceError, msg.data(),
                           (long)msg.size());
    // These names must match the strings the err_ accessors look up. The encoding objects are
    // stored beside the names because a transcoding stop has a name but no object.
    kx_iv_set(exc, "source_encoding_name", kx_str_new_cstr(e.source_encoding.c_str()));
    kx_iv_set(exc, "destination_encoding_name", kx_str_new_cstr(e.destination_encoding.c_str()));
    kx_iv_set(exc, "source_encoding", encoding_object(e.source_encoding));
    kx_iv_set(exc, "destination_encoding", encoding_object(e.destination_encoding));
    if (undefined) {
        VALUE ch = binary_str(e.error_bytes);
        VALUE enc = encoding_object(e.source_encoding);
        // The character carries the encoding of the failing step's input, which may be an
        // intermediate one and not that of the caller's string. Without an Encoding object it
        // keeps the tag binary_str gave it.
        if (!NIL_P(enc)) kx_enc_associate(ch, kx_to_encoding(enc));
        kx_iv_set(exc, "error_char", ch);
    } else {
        kx_iv_set(exc, "error_bytes", binary_str(e.error_bytes));
        kx_iv_set(exc, "readagain_bytes", binary_str(e.readagain_bytes));
        // Invalid and incomplete input share one exception class, and this flag tells them apart.
        kx_iv_set(exc, "incomplete_input", e.result == econv_incomplete_input ? Qtrue : Qfalse);
    }
    return exc;
}

namespace {

// Since this does not return, callers go on to use their converter pointer after the null check
// without an else branch.
[[noreturn]] void raise_not_found(const std::string &src, const std::string &dst) {
    VALUE exc = kx_exc_new_str(eConverterNotFoundError,
                               str_from("code converter not found (" + src + " to " + dst + ")"));
    kx_iv_set(exc, "source_encoding_name", kx_str_new_cstr(src.c_str()));
    kx_iv_set(exc, "destination_encoding_name", kx_str_new_cstr(dst.c_str()));
    kx_exc_raise(exc);
}

// An encoding argument as a name: an Encoding object's name, or a String.
std::string encoding_name(VALUE v) {
    if (KX_TYPE_P(v, T_STRING)) return to_std(v);
    return kx_enc_name(kx_to_encoding(v));
}

// Converts str (the bytes between from and to) and closes ec on every exit.
VALUE convert_with(Converter *ec, VALUE str, int flags) {
    std::unique_ptr<Converter> owner(ec);
    return econv_str_convert(ec, str, flags);
}

// str's text in `to`, from `from`; ecflags and ecopts as kx_econv_prepare_opts
// gave them.  Answers str's bytes unchanged (a new String) when nothing is
// to be done.
VALUE encode(VALUE str, kx_encoding *from, kx_encoding *to, int ecflags, VALUE ecopts) {
    // Decorators can change bytes even when the encodings agree, so asking for one rules out the
    // plain copy below.
    bool decorated = ecflags & (KX_ECONV_DECORATOR_MASK | KX_ECONV_STATEFUL_DECORATOR_MASK);
    VALUE result;
    // Pure ASCII text has the same bytes in two ASCII-compatible encodings, so "abc" from UTF-8 to
    // Shift_JIS is copied and merely retagged. With a UTF-16 end this does not hold and a
    // converter is needed.
    if (!decorated && (from == to || (kx_enc_asciicompat(from) && kx_enc_asciicompat(to) &&
                                      ascii_only(str_view(str))))) {
        result = kx_str_new(KSTRING_PTR(str), KSTRING_LEN(str));
    } else {
        std::string src = kx_enc_name(from), dst = kx_enc_name(to);
        // Equal encodings get here only with a decorator requested, so no encoding pair is asked
        // for. The error below still reports the real names because it takes them from the
        // encodings, not from src and dst.
        if (from == to) src = dst = "";
        Converter *ec = econv_open_opts(src.c_str(), dst.c_str(), ecflags, ecopts);
        if (!ec) raise_not_found(kx_enc_name(from), kx_enc_name(to));
        result = convert_with(ec, str, 0);
    }
    // Both branches rely on this tag; the copying branch in particular changes nothing else about
    // the text.
    return kx_enc_associate(result, to);
}

// encode(dst = default internal, src = str's encoding, **opts)
VALUE str_encode_args(int argc, const VALUE *argv, VALUE str) {
    VALUE to = Qnil, from = Qnil, opts = Qnil;
    // The options hash comes off the end before the positional arguments are counted, so it is
    // neither mistaken for an encoding nor counted against the limit of two.
    if (argc > 0 && KX_TYPE_P(argv[argc - 1], T_HASH)) opts = argv[--argc];
    kx_scan_args(argc, argv, "02", &to, &from);
    kx_encoding *to_enc = NIL_P(to) ? kx_default_internal() : kx_to_encoding(to);
    // A given source encoding overrides the string's own tag: the same bytes are then read as that
    // encoding.
    kx_encoding *from_enc = NIL_P(from) ? kx_enc_get(str) : kx_to_encoding(from);
    VALUE ecopts;
    int flags = kx_econv_prepare_opts(opts, &ecopts);
    // With neither an argument nor a default internal encoding, the target is the source encoding.
    // encode then returns a copy unless a decorator was requested.
    if (!to_enc) to_enc = from_enc;
    return encode(str, from_enc, to_enc, flags, ecopts);
}

VALUE str_encode(int argc, const VALUE *argv, VALUE str) { return str_encode_args(argc, argv, str); }

VALUE str_encode_bang(int argc, const VALUE *argv, VALUE str) {
    // The string is made writable before the work starts. The conversion builds a separate String,
    // so if it raises, the text here has not been overwritten.
    kx_str_modify(str);
    VALUE converted = str_encode_args(argc, argv, str);
    // The result may be longer or shorter than the original, so the length is set before the copy;
    // copying first could run past the buffer.
    kx_str_resize(str, KSTRING_LEN(converted));
    std::memcpy(KSTRING_PTR(str), KSTRING_PTR(converted), (size_t)KSTRING_LEN(converted));
    kx_enc_copy(str, converted);
    return str;
}

// ---- Encoding::Converter ------------------------------------------------------------
struct ConverterRecord {
    // Null from allocation until initialize succeeds; converter_of turns use in that state into a
    // TypeError. Once set, the record owns the converter.
    Converter *ec = nullptr;
};

// Also runs for objects that were never initialized, where deleting the null ec does nothing.
void converter_free(void *p) {
    auto *rec = static_cast<ConverterRecord *>(p);
    delete rec->ec;
    delete rec;
}

// Counts the two fixed structures, not the strings and steps the converter holds.
size_t converter_size(const void *) { return sizeof(ConverterRecord) + sizeof(Converter); }

const kx_data_type_t converter_type = {"econv", {nullptr, converter_free, converter_size, {nullptr, nullptr}},
                                       nullptr, nullptr};

VALUE converter_alloc(VALUE klass) { return kx_data_typed_object_alloc(klass, new ConverterRecord, &converter_type); }

Converter *converter_of(VALUE self) {
    auto *rec = static_cast<ConverterRecord *>(kx_check_typeddata(self, &converter_type));
    if (!rec || !rec->ec) kx_raise(kx_eTypeError, "uninitialized encoding converter");
    return rec->ec;
}

// new(src, dst, flags_or_options = 0)
VALUE converter_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE src, dst, opt = Qnil;
    kx_scan_args(argc, argv, "21", &src, &dst, &opt);
    // The record is fetched directly because converter_of would reject the still empty ec that is
    // expected here.
    auto *rec = static_cast<ConverterRecord *>(kx_check_typeddata(self, &converter_type));
    // A second initialize would overwrite the pointer and leak the first converter.
    if (rec->ec) kx_raise(kx_eTypeError, "already initialized");
    VALUE ecopts = Qnil;
    // An integer is used as the flag bits directly and leaves ecopts nil; anything else is read as
    // options.
    int flags = FIXNUM_P(opt) ? (int)FIX2LONG(opt) : kx_econv_prepare_opts(opt, &ecopts);
    std::string from = encoding_name(src), to = encoding_name(dst);
    Converter *ec = econv_open_opts(from.c_str(), to.c_str(), flags, ecopts);
    if (!ec) raise_not_found(from, to);
    // Stored only after opening succeeded, so a failed initialize leaves the object empty and not
    // half set up.
    rec->ec = ec;
    return self;
}

// Retags str itself and returns it. When the destination is no Encoding object, the tag stays as
// it was.
VALUE with_destination_encoding(Converter *ec, VALUE str) {
    VALUE enc = encoding_object(ec->destination_encoding);
    if (!NIL_P(enc)) kx_enc_associate(str, kx_to_encoding(enc));
    return str;
}

VALUE converter_convert(VALUE self, VALUE str) {
    StringValue(str);
    Converter *ec = converter_of(self);
    // The partial-input flag says that more may follow, so a character split between two calls,
    // such as E3 81 and then 82 in UTF-8, can be completed by the next one.
    return with_destination_encoding(ec, econv_str_convert(ec, str, KX_ECONV_PARTIAL_INPUT));
}

// Passes no bytes and leaves out the partial-input flag, which marks the end of the input. Call it
// after the last convert, so that held-back input or output is dealt with.
VALUE converter_finish(VALUE self) {
    Converter *ec = converter_of(self);
    return with_destination_encoding(ec, econv_str_convert(ec, kx_str_new(nullptr, 0), 0));
}

VALUE result_symbol(kx_econv_result_t r) {
    // Indexed by the numeric value of kx_econv_result_t, so the order must follow that enum; a
    // result added there needs its name at the same position.
    static const char *const names[] = {"invalid_byte_sequence", "undefined_conversion", "destination_buffer_full",
                                        "source_buffer_empty",   "finished",             "after_output",
                                        "incomplete_input"};
    return sym(names[r]);
}

int primitive_flags(VALUE opt) {
    if (NIL_P(opt)) return 0;
    if (FIXNUM_P(opt)) return (int)FIX2LONG(opt);
    int flags = 0;
    if (KTEST(kx_hash_lookup(opt, sym("partial_input")))) flags |= KX_ECONV_PARTIAL_INPUT;
    if (KTEST(kx_hash_lookup(opt, sym("after_output")))) flags |= KX_ECONV_AFTER_OUTPUT;
    return flags;
}

// primitive_convert(src, dst, dst_start = nil, dst_size = nil, opt = nil):
// converts from src's front into dst at dst_start (its end when nil), at
// most dst_size bytes (as many as it takes when nil); src loses what was read.
VALUE converter_primitive_convert(int argc, const VALUE *argv, VALUE self) {
    VALUE src, dst, start_v = Qnil, size_v = Qnil, opt = Qnil;
    kx_scan_args(argc, argv, "23", &src, &dst, &start_v, &size_v, &opt);
    Converter *ec = converter_of(self);
    int flags = primitive_flags(opt);
    if (!NIL_P(src)) StringValue(src);
    StringValue(dst);
    kx_str_modify(dst);
    long start = NIL_P(start_v) ? KSTRING_LEN(dst) : NUM2LONG(start_v);
    // An offset equal to the length is allowed and appends: a dst of 5 bytes accepts 0 to 5.
    if (start < 0 || start > KSTRING_LEN(dst)) kx_raise(kx_eArgError, "output offset out of string");
    long size = NIL_P(size_v) ? -1 : NUM2LONG(size_v);
    if (!NIL_P(size_v) && size < 0) kx_raise(kx_eArgError, "negative output size");
    // The converter reads from this copy, so sp and se stay valid while the script's strings are
    // resized.
    std::string in = NIL_P(src) ? std::string() : to_std(src);
    auto sp = reinterpret_cast<const unsigned char *>(in.data()), se = sp + in.size();
    std::string out;
    kx_econv_result_t r;
    // With a given size this runs once and a full buffer is reported to the script. Without one it
    // repeats while the buffer is full, and sp carries the read position from round to round.
    for (;;) {
        size_t used = out.size();
        // Without a limit each round adds twice the input length but at least 64 bytes: 10 bytes
        // of input get 64, 100 bytes get 200.
        size_t room = size >= 0 ? (size_t)size - used : std::max<size_t>(64, in.size() * 2);
        out.resize(used + room);
        // Taken anew in each round, because the resize may have moved the buffer.
        auto ds = reinterpret_cast<unsigned char *>(&out[0]);
        unsigned char *dp = ds + used;
        r = econv_convert(ec, &sp, se, &dp, ds + out.size(), flags);
        // Cuts off the unused room, so the next round continues right after the last byte written.
        out.resize((size_t)(dp - ds));
        if (r != econv_destination_buffer_full || size >= 0) break;
    }
    // What dst held from start on is replaced and cut, not kept: "hello" with start 2 and output
    // "XY" becomes "heXY".
    kx_str_resize(dst, start + (long)out.size());
    std::memcpy(KSTRING_PTR(dst) + start, out.data(), out.size());
    with_destination_encoding(ec, dst);
    if (!NIL_P(src)) {
        kx_str_modify(src);  // before the bytes move: src may share them
        long consumed = (long)(sp - reinterpret_cast<const unsigned char *>(in.data()));
        // The unread rest moves to the front: with 3 of 5 bytes consumed, the last 2 shift down.
        // The ranges can overlap, hence memmove.
        std::memmove(KSTRING_PTR(src), KSTRING_PTR(src) + consumed, (size_t)(KSTRING_LEN(src) - consumed));
        kx_str_set_len(src, KSTRING_LEN(src) - consumed);
    }
    return result_symbol(r);
}

// Returns five entries: the result symbol, both encoding names, the error bytes and the bytes to
// read again. The last four are nil when no step has failed.
VALUE converter_primitive_errinfo(VALUE self) {
    Converter *ec = converter_of(self);
    const ConverterError &e = ec->last_error;
    VALUE info = kx_ary_new();
    kx_ary_push(info, result_symbol(e.result));
    bool error = ec->error_step >= 0;
    kx_ary_push(info, error ? kx_str_new_cstr(e.source_encoding.c_str()) : Qnil);
    kx_ary_push(info, error ? kx_str_new_cstr(e.destination_encoding.c_str()) : Qnil);
    kx_ary_push(info, error ? binary_str(e.error_bytes) : Qnil);
    kx_ary_push(info, error ? binary_str(e.readagain_bytes) : Qnil);
    return info;
}

VALUE converter_last_error(VALUE self) { return econv_error_exception(converter_of(self)); }

// putback(max = nil): the bytes to be read again after the last error,
// taken out of the converter.
VALUE converter_putback(int argc, const VALUE *argv, VALUE self) {
    VALUE max_v = Qnil;
    kx_scan_args(argc, argv, "01", &max_v);
    Converter *ec = converter_of(self);
    if (ec->error_step < 0) return kx_str_new(nullptr, 0);
    std::string &again = ec->last_error.readagain_bytes;
    // A negative max counts as 0, and one beyond the available bytes is cut down to what there is.
    size_t n = NIL_P(max_v) ? again.size() : std::min(again.size(), (size_t)std::max(0L, NUM2LONG(max_v)));
    // Bytes come off the end: with "abc" waiting and max 2, "bc" is returned and "a" stays.
    std::string taken = again.substr(again.size() - n);
    // The failing step and last_error both have to give up the same number of bytes; otherwise the
    // converter would still read what the script now holds.
    ec->steps[(size_t)ec->error_step]->take_back(taken.size());
    again.resize(again.size() - n);
    VALUE str = binary_str(taken);
    VALUE enc = encoding_object(ec->last_error.source_encoding);
    if (!NIL_P(enc)) kx_enc_associate(str, kx_to_encoding(enc));
    return str;
}

VALUE converter_insert_output(VALUE self, VALUE str) {
    StringValue(str);
    Converter *ec = converter_of(self);
    VALUE converted = str;
    // With no Encoding object for the destination there is nothing to convert to, and the bytes
    // are inserted as given.
    VALUE dst = encoding_object(ec->destination_encoding);
    // Text the destination cannot hold is refused, not inserted as it is.
    if (!NIL_P(dst)) converted = str_conv_enc(str, kx_enc_get(str), kx_to_encoding(dst), 0, Qnil, true);
    // The last step gets the pending output before the new text is appended, so anything it writes
    // to return to its initial state precedes that text.
    if (!ec->steps.empty()) ec->steps.back()->reset_state(ec->pending);
    ec->pending.append(KSTRING_PTR(converted), (size_t)KSTRING_LEN(converted));
    return Qnil;
}

VALUE converter_replacement(VALUE self) {
    Converter *ec = converter_of(self);
    VALUE str = str_from(ec->replacement);
    kx_encoding *enc = kx_enc_find(ec->replacement_encoding.c_str());
    if (enc) kx_enc_associate(str, enc);
    return str;
}

VALUE converter_set_replacement(VALUE self, VALUE str) {
    StringValue(str);
    Converter *ec = converter_of(self);
    ec->replacement.assign(KSTRING_PTR(str), (size_t)KSTRING_LEN(str));
    // The encoding name is kept with the bytes, since converter_replacement needs it to tag the
    // text it returns.
    ec->replacement_encoding = kx_enc_name(kx_enc_get(str));
    return str;
}

VALUE converter_source_encoding(VALUE self) { return encoding_object(converter_of(self)->source_encoding); }
VALUE converter_destination_encoding(VALUE self) { return encoding_object(converter_of(self)->destination_encoding); }

// The steps as [Encoding, Encoding] pairs (names where an end is only a
// transcoding stop) and the decorators by name.
VALUE convpath_of(const Converter *ec) {
    VALUE path = kx_ary_new();
    for (const auto &step : ec->steps) {
        const kx_transcoder *tr = step->tr;
        // An empty source marks a decorator, whose own name is in dst_encoding.
        if (!*tr->src_encoding) {
            kx_ary_push(path, kx_str_new_cstr(tr->dst_encoding));
            continue;
        }
        VALUE pair = kx_ary_new();
        for (const char *name : {tr->src_encoding, tr->dst_encoding}) {
            VALUE enc = encoding_object(name);
            kx_ary_push(pair, NIL_P(enc) ? kx_str_new_cstr(name) : enc);
        }
        kx_ary_push(path, pair);
    }
    return path;
}

VALUE converter_convpath(VALUE self) { return convpath_of(converter_of(self)); }

// Converter.search_convpath(src, dst, opts = nil)
VALUE converter_s_search_convpath(int argc, const VALUE *argv, VALUE) {
    VALUE src, dst, opt = Qnil;
    kx_scan_args(argc, argv, "21", &src, &dst, &opt);
    VALUE ecopts;
    int flags = kx_econv_prepare_opts(opt, &ecopts);
    std::string from = encoding_name(src), to = encoding_name(dst);
    // The converter is opened just to read its steps and is freed on return. A missing path raises
    // instead of giving nil.
    std::unique_ptr<Converter> ec(econv_make(from, to, flags));
    if (!ec) raise_not_found(from, to);
    return convpath_of(ec.get());
}

// Converter.asciicompat_encoding(enc): the ASCII-compatible encoding an
// ASCII-incompatible one decodes to; nil for the others.
VALUE converter_s_asciicompat_encoding(VALUE, VALUE enc) {
    std::string name = encoding_name(enc);
    kx_encoding *e = kx_enc_find(name.c_str());
    // A name without an Encoding object is not refused here, as it may still have a transcoder.
    // US-ASCII stops at this test with nil.
    if (e && kx_enc_asciicompat(e)) return Qnil;
    const kx_transcoder *tr = transcoder_for(name, "UTF-8");
    // A direct transcoder to UTF-8 is not enough: it must also be marked as a decoder from an
    // ASCII-incompatible encoding.
    if (!tr || tr->asciicompat_type != asciicompat_decoder) return Qnil;
    return encoding_object(tr->dst_encoding);
}

// ---- Error accessors --------------------------------------------------------------------
VALUE hidden_ivar(VALUE self, const char *name) { return kx_iv_get(self, name); }
VALUE err_source_encoding_name(VALUE self) { return hidden_ivar(self, "source_encoding_name"); }
VALUE err_destination_encoding_name(VALUE self) { return hidden_ivar(self, "destination_encoding_name"); }
VALUE err_source_encoding(VALUE self) { return hidden_ivar(self, "source_encoding"); }
VALUE err_destination_encoding(VALUE self) { return hidden_ivar(self, "destination_encoding"); }
VALUE err_error_char(VALUE self) { return hidden_ivar(self, "error_char"); }
VALUE err_error_bytes(VALUE self) { return hidden_ivar(self, "error_bytes"); }
VALUE err_readagain_bytes(VALUE self) { return hidden_ivar(self, "readagain_bytes"); }
// Reduces the stored value to true or false, so a missing one reads as false.
VALUE err_incomplete_input(VALUE self) { return KTEST(hidden_ivar(self, "incomplete_input")) ? Qtrue : Qfalse; }

// Shared by the undefined-conversion and invalid-sequence classes, whose exceptions
// econv_error_exception fills with these same four values.
void define_encoding_accessors(VALUE klass) {
    static const kx_method_def accessors[] = {
        {"source_encoding_name", KX_METHOD_FUNC(err_source_encoding_name), 0},
        {"destination_encoding_name", KX_METHOD_FUNC(err_destination_encoding_name), 0},
        {"source_encoding", KX_METHOD_FUNC(err_source_encoding), 0},
        {"destination_encoding", KX_METHOD_FUNC(err_destination_encoding), 0},
    };
    kx_define_methods(klass, accessors, std::size(accessors));
}

}  // namespace

void init_transcode() {
    register_newline_transcoders();
    eUndefinedConversionError = kx_define_class_under(kx_cEncoding, "UndefinedConversionError", kx_eEncodingError);
    eInvalidByteSequenceError = kx_define_class_under(kx_cEncoding, "InvalidByteSequenceError", kx_eEncodingError);
    eConverterNotFoundError = kx_define_class_under(kx_cEncoding, "ConverterNotFoundError", kx_eEncodingError);
    // The classes are held in C++ globals, so their addresses are registered to let the garbage
    // collector see them as references.
    for (VALUE *v : {&eUndefinedConversionError, &eInvalidByteSequenceError, &eConverterNotFoundError})
        kx_gc_register_address(v);
    define_encoding_accessors(eUndefinedConversionError);
    define_encoding_accessors(eInvalidByteSequenceError);
    kx_define_method(eUndefinedConversionError, "error_char", KX_METHOD_FUNC(err_error_char), 0);
    static const kx_method_def invalid_methods[] = {
        {"error_bytes", KX_METHOD_FUNC(err_error_bytes), 0},
        {"readagain_bytes", KX_METHOD_FUNC(err_readagain_bytes), 0},
        {"incomplete_input?", KX_METHOD_FUNC(err_incomplete_input), 0},
    };
    kx_define_methods(eInvalidByteSequenceError, invalid_methods, std::size(invalid_methods));

    kx_define_method(kx_cString, "encode", KX_METHOD_FUNC(str_encode), -1);
    kx_define_method(kx_cString, "encode!", KX_METHOD_FUNC(str_encode_bang), -1);

    cConverter = kx_define_class_under(kx_cEncoding, "Converter", kx_cObject);
    kx_gc_register_address(&cConverter);
    // Makes new objects start with an empty ConverterRecord, which initialize and the type checks
    // depend on.
    kx_define_alloc_func(cConverter, converter_alloc);
    static const kx_method_def converter_class_methods[] = {
        {"search_convpath", KX_METHOD_FUNC(converter_s_search_convpath), -1},
        {"asciicompat_encoding", KX_METHOD_FUNC(converter_s_asciicompat_encoding), 1},
    };
    kx_define_singleton_methods(cConverter, converter_class_methods, std::size(converter_class_methods));
    // The number must match the function's signature: -1 for argc, argv and self, otherwise the
    // count of arguments after self. A mismatch would call the function with the wrong parameters.
    static const kx_method_def converter_methods[] = {
        {"initialize", KX_METHOD_FUNC(converter_initialize), -1},
        {"convert", KX_METHOD_FUNC(converter_convert), 1},
        {"finish", KX_METHOD_FUNC(converter_finish), 0},
        {"primitive_convert", KX_METHOD_FUNC(converter_primitive_convert), -1},
        {"primitive_errinfo", KX_METHOD_FUNC(converter_primitive_errinfo), 0},
        {"last_error", KX_METHOD_FUNC(converter_last_error), 0},
        {"putback", KX_METHOD_FUNC(converter_putback), -1},
        {"insert_output", KX_METHOD_FUNC(converter_insert_output), 1},
        {"replacement", KX_METHOD_FUNC(converter_replacement), 0},
        {"replacement=", KX_METHOD_FUNC(converter_set_replacement), 1},
        {"source_encoding", KX_METHOD_FUNC(converter_source_encoding), 0},
        {"destination_encoding", KX_METHOD_FUNC(converter_destination_encoding), 0},
        {"convpath", KX_METHOD_FUNC(converter_convpath), 0},
    };
    kx_define_methods(cConverter, converter_methods, std::size(converter_methods));
    static const struct {
        const char *name;
        int value;
    } constants[] = {
        {"INVALID_MASK", KX_ECONV_INVALID_MASK},
        {"INVALID_REPLACE", KX_ECONV_INVALID_REPLACE},
        {"UNDEF_MASK", KX_ECONV_UNDEF_MASK},
        {"UNDEF_REPLACE", KX_ECONV_UNDEF_REPLACE},
        {"UNDEF_HEX_CHARREF", KX_ECONV_UNDEF_HEX_CHARREF},
        {"PARTIAL_INPUT", KX_ECONV_PARTIAL_INPUT},
        {"AFTER_OUTPUT", KX_ECONV_AFTER_OUTPUT},
        {"UNIVERSAL_NEWLINE_DECORATOR", KX_ECONV_UNIVERSAL_NEWLINE_DECORATOR},
        {"CRLF_NEWLINE_DECORATOR", KX_ECONV_CRLF_NEWLINE_DECORATOR},
        {"CR_NEWLINE_DECORATOR", KX_ECONV_CR_NEWLINE_DECORATOR},
        {"XML_TEXT_DECORATOR", KX_ECONV_XML_TEXT_DECORATOR},
        {"XML_ATTR_CONTENT_DECORATOR", KX_ECONV_XML_ATTR_CONTENT_DECORATOR},
        {"XML_ATTR_QUOTE_DECORATOR", KX_ECONV_XML_ATTR_QUOTE_DECORATOR},
    };
    // Published as integers, which can be combined with | and passed as the third argument of new
    // or, for the partial-input and after-output bits, as the last one of primitive_convert.
    for (const auto &c : constants) kx_define_const(cConverter, c.name, INT2FIX(c.value));
}

}  // namespace kx

// Entry point for C++ callers: the source is the string's own encoding, and the flags and options
// must already be prepared. Unlike the script method, it does not fall back to the default
// internal encoding.
VALUE kx_str_encode(VALUE str, VALUE to, int ecflags, VALUE ecopts) {
    return kx::encode(str, kx_enc_get(str), kx_to_encoding(to), ecflags, ecopts);
}
