// IO records and the buffered descriptor core: opening and closing records,
// the read buffer (rbuf) and write buffer (wbuf), mode parsing, and the C
// functions of the IO layer.  Reads and writes wait for the descriptor with
// the interpreter lock released.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "io/io_internal.h"
#include "kestrin/internal/onigenc.h"
#include "string/string_internal.h"
#include "vm/vm_internal.h"

namespace kx {

namespace {

void buf_alloc(kx_io_buffer_t &b, int capa) {
    if (b.ptr) return;
    b.ptr = static_cast<char *>(kestrin_xmalloc(capa));
    b.capa = capa;
    b.off = b.len = 0;
}

void buf_free(kx_io_buffer_t &b) {
    kestrin_xfree(b.ptr);
    b = {nullptr, 0, 0, 0};
}

struct SysIo {
    int fd;
    void *buf;
    size_t len;
};
VALUE blocking_read(void *p) {
    auto *a = static_cast<SysIo *>(p);
    return static_cast<VALUE>(read(a->fd, a->buf, a->len));
}
VALUE blocking_write(void *p) {
    auto *a = static_cast<SysIo *>(p);
    return static_cast<VALUE>(write(a->fd, a->buf, a->len));
}

// Threads waiting for a record's write lock.  Letting any lock go wakes
// them all, each to look at its own record again: two threads writing one
// stream at once is rare, so one list serves every record.
WaitList &write_lock_waiters = *new WaitList;

// A waiter looks again after this long even unwoken: a bound, not the
// hand-off, and never a wait that counts as forever for the deadlock check.
constexpr double kWriteLockRecheck = 0.5;

// Waits while another thread writes this record's wbuf outside the lock.
void wait_write_lock(kx_io_t *f) {
    while (f->write_lock == Qtrue) write_lock_waiters.wait(kWriteLockRecheck);
}

void release_write_lock(kx_io_t *f) {
    f->write_lock = Qnil;
    if (write_lock_waiters.size() > 0) write_lock_waiters.wake_all();
}

kx_io_t *io_record(VALUE io) {
    kx_check_type(io, T_FILE);
    return KFILE(io)->fptr;
}

}  // namespace

// Each write is of at most PIPE_BUF bytes once the descriptor is writable,
// which a pipe then takes without blocking.
void io_flush_quietly(kx_io_t *f) {
    kx_io_buffer_t &w = f->wbuf;
    int fd = io_write_fd(f);
    while (w.len > 0 && fd >= 0) {
        struct pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, kQuietFlushPatienceMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & POLLNVAL)) break;
        ssize_t n = write(fd, w.ptr + w.off, std::min<size_t>(static_cast<size_t>(w.len), PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            break;
        }
        w.off += static_cast<int>(n);
        w.len -= static_cast<int>(n);
    }
    w.off = w.len = 0;
}

VALUE io_new(VALUE klass, int fd, int fmode, VALUE path) {
    VALUE io = newobj(klass, T_FILE);
    kx_io_t *f = kx_io_make_open_file(io);
    f->fd = fd;
    f->mode = fmode;
    f->pathv = path;
    if (isatty(fd)) f->mode |= KX_IO_TTY;
    kx_update_max_fd(fd);
    return io;
}

kx_io_t *io_open_fptr(VALUE io) {
    kx_io_t *f = kx_io_get_fptr(io);
    kx_io_check_closed(f);
    return f;
}

int io_write_fd(kx_io_t *f) {
    VALUE tied = f->tied_io_for_writing;
    if (!SPECIAL_CONST_P(tied) && BUILTIN_TYPE(tied) == T_FILE && KFILE(tied)->fptr)
        return KFILE(tied)->fptr->fd;
    return f->fd;
}

