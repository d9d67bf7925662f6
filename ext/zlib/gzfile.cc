// The gzip layer: member header and trailer, raw input from the wrapped
// object, the buffered reading engine, closing and the GzipFile methods.
#include "gzfile.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace zlibext {

// Reading pulls raw bytes from the wrapped object into the stream's pending input, inflates them
// into its output buffer and hands out pieces of that buffer, while writing deflates into the same
// buffer and passes it to the object's write method. A gzfile holds the zstream, the running CRC
// and the header fields, and flag bits in the zstream record whether it is ready, finished or
// closing and whether header and footer are done. A reader must take its header before any data,
// and the footer is compared once the buffer is empty, when the CRC covers all output. Closing
// runs the stored end function before the object is let go.
VALUE cGzipFile, cGzipError, cNoFooter, cCRCError, cLengthError, cGzipWriter, cGzipReader;

namespace {

ID id_write, id_read, id_readpartial, id_flush, id_seek, id_close, id_path, id_input;

// The size asked for in each raw read. The object may answer with less, so callers loop until they
// have enough.
constexpr long kReadSize = 2048;

// Marks the Strings and objects the struct refers to, which the collector cannot find by itself.
// The pointer is null between the allocation of the object and the end of gzfile_new. A new VALUE
// field in gzfile needs a line here.
void gzfile_mark(void *p) {
    auto *gz = static_cast<gzfile *>(p);
    if (!gz) return;
    kx_gc_mark(gz->io);
    kx_gc_mark(gz->orig_name);
    kx_gc_mark(gz->comment);
    kx_gc_mark(gz->z.buf);
    kx_gc_mark(gz->z.input);
    kx_gc_mark(gz->ecopts);
    kx_gc_mark(gz->path);
}

// A writer that is still ready was never closed, which is reported. The end function is not run
// from here, so such a writer gets no footer.
void gzfile_free(void *p) {
    auto *gz = static_cast<gzfile *>(p);
    if (!gz) return;
    if ((gz->z.flags & ZS_READY) && gz->z.func == &deflate_funcs)
        zstream_finalizer_note("Zlib::GzipWriter object must be closed explicitly.");
    zstream_end_in_finalizer(&gz->z);
    kestrin_xfree(gz);
}

// Raises klass with the pending input attached as @input.
[[noreturn]] void raise_with_input(gzfile *gz, VALUE klass, const char *message) {
    VALUE exc = kx_exc_new2(klass, message);
    if (!NIL_P(gz->z.input)) kx_ivar_set(exc, id_input, kx_str_resurrect(gz->z.input));
    kx_exc_raise(exc);
}

// The pending input is nil when there is none, which counts as length 0.
long pending_len(const gzfile *gz) { return NIL_P(gz->z.input) ? 0 : KSTRING_LEN(gz->z.input); }
// Needs a pending input that is not nil. The pointer must be fetched again after input is appended
// or discarded, since the bytes may have moved.
const unsigned char *pending(const gzfile *gz) {
    return reinterpret_cast<const unsigned char *>(KSTRING_PTR(gz->z.input));
}

// Gzip numbers are little-endian: 78 56 34 12 gives 0x12345678. The casts come before the shifts
// so that a high byte of 0x80 or more is not shifted into the sign bit of an int.
uint32_t get_le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put_le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

// ---- raw input --------------------------------------------------------------------

VALUE readpartial_body(VALUE io) { return kx_funcall(io, id_readpartial, 1, LONG2FIX(kReadSize)); }

// At end of file the answer is nil. The other error caught is NoMethodError, for an object without
// readpartial, which is then asked through read; that gives nil at its end as well.
VALUE read_raw_rescue(VALUE io, VALUE exc) {
    if (KTEST(kx_obj_is_kind_of(exc, kx_eEOFError))) return Qnil;
    VALUE str = kx_funcall(io, id_read, 1, LONG2FIX(kReadSize));
    if (!NIL_P(str)) kx_check_type(str, T_STRING);
    return str;
}

// One raw chunk, or nil at the end of the input. Anything but a String is refused before its bytes
// are touched.
VALUE gzfile_read_raw(gzfile *gz) {
    VALUE str = kx_rescue2(readpartial_body, gz->io, read_raw_rescue, gz->io, kx_eEOFError, kx_eNoMethodError,
                           (VALUE)0);
    if (!NIL_P(str)) kx_check_type(str, T_STRING);
    return str;
}

// Reads until at least size bytes are pending. On false the input has ended, and what did arrive
// stays pending, so raise_with_input can still attach it.
bool read_raw_ensure(gzfile *gz, long size) {
    while (pending_len(gz) < size) {
        VALUE str = gzfile_read_raw(gz);
        if (NIL_P(str)) return false;
        zstream_append_input(&gz->z, KSTRING_PTR(str), KSTRING_LEN(str));
    }
    return true;
}

// Returns the index of the first NUL at or after offset, counted from the start of the pending
// input.
long read_raw_until_zero(gzfile *gz, long offset) {
    for (;;) {
        long len = pending_len(gz);
        if (len > offset) {
            const void *nul = std::memchr(pending(gz) + offset, 0, (size_t)(len - offset));
            if (nul) return static_cast<const unsigned char *>(nul) - pending(gz);
            // Bytes already searched are not searched again: with "abc" pending the next search
            // starts at 3, and after "d" and a NUL arrive the answer is 4.
            offset = len;
        }
        VALUE str = gzfile_read_raw(gz);
        if (NIL_P(str)) kx_raise(cGzipError, "unexpected end of file");
        zstream_append_input(&gz->z, KSTRING_PTR(str), KSTRING_LEN(str));
    }
}

// Takes a NUL-terminated header field off the front of the pending input.
VALUE take_header_string(gzfile *gz) {
    if (!read_raw_ensure(gz, 1)) kx_raise(cGzipError, "unexpected end of file");
    long nul = read_raw_until_zero(gz, 0);
    // The String is made before the discard, which takes the bytes and their NUL away. An empty
    // field gives an empty String and discards one byte.
    VALUE str = kx_tainted_str_new(reinterpret_cast<const char *>(pending(gz)), nul);
    zstream_discard_input(&gz->z, nul + 1);
    return str;
}

// ---- the end of writing and reading ------------------------------------------------

VALUE end_stream(VALUE arg) {
    zstream_end(reinterpret_cast<zstream *>(arg));
    return Qnil;
}

// Finishes the member. A writer that never wrote still gets a header here, so closing it gives a
// complete, empty member. The footer goes into the buffer behind the last deflated bytes and
// leaves with them in one write.
VALUE writer_end_body(VALUE arg) {
    auto *gz = reinterpret_cast<gzfile *>(arg);
    if (!(gz->z.flags & GZ_HEADER_DONE)) gzfile_make_header(gz);
    zstream_run(&gz->z, "", 0, Z_FINISH);
    unsigned char footer[8];
    put_le32(footer, (uint32_t)gz->crc);
    // For a deflating stream total_in counts the uncompressed bytes, which is the size the footer
    // wants.
    put_le32(footer + 4, (uint32_t)gz->z.stream.total_in);  // ISIZE is the size modulo 2^32
    zstream_append_buffer(&gz->z, reinterpret_cast<const char *>(footer), 8);
    gz->z.flags |= GZ_FOOTER_DONE;
    gzfile_write_raw(gz);
    return Qnil;
}

// Checks the footer if the data was read to its end and no read has done so yet. A reader closed
// early has a CRC over part of the data, so there is nothing to compare.
VALUE reader_end_body(VALUE arg) {
    auto *gz = reinterpret_cast<gzfile *>(arg);
    if ((gz->z.flags & ZS_FINISHED) && gz->z.buf_filled == 0 && !(gz->z.flags & GZ_FOOTER_DONE))
        gzfile_check_footer(gz);
    return Qnil;
}

// The body may call the script's object, which may close this file again; the closing flag makes
// that inner call return at once.
void run_end(gzfile *gz, VALUE (*body)(VALUE)) {
    if (gz->z.flags & ZS_CLOSING) return;
    gz->z.flags |= ZS_CLOSING;
    kx_ensure(body, reinterpret_cast<VALUE>(gz), end_stream, reinterpret_cast<VALUE>(&gz->z));
}

VALUE gzfile_close(gzfile *gz, bool closeflag) {
    VALUE io = gz->io;
    // The end function still writes to or reads from gz->io, so the field is cleared after it, and
    // the local keeps the object for the close call and the result.
    gz->end(gz);
    gz->io = Qnil;
    gz->orig_name = Qnil;
    gz->comment = Qnil;
    if (closeflag && kx_respond_to(io, id_close)) kx_funcall(io, id_close, 0);
    return io;
}

void gzfile_reset(gzfile *gz) {
    zstream_reset(&gz->z);
    // Set after zstream_reset, so the flag holds whatever the reset does to the others.
    gz->z.flags |= ZS_GZFILE;
    gz->crc = crc32(0, nullptr, 0);
    gz->crc_deferred = 0;
    gz->lineno = 0;
    gz->ungetc = 0;
}

// Adds a String handed out to the CRC, skipping bytes pushed back by the
// script, which were counted when they were first read.
void calc_crc(gzfile *gz, VALUE str) {
    long len = KSTRING_LEN(str);
    // With 3 bytes pushed back and a String of 10, the first 3 are skipped and 7 counted. With 5
    // pushed back and a String of 2, nothing is counted and 3 remain to skip.
    if (gz->ungetc < len) {
        const Bytef *p = reinterpret_cast<const Bytef *>(KSTRING_PTR(str)) + gz->ungetc;
        gz->crc = crc32_z(gz->crc, p, (z_size_t)(len - gz->ungetc));
        gz->ungetc = 0;
    }
    else {
        gz->ungetc -= len;
    }
}

// Counts the deferred bytes, which lie just before the buffer's head.
void flush_crc(gzfile *gz) {
    if (gz->crc_deferred == 0) return;
    auto *head = reinterpret_cast<const Bytef *>(zstream_buffered(&gz->z));
    gz->crc = crc32_z(gz->crc, head - gz->crc_deferred, (z_size_t)gz->crc_deferred);
    gz->crc_deferred = 0;
}

// The hook the stream calls with its own pointer. The cast back needs the zstream to be the first
// member of gzfile.
void flush_crc_of_stream(zstream *z) { flush_crc(reinterpret_cast<gzfile *>(z)); }

// n buffered bytes as a String (a piece shorter than the buffer made in enc,
// bytes when null), counted into the CRC.  A piece of the buffer
// is counted once the bytes before the head go, with the pieces taken after
// it, in one call: the CRC costs little per byte over long runs but much
// per call over short lines.  Pushed-back bytes settle the buffer first, so
// the deferred bytes and the ones counted now stay contiguous.
VALUE take_counted(gzfile *gz, long n, kx_encoding *enc = nullptr) {
    // A request for the whole buffer or more takes the buffer itself, so n may exceed what is
    // there. The encoding argument plays no part in this case.
    if (n >= gz->z.buf_filled) {
        VALUE dst = zstream_detach_buffer(&gz->z);
        calc_crc(gz, dst);
        return dst;
    }
    VALUE dst = zstream_shift_buffer(&gz->z, n, enc);
    // Pushed-back bytes lie at the front of the piece: with 2 of them and n of 5, the 2 are
    // skipped and the 3 after them deferred.
    long skipped = std::min(gz->ungetc, n);
    gz->ungetc -= skipped;
    gz->crc_deferred += n - skipped;
    return dst;
}

// With a file encoding set, the text is converted from it (enc2) to the script's (enc); without
// one the bytes are only labelled with enc.
VALUE newstr(gzfile *gz, VALUE str) {
    if (gz->enc2) str = kx_str_conv_enc_opts(str, gz->enc2, gz->enc, gz->ecflags, gz->ecopts);
    kx_enc_associate(str, gz->enc);
    OBJ_TAINT(str);
    return str;
}

// Inflates until some output appears or the stream finishes, so the result can be 0 at the end.
// One chunk may give no output, as when it holds part of a block header, hence the loop. Input
// that ends before the deflate stream does is an error.
long gzfile_read_more(gzfile *gz) {
    while (!(gz->z.flags & ZS_FINISHED)) {
        VALUE str = gzfile_read_raw(gz);
        if (NIL_P(str)) kx_raise(cGzipError, "unexpected end of file");
        if (KSTRING_LEN(str) > 0) zstream_run_string(&gz->z, str, Z_SYNC_FLUSH);
        // Keeps the String alive while zlib reads its bytes through a bare pointer.
        KB_GC_GUARD(str);
        if (gz->z.buf_filled > 0) break;
    }
    return gz->z.buf_filled;
}

void check_length(long len) {
    if (len < 0) kx_raise(kx_eArgError, "negative length %ld given", len);
}

// ---- Zlib::GzipFile methods --------------------------------------------------------

VALUE gf_to_io(VALUE self) { return get_gzfile(self)->io; }
// Asks through gzfile_crc, so bytes handed out but not yet counted are included.
VALUE gf_crc(VALUE self) { return kx_uint2inum(gzfile_crc(get_gzfile(self))); }
VALUE gf_mtime(VALUE self) { return kx_time_new((time_t)get_gzfile(self)->mtime, 0); }
VALUE gf_level(VALUE self) { return INT2FIX(get_gzfile(self)->level); }
VALUE gf_os_code(VALUE self) { return INT2FIX(get_gzfile(self)->os_code); }

// The script gets a copy, so changing it does not alter the stored header field.
VALUE tainted_copy(VALUE str) {
    if (NIL_P(str)) return Qnil;
    VALUE dup = kx_str_dup(str);
    OBJ_TAINT(dup);
    return dup;
}

VALUE gf_orig_name(VALUE self) { return tainted_copy(get_gzfile(self)->orig_name); }
VALUE gf_comment(VALUE self) { return tainted_copy(get_gzfile(self)->comment); }
VALUE gf_close(VALUE self) { return gzfile_close(get_gzfile(self), true); }
VALUE gf_finish(VALUE self) { return gzfile_close(get_gzfile(self), false); }
// Unwraps without the ready check, since the question must be answerable after closing. A nil
// object is the sign of a closed file.
VALUE gf_closed_p(VALUE self) { return NIL_P(unwrap_gzfile(self)->io) ? Qtrue : Qfalse; }
VALUE gf_sync(VALUE self) { return (get_gzfile(self)->z.flags & GZ_SYNC) ? Qtrue : Qfalse; }

VALUE gf_set_sync(VALUE self, VALUE flag) {
    gzfile *gz = get_gzfile(self);
    if (KTEST(flag)) gz->z.flags |= GZ_SYNC;
    else gz->z.flags &= ~GZ_SYNC;
    return flag;
}

// Works on a closed file too, as gzfile_close leaves the path in place.
VALUE gf_path(VALUE self) { return unwrap_gzfile(self)->path; }

VALUE gf_s_wrap(int argc, const VALUE *argv, VALUE klass) { return gzfile_wrap(argc, argv, klass, false); }

VALUE gzerror_inspect(VALUE self) {
    VALUE str = kx_call_super(0, nullptr);
    VALUE input = kx_attr_get(self, id_input);
    if (!NIL_P(input)) {
        // Drops the closing ">" of the inherited text, to put it back after the input, as in: not
        // in gzip format, input="abc">.
        kx_str_resize(str, KSTRING_LEN(str) - 1);
        kx_str_cat(str, ", input=", 8);
        VALUE text = kx_str_inspect(input);
        kx_str_cat(str, KSTRING_PTR(text), KSTRING_LEN(text));
        kx_str_cat(str, ">", 1);
    }
    return str;
}

// ---- wrapping --------------------------------------------------------------------

struct new_instance_args {
    int argc;
    const VALUE *argv;
    VALUE klass;
};

VALUE new_instance_body(VALUE arg) {
    auto *a = reinterpret_cast<new_instance_args *>(arg);
    return kx_class_new_instance(a->argc, a->argv, a->klass);
}

VALUE yield_body(VALUE obj) { return kx_yield(obj); }

// The block may have closed the file itself, in which case nothing is left to do; get_gzfile would
// raise here.
VALUE close_if_ready(VALUE obj) {
    gzfile *gz = unwrap_gzfile(obj);
    if (gz->z.flags & ZS_READY) gzfile_close(gz, true);
    return Qnil;
}

}  // namespace

