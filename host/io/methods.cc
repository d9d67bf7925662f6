// The IO class's script methods: construction, reading, positioning,
// closing and the mode queries.  Writers live in io_output.cc.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "io/io_internal.h"

namespace kx {

// gets-style arguments: (), (sep), (limit), (sep, limit).
void io_line_args(int argc, const VALUE *argv, VALUE *sep, long *limit) {
    VALUE a, b;
    kx_scan_args(argc, argv, "02", &a, &b);
    *sep = kx_rs;
    *limit = -1;
    // A lone argument that is neither nil nor convertible to a String is the limit, so gets(10)
    // keeps $/ and sets limit 10. gets(nil) falls through and yields a nil separator, which reads
    // the rest.
    if (argc == 1 && !NIL_P(a) && NIL_P(kx_check_string_type(a))) {
        *limit = NUM2LONG(a);
        return;
    }
    if (argc >= 1) *sep = NIL_P(a) ? Qnil : kx_str_to_str(a);
    if (argc == 2 && !NIL_P(b)) *limit = NUM2LONG(b);
}

// A negative limit passes, since it means no limit. kx_io_getline skips this check, because a
// single read with limit 0 ends by itself.
void io_check_loop_limit(long limit, const char *method) {
    if (limit == 0) kx_raise(kx_eArgError, "invalid limit: 0 for %s", method);
}

namespace {

// An Enumerator over self.meth(*argv), for iterators called without a block.
VALUE enum_for(VALUE self, const char *meth, int argc, const VALUE *argv) {
    // The method name goes first, then the caller's arguments unchanged, so that the Enumerator
    // can later repeat the same call with a block.
    CallValues args;
    args.push_back(ID2SYM(kx_intern(meth)));
    args.append(argv, static_cast<size_t>(argc));
    return kx_funcall2(self, kx_intern("enum_for"), args.size(), args.data());
}

// The readers call this before read_target, so a bad length raises while the caller's buffer still
// has its old contents. Zero passes and is left to each reader.
long length_arg(VALUE len) {
    long n = NUM2LONG(len);
    if (n < 0) kx_raise(kx_eArgError, "negative length %ld given", n);
    return n;
}

// The String a read fills: buf emptied, or a new binary String.  Its room
// is left unfilled: the read sets the length to what arrived, and no byte
// past it is ever seen.
VALUE read_target(VALUE buf, long capa) {
    if (NIL_P(buf)) return kx_str_buf_new(capa);
    StringValue(buf);
    kx_str_modify(buf);
    // The length drops to 0 before the expansion because kx_str_modify_expand makes room beyond
    // the current length; the other way round, the old text would count on top of capa.
    kx_str_set_len(buf, 0);
    kx_str_modify_expand(buf, capa);
    return buf;
}

// Reads with a byte count may cut a character in half, so their result is tagged binary rather
// than with the IO's encoding.
VALUE binary(VALUE str) { return kx_enc_associate(str, kx_ascii8bit_encoding()); }

// Reads more bytes after those buffered; false at the end of file.
bool fill_more(kx_io_t *f) {
    kx_io_buffer_t &r = f->rbuf;
    // Moving the unread bytes to the front joins all free room behind them. With capa 8192, off
    // 8190 and len 2 there is no room at the end; after the move 8190 bytes are free. The ranges
    // may overlap, hence memmove.
    if (r.off > 0) {
        std::memmove(r.ptr, r.ptr + r.off, r.len);
        r.off = 0;
    }
    // A full buffer gives the same answer as the end of file: the caller has to settle for the
    // bytes it holds. It also keeps a zero-length read from being taken for the end.
    if (r.len == r.capa) return false;
    ssize_t n = io_sysread(f, r.ptr + r.len, r.capa - r.len);
    if (n < 0) kx_sys_fail_path(f->pathv);
    r.len += static_cast<int>(n);
    return n > 0;
}

// The next character in the IO's encoding, or nil at the end.
VALUE read_char(kx_io_t *f) {
    kx_io_check_char_readable(f);
    // A nonzero fill guarantees the byte at r.off that is examined below.
    if (io_fill(f) == 0) return Qnil;
    kx_encoding *enc = f->encs.enc;
    if (!enc) enc = (f->mode & KX_IO_BINMODE) ? kx_ascii8bit_encoding() : kx_default_external();
    // One byte is the fallback: it stands for a lead byte below 0x80, for binary text, and for a
    // sequence that is invalid or cut off by the end of the file.
    long n = 1;
    kx_io_buffer_t &r = f->rbuf;
    if (static_cast<unsigned char>(r.ptr[r.off]) >= 0x80 && enc != kx_ascii8bit_encoding()) {
        for (;;) {
            // In UTF-8, if only E2 82 of the character E2 82 AC is buffered, the first pass needs
            // more, fill_more brings AC, and the second pass finds length 3. If the file ends
            // there instead, n stays 1 and E2 is returned alone. The pointers are computed anew
            // each pass because fill_more may shift the bytes.
            int c = kx_enc_precise_mbclen(r.ptr + r.off, r.ptr + r.off + r.len, enc);
            if (ONIGENC_MBCLEN_CHARFOUND_P(c)) n = ONIGENC_MBCLEN_CHARFOUND_LEN(c);
            if (!ONIGENC_MBCLEN_NEEDMORE_P(c) || !fill_more(f)) break;
        }
    }
    VALUE str = io_read_str(f, n);
    io_take(f, str, n);
    return str;
}

VALUE io_s_for_fd(int argc, const VALUE *argv, VALUE klass) {
    return kx_class_new_instance(argc, argv, klass);
}

VALUE io_s_pipe(VALUE klass) {
    int fds[2];
    if (kx_cloexec_pipe(fds) < 0) kx_sys_fail(nullptr);
    // From here on each IO owns its descriptor. The write end is synchronized, so what is written
    // reaches the reader without waiting for a flush.
    VALUE r = io_new(klass, fds[0], KX_IO_READABLE, Qnil);
    VALUE w = io_new(klass, fds[1], KX_IO_WRITABLE | KX_IO_SYNC, Qnil);
    VALUE pair = kx_assoc_new(r, w);
    if (!kx_block_given_p()) return pair;
    struct Ends {
        VALUE pair;
        static VALUE body(VALUE p) { return kx_yield_values2(2, KARRAY_PTR(p)); }
        static VALUE close_both(VALUE p) {
            for (long i = 0; i < 2; ++i) {
                VALUE io = KARRAY_PTR(p)[i];
                // The block may have closed either end itself; such an end has no descriptor left
                // and is skipped. This runs even when the block raises.
                if (KFILE(io)->fptr && KFILE(io)->fptr->fd >= 0) kx_io_close(io);
            }
            return Qnil;
        }
    };
    // With a block, the result is the block's value instead of the pair.
    return kx_ensure(Ends::body, pair, Ends::close_both, pair);
}

VALUE io_fileno(VALUE io) { return INT2FIX(io_open_fptr(io)->fd); }

// Reads to the end of f into str, a String no other code holds yet: after
// the buffered bytes, straight into str in calls as large as what is left
// of a regular file, so that a whole file comes in few system calls.
void read_rest_direct(kx_io_t *f, VALUE str) {
    // The buffered bytes precede whatever the descriptor yields next, so they must go in first.
    // Taking them also empties rbuf, so the descriptor's position is then the position reached in
    // str.
    io_take(f, str, f->rbuf.len);
    constexpr long kChunk = 1 << 16;
    long want = kChunk;
    struct stat st;
    off_t pos;
    // A pipe, a terminal, or a file already at its end keeps the 64 KiB chunk. A regular file of
    // 10 bytes at position 0 gives want 11: the first read returns 10, the next returns 0 and ends
    // the loop.
    if (fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode) && (pos = lseek(f->fd, 0, SEEK_CUR)) >= 0 &&
        st.st_size > pos)
        want = static_cast<long>(st.st_size - pos) + 1;  // one more byte sees the end at once
    for (;;) {
        long len = KSTRING_LEN(str);
        // Expansion may move the String's storage, so KSTRING_PTR is fetched after it, never kept
        // across passes.
        kx_str_modify_expand(str, want);
        ssize_t n = io_sysread(f, KSTRING_PTR(str) + len, static_cast<size_t>(want));
        if (n < 0) kx_sys_fail_path(f->pathv);
        if (n == 0) return;
        kx_str_set_len(str, len + n);
        // A file that grew after fstat is read on in chunks of at least 64 KiB, not in steps as
        // small as its first estimate.
        want = std::max(want, kChunk);
    }
}

VALUE io_read(int argc, const VALUE *argv, VALUE io) {
    VALUE len, buf;
    kx_scan_args(argc, argv, "02", &len, &buf);
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_char_readable(f);
    // Without a length the read runs to the end and returns an empty String there, not nil.
    if (NIL_P(len)) {
        VALUE str = read_target(buf, 0);
        io_tag_read_enc(f, str);
        // The direct path needs a String that no other thread can change while io_sysread waits,
        // which rules out a caller's buf. Text to be converted cannot come straight from the
        // descriptor either, so both go through io_fill.
        if (NIL_P(buf) && !f->encs.enc2) read_rest_direct(f, str);
        else while (io_fill(f) > 0) io_take(f, str, f->rbuf.len);
        return str;
    }
    long n = length_arg(len);
    // n bounds the read, it is no size: the text grows as the bytes come.
    VALUE str = binary(read_target(buf, std::min<long>(n, kIoBufSize)));
    while (KSTRING_LEN(str) < n && io_fill(f) > 0) io_take(f, str, n - KSTRING_LEN(str));
    // With 3 bytes left, read(5) returns those 3 and the next read(5) returns nil, leaving a given
    // buf empty. read(0) returns an empty String even at the end.
    return n > 0 && KSTRING_LEN(str) == 0 ? Qnil : str;
}

VALUE io_readpartial(int argc, const VALUE *argv, VALUE io) {
    VALUE len, buf;
    kx_scan_args(argc, argv, "11", &len, &buf);
    long n = length_arg(len);
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_char_readable(f);
    // At most a buffer's worth comes in one call, whatever n allows.
    VALUE str = binary(read_target(buf, std::min<long>(n, kIoBufSize)));
    // A zero length returns before io_fill, so it neither waits nor raises at the end of file.
    if (n == 0) return str;
    // There is one fill and no loop to reach n: if 3 bytes are buffered after it, readpartial(100)
    // returns 3. At the end of file a given buf has already been emptied when EOFError is raised.
    if (io_fill(f) == 0) kx_eof_error();
    io_take(f, str, n);
    return str;
}

VALUE io_sysread_m(int argc, const VALUE *argv, VALUE io) {
    VALUE len, buf;
    kx_scan_args(argc, argv, "11", &len, &buf);
    long n = length_arg(len);
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_readable(f);
    // Reading past the buffer would return later bytes ahead of the ones still waiting in it.
    if (f->rbuf.len > 0) kx_raise(kx_eIOError, "sysread for buffered IO");
    // n bounds the read: the buffer is what the one read(2) can return.
    if (n > KX_IO_READ_CHUNK) {
        kx_thread_wait_fd(f->fd);
        // Other threads run during the wait and may close the IO, so it is checked again before
        // f->fd is used.
        kx_io_check_closed(f);
        n = kx_io_read_size(f->fd, n);
    }
    VALUE str = binary(read_target(buf, n));
    if (n == 0) return str;
    ssize_t got = io_sysread(f, KSTRING_PTR(str), n);
    if (got < 0) kx_sys_fail_path(f->pathv);
    if (got == 0) kx_eof_error();
    kx_str_set_len(str, got);
    return str;
}

VALUE io_read_nonblock(int argc, const VALUE *argv, VALUE io) {
    VALUE len, buf;
    kx_scan_args(argc, argv, "11", &len, &buf);
    long n = length_arg(len);
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_char_readable(f);
    // Buffered bytes are answered without touching the descriptor, even when fewer than n; io_take
    // stops at what the buffer holds.
    if (f->rbuf.len > 0) {
        VALUE str = binary(read_target(buf, std::min<long>(n, f->rbuf.len)));
        io_take(f, str, n);
        return str;
    }
    if (n > KX_IO_READ_CHUNK) n = kx_io_read_size(f->fd, n);
    VALUE str = binary(read_target(buf, n));
    if (n == 0) return str;
    kx_io_set_nonblock(f);
    ssize_t got;
    // read(2) is called directly because io_sysread would wait for data. An interrupted call is
    // simply repeated.
    do got = read(f->fd, KSTRING_PTR(str), n);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        // An empty descriptor is no ordinary failure: the exception carries kx_mWaitReadable, so a
        // script can rescue it, wait and try again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) kx_mod_sys_fail(kx_mWaitReadable, "read would block");
        kx_sys_fail_path(f->pathv);
    }
    if (got == 0) kx_eof_error();
    kx_str_set_len(str, got);
    return str;
}

