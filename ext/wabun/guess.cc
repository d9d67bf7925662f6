// Guessing the input encoding: three status machines score what they read,
// the arbiter settles when one is left, and a look-ahead picks the lowest
// score otherwise, replaying what it read ahead through the chosen decoder.
// Byte-order marks settle the Unicode forms at once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "wabun_internal.h"

namespace wabun {

namespace {

guess_state &st() { return cx().guess; }

// The low four bits of a byte index these tables. Entries are ORed into a score, so repeated
// evidence counts once and the highest bit decides a comparison: 4 and 8 make 12, still below 32.
const wchar score_table_A0[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 32};
const wchar score_table_F0[16] = {1, 1, 1, 1, 1, 4, 32, 32, 4, 4, 8, 8, 8, 32, 32, 256};
const wchar score_table_8FA0[16] = {0, 32, 16, 32, 32, 32, 16, 16, 32, 16, 16, 16, 32, 32, 32, 32};
const wchar score_table_8FE0[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 32, 32};
const wchar score_table_8FF0[16] = {32, 32, 32, 16, 16, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};

void status_clear(candidate &p) {
    p.stat = 0;
    p.index = 0;
}
void status_reset(candidate &p) {
    status_clear(p);
    p.score = SCORE_START;
}
void push(candidate &p, wchar c) {
    if (p.index < 3) p.buf[p.index++] = c;
}


}  // namespace

// Every entry starts as unknown and is computed when first asked for.
kept_results::kept_results() {
    std::fill(std::begin(pair), std::end(pair), UNKNOWN_SCORE);
    std::fill(std::begin(utf8), std::end(utf8), UNKNOWN_SCORE);
    std::fill(std::begin(sjis), std::end(sjis), UNKNOWN_SCORE);
    std::fill(std::begin(pair_ucs), std::end(pair_ucs), UNKNOWN_MAPPING);
    std::fill(std::begin(ucs_pair), std::end(ucs_pair), UNKNOWN_MAPPING);
    pair[EUC_PAIRS] = utf8[0x10000] = sjis[SJIS_PAIRS] = 0;
}

// Scores depend on the conversion settings, so each combination has its own store: x0213_f of 1
// with cp932inv_f set and the rest zero gives key 4 + 8 = 12. A new setting that alters the
// mappings has to join the key. The map keeps ownership, which keeps the plain pointer in the
// context valid.
void check_kept_results() {
    static std::map<int, std::unique_ptr<kept_results>> by_settings;  // filled under the interpreter lock
    int settings = cfg().ms_ucs_map_f | cfg().x0213_f << 2 | (cfg().cp932inv_f != 0) << 3 | cfg().no_cp932ext_f << 4 |
                   cfg().no_best_fit_chars_f << 5;
    std::unique_ptr<kept_results> &kept = by_settings[settings];
    if (!kept) kept = std::make_unique<kept_results>();
    cx().kept = kept.get();
}

namespace {

wchar compute_score(wchar c2, wchar c1);

// The score bits of one completed character in its EUC bytes.
wchar score_of(wchar c2, wchar c1) {
    // Only a full EUC pair has a place in the 94 by 94 store: 0xB0 0xA1 is entry 15 * 94 = 1410.
    // The prefixes 0x8E and 0x8F and the -1 of a broken character are computed each time.
    if (c2 < 0xA1 || c2 > 0xFE || c1 < 0xA1 || c1 > 0xFE) return compute_score(c2, c1);
    uint16_t &kept = cx().kept->pair[(c2 - 0xA1) * 94 + (c1 - 0xA1)];
    if (kept == UNKNOWN_SCORE) kept = static_cast<uint16_t>(compute_score(c2, c1));
    return kept;
}

wchar compute_score(wchar c2, wchar c1) {
    wchar s = 0;
    if (c2 < 0) s = SCORE_BROKEN;
    else if (c2 == 0x8E) s = SCORE_HALF_KANA;
    else if (c2 == 0x8F) {
        // After 0x8F, c1 is the second of three bytes, the row, so the third does not affect the
        // score.
        switch (c1 & 0x70) {
        case 0x20: s = score_table_8FA0[c1 & 0x0F]; break;
        case 0x60: s = score_table_8FE0[c1 & 0x0F]; break;
        case 0x70: s = score_table_8FF0[c1 & 0x0F]; break;
        default: s = SCORE_JIS_X0212; break;
        }
    } else if (!e2w_conv(c2 & 0x7F, c1 & 0x7F)) {
        // The mapping is tested before the row, so an unmapped pair does not get its row's score.
        s = SCORE_UNMAPPED;
    } else {
        s = euc_row_score(c2);
    }
    return s;
}

void code_score(candidate &p) { p.score |= score_of(p.buf[0], p.buf[1]); }

// The score bits of a UTF-8 character of the Basic Multilingual Plane.
wchar utf8_score(wchar u) {
    // u must be at most 0xFFFF, as it indexes the store directly.
    if (cx().kept->utf8[u] != UNKNOWN_SCORE) return cx().kept->utf8[u];
    wchar c2, c1, s = 0;
    if (!w2e_conv(u, &c2, &c1)) s = SCORE_UNMAPPED;
    else if (c2 == CODE_X0201_KANA) s = SCORE_HALF_KANA;
    else if ((c2 & 0xFF00) != G3_PREFIX && c2 <= 0x7E) s = score_of((c2 & 0x7F) | 0x80, (c1 & 0x7F) | 0x80);
    cx().kept->utf8[u] = static_cast<uint16_t>(s);
    return s;
}

// The -1 in buf[0] makes code_score add SCORE_BROKEN, so the candidate also loses a later
// comparison by score. If it was the decoder in use, the choice is reopened.
void status_disable(candidate &p) {
    p.stat = -1;
    p.buf[0] = -1;
    code_score(p);
    if (st().iconv_cur == p.iconv) set_iconv(0, DEC_NONE);
}

// A pair as EUC bytes, so that code_score sees every candidate alike.
void score_pair(candidate &p, wchar c2, wchar c1) {
    p.buf[0] = (c2 & 0x7F) | 0x80;
    p.buf[1] = (c1 & 0x7F) | 0x80;
    code_score(p);
}

// State 1 waits for the last byte and state 2 for the middle one: 0x8F 0xB0 0xA1 goes 0, 2, 1, 0.
// Because machine_reads filters the input, ASCII gets here only inside a character, where it
// disables the machine.
void e_status(candidate &p, wchar c) {
    switch (p.stat) {
    case 0:
        if (c == 0x8E || (c >= 0xA1 && c <= 0xFE)) {
            push(p, c);
            p.stat = 1;
        } else if (c == 0x8F) {
            push(p, c);
            p.stat = 2;
        } else {
            status_disable(p);
        }
        break;
    case 1:
        if (c >= 0xA1 && c <= 0xFE) {
            push(p, c);
            code_score(p);
            status_clear(p);
        } else {
            status_disable(p);
        }
        break;
    case 2:
        if (c >= 0xA1 && c <= 0xFE) {
            push(p, c);
            p.stat = 1;
        } else {
            status_disable(p);
        }
        break;
    default: break;
    }
}

// State 1 is an ordinary lead, state 2 a lead of 0xFA to 0xFC and state 3 one of 0xED or 0xEE. A
// byte from 0xA1 to 0xDF is a whole character and is scored as its EUC form, 0x8E and the byte.
void s_status(candidate &p, wchar c) {
    if (p.stat == 0) {
        if (c >= 0xA1 && c <= 0xDF) {
            p.buf[0] = 0x8E;
            p.buf[1] = c;
            code_score(p);
            status_clear(p);
        } else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA) || (c >= 0xF0 && c <= 0xF9)) {
            push(p, c);
            p.stat = 1;
        } else if (c >= 0xED && c <= 0xEE) {
            push(p, c);
            p.stat = 3;
        } else if (c >= 0xFA && c <= 0xFC) {
            push(p, c);
            p.stat = 2;
        } else {
            status_disable(p);
        }
        return;
    }
    if (!((c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC))) {
        status_disable(p);
        return;
    }
    wchar c2, c1;
    bool ok = s2e_conv(p.buf[0], c, &c2, &c1);
    // An ordinary pair without a mapping only worsens the score, while state 2 without one
    // disables the machine. State 3 is marked as an extension whether or not it maps.
    if (p.stat == 1) {
        if (ok) score_pair(p, c2, c1);
        else p.score |= SCORE_UNMAPPED;
    } else if (p.stat == 2 && !ok) {
        status_disable(p);
        return;
    } else {
        p.score |= SCORE_CP932_EXT;
    }
    status_clear(p);
}