VALUE gzfile_new(VALUE klass, const zstream_funcs *funcs, void (*endfunc)(gzfile *)) {
    // The object starts with a null pointer and receives the struct last, so a collection in
    // between meets either nothing or fully set fields. The zeroed memory also gives the line
    // number and the push-back count their start values.
    VALUE obj = kx_data_object_alloc(klass, nullptr, gzfile_mark, gzfile_free);
    auto *gz = static_cast<gzfile *>(kestrin_xcalloc(1, sizeof(gzfile)));
    zstream_init(&gz->z, funcs);
    gz->z.flags |= ZS_GZFILE;
    gz->io = Qnil;
    gz->level = 0;
    gz->mtime = 0;
    gz->os_code = 3;
    gz->orig_name = Qnil;
    gz->comment = Qnil;
    gz->crc = crc32(0, nullptr, 0);
    gz->crc_deferred = 0;
    // Lets the stream have deferred bytes counted before it drops them from its buffer.
    gz->z.drop_taken = flush_crc_of_stream;
    gz->end = endfunc;
    gz->enc = kx_default_external();
    gz->enc2 = nullptr;
    gz->ecflags = 0;
    gz->ecopts = Qnil;
    gz->path = Qnil;
    DATA_PTR(obj) = gz;
    return obj;
}

