// The output filters between the decoders and the encoder: width
// (half-width katakana, full-width ASCII, entities), line folding, katakana
// and hiragana, the plain ISO-2022-JP check, ROT13/ROT47 and the newline
// style.  Each is linked only when its option asks for it and passes the
// pairs it makes to the stage after it.
#include "wabun_internal.h"
#include "wabun_tables.h"

namespace wabun {

namespace {

// The links and held values sit in the current context; link_output_filters clears the held ones
// when it builds the chain.
filter_state &st() { return cx().filters; }

void z_emit(uint16_t jis) { st().o_z(jis >> 8, jis & 0xFF); }

// Row-5 cell - 0x20 -> half-width code << 8, plus its sound mark 0x5E/0x5F.
uint16_t halfwidth_of[96];
// Inverts the kana tables. The first entry for a cell wins, since later ones find it nonzero, so
// the rising k and the order of the four puts settle duplicates. If kana_voiced[0x16] is 0x252C,
// cell 0x2C gets 0x365E: half-width 0x36, then the mark 0x5E.
void fill_halfwidth_of() {
    for (int k = 0x21; k <= 0x5F; k++) {
        const int i = k - 0x20;
        auto put = [&](uint16_t jis, int mark) {
            if ((jis >> 8) == 0x25 && !halfwidth_of[(jis & 0xFF) - 0x20])
                halfwidth_of[(jis & 0xFF) - 0x20] = static_cast<uint16_t>(k << 8 | mark);
        };
        put(kana_full[i], 0);
        put(kana_voiced[i], 0x5E);
        put(kana_semivoiced[i], 0x5F);
        put(kana_semivoiced_x0213[i], 0x5F);
    }
}

bool half_kana(wchar c2, wchar c1) { return c2 == CODE_X0201_KANA && c1 >= 0x21 && c1 <= 0x5F; }

// Half-width kana arrive as a base and perhaps a separate sound mark, so a base that could take a
// mark waits in z_held until the next call shows what follows. EOF must pass through here too, or
// the last held kana would not come out.
void z_conv(wchar c2, wchar c1) {
    // With nothing held and no -Z, only half-width kana are changed.
    if (c2 != CODE_X0201_KANA && !st().z_held && !cfg().alpha_f) return st().o_z(c2, c1);
    // half_kana does not accept these cells, so they go on unchanged, but after the held kana to
    // keep the order.
    if (c2 == CODE_X0201_KANA && (c1 == 0x20 || c1 == 0x7D || c1 == 0x7E)) {  // the Mac variant's symbols
        if (st().z_held) z_emit(kana_full[st().z_held - 0x20]);
        st().z_held = 0;
        return st().o_z(c2, c1);
    }
    if (cfg().x0201_f) {
        // A mark that fits merges with the held kana and ends the call. Otherwise the plain kana
        // goes out first and the current character, even a mark that did not fit, is still handled
        // below.
        if (st().z_held) {
            const int i = st().z_held - 0x20;
            st().z_held = 0;
            if (c2 == CODE_X0201_KANA && c1 == 0x5E) return z_emit(kana_voiced[i]);
            if (c2 == CODE_X0201_KANA && c1 == 0x5F && kana_semivoiced[i]) return z_emit(kana_semivoiced[i]);
            if (c2 == CODE_X0201_KANA && c1 == 0x5F && cfg().x0213_f && kana_semivoiced_x0213[i])
                return z_emit(kana_semivoiced_x0213[i]);
            z_emit(kana_full[i]);
        }
        if (half_kana(c2, c1)) {
            const int i = c1 - 0x20;
            if (kana_voiced[i] || kana_semivoiced[i] || (cfg().x0213_f && kana_semivoiced_x0213[i])) {
                st().z_held = c1;
                return;
            }
            return z_emit(kana_full[i]);
        }
    }
    if (c2 == EOF_CHAR) return st().o_z(c2, c1);
    // Row 3 cells equal the ASCII codes, so dropping the row is enough: 0x2341 becomes 'A'.
    if ((cfg().alpha_f & 1) && c2 == 0x23) {
        c2 = 0;
    } else if (c2 == 0x21 && c1 == 0x21) {
        // Bit 2 is tested first, so with bits 2 and 4 both set a full-width space becomes one
        // space, not two.
        if (cfg().alpha_f & 2) {
            c2 = 0, c1 = ' ';
        } else if (cfg().alpha_f & 4) {
            st().o_z(0, ' ');
            return st().o_z(0, ' ');
        }
    } else if (c2 == 0x21 && (cfg().alpha_f & 1) && c1 > 0x20 && c1 < 0x7F && fullwidth_ascii[c1 - 0x20]) {
        c2 = 0, c1 = fullwidth_ascii[c1 - 0x20];
    }
    // This comes after the narrowing above, so a full-width sign that has just become '<' is also
    // written as an entity.
    if ((cfg().alpha_f & 8) && c2 == 0) {
        const char *entity = c1 == '>' ? "&gt;" : c1 == '<' ? "&lt;" : c1 == '"' ? "&quot;" : c1 == '&' ? "&amp;" : nullptr;
        if (entity) {
            for (; *entity; entity++) st().o_z(0, *entity);
            return;
        }
    }
    // Narrows full-width symbols and katakana. The results go straight to o_z and not back through
    // z_conv, so x0201_f does not widen them again.
    if (cfg().alpha_f & 16) {
        if (c2 == 0x21) {
            static const wchar symbols[][2] = {{0x22, 0x24}, {0x23, 0x21}, {0x26, 0x25}, {0x2B, 0x5E},
                                               {0x2C, 0x5F}, {0x3C, 0x30}, {0x56, 0x22}, {0x57, 0x23}};
            for (const auto &m : symbols)
                if (m[0] == c1) return st().o_z(CODE_X0201_KANA, m[1]);
        } else if (c2 == 0x25 && c1 >= 0x20 && c1 < 0x80) {
            // The static initialiser fills the table once, on the first katakana that needs it.
            static const bool filled = (fill_halfwidth_of(), true);
            (void)filled;
            if (uint16_t h = halfwidth_of[c1 - 0x20]) {
                // A value of 0x365E goes out as two kana, 0x36 and then 0x5E.
                st().o_z(CODE_X0201_KANA, h >> 8);
                if (h & 0xFF) st().o_z(CODE_X0201_KANA, h & 0xFF);
                return;
            }
        } else if (c2 == 0 && (c1 == (UNICODE_FLAG | 0x3099) || c1 == (UNICODE_FLAG | 0x309A))) {
            return st().o_z(CODE_X0201_KANA, c1 == (UNICODE_FLAG | 0x3099) ? 0x5E : 0x5F);
        }
    }
    st().o_z(c2, c1);
}

}  // namespace

// An eolmode_f of zero or '\n' writes LF, '\r' writes CR, and any other value writes CR LF.
void newline_to(stage_fn next) {
    if (cfg().eolmode_f != '\n' && cfg().eolmode_f) next(0, '\r');
    if (cfg().eolmode_f != '\r') next(0, '\n');
}

namespace {

bool any_of(wchar c, const char *set) {
    for (; *set; set++)
        if (c == static_cast<unsigned char>(*set)) return true;
    return false;
}
bool alnum(wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Characters that may not begin a line.
bool no_line_start(wchar c2, wchar c1, wchar prev) {
    if (c2 == CODE_X0201_KANA) return any_of(c1, "\x21\x23\x24\x30\x5E\x5F");
    // The second test keeps words whole: ASCII right after a letter or digit stays on the line.
    // After a two-byte character prev carries 0x80 and does not count as a letter.
    if (c2 == 0) return any_of(c1, ")]}.,!?/:;") || (c1 < 0x80 && alnum(prev));
    if (c2 == 0x21) return any_of(c1, "\x22\x23\x24\x25\x27\x28\x29\x2A\x2B\x2C\x4B\x57");
    return false;
}

// f_line counts the columns used on the output line, and f_prev is the last character, with 0x80
// added when it had a lead byte. Without fold_preserve_f single line ends are joined and text is
// refilled; with it line ends are kept.
void fold_conv(wchar c2, wchar c1) {
    wchar prev = st().f_prev;
    auto line_break = [&] {
        newline_to(st().o_fold);
        st().o_fold(c2, c1);
    };
    bool cr = c2 == 0 && c1 == '\r', lf = c2 == 0 && c1 == '\n';
    if (cr && !cfg().fold_preserve_f) return;
    // The CR has already written the newline for this pair.
    if (lf && cfg().fold_preserve_f && prev == '\r') {
        st().f_prev = '\n';
        return;
    }
    if (c2 == 0 && c1 == '\b') {
        if (st().f_line > 0) st().f_line--;
        return st().o_fold(c2, c1);
    }
    if (c2 == EOF_CHAR) {
        if (st().f_line) return line_break();
        return st().o_fold(c2, c1);
    }
    if (cfg().fold_preserve_f ? (cr || lf) : lf) {
        if (cfg().fold_preserve_f) {
            st().f_prev = c1;
            st().f_line = 0;
            return newline_to(st().o_fold);
        }
        // A second line end in a row closes the paragraph. If the first became a space, f_line is
        // not zero and the open line needs its own newline before this LF.
        if (prev == '\n') {
            if (!st().f_line) return st().o_fold(c2, c1);
            st().f_line = 0;
            return line_break();
        }
        // Lines that end in a two-byte character are joined without a space.
        if (prev & 0x80) {
            st().f_prev = '\n';
            return;
        }
        if (prev == ' ') return;
        st().f_prev = '\n';
        if (++st().f_line > cfg().fold_len) {
            st().f_line = 0;
            return newline_to(st().o_fold);
        }
        return st().o_fold(0, ' ');
    }
    if (c2 == 0 && c1 == '\f') {
        st().f_prev = '\n';
        st().f_line = 0;
        return line_break();
    }
    if ((c2 == 0 && (c1 == ' ' || c1 == '\t')) || (c2 == 0x21 && c1 == 0x21)) {
        if (prev == ' ') return;
        st().f_prev = ' ';
        // The space takes a column too; where it would pass fold_len, a newline stands in for it.
        if (++st().f_line > cfg().fold_len) {
            st().f_line = 0;
            return newline_to(st().o_fold);
        }
        return st().o_fold(0, ' ');
    }
    st().f_prev = c2 ? (c1 | 0x80) : c1;
    int w = c2 == 0 || c2 == CODE_X0201_KANA ? 1 : 2;
    st().f_line += w;
    if (st().f_line <= cfg().fold_len) return st().o_fold(c2, c1);
    // With fold_len 60 and fold_margin 10, a two-column character at column 60 makes 62: a closing
    // mark may hang there, others start a new line with f_line 2. Past 70 the break is forced.
    if (st().f_line > cfg().fold_len + cfg().fold_margin) {
        st().f_line = w;
        return line_break();
    }
    if (no_line_start(c2, c1, prev)) return st().o_fold(c2, c1);
    st().f_line = w;
    line_break();
}

bool unicode_output() {
    encoder e = cfg().output_encoding->base->oconv;
    return e == ENC_W || e == ENC_W16 || e == ENC_W32;
}

// Bit 1 turns katakana into hiragana and bit 2 the reverse. A character changed by bit 1 returns
// at once, so with both bits set the two scripts are swapped.
void hira_conv(wchar c2, wchar c1) {
    if (cfg().hira_f & 1) {
        if (c2 == 0x25 && c1 >= 0x21 && c1 <= 0x73) return st().o_hira(0x24, c1);
        // Row 4 has no cell for this kana, so other outputs keep the katakana.
        if (c2 == 0x25 && c1 == 0x74 && unicode_output()) return st().o_hira(0, UNICODE_FLAG | 0x3094);
        if (c2 == 0x21 && (c1 == 0x33 || c1 == 0x34)) return st().o_hira(0x21, c1 + 2);
    }
    if (cfg().hira_f & 2) {
        if (c2 == 0 && c1 == (UNICODE_FLAG | 0x3094)) c2 = 0x25, c1 = 0x74;
        else if (c2 == 0x24 && c1 >= 0x21 && c1 <= 0x73) c2 = 0x25;
        else if (c2 == 0x21 && (c1 == 0x35 || c1 == 0x36)) c1 -= 2;
    }
    st().o_hira(c2, c1);
}

// Cells plain ISO-2022-JP leaves empty in rows 2 to 8, and rows 79 and 84.
const uint16_t empty_cells[18][2] = {
    {0x222F, 0x2239}, {0x2242, 0x2249}, {0x2251, 0x225B}, {0x226B, 0x2271}, {0x227A, 0x227D}, {0x2321, 0x232F},
    {0x233A, 0x2340}, {0x235B, 0x2360}, {0x237B, 0x237E}, {0x2474, 0x247E}, {0x2577, 0x257E}, {0x2639, 0x2640},
    {0x2659, 0x267E}, {0x2742, 0x2750}, {0x2772, 0x277E}, {0x2841, 0x287E}, {0x4F54, 0x4F7E}, {0x7425, 0x747E},
};

void iso2022jp_check_conv(wchar c2, wchar c1) {
    // Whole rows are refused here: 0x29 to 0x2F are rows 9 to 15, 0x75 to 0x7E rows 85 to 94. The
    // table then covers gaps inside rows.
    bool outside = (c2 >= 0 && c2 <= 0x20 && c1 >= 0x7F && c1 <= 0xFF) || (c2 >= 0x29 && c2 <= 0x2F) ||
                   (c2 >= 0x75 && c2 <= 0x7E);
    wchar code = c2 * 256 + c1;
    for (const auto &r : empty_cells)
        if (code >= r[0] && code <= r[1]) outside = true;
    if (outside) c2 = 0x22, c1 = 0x2E;  // the geta mark
    st().o_check(c2, c1);
}

wchar rot13(wchar c) {
    if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm')) return c + 13;
    if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z')) return c - 13;
    return c;
}
wchar rot47(wchar c) {
    if (c >= 0x21 && c <= 0x4F) return c + 0x2F;
    if (c >= 0x50 && c <= 0x7E) return c - 0x2F;
    return c;
}

// Both bytes of a pair stay within 0x21 to 0x7E, so the result is still a pair: 0x2422 becomes
// 0x5351, and a second pass restores it.
void rot_conv(wchar c2, wchar c1) {
    if (c2 == 0 || c2 == CODE_X0201_KANA || c2 == CODE_ISO_8859_1) c1 = rot13(c1);
    else if (c2 != EOF_CHAR) c1 = rot47(c1), c2 = rot47(c2);
    st().o_rot(c2, c1);
}

// A CR is held until the next call, so CR LF gives one newline and CR CR two. A CR at the very end
// is written when EOF arrives.
void eol_conv(wchar c2, wchar c1) {
    bool lf = c2 == 0 && c1 == '\n';
    if (st().prev_cr || lf) {
        st().prev_cr = 0;
        if (cfg().eolmode_f != '\n') st().o_eol(0, '\r');
        if (cfg().eolmode_f != '\r') st().o_eol(0, '\n');
    }
    if (c2 == 0 && c1 == '\r') {
        st().prev_cr = '\r';
        return;
    }
    if (!lf) st().o_eol(c2, c1);
}

// Each stage goes in front of those already linked, so the last one linked sees a character first.
void link(stage_fn &next, stage_fn stage) {
    next = cx().oconv_head;
    cx().oconv_head = stage;
}

}  // namespace

// When this holds, pairs other than half-width kana reach encode unchanged.
bool output_filters_pass_through() {
    return cx().oconv_head == encode || (cx().oconv_head == z_conv && st().o_z == encode && !st().z_held && !cfg().alpha_f);
}

// Links from the encoder backwards: width runs before folding so that columns are counted on the
// final widths, and eol_conv comes after folding so that it also sees the newlines folding adds.
void link_output_filters(bool width) {
    cx().oconv_head = encode;
    st().prev_cr = 0;
    st().z_held = 0;
    if (cfg().guess_f) return;  // nothing is written
    link_mime_output();
    if (cfg().eolmode_f) link(st().o_eol, eol_conv);
    if (cfg().rot_f) link(st().o_rot, rot_conv);
    if (cfg().iso2022jp_f) link(st().o_check, iso2022jp_check_conv);
    if (cfg().hira_f) link(st().o_hira, hira_conv);
    st().f_line = 0;
    st().f_prev = 0;
    if (cfg().fold_f) link(st().o_fold, fold_conv);
    if (width) link(st().o_z, z_conv);
}

}  // namespace wabun