// The state is the number of continuation bytes the lead calls for. Two-byte and three-byte
// characters are scored once complete; four-byte ones are only checked for form.
void w_status(candidate &p, wchar c) {
    if (p.stat == 0) {
        if (c >= 0xC0 && c <= 0xDF) p.stat = 1;
        else if (c >= 0xE0 && c <= 0xEF) p.stat = 2;
        else if (c >= 0xF0 && c <= 0xF4) p.stat = 3;
        else {
            status_disable(p);
            return;
        }
        push(p, c);
        return;
    }
    if (c < 0x80 || c > 0xBF) {
        status_disable(p);
        return;
    }
    if (p.stat == 3) {
        // push stores at most three bytes, so a full buffer here means that c is the fourth and
        // last.
        if (p.index < 3) push(p, c);
        else status_clear(p);
        return;
    }
    push(p, c);
    if (p.index <= p.stat) return;
    bool bom = p.index == 3 && p.buf[0] == 0xEF && p.buf[1] == 0xBB && p.buf[2] == 0xBF;
    if (!bom) {
        // 0xE3 0x81 0x82 gives 0x3000 | 0x40 | 0x02 = U+3042.
        wchar u = p.stat == 1 ? ((p.buf[0] & 0x1F) << 6) | (p.buf[1] & 0x3F)
                              : ((p.buf[0] & 0x0F) << 12) | ((p.buf[1] & 0x3F) << 6) | (p.buf[2] & 0x3F);
        p.score |= utf8_score(u);
    }
    status_clear(p);
}