gzfile *unwrap_gzfile(VALUE obj) {
    kx_check_type(obj, T_DATA);
    // The free function identifies the struct: a data object of another kind has a different one,
    // and casting its pointer would be wrong.
    if (KDATA(obj)->dfree != gzfile_free || !DATA_PTR(obj))
        kx_raise(kx_eTypeError, "wrong argument type %s (expected Zlib::GzipFile)", kx_obj_classname(obj));
    return static_cast<gzfile *>(DATA_PTR(obj));
}

// The entry check for methods that need an open stream. The flag is set by gzfile_set_io, so a
// file without an object counts as closed too.
gzfile *get_gzfile(VALUE obj) {
    gzfile *gz = unwrap_gzfile(obj);
    if (!(gz->z.flags & ZS_READY)) kx_raise(cGzipError, "closed gzip stream");
    return gz;
}

// Stores the wrapped object and, when it has a path, answers it too.
void gzfile_set_io(VALUE self, gzfile *gz, VALUE io) {
    gz->io = io;
    gz->z.flags |= ZS_READY;
    if (kx_respond_to(io, id_path)) {
        gz->path = kx_funcall(io, id_path, 0);
        // Defined on the single object, so that a file around an object without a path does not
        // respond to "path".
        kx_define_singleton_method(self, "path", KX_METHOD_FUNC(gf_path), 0);
    }
}

