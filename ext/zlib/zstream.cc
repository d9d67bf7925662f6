// The stream record: its output buffer, its pending input and the run loop
// that feeds the library outside the interpreter lock.
#include "zstream.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace zlibext {

// The entries are reset, end and run, in that order. The address of a table also tells the kind of
// stream: run_body and deflate_initialize_copy compare it.
const zstream_funcs deflate_funcs = {deflateReset, deflateEnd, deflate};
const zstream_funcs inflate_funcs = {inflateReset, inflateEnd, inflate};

namespace {

constexpr unsigned long kChunk = 16384;
constexpr unsigned long kFirstBuffer = 1024;
constexpr unsigned long kMinGrowth = 2048;

// A string without a class belongs to the record, which writes to it in place; reveal must be
// called before it is handed to a block or a caller.
inline void hide(VALUE str) { KBASIC(str)->klass = 0; }
inline void reveal(VALUE str) { KBASIC(str)->klass = kx_cString; }

// The library's allocations come from the interpreter heap.  They may be
// asked for outside the lock, so the lock is taken for them, and a failed
// allocation becomes the library's memory error instead of a raise through it.
struct alloc_request {
    size_t size;
    void *result;
};

VALUE alloc_body(VALUE arg) {
    auto *req = reinterpret_cast<alloc_request *>(arg);
    req->result = kestrin_xmalloc(req->size);
    return Qnil;
}

// kx_protect catches the raise, since a jump through the library's frames would leave its state
// half built. The null result tells the library that the allocation failed, and the error info is
// cleared because the status code reports the failure from here on.
void *alloc_with_lock(void *arg) {
    int state = 0;
    kx_protect(alloc_body, reinterpret_cast<VALUE>(arg), &state);
    if (state) {
        reinterpret_cast<alloc_request *>(arg)->result = nullptr;
        kx_set_errinfo(Qnil);
    }
    return nullptr;
}

voidpf zlib_alloc(voidpf, uInt items, uInt size) {
    // The product is computed in size_t: 65536 items of 65536 bytes are 4294967296, which would
    // wrap to 0 in a 32-bit uInt.
    alloc_request req = {(size_t)items * size, nullptr};
    kx_thread_call_with_gvl(alloc_with_lock, &req);
    return req.result;
}

void zlib_free(voidpf, voidpf ptr) { kestrin_xfree(ptr); }

void zstream_mark(void *p) {
    auto *z = static_cast<zstream *>(p);
    if (!z) return;  // the record's own allocation failed
    kx_gc_mark(z->buf);
    kx_gc_mark(z->input);
}

void zstream_free(void *p) {
    auto *z = static_cast<zstream *>(p);
    if (!z) return;
    zstream_end_in_finalizer(z);
    kestrin_xfree(z);
}

}  // namespace

void zstream_finalizer_note(const char *text) { std::fprintf(stderr, "zlib(finalizer): %s\n", text); }

// A finalizer has no caller to raise to, so a bad status only goes to stderr. Z_DATA_ERROR from
// deflateEnd means the stream was dropped in the middle of its data.
void zstream_end_in_finalizer(zstream *z) {
    if (!(z->flags & ZS_READY)) return;
    int status = z->func->end(&z->stream);
    if (status == Z_STREAM_ERROR) zstream_finalizer_note("the stream state was inconsistent.");
    else if (status == Z_DATA_ERROR) zstream_finalizer_note("the stream was freed prematurely.");
}

// Leaves the record without ZS_READY; the library's own init and check_init must follow. The
// allocator hooks have to be set by then, since that init already allocates.
void zstream_init(zstream *z, const zstream_funcs *func) {
    z->flags = 0;
    z->buf = Qnil;
    z->buf_filled = 0;
    z->buf_head = 0;
    z->input = Qnil;
    z->stream.zalloc = zlib_alloc;
    z->stream.zfree = zlib_free;
    z->stream.opaque = nullptr;
    z->stream.msg = nullptr;
    z->stream.next_in = nullptr;
    z->stream.avail_in = 0;
    z->stream.next_out = nullptr;
    z->stream.avail_out = 0;
    z->func = func;
    z->drop_taken = nullptr;
}