// Whether the machine of p reads c: a disabled one only revives, and
// between characters ASCII, Unicode-class values and EOF change nothing.
inline bool machine_reads(candidate &p, wchar c) {
    // While estab_f is set, a byte below 0x80 brings a disabled machine back with a fresh score;
    // it starts reading with the next value.
    if (p.stat == -1) {
        if (c >= 0 && c <= 0x7F && cfg().estab_f) status_reset(p);
        return false;
    }
    return !(p.stat == 0 && (c <= 0x7F || is_unicode(c)));
}

}  // namespace

wchar euc_char_score(wchar b1, wchar b2) { return score_of(b1, b2); }

// The high bit is masked off, so 0xB0 and 0x30 are the same row. Leads 0xB0 to 0xCF score zero,
// 0xD0 to 0xEF are level 2, and the ranges on either side use the tables.
wchar euc_row_score(wchar lead) {
    switch (lead & 0x70) {
    case 0x20: return score_table_A0[lead & 0x0F];
    case 0x70: return score_table_F0[lead & 0x0F];
    case 0x50: case 0x60: return SCORE_LEVEL2_ROW;
    default: return 0;
    }
}

wchar utf8_char_score(wchar u) { return utf8_score(u); }

// As s_status scores a pair: a lead of 0xED..0xEE, or one of 0xFA..0xFC
// with a code, is a CP932 extension; the latter without one is refused.
wchar sjis_char_score(wchar lead, wchar trail) {
    // The index is not checked: lead must be at least 0x81 and trail at least 0x40.
    uint16_t &kept = cx().kept->sjis[(lead - 0x81) * SJIS_TRAILS + (trail - 0x40)];
    if (kept != UNKNOWN_SCORE) return kept;
    wchar c2, c1, s;
    bool ok = s2e_conv(lead, trail, &c2, &c1);
    if (lead == 0xED || lead == 0xEE) s = SCORE_CP932_EXT;
    else if (lead >= 0xFA) s = ok ? SCORE_CP932_EXT : SJIS_REFUSED;
    else s = ok ? score_of((c2 & 0x7F) | 0x80, (c1 & 0x7F) | 0x80) : SCORE_UNMAPPED;
    kept = static_cast<uint16_t>(s);
    return s;
}

// No decoder counts as chosen yet, but cx().iconv already points to the DEC_E one. estab_f is left
// as it is.
void guess_reset() {
    for (candidate &p : st().list) status_reset(p);
    st().iconv_cur = st().iconv_for_check = DEC_NONE;
    cx().iconv = decoder_func(DEC_E);
    st().codename = nullptr;
    st().iso2022_codename = false;
    st().decided_early = false;
}

decoder current_decoder() { return st().iconv_cur; }

void clear_start_score(decoder d) {
    for (candidate &p : st().list)
        if (p.iconv == d) {
            p.score &= ~SCORE_START;
            return;
        }
}

// The first name is kept as long as later ones agree; a different one turns the result into what
// guessed_code reports as BINARY.
void set_input_codename(const char *name) {
    if (!st().codename) st().codename = name;
    else if (std::strcmp(st().codename, name) != 0) st().codename = "";
    st().iso2022_codename = st().codename[0] == 'I';
}

void debug(const char *str) {
    if (cfg().debug_f) std::fprintf(stderr, "%s\n", str ? str : "NULL");
}

