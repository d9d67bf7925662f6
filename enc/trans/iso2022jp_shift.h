// The ISO-2022-JP shift state and its functions, shared by the modules
// that convert ISO-2022-JP forms to and from their stateless forms (a JIS
// X 0208 character as a set byte, 0x90 or 0x92, and its two bytes OR 0x80).
#ifndef KESTRIN_ENC_TRANS_ISO2022JP_SHIFT_H
#define KESTRIN_ENC_TRANS_ISO2022JP_SHIFT_H

#include "kestrin.h"

namespace iso2022jp {

// Output states, also the sets the escape sequences select.
enum Set : unsigned char { kAscii = 0, kJis1978 = 1, kJis1983 = 2, kKana = 3 };

inline unsigned char &set_of(void *statep) { return *static_cast<unsigned char *>(statep); }

// Writes the escape sequence that selects set; 3 bytes.
inline ssize_t write_escape(unsigned char *o, unsigned set) {
    static const unsigned char finals[][2] = {{0x28, 0x42}, {0x24, 0x40}, {0x24, 0x42}, {0x28, 0x49}};
    o[0] = 0x1B;
    o[1] = finals[set][0];
    o[2] = finals[set][1];
    return 3;
}

// Switches the output to set, writing its escape when it changes.
inline ssize_t select_set(void *statep, unsigned set, unsigned char *o) {
    if (set_of(statep) == set) return 0;
    set_of(statep) = (unsigned char)set;
    return write_escape(o, set);
}

inline int iso2022jp_init(void *statep) {
    set_of(statep) = kAscii;
    return 0;
}

// ---- ISO-2022-JP ------------------------------------------------------------------------
// Inside a JIS X 0208 run only 21-7E may start a character (its second
// byte is read at SecondByteRoot, a node of the module's trie): a control,
// even a newline, is invalid there.
template <unsigned SecondByteRoot>
VALUE fun_si_iso2022jp_decoder(void *statep, const unsigned char *s, size_t) {
    if (set_of(statep) == kAscii) return KX_TRANS_COPY;
    if (s[0] >= 0x21 && s[0] <= 0x7E) return SecondByteRoot;
    return KX_TRANS_INVALID;
}

inline ssize_t fun_so_iso2022jp_decoder(void *statep, const unsigned char *s, size_t, unsigned char *o, size_t) {
    if (s[0] == 0x1B) {
        set_of(statep) = s[1] == 0x28 ? kAscii : s[2] == 0x40 ? kJis1978 : kJis1983;
        return 0;
    }
    o[0] = set_of(statep) == kJis1978 ? 0x90 : 0x92;
    o[1] = s[0] | 0x80;
    o[2] = s[1] | 0x80;
    return 3;
}

inline ssize_t fun_so_iso2022jp_encoder(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t) {
    ssize_t n = select_set(statep, l == 1 ? kAscii : s[0] == 0x90 ? kJis1978 : kJis1983, o);
    if (l == 1) {
        o[n++] = s[0] & 0x7F;
    } else {
        o[n++] = s[1] & 0x7F;
        o[n++] = s[2] & 0x7F;
    }
    return n;
}

inline ssize_t finish_iso2022jp_encoder(void *statep, unsigned char *o, size_t) { return select_set(statep, kAscii, o); }

inline ssize_t iso2022jp_encoder_reset_sequence_size(void *statep) { return set_of(statep) == kAscii ? 0 : 3; }

}  // namespace iso2022jp

#endif
