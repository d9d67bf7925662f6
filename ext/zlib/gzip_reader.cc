// Zlib::GzipReader: reads the first gzip member of the wrapped object by
// bytes, characters and lines.
#include <cstring>
#include <iterator>

#include "gzfile.h"

namespace zlibext {

namespace {

// Serves a script's reads from bytes that are inflated on demand into the buffer inside the gzfile
// record. The constructor starts zlib and reads the gzip header, and the read methods then ask
// gzfile_fill for enough bytes, look at them in place, and remove them with gzfile_take or
// gzfile_read. Line reading meets in gzreader_gets, which takes its separator and limit from
// scan_line_args and advances the shared lineno. Methods fetch the record again on each call, so a
// reader closed in the middle of an iteration raises at the next step.
VALUE reader_alloc(VALUE klass) { return gzfile_new(klass, &inflate_funcs, gzfile_reader_end); }

VALUE reader_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE io, opts;
    kx_scan_args(argc, argv, "1:", &io, &opts);
    gzfile *gz = unwrap_gzfile(self);
    if (gz->z.flags & ZS_READY) kx_raise(cGzipError, "gzip stream already initialized");
    // Negative window bits make zlib expect raw deflate data with no wrapper. The gzip header is
    // therefore parsed separately, by gzfile_read_header below, and never reaches inflate.
    int status = inflateInit2(&gz->z.stream, -MAX_WBITS);
    if (status != Z_OK) raise_zlib_error(status, gz->z.stream.msg);
    gzfile_set_io(self, gz, io);
    gzfile_read_header(gz);
    gzfile_set_encodings(gz, opts);
    return self;
}

VALUE reader_s_open(int argc, const VALUE *argv, VALUE klass) { return gzfile_open(argc, argv, klass, "rb"); }

VALUE reader_rewind(VALUE self) {
    gzfile_reader_rewind(get_gzfile(self));
    return INT2FIX(0);
}

// Uses unwrap_gzfile, so the closed-stream error that get_gzfile raises does not apply here.
VALUE reader_unused(VALUE self) { return gzfile_reader_get_unused(unwrap_gzfile(self)); }

VALUE reader_read(int argc, const VALUE *argv, VALUE self) {
    gzfile *gz = get_gzfile(self);
    VALUE vlen;
    kx_scan_args(argc, argv, "01", &vlen);
    // A missing or nil length means everything that is left; zero is a real length and goes on to
    // gzfile_read.
    if (NIL_P(vlen)) return gzfile_read_all(gz);
    long len = NUM2LONG(vlen);
    if (len < 0) kx_raise(kx_eArgError, "negative length %ld given", len);
    return gzfile_read(gz, len);
}

VALUE reader_readpartial(int argc, const VALUE *argv, VALUE self) {
    gzfile *gz = get_gzfile(self);
    VALUE vlen, outbuf;
    kx_scan_args(argc, argv, "11", &vlen, &outbuf);
    long len = NUM2LONG(vlen);
    if (len < 0) kx_raise(kx_eArgError, "negative length %ld given", len);
    // Checked before any data is taken, so a wrong buffer argument raises without consuming bytes.
    if (!NIL_P(outbuf)) kx_check_type(outbuf, T_STRING);
    return gzfile_readpartial(gz, len, outbuf);
}

// Start of the unread bytes, of which z.buf_filled are valid. Callers ask again after a fill
// instead of keeping the pointer across it.
const char *buffered(const gzfile *gz) { return zstream_buffered(&gz->z); }

// One character of the file's encoding, or nil at the end.
VALUE reader_getc(VALUE self) {
    gzfile *gz = get_gzfile(self);
    long len = gzfile_fill(gz, 1);
    if (len < 0) return Qnil;
    // Enough bytes for the longest character, when the file has them.
    gzfile_fill(gz, 8);
    long n = kx_enc_mbclen(buffered(gz), buffered(gz) + gz->z.buf_filled, gzfile_byte_encoding(gz));
    // A character cut short by the end of the file can claim more bytes than exist, so the length
    // is held to what is buffered.
    return gzfile_take(gz, std::min(n, gz->z.buf_filled));
}

[[noreturn]] void raise_eof() { kx_raise(kx_eEOFError, "end of file reached"); }

VALUE reader_readchar(VALUE self) {
    VALUE c = reader_getc(self);
    if (NIL_P(c)) raise_eof();
    return c;
}

VALUE reader_getbyte(VALUE self) {
    VALUE b = gzfile_read(get_gzfile(self), 1);
    // The cast keeps bytes above 127 positive: 0xFF comes back as 255, not -1.
    return NIL_P(b) ? Qnil : INT2FIX((unsigned char)KSTRING_PTR(b)[0]);
}

VALUE reader_readbyte(VALUE self) {
    VALUE b = reader_getbyte(self);
    if (NIL_P(b)) raise_eof();
    return b;
}

VALUE reader_each_char(VALUE self) {
    KX_RETURN_ENUMERATOR(self, 0, nullptr);
    for (VALUE c; !NIL_P(c = reader_getc(self));) kx_yield(c);
    return Qnil;
}

VALUE reader_each_byte(VALUE self) {
    KX_RETURN_ENUMERATOR(self, 0, nullptr);
    for (VALUE b; !NIL_P(b = reader_getbyte(self));) kx_yield(b);
    return Qnil;
}

VALUE reader_bytes(VALUE self) {
    kx_warn("Zlib::GzipReader#bytes is deprecated; use #each_byte instead");
    // The enumerator is built on each_byte, so iterating it does not come back here and warn a
    // second time.
    if (!kx_block_given_p()) return kx_enumeratorize(self, ID2SYM(kx_intern("each_byte")), 0, nullptr);
    return reader_each_byte(self);
}

VALUE reader_ungetbyte(VALUE self, VALUE b) {
    gzfile *gz = get_gzfile(self);
    char c = kx_num2char_inline(b);
    gzfile_ungets(gz, &c, 1);
    return Qnil;
}

VALUE reader_ungetc(VALUE self, VALUE s) {
    // An integer stands for one byte and is pushed back as it is, with no encoding conversion.
    if (FIXNUM_P(s)) return reader_ungetbyte(self, s);
    gzfile *gz = get_gzfile(self);
    kx_string_value(&s);
    // The buffer holds bytes in the file's encoding, so the String is converted before it joins
    // them and its length is taken afterwards.
    s = gzfile_to_file_encoding(gz, s);
    gzfile_ungets(gz, KSTRING_PTR(s), KSTRING_LEN(s));
    // Only a raw pointer into s is in use during the call above; the guard keeps the converted
    // String alive until then.
    KB_GC_GUARD(s);
    return Qnil;
}

// ---- lines ----------------------------------------------------------------------

struct line_args {
    VALUE rs;    // nil: the whole rest
    long limit;  // negative: none
};

// Turns the optional separator and limit into one record. A single argument is a separator if it
// is nil, a String or has to_str, and otherwise a limit: gets(10) keeps the default separator with
// limit 10, while gets(nil, 10) reads up to 10 bytes without looking for one.
line_args scan_line_args(int argc, const VALUE *argv) {
    line_args a = {kx_rs, -1};
    if (argc == 1) {
        VALUE arg = argv[0];
        if (NIL_P(arg)) a.rs = Qnil;
        else if (KX_TYPE_P(arg, T_STRING) || kx_respond_to(arg, kx_intern("to_str"))) a.rs = kx_str_to_str(arg);
        else a.limit = NUM2LONG(arg);
    }
    else if (argc == 2) {
        a.rs = NIL_P(argv[0]) ? Qnil : kx_str_to_str(argv[0]);
        if (!NIL_P(argv[1])) a.limit = NUM2LONG(argv[1]);
    }
    else if (argc > 2) {
        kx_raise(kx_eArgError, "wrong number of arguments (%d for 0..2)", argc);
    }
    return a;
}

// Drops the newlines that start a paragraph.
void skip_newlines(gzfile *gz) {
    for (;;) {
        // Runs on every pass because a run of newlines can continue past what was buffered; the
        // end of the data also stops it.
        if (gzfile_fill(gz, 1) <= 0) return;
        long i = 0;
        while (i < gz->z.buf_filled && buffered(gz)[i] == '\n') i++;
        if (i == 0) return;
        gzfile_read(gz, i);
        if (i < gz->z.buf_filled) return;
    }
}

// Extends a cut at n bytes to the end of the character it falls in.
long char_boundary(gzfile *gz, long n) {
    // Steps over whole characters from the buffer's head, which must itself be a character start.
    // With three-byte characters and n = 4, pos goes 0, 3, 6 and the cut lands at 6, if that much
    // is buffered.
    long pos = 0;
    while (pos < n) pos += kx_enc_mbclen(buffered(gz) + pos, buffered(gz) + gz->z.buf_filled, gzfile_byte_encoding(gz));
    return std::min(pos, gz->z.buf_filled);
}

// Finds the first full separator in the range, or null. seplen must be at least 1, since sep[0] is
// read.
const char *find_separator(const char *from, const char *end, const char *sep, long seplen) {
    while (end - from >= seplen) {
        // Looks only where a whole separator still fits: with 10 bytes left and seplen 3, the
        // first 8 positions. This keeps the memcmp below inside the range.
        auto *first = static_cast<const char *>(std::memchr(from, sep[0], (size_t)(end - from - seplen + 1)));
        if (!first) return nullptr;
        if (std::memcmp(first, sep, (size_t)seplen) == 0) return first;
        from = first + 1;
    }
    return nullptr;
}

// Returns the next line with its separator, or nil at the end. lineno advances only when a line is
// taken, so neither nil nor the empty String for limit 0 counts.
VALUE gzreader_gets(gzfile *gz, const line_args &a) {
    if (a.limit == 0) {
        VALUE empty = kx_str_new(nullptr, 0);
        kx_enc_associate(empty, gz->enc);
        return empty;
    }
    if (NIL_P(a.rs)) {
        // The fill tells the end of the data apart from an empty rest, so the caller gets nil
        // there. With a limit it also asks for that many bytes at once.
        if (gzfile_fill(gz, a.limit < 0 ? 1 : a.limit) < 0) return Qnil;
        VALUE rest = a.limit < 0 ? gzfile_read_all(gz) : gzfile_take(gz, char_boundary(gz, std::min(a.limit, gz->z.buf_filled)));
        gz->lineno++;
        return rest;
    }
    // An empty separator selects paragraph mode: lines end at two newlines, and extra newlines
    // around them are dropped.
    bool paragraph = KSTRING_LEN(a.rs) == 0;
    const char *sep = paragraph ? "\n\n" : KSTRING_PTR(a.rs);
    long seplen = paragraph ? 2 : KSTRING_LEN(a.rs);
    // Most lines end at a one-byte separator inside what is buffered: the
    // search below would find it in one pass without reading.
    if (seplen == 1 && a.limit < 0 && gz->z.buf_filled > 0) {
        if (auto *hit = static_cast<const char *>(std::memchr(buffered(gz), sep[0], (size_t)gz->z.buf_filled))) {
            // The added 1 keeps the separator: in "ab\ncd" the hit is at offset 2 and 3 bytes are
            // taken.
            VALUE line = gzfile_take(gz, hit - buffered(gz) + 1);
            gz->lineno++;
            return line;
        }
    }
    if (paragraph) skip_newlines(gz);
    if (gzfile_fill(gz, 1) < 0) return Qnil;
    long searched = 0, n;
    for (;;) {
        // Reading more runs the source's own read, which may change the
        // separator under the search.
        if (!paragraph && (KSTRING_PTR(a.rs) != sep || KSTRING_LEN(a.rs) != seplen))
            kx_raise(kx_eRuntimeError, "rs modified");
        const char *buf = buffered(gz);
        long filled = gz->z.buf_filled;
        // A separator that ends past the limit cannot end the line: the
        // search stops there, not at the end of what is buffered.
        long reach = a.limit > 0 ? std::min(filled, a.limit) : filled;
        // Resumes seplen - 1 bytes before the old end, because a separator may straddle two fills.
        // With seplen 2 and 100 bytes searched, the scan restarts at 99; on the first round the
        // maximum keeps the start at 0.
        const char *hit = find_separator(buf + std::max(0L, searched - seplen + 1), buf + reach, sep, seplen);
        if (hit) {
            n = hit - buf + seplen;
            break;
        }
        if (a.limit > 0 && filled >= a.limit) {
            n = filled;
            break;
        }
        // No more data can arrive, so the remaining bytes form a last line without a separator.
        if (gz->z.flags & ZS_FINISHED) {
            n = filled;
            break;
        }
        searched = filled;
        // Asking for one byte more than is buffered forces further inflating.
        gzfile_fill(gz, filled + 1);
    }
    // Only a line without a hit can be this long, as the search stops at the limit. With limit 10
    // and 4096 bytes buffered, n drops from 4096 to the character boundary at or after 10.
    if (a.limit > 0 && n > a.limit) n = char_boundary(gz, a.limit);
    VALUE line = gzfile_take(gz, n);
    gz->lineno++;
    // Drops the surplus newlines now, so that "a\n\n\n\nb" gives "a\n\n" and leaves the reader at
    // "b".
    if (paragraph) skip_newlines(gz);
    return line;
}

VALUE reader_gets(int argc, const VALUE *argv, VALUE self) {
    line_args a = scan_line_args(argc, argv);
    VALUE line = gzreader_gets(get_gzfile(self), a);
    // Only gets, and readline through it, record the last line; each_line and readlines call
    // gzreader_gets directly.
    if (!NIL_P(line)) kx_lastline_set(line);
    return line;
}

VALUE reader_readline(int argc, const VALUE *argv, VALUE self) {
    VALUE line = reader_gets(argc, argv, self);
    if (NIL_P(line)) raise_eof();
    return line;
}

VALUE reader_each_line(int argc, const VALUE *argv, VALUE self) {
    KX_RETURN_ENUMERATOR(self, argc, argv);
    line_args a = scan_line_args(argc, argv);
    for (VALUE line; !NIL_P(line = gzreader_gets(get_gzfile(self), a));) kx_yield(line);
    return self;
}

VALUE reader_lines(int argc, const VALUE *argv, VALUE self) {
    kx_warn("Zlib::GzipReader#lines is deprecated; use #each_line instead");
    if (!kx_block_given_p()) return kx_enumeratorize(self, ID2SYM(kx_intern("each_line")), argc, argv);
    return reader_each_line(argc, argv, self);
}

VALUE reader_readlines(int argc, const VALUE *argv, VALUE self) {
    line_args a = scan_line_args(argc, argv);
    VALUE lines = kx_ary_new();
    for (VALUE line; !NIL_P(line = gzreader_gets(get_gzfile(self), a));) kx_ary_push(lines, line);
    return lines;
}

VALUE reader_lineno(VALUE self) { return LONG2NUM(get_gzfile(self)->lineno); }

VALUE reader_set_lineno(VALUE self, VALUE lineno) {
    get_gzfile(self)->lineno = NUM2LONG(lineno);
    return lineno;
}

VALUE reader_eof_p(VALUE self) {
    gzfile *gz = get_gzfile(self);
    // Both tests are needed: inflate may have finished while output still waits in the buffer.
    return (gz->z.flags & ZS_FINISHED) && gz->z.buf_filled == 0 ? Qtrue : Qfalse;
}

VALUE reader_pos(VALUE self) {
    gzfile *gz = get_gzfile(self);
    // Bytes inflated minus bytes not yet handed out: 4096 inflated with 1000 still buffered gives
    // position 3096.
    return kx_uint2inum(gz->z.stream.total_out - (unsigned long)gz->z.buf_filled);
}

}  // namespace