VALUE io_gets(int argc, const VALUE *argv, VALUE io) {
    // The line is also stored as the last line, including the nil at the end. io_readline passes
    // through here and so shares this; io_each_line and io_readlines do not.
    VALUE line = kx_io_getline(argc, argv, io);
    kx_lastline_set(line);
    return line;
}

VALUE io_readline(int argc, const VALUE *argv, VALUE io) {
    VALUE line = io_gets(argc, argv, io);
    if (NIL_P(line)) kx_eof_error();
    return line;
}

VALUE io_readlines(int argc, const VALUE *argv, VALUE io) {
    VALUE sep;
    long limit;
    io_line_args(argc, argv, &sep, &limit);
    io_check_loop_limit(limit, "readlines");
    kx_io_t *f = io_open_fptr(io);
    VALUE lines = kx_ary_new();
    io_getlines(f, sep, limit, lines);
    return lines;
}

VALUE io_each_line(int argc, const VALUE *argv, VALUE io) {
    // The Enumerator is returned before the arguments are examined, so a limit of 0 is reported
    // when it is run, not here.
    if (!kx_block_given_p()) return enum_for(io, "each_line", argc, argv);
    VALUE sep;
    long limit;
    io_line_args(argc, argv, &sep, &limit);
    io_check_loop_limit(limit, "each_line");
    // The record is looked up anew for each line because the block may close the IO, which then
    // raises, or call close_read, which can give io another record. A pointer kept across kx_yield
    // could be stale.
    for (VALUE line; !NIL_P(line = io_getline(io_open_fptr(io), sep, limit));) kx_yield(line);
    return io;
}

