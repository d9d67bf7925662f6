// The filter's encodings, their names, the settings each implies, and the
// option language of WABUN.wabun.
#include <langinfo.h>

#include <cstring>

#include "wabun_internal.h"

namespace wabun {

// Turns an option string into settings and names into encodings. split_options() cuts the string
// into words, options() finds the '-' in each, and letters() applies what follows, calling
// long_opt() for "--" names, which may call letters() again for an alias. Their results land in
// the shared settings reached through cfg(). set_input_encoding() and set_output_encoding() then
// add what a chosen encoding implies. reset() has to come first, because some implied settings
// apply only while a field still has its default, and the options have to be read before the
// encodings are applied.
__thread conversion *current_conversion;

namespace {

const native_encoding NE_ASCII = {"ASCII", DEC_E, ENC_E};
// ISO-2022-JP text is read by the same decoder as EUC-JP; the two differ here in the encoder
// alone.
const native_encoding NE_JIS = {"ISO-2022-JP", DEC_E, ENC_J};
const native_encoding NE_SJIS = {"Shift_JIS", DEC_S, ENC_S};
const native_encoding NE_EUC = {"EUC-JP", DEC_E, ENC_E};
const native_encoding NE_UTF8 = {"UTF-8", DEC_W, ENC_W};
const native_encoding NE_UTF16 = {"UTF-16", DEC_W16, ENC_W16};
const native_encoding NE_UTF32 = {"UTF-32", DEC_W32, ENC_W32};

// The first number of a row must equal its position: enc_from_index() and the ID_ constants index
// the table directly, and the two set_ functions below switch on the same number.
const encoding encodings[ENCODING_COUNT] = {
    {0, "US-ASCII", &NE_ASCII},        {1, "ISO-8859-1", &NE_ASCII},
    {2, "ISO-2022-JP", &NE_JIS},       {3, "CP50220", &NE_JIS},
    {4, "CP50221", &NE_JIS},           {5, "CP50222", &NE_JIS},
    {6, "ISO-2022-JP-1", &NE_JIS},     {7, "ISO-2022-JP-3", &NE_JIS},
    {8, "ISO-2022-JP-2004", &NE_JIS},  {9, "Shift_JIS", &NE_SJIS},
    {10, "Windows-31J", &NE_SJIS},     {11, "CP10001", &NE_SJIS},
    {12, "EUC-JP", &NE_EUC},           {13, "eucJP-wabun", &NE_EUC},
    {14, "CP51932", &NE_EUC},          {15, "eucJP-MS", &NE_EUC},
    {16, "eucJP-ASCII", &NE_EUC},      {17, "Shift_JISX0213", &NE_SJIS},
    {18, "Shift_JIS-2004", &NE_SJIS},  {19, "EUC-JISX0213", &NE_EUC},
    {20, "EUC-JIS-2004", &NE_EUC},     {21, "UTF-8", &NE_UTF8},
    {22, "UTF-8N", &NE_UTF8},          {23, "UTF-8-BOM", &NE_UTF8},
    {24, "UTF8-MAC", &NE_UTF8},        {25, "UTF-16", &NE_UTF16},
    {26, "UTF-16BE", &NE_UTF16},       {27, "UTF-16BE-BOM", &NE_UTF16},
    {28, "UTF-16LE", &NE_UTF16},       {29, "UTF-16LE-BOM", &NE_UTF16},
    {30, "UTF-32", &NE_UTF32},         {31, "UTF-32BE", &NE_UTF32},
    {32, "UTF-32BE-BOM", &NE_UTF32},   {33, "UTF-32LE", &NE_UTF32},
    {34, "UTF-32LE-BOM", &NE_UTF32},   {35, "BINARY", &NE_ASCII},
};

struct name_row {
    const char *name;
    int id;
};
// Several names may lead to one encoding, and case does not matter. ISO-8859-1 has no row, so
// enc_find() does not return it; the letter 'l' or enc_from_index(1) does.
const name_row names[] = {
    {"US-ASCII", 0},       {"ASCII", 0},          {"646", 0},           {"ROMAN8", 0},
    {"ISO-2022-JP", 2},    {"ISO2022JP-CP932", 3}, {"CP50220", 3},      {"CP50221", 4},
    {"CSISO2022JP", 4},    {"CP50222", 5},        {"ISO-2022-JP-1", 6}, {"ISO-2022-JP-3", 7},
    {"ISO-2022-JP-2004", 8}, {"SHIFT_JIS", 9},    {"SJIS", 9},          {"MS_Kanji", 9},
    {"PCK", 9},            {"WINDOWS-31J", 10},   {"CSWINDOWS31J", 10}, {"CP932", 10},
    {"MS932", 10},         {"CP10001", 11},       {"EUCJP", 12},        {"EUC-JP", 12},
    {"EUCJP-WABUN", 13},   {"CP51932", 14},       {"EUC-JP-MS", 15},    {"EUCJP-MS", 15},
    {"EUCJPMS", 15},       {"EUC-JP-ASCII", 16},  {"EUCJP-ASCII", 16},  {"SHIFT_JISX0213", 17},
    {"SHIFT_JIS-2004", 18}, {"EUC-JISX0213", 19}, {"EUC-JIS-2004", 20}, {"UTF-8", 21},
    {"UTF-8N", 22},        {"UTF-8-BOM", 23},     {"UTF8-MAC", 24},     {"UTF-8-MAC", 24},
    {"UTF-16", 25},        {"UTF-16BE", 26},      {"UTF-16BE-BOM", 27}, {"UTF-16LE", 28},
    {"UTF-16LE-BOM", 29},  {"UTF-32", 30},        {"UTF-32BE", 31},     {"UTF-32BE-BOM", 32},
    {"UTF-32LE", 33},      {"UTF-32LE-BOM", 34},  {"BINARY", 35},
};

// Folds ASCII letters alone and does not depend on the locale. Testing a for the end is enough,
// since both characters are equal by then.
bool str_caseeql(const char *a, const char *b) {
    auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    for (;; a++, b++) {
        if (up(*a) != up(*b)) return false;
        if (!*a) return true;
    }
}

// Numbers of option letters are clamped while they are read, so that no
// run of digits can overflow.
int read_number(const char *&cp, int limit) {
    // Without a digit the result is 0 and cp stays where it is. With limit 1024 the largest value
    // ever formed is 1024 * 10 + 9, so "5000" comes out as 1024.
    int n = 0;
    while (*cp >= '0' && *cp <= '9') {
        n = n * 10 + (*cp++ - '0');
        if (n > limit) n = limit;
    }
    return n;
}

void set_fold(const char *&cp) {
    cfg().fold_f = 1;
    cfg().fold_len = read_number(cp, 1024);
    // A missing number, 0 and anything from 1024 up all mean 60. So "f72-5" folds at 72 with
    // margin 5, while "f" and "f2000" both fold at 60.
    if (cfg().fold_len == 0 || cfg().fold_len >= 1024) cfg().fold_len = 60;
    if (*cp == '-') {
        cp++;
        cfg().fold_margin = read_number(cp, 1024);
    }
}

// Reads what follows "w16" or "w32": a byte order letter, then an optional '0' for no byte order
// mark. "w16L0" selects UTF-16LE and "w16" UTF-16BE-BOM.
void out_utf(const char *&cp, bool is32) {
    if (*cp == 'L') {
        cfg().output_endian = 2;
        cfg().output_bom_f = 1;
        cp++;
    } else if (*cp == 'B') {
        cfg().output_bom_f = 1;
        cp++;
    }
    bool plain = *cp == '0';
    if (plain) {
        cfg().output_bom_f = 0;
        cp++;
    }
    // Without a letter the order set earlier stays in force, so "w32" after "w16L" is
    // little-endian too.
    bool le = cfg().output_endian == 2;
    int id = is32 ? (le ? (plain ? ID_UTF_32LE : ID_UTF_32LE_BOM) : (plain ? ID_UTF_32BE : ID_UTF_32BE_BOM))
                  : (le ? (plain ? ID_UTF_16LE : ID_UTF_16LE_BOM) : (plain ? ID_UTF_16BE : ID_UTF_16BE_BOM));
    cfg().output_encoding = &encodings[id];
}

void in_utf(const char *&cp, bool is32) {
    // Unlike out_utf(), this starts again from big-endian each time, so 'B' just has to be
    // skipped.
    cfg().input_endian = 1;
    if (*cp == 'L') {
        cfg().input_endian = 2;
        cp++;
    } else if (*cp == 'B') {
        cp++;
    }
    bool le = cfg().input_endian == 2;
    cfg().input_encoding = &encodings[is32 ? (le ? ID_UTF_32LE : ID_UTF_32BE) : (le ? ID_UTF_16LE : ID_UTF_16BE)];
}

// Takes a number in C notation, hexadecimal, octal or decimal, and stops at the first character
// that is no digit of it: "0x3013" gives 12307 and an empty value 0. The limits of six and seven
// digits keep n from overflowing.
long read_subchar(const char *v) {
    long n = 0;
    if (v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v += 2;
        for (int i = 0; i < 6; i++, v++) {
            int d = *v >= '0' && *v <= '9' ? *v - '0' : *v >= 'a' && *v <= 'f' ? *v - 'a' + 10
                  : *v >= 'A' && *v <= 'F' ? *v - 'A' + 10 : -1;
            if (d < 0) break;
            n = n * 16 + d;
        }
    } else if (v[0] == '0') {
        for (int i = 0; i < 7 && *v >= '0' && *v <= '7'; i++, v++) n = n * 8 + (*v - '0');
    } else {
        for (int i = 0; i < 7 && *v >= '0' && *v <= '9'; i++, v++) n = n * 10 + (*v - '0');
    }
    return n;
}

// The first character is the prefix, and each one after it is entered in the table as needing that
// prefix: "%ab" enters '%' for 'a' and for 'b'. Entries from earlier options stay unless the same
// character is named again.
void read_prefix(const unsigned char *v) {
    if (*v < 0x21 || *v > 0x7E) return;
    unsigned char esc = *v++;
    for (; *v >= 0x21 && *v <= 0x7E; v++) cfg().prefix_table[*v] = esc;
}

// A name ending in '=' takes a value. A non-empty alias is a string of option letters that does
// the whole work of the option.
struct long_option {
    const char *name;
    const char *alias;
};
// long_opt() switches on the position in this table, so inserting or moving a row means
// renumbering its cases.
const long_option long_options[] = {
    {"ic=", ""},          {"oc=", ""},          {"base64", "jMB"},     {"euc", "e"},
    {"euc-input", "E"},   {"fj", "jm"},         {"help", ""},          {"jis", "j"},
    {"jis-input", "J"},   {"mac", "sLm"},       {"mime", "jM"},        {"mime-input", "m"},
    {"msdos", "sLw"},     {"sjis", "s"},        {"sjis-input", "S"},   {"unix", "eLu"},
    {"version", "v"},     {"windows", "sLw"},   {"hiragana", "h1"},    {"katakana", "h2"},
    {"katakana-hiragana", "h3"}, {"guess=", ""}, {"guess", "g2"},      {"cp932", ""},
    {"no-cp932", ""},     {"x0212", ""},        {"utf8", "w"},         {"utf16", "w16"},
    {"ms-ucs-map", ""},   {"fb-skip", ""},      {"fb-html", ""},       {"fb-xml", ""},
    {"fb-perl", ""},      {"fb-java", ""},      {"fb-subchar", ""},    {"fb-subchar=", ""},
    {"utf8-input", "W"},  {"utf16-input", "W16"}, {"no-cp932ext", ""}, {"no-best-fit-chars", ""},
    {"utf8mac-input", ""}, {"cap-input", ""},   {"url-input", ""},     {"numchar-input", ""},
    {"no-output", ""},    {"debug", ""},        {"cp932inv", ""},      {"prefix=", ""},
};

// Declared ahead because long_opt() and letters() call each other.
int letters(const char *cp);

// A long option at cp (after "--"); advances cp past it.  -1 when unknown.
int long_opt(const char *&cp) {
    for (size_t i = 0; i < sizeof long_options / sizeof *long_options; i++) {
        const char *name = long_options[i].name;
        size_t k = 0;
        while (name[k] && name[k] != '=' && name[k] == cp[k]) k++;
        // True when all of the name up to its '=' has matched. The name must then be followed by
        // '=' in the text, and otherwise by a blank or the end, which keeps "guess=" and "guess"
        // apart.
        bool valued = name[k] == '=';
        if (!(valued ? cp[k] == '=' : (name[k] == 0 && (cp[k] == 0 || cp[k] == ' ')))) continue;
        // The value is not cut off at its end: it points into the option word and runs to the
        // terminator.
        const char *value = valued ? cp + k + 1 : "";
        cp += k + (valued ? 1 : 0);
        if (valued)
            while (*cp && *cp != ' ') cp++;
        // cp is already past the option here, so the letters of the alias do not disturb the
        // caller's position.
        if (*long_options[i].alias) return letters(long_options[i].alias);
        switch (i) {
        // An unknown encoding name leaves the earlier choice in place and is not reported.
        case 0: if (const encoding *e = enc_find(value)) cfg().input_encoding = e; break;
        case 1: if (const encoding *e = enc_find(value)) cfg().output_encoding = e; break;
        case 6: return -1;
        case 21: cfg().guess_f = (value[0] == '0' || value[0] == '1') ? 1 : 2; break;
        // -1 switches the setting on like the default 1 but is not equal to it, so inv_off()
        // leaves this explicit choice alone.
        case 23: cfg().cp51932_f = 1; cfg().cp932inv_f = -1; cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
        case 24: cfg().cp51932_f = 0; cfg().cp932inv_f = 0; cfg().ms_ucs_map_f = UCS_MAP_JIS; break;
        case 25: cfg().x0212_f = 1; break;
        case 28: cfg().ms_ucs_map_f = UCS_MAP_MS; break;
        case 29: cfg().encode_fallback = FB_SKIP; break;
        case 30: cfg().encode_fallback = FB_HTML; break;
        case 31: cfg().encode_fallback = FB_XML; break;
        case 32: cfg().encode_fallback = FB_PERL; break;
        case 33: cfg().encode_fallback = FB_JAVA; break;
        case 34: cfg().encode_fallback = FB_SUBCHAR; break;
        case 35: cfg().encode_fallback = FB_SUBCHAR; cfg().unicode_subchar = static_cast<wchar>(read_subchar(value)); break;
        case 38: cfg().no_cp932ext_f = 1; break;
        case 39: cfg().no_best_fit_chars_f = 1; break;
        case 40: cfg().nfc_f = 1; break;
        case 41: cfg().cap_f = 1; break;
        case 42: cfg().url_f = 1; break;
        case 43: cfg().numchar_f = 1; break;
        case 44: cfg().noout_f = 1; break;
        case 45: cfg().debug_f = 1; break;
        case 46: cfg().cp932inv_f = -1; break;
        case 47: read_prefix(reinterpret_cast<const unsigned char *>(value)); break;
        default: break;
        }
        return 0;
    }
    return -1;
}

// Applies the letters of one word (after its "-").
int letters(const char *cp) {
    // Each case takes its own digits or letters from cp, and whatever it does not take is read as
    // the next option letter. An unknown letter ends the word with -1, but the letters before it
    // have already taken effect.
    while (*cp) {
        switch (*cp++) {
        case 'b': cfg().unbuf_f = 0; break;
        case 'u': cfg().unbuf_f = 1; break;
        // The digit is accepted and has no effect.
        case 't': if (*cp == '1' || *cp == '2') cp++; break;
        case 'j': case 'n': cfg().output_encoding = &encodings[ID_ISO_2022_JP]; break;
        case 'e': cfg().output_encoding = &encodings[ID_EUCJP_WABUN]; break;
        case 's': cfg().output_encoding = &encodings[ID_SHIFT_JIS]; break;
        case 'l': cfg().iso8859_f = 1; cfg().input_encoding = &encodings[ID_ISO_8859_1]; break;
        case 'i': if (*cp == '@' || *cp == 'B') cfg().kanji_intro = static_cast<unsigned char>(*cp++); break;
        case 'o': if (*cp == 'J' || *cp == 'B' || *cp == 'H') cfg().ascii_intro = static_cast<unsigned char>(*cp++); break;
        // The bits add up over repeated options: "h1h2" gives 3, the same as "h3". A bare 'h'
        // counts as 1.
        case 'h': cfg().hira_f |= (*cp >= '0' && *cp <= '9') ? *cp++ - '0' : 1; break;
        case 'r': cfg().rot_f = 1; break;
        case 'w':
            // "w" is plain UTF-8, "w8" writes a byte order mark and "w80" selects UTF-8N. cp[1] is
            // looked at only after cp[0] has matched, so the test cannot pass the end of the
            // string.
            if (cp[0] == '8') {
                cp++;
                if (*cp == '0') {
                    cp++;
                    cfg().output_encoding = &encodings[ID_UTF_8N];
                } else {
                    cfg().output_encoding = &encodings[ID_UTF_8_BOM];
                    cfg().output_bom_f = 1;
                }
            } else if ((cp[0] == '1' && cp[1] == '6') || (cp[0] == '3' && cp[1] == '2')) {
                bool is32 = cp[0] == '3';
                cp += 2;
                out_utf(cp, is32);
            } else {
                cfg().output_encoding = &encodings[ID_UTF_8];
            }
            break;
        case 'W':
            if ((cp[0] == '1' && cp[1] == '6') || (cp[0] == '3' && cp[1] == '2')) {
                bool is32 = cp[0] == '3';
                cp += 2;
                in_utf(cp, is32);
            } else {
                if (*cp == '8') cp++;
                cfg().input_encoding = &encodings[ID_UTF_8];
            }
            break;
        case 'J': cfg().input_encoding = &encodings[ID_ISO_2022_JP]; break;
        case 'E': cfg().input_encoding = &encodings[ID_EUCJP_WABUN]; break;
        case 'S': cfg().input_encoding = &encodings[ID_SHIFT_JIS]; break;
        // Each digit sets its own bit, and bit 0 is set in every case: "Z12" gives 2 + 4 + 1 = 7.
        case 'Z':
            while (*cp >= '0' && *cp <= '4') cfg().alpha_f |= 1 << (*cp++ - '0');
            cfg().alpha_f |= 1;
            break;
        case 'x': cfg().x0201_f = 0; break;
        case 'X': cfg().x0201_f = 1; break;
        case 'F': cfg().fold_preserve_f = 1; set_fold(cp); break;
        case 'f': set_fold(cp); break;
        case 'm':
            switch (*cp) {
            // The whole input is one MIME text. The 7 is what fixed() in mime.cc tests, and the
            // letter becomes the decoding mode at once, as no header will supply it.
            case 'B': case 'Q': cfg().mime_decode_mode = *cp++; cfg().mimebuf_f = 7; break;
            case 'N': cp++; cfg().mime_f = 1; break;
            case 'S': cp++; cfg().mime_f = 8; break;
            case '0': cp++; cfg().mime_f = 0; break;
            // The character is left in place: it is the next option, not part of this one.
            default: cfg().mime_f = 8; break;
            }
            break;
        case 'M':
            if (*cp == 'B' || *cp == 'Q') {
                // Here 7 selects fixed output for the whole text, with the letter as its mode,
                // whereas 1 selects encoded words in headers.
                cfg().mimeout_mode = *cp++;
                cfg().mimeout_f = 7;
            } else {
                cfg().mimeout_f = 1;
            }
            break;
        // The digit is a bit number, so "B2" adds 4; a bare 'B' adds 1, the same as "B0".
        case 'B': cfg().broken_f |= (*cp >= '0' && *cp <= '9') ? 1 << (*cp++ - '0') : 1; break;
        // The value spells out the line end's bytes. For 0x0D0A put_newline() in mime_out.cc
        // writes CR and LF, and for 0 it writes LF alone.
        case 'c': cfg().eolmode_f = 0x0D0A; break;
        case 'd': cfg().eolmode_f = 0x0A; break;
        case 'L':
            switch (*cp) {
            case 'u': cp++; cfg().eolmode_f = 0x0A; break;
            case 'm': cp++; cfg().eolmode_f = 0x0D; break;
            case 'w': cp++; cfg().eolmode_f = 0x0D0A; break;
            case '0': cp++; cfg().eolmode_f = 0; break;
            default: break;
            }
            break;
        case 'I': cfg().iso2022jp_f = 1; break;
        case '-':
            // A bare "--" ends the options: options() ignores every later word once option_mode is
            // 1.
            if (*cp == 0 || *cp == ' ') {
                cfg().option_mode = 1;
                return 0;
            }
            if (long_opt(cp) < 0) return -1;
            break;
        // A word can contain a blank if it was quoted or escaped. Reading resumes behind the next
        // '-', and what lies between is skipped.
        case ' ':
            while (*cp && *cp != '-') cp++;
            if (*cp) cp++;
            break;
        default: return -1;
        }
    }
    return 0;
}

int options(const char *cp) {
    // Text before the first '-' is skipped, and a word without one, the empty word included, is
    // accepted and does nothing.
    if (cfg().option_mode == 1) return 0;
    cp = std::strchr(cp, '-');
    if (!cp) return 0;
    return letters(cp + 1);
}

}  // namespace

const encoding *enc_from_index(int id) { return id >= 0 && id < ENCODING_COUNT ? &encodings[id] : nullptr; }

const encoding *enc_find(const char *name) {
    // The prefix is matched in capitals only, though the rest of the name is not: "X-sjis" is
    // found as Shift_JIS.
    if (name[0] == 'X' && name[1] == '-') name += 2;
    for (const name_row &r : names)
        if (str_caseeql(name, r.name)) return &encodings[r.id];
    return nullptr;
}

// Never returns null: a codeset the name table does not know gives UTF-8.
const encoding *default_encoding() {
    const char *cs = nl_langinfo(CODESET);
    const encoding *e = cs ? enc_find(cs) : nullptr;
    return e ? e : &encodings[ID_UTF_8];
}

// Splits at blanks much as a shell does, with quotes and backslashes, and applies each word as
// soon as it is complete. Results of options() are dropped, so a bad letter ends its own word and
// the next one is still read.
int split_options(const char *arg) {
    char word[256];
    int j = 0;
    bool squote = false, dquote = false, escaped = false;
    for (const char *p = arg; *p; p++) {
        // Index 255 is kept for the terminator. Words before the overlong one have already been
        // applied when -1 is returned.
        if (j == 255) return -1;
        char c = *p;
        // The order of these tests sets the quoting rules: a backslash is ordinary text inside
        // single quotes, but still escapes the next character inside double quotes.
        if (squote) {
            if (c == '\'') squote = false;
            else word[j++] = c;
        } else if (escaped) {
            escaped = false;
            word[j++] = c;
        } else if (c == '\\') {
            escaped = true;
        } else if (dquote) {
            if (c == '"') dquote = false;
            else word[j++] = c;
        } else if (c == '\'') {
            squote = true;
        } else if (c == '"') {
            dquote = true;
        } else if (c == ' ') {
            word[j] = 0;
            options(word);
            j = 0;
        } else {
            word[j++] = c;
        }
    }
    // The last word has no blank behind it to end it. A quote left open is closed by the end of
    // the string.
    if (j > 0) {
        word[j] = 0;
        options(word);
    }
    return 0;
}

namespace {
void x0201_off() {
    // -1 is the value from reset() and means that neither 'x' nor 'X' was given; an explicit
    // choice is kept.
    if (cfg().x0201_f == -1) cfg().x0201_f = 0;
}
void inv_off() {
    if (cfg().cp932inv_f == 1) cfg().cp932inv_f = 0;
}
}  // namespace

// Adds what the input encoding implies; ids without a case, such as 21 for UTF-8, change nothing.
// x0201_off() and inv_off() respect explicit options, but the direct assignments replace whatever
// the options had set.
void set_input_encoding(const encoding *enc) {
    switch (enc->id) {
    case 1: cfg().iso8859_f = 1; break;
    case 3: cfg().cp51932_f = 1; cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
    case 4: case 5: x0201_off(); cfg().cp51932_f = 1; cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
    case 6: cfg().x0212_f = 1; break;
    case 7: case 8: cfg().x0212_f = 1; cfg().x0213_f = 1; break;
    case 10: x0201_off(); cfg().cp51932_f = 1; cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
    case 11: cfg().cp51932_f = 1; cfg().ms_ucs_map_f = UCS_MAP_CP10001; break;
    case 14: x0201_off(); cfg().cp51932_f = 1; cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
    case 15: x0201_off(); cfg().cp51932_f = 0; cfg().ms_ucs_map_f = UCS_MAP_MS; break;
    case 16: x0201_off(); cfg().cp51932_f = 0; cfg().ms_ucs_map_f = UCS_MAP_JIS; break;
    case 17: case 18: cfg().x0213_f = 1; cfg().cp51932_f = 0; inv_off(); break;
    case 19: case 20: cfg().x0213_f = 1; cfg().cp51932_f = 0; break;
    case 24: cfg().nfc_f = 1; break;
    // 1 is big-endian and 2 little-endian. UTF-16 and UTF-32 without a named order start as
    // big-endian.
    case 25: case 26: case 27: case 30: case 31: case 32: cfg().input_endian = 1; break;
    case 28: case 29: case 33: case 34: cfg().input_endian = 2; break;
    default: break;
    }
}

// Works like set_input_encoding() and writes some of the same fields, such as ms_ucs_map_f, so for
// those the later of the two calls decides.
void set_output_encoding(const encoding *enc) {
    switch (enc->id) {
    case 2: inv_off(); break;
    case 3: inv_off(); cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
    case 4: x0201_off(); inv_off(); cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
    case 6: cfg().x0212_f = 1; inv_off(); break;
    // With both flags on, header_for() in mime_out.cc labels kanji words ISO-2022-JP-2004, as it
    // tests x0213_f first; x0212_f alone, as for id 6, gives ISO-2022-JP-1.
    case 7: case 8: cfg().x0212_f = 1; cfg().x0213_f = 1; inv_off(); break;
    case 10: x0201_off(); cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
    case 11: cfg().ms_ucs_map_f = UCS_MAP_CP10001; break;
    case 12: cfg().x0212_f = 1; inv_off(); cfg().ms_ucs_map_f = UCS_MAP_JIS; break;
    // This is the encoding behind the letter 'e'. It turns X 0212 off, where EUC-JP by name, just
    // above, turns it on.
    case 13: cfg().x0212_f = 0; inv_off(); cfg().ms_ucs_map_f = UCS_MAP_JIS; break;
    case 14: x0201_off(); inv_off(); cfg().ms_ucs_map_f = UCS_MAP_CP932; break;
    case 15: x0201_off(); cfg().x0212_f = 1; cfg().ms_ucs_map_f = UCS_MAP_MS; break;
    case 16: x0201_off(); cfg().x0212_f = 1; cfg().ms_ucs_map_f = UCS_MAP_JIS; break;
    case 17: case 18: cfg().x0213_f = 1; inv_off(); break;
    case 19: case 20: cfg().x0212_f = 1; cfg().x0213_f = 1; inv_off(); break;
    case 23: case 25: case 27: case 30: case 32: cfg().output_bom_f = 1; break;
    // The mark is cleared explicitly here, because an earlier option such as "w16L" may have left
    // it on.
    case 28: case 33: cfg().output_endian = 2; cfg().output_bom_f = 0; break;
    case 29: case 34: cfg().output_endian = 2; cfg().output_bom_f = 1; break;
    default: break;
    }
}

void reset() {
    guess_reset();
    settings &s = cfg();
    // Clears the results of earlier options, so that one conversion's choices do not carry over;
    // the lines below set the defaults that differ from a fresh settings object.
    s = settings{};
    // Strict decoding of MIME words is on unless an option such as "m0" turns it off.
    s.mime_f = 8;
    s.x0201_f = -1;
    s.unicode_subchar = 0x3F;
    s.input_endian = 1;
    s.output_endian = 1;
    s.cp51932_f = 1;
    // Must be 1 and not another non-zero value, since inv_off() clears exactly this default.
    s.cp932inv_f = 1;
    s.kanji_intro = 'B';
    s.ascii_intro = 'B';
    s.fold_margin = 10;
}

}  // namespace wabun
