// zlib: Deflate and Inflate streams, the one-shot functions, the checksums
// and the module's registration.
#include <climits>
#include <iterator>

#include "gzfile.h"

namespace zlibext {

// Init_zlib registers each of these variables with the collector before it stores a class there.
// raise_zlib_error picks one by status code; cZError is the superclass of the others and serves
// the codes that have no class of their own.
VALUE cZError, cStreamEnd, cNeedDict, cDataError, cStreamError, cMemError, cBufError, cVersionError;
VALUE cZStream, cDeflate, cInflate;
// Names the instance variable whose hash maps a dictionary's Adler-32 checksum to the dictionary:
// inflate_add_dictionary fills it, and run_over looks there when inflate asks for one.
ID id_dictionaries;

namespace {

VALUE mZlib;

// The combine functions take the length of the second part as z_off_t.
static_assert(sizeof(z_off_t) == 8, "64-bit stream offsets expected");

// ---- checksums --------------------------------------------------------------------

using checksum_func = uLong (*)(uLong, const Bytef *, z_size_t);

// Serves both checksums, told apart only by func. Without start the sum begins at the library's
// initial value, which a null pointer makes it return: 1 for Adler-32, 0 for CRC-32. So
// adler32("a") starts at 1 and gives 98 * 65536 + 98 = 6422626. With no string the result is that
// initial value, whatever start was.
VALUE do_checksum(int argc, const VALUE *argv, checksum_func func) {
    VALUE str, start;
    kx_scan_args(argc, argv, "02", &str, &start);
    uLong sum;
    if (!NIL_P(start)) sum = NUM2ULONG(start);
    else if (NIL_P(str)) sum = 0;
    else sum = func(0, nullptr, 0);
    if (NIL_P(str)) return kx_uint2inum(func(sum, nullptr, 0));
    kx_string_value(&str);
    sum = func(sum, reinterpret_cast<const Bytef *>(KSTRING_PTR(str)), (z_size_t)KSTRING_LEN(str));
    KB_GC_GUARD(str);
    return kx_uint2inum(sum);
}

VALUE zlib_s_adler32(int argc, const VALUE *argv, VALUE) { return do_checksum(argc, argv, adler32_z); }
VALUE zlib_s_crc32(int argc, const VALUE *argv, VALUE) { return do_checksum(argc, argv, crc32_z); }

// Joins the checksums of two adjacent pieces into that of the whole without rereading the data;
// only the second piece's length is needed.
VALUE zlib_s_adler32_combine(VALUE, VALUE a1, VALUE a2, VALUE len2) {
    return kx_uint2inum(adler32_combine(NUM2ULONG(a1), NUM2ULONG(a2), (z_off_t)NUM2LONG(len2)));
}

VALUE zlib_s_crc32_combine(VALUE, VALUE c1, VALUE c2, VALUE len2) {
    return kx_uint2inum(crc32_combine(NUM2ULONG(c1), NUM2ULONG(c2), (z_off_t)NUM2LONG(len2)));
}

VALUE zlib_s_crc_table(VALUE) {
    const z_crc_t *table = get_crc_table();
    VALUE ary = kx_ary_new_capa(256);
    for (int i = 0; i < 256; i++) kx_ary_push(ary, kx_uint2inum(table[i]));
    return ary;
}

VALUE zlib_s_zlib_version(VALUE) { return kx_tainted_str_new_cstr(zlibVersion()); }

// ---- shared by both stream classes ------------------------------------------------

// A record that already holds a library stream lets go of it before it is
// initialised again, so a repeated initialize leaks nothing.
zstream *fresh_zstream(VALUE self) {
    // unwrap_zstream is used and not get_zstream, because a record that was never initialised is
    // not ready and must still be accepted here.
    zstream *z = unwrap_zstream(self);
    if (z->flags & ZS_READY) {
        z->func->end(&z->stream);
        z->flags = 0;
        z->buf = Qnil;
        z->input = Qnil;
    }
    return z;
}

// Marks the record ready only once the library's init has succeeded. get_zstream and the finalizer
// both go by that flag, so a failed init is neither used nor ended.
void check_init(zstream *z, int status) {
    if (status != Z_OK) raise_zlib_error(status, z->stream.msg);
    z->flags |= ZS_READY;
}

VALUE stream_set_dictionary(VALUE self, VALUE dic, int (*set)(z_streamp, const Bytef *, uInt)) {
    zstream *z = get_zstream(self);
    VALUE src = dic;
    OBJ_INFECT(self, dic);
    kx_string_value(&src);
    // The library takes the length as a uInt, so a longer string would be cut short by the cast
    // below.
    if ((unsigned long)KSTRING_LEN(src) > UINT_MAX) kx_raise(kx_eArgError, "dictionary too long");
    int status = set(&z->stream, reinterpret_cast<const Bytef *>(KSTRING_PTR(src)), (uInt)KSTRING_LEN(src));
    KB_GC_GUARD(src);
    if (status != Z_OK) raise_zlib_error(status, z->stream.msg);
    return dic;
}

// One-shot runs use a record on the stack that the ensure step always ends.
struct one_shot {
    zstream z;
    VALUE src;
};

// Runs whether the body returned or raised, and frees the library state that only this stack
// record refers to. The status of end is ignored, so a failed run still raises its own error.
VALUE one_shot_end(VALUE arg) {
    zstream *z = &reinterpret_cast<one_shot *>(arg)->z;
    z->func->end(&z->stream);
    z->flags = 0;
    return Qnil;
}

// ---- Zlib::Deflate ----------------------------------------------------------------

VALUE deflate_alloc(VALUE klass) { return zstream_new(klass, &deflate_funcs); }

VALUE deflate_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE level, wbits, memlevel, strategy;
    kx_scan_args(argc, argv, "04", &level, &wbits, &memlevel, &strategy);
    zstream *z = fresh_zstream(self);
    // A stream that was in use has lost its flags by now, so if the library refuses these
    // parameters the object stays not ready and later calls raise.
    check_init(z, deflateInit2(&z->stream, int_param(level, Z_DEFAULT_COMPRESSION), Z_DEFLATED,
                               int_param(wbits, MAX_WBITS), int_param(memlevel, 8),
                               int_param(strategy, Z_DEFAULT_STRATEGY)));
    return self;
}

// Duplicates a deflate stream in the middle of its work, with its library state, unread input and
// collected output, so that both can go on separately.
VALUE deflate_initialize_copy(VALUE self, VALUE orig) {
    zstream *z = fresh_zstream(self);
    zstream *src = get_zstream(orig);
    // Both classes share one record type, so the function table is what tells a deflate stream
    // from an inflate stream.
    if (src->func != &deflate_funcs) kx_raise(kx_eTypeError, "wrong argument type %s (expected Zlib::Deflate)", kx_obj_classname(orig));
    int status = deflateCopy(&z->stream, &src->stream);
    if (status != Z_OK) raise_zlib_error(status, nullptr);
    // The copy is its own object: the library copied the source's opaque word.
    z->stream.opaque = reinterpret_cast<voidpf>(self);
    z->input = NIL_P(src->input) ? Qnil : kx_str_dup(src->input);
    z->buf = NIL_P(src->buf) ? Qnil : kx_str_dup(src->buf);
    z->buf_filled = src->buf_filled;
    // ZS_READY arrives with the copied flags, so self counts as ready only after the library state
    // and both strings are in place.
    z->flags = src->flags;
    // deflateCopy also copied next_out, which still points into the source's buffer. Left alone,
    // the copy would write its output there.
    if (NIL_P(z->buf)) {
        z->stream.next_out = nullptr;
        z->stream.avail_out = 0;
    }
    else {
        z->stream.next_out = reinterpret_cast<Bytef *>(KSTRING_PTR(z->buf)) + z->buf_filled;
        z->stream.avail_out = src->stream.avail_out;
    }
    return self;
}

// A nil src means the end of the data: the stream is finished and flush is ignored.
void do_deflate(zstream *z, VALUE src, int flush) {
    if (NIL_P(src)) {
        zstream_run(z, "", 0, Z_FINISH);
        return;
    }
    kx_string_value(&src);
    // Empty input without a flush gives the library nothing to do, so it is not called; with a
    // flush, an empty string still has to push out what is pending.
    if (flush != Z_NO_FLUSH || KSTRING_LEN(src) > 0)
        zstream_run_string(z, src, flush);
    KB_GC_GUARD(src);
}

VALUE deflate_deflate(int argc, const VALUE *argv, VALUE self) {
    zstream *z = get_zstream(self);
    VALUE src, flush;
    kx_scan_args(argc, argv, "11", &src, &flush);
    OBJ_INFECT(self, src);
    do_deflate(z, src, int_param(flush, Z_NO_FLUSH));
    return zstream_detach_buffer(z);
}

// The output stays in the record's buffer for a later call to collect, which leaves self free to
// be returned for chaining.
VALUE deflate_addstr(VALUE self, VALUE src) {
    OBJ_INFECT(self, src);
    do_deflate(get_zstream(self), src, Z_NO_FLUSH);
    return self;
}

VALUE deflate_flush(int argc, const VALUE *argv, VALUE self) {
    zstream *z = get_zstream(self);
    VALUE v_flush;
    kx_scan_args(argc, argv, "01", &v_flush);
    int flush = int_param(v_flush, Z_SYNC_FLUSH);
    // Z_NO_FLUSH skips the library and only hands over the output collected so far.
    if (flush != Z_NO_FLUSH) zstream_run(z, "", 0, flush);
    return zstream_detach_buffer(z);
}

VALUE deflate_params(VALUE self, VALUE v_level, VALUE v_strategy) {
    zstream *z = get_zstream(self);
    int level = int_param(v_level, Z_DEFAULT_COMPRESSION);
    int strategy = int_param(v_strategy, Z_DEFAULT_STRATEGY);
    // The library flushes pending output here and refuses to run without
    // an output position, which a detached buffer leaves behind.
    if (z->stream.avail_out == 0 || !z->stream.next_out) zstream_expand_buffer(z);
    // Each round adds the bytes written to buf_filled before it looks at the status, so flushed
    // output is counted even when the call fails. Z_BUF_ERROR means the room ran out: the buffer
    // grows and the same parameters are tried again.
    for (;;) {
        uInt before = z->stream.avail_out;
        int status = deflateParams(&z->stream, level, strategy);
        z->buf_filled += before - z->stream.avail_out;
        if (status == Z_OK) return Qnil;
        if (status != Z_BUF_ERROR) raise_zlib_error(status, z->stream.msg);
        kx_warning("deflateParams() returned Z_BUF_ERROR");
        zstream_expand_buffer(z);
    }
}

VALUE deflate_set_dictionary(VALUE self, VALUE dic) { return stream_set_dictionary(self, dic, deflateSetDictionary); }

VALUE deflate_run_once(VALUE arg) {
    auto *os = reinterpret_cast<one_shot *>(arg);
    zstream_run_string(&os->z, os->src, Z_FINISH);
    return zstream_detach_buffer(&os->z);
}

VALUE deflate_s_deflate(int argc, const VALUE *argv, VALUE) {
    VALUE src, v_level;
    kx_scan_args(argc, argv, "11", &src, &v_level);
    // Level and source are converted before the library state exists: a raise between check_init
    // and kx_ensure would leave that state with nobody to end it.
    int level = int_param(v_level, Z_DEFAULT_COMPRESSION);
    kx_string_value(&src);
    one_shot os;
    zstream_init(&os.z, &deflate_funcs);
    os.src = src;
    check_init(&os.z, deflateInit(&os.z.stream, level));
    VALUE dst = kx_ensure(deflate_run_once, reinterpret_cast<VALUE>(&os), one_shot_end, reinterpret_cast<VALUE>(&os));
    OBJ_INFECT(dst, src);
    KB_GC_GUARD(src);
    return dst;
}

// ---- Zlib::Inflate ----------------------------------------------------------------

VALUE inflate_alloc(VALUE klass) {
    VALUE obj = zstream_new(klass, &inflate_funcs);
    // The table is made with the object and not in initialize, so added dictionaries outlast a
    // second initialize.
    kx_ivar_set(obj, id_dictionaries, kx_hash_new());
    return obj;
}

VALUE inflate_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE wbits;
    kx_scan_args(argc, argv, "01", &wbits);
    zstream *z = fresh_zstream(self);
    check_init(z, inflateInit2(&z->stream, int_param(wbits, MAX_WBITS)));
    return self;
}