void init_gzip_reader(VALUE) {
    kx_define_singleton_method(cGzipReader, "open", KX_METHOD_FUNC(reader_s_open), -1);
    kx_define_alloc_func(cGzipReader, reader_alloc);
    // The last number is the argument count the function's signature must match; -1 passes argc
    // and argv.
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(reader_initialize), -1},
        {"rewind", KX_METHOD_FUNC(reader_rewind), 0},
        {"unused", KX_METHOD_FUNC(reader_unused), 0},
        {"read", KX_METHOD_FUNC(reader_read), -1},
        {"readpartial", KX_METHOD_FUNC(reader_readpartial), -1},
        {"getc", KX_METHOD_FUNC(reader_getc), 0},
        {"readchar", KX_METHOD_FUNC(reader_readchar), 0},
        {"getbyte", KX_METHOD_FUNC(reader_getbyte), 0},
        {"readbyte", KX_METHOD_FUNC(reader_readbyte), 0},
        {"each_char", KX_METHOD_FUNC(reader_each_char), 0},
        {"each_byte", KX_METHOD_FUNC(reader_each_byte), 0},
        {"bytes", KX_METHOD_FUNC(reader_bytes), 0},
        {"ungetc", KX_METHOD_FUNC(reader_ungetc), 1},
        {"ungetbyte", KX_METHOD_FUNC(reader_ungetbyte), 1},
        {"gets", KX_METHOD_FUNC(reader_gets), -1},
        {"readline", KX_METHOD_FUNC(reader_readline), -1},
        {"each", KX_METHOD_FUNC(reader_each_line), -1},
        {"each_line", KX_METHOD_FUNC(reader_each_line), -1},
        {"lines", KX_METHOD_FUNC(reader_lines), -1},
        {"readlines", KX_METHOD_FUNC(reader_readlines), -1},
        {"lineno", KX_METHOD_FUNC(reader_lineno), 0},
        {"lineno=", KX_METHOD_FUNC(reader_set_lineno), 1},
        {"eof", KX_METHOD_FUNC(reader_eof_p), 0},
        {"eof?", KX_METHOD_FUNC(reader_eof_p), 0},
        {"pos", KX_METHOD_FUNC(reader_pos), 0},
        {"tell", KX_METHOD_FUNC(reader_pos), 0},
    };
    kx_define_methods(cGzipReader, methods, std::size(methods));
}

}  // namespace zlibext