VALUE io_getc(VALUE io) { return read_char(io_open_fptr(io)); }

VALUE io_readchar(VALUE io) {
    VALUE c = io_getc(io);
    if (NIL_P(c)) kx_eof_error();
    return c;
}

VALUE io_each_char(VALUE io) {
    if (!kx_block_given_p()) return enum_for(io, "each_char", 0, nullptr);
    for (VALUE c; !NIL_P(c = read_char(io_open_fptr(io)));) kx_yield(c);
    return io;
}

VALUE io_getbyte(VALUE io) { return kx_io_getbyte(io); }

VALUE io_readbyte(VALUE io) {
    VALUE b = kx_io_getbyte(io);
    if (NIL_P(b)) kx_eof_error();
    return b;
}

VALUE io_each_byte(VALUE io) {
    if (!kx_block_given_p()) return enum_for(io, "each_byte", 0, nullptr);
    for (VALUE b; !NIL_P(b = kx_io_getbyte(io));) kx_yield(b);
    return io;
}

VALUE io_ungetc(VALUE io, VALUE c) {
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_char_readable(f);
    if (NIL_P(c)) return Qnil;
    if (FIXNUM_P(c)) {
        // Just the low byte is put back: 321 (0x141) becomes 0x41. A String is put back whole, so
        // the next read starts with its first byte.
        char byte = static_cast<char>(FIX2LONG(c));
        io_unread(f, &byte, 1);
    }
    else {
        StringValue(c);
        io_unread(f, KSTRING_PTR(c), KSTRING_LEN(c));
    }
    return Qnil;
}