// Files dic under its Adler-32 checksum, the number by which a stream names the dictionary it
// needs. For "abc" the key is 589 * 65536 + 295 = 38600999. run_over looks it up and calls
// set_dictionary without the caller's help.
VALUE inflate_add_dictionary(VALUE self, VALUE dic) {
    VALUE dicts = kx_ivar_get(self, id_dictionaries);
    VALUE checksum = zlib_s_adler32(1, &dic, mZlib);
    kx_hash_aset(dicts, checksum, dic);
    return self;
}

void do_inflate(zstream *z, VALUE src) {
    if (NIL_P(src)) {
        // Nil ends the input: under Z_FINISH a stream that is still incomplete raises a buffer
        // error instead of waiting for more.
        zstream_run(z, "", 0, Z_FINISH);
        return;
    }
    kx_string_value(&src);
    if (KSTRING_LEN(src) > 0 || z->stream.avail_in > 0)
        zstream_run_string(z, src, Z_SYNC_FLUSH);
    KB_GC_GUARD(src);
}

void append_string(zstream *z, VALUE src) {
    kx_string_value(&src);
    zstream_append_buffer(z, KSTRING_PTR(src), KSTRING_LEN(src));
    KB_GC_GUARD(src);
}

// Bytes behind the end of the compressed stream are not decompressed but kept in the output
// buffer. Without a block, for a stream followed by "xyz", the call that reaches the end returns
// the data alone, and a later inflate(nil) returns "xyz".
VALUE inflate_inflate(VALUE self, VALUE src) {
    zstream *z = get_zstream(self);
    OBJ_INFECT(self, src);
    if (z->flags & ZS_FINISHED) {
        if (NIL_P(src)) return zstream_detach_buffer(z);
        append_string(z, src);
        VALUE dst = kx_str_new(nullptr, 0);
        OBJ_INFECT(dst, self);
        return dst;
    }
    do_inflate(z, src);
    VALUE dst = zstream_detach_buffer(z);
    // Detaching first keeps the leftover input out of dst; the other way round, it would be glued
    // to the decompressed data.
    if (z->flags & ZS_FINISHED) zstream_passthrough_input(z);
    return dst;
}

