// Where a String's bytes live.  Up to kStrEmbedMax of them sit in the
// record itself; any more sit in a native buffer that starts with a count
// of the Strings using it.  A copy of a long String (a dup, a frozen Hash
// key, a MatchData's source, a piece that runs to the end) then points into
// the same buffer and costs no copy of the bytes (a piece only when it is at
// least half of the String, so a short one holds on to no large buffer):
// both are marked shared,
// and their capa word holds the buffer's start instead of a size.  A shared
// buffer's bytes never change: every write path passes str_own (through
// str_modifiable or str_reserve), which gives the writer a buffer of its
// own first.  The sweep drops each String's use; the last one frees it.
// A shared piece always ends where the shared bytes end, so it keeps the
// NUL after its length that the C interface promises.
#include <algorithm>
#include <atomic>
#include <limits>

#include "string/string_internal.h"

namespace {

using namespace kx;

struct BufferHead {
    long users;  // Strings whose ptr lies in this buffer
};

// The least a malloc'd block holds anyway: short appends need no regrowth.
constexpr long kLeastRoom = 23;

BufferHead *head_of_owned(const KString *s) { return reinterpret_cast<BufferHead *>(s->ptr) - 1; }
BufferHead *head_of_shared(const KString *s) { return reinterpret_cast<BufferHead *>(s->capa); }
char *bytes_of(BufferHead *h) { return reinterpret_cast<char *>(h + 1); }

// Counted atomically: a sweep on another thread may drop a use.
void add_user(BufferHead *h) { std::atomic_ref<long>(h->users).fetch_add(1, std::memory_order_relaxed); }
void drop_user(BufferHead *h) {
    if (std::atomic_ref<long>(h->users).fetch_sub(1, std::memory_order_acq_rel) == 1) kestrin_xfree(h);
}

[[noreturn]] void too_big() { kx_raise(kx_eArgError, "negative string size (or size too big)"); }

// A buffer with room for room bytes and a NUL, used by one String.
char *new_buffer(long room) {
    if (room < 0 || (size_t)room > std::numeric_limits<size_t>::max() - sizeof(BufferHead) - 1) too_big();
    auto *h = static_cast<BufferHead *>(kestrin_xmalloc(sizeof(BufferHead) + (size_t)room + 1));
    h->users = 1;
    return bytes_of(h);
}

// Gives an embedded String a buffer of its own with room for need bytes.
void unembed(KString *s, long need) {
    long capa = std::max({need, s->len, kLeastRoom});
    char *buf = new_buffer(capa);
    // The whole room: a writer may have put bytes past the length, which
    // kx_str_set_len is about to take in.
    memcpy(buf, s->ptr, (size_t)kStrEmbedMax + 1);
    s->ptr = buf;
    s->capa = capa;
}

// Gives a shared String a buffer of its own with room for need bytes: the
// one it shares when no other String uses it any more and it starts there,
// else a copy of its bytes.
// Whether a shared String may take its buffer for its own: no other String
// uses it any more and its bytes start there.
bool sole_user(const KString *s) {
    BufferHead *h = head_of_shared(s);
    return std::atomic_ref<long>(h->users).load(std::memory_order_acquire) == 1 && s->ptr == bytes_of(h);
}

void unshare(VALUE str, long need) {
    KString *s = KSTRING(str);
    BufferHead *h = head_of_shared(s);
    if (sole_user(s)) {
        s->capa = s->len;  // the room past the bytes is not known: at least the bytes
        KBASIC(str)->flags &= ~kStrShared;
        return;
    }
    long capa = std::max({need, s->len, kLeastRoom});
    char *buf = new_buffer(capa);  // may raise: str is still whole
    memcpy(buf, s->ptr, (size_t)s->len);
    buf[s->len] = '\0';
    s->ptr = buf;
    s->capa = capa;
    KBASIC(str)->flags &= ~kStrShared;
    drop_user(h);
}

// Marks the buffer str owns shared, str its one user, if it is not yet.
BufferHead *mark_shared(VALUE str) {
    KString *s = KSTRING(str);
    if (!str_shared(str)) {
        s->ptr[s->len] = '\0';
        s->capa = reinterpret_cast<long>(head_of_owned(s));
        KBASIC(str)->flags |= kStrShared;
    }
    return head_of_shared(s);
}

// Marks src's buffer shared, if it is not yet, and counts one more user.
BufferHead *share_buffer(VALUE src) {
    BufferHead *h = mark_shared(src);
    add_user(h);
    return h;
}

// Drops str's use of its buffer, leaving the record to be set anew.
void release_buffer(VALUE str) {
    KString *s = KSTRING(str);
    if (!s->ptr || str_embedded(str)) return;
    if (str_shared(str)) drop_user(head_of_shared(s));
    else kestrin_xfree(head_of_owned(s));
    KBASIC(str)->flags &= ~kStrShared;
}

}  // namespace