void gzfile_set_encodings(gzfile *gz, VALUE opts) {
    if (NIL_P(opts)) return;
    kx_io_extract_encoding_option(opts, &gz->enc, &gz->enc2, nullptr);
    // Conversion options matter only with a second encoding; otherwise ecflags and ecopts keep
    // their empty start values.
    if (gz->enc2) gz->ecflags = kx_econv_prepare_opts(opts, &gz->ecopts);
}

// The opposite direction of newstr, for bytes that are to match the file's own. A binary file
// encoding means no conversion.
VALUE gzfile_to_file_encoding(gzfile *gz, VALUE str) {
    if (!gz->enc2 || gz->enc2 == kx_ascii8bit_encoding()) return str;
    return kx_str_conv_enc(str, kx_enc_get(str), gz->enc2);
}

// Puts the header into the output buffer, so it must run before the first deflated bytes are added
// there.
void gzfile_make_header(gzfile *gz) {
    unsigned char header[10];
    unsigned char flags = 0, extraflags = 0;
    if (!NIL_P(gz->orig_name)) flags |= 0x08;
    if (!NIL_P(gz->comment)) flags |= 0x10;
    if (gz->level == Z_BEST_SPEED) extraflags |= 0x04;
    else if (gz->level == Z_BEST_COMPRESSION) extraflags |= 0x02;
    // A time of 0 means not set. The current time is stored as well as written, so mtime then
    // reports what the header holds.
    if (gz->mtime == 0) gz->mtime = (uint32_t)std::time(nullptr);
    header[0] = 0x1f;
    header[1] = 0x8b;
    header[2] = Z_DEFLATED;
    header[3] = flags;
    put_le32(header + 4, gz->mtime);
    header[8] = extraflags;
    header[9] = (unsigned char)gz->os_code;
    zstream_append_buffer(&gz->z, reinterpret_cast<const char *>(header), 10);
    // The format fixes the order: name, then comment, each ended by a NUL, which is the one byte
    // of the empty literal. The flag bits set above must match the fields written.
    for (VALUE field : {gz->orig_name, gz->comment}) {
        if (NIL_P(field)) continue;
        zstream_append_buffer(&gz->z, KSTRING_PTR(field), KSTRING_LEN(field));
        zstream_append_buffer(&gz->z, "", 1);
    }
    gz->z.flags |= GZ_HEADER_DONE;
}