int io_fmode_oflags(int fmode) {
    int oflags;
    switch (fmode & KX_IO_READWRITE) {
    case KX_IO_READWRITE: oflags = O_RDWR; break;
    case KX_IO_WRITABLE: oflags = O_WRONLY; break;
    default: oflags = O_RDONLY; break;
    }
    if (fmode & KX_IO_APPEND) oflags |= O_APPEND;
    if (fmode & KX_IO_TRUNC) oflags |= O_TRUNC;
    if (fmode & KX_IO_CREATE) oflags |= O_CREAT;
    return oflags;
}

int io_mode_arg(VALUE mode, int dflt) {
    if (NIL_P(mode)) return dflt;
    if (FIXNUM_P(mode) || KX_TYPE_P(mode, T_BIGNUM)) return kx_io_oflags_fmode(NUM2INT(mode));
    StringValue(mode);
    return kx_io_modestr_fmode(StringValueCStr(mode));
}

kx_encoding *io_read_encoding(kx_io_t *f) {
    if (f->encs.enc) return f->encs.enc;
    return (f->mode & KX_IO_BINMODE) ? kx_ascii8bit_encoding() : kx_default_external();
}

void io_tag_read_enc(kx_io_t *f, VALUE str) { kx_enc_associate(str, io_read_encoding(f)); }

VALUE io_read_str(kx_io_t *f, long capa) {
    VALUE str = kx_str_buf_new(capa);
    io_tag_read_enc(f, str);
    return str;
}

ssize_t io_sysread(kx_io_t *f, void *buf, size_t len) {
    for (;;) {
        kx_io_check_closed(f);
        SysIo a = {f->fd, buf, len};
        auto n = static_cast<ssize_t>(io_transfer_region(a.fd, blocking_read, &a));
        if (n >= 0) return n;
        if (!kx_io_wait_readable(a.fd)) return -1;
    }
}

ssize_t io_syswrite(kx_io_t *f, const char *ptr, long len) {
    for (;;) {
        kx_io_check_closed(f);
        int fd = io_write_fd(f);
        SysIo a = {fd, const_cast<char *>(ptr), static_cast<size_t>(len)};
        auto n = static_cast<ssize_t>(io_transfer_region(fd, blocking_write, &a));
        if (n >= 0) return n;
        if (!kx_io_wait_writable(fd)) return -1;
    }
}

void io_prepare_read(kx_io_t *f) {
    if (f->wbuf.len > 0) io_flush_wbuf(f);
    VALUE tied = f->tied_io_for_writing;
    if (!SPECIAL_CONST_P(tied) && BUILTIN_TYPE(tied) == T_FILE && KFILE(tied)->fptr &&
        KFILE(tied)->fptr->wbuf.len > 0)
        io_flush_wbuf(KFILE(tied)->fptr);
    // A prompt written to standard output shows before standard input blocks.
    if (f->fd == 0 && kx_stdout && !SPECIAL_CONST_P(kx_stdout) && BUILTIN_TYPE(kx_stdout) == T_FILE &&
        KFILE(kx_stdout)->fptr && KFILE(kx_stdout)->fptr->fd >= 0)
        io_flush_wbuf(KFILE(kx_stdout)->fptr);
}

void io_prepare_write(kx_io_t *f) {
    if (f->rbuf.len > 0 && lseek(f->fd, -static_cast<off_t>(f->rbuf.len), SEEK_CUR) >= 0)
        f->rbuf.off = f->rbuf.len = 0;
}

long io_fill(kx_io_t *f) {
    kx_io_buffer_t &r = f->rbuf;
    if (r.len > 0) return r.len;
    buf_alloc(r, kIoBufSize);
    if (f->encs.enc2) return io_fill_converted(f);
    r.off = 0;
    ssize_t n = io_sysread(f, r.ptr, r.capa);
    if (n < 0) kx_sys_fail_path(f->pathv);
    r.len = static_cast<int>(n);
    return n;
}