VALUE inflate_addstr(VALUE self, VALUE src) {
    zstream *z = get_zstream(self);
    OBJ_INFECT(self, src);
    if (z->flags & ZS_FINISHED) {
        if (!NIL_P(src)) append_string(z, src);
        return self;
    }
    do_inflate(z, src);
    if (z->flags & ZS_FINISHED) zstream_passthrough_input(z);
    return self;
}

// True means a flush point was found and the bytes behind it are now pending input, so the next
// run goes on from there. False means the input held none.
VALUE inflate_sync(VALUE self, VALUE src) {
    zstream *z = get_zstream(self);
    OBJ_INFECT(self, src);
    kx_string_value(&src);
    bool found = zstream_sync(z, KSTRING_PTR(src), KSTRING_LEN(src));
    KB_GC_GUARD(src);
    return found ? Qtrue : Qfalse;
}

VALUE inflate_sync_point_p(VALUE self) {
    zstream *z = get_zstream(self);
    int status = inflateSyncPoint(&z->stream);
    if (status == 1) return Qtrue;
    if (status == 0) return Qfalse;
    raise_zlib_error(status, z->stream.msg);
}

VALUE inflate_set_dictionary(VALUE self, VALUE dic) { return stream_set_dictionary(self, dic, inflateSetDictionary); }

