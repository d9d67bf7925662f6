// UTF-8 to and from the decomposed UTF-8 of a file system that stores names
// as base letters and combining marks.  Decomposing is a table; composing
// holds up to three characters in a ring buffer and looks the pending
// characters up in the tries of two- and three-character sequences.
#include <cstring>

#include "trans_record.h"
#include "utf8_mac_tables.h"

extern "C" {

// The composer's state: pending UTF-8 bytes in a ring, and how many
// characters they make.
struct from_utf8_mac_status {
    unsigned char buf[16];
    int beg, end, len;
};

constexpr int kRing = (int)sizeof(from_utf8_mac_status::buf);

// The buffer functions are exported for whoever wants to drive the composer's
// buffer directly; the records use them through the functions below.
KX_EXPORT int buf_bytesize(const from_utf8_mac_status *sp) { return (sp->end - sp->beg + kRing) % kRing; }

KX_EXPORT void buf_push(from_utf8_mac_status *sp, const unsigned char *p, size_t l) {
    for (size_t i = 0; i < l; i++) {
        sp->buf[sp->end] = p[i];
        sp->end = (sp->end + 1) % kRing;
    }
    sp->len++;
}

// Removes one byte; a character fewer is pending once its lead byte goes.
KX_EXPORT unsigned char buf_shift(from_utf8_mac_status *sp) {
    unsigned char b = sp->buf[sp->beg];
    sp->beg = (sp->beg + 1) % kRing;
    if ((b & 0xC0) != 0x80) sp->len--;
    return b;
}

// The pending byte at pos, counted from the first.
KX_EXPORT unsigned char buf_at(const from_utf8_mac_status *sp, int pos) { return sp->buf[(sp->beg + pos) % kRing]; }

KX_EXPORT void buf_clear(from_utf8_mac_status *sp) { sp->beg = sp->end = sp->len = 0; }

// Bytes of the first `chars` pending characters.
static int chars_bytesize(const from_utf8_mac_status *sp, int chars) {
    int size = buf_bytesize(sp), n = 0;
    while (n < size && chars > 0) {
        n++;
        if (n == size || (buf_at(sp, n) & 0xC0) != 0x80) chars--;
    }
    return n;
}

KX_EXPORT void buf_shift_char(from_utf8_mac_status *sp) {
    for (int n = chars_bytesize(sp, 1); n > 0; n--) buf_shift(sp);
}

KX_EXPORT ssize_t buf_output_char(from_utf8_mac_status *sp, unsigned char *o) {
    ssize_t n = chars_bytesize(sp, 1);
    for (ssize_t i = 0; i < n; i++) o[i] = buf_shift(sp);
    return n;
}

KX_EXPORT ssize_t buf_output_all(from_utf8_mac_status *sp, unsigned char *o) {
    ssize_t n = 0;
    while (buf_bytesize(sp) > 0) o[n++] = buf_shift(sp);
    return n;
}

// The info word the composition trie at root gives for the first `bytes`
// pending bytes: a node when they run out inside the trie, ACT_INVALID when
// a byte leaves it.
KX_EXPORT unsigned get_info(const from_utf8_mac_status *sp, unsigned root, int bytes) {
    unsigned info = root;
    for (int i = 0; i < bytes && (info & 3) == 0; i++) {
        unsigned lookup = utf8_mac_word_array[info / 4], list = utf8_mac_word_array[info / 4 + 1];
        unsigned lo = utf8_mac_byte_array[lookup], hi = utf8_mac_byte_array[lookup + 1], b = buf_at(sp, i);
        if (b < lo || b > hi) return KX_TRANS_INVALID;
        info = utf8_mac_word_array[list / 4 + utf8_mac_byte_array[lookup + 2 + (b - lo)]];
    }
    return info;
}

// Composes the first `chars` pending characters through the trie at root:
// writes the composed character and drops them, answering its length, or
// answers 0 when they do not compose.
KX_EXPORT ssize_t buf_apply(from_utf8_mac_status *sp, unsigned root, int chars, unsigned char *o) {
    if (sp->len < chars) return 0;
    int bytes = chars_bytesize(sp, chars);
    unsigned info = get_info(sp, root, bytes);
    ssize_t n;
    switch (info & 0x1F) {
    case KX_TRANS_OUT2: n = 2; break;
    case KX_TRANS_OUT3: n = 3; break;
    default: return 0;
    }
    for (ssize_t i = 0; i < n; i++) o[i] = (unsigned char)(info >> (8 * (i + 1)));
    for (int i = 0; i < bytes; i++) buf_shift(sp);
    return n;
}

}  // extern "C"

namespace {

from_utf8_mac_status *status(void *statep) { return static_cast<from_utf8_mac_status *>(statep); }

int from_utf8_mac_init(void *statep) {
    buf_clear(status(statep));
    return 0;
}

ssize_t from_utf8_mac_finish(void *statep, unsigned char *o, size_t) {
    from_utf8_mac_status *sp = status(statep);
    if (sp->len == 0) return 0;
    ssize_t n = buf_apply(sp, utf8_mac_root_compose2, 2, o);
    return n + buf_output_all(sp, o + n);
}

// Returning to the initial state writes what is pending, as the finish
// does: text the engine puts in the output itself (a replacement) must come
// after the characters read before it.
ssize_t from_utf8_mac_resetsize(void *statep) {
    from_utf8_mac_status copy = *status(statep);
    unsigned char scratch[kRing];
    return from_utf8_mac_finish(&copy, scratch, sizeof scratch);
}

ssize_t fun_so_from_utf8_mac(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t osize) {
    from_utf8_mac_status *sp = status(statep);
    if (l == 1) {  // ASCII ends what is pending and waits itself
        ssize_t n = from_utf8_mac_finish(statep, o, osize);
        buf_push(sp, s, l);
        return n;
    }
    if (l == 4) {  // nothing composes with the supplementary planes
        ssize_t n = from_utf8_mac_finish(statep, o, osize);
        std::memcpy(o + n, s, l);
        return n + 4;
    }
    buf_push(sp, s, l);
    if (sp->len < 3) return 0;
    ssize_t n = buf_apply(sp, utf8_mac_root_compose3, 3, o);
    if (n) return n;
    n = buf_apply(sp, utf8_mac_root_compose2, 2, o);
    return n ? n : buf_output_char(sp, o);
}

constexpr kx_transcoder to_utf8_mac = KX_TRANSCODER_TABLES(utf8_mac, "UTF-8", "UTF8-MAC", utf8_mac_root_to_utf8_mac,
                                                           1, 4, 9, asciicompat_converter);

kx_transcoder make_from_utf8_mac() {
    kx_transcoder tr = KX_TRANSCODER_TABLES(utf8_mac, "UTF8-MAC", "UTF-8", utf8_mac_root_from_utf8_mac, 1, 4, 10,
                                            asciicompat_encoder);
    tr.state_size = sizeof(from_utf8_mac_status);
    tr.state_init_func = from_utf8_mac_init;
    tr.state_fini_func = from_utf8_mac_init;
    tr.func_so = fun_so_from_utf8_mac;
    tr.finish_func = from_utf8_mac_finish;
    tr.resetsize_func = from_utf8_mac_resetsize;
    tr.resetstate_func = from_utf8_mac_finish;
    return tr;
}
const kx_transcoder from_utf8_mac = make_from_utf8_mac();

}  // namespace

extern "C" KX_EXPORT void Init_utf8_mac(void) {
    kx_register_transcoder(&to_utf8_mac);
    kx_register_transcoder(&from_utf8_mac);
}