void io_unread(kx_io_t *f, const char *ptr, long n) {
    kx_io_buffer_t &r = f->rbuf;
    if (!r.ptr) {
        r.ptr = static_cast<char *>(kestrin_xmalloc(kIoBufSize));
        r.capa = kIoBufSize;
        r.off = r.len = 0;
    }
    if (r.off < n) {
        long need = r.len + n;
        if (need > INT_MAX) kx_raise(kx_eIOError, "ungetbyte failed");
        if (need > r.capa) {
            r.ptr = static_cast<char *>(kestrin_xrealloc(r.ptr, need));
            r.capa = static_cast<int>(need);
        }
        std::memmove(r.ptr + n, r.ptr + r.off, r.len);
        r.off = static_cast<int>(n);
    }
    r.off -= static_cast<int>(n);
    r.len += static_cast<int>(n);
    std::memcpy(r.ptr + r.off, ptr, n);
}

long io_take(kx_io_t *f, VALUE str, long len) {
    kx_io_buffer_t &r = f->rbuf;
    long n = len < r.len ? len : r.len;
    if (n <= 0) return 0;
    kx_str_cat(str, r.ptr + r.off, n);
    r.off += n;
    r.len -= n;
    return n;
}

namespace {

// Appends buffered bytes through the first occurrence of the byte c (or
// at most limit bytes); true when c was taken.
bool take_through(kx_io_t *f, VALUE str, int c, long *limit) {
    kx_io_buffer_t &r = f->rbuf;
    long avail = r.len;
    if (*limit >= 0 && *limit < avail) avail = *limit;
    const void *hit = std::memchr(r.ptr + r.off, c, avail);
    long n = hit ? static_cast<const char *>(hit) - (r.ptr + r.off) + 1 : avail;
    io_take(f, str, n);
    if (*limit >= 0) *limit -= n;
    return hit != nullptr;
}

// str ends with tail, and tail begins a character of str's text.
bool ends_with_char(VALUE str, std::string_view tail, kx_encoding *enc) {
    std::string_view s = str_view(str);
    if (s.size() < tail.size() || s.substr(s.size() - tail.size()) != tail) return false;
    auto b = reinterpret_cast<const OnigUChar *>(s.data()), e = b + s.size(), at = e - tail.size();
    return enc->left_adjust_char_head(b, at, e, enc) == at;
}

// Drops the newlines that follow a paragraph; what only begins like one
// goes back to the buffer.
void skip_newlines(kx_io_t *f, std::string_view nl) {
    std::string held;
    while (io_fill(f) > 0) {
        kx_io_buffer_t &r = f->rbuf;
        while (r.len > 0) {
            held += r.ptr[r.off++];
            r.len--;
            if (nl.substr(0, held.size()) != held) {
                io_unread(f, held.data(), static_cast<long>(held.size()));
                return;
            }
            if (held.size() == nl.size()) held.clear();
        }
    }
    if (!held.empty()) io_unread(f, held.data(), static_cast<long>(held.size()));
}

// A limit never ends a line inside a character: the rest of its last
// character follows.
void finish_char(kx_io_t *f, VALUE str, kx_encoding *enc) {
    for (;;) {
        std::string_view s = str_view(str);
        if (s.empty()) return;
        auto b = reinterpret_cast<const OnigUChar *>(s.data()), e = b + s.size();
        const OnigUChar *head = enc->left_adjust_char_head(b, e - 1, e, enc);
        int n = kx_enc_precise_mbclen(reinterpret_cast<const char *>(head), s.data() + s.size(), enc);
        if (!ONIGENC_MBCLEN_NEEDMORE_P(n) || io_fill(f) == 0) return;
        io_take(f, str, ONIGENC_MBCLEN_NEEDMORE_LEN(n));
    }
}

// The ASCII byte that alone ends a line by sep in text of enc where each
// occurrence of it is a whole character (UTF-8 or a single-byte encoding);
// -1 for every other separator.
int plain_terminator(VALUE sep, kx_encoding *enc) {
    if (NIL_P(sep) || KSTRING_LEN(sep) != 1) return -1;
    auto c = static_cast<unsigned char>(KSTRING_PTR(sep)[0]);
    if (c >= 0x80) return -1;
    if (enc != kx_utf8_encoding() && !(single_byte(enc) && kx_enc_asciicompat(enc))) return -1;
    int from = str_encidx(sep);
    if (from == KX_ENCINDEX_ASCII_8BIT || from == KX_ENCINDEX_US_ASCII || from == KX_ENCINDEX_UTF_8) return c;
    return kx_enc_asciicompat(encoding_of_index(from)) ? c : -1;
}

// The next line ending at the byte c: one String made from the buffer when
// the whole line is in it, else one gathered across fills.
VALUE plain_line(kx_io_t *f, int c, kx_encoding *enc) {
    if (io_fill(f) == 0) return Qnil;
    kx_io_buffer_t &r = f->rbuf;
    const char *p = r.ptr + r.off;
    VALUE str;
    if (const void *hit = std::memchr(p, c, r.len)) {
        long n = static_cast<const char *>(hit) - p + 1;
        str = str_alloc_with(kx_cString, p, n, kx_enc_to_index(enc));
        r.off += static_cast<int>(n);
        r.len -= static_cast<int>(n);
    }
    else {
        str = io_read_str(f, 2L * r.len);
        long no_limit = -1;
        while (io_fill(f) > 0 && !take_through(f, str, c, &no_limit)) {
        }
    }
    f->lineno++;
    return str;
}

}  // namespace