void gzfile_write_raw(gzfile *gz) {
    // Deflate often keeps small input to itself, and then the object is not called at all, not
    // even to flush.
    if (gz->z.buf_filled <= 0) return;
    // The buffer is detached before the script's write method runs, so the stream no longer holds
    // these bytes during the call.
    VALUE str = zstream_detach_buffer(&gz->z);
    OBJ_TAINT(str);
    kx_funcall(gz->io, id_write, 1, str);
    if ((gz->z.flags & GZ_SYNC) && kx_respond_to(gz->io, id_flush)) kx_funcall(gz->io, id_flush, 0);
}

void gzfile_write(gzfile *gz, const char *bytes, long len) {
    if (!(gz->z.flags & GZ_HEADER_DONE)) gzfile_make_header(gz);
    // Under sync an empty write still runs the stream, which flushes what deflate has held back.
    // The CRC is over the plain bytes, before compression.
    if (len > 0 || (gz->z.flags & GZ_SYNC)) {
        gz->crc = crc32_z(gz->crc, reinterpret_cast<const Bytef *>(bytes), (z_size_t)len);
        zstream_run(&gz->z, bytes, (size_t)len, (gz->z.flags & GZ_SYNC) ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    }
    gzfile_write_raw(gz);
}

void gzfile_read_header(gzfile *gz) {
    if (!read_raw_ensure(gz, 10)) raise_with_input(gz, cGzipError, "not in gzip format");
    // Stays usable until the discard below, so everything needed from the fixed ten bytes is read
    // first.
    const unsigned char *head = pending(gz);
    if (head[0] != 0x1f || head[1] != 0x8b) raise_with_input(gz, cGzipError, "not in gzip format");
    if (head[2] != Z_DEFLATED) kx_raise(cGzipError, "unsupported compression method %d", head[2]);
    unsigned char flags = head[3];
    if (flags & 0x02) kx_raise(cGzipError, "multi-part gzip file is not supported");
    if (flags & 0x20) kx_raise(cGzipError, "encrypted gzip file is not supported");
    if (flags & 0xc0) kx_raise(cGzipError, "unknown flags 0x%02x", flags);
    gz->level = (head[8] & 0x04) ? Z_BEST_SPEED : (head[8] & 0x02) ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION;
    gz->mtime = get_le32(head + 4);
    gz->os_code = head[9];
    zstream_discard_input(&gz->z, 10);
    if (flags & 0x04) {
        if (!read_raw_ensure(gz, 2)) kx_raise(cGzipError, "unexpected end of file");
        // The extra field starts with its length in two little-endian bytes: 05 01 means 261, so
        // 263 bytes are skipped.
        long extra = pending(gz)[0] | pending(gz)[1] << 8;
        if (!read_raw_ensure(gz, 2 + extra)) kx_raise(cGzipError, "unexpected end of file");
        zstream_discard_input(&gz->z, 2 + extra);
    }
    if (flags & 0x08) gz->orig_name = take_header_string(gz);
    if (flags & 0x10) gz->comment = take_header_string(gz);
    // A raw read can reach past the header. Those bytes are compressed data already and are
    // inflated now, without new input.
    if (pending_len(gz) > 0) zstream_run(&gz->z, "", 0, Z_SYNC_FLUSH);
}

// Callers come here when the stream is finished and its buffer empty, so the CRC covers the whole
// output.
void gzfile_check_footer(gzfile *gz) {
    // Set before the checks, so a bad footer is reported once and a later read or close does not
    // read another eight bytes.
    gz->z.flags |= GZ_FOOTER_DONE;
    if (!read_raw_ensure(gz, 8)) raise_with_input(gz, cNoFooter, "footer is not found");
    uint32_t crc = get_le32(pending(gz));
    uint32_t length = get_le32(pending(gz) + 4);
    // Inflate never saw these bytes; they are added by hand so that gzfile_reader_rewind steps
    // back over them too.
    gz->z.stream.total_in += 8;
    zstream_discard_input(&gz->z, 8);
    if (gzfile_crc(gz) != crc) kx_raise(cCRCError, "invalid compressed data -- crc error");
    // ISIZE holds the size modulo 2^32: a member over 4 GiB wraps it.
    if ((uint32_t)gz->z.stream.total_out != length) kx_raise(cLengthError, "invalid compressed data -- length error");
}

void gzfile_writer_end(gzfile *gz) { run_end(gz, writer_end_body); }
void gzfile_reader_end(gzfile *gz) { run_end(gz, reader_end_body); }

// Buffers up to len bytes without taking them. The result is len, or less when the stream ends
// first; 0 for a length of 0, even at the end; and -1 when nothing is left, after the footer
// check.
long gzfile_fill(gzfile *gz, long len) {
    check_length(len);
    if (len == 0) return 0;
    while (!(gz->z.flags & ZS_FINISHED) && gz->z.buf_filled < len) gzfile_read_more(gz);
    if ((gz->z.flags & ZS_FINISHED) && gz->z.buf_filled == 0) {
        if (!(gz->z.flags & GZ_FOOTER_DONE)) gzfile_check_footer(gz);
        return -1;
    }
    return std::min(len, gz->z.buf_filled);
}

VALUE gzfile_read(gzfile *gz, long len) {
    len = gzfile_fill(gz, len);
    if (len == 0) return kx_str_new(nullptr, 0);
    if (len < 0) return Qnil;
    // These bytes go out unconverted and without the file's encoding, unlike those of gzfile_take.
    return take_counted(gz, len);
}

VALUE gzfile_take(gzfile *gz, long len) {
    // Without a conversion a piece of the buffer is made in the file's
    // encoding at once.
    if (!gz->enc2 && len < gz->z.buf_filled) {
        VALUE str = take_counted(gz, len, gz->enc);
        OBJ_TAINT(str);
        return str;
    }
    // Conversion works on the finished String, so the CRC is taken over the bytes as they were in
    // the file.
    return newstr(gz, take_counted(gz, len));
}

unsigned long gzfile_crc(gzfile *gz) {
    flush_crc(gz);
    return gz->crc;
}

// Waits for some output rather than for len bytes, so the result may be shorter. The end of the
// data raises EOFError instead of giving nil, with the caller's buffer emptied first.
VALUE gzfile_readpartial(gzfile *gz, long len, VALUE outbuf) {
    check_length(len);
    if (!NIL_P(outbuf)) OBJ_TAINT(outbuf);
    if (len == 0) {
        if (NIL_P(outbuf)) return kx_str_new(nullptr, 0);
        kx_str_resize(outbuf, 0);
        return outbuf;
    }
    while (!(gz->z.flags & ZS_FINISHED) && gz->z.buf_filled == 0) gzfile_read_more(gz);
    if ((gz->z.flags & ZS_FINISHED) && gz->z.buf_filled == 0) {
        if (!(gz->z.flags & GZ_FOOTER_DONE)) gzfile_check_footer(gz);
        if (!NIL_P(outbuf)) kx_str_resize(outbuf, 0);
        kx_raise(kx_eEOFError, "end of file reached");
    }
    VALUE dst = take_counted(gz, len);
    if (!NIL_P(outbuf)) {
        kx_str_resize(outbuf, KSTRING_LEN(dst));
        std::memcpy(KSTRING_PTR(outbuf), KSTRING_PTR(dst), (size_t)KSTRING_LEN(dst));
        dst = outbuf;
    }
    OBJ_TAINT(dst);
    return dst;
}

// At the end of the data this gives an empty String, not nil. When there was data, the footer is
// left for the next read or for closing, which then find the buffer empty.
VALUE gzfile_read_all(gzfile *gz) {
    while (!(gz->z.flags & ZS_FINISHED)) gzfile_read_more(gz);
    if (gz->z.buf_filled == 0) {
        if (!(gz->z.flags & GZ_FOOTER_DONE)) gzfile_check_footer(gz);
        return kx_str_new(nullptr, 0);
    }
    VALUE dst = zstream_detach_buffer(&gz->z);
    calc_crc(gz, dst);
    return newstr(gz, dst);
}

void gzfile_ungets(gzfile *gz, const char *bytes, long n) {
    zstream_buffer_ungets(&gz->z, bytes, n);
    // These bytes were counted when first handed out; the count makes the next takes skip them in
    // the CRC.
    gz->ungetc += n;
}

void gzfile_reader_rewind(gzfile *gz) {
    // How far the object has been read beyond the header: with 500 bytes inflated and 48 still
    // pending, it is moved back 548 from its current position. Header bytes are not added to
    // total_in when they are discarded, so reading resumes at the compressed data.
    long n = (long)gz->z.stream.total_in + pending_len(gz);
    kx_funcall(gz->io, id_seek, 2, LONG2NUM(-n), INT2FIX(1));
    gzfile_reset(gz);
}

VALUE gzfile_reader_get_unused(gzfile *gz) {
    if (!(gz->z.flags & ZS_READY) || !(gz->z.flags & ZS_FINISHED) || gz->z.buf_filled > 0) return Qnil;
    // Whatever follows the member is wanted, so the footer must come off the pending input first.
    if (!(gz->z.flags & GZ_FOOTER_DONE)) gzfile_check_footer(gz);
    if (NIL_P(gz->z.input)) return Qnil;
    VALUE str = kx_str_resurrect(gz->z.input);
    OBJ_TAINT(str);
    return str;
}

VALUE gzfile_wrap(int argc, const VALUE *argv, VALUE klass, bool close_io_on_error) {
    VALUE obj;
    if (close_io_on_error) {
        new_instance_args args = {argc, argv, klass};
        int state = 0;
        // The constructor may raise, for example on a bad header. The file opened by gzfile_open
        // would then have no owner, so it is closed here before the error goes on.
        obj = kx_protect(new_instance_body, reinterpret_cast<VALUE>(&args), &state);
        if (state) {
            kx_io_close(argv[0]);
            kx_jump_tag(state);
        }
    }
    else {
        obj = kx_class_new_instance(argc, argv, klass);
    }
    if (!kx_block_given_p()) return obj;
    // With a block the result is the block's value, and the file is closed however the block ends.
    return kx_ensure(yield_body, obj, close_if_ready, obj);
}

VALUE gzfile_open(int argc, const VALUE *argv, VALUE klass, const char *mode) {
    if (argc < 1) kx_raise(kx_eArgError, "wrong number of arguments (0 for 1)");
    VALUE fname = argv[0];
    kx_string_value(&fname);
    // The File is kept in a local as well: the collector does not see the
    // vector's storage.
    VALUE file = kx_file_open_str(fname, mode);
    std::vector<VALUE> args(argv, argv + argc);
    // The constructor sees the opened file in place of its name, with the remaining arguments
    // unchanged.
    args[0] = file;
    VALUE result = gzfile_wrap(argc, args.data(), klass, true);
    KB_GC_GUARD(file);
    return result;
}

void init_gzfile(VALUE mZlib) {
    id_write = kx_intern("write");
    id_read = kx_intern("read");
    id_readpartial = kx_intern("readpartial");
    id_flush = kx_intern("flush");
    id_seek = kx_intern("seek");
    id_close = kx_intern("close");
    id_path = kx_intern("path");
    id_input = kx_intern("@input");

    VALUE *classes[] = {&cGzipFile, &cGzipError, &cNoFooter, &cCRCError, &cLengthError, &cGzipWriter, &cGzipReader};
    // The variables are registered before they are filled, so each class is known to the collector
    // from the moment it is stored.
    for (VALUE *c : classes) kx_gc_register_address(c);
    cGzipFile = kx_define_class_under(mZlib, "GzipFile", kx_cObject);
    cGzipError = kx_define_class_under(cGzipFile, "Error", cZError);
    kx_define_attr(cGzipError, "input", 1, 0);
    kx_define_method(cGzipError, "inspect", KX_METHOD_FUNC(gzerror_inspect), 0);
    // The three footer errors derive from GzipFile::Error, so rescuing that one catches them too.
    cNoFooter = kx_define_class_under(cGzipFile, "NoFooter", cGzipError);
    cCRCError = kx_define_class_under(cGzipFile, "CRCError", cGzipError);
    cLengthError = kx_define_class_under(cGzipFile, "LengthError", cGzipError);
    cGzipWriter = kx_define_class_under(mZlib, "GzipWriter", cGzipFile);
    cGzipReader = kx_define_class_under(mZlib, "GzipReader", cGzipFile);
    kx_include_module(cGzipReader, kx_mEnumerable);
    kx_define_singleton_method(cGzipFile, "wrap", KX_METHOD_FUNC(gf_s_wrap), -1);
    kx_undef_alloc_func(cGzipFile);
    static const kx_method_def methods[] = {
        {"to_io", KX_METHOD_FUNC(gf_to_io), 0},
        {"crc", KX_METHOD_FUNC(gf_crc), 0},
        {"mtime", KX_METHOD_FUNC(gf_mtime), 0},
        {"level", KX_METHOD_FUNC(gf_level), 0},
        {"os_code", KX_METHOD_FUNC(gf_os_code), 0},
        {"orig_name", KX_METHOD_FUNC(gf_orig_name), 0},
        {"comment", KX_METHOD_FUNC(gf_comment), 0},
        {"close", KX_METHOD_FUNC(gf_close), 0},
        {"finish", KX_METHOD_FUNC(gf_finish), 0},
        {"closed?", KX_METHOD_FUNC(gf_closed_p), 0},
        {"sync", KX_METHOD_FUNC(gf_sync), 0},
        {"sync=", KX_METHOD_FUNC(gf_set_sync), 1},
    };
    kx_define_methods(cGzipFile, methods, std::size(methods));
}

}  // namespace zlibext