// f is 1 to settle on d, 0 to reopen the choice and -1 to set d even against a given input
// encoding. With such an encoding, 1 still marks the choice as settled but leaves the decoder
// alone, and 0 changes nothing.
void set_iconv(int f, decoder d) {
    if ((f || !cfg().input_encoding) && cfg().estab_f != f) cfg().estab_f = f;
    if (d != DEC_NONE && (f == -1 || !cfg().input_encoding)) {
        st().iconv_cur = d;
        cx().iconv = decoder_func(d);
    }
    // iconv_for_check remembers the decoder last named, so its name is recorded only when the
    // decoder changes.
    if (cfg().estab_f && st().iconv_cur != st().iconv_for_check) {
        for (candidate &p : st().list)
            if (p.iconv == st().iconv_cur) {
                set_input_codename(p.name);
                debug(p.name);
                break;
            }
        st().iconv_for_check = st().iconv_cur;
    }
}

// Feeds one value to the three machines and settles when just one is left. 0xA4 0xA2 disables
// UTF-8 but is a pair in EUC-JP and two kana in Shift_JIS, so two remain and the choice stays
// open.
void code_status(wchar c) {
    // A byte below 0x80 between characters changes no machine and decides nothing.
    if (c >= 0 && c <= 0x7F && st().list[0].stat == 0 && st().list[1].stat == 0 && st().list[2].stat == 0) return;
    if (machine_reads(st().list[0], c)) e_status(st().list[0], c);
    if (machine_reads(st().list[1], c)) s_status(st().list[1], c);
    if (machine_reads(st().list[2], c)) w_status(st().list[2], c);
    wchar s0 = st().list[0].stat, s1 = st().list[1].stat, s2 = st().list[2].stat;
    if (s0 > 0 || s1 > 0 || s2 > 0) return;  // a character in progress
    // No state is above zero here, so this counts the machines still alive.
    int count0 = (s0 == 0) + (s1 == 0) + (s2 == 0);
    if (count0 > 1) return;
    if (count0 == 1 && !cfg().estab_f) set_iconv(1, st().list[s0 == 0 ? 0 : s1 == 0 ? 1 : 2].iconv);
    else if (c >= 0 && c <= 0x7F)
        for (candidate &p : st().list) status_reset(p);
}

namespace {

// Values from the hold buffer were scored when they were first read, so only fresh input is fed to
// the machines. replay_from_input counts those fresh values so that replay_unget can tell where a
// value came from.
wchar replay_get(bool feed) {
    if (st().hold_pos < st().hold_count) return st().hold_buf[st().hold_pos++];
    wchar c = i_getc();
    if (c != EOF_CHAR) {
        if (feed) code_status(c);
        st().replay_from_input++;
    }
    return c;
}

// Values go back in reverse order: fresh ones to the input, then held ones by stepping hold_pos
// back. EOF was not counted and must not be put back.
void replay_unget(wchar c) {
    if (st().replay_from_input > 0) {
        st().replay_from_input--;
        i_ungetc(c);
    } else {
        st().hold_pos--;
    }
}

const value_source from_hold = {replay_get, replay_unget};

}  // namespace

// Called with the first two values while the encoding is open: reads ahead until it is settled,
// the buffer is full, or EOF or ESC comes, then decodes what was held. Returns EOF_CHAR when the
// input has ended.
wchar h_conv(wchar c2, wchar c1) {
    st().hold_count = 0;
    st().hold_buf[st().hold_count++] = c2;
    st().hold_buf[st().hold_count++] = c1;
    wchar c = c1;
    while (!cfg().estab_f && st().hold_count < HOLD_MAX) {
        if ((c = i_getc()) == EOF_CHAR) break;
        // ESC goes back to the input, so the escape sequence is not decoded as held text.
        if (c == 0x1B) {
            i_ungetc(c);
            break;
        }
        code_status(c);
        st().hold_buf[st().hold_count++] = c;
    }
    if (!cfg().estab_f) {
        // EOF disables a machine caught inside a character, so a truncated character counts
        // against its encoding before the scores are compared.
        if (c == EOF_CHAR) code_status(EOF_CHAR);
        int pick = 0;
        // The strict comparison lets the earlier candidate win a tie.
        for (int k = 1; k < GUESSERS; k++)
            if (st().list[k].score < st().list[pick].score) pick = k;
        set_iconv(1, st().list[pick].iconv);
    }
    for (st().hold_pos = 0; st().hold_pos < st().hold_count;) {
        wchar v = st().hold_buf[st().hold_pos++];
        if (is_unicode(v)) {
            oconv(0, v);
        } else if (v <= 0x7F) {
            iconv(0, v, 0);
        } else if (st().iconv_cur == DEC_S && v >= 0xA1 && v <= 0xDF) {
            iconv(CODE_X0201_KANA, v, 0);
        } else {
            // The count starts afresh for each character, since only values read for this one may
            // be put back. When the hold buffer ends inside a character, the rest comes from the
            // input.
            st().replay_from_input = 0;
            wchar next = replay_get(true);
            if (next == EOF_CHAR) return EOF_CHAR;
            decode_pair(v, next, from_hold);
        }
    }
    return c;
}