VALUE zstream_new(VALUE klass, const zstream_funcs *func) {
    // The object comes first, with a null pointer: if the record's allocation raises, nothing
    // leaks, and mark and free accept the null. DATA_PTR is set only once the record is filled in,
    // so the collector cannot meet a half-made one.
    VALUE obj = kx_data_object_alloc(klass, nullptr, zstream_mark, zstream_free);
    auto *z = static_cast<zstream *>(kestrin_xcalloc(1, sizeof(zstream)));
    zstream_init(z, func);
    z->stream.opaque = reinterpret_cast<voidpf>(obj);
    DATA_PTR(obj) = z;
    return obj;
}

zstream *unwrap_zstream(VALUE obj) {
    kx_check_type(obj, T_DATA);
    // T_DATA covers wrapped C data of other kinds too, so the free function serves as the type
    // mark; without this test a foreign pointer would be read as a zstream.
    if (KDATA(obj)->dfree != zstream_free || !DATA_PTR(obj))
        kx_raise(kx_eTypeError, "wrong argument type %s (expected Zlib::ZStream)", kx_obj_classname(obj));
    return static_cast<zstream *>(DATA_PTR(obj));
}

zstream *get_zstream(VALUE obj) {
    zstream *z = unwrap_zstream(obj);
    if (!(z->flags & ZS_READY)) kx_raise(cZError, "stream is not ready");
    return z;
}

// Never returns. A null message falls back on the library's text for the status, and codes outside
// the list become a plain cZError that shows the number.
void raise_zlib_error(int status, const char *message) {
    if (!message) message = zError(status);
    VALUE klass;
    switch (status) {
    case Z_STREAM_END: klass = cStreamEnd; break;
    case Z_NEED_DICT: klass = cNeedDict; break;
    case Z_ERRNO: kx_sys_fail(message);
    case Z_STREAM_ERROR: klass = cStreamError; break;
    case Z_DATA_ERROR: klass = cDataError; break;
    case Z_MEM_ERROR: klass = cMemError; break;
    case Z_BUF_ERROR: klass = cBufError; break;
    case Z_VERSION_ERROR: klass = cVersionError; break;
    default: {
        char text[1024];
        kestrin_snprintf(text, sizeof text, "unknown zlib error %d: %s", status, message);
        kx_exc_raise(kx_exc_new2(cZError, text));
    }
    }
    kx_exc_raise(kx_exc_new2(klass, message));
}

// ---- output buffer ------------------------------------------------------------

void zstream_settle_buffer(zstream *z) {
    // buf_head counts the bytes at the front already taken by zstream_shift_buffer. Closing that
    // gap makes buf_filled alone the offset of the next free byte, which the code that writes to
    // or grows the buffer relies on.
    if (z->buf_head == 0) return;
    if (z->drop_taken) z->drop_taken(z);
    char *p = KSTRING_PTR(z->buf);
    std::memmove(p, p + z->buf_head, (size_t)z->buf_filled);
    z->buf_head = 0;
    z->stream.next_out = reinterpret_cast<Bytef *>(p) + z->buf_filled;
    z->stream.avail_out = (uInt)std::min(KSTRING_LEN(z->buf) - z->buf_filled, (long)kChunk);
}

void zstream_expand_buffer_into(zstream *z, unsigned long size) {
    zstream_settle_buffer(z);
    if (NIL_P(z->buf)) {
        z->buf = kx_str_new(nullptr, (long)size);
        hide(z->buf);
        z->buf_filled = 0;
    }
    else if (z->stream.avail_out != size) {
        // Skipped when avail_out already equals size, as the string is then long enough. A resize
        // may move the bytes, so next_out is worked out again below.
        kx_str_resize(z->buf, z->buf_filled + (long)size);
    }
    z->stream.next_out = reinterpret_cast<Bytef *>(KSTRING_PTR(z->buf)) + z->buf_filled;
    z->stream.avail_out = (uInt)size;
}