VALUE inflate_run_once(VALUE arg) {
    auto *os = reinterpret_cast<one_shot *>(arg);
    zstream_run_string(&os->z, os->src, Z_SYNC_FLUSH);
    // The first run stops without complaint when the input runs out; this one, with Z_FINISH,
    // raises a buffer error if the end of the stream was not reached.
    zstream_run(&os->z, "", 0, Z_FINISH);
    return zstream_detach_buffer(&os->z);
}

VALUE inflate_s_inflate(VALUE, VALUE src) {
    kx_string_value(&src);
    one_shot os;
    zstream_init(&os.z, &inflate_funcs);
    os.src = src;
    check_init(&os.z, inflateInit(&os.z.stream));
    VALUE dst = kx_ensure(inflate_run_once, reinterpret_cast<VALUE>(&os), one_shot_end, reinterpret_cast<VALUE>(&os));
    OBJ_INFECT(dst, src);
    KB_GC_GUARD(src);
    return dst;
}

// ---- registration -----------------------------------------------------------------

VALUE define_error(const char *name, VALUE super) { return kx_define_class_under(mZlib, name, super); }

// ASCII and TEXT are two names for one value, OS_CODE repeats OS_UNIX, and DEF_MEM_LEVEL is the
// same 8 that deflate_initialize hands to int_param for memlevel.
void define_int_constants() {
    static const struct {
        const char *name;
        int value;
    } constants[] = {
        {"BINARY", Z_BINARY}, {"ASCII", Z_TEXT}, {"TEXT", Z_TEXT}, {"UNKNOWN", Z_UNKNOWN},
        {"NO_COMPRESSION", Z_NO_COMPRESSION}, {"BEST_SPEED", Z_BEST_SPEED},
        {"BEST_COMPRESSION", Z_BEST_COMPRESSION}, {"DEFAULT_COMPRESSION", Z_DEFAULT_COMPRESSION},
        {"FILTERED", Z_FILTERED}, {"HUFFMAN_ONLY", Z_HUFFMAN_ONLY}, {"RLE", Z_RLE}, {"FIXED", Z_FIXED},
        {"DEFAULT_STRATEGY", Z_DEFAULT_STRATEGY}, {"MAX_WBITS", MAX_WBITS}, {"DEF_MEM_LEVEL", 8},
        {"MAX_MEM_LEVEL", MAX_MEM_LEVEL}, {"NO_FLUSH", Z_NO_FLUSH}, {"SYNC_FLUSH", Z_SYNC_FLUSH},
        {"FULL_FLUSH", Z_FULL_FLUSH}, {"FINISH", Z_FINISH},
        {"OS_CODE", 3}, {"OS_MSDOS", 0}, {"OS_AMIGA", 1}, {"OS_VMS", 2}, {"OS_UNIX", 3},
        {"OS_VMCMS", 4}, {"OS_ATARI", 5}, {"OS_OS2", 6}, {"OS_MACOS", 7}, {"OS_ZSYSTEM", 8},
        {"OS_CPM", 9}, {"OS_TOPS20", 10}, {"OS_WIN32", 11}, {"OS_QDOS", 12}, {"OS_RISCOS", 13},
        {"OS_UNKNOWN", 255},
    };
    for (const auto &c : constants) kx_define_const(mZlib, c.name, INT2FIX(c.value));
}

}  // namespace

}  // namespace zlibext

