// Zlib::GzipWriter: compresses what a script writes into a gzip member on
// the wrapped object.
#include <cstring>
#include <iterator>

#include "gzfile.h"

namespace zlibext {

namespace {

// Compresses a script's writes into the wrapped object through a gzfile record. The constructor
// sets up deflate but leaves the gzip header for later, so the modification time, name and comment
// can still be set until GZ_HEADER_DONE appears. Written data is converted to the file's encoding
// and handed to gzfile_write, while flush pushes out what deflate and the record still hold.
// init_gzip_writer must run first, since it fills in the method id used by flush.
ID id_flush;

VALUE writer_alloc(VALUE klass) { return gzfile_new(klass, &deflate_funcs, gzfile_writer_end); }

VALUE writer_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE opts = Qnil;
    // A lone argument is always the object to wrap, even if it is a Hash. With (io, 9, {...}) the
    // Hash is taken off, argc falls from 3 to 2, and 9 is read as the level.
    if (argc >= 2) {
        opts = kx_check_hash_type(argv[argc - 1]);
        if (!NIL_P(opts)) argc--;
    }
    VALUE io, level, strategy;
    kx_scan_args(argc, argv, "12", &io, &level, &strategy);
    gzfile *gz = unwrap_gzfile(self);
    if (gz->z.flags & ZS_READY) kx_raise(cGzipError, "gzip stream already initialized");
    gz->level = int_param(level, Z_DEFAULT_COMPRESSION);
    // Negative window bits make zlib emit raw deflate data without a wrapper, so the gzip header
    // comes from gzfile_make_header instead.
    int status = deflateInit2(&gz->z.stream, gz->level, Z_DEFLATED, -MAX_WBITS, 8, int_param(strategy, Z_DEFAULT_STRATEGY));
    if (status != Z_OK) raise_zlib_error(status, gz->z.stream.msg);
    gzfile_set_io(self, gz, io);
    gzfile_set_encodings(gz, opts);
    return self;
}

VALUE writer_s_open(int argc, const VALUE *argv, VALUE klass) { return gzfile_open(argc, argv, klass, "wb"); }

VALUE writer_flush(int argc, const VALUE *argv, VALUE self) {
    gzfile *gz = get_gzfile(self);
    VALUE v_flush;
    kx_scan_args(argc, argv, "01", &v_flush);
    int flush = int_param(v_flush, Z_SYNC_FLUSH);
    if (flush != Z_NO_FLUSH) {
        // The header has to precede the first compressed byte, and a flush may come before any
        // write.
        if (!(gz->z.flags & GZ_HEADER_DONE)) gzfile_make_header(gz);
        zstream_run(&gz->z, "", 0, flush);
    }
    gzfile_write_raw(gz);
    // The wrapped object need not have a flush method.
    if (kx_respond_to(gz->io, id_flush)) kx_funcall(gz->io, id_flush, 0);
    return self;
}

VALUE writer_write(VALUE self, VALUE obj) {
    gzfile *gz = get_gzfile(self);
    VALUE str = gzfile_to_file_encoding(gz, KX_TYPE_P(obj, T_STRING) ? obj : kx_obj_as_string(obj));
    gzfile_write(gz, KSTRING_PTR(str), KSTRING_LEN(str));
    long len = KSTRING_LEN(str);
    KB_GC_GUARD(str);
    // Counts bytes after conversion to the file's encoding, which can differ from the length of
    // the String passed in.
    return LONG2FIX(len);
}

VALUE writer_putc(VALUE self, VALUE ch) {
    gzfile *gz = get_gzfile(self);
    char c = kx_num2char_inline(ch);
    gzfile_write(gz, &c, 1);
    return ch;
}

gzfile *header_not_written(VALUE self) {
    gzfile *gz = get_gzfile(self);
    if (gz->z.flags & GZ_HEADER_DONE) kx_raise(cGzipError, "header is already written");
    return gz;
}

// The header keeps seconds in an unsigned 32-bit field.
VALUE writer_set_mtime(VALUE self, VALUE mtime) {
    gzfile *gz = header_not_written(self);
    // The result can still be too large for a fixnum, hence the two ways of reading it below.
    VALUE secs = FIXNUM_P(mtime) ? mtime : kx_Integer(mtime);
    long n = FIXNUM_P(secs) ? FIX2LONG(secs) : (long)kx_big2ulong(secs);
    // Must come before the narrowing cast, which would keep only the low 32 bits and store
    // 4294967297 as 1.
    if (n < 0 || n > (long)UINT32_MAX) kx_raise(kx_eRangeError, "mtime %ld out of the gzip header's range", n);
    gz->mtime = (uint32_t)n;
    return mtime;
}

// Name and comment end at their first NUL, as the header field must.
VALUE header_string(VALUE str) {
    // Works on a copy, so the cut below leaves the caller's String alone.
    VALUE s = kx_str_dup(kx_str_to_str(str));
    const char *nul = static_cast<const char *>(std::memchr(KSTRING_PTR(s), 0, (size_t)KSTRING_LEN(s)));
    // The header marks the end of these fields with a NUL, so a reader would take anything after
    // an inner one for the data that follows. "a\0b" is cut to length 1.
    if (nul) kx_str_resize(s, nul - KSTRING_PTR(s));
    return s;
}

VALUE writer_set_orig_name(VALUE self, VALUE name) {
    header_not_written(self)->orig_name = header_string(name);
    return name;
}

VALUE writer_set_comment(VALUE self, VALUE comment) {
    header_not_written(self)->comment = header_string(comment);
    return comment;
}

// Counts uncompressed bytes that deflate has consumed, not bytes sent to the wrapped object.
VALUE writer_pos(VALUE self) { return kx_uint2inum(get_gzfile(self)->z.stream.total_in); }

}  // namespace

void init_gzip_writer(VALUE) {
    id_flush = kx_intern("flush");
    kx_define_singleton_method(cGzipWriter, "open", KX_METHOD_FUNC(writer_s_open), -1);
    kx_define_alloc_func(cGzipWriter, writer_alloc);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(writer_initialize), -1},
        {"flush", KX_METHOD_FUNC(writer_flush), -1},
        {"write", KX_METHOD_FUNC(writer_write), 1},
        {"putc", KX_METHOD_FUNC(writer_putc), 1},
        {"<<", KX_METHOD_FUNC(kx_io_addstr), 1},
        {"printf", KX_METHOD_FUNC(kx_io_printf), -1},
        {"print", KX_METHOD_FUNC(kx_io_print), -1},
        {"puts", KX_METHOD_FUNC(kx_io_puts), -1},
        {"mtime=", KX_METHOD_FUNC(writer_set_mtime), 1},
        {"orig_name=", KX_METHOD_FUNC(writer_set_orig_name), 1},
        {"comment=", KX_METHOD_FUNC(writer_set_comment), 1},
        {"pos", KX_METHOD_FUNC(writer_pos), 0},
        {"tell", KX_METHOD_FUNC(writer_pos), 0},
    };
    kx_define_methods(cGzipWriter, methods, std::size(methods));
}

}  // namespace zlibext
