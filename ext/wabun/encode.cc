// The output encoders and the fallbacks for characters the output encoding
// cannot hold.
#include <cstdio>
#include <initializer_list>

#include "direct_out.h"
#include "wabun_internal.h"
#include "wabun_tables.h"

namespace wabun {

namespace {

// The direct writer in direct_out.h reads and relies on this same state, so output_mode must match
// the last escape actually written.
encoder_state &st() { return cx().encoder; }

void put16(wchar v) {
    if (cfg().output_endian == 2) {
        put_byte(v & 0xFF);
        put_byte((v >> 8) & 0xFF);
    } else {
        put_byte((v >> 8) & 0xFF);
        put_byte(v & 0xFF);
    }
}

void put32(wchar v) {
    if (cfg().output_endian == 2) {
        for (int s = 0; s < 32; s += 8) put_byte((v >> s) & 0xFF);
    } else {
        for (int s = 24; s >= 0; s -= 8) put_byte((v >> s) & 0xFF);
    }
}

// Writes the mark at most once after each oconv_reset. It uses the raw writers, not put_unicode,
// which itself calls here first.
void put_bom() {
    if (st().bom_written || !cfg().output_bom_f) return;
    st().bom_written = true;
    if (st().current == ENC_W) put_utf8(0xFEFF);
    else if (st().current == ENC_W16) put16(0xFEFF);
    else if (st().current == ENC_W32) put32(0xFEFF);
}

bool scalar(wchar u) { return u >= 0 && u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF); }

void put_unicode(wchar u) {
    // Surrogates and out-of-range values are dropped before the byte order mark is considered, so
    // they leave no trace in the output.
    if (!scalar(u)) return;
    put_bom();
    switch (st().current) {
    case ENC_W: put_utf8(u); break;
    case ENC_W16:
        if (u >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction; its top bits 0x3D give D83D and its low
            // ten bits 0x200 give DE00.
            put16(0xD800 | ((u - 0x10000) >> 10));
            put16(0xDC00 | ((u - 0x10000) & 0x3FF));
        } else {
            put16(u);
        }
        break;
    default: put32(u); break;
    }
}

void put_unicode_pair(wchar c2, wchar c1) {
    // A JIS X 0213 cell may stand for a base and a mark, hence room for two code points; a count
    // of zero writes nothing.
    wchar u[2];
    for (int k = 0, n = e2w_seq(c2, c1, u); k < n; k++) put_unicode(u[k]);
}

// The text goes back through oconv and not straight to put_byte, so that JIS output returns to
// ASCII before it.
void put_text(const char *s) {
    for (; *s; s++) oconv(0, static_cast<unsigned char>(*s));
}

void fallback(wchar u) {
    // The replacement may itself be impossible to encode and come back here. The flag then drops
    // it; without it an unmappable substitute character would recurse without end.
    if (st().in_fallback || cfg().encode_fallback == FB_SKIP) return;
    st().in_fallback = true;
    char buf[32];
    switch (cfg().encode_fallback) {
    // For U+1F600 the forms are &#128512; in HTML, &#x1F600; in XML, \x{1F600} in Perl and
    // \U0001F600 in Java.
    case FB_HTML: std::snprintf(buf, sizeof buf, "&#%d;", u); put_text(buf); break;
    case FB_XML: std::snprintf(buf, sizeof buf, "&#x%X;", u); put_text(buf); break;
    case FB_PERL: std::snprintf(buf, sizeof buf, "\\x{%X}", u); put_text(buf); break;
    case FB_JAVA:
        std::snprintf(buf, sizeof buf, u > 0xFFFF ? "\\U%08X" : "\\u%04X", u);
        put_text(buf);
        break;
    case FB_SUBCHAR: oconv(0, cfg().unicode_subchar < 0x80 ? cfg().unicode_subchar : UNICODE_FLAG | cfg().unicode_subchar); break;
    default: break;
    }
    st().in_fallback = false;
}

// User-defined rows: Shift_JIS keeps them in the pair rows 0x7F..0x92, the
// EUC and JIS forms in rows 85-94 of either plane.
void pua_to_sjis_rows(wchar &c2, wchar c1) {
    if (cfg().x0213_f) return;  // JIS X 0213 fills rows 85-94 and has no user-defined rows
    // The lookup moves only cells that map to U+E000..U+E757, leaving real characters in these
    // rows alone. Row 0x75 becomes 0x7F in the first plane and 0x89 in the second.
    if (c2 >= 0x75 && c2 <= 0x7E && e2w_conv(c2, c1) >= 0xE000 && e2w_conv(c2, c1) < 0xE758) c2 += 10;
    else if ((c2 & 0xFF00) == G3_PREFIX && (c2 & 0xFF) >= 0x75 && (c2 & 0xFF) <= 0x7E) c2 = 0x89 + (c2 & 0xFF) - 0x75;
}
void pua_to_euc_rows(wchar &c2) {
    if (c2 >= 0x7F && c2 <= 0x88) c2 -= 10;
    else if (c2 >= 0x89 && c2 <= 0x92) c2 = G3_PREFIX | (c2 - 0x89 + 0x75);
}

// Rows run up to 0x92 and not 0x7E, to admit the user-defined rows. The trail range also keeps the
// index into nec_to_ibm within its 94 cells per row.
bool pair_ok(wchar c2, wchar c1) {
    if (c1 < 0x21 || c1 > 0x7E) return false;
    if ((c2 & 0xFF00) == G3_PREFIX) return (c2 & 0xFF) >= 0x21 && (c2 & 0xFF) <= 0x7E;
    return c2 >= 0x21 && c2 <= 0x92;
}

// NEC-selected rows 89-92 -> the IBM code of the same character.
uint16_t nec_to_ibm[4 * 94];
// Inverts the table of leads 0xFA..0xFC with 188 trails each. The first code found for a cell
// wins, and zero means there is none. Trail index 62 gives 0x7E and 63 gives 0x80, stepping over
// 0x7F.
void fill_nec_to_ibm() {
    for (unsigned i = 0; i < 3 * 188; i++) {
        int v = cp932_ibm_jis[i];
        int r = (v >> 8) - 0x79, c = (v & 0xFF) - 0x21;
        if (v && r >= 0 && r < 4 && c >= 0 && c < 94 && !nec_to_ibm[r * 94 + c]) {
            int b1 = 0xFA + static_cast<int>(i / 188), t = static_cast<int>(i % 188);
            nec_to_ibm[r * 94 + c] = static_cast<uint16_t>((b1 << 8) | (t + 0x40 + (t >= 0x3F ? 1 : 0)));
        }
    }
    nec_to_ibm[3 * 94 + 0x59 - 0x21] = 0x81CA;  // 92-89, the NEC twin of X 0208 2-44
}

// The escape is written only on a change of set, and the mode is recorded with it; a mode changed
// elsewhere without its escape would garble all that follows.
void j_mode(wchar mode, const char *esc) {
    if (st().output_mode == mode) return;
    put_byte(0x1B);
    for (; *esc; esc++) put_byte(static_cast<unsigned char>(*esc));
    st().output_mode = mode;
}

void j_ascii() {
    if (st().output_mode == CODE_ASCII) return;
    put_byte(0x1B);
    put_byte('(');
    put_byte(cfg().ascii_intro);
    st().output_mode = CODE_ASCII;
}

// Expects a pair already checked by the caller. One that the chosen encoding has no form for is
// dropped here without a fallback.
void pair_out(wchar c2, wchar c1) {
    switch (st().current) {
    case ENC_E:
        // Has to precede the plane test, since rows 0x89..0x92 turn into second-plane pairs and
        // need the 0x8F lead.
        pua_to_euc_rows(c2);
        if (c2 == CODE_X0201_KANA) {
            put_byte(0x8E);
            put_byte(c1 | 0x80);
        } else if ((c2 & 0xFF00) == G3_PREFIX) {
            unsigned char b1, b2;
            wchar t2, t1;
            // Without the IBM codes an IBM extension is written as its NEC twin.
            if (!cfg().cp932inv_f && !cfg().x0213_f && e2s_conv(c2, c1, &b1, &b2) && s2e_conv(b1, b2, &t2, &t1) &&
                (t2 & 0xFF00) != G3_PREFIX) {
                put_byte(t2 | 0x80);
                put_byte(t1 | 0x80);
                break;
            }
            // Reached when no first-plane twin was found; with neither second plane enabled there
            // is nothing to write.
            if (!cfg().x0212_f && !cfg().x0213_f) return;
            put_byte(0x8F);
            put_byte((c2 & 0xFF) | 0x80);
            put_byte(c1 | 0x80);
        } else {
            put_byte(c2 | 0x80);
            put_byte(c1 | 0x80);
        }
        break;
    case ENC_S: {
        if (c2 == CODE_X0201_KANA) {
            put_byte(c1 | 0x80);
            break;
        }
        // Also before the plane test: a second-plane user-defined row loses its prefix here and
        // then takes the ordinary e2s_conv path.
        pua_to_sjis_rows(c2, c1);
        if ((c2 & 0xFF00) == G3_PREFIX && !cfg().x0213_f) {
            unsigned char b1, b2;
            if (!g3_to_sjis(c2, c1, &b1, &b2)) return;
            put_byte(b1);
            put_byte(b2);
            break;
        }
        if (cfg().cp932inv_f && c2 >= 0x79 && c2 <= 0x7C) {
            // The static initialiser fills the table once, on first use.
            static const bool filled = (fill_nec_to_ibm(), true);
            (void)filled;
            // A zero entry has no IBM code, and the pair goes on to the ordinary conversion.
            if (uint16_t ibm = nec_to_ibm[(c2 - 0x79) * 94 + (c1 - 0x21)]) {
                put_byte(ibm >> 8);
                put_byte(ibm & 0xFF);
                break;
            }
        }
        unsigned char b1, b2;
        if (!e2s_conv(c2, c1, &b1, &b2)) return;
        put_byte(b1);
        // Some trail bytes are configured to need an extra byte in front; zero means none.
        // put_direct_pair does the same and must stay in step.
        if (cfg().prefix_table[b2]) put_byte(cfg().prefix_table[b2]);
        put_byte(b2);
        break;
    }
    case ENC_J:  // user-defined rows stay beyond row 94, as 0x7F..0x92
        if (c2 == CODE_X0201_KANA) {
            j_mode(CODE_X0201_KANA, "(I");
        } else if ((c2 & 0xFF00) == G3_PREFIX) {
            if (cfg().x0213_f) j_mode(CODE_X0213_2, "$(P");
            else j_mode(CODE_X0212, "$(D");
            // The prefix has served to choose the escape; only the seven-bit row goes out.
            c2 &= 0xFF;
        } else if (cfg().x0213_f) {
            j_mode(CODE_X0213_1, "$(Q");
        } else {
            const char esc[] = {'$', static_cast<char>(cfg().kanji_intro), 0};
            j_mode(CODE_X0208, esc);
        }
        if (c2 != CODE_X0201_KANA) put_byte(c2);
        put_byte(c1);
        break;
    default: put_unicode_pair(c2, c1); break;
    }
}

// Under JIS X 0213 a kana or letter followed by a combining mark may be one
// cell: the base waits for the next character.

void unicode_to_jis(wchar u);

// Answers true only when the mark was used up in a composed cell. On false the base has been dealt
// with alone, or there was none, and the caller must still handle the current character.
bool flush_pending(wchar mark) {
    wchar base = st().pending_base;
    if (!base) return false;
    // Cleared before the base is written, because unicode_to_jis can lead back into encode, which
    // would flush the same base again.
    st().pending_base = 0;
    wchar p2, p1;
    if (mark && w2e_composed(base, mark, &p2, &p1)) {
        pair_out(p2, p1);
        return true;
    }
    unicode_to_jis(base);
    return false;
}

bool is_composable_base(wchar u) {
    wchar p2, p1;
    for (wchar mark : {0x309A, 0x0300, 0x0301, 0x02E5, 0x02E9})
        if (w2e_composed(u, mark, &p2, &p1)) return true;
    return false;
}

// Whether the output encoding holds the user-defined rows that private-use
// characters map to.
bool user_defined_rows() {
    switch (st().current) {
    case ENC_J: return cfg().ms_ucs_map_f != UCS_MAP_JIS;
    case ENC_E: return cfg().x0212_f;
    case ENC_S: return !cfg().x0213_f;
    default: return true;
    }
}

// A pair in the user-defined rows 0x7F..0x92 is a private-use character,
// for the fallback where the output has no such rows.
void pair_or_fallback(wchar c2, wchar c1) {
    // Row 0x7F cell 0x21 is U+E000, and row 0x92 cell 0x7E is 0xE000 + 19 * 94 + 93 = U+E757.
    if (c2 >= 0x7F && c2 <= 0x92 && !user_defined_rows()) fallback(0xE000 + (c2 - 0x7F) * 94 + (c1 - 0x21));
    else pair_out(c2, c1);
}

void unicode_to_jis(wchar u) {
    wchar p2, p1;
    if (!w2e_conv(u, &p2, &p1)) {
        fallback(u);
        return;
    }
    if (p2 == 0) {  // a mapping variant's single byte
        // Through encode and not put_byte, so that JIS output leaves its kanji mode first.
        encode(0, p1);
        return;
    }
    if (!pair_ok(p2, p1) && !(p2 == CODE_X0201_KANA && p1 >= 0x21 && p1 <= 0x5F)) return;
    pair_or_fallback(p2, p1);
}

}  // namespace