namespace {

bool block_mode(const zstream *z) { return !(z->flags & ZS_GZFILE) && kx_block_given_p(); }

VALUE yield_body(VALUE str) { return kx_yield(str); }

// Grows the buffer by half of what it holds, at least kMinGrowth bytes, and
// offers at most kChunk bytes of room to one library call.
void grow_buffer(zstream *z) {
    long room = KSTRING_LEN(z->buf) - z->buf_filled;
    if (room >= (long)kChunk) {
        z->stream.avail_out = kChunk;
    }
    else {
        // With 1024 bytes filled, half is 512, so 2048 are added; with 40000 filled, 20000 are
        // added and 16384 of them offered at once. Growing in proportion keeps resizes few for
        // large outputs.
        long inc = std::max(z->buf_filled / 2, (long)kMinGrowth);
        kx_str_resize(z->buf, z->buf_filled + inc);
        z->stream.avail_out = (uInt)std::min(inc, (long)kChunk);
    }
    z->stream.next_out = reinterpret_cast<Bytef *>(KSTRING_PTR(z->buf)) + z->buf_filled;
}

}  // namespace

// Makes output room for the library. Without a block the buffer grows; with one it is filled up to
// kChunk, then yielded and replaced. After the first 1024 bytes, 16384 - 1024 = 15360 more are
// offered before the first yield.
void zstream_expand_buffer(zstream *z) {
    zstream_settle_buffer(z);
    if (NIL_P(z->buf)) {
        zstream_expand_buffer_into(z, kFirstBuffer);
        return;
    }
    if (block_mode(z)) {
        if (z->buf_filled >= (long)kChunk) {
            VALUE chunk = z->buf;
            kx_str_resize(chunk, z->buf_filled);
            reveal(chunk);
            OBJ_INFECT(chunk, zstream_object(z));
            z->buf = Qnil;
            int state = 0;
            kx_protect(yield_body, chunk, &state);
            zstream_expand_buffer_into(z, kChunk);
            // A raise or break in the block is passed on only now, when the record has a buffer to
            // write to again.
            if (state) kx_jump_tag(state);
        }
        else {
            zstream_expand_buffer_into(z, kChunk - (unsigned long)z->buf_filled);
        }
        return;
    }
    grow_buffer(z);
}

// Adds bytes that did not come from the library, such as input left behind the stream's end.
// next_out and avail_out have to move along, or the next library call would overwrite them.
void zstream_append_buffer(zstream *z, const char *bytes, long len) {
    zstream_settle_buffer(z);
    if (NIL_P(z->buf)) {
        z->buf = kx_str_buf_new(len);
        kx_str_buf_cat(z->buf, bytes, len);
        hide(z->buf);
        z->buf_filled = len;
        z->stream.next_out = reinterpret_cast<Bytef *>(KSTRING_PTR(z->buf)) + len;
        z->stream.avail_out = 0;
        return;
    }
    if (KSTRING_LEN(z->buf) < z->buf_filled + len) {
        kx_str_resize(z->buf, z->buf_filled + len);
        z->stream.avail_out = 0;
    }
    else {
        z->stream.avail_out = z->stream.avail_out < (uInt)len ? 0 : z->stream.avail_out - (uInt)len;
    }
    std::memcpy(KSTRING_PTR(z->buf) + z->buf_filled, bytes, (size_t)len);
    z->buf_filled += len;
    z->stream.next_out = reinterpret_cast<Bytef *>(KSTRING_PTR(z->buf)) + z->buf_filled;
}

