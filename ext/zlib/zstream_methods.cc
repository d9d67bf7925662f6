// The script methods of the abstract Zlib::ZStream.
#include <climits>
#include <iterator>

#include "zstream.h"

namespace zlibext {

namespace {

// Lets scripts inspect and drive a zlib stream through the methods of the abstract ZStream class.
// Each method first fetches the receiver's record: get_zstream raises when the stream is not
// ready, while unwrap_zstream checks only the kind of object, so avail_in, avail_out, closed? and
// the two flush_next methods also work on an ended stream. The zstream_* operations then do the
// work, and init_zstream_methods binds the functions to their script names.
VALUE zs_avail_out(VALUE self) { return kx_uint2inum(unwrap_zstream(self)->stream.avail_out); }

VALUE zs_set_avail_out(VALUE self, VALUE size) {
    zstream *z = get_zstream(self);
    kx_check_type(size, T_FIXNUM);
    long n = FIX2LONG(size);
    // zlib keeps avail_out in an unsigned int, so a larger value could not be stored there whole.
    if (n < 0 || n > (long)UINT_MAX) kx_raise(kx_eRangeError, "avail_out %ld out of range", n);
    zstream_expand_buffer_into(z, (unsigned long)n);
    return size;
}

VALUE zs_avail_in(VALUE self) {
    zstream *z = unwrap_zstream(self);
    return LONG2FIX(NIL_P(z->input) ? 0 : KSTRING_LEN(z->input));
}

VALUE zs_total_in(VALUE self) { return kx_uint2inum(get_zstream(self)->stream.total_in); }
VALUE zs_total_out(VALUE self) { return kx_uint2inum(get_zstream(self)->stream.total_out); }
VALUE zs_data_type(VALUE self) { return INT2FIX(get_zstream(self)->stream.data_type); }
VALUE zs_adler(VALUE self) { return kx_uint2inum(get_zstream(self)->stream.adler); }
VALUE zs_finished_p(VALUE self) { return (get_zstream(self)->flags & ZS_FINISHED) ? Qtrue : Qfalse; }
VALUE zs_closed_p(VALUE self) { return (unwrap_zstream(self)->flags & ZS_READY) ? Qfalse : Qtrue; }
VALUE zs_end(VALUE self) { return zstream_end(get_zstream(self)); }

VALUE zs_reset(VALUE self) {
    zstream_reset(get_zstream(self));
    return Qnil;
}

VALUE zs_finish(VALUE self) {
    zstream *z = get_zstream(self);
    // An empty run with Z_FINISH tells zlib that no more input follows, so the output it still
    // holds reaches the buffer. It must come before the detach, which hands that buffer over.
    zstream_run(z, "", 0, Z_FINISH);
    return zstream_detach_buffer(z);
}

VALUE zs_flush_next_in(VALUE self) {
    VALUE dst = zstream_detach_input(unwrap_zstream(self));
    OBJ_INFECT(dst, self);
    return dst;
}

VALUE zs_flush_next_out(VALUE self) { return zstream_detach_buffer(unwrap_zstream(self)); }

}  // namespace

void init_zstream_methods(VALUE mZlib) {
    cZStream = kx_define_class_under(mZlib, "ZStream", kx_cObject);
    kx_gc_register_address(&cZStream);
    // Without an allocator scripts cannot create a bare ZStream, which would have no function
    // table to run.
    kx_undef_alloc_func(cZStream);
    static const kx_method_def methods[] = {
        {"avail_out", KX_METHOD_FUNC(zs_avail_out), 0},
        {"avail_out=", KX_METHOD_FUNC(zs_set_avail_out), 1},
        {"avail_in", KX_METHOD_FUNC(zs_avail_in), 0},
        {"total_in", KX_METHOD_FUNC(zs_total_in), 0},
        {"total_out", KX_METHOD_FUNC(zs_total_out), 0},
        {"data_type", KX_METHOD_FUNC(zs_data_type), 0},
        {"adler", KX_METHOD_FUNC(zs_adler), 0},
        {"finished?", KX_METHOD_FUNC(zs_finished_p), 0},
        {"stream_end?", KX_METHOD_FUNC(zs_finished_p), 0},
        {"closed?", KX_METHOD_FUNC(zs_closed_p), 0},
        {"ended?", KX_METHOD_FUNC(zs_closed_p), 0},
        {"close", KX_METHOD_FUNC(zs_end), 0},
        {"end", KX_METHOD_FUNC(zs_end), 0},
        {"reset", KX_METHOD_FUNC(zs_reset), 0},
        {"finish", KX_METHOD_FUNC(zs_finish), 0},
        {"flush_next_in", KX_METHOD_FUNC(zs_flush_next_in), 0},
        {"flush_next_out", KX_METHOD_FUNC(zs_flush_next_out), 0},
    };
    kx_define_methods(cZStream, methods, std::size(methods));
}

}  // namespace zlibext