VALUE io_eof(VALUE io) {
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_char_readable(f);
    // Finding out may require a read, so this can wait on a pipe. The bytes fetched stay buffered,
    // and a following sysread then raises.
    return io_fill(f) == 0 ? Qtrue : Qfalse;
}

VALUE io_seek(int argc, const VALUE *argv, VALUE io) {
    VALUE off, whence;
    kx_scan_args(argc, argv, "11", &off, &whence);
    kx_io_t *f = io_open_fptr(io);
    // Pending writes belong at the old position, so they must go out before the descriptor moves.
    if (f->wbuf.len > 0) io_flush_wbuf(f);
    int how = NIL_P(whence) ? SEEK_SET : NUM2INT(whence);
    off_t pos = NUM2OFFT(off);
    // The descriptor is ahead of the script by the unread bytes. With the descriptor at 8192 and
    // 8000 unread, the script is at 192; seeking 10 forward moves the descriptor by 10 - 8000 =
    // -7990, to 202.
    if (how == SEEK_CUR) pos -= f->rbuf.len;
    if (lseek(f->fd, pos, how) < 0) kx_sys_fail_path(f->pathv);
    // The buffer is dropped after lseek has succeeded; a failed seek leaves the unread bytes and
    // the position as they were.
    f->rbuf.off = f->rbuf.len = 0;
    return INT2FIX(0);
}