// Hands over the string itself without copying, and empties the record before any yield. With a
// block, output stays buffered until the stream is finished; then the last piece is yielded and
// nil returned.
VALUE zstream_detach_buffer(zstream *z) {
    zstream_settle_buffer(z);
    bool block = block_mode(z);
    if (!(z->flags & ZS_FINISHED) && block) return Qnil;
    VALUE dst;
    if (NIL_P(z->buf)) {
        dst = kx_str_new(nullptr, 0);
    }
    else {
        dst = z->buf;
        kx_str_resize(dst, z->buf_filled);
        reveal(dst);
    }
    OBJ_INFECT(dst, zstream_object(z));
    z->buf = Qnil;
    z->buf_filled = 0;
    z->stream.next_out = nullptr;
    z->stream.avail_out = 0;
    if (block) {
        kx_yield(dst);
        return Qnil;
    }
    return dst;
}

// Copies out the first n bytes and only moves buf_head, so many small reads do not each shift the
// rest. From a settled buffer of 100 bytes, n = 30 leaves buf_head 30 and buf_filled 70; the next
// settle moves those 70 down.
VALUE zstream_shift_buffer(zstream *z, long n, kx_encoding *enc) {
    if (n >= z->buf_filled) return zstream_detach_buffer(z);
    VALUE dst = kx_enc_str_new(zstream_buffered(z), n, enc);
    z->buf_head += n;
    z->buf_filled -= n;
    return dst;
}

// Puts the bytes in front of the unread output, so they are the next to be read.
void zstream_buffer_ungets(zstream *z, const char *bytes, long n) {
    zstream_settle_buffer(z);
    if (NIL_P(z->buf)) {
        zstream_expand_buffer_into(z, (unsigned long)n);
    }
    else if (KSTRING_LEN(z->buf) - z->buf_filled < n) {
        kx_str_resize(z->buf, z->buf_filled + n);
    }
    char *p = KSTRING_PTR(z->buf);
    std::memmove(p + n, p, (size_t)z->buf_filled);
    std::memcpy(p, bytes, (size_t)n);
    z->buf_filled += n;
    z->stream.next_out = reinterpret_cast<Bytef *>(p) + z->buf_filled;
    z->stream.avail_out = (uInt)std::min(KSTRING_LEN(z->buf) - z->buf_filled, (long)kChunk);
}

// ---- pending input --------------------------------------------------------------

void zstream_append_input(zstream *z, const char *bytes, long len) {
    // Returning early keeps input nil when nothing is pending, which is what zstream_run tests
    // for.
    if (len <= 0) return;
    if (NIL_P(z->input)) {
        z->input = kx_str_buf_new(len);
        hide(z->input);
    }
    kx_str_buf_cat(z->input, bytes, len);
}

void zstream_discard_input(zstream *z, long n) {
    if (NIL_P(z->input) || KSTRING_LEN(z->input) <= n) {
        z->input = Qnil;
        return;
    }
    char *p = KSTRING_PTR(z->input);
    std::memmove(p, p + n, (size_t)(KSTRING_LEN(z->input) - n));
    kx_str_resize(z->input, KSTRING_LEN(z->input) - n);
}

void zstream_passthrough_input(zstream *z) {
    if (NIL_P(z->input)) return;
    VALUE input = z->input;
    zstream_append_buffer(z, KSTRING_PTR(input), KSTRING_LEN(input));
    KB_GC_GUARD(input);
    z->input = Qnil;
}

VALUE zstream_detach_input(zstream *z) {
    VALUE dst = z->input;
    if (NIL_P(dst)) {
        dst = kx_str_new(nullptr, 0);
    }
    else {
        reveal(dst);
    }
    z->input = Qnil;
    return dst;
}

// ---- lifecycle ------------------------------------------------------------------

void zstream_reset(zstream *z) {
    int status = z->func->reset(&z->stream);
    if (status != Z_OK) raise_zlib_error(status, z->stream.msg);
    if (z->buf_head > 0 && z->drop_taken) z->drop_taken(z);
    z->flags = ZS_READY;
    z->buf = Qnil;
    z->buf_filled = 0;
    z->buf_head = 0;
    z->stream.next_out = nullptr;
    z->stream.avail_out = 0;
    z->input = Qnil;
}

