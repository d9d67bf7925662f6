// ISO-2022-JP to and from its stateless form (a JIS X 0208 character as a
// set byte, 0x90 or 0x92, and its two bytes OR 0x80), that form to and from
// EUC-JP, and Microsoft's CP50220 and CP50221 to and from CP51932.  The tries
// only classify bytes; the functions below keep the shift state.
#include "trans_record.h"
#include "iso2022_tables.h"
#include "iso2022jp_shift.h"

namespace {

using namespace iso2022jp;

ssize_t fun_so_stateless_iso2022jp_to_eucjp(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
    o[0] = s[1];
    o[1] = s[2];
    return 2;
}

ssize_t fun_so_eucjp_to_stateless_iso2022jp(void *, const unsigned char *s, size_t, unsigned char *o, size_t) {
    o[0] = 0x92;
    o[1] = s[0];
    o[2] = s[1];
    return 3;
}

// ---- CP50220 and CP50221 to CP51932 ---------------------------------------------------------
VALUE fun_si_cp50221_decoder(void *statep, const unsigned char *s, size_t) {
    unsigned char b = s[0];
    switch (set_of(statep)) {
    case kAscii: return b >= 0xA1 && b <= 0xDF ? KX_TRANS_CALL_SO : KX_TRANS_COPY;  // bare 8-bit kana
    case kJis1978:
        if ((b >= 0x21 && b <= 0x28) || (b >= 0x30 && b <= 0x74)) return iso2022_root_jisx0208_second_byte;
        return KX_TRANS_INVALID;
    case kJis1983:
        if ((b >= 0x21 && b <= 0x28) || b == 0x2D || (b >= 0x30 && b <= 0x74) || (b >= 0x79 && b <= 0x7C))
            return iso2022_root_jisx0208_second_byte;
        return KX_TRANS_INVALID;
    default: return (b & 0x7F) >= 0x21 && (b & 0x7F) <= 0x5F ? KX_TRANS_CALL_SO : KX_TRANS_INVALID;
    }
}

ssize_t fun_so_cp50221_decoder(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    switch (s[0]) {
    case 0x0E: set_of(statep) = kKana; return 0;
    case 0x0F: set_of(statep) = kAscii; return 0;
    case 0x1B:
        if (s[1] == 0x28) set_of(statep) = s[2] == 0x49 ? kKana : kAscii;
        else set_of(statep) = s[2] == 0x40 ? kJis1978 : kJis1983;
        return 0;
    default: break;
    }
    if (l == 1) {
        o[0] = 0x8E;
        o[1] = s[0] | 0x80;
    } else {
        o[0] = s[0] | 0x80;
        o[1] = s[1] | 0x80;
    }
    return 2;
}

// ---- CP51932 to CP50221 and CP50220 -----------------------------------------------------------
ssize_t fun_so_cp5022x_encoder(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    bool kana = l == 2 && s[0] == 0x8E;
    ssize_t n = select_set(statep, l == 1 ? kAscii : kana ? kKana : kJis1983, o);
    if (l == 1 || kana) {
        o[n++] = s[l - 1] & 0x7F;
    } else {
        o[n++] = s[0] & 0x7F;
        o[n++] = s[1] & 0x7F;
    }
    return n;
}

// The JIS X 0208 codes of the full-width forms of the half-width kana A1-DF.
const unsigned char tbl0208[63][2] = {
    {0x21, 0x23}, {0x21, 0x56}, {0x21, 0x57}, {0x21, 0x22}, {0x21, 0x26}, {0x25, 0x72}, {0x25, 0x21}, {0x25, 0x23},
    {0x25, 0x25}, {0x25, 0x27}, {0x25, 0x29}, {0x25, 0x63}, {0x25, 0x65}, {0x25, 0x67}, {0x25, 0x43}, {0x21, 0x3C},
    {0x25, 0x22}, {0x25, 0x24}, {0x25, 0x26}, {0x25, 0x28}, {0x25, 0x2A}, {0x25, 0x2B}, {0x25, 0x2D}, {0x25, 0x2F},
    {0x25, 0x31}, {0x25, 0x33}, {0x25, 0x35}, {0x25, 0x37}, {0x25, 0x39}, {0x25, 0x3B}, {0x25, 0x3D}, {0x25, 0x3F},
    {0x25, 0x41}, {0x25, 0x44}, {0x25, 0x46}, {0x25, 0x48}, {0x25, 0x4A}, {0x25, 0x4B}, {0x25, 0x4C}, {0x25, 0x4D},
    {0x25, 0x4E}, {0x25, 0x4F}, {0x25, 0x52}, {0x25, 0x55}, {0x25, 0x58}, {0x25, 0x5B}, {0x25, 0x5E}, {0x25, 0x5F},
    {0x25, 0x60}, {0x25, 0x61}, {0x25, 0x62}, {0x25, 0x64}, {0x25, 0x66}, {0x25, 0x68}, {0x25, 0x69}, {0x25, 0x6A},
    {0x25, 0x6B}, {0x25, 0x6C}, {0x25, 0x6D}, {0x25, 0x6F}, {0x25, 0x73}, {0x21, 0x2B}, {0x21, 0x2C},
};

const unsigned char *full_width(unsigned char kana) { return tbl0208[(kana & 0x7F) - 0x21]; }

// The CP50220 encoder's state: the output set, the set saved when a kana
// that may take a sound mark became pending, and that kana.
struct Cp50220State {
    unsigned char set, saved, pending;
};

Cp50220State &cp50220_of(void *statep) { return *static_cast<Cp50220State *>(statep); }

// Starts writing the pending kana in JIS X 0208: the escape unless the
// saved set was already JIS X 0208, then the code's first byte.
ssize_t begin_pending(Cp50220State &st, unsigned char *o) {
    ssize_t n = st.saved == kJis1983 ? 0 : write_escape(o, kJis1983);
    st.set = kJis1983;
    o[n++] = full_width(st.pending)[0];
    return n;
}

// Half-width kana become full-width JIS X 0208; a kana that can take a
// voiced or semi-voiced mark waits for the next input to absorb it.
ssize_t fun_so_cp50220_encoder(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t osize) {
    Cp50220State &st = cp50220_of(statep);
    bool kana = l == 2 && s[0] == 0x8E;
    ssize_t n = 0;
    if (st.set == kKana) {
        unsigned char second = full_width(st.pending)[1];
        n = begin_pending(st, o);
        if (kana && s[1] == 0xDE) {
            o[n++] = (unsigned char)(second + 1);
            return n;
        }
        if (kana && s[1] == 0xDF && st.pending >= 0xCA && st.pending <= 0xCE) {
            o[n++] = (unsigned char)(second + 2);
            return n;
        }
        o[n++] = second;
    }
    if (kana) {
        unsigned char t = s[1];
        if ((t >= 0xA1 && t <= 0xB5) || (t >= 0xC5 && t <= 0xC9) || (t >= 0xCF && t <= 0xDF)) {
            n += select_set(statep, kJis1983, o + n);
            o[n++] = full_width(t)[0];
            o[n++] = full_width(t)[1];
            return n;
        }
        if ((t >= 0xB6 && t <= 0xC4) || (t >= 0xCA && t <= 0xCE)) {
            st.pending = t;
            st.saved = st.set;
            st.set = kKana;
            return n;
        }
    }
    return n + fun_so_cp5022x_encoder(statep, s, l, o + n, osize - (size_t)n);
}

ssize_t finish_cp50220_encoder(void *statep, unsigned char *o, size_t) {
    Cp50220State &st = cp50220_of(statep);
    ssize_t n = 0;
    if (st.set == kKana) {
        unsigned char second = full_width(st.pending)[1];
        n = begin_pending(st, o);
        o[n++] = second;
    }
    return n + select_set(statep, kAscii, o + n);
}

// What finish_cp50220_encoder would write now: a pending kana adds its
// two bytes and, unless JIS X 0208 was already selected, its escape.
ssize_t cp50220_encoder_reset_sequence_size(void *statep) {
    const Cp50220State &st = cp50220_of(statep);
    if (st.set != kKana) return iso2022jp_encoder_reset_sequence_size(statep);
    return (st.saved == kJis1983 ? 0 : 3) + 2 + 3;
}

// ---- Records ----------------------------------------------------------------------------------
kx_transcoder record(const char *src, const char *dst, unsigned root, int max_out,
                     kx_transcoder_asciicompat_type_t compat,
                     ssize_t (*so)(void *, const unsigned char *, size_t, unsigned char *, size_t)) {
    kx_transcoder tr = KX_TRANSCODER_TABLES(iso2022, src, dst, root, 1, 3, max_out, compat);
    tr.func_so = so;
    return tr;
}

kx_transcoder stateful(kx_transcoder tr, size_t state_size) {
    tr.state_size = state_size;
    tr.state_init_func = iso2022jp_init;
    tr.state_fini_func = iso2022jp_init;
    return tr;
}

kx_transcoder decoder(kx_transcoder tr, VALUE (*si)(void *, const unsigned char *, size_t)) {
    tr = stateful(tr, 1);
    tr.func_si = si;
    return tr;
}

kx_transcoder encoder(kx_transcoder tr, size_t state_size, ssize_t (*finish)(void *, unsigned char *, size_t),
                      ssize_t (*resetsize)(void *)) {
    tr = stateful(tr, state_size);
    tr.finish_func = finish;
    tr.resetstate_func = finish;
    tr.resetsize_func = resetsize;
    return tr;
}

const kx_transcoder records[] = {
    decoder(record("ISO-2022-JP", "stateless-ISO-2022-JP", iso2022_root_iso2022jp_decoder, 3, asciicompat_decoder,
                   fun_so_iso2022jp_decoder),
            fun_si_iso2022jp_decoder<iso2022_root_jisx0208_second_byte>),
    encoder(record("stateless-ISO-2022-JP", "ISO-2022-JP", iso2022_root_iso2022jp_encoder, 5, asciicompat_encoder,
                   fun_so_iso2022jp_encoder),
            1, finish_iso2022jp_encoder, iso2022jp_encoder_reset_sequence_size),
    record("stateless-ISO-2022-JP", "EUC-JP", iso2022_root_stateless_iso2022jp_to_eucjp, 2, asciicompat_converter,
           fun_so_stateless_iso2022jp_to_eucjp),
    record("EUC-JP", "stateless-ISO-2022-JP", iso2022_root_eucjp_to_stateless_iso2022jp, 3, asciicompat_converter,
           fun_so_eucjp_to_stateless_iso2022jp),
    decoder(record("CP50220", "cp51932", iso2022_root_cp5022x_decoder, 3, asciicompat_decoder, fun_so_cp50221_decoder),
            fun_si_cp50221_decoder),
    decoder(record("CP50221", "cp51932", iso2022_root_cp5022x_decoder, 3, asciicompat_decoder, fun_so_cp50221_decoder),
            fun_si_cp50221_decoder),
    encoder(record("CP51932", "CP50220", iso2022_root_cp51932_encoder, 5, asciicompat_encoder, fun_so_cp50220_encoder),
            sizeof(Cp50220State), finish_cp50220_encoder, cp50220_encoder_reset_sequence_size),
    encoder(record("CP51932", "CP50221", iso2022_root_cp51932_encoder, 5, asciicompat_encoder, fun_so_cp5022x_encoder),
            1, finish_iso2022jp_encoder, iso2022jp_encoder_reset_sequence_size),
};

}  // namespace

extern "C" KX_EXPORT void Init_iso2022(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