VALUE io_tell(VALUE io) {
    kx_io_t *f = io_open_fptr(io);
    if (f->wbuf.len > 0) io_flush_wbuf(f);
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0) kx_sys_fail_path(f->pathv);
    // Unread bytes do not count as passed: a descriptor at 8192 with 8000 buffered reports 192.
    return OFFT2NUM(pos - f->rbuf.len);
}

VALUE io_set_pos(VALUE io, VALUE pos) {
    VALUE args[] = {pos};
    io_seek(1, args, io);
    return pos;
}

VALUE io_rewind(VALUE io) {
    VALUE args[] = {INT2FIX(0)};
    io_seek(1, args, io);
    io_open_fptr(io)->lineno = 0;
    return INT2FIX(0);
}

VALUE io_close_m(VALUE io) {
    // Called for its check alone: closing an IO that is already closed raises IOError.
    io_open_fptr(io);
    return kx_io_close(io);
}

VALUE io_closed(VALUE io) {
    // io_open_fptr would raise for a closed IO, the very state being asked about, so the record is
    // fetched without that check.
    kx_io_t *f = kx_io_get_fptr(io);
    return f->fd < 0 ? Qtrue : Qfalse;
}

bool is_socket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Closes one direction; the whole IO when the other is not open.
VALUE close_side(VALUE io, int side) {
    kx_io_t *f = io_open_fptr(io);
    int other = side == KX_IO_READABLE ? KX_IO_WRITABLE : KX_IO_READABLE;
    VALUE tied = f->tied_io_for_writing;
    if (is_socket(f->fd)) {
        // Buffered output must leave before shutdown, after which the socket accepts no more
        // writes.
        if (side == KX_IO_WRITABLE && f->wbuf.len > 0) io_flush_wbuf(f);
        if (shutdown(f->fd, side == KX_IO_READABLE ? SHUT_RD : SHUT_WR) < 0) kx_sys_fail_path(f->pathv);
        f->mode &= ~side;
        // On a socket open both ways, the first close_read or close_write clears one bit and
        // returns nil; the second finds neither bit left and closes the descriptor.
        if (!(f->mode & other)) return kx_io_close(io);
        return Qnil;
    }
    if (!SPECIAL_CONST_P(tied) && BUILTIN_TYPE(tied) == T_FILE) {
        if (side == KX_IO_WRITABLE) {
            // The link is cleared before the close, so f never refers to a closed write side.
            f->tied_io_for_writing = Qnil;
            kx_io_close(tied);
            f->mode &= ~KX_IO_WRITABLE;
            return Qnil;
        }
        // Keep the write side: it becomes this IO's own record.
        kx_io_t *w = kx_io_get_fptr(tied);
        // Once unlinked, f stands for the read side alone, and closing io leaves w open.
        f->tied_io_for_writing = Qnil;
        std::swap(w->pid, f->pid);  // a command is waited for when its last side closes
        kx_io_close(io);
        // The records change places: io goes on with the open write side, and tied takes the
        // closed one. Each record keeps exactly one owner; pointing both objects at w would have
        // them share it.
        KFILE(io)->fptr = w;
        KFILE(tied)->fptr = f;
        return Qnil;
    }
    // This holds for an IO open in the given direction alone. A file opened for reading and
    // writing, or one open just in the other direction, raises instead.
    if ((f->mode & (KX_IO_DUPLEX | side)) == side && !(f->mode & other)) return kx_io_close(io);
    kx_raise(kx_eIOError, side == KX_IO_READABLE ? "closing non-duplex IO for reading"
                                                 : "closing non-duplex IO for writing");
}

VALUE io_close_read(VALUE io) { return close_side(io, KX_IO_READABLE); }
VALUE io_close_write(VALUE io) { return close_side(io, KX_IO_WRITABLE); }

VALUE io_sync(VALUE io) { return (io_open_fptr(io)->mode & KX_IO_SYNC) ? Qtrue : Qfalse; }

VALUE io_set_sync(VALUE io, VALUE sync) {
    kx_io_t *f = io_open_fptr(io);
    if (KTEST(sync)) {
        f->mode |= KX_IO_SYNC;
        // Output buffered before the switch is written now, so nothing stays behind while later
        // writes go straight out.
        if (f->wbuf.len > 0) io_flush_wbuf(f);
    }
    else {
        f->mode &= ~KX_IO_SYNC;
    }
    return sync;
}