using namespace zlibext;

// The order of the steps matters: mZlib is the parent of every definition below, and cZError must
// exist before the error classes that take it as superclass.
extern "C" KX_EXPORT void Init_zlib(void) {
    mZlib = kx_define_module("Zlib");
    kx_gc_register_address(&mZlib);
    // Interned before an Inflate can be allocated, because inflate_alloc stores the dictionary
    // table under this id.
    id_dictionaries = kx_intern("@dictionaries");

    VALUE *errors[] = {&cZError, &cStreamEnd, &cNeedDict, &cDataError, &cStreamError, &cMemError, &cBufError, &cVersionError};
    for (VALUE *e : errors) kx_gc_register_address(e);
    cZError = define_error("Error", kx_eStandardError);
    cStreamEnd = define_error("StreamEnd", cZError);
    cNeedDict = define_error("NeedDict", cZError);
    cDataError = define_error("DataError", cZError);
    cStreamError = define_error("StreamError", cZError);
    cMemError = define_error("MemError", cZError);
    cBufError = define_error("BufError", cZError);
    cVersionError = define_error("VersionError", cZError);

    static const kx_method_def module_functions[] = {
        {"zlib_version", KX_METHOD_FUNC(zlib_s_zlib_version), 0},
        {"adler32", KX_METHOD_FUNC(zlib_s_adler32), -1},
        {"adler32_combine", KX_METHOD_FUNC(zlib_s_adler32_combine), 3},
        {"crc32", KX_METHOD_FUNC(zlib_s_crc32), -1},
        {"crc32_combine", KX_METHOD_FUNC(zlib_s_crc32_combine), 3},
        {"crc_table", KX_METHOD_FUNC(zlib_s_crc_table), 0},
    };
    kx_define_module_functions(mZlib, module_functions, std::size(module_functions));
    kx_define_const(mZlib, "VERSION", kx_str_new_cstr("0.6.0"));
    kx_define_const(mZlib, "ZLIB_VERSION", kx_str_new_cstr(ZLIB_VERSION));

    // cDeflate and cInflate name cZStream as their superclass, so it has to be set by this point.
    init_zstream_methods(mZlib);

    kx_gc_register_address(&cDeflate);
    cDeflate = kx_define_class_under(mZlib, "Deflate", cZStream);
    kx_define_singleton_method(cDeflate, "deflate", KX_METHOD_FUNC(deflate_s_deflate), -1);
    // One function serves both Zlib::Deflate.deflate and Zlib.deflate, as it never looks at its
    // receiver.
    kx_define_singleton_method(mZlib, "deflate", KX_METHOD_FUNC(deflate_s_deflate), -1);
    kx_define_alloc_func(cDeflate, deflate_alloc);
    static const kx_method_def deflate_methods[] = {
        {"initialize", KX_METHOD_FUNC(deflate_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(deflate_initialize_copy), 1},
        {"deflate", KX_METHOD_FUNC(deflate_deflate), -1},
        {"<<", KX_METHOD_FUNC(deflate_addstr), 1},
        {"flush", KX_METHOD_FUNC(deflate_flush), -1},
        {"params", KX_METHOD_FUNC(deflate_params), 2},
        {"set_dictionary", KX_METHOD_FUNC(deflate_set_dictionary), 1},
    };
    kx_define_methods(cDeflate, deflate_methods, std::size(deflate_methods));

    kx_gc_register_address(&cInflate);
    cInflate = kx_define_class_under(mZlib, "Inflate", cZStream);
    kx_define_singleton_method(cInflate, "inflate", KX_METHOD_FUNC(inflate_s_inflate), 1);
    kx_define_singleton_method(mZlib, "inflate", KX_METHOD_FUNC(inflate_s_inflate), 1);
    // Inflate needs its own allocator: it selects the inflate functions and also creates the
    // dictionary table.
    kx_define_alloc_func(cInflate, inflate_alloc);
    static const kx_method_def inflate_methods[] = {
        {"initialize", KX_METHOD_FUNC(inflate_initialize), -1},
        {"add_dictionary", KX_METHOD_FUNC(inflate_add_dictionary), 1},
        {"inflate", KX_METHOD_FUNC(inflate_inflate), 1},
        {"<<", KX_METHOD_FUNC(inflate_addstr), 1},
        {"sync", KX_METHOD_FUNC(inflate_sync), 1},
        {"sync_point?", KX_METHOD_FUNC(inflate_sync_point_p), 0},
        {"set_dictionary", KX_METHOD_FUNC(inflate_set_dictionary), 1},
    };
    kx_define_methods(cInflate, inflate_methods, std::size(inflate_methods));

    define_int_constants();

    init_gzfile(mZlib);
    init_gzip_writer(mZlib);
    init_gzip_reader(mZlib);
}