// Reads up to four bytes, compares them with the marks and puts back what no accepted mark used,
// last byte first.
void check_bom() {
    struct mark {
        unsigned char bytes[4];
        int len;
        decoder d;
        int endian;
    };
    // The first match wins, so the four-byte marks must precede the two-byte ones they begin with:
    // 0xFF 0xFE 0 0 is taken as DEC_W32, not DEC_W16.
    static const mark marks[] = {
        {{0, 0, 0xFE, 0xFF}, 4, DEC_W32, 1}, {{0, 0, 0xFF, 0xFE}, 4, DEC_W32, 3},
        {{0xFE, 0xFF, 0, 0}, 4, DEC_W32, 4}, {{0xFF, 0xFE, 0, 0}, 4, DEC_W32, 2},
        {{0xFE, 0xFF}, 2, DEC_W16, 1},       {{0xFF, 0xFE}, 2, DEC_W16, 2},
        {{0xEF, 0xBB, 0xBF}, 3, DEC_W, 0},
    };
    wchar b[4];
    int n = 0;
    while (n < 4 && (b[n] = i_getc()) != EOF_CHAR) n++;
    int used = 0;
    for (const mark &m : marks) {
        if (n < m.len || !std::equal(m.bytes, m.bytes + m.len, b)) continue;
        // With a given input encoding the mark is dropped, and the byte order taken from it, only
        // if it belongs to the decoder in use; otherwise its bytes stay in the input.
        if (!cfg().input_encoding) set_iconv(1, m.d);
        if (st().iconv_cur == m.d) {
            if (m.endian) cfg().input_endian = m.endian;
            used = m.len;
        }
        break;
    }
    while (n > used) i_ungetc(b[--n]);
}

namespace {

// A settled encoding's name as its score refines it: the first rule of the
// name whose bits the score holds gives the name reported.
struct NameRefinement {
    const char *name;
    wchar bits;
    const char *refined;
};
constexpr NameRefinement name_refinements[] = {
    {"Shift_JIS", SCORE_VENDOR_ROW | SCORE_CP932_EXT, "CP932"},
    {"EUC-JP", SCORE_JIS_X0213, "EUC-JIS-2004"},
    {"EUC-JP", SCORE_JIS_X0212, "EUCJP-MS"},
    {"EUC-JP", SCORE_VENDOR_ROW | SCORE_CP932_EXT, "CP51932"},
    {"ISO-2022-JP", SCORE_HALF_KANA, "CP50221"},
    {"ISO-2022-JP", SCORE_VENDOR_ROW | SCORE_CP932_EXT, "CP50220"},
};

}  // namespace

// The union of score bits that could still change the current name. It is zero without a name, and
// for a refined name such as CP932, which has no rules.
wchar guessed_code_score_bits() {
    const char *name = st().codename;
    wchar bits = 0;
    if (name)
        for (const NameRefinement &r : name_refinements)
            if (!std::strcmp(name, r.name)) bits |= r.bits;
    return bits;
}

const char *guessed_code() {
    if (st().codename && !*st().codename) return "BINARY";
    if (!st().codename) return "ASCII";
    // Stands in when the decoder in use is not one of the scored candidates.
    wchar score = SCORE_START;
    for (candidate &p : st().list)
        if (p.iconv == st().iconv_cur) {
            score = p.score;
            break;
        }
    const char *name = st().codename;
    for (const NameRefinement &r : name_refinements)
        if (!std::strcmp(name, r.name) && (score & r.bits)) {
            name = r.refined;
            break;
        }
    // The refined name is stored, and as no rule starts from it a second call returns the same.
    // set_input_codename would then see the unrefined name as a different one, so ask for the name
    // after the input has been read.
    st().codename = name;
    st().iso2022_codename = name[0] == 'I';
    return name;
}

}  // namespace wabun