VALUE io_flush_m(VALUE io) {
    io_open_fptr(io);
    return kx_io_flush(io);
}

VALUE io_binmode_m(VALUE io) {
    io_open_fptr(io);
    return kx_io_ascii8bit_binmode(io);
}

VALUE io_binmode_p(VALUE io) { return (io_open_fptr(io)->mode & KX_IO_BINMODE) ? Qtrue : Qfalse; }

VALUE io_isatty(VALUE io) { return isatty(io_open_fptr(io)->fd) ? Qtrue : Qfalse; }

VALUE io_pid(VALUE io) {
    kx_io_t *f = io_open_fptr(io);
    return f->pid ? INT2FIX(f->pid) : Qnil;
}

VALUE io_lineno(VALUE io) { return INT2FIX(io_open_fptr(io)->lineno); }

VALUE io_set_lineno(VALUE io, VALUE n) {
    io_open_fptr(io)->lineno = NUM2INT(n);
    return n;
}

VALUE io_inspect(VALUE io) {
    // The record is read without checks so that inspect works on an uninitialized or closed IO.
    // The forms are "#<File:a.txt>", "#<File:a.txt (closed)>", "#<IO:fd 5>" and "#<IO:(closed)>".
    kx_io_t *f = KFILE(io)->fptr;
    std::string s = "#<";
    s += kx_obj_classname(io) ? kx_obj_classname(io) : to_std(kx_class_name(kx_obj_class(io)));
    s += ':';
    bool closed = !f || f->fd < 0;
    if (f && !NIL_P(f->pathv)) {
        s += to_std(f->pathv);
        if (closed) s += " (closed)";
    }
    else if (closed) {
        s += "(closed)";
    }
    else {
        s += "fd " + std::to_string(f->fd);
    }
    s += '>';
    return str_from(s);
}

}  // namespace

VALUE io_initialize_fd(VALUE io, VALUE fdv, VALUE mode, VALUE opts) {
    int fd = NUM2INT(fdv);
    // This also tests the number: one that is not an open descriptor fails here, before io gets a
    // record.
    int oflags = fcntl(fd, F_GETFL);
    if (oflags == -1) kx_sys_fail(nullptr);
    // An explicit mode argument wins over mode: in opts.
    if (KX_TYPE_P(opts, T_HASH) && NIL_P(mode)) mode = kx_hash_lookup(opts, ID2SYM(kx_intern("mode")));
    int fmode = io_mode_arg(mode, kx_io_oflags_fmode(oflags));
    // The mode may narrow what the descriptor allows, never widen it.
    int allowed = kx_io_oflags_fmode(oflags) & KX_IO_READWRITE;
    // For a read-only descriptor, "r+" asks for reading and writing; removing the allowed bit
    // leaves writing, so it fails. A read-write descriptor accepts "r". No system call failed
    // here, so errno is set by hand.
    if ((fmode & KX_IO_READWRITE) & ~allowed) {
        errno = EINVAL;
        kx_sys_fail(nullptr);
    }
    kx_io_t *f = kx_io_make_open_file(io);
    f->fd = fd;
    // Creating and truncating belong to opening a path. The descriptor is already open, so mode
    // "w" does not empty its file.
    f->mode = fmode & ~(KX_IO_CREATE | KX_IO_TRUNC);
    if (isatty(fd)) f->mode |= KX_IO_TTY;
    if (KX_TYPE_P(mode, T_STRING)) io_set_mode_encodings(f, KSTRING_PTR(mode));
    if (KX_TYPE_P(opts, T_HASH)) {
        VALUE autoclose = kx_hash_lookup2(opts, ID2SYM(kx_intern("autoclose")), Qtrue);
        if (!KTEST(autoclose)) f->mode |= kIoNoAutoclose;
        kx_encoding *enc, *enc2;
        // Encoding options are applied after the mode string's, so they replace them when both are
        // given.
        if (kx_io_extract_encoding_option(opts, &enc, &enc2, nullptr)) {
            f->encs.enc = enc;
            f->encs.enc2 = enc2;
        }
    }
    kx_update_max_fd(fd);
    return io;
}