// The separator is matched in the encoding of the text read: "\n" is
// "\n\0" in UTF-16LE, and found only where a character begins.
VALUE io_getline(kx_io_t *f, VALUE sep, long limit) {
    kx_io_check_char_readable(f);
    if (limit < 0) {
        kx_encoding *enc = io_read_encoding(f);
        int c = plain_terminator(sep, enc);
        if (c >= 0) return plain_line(f, c, enc);
    }
    VALUE str = io_read_str(f, 0);
    if (limit == 0) return str;
    kx_encoding *enc = kx_enc_get(str);
    bool paragraph = !NIL_P(sep) && KSTRING_LEN(sep) == 0;
    std::string nl = paragraph ? to_std(kx_io_separator_in(kx_default_rs, enc)) : std::string();
    std::string term = NIL_P(sep) ? std::string() : paragraph ? nl + nl : to_std(kx_io_separator_in(sep, enc));
    if (paragraph) skip_newlines(f, nl);
    bool done = false;
    while (!done && limit != 0 && io_fill(f) > 0) {
        if (term.empty()) {
            long n = io_take(f, str, limit >= 0 ? limit : f->rbuf.len);
            if (limit >= 0) limit -= n;
            continue;
        }
        done = take_through(f, str, static_cast<unsigned char>(term.back()), &limit) &&
               ends_with_char(str, term, enc);
    }
    if (limit == 0) finish_char(f, str, enc);
    if (KSTRING_LEN(str) == 0) return Qnil;
    if (paragraph && done) skip_newlines(f, nl);
    f->lineno++;
    return str;
}

// No other code runs between lines here, so the checks io_getline makes
// for each line are made once, and each whole line in the buffer becomes
// its String in one step.
void io_getlines(kx_io_t *f, VALUE sep, long limit, VALUE lines) {
    kx_io_check_char_readable(f);
    kx_encoding *enc = io_read_encoding(f);
    int c = limit < 0 ? plain_terminator(sep, enc) : -1;
    if (c < 0) {
        for (VALUE line; !NIL_P(line = io_getline(f, sep, limit));) kx_ary_push(lines, line);
        return;
    }
    int encidx = kx_enc_to_index(enc);
    kx_io_buffer_t &r = f->rbuf;
    while (io_fill(f) > 0) {
        while (const void *hit = std::memchr(r.ptr + r.off, c, r.len)) {
            long n = static_cast<const char *>(hit) - (r.ptr + r.off) + 1;
            kx_ary_push(lines, str_alloc_with(kx_cString, r.ptr + r.off, n, encidx));
            r.off += static_cast<int>(n);
            r.len -= static_cast<int>(n);
            f->lineno++;
        }
        if (r.len > 0) kx_ary_push(lines, plain_line(f, c, enc));
    }
}