wchar encoder_output_mode() { return st().output_mode; }

void oconv_reset(encoder e) {
    // A waiting base is discarded, not written, so EOF_CHAR must have gone through encode before a
    // reset if it is to be kept.
    st().pending_base = 0;
    st().current = e;
    st().output_mode = (e == ENC_W || e == ENC_W16 || e == ENC_W32) ? CODE_UTF_8 : CODE_ASCII;
    st().bom_written = false;
    st().in_fallback = false;
}

bool direct_encoder_ready() {
    // A waiting base has to be settled before the next character, and the cases below likewise
    // refuse while a byte order mark is due or letters may have to wait for marks.
    if (st().pending_base || output_discarded()) return false;
    switch (st().current) {
    case ENC_W: return st().bom_written || !cfg().output_bom_f;
    case ENC_J: case ENC_S: case ENC_E: return !cfg().x0213_f;
    default: return false;
    }
}

void put_direct_pair_sequence(wchar c2, wchar c1) { put_unicode_pair(c2, c1); }

void put_direct_escape(bool kanji) {
    if (!kanji) {
        j_ascii();
        return;
    }
    const char esc[] = {'$', static_cast<char>(cfg().kanji_intro), 0};
    j_mode(CODE_X0208, esc);
}

void encode(wchar c2, wchar c1) {
    if (output_discarded()) return;  // and no encoder here unsettles a guess
    // Comes before every other case, EOF_CHAR included, so a base at the very end of input is
    // still written. Anything but a Unicode character counts as mark 0, which never composes.
    if (st().pending_base) {
        wchar mark = (c2 == 0 && is_unicode(c1)) ? c1 & ~CLASS_MASK : 0;
        if (flush_pending(mark)) return;
    }
    if (c2 >= 0x21 && c2 <= 0x7E && c1 >= 0x21 && c1 <= 0x7E) {  // the common JIS pair
        pair_out(c2, c1);
        return;
    }
    bool unicode_out = st().current == ENC_W || st().current == ENC_W16 || st().current == ENC_W32;
    if (c2 == EOF_CHAR) {
        // JIS text has to end in ASCII mode.
        if (st().current == ENC_J) j_ascii();
        if (unicode_out) put_bom();  // due even when nothing else was written
        return;
    }
    if (c2 == 0 && is_unicode(c1)) {
        wchar u = c1 & ~CLASS_MASK;
        if (unicode_out) {
            put_unicode(u);
            return;
        }
        // An ASCII code point falls through to the single-byte case below, which also takes care
        // of the escape.
        if (u < 0x80) {
            c1 = u;
        } else if (cfg().x0213_f && is_composable_base(u)) {
            // Nothing is written yet; the next call to encode decides between a composed cell and
            // the base alone.
            st().pending_base = u;
            return;
        } else {
            unicode_to_jis(u);
            return;
        }
    }
    if (c2 == 0) {
        if (st().current == ENC_J) j_ascii();
        if (!unicode_out) put_byte(c1);
        else if (c1 < 0x80) put_unicode(c1);
        return;
    }
    if (c2 == CODE_ISO_8859_1) {
        if (unicode_out) put_unicode(0x80 + (c1 & 0x7F));
        else put_byte(0x80 | c1);
        return;
    }
    if (c2 == CODE_X0201_KANA) {
        // Under this mapping three codes outside the kana range 0x21..0x5F are let through as
        // well; the rest are dropped.
        bool mac_byte = cfg().ms_ucs_map_f == UCS_MAP_CP10001 && (c1 == 0x20 || c1 == 0x7D || c1 == 0x7E);
        if ((c1 < 0x21 || c1 > 0x5F) && !mac_byte) return;
        pair_out(c2, c1);
        return;
    }
    if (!pair_ok(c2, c1)) return;
    pair_or_fallback(c2, c1);
}

}  // namespace wabun