namespace {

VALUE io_initialize(int argc, const VALUE *argv, VALUE io) {
    VALUE fd, mode, opts = Qnil;
    // A trailing Hash is removed before the arguments are counted, so it is never taken for the
    // mode. A Hash as the sole argument stays in place as the descriptor and fails its conversion.
    if (argc > 1 && KX_TYPE_P(argv[argc - 1], T_HASH)) opts = argv[--argc];
    kx_scan_args(argc, argv, "11", &fd, &mode);
    return io_initialize_fd(io, fd, mode, opts);
}

}  // namespace

void init_io_methods() {
    VALUE c = kx_cIO;
    kx_define_method(c, "initialize", KX_METHOD_FUNC(io_initialize), -1);
    kx_define_singleton_method(c, "for_fd", KX_METHOD_FUNC(io_s_for_fd), -1);
    kx_define_singleton_method(c, "pipe", KX_METHOD_FUNC(io_s_pipe), 0);

    // Names sharing a function are aliases. The last column is the argument count, where -1 passes
    // argc and argv for the function to scan itself.
    static const kx_method_def io_methods[] = {
        {"fileno", KX_METHOD_FUNC(io_fileno), 0},
        {"to_i", KX_METHOD_FUNC(io_fileno), 0},
        {"read", KX_METHOD_FUNC(io_read), -1},
        {"readpartial", KX_METHOD_FUNC(io_readpartial), -1},
        {"sysread", KX_METHOD_FUNC(io_sysread_m), -1},
        {"read_nonblock", KX_METHOD_FUNC(io_read_nonblock), -1},
        {"gets", KX_METHOD_FUNC(io_gets), -1},
        {"readline", KX_METHOD_FUNC(io_readline), -1},
        {"readlines", KX_METHOD_FUNC(io_readlines), -1},
        {"each_line", KX_METHOD_FUNC(io_each_line), -1},
        {"each", KX_METHOD_FUNC(io_each_line), -1},
        {"getc", KX_METHOD_FUNC(io_getc), 0},
        {"readchar", KX_METHOD_FUNC(io_readchar), 0},
        {"each_char", KX_METHOD_FUNC(io_each_char), 0},
        {"getbyte", KX_METHOD_FUNC(io_getbyte), 0},
        {"readbyte", KX_METHOD_FUNC(io_readbyte), 0},
        {"each_byte", KX_METHOD_FUNC(io_each_byte), 0},
        {"ungetc", KX_METHOD_FUNC(io_ungetc), 1},
        {"eof?", KX_METHOD_FUNC(io_eof), 0},
        {"eof", KX_METHOD_FUNC(io_eof), 0},

        {"seek", KX_METHOD_FUNC(io_seek), -1},
        {"tell", KX_METHOD_FUNC(io_tell), 0},
        {"pos", KX_METHOD_FUNC(io_tell), 0},
        {"pos=", KX_METHOD_FUNC(io_set_pos), 1},
        {"rewind", KX_METHOD_FUNC(io_rewind), 0},

        {"close", KX_METHOD_FUNC(io_close_m), 0},
        {"closed?", KX_METHOD_FUNC(io_closed), 0},
        {"close_read", KX_METHOD_FUNC(io_close_read), 0},
        {"close_write", KX_METHOD_FUNC(io_close_write), 0},

        {"sync", KX_METHOD_FUNC(io_sync), 0},
        {"sync=", KX_METHOD_FUNC(io_set_sync), 1},
        {"flush", KX_METHOD_FUNC(io_flush_m), 0},
        {"binmode", KX_METHOD_FUNC(io_binmode_m), 0},
        {"binmode?", KX_METHOD_FUNC(io_binmode_p), 0},
        {"isatty", KX_METHOD_FUNC(io_isatty), 0},
        {"tty?", KX_METHOD_FUNC(io_isatty), 0},
        {"pid", KX_METHOD_FUNC(io_pid), 0},
        {"lineno", KX_METHOD_FUNC(io_lineno), 0},
        {"lineno=", KX_METHOD_FUNC(io_set_lineno), 1},
        {"inspect", KX_METHOD_FUNC(io_inspect), 0},
    };
    kx_define_methods(c, io_methods, std::size(io_methods));
}

}  // namespace kx

// Unlike io_gets, which builds on it, this leaves the last line unset.
extern "C" VALUE kx_io_getline(int argc, const VALUE *argv, VALUE io) {
    VALUE sep;
    long limit;
    kx::io_line_args(argc, argv, &sep, &limit);
    return kx::io_getline(kx::io_open_fptr(io), sep, limit);
}