namespace {

// Writes len bytes at ptr, which no other code can change or free, with
// the interpreter lock released; other threads' writes to f wait meanwhile,
// so theirs never land inside these bytes.  Each write's count goes to
// consume(n) as it is made.  False with errno when a write fails.
template <class Consume>
bool write_exclusively(kx_io_t *f, const char *ptr, long len, Consume consume) {
    f->write_lock = Qtrue;
    ssize_t n = 0;
    try {
        for (long done = 0; done < len && (n = io_syswrite(f, ptr + done, len - done)) >= 0; done += n)
            consume(n);
    } catch (...) {
        release_write_lock(f);
        throw;
    }
    release_write_lock(f);
    return n >= 0;
}

}  // namespace

// Text of at least a buffer's size goes straight to the descriptor after
// what is buffered: copying it through the buffer would only split it into
// more system calls.  It is written from a frozen snapshot (the String
// itself when already frozen), since another thread may change str while
// the lock is released.  Shorter text is copied into the buffer, whose int
// counts thus never hold a String's length.
void io_write(kx_io_t *f, VALUE str) {
    kx_io_check_writable(f);
    str = io_str_for_write(f, str);
    io_prepare_write(f);
    wait_write_lock(f);
    kx_io_buffer_t &w = f->wbuf;
    buf_alloc(w, kIoBufSize);
    long len = KSTRING_LEN(str);
    if (len >= w.capa) {
        VALUE snapshot = kx_str_new_frozen(str);
        io_flush_wbuf(f);
        if (!write_exclusively(f, KSTRING_PTR(snapshot), len, [](ssize_t) {})) kx_sys_fail_path(f->pathv);
        KB_GC_GUARD(snapshot);
        return;
    }
    if (w.capa - w.off - w.len < len) {
        io_flush_wbuf(f);
        w.off = 0;
    }
    std::memcpy(w.ptr + w.off + w.len, KSTRING_PTR(str), static_cast<size_t>(len));
    w.len += static_cast<int>(len);
    if ((f->mode & (KX_IO_SYNC | KX_IO_TTY)) || w.off + w.len == w.capa) io_flush_wbuf(f);
}

// The buffer drops each write's bytes as it goes, so an interrupt raised
// between writes leaves exactly the unwritten rest; a failed write drops
// it all.
void io_flush_wbuf(kx_io_t *f) {
    wait_write_lock(f);
    kx_io_buffer_t &w = f->wbuf;
    if (w.len == 0) return;
    bool written = write_exclusively(f, w.ptr + w.off, w.len, [&w](ssize_t n) {
        w.off += static_cast<int>(n);
        w.len -= static_cast<int>(n);
    });
    int err = errno;
    w.off = w.len = 0;
    if (!written) {
        errno = err;
        kx_sys_fail_path(f->pathv);
    }
}

void io_close_fptr(kx_io_t *f, bool noraise) {
    if (f->fd < 0) return;
    int err = 0;
    if (noraise) {
        io_flush_quietly(f);
    }
    else {
        try {
            io_flush_wbuf(f);
        } catch (RaiseException &) {
            f->wbuf.off = f->wbuf.len = 0;
            int fd = f->fd;
            f->fd = -1;
            thread_fd_close(fd);
            if (fd > 2 && !(f->mode & kIoNoAutoclose)) close(fd);
            throw;
        }
    }
    int fd = f->fd;
    FILE *fp = f->stdio_file;
    f->fd = -1;
    f->stdio_file = nullptr;
    thread_fd_close(fd);
    f->rbuf.off = f->rbuf.len = 0;
    bool keep = fd <= 2 || (f->mode & kIoNoAutoclose);
    if (!keep) err = fp ? fclose(fp) : close(fd);
    else if (fp) fflush(fp);
    if (err < 0 && !noraise && errno != EINTR) kx_sys_fail_path(f->pathv);
}

}  // namespace kx

using namespace kx;