VALUE zstream_end(zstream *z) {
    if (!(z->flags & ZS_READY)) {
        kx_warning("attempt to close uninitialized zstream; ignored.");
        return Qnil;
    }
    // Ending a deflate stream in the middle of its data gives Z_DATA_ERROR; the reset takes it
    // back to its start first.
    if (z->flags & ZS_IN_STREAM) {
        kx_warn("attempt to close unfinished zstream; reset forced.");
        zstream_reset(z);
    }
    z->input = Qnil;
    int status = z->func->end(&z->stream);
    // Cleared before the status is checked, so that the raise below cannot lead to a second end on
    // freed state.
    z->flags = 0;
    if (status != Z_OK) raise_zlib_error(status, z->stream.msg);
    return Qnil;
}

// ---- the run loop ---------------------------------------------------------------

namespace {

// One run's state.  The input is fed to the library in uInt-sized slices:
// rest/rest_len are the bytes after the slice in avail_in.
struct run_args {
    zstream *z;
    int flush;
    volatile int interrupt;
    int jump_state;
    // Worked out by run_over beforehand, since asking for a block needs the interpreter and
    // run_body runs without its lock.
    bool stream_output;
    const Bytef *rest;
    size_t rest_len;
};

// With 5368709120 bytes left, a 32-bit uInt allows 4294967295 in the first slice and leaves
// 1073741825 for the second.
void feed_next_slice(run_args *a) {
    size_t n = std::min(a->rest_len, (size_t)UINT_MAX);
    a->z->stream.next_in = const_cast<Bytef *>(a->rest);
    a->z->stream.avail_in = (uInt)n;
    a->rest += n;
    a->rest_len -= n;
}

struct expand_request {
    zstream *z;
    int state;
};

VALUE expand_body(VALUE arg) {
    zstream_expand_buffer(reinterpret_cast<zstream *>(arg));
    return Qnil;
}

void *expand_with_lock(void *arg) {
    auto *req = static_cast<expand_request *>(arg);
    // A block may raise or break out of the yield. The jump is caught here and carried back as a
    // state, because it must not cross the frames of run_body, which runs without the lock.
    kx_protect(expand_body, reinterpret_cast<VALUE>(req->z), &req->state);
    return nullptr;
}

// Calls the library in a loop without the interpreter lock. It needs a settled buffer with
// avail_out above zero, which run_over sees to. Statuses such as Z_NEED_DICT end the loop and are
// left for run_over to judge.
void *run_body(void *arg) {
    auto *a = static_cast<run_args *>(arg);
    zstream *z = a->z;
    intptr_t status = Z_OK;
    while (!a->interrupt) {
        if (z->stream.avail_in == 0 && a->rest_len > 0) feed_next_slice(a);
        // A finishing flush may only be given once the last input is in.
        int flush = a->rest_len > 0 ? Z_NO_FLUSH : a->flush;
        uInt before = z->stream.avail_out;
        status = z->func->run(&z->stream, flush);
        z->buf_filled += before - z->stream.avail_out;
        if (status == Z_STREAM_END) {
            z->flags &= ~ZS_IN_STREAM;
            z->flags |= ZS_FINISHED;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        bool more_input = a->rest_len > 0;
        if (z->stream.avail_out > 0 && !more_input) {
            z->flags |= ZS_IN_STREAM;
            break;
        }
        // Inflate stops here even with its output full; deflate must go round again, because it
        // may still hold compressed bytes after taking all its input.
        if (z->stream.avail_in == 0 && z->func == &inflate_funcs && !more_input) {
            z->flags |= ZS_IN_STREAM;
            break;
        }
        if (z->stream.avail_out > 0) continue;
        // Output room is full: grow it (or hand a chunk to the block) with
        // the lock taken again; room already there needs no interpreter.
        int state = 0;
        // For 100000 filled bytes grow_buffer adds 50000, enough for three pieces of 16384 before
        // only 848 remain, so the lock is taken once for three library calls.
        if (!a->stream_output && KSTRING_LEN(z->buf) - z->buf_filled >= (long)kChunk) {
            z->stream.next_out = reinterpret_cast<Bytef *>(KSTRING_PTR(z->buf)) + z->buf_filled;
            z->stream.avail_out = kChunk;
        }
        else {
            expand_request req = {z, 0};
            kx_thread_call_with_gvl(expand_with_lock, &req);
            state = req.state;
        }
        if (state) {
            status = Z_OK;
            a->jump_state = state;
            break;
        }
    }
    return reinterpret_cast<void *>(status);
}

// Only sets the flag that run_body tests between library calls; a call already under way is not
// cut short.
void run_unblock(void *arg) { static_cast<run_args *>(arg)->interrupt = 1; }

struct call_request {
    run_args *args;
    int status;
};

VALUE call_body(VALUE arg) {
    auto *req = reinterpret_cast<call_request *>(arg);
    req->status = (int)reinterpret_cast<intptr_t>(
        kx_thread_call_without_gvl(run_body, req->args, run_unblock, req->args));
    return Qnil;
}

// Saves what the library has not consumed as the pending input.
void save_unconsumed(run_args *a) {
    zstream *z = a->z;
    // rest starts right behind the current slice, so next_in with both lengths added covers
    // everything unread.
    size_t left = z->stream.avail_in + a->rest_len;
    const char *from = reinterpret_cast<const char *>(z->stream.next_in);
    while (left > 0) {
        long n = (long)std::min(left, (size_t)LONG_MAX);
        zstream_append_input(z, from, n);
        from += n;
        left -= (size_t)n;
    }
    z->stream.avail_in = 0;
    a->rest_len = 0;
}

// Runs the library over the bytes of guard (nil: no input), which nothing
// else can write while the run lasts.
void run_over(zstream *z, VALUE guard, int flush) {
    static const Bytef empty[1] = {0};
    zstream_settle_buffer(z);
    run_args args = {z, flush, 0, 0, block_mode(z), nullptr, 0};
    if (NIL_P(guard)) {
        z->stream.next_in = const_cast<Bytef *>(empty);
        z->stream.avail_in = 0;
    }
    else {
        args.rest = reinterpret_cast<const Bytef *>(KSTRING_PTR(guard));
        args.rest_len = (size_t)KSTRING_LEN(guard);
        z->stream.avail_in = 0;
        feed_next_slice(&args);
    }
    // The record lets go of its input for the run, so that a block called
    // meanwhile cannot move the bytes the library is reading.
    z->input = Qnil;
    if (z->stream.avail_out == 0) zstream_expand_buffer(z);

    int status;
    for (;;) {
        call_request req = {&args, Z_OK};
        int interrupt_state = 0;
        kx_protect(call_body, reinterpret_cast<VALUE>(&req), &interrupt_state);
        status = req.status;
        if (interrupt_state) {
            // The unread bytes lie in guard, so they are copied to the pending input before the
            // jump leaves this frame.
            save_unconsumed(&args);
            KB_GC_GUARD(guard);
            kx_jump_tag(interrupt_state);
        }
        // With room left and no finish asked, a buffer error only says no
        // progress was possible, as for a second flush in a row.
        if (flush != Z_FINISH && status == Z_BUF_ERROR && z->stream.avail_out > 0) {
            z->flags |= ZS_IN_STREAM;
            status = Z_OK;
        }
        if (status == Z_OK || status == Z_STREAM_END || args.jump_state) break;
        if (status == Z_NEED_DICT) {
            VALUE self = zstream_object(z);
            if (NIL_P(self)) break;
            // inflate names the dictionary it wants by its checksum in adler. A stream without an
            // object, or a table without that entry, leaves the loop and raises the
            // need-dictionary error.
            VALUE dicts = kx_ivar_get(self, id_dictionaries);
            VALUE dict = KX_TYPE_P(dicts, T_HASH) ? kx_hash_lookup(dicts, kx_uint2inum(z->stream.adler)) : Qnil;
            if (NIL_P(dict)) break;
            kx_funcall(self, kx_intern("set_dictionary"), 1, dict);
            // With the dictionary set, the library goes on from where it stopped, as next_in and
            // avail_in were left alone.
            continue;
        }
        break;
    }
    // Comes before the jump and the raise below, so after a data error the unread bytes stay
    // pending, and zstream_sync searches them first.
    save_unconsumed(&args);
    KB_GC_GUARD(guard);
    if (args.jump_state) kx_jump_tag(args.jump_state);
    if (status != Z_OK && status != Z_STREAM_END) raise_zlib_error(status, z->stream.msg);
}

}  // namespace

void zstream_run(zstream *z, const char *bytes, size_t len, int flush) {
    if (NIL_P(z->input) && len == 0) {
        run_over(z, Qnil, flush);
        return;
    }
    // New bytes go behind those still pending, so the library reads everything in order of
    // arrival.
    zstream_append_input(z, bytes, (long)len);
    run_over(z, z->input, flush);
}

void zstream_run_string(zstream *z, VALUE src, int flush) {
    if (!NIL_P(z->input) || KSTRING_LEN(src) == 0) {
        zstream_run(z, KSTRING_PTR(src), (size_t)KSTRING_LEN(src), flush);
        KB_GC_GUARD(src);
        return;
    }
    // A frozen copy shares src's bytes instead of copying them: a write to
    // src meanwhile (from a block given the output) gives src bytes of its own.
    run_over(z, kx_str_new_frozen(src), flush);
}

// Looks for a flush point to resume at after damaged data, in the pending input first and then in
// bytes. Z_DATA_ERROR only means that none was found yet; other errors are raised. On success what
// follows the point becomes pending input. With nothing to search the result is false.
bool zstream_sync(zstream *z, const char *bytes, long len) {
    if (!NIL_P(z->input)) {
        VALUE input = z->input;
        z->stream.next_in = reinterpret_cast<Bytef *>(KSTRING_PTR(input));
        uInt n = (uInt)std::min((unsigned long)KSTRING_LEN(input), (unsigned long)UINT_MAX);
        z->stream.avail_in = n;
        int status = inflateSync(&z->stream);
        if (status == Z_OK) {
            // If 10 bytes were pending and avail_in is 4 afterwards, 6 were consumed; the last 4
            // move to the front and the new bytes go behind them.
            long consumed = (long)(n - z->stream.avail_in);
            std::memmove(KSTRING_PTR(input), KSTRING_PTR(input) + consumed, (size_t)(KSTRING_LEN(input) - consumed));
            kx_str_resize(input, KSTRING_LEN(input) - consumed);
            zstream_append_input(z, bytes, len);
            z->stream.avail_in = 0;
            return true;
        }
        z->input = Qnil;
        z->stream.avail_in = 0;
        if (status != Z_DATA_ERROR) raise_zlib_error(status, z->stream.msg);
    }
    while (len > 0) {
        uInt n = (uInt)std::min((unsigned long)len, (unsigned long)UINT_MAX);
        z->stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
        z->stream.avail_in = n;
        int status = inflateSync(&z->stream);
        if (status == Z_OK) {
            long consumed = (long)(n - z->stream.avail_in);
            zstream_append_input(z, bytes + consumed, len - consumed);
            z->stream.avail_in = 0;
            return true;
        }
        z->stream.avail_in = 0;
        if (status != Z_DATA_ERROR) raise_zlib_error(status, z->stream.msg);
        // The library remembers a partly matched pattern between calls, so a flush point split
        // across two slices is still found.
        bytes += n;
        len -= (long)n;
    }
    return false;
}

}  // namespace zlibext