namespace kx {

VALUE str_alloc_with(VALUE klass, const char *ptr, long len, int encidx) {
    if (len < 0) too_big();
    VALUE str = newobj(klass, T_STRING);
    str_set_encidx(str, encidx);
    KString *s = KSTRING(str);
    if (len <= kStrEmbedMax) {
        s->ptr = str_embedded_room(str);
        if (ptr) memcpy(s->ptr, ptr, (size_t)len);  // the record came zeroed
        s->len = len;
        return str;
    }
    char *buf = new_buffer(len);
    if (ptr)
        memcpy(buf, ptr, (size_t)len);
    else
        memset(buf, 0, (size_t)len);
    buf[len] = '\0';
    s->ptr = buf;
    s->capa = len;
    s->len = len;
    return str;
}

VALUE str_share(VALUE klass, VALUE src, long off, long len) {
    KString *s = KSTRING(src);
    // A short piece of a long String is copied: it would hold on to all of it.
    if (len <= kStrEmbedMax || off + len != s->len || 2 * len < s->len)
        return str_alloc_with(klass, s->ptr + off, len, str_encidx(src));
    VALUE res = newobj(klass, T_STRING);  // may collect: src is still the caller's
    BufferHead *h = share_buffer(src);
    KString *r = KSTRING(res);
    r->ptr = s->ptr + off;
    r->len = len;
    r->capa = reinterpret_cast<long>(h);
    KBASIC(res)->flags |= kStrShared;
    str_set_encidx(res, str_encidx(src));
    return res;
}

VALUE str_new_short(VALUE klass, VALUE flags, const char *ptr, long len) {
    VALUE str = newobj(klass, T_STRING | flags);
    KString *s = KSTRING(str);
    s->ptr = str_embedded_room(str);
    for (long i = 0; i < len; ++i) s->ptr[i] = ptr[i];  // a few bytes: no call; the record came zeroed
    s->len = len;
    return str;
}

void str_take_bytes(VALUE dst, VALUE src) {
    KString *s = KSTRING(src), *d = KSTRING(dst);
    if (s->len <= kStrEmbedMax || dst == src) {
        str_replace_bytes(dst, s->ptr, s->len);
        return;
    }
    BufferHead *h = share_buffer(src);  // before dst lets go: it may be the same buffer
    release_buffer(dst);
    d->ptr = s->ptr;
    d->len = s->len;
    d->capa = reinterpret_cast<long>(h);
    KBASIC(dst)->flags = (KBASIC(dst)->flags & ~KX_ENC_CODERANGE_MASK) | kStrShared;
}

bool str_append_to_empty(VALUE dst, VALUE src) {
    const KString *s = KSTRING(src), *d = KSTRING(dst);
    if (d->len != 0 || dst == src || s->len <= kStrEmbedMax) return false;
    if (!str_shared(src) && 4 * s->len < s->capa) return false;
    if (d->ptr && !str_embedded(dst) && !str_shared(dst) && d->capa >= s->len) return false;
    str_take_bytes(dst, src);
    return true;
}

void str_own(VALUE str) {
    if (str_embedded(str)) unembed(KSTRING(str), KSTRING_LEN(str));
    else if (str_shared(str)) unshare(str, KSTRING_LEN(str));
}

void str_reserve(VALUE str, long need) {
    KString *s = KSTRING(str);
    if (need < 0) too_big();
    if (str_embedded(str)) {
        if (need > kStrEmbedMax) unembed(s, need);
        return;
    }
    if (str_shared(str)) unshare(str, need);
    if (s->ptr && need <= s->capa) return;
    long capa = s->capa > 0 && s->capa < std::numeric_limits<long>::max() / 2 ? s->capa * 2 : 0;
    if (capa < need) capa = need;
    if (!s->ptr) {
        s->ptr = new_buffer(capa);
        s->ptr[0] = '\0';
    } else {
        if ((size_t)capa > std::numeric_limits<size_t>::max() - sizeof(BufferHead) - 1) too_big();
        auto *h = static_cast<BufferHead *>(
            kestrin_xrealloc(head_of_owned(s), sizeof(BufferHead) + (size_t)capa + 1));
        s->ptr = bytes_of(h);
    }
    s->capa = capa;
}

void str_splice(VALUE str, long off, long cut, const char *ins, long ins_len) {
    KString *s = KSTRING(str);
    const long tail = s->len - off - cut, len = off + ins_len + tail;
    // A cut at the start that leaves most of the bytes (as str_share would
    // share them) moves the start: the rest stays where it is, its end and
    // NUL with it, and str holds its buffer as a piece does.
    if (off == 0 && ins_len == 0 && !str_embedded(str) && len > kStrEmbedMax && 2 * len >= s->len) {
        mark_shared(str);
        s->ptr += cut;
        s->len = len;
        return;
    }
    if (str_shared(str) && !sole_user(s)) {
        long capa = std::max(len, kLeastRoom);
        char *buf = new_buffer(capa);  // may raise: str is still whole
        memcpy(buf, s->ptr, (size_t)off);
        memcpy(buf + off, ins, (size_t)ins_len);
        memcpy(buf + off + ins_len, s->ptr + off + cut, (size_t)tail);
        BufferHead *h = head_of_shared(s);
        s->ptr = buf;
        s->capa = capa;
        KBASIC(str)->flags &= ~kStrShared;
        drop_user(h);
    } else {
        str_reserve(str, len);
        memmove(s->ptr + off + ins_len, s->ptr + off + cut, (size_t)tail);
        memcpy(s->ptr + off, ins, (size_t)ins_len);
    }
    s->len = len;
    s->ptr[len] = '\0';
}

void str_fit(VALUE str) {
    KString *s = KSTRING(str);
    if (!s->ptr || str_embedded(str) || str_shared(str) || s->capa == s->len) return;
    auto *h = static_cast<BufferHead *>(
        kestrin_xrealloc(head_of_owned(s), sizeof(BufferHead) + (size_t)s->len + 1));
    s->ptr = bytes_of(h);
    s->capa = s->len;
}

size_t str_body_bytes(VALUE str) {
    const KString *s = KSTRING(str);
    if (!s->ptr || str_embedded(str)) return 0;
    if (!str_shared(str)) return sizeof(BufferHead) + (size_t)s->capa + 1;
    // Each user counts its part of the buffer, so the heap counts it once.
    long users = std::atomic_ref<long>(head_of_shared(s)->users).load(std::memory_order_relaxed);
    return (sizeof(BufferHead) + (size_t)s->len + 1) / (size_t)std::max(users, 1L);
}

}  // namespace kx

extern "C" void kx_str_free(VALUE str) {
    KX_API_NO_RAISE();
    release_buffer(str);
    KString *s = KSTRING(str);
    s->ptr = nullptr;
    s->len = s->capa = 0;
    ENC_CODERANGE_CLEAR(str);
}

// The collector asks this of every String it keeps, so it reads the record
// only: a shared buffer (whose count lies in the buffer) is left out, which
// errs towards collecting sooner.
extern "C" size_t kx_str_buffer_bytes(VALUE str) {
    KX_API_NO_RAISE();
    return kx::str_shared(str) ? 0 : kx::str_body_bytes(str);
}