extern "C" {

kx_io_t *kx_io_get_fptr(VALUE io) {
    kx_io_t *f = io_record(io);
    if (!f) kx_raise(kx_eIOError, "uninitialized stream");
    return f;
}

kx_io_t *kx_io_make_open_file(VALUE obj) {
    kx_io_t *old = io_record(obj);
    if (old) {
        KFILE(obj)->fptr = nullptr;
        kx_io_fptr_finalize(old);
        kestrin_xfree(old);
    }
    auto *f = static_cast<kx_io_t *>(kestrin_xcalloc(1, sizeof(kx_io_t)));
    f->fd = -1;
    f->pathv = Qnil;
    f->tied_io_for_writing = Qnil;
    f->encs.ecopts = Qnil;
    f->writeconv_asciicompat = Qnil;
    f->writeconv_pre_ecopts = Qnil;
    f->write_lock = Qnil;
    KFILE(obj)->fptr = f;
    io_register(f);
    return f;
}

kx_io_t *kx_io_open_record(VALUE io) {
    kx_io_taint_check(io);
    kx_io_t *f = kx_io_get_fptr(io);
    kx_io_check_closed(f);
    return f;
}

void kx_io_check_closed(kx_io_t *f) {
    if (f->fd < 0) kx_raise(kx_eIOError, "closed stream");
}

void kx_io_check_readable(kx_io_t *f) {
    kx_io_check_closed(f);
    if (!(f->mode & KX_IO_READABLE)) kx_raise(kx_eIOError, "not opened for reading");
}

void kx_io_check_char_readable(kx_io_t *f) {
    kx_io_check_readable(f);
    io_prepare_read(f);
}

void kx_io_check_writable(kx_io_t *f) {
    kx_io_check_closed(f);
    if (!(f->mode & KX_IO_WRITABLE)) kx_raise(kx_eIOError, "not opened for writing");
}

void kx_io_taint_check(VALUE io) {
    if (!OBJ_UNTRUSTED(io) && kx_safe_level() >= 4)
        kx_raise(kx_eSecurityError, "Insecure: operation on trusted IO");
    kx_check_frozen(io);
}

int kx_io_read_pending(kx_io_t *f) { return f->rbuf.len; }

void kx_io_set_nonblock(kx_io_t *f) {
    int flags = fcntl(f->fd, F_GETFL);
    if (flags == -1) kx_sys_fail_path(f->pathv);
    if (!(flags & O_NONBLOCK) && fcntl(f->fd, F_SETFL, flags | O_NONBLOCK) == -1)
        kx_sys_fail_path(f->pathv);
}

int kx_io_fptr_finalize(kx_io_t *f) {
    if (!f) return 0;
    io_unregister(f);
    if (f->finalize) f->finalize(f, 1);
    else io_close_fptr(f, true);
    io_detach_child(f);
    buf_free(f->rbuf);
    buf_free(f->wbuf);
    buf_free(f->cbuf);
    io_release_converters(f);
    return 1;
}

VALUE kx_io_close(VALUE io) {
    kx_io_t *f = io_record(io);
    if (!f || f->fd < 0) return Qnil;
    VALUE tied = f->tied_io_for_writing;
    if (!SPECIAL_CONST_P(tied) && tied != io && BUILTIN_TYPE(tied) == T_FILE) {
        f->tied_io_for_writing = Qnil;
        kx_io_close(tied);
    }
    io_close_fptr(f, false);
    io_reap_child(f);
    return Qnil;
}

VALUE kx_io_ascii8bit_binmode(VALUE io) {
    kx_io_t *f = kx_io_get_fptr(io);
    f->mode |= KX_IO_BINMODE;
    f->mode &= ~KX_IO_TEXTMODE;
    f->encs.enc = kx_ascii8bit_encoding();
    f->encs.enc2 = nullptr;
    return io;
}

VALUE kx_io_binmode(VALUE io) {
    kx_io_t *f = kx_io_get_fptr(io);
    f->mode |= KX_IO_BINMODE;
    f->mode &= ~KX_IO_TEXTMODE;
    return io;
}

void kx_io_synchronized(kx_io_t *f) { f->mode |= KX_IO_SYNC; }

VALUE kx_io_flush(VALUE io) {
    if (SPECIAL_CONST_P(io) || BUILTIN_TYPE(io) != T_FILE) return kx_funcall(io, kx_intern("flush"), 0);
    // A closed stream has nothing left to write; the exit path flushes
    // $stdout whatever the script did with it.
    kx_io_t *f = kx_io_get_fptr(io);
    if (f->fd < 0) return io;
    if (f->mode & KX_IO_WRITABLE) io_flush_wbuf(f);
    if (f->stdio_file) fflush(f->stdio_file);
    return io;
}

VALUE kx_io_gets(VALUE io) { return kx_io_getline_sep(io, kx_rs); }

VALUE kx_io_getline_sep(VALUE io, VALUE sep) {
    if (!NIL_P(sep)) StringValue(sep);
    return io_getline(io_open_fptr(io), sep, -1);
}

VALUE kx_io_separator_in(VALUE sep, kx_encoding *enc) {
    if (NIL_P(sep) || enc == kx_ascii8bit_encoding()) return sep;
    kx_encoding *from = kx_enc_get(sep);
    if (from == enc) return sep;
    std::string ascii = to_std(sep);
    if (!kx_enc_asciicompat(from) || !ascii_only(ascii)) return kx_str_conv_enc(sep, from, enc);
    // ASCII reads the same in every ASCII-compatible encoding; elsewhere
    // each character takes enc's own form (no converter, so no byte-order
    // mark either).
    if (kx_enc_asciicompat(enc)) return sep;
    VALUE out = kx_enc_str_new(nullptr, 0, enc);
    for (char c : ascii) {
        OnigUChar buf[ONIGENC_CODE_TO_MBC_MAXLEN];
        int n = enc->code_to_mbc(static_cast<unsigned char>(c), buf, enc);
        if (n <= 0) return sep;
        kx_str_cat(out, reinterpret_cast<const char *>(buf), n);
    }
    return out;
}

VALUE kx_io_getbyte(VALUE io) {
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_char_readable(f);
    if (io_fill(f) == 0) return Qnil;
    unsigned char c = f->rbuf.ptr[f->rbuf.off++];
    f->rbuf.len--;
    return INT2FIX(c);
}

VALUE kx_io_fdopen(int fd, int oflags, const char *path) {
    VALUE klass = path && std::strcmp(path, "-") != 0 ? kx_cFile : kx_cIO;
    return io_new(klass, fd, kx_io_oflags_fmode(oflags), path ? kx_str_new_cstr(path) : Qnil);
}

size_t kx_io_memsize(const kx_io_t *f) {
    if (!f) return 0;
    return sizeof(kx_io_t) + f->rbuf.capa + f->wbuf.capa + f->cbuf.capa;
}

int kx_io_modestr_fmode(const char *modestr) {
    const char *m = modestr;
    int fmode;
    switch (*m++) {
    case 'r': fmode = KX_IO_READABLE; break;
    case 'w': fmode = KX_IO_WRITABLE | KX_IO_CREATE | KX_IO_TRUNC; break;
    case 'a': fmode = KX_IO_WRITABLE | KX_IO_APPEND | KX_IO_CREATE; break;
    default: kx_raise(kx_eArgError, "invalid access mode %s", modestr);
    }
    for (; *m && *m != ':'; ++m) {
        switch (*m) {
        case 'b': fmode |= KX_IO_BINMODE; break;
        case 't': fmode |= KX_IO_TEXTMODE; break;
        case '+': fmode |= KX_IO_READWRITE; break;
        default: kx_raise(kx_eArgError, "invalid access mode %s", modestr);
        }
    }
    if ((fmode & KX_IO_BINMODE) && (fmode & KX_IO_TEXTMODE))
        kx_raise(kx_eArgError, "both binmode and textmode specified");
    return fmode;
}

int kx_io_modestr_oflags(const char *modestr) { return io_fmode_oflags(kx_io_modestr_fmode(modestr)); }

const char *kx_io_oflags_modestr(int oflags) {
    int acc = oflags & O_ACCMODE;
    if (oflags & O_APPEND) {
        if (acc == O_WRONLY) return "a";
        if (acc == O_RDWR) return "a+";
    }
    switch (acc) {
    case O_RDONLY: return "r";
    case O_WRONLY: return "w";
    case O_RDWR: return (oflags & O_TRUNC) ? "w+" : "r+";
    default: kx_raise(kx_eArgError, "invalid access oflags 0x%x", static_cast<unsigned>(oflags));
    }
}

VALUE kx_lastline_get(void) { return kx_gv_get("$_"); }

void kx_lastline_set(VALUE line) { kx_gv_set("$_", line); }

int kx_io_oflags_fmode(int oflags) {
    int fmode;
    switch (oflags & O_ACCMODE) {
    case O_WRONLY: fmode = KX_IO_WRITABLE; break;
    case O_RDWR: fmode = KX_IO_READWRITE; break;
    default: fmode = KX_IO_READABLE; break;
    }
    if (oflags & O_APPEND) fmode |= KX_IO_APPEND;
    if (oflags & O_TRUNC) fmode |= KX_IO_TRUNC;
    if (oflags & O_CREAT) fmode |= KX_IO_CREATE;
    return fmode;
}

FILE *kx_io_stdio_file(kx_io_t *f) {
    if (f->stdio_file) return f->stdio_file;
    kx_io_check_closed(f);
    if (f->wbuf.len > 0) io_flush_wbuf(f);
    switch (f->fd) {
    case 0: f->stdio_file = stdin; break;
    case 1: f->stdio_file = stdout; break;
    case 2: f->stdio_file = stderr; break;
    default: {
        const char *m = (f->mode & KX_IO_READWRITE) == KX_IO_READWRITE ? "r+"
                        : (f->mode & KX_IO_WRITABLE)                   ? "w"
                                                                       : "r";
        f->stdio_file = fdopen(f->fd, m);
        if (!f->stdio_file) kx_sys_fail_path(f->pathv);
    }
    }
    return f->stdio_file;
}

}  // extern "C"

namespace kx {

namespace {

VALUE io_alloc(VALUE klass) { return newobj(klass, T_FILE); }

}  // namespace

void init_io() {
    kx_cIO = kx_define_class("IO", kx_cObject);
    kx_include_module(kx_cIO, kx_mEnumerable);
    kx_cFile = kx_define_class("File", kx_cIO);
    kx_mWaitReadable = kx_define_module_under(kx_cIO, "WaitReadable");
    kx_mWaitWritable = kx_define_module_under(kx_cIO, "WaitWritable");
    define_alloc(kx_cIO, io_alloc);
    kx_define_const(kx_cIO, "SEEK_SET", INT2FIX(SEEK_SET));
    kx_define_const(kx_cIO, "SEEK_CUR", INT2FIX(SEEK_CUR));
    kx_define_const(kx_cIO, "SEEK_END", INT2FIX(SEEK_END));

    kx_stdin = io_new(kx_cIO, 0, KX_IO_READABLE, Qnil);
    kx_stdout = io_new(kx_cIO, 1, KX_IO_WRITABLE, Qnil);
    kx_stderr = io_new(kx_cIO, 2, KX_IO_WRITABLE | KX_IO_SYNC, Qnil);
    kx_define_global_const("STDIN", kx_stdin);
    kx_define_global_const("STDOUT", kx_stdout);
    kx_define_global_const("STDERR", kx_stderr);

    init_io_methods();
    init_io_output();
    init_io_encoding();
    init_file();
    init_file_stat();
    init_file_ops();
    init_dir();
    init_glob();
    init_io_fd_methods();
    init_io_select();
    init_io_whole_files();
}

}  // namespace kx
