// The wabun filter's engine: the settings and state of a conversion, and
// the stages that read them.  A character travels as a pair (c2, c1): c2 0 with a byte or a
// Unicode-class value, a code-set number with a 7-bit byte, a 7-bit JIS
// X 0208 pair, or G3_PREFIX | first byte for the second plane.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wabun {

using wchar = int32_t;
constexpr wchar EOF_CHAR = -1;
constexpr wchar UNICODE_FLAG = 0x01000000;
constexpr wchar CLASS_MASK = -0x1000000;  // 0xFF000000
constexpr wchar G3_PREFIX = 0x8F00;
inline bool is_unicode(wchar v) { return (v & CLASS_MASK) == UNICODE_FLAG; }

enum code_set : wchar {
    CODE_ASCII = 0,
    CODE_ISO_8859_1 = 1,
    CODE_SHIFT_JIS = 9,
    CODE_EUC_JP = 12,
    CODE_UTF_8 = 21,
    CODE_X0201_KANA = 0x1013,
    CODE_X0212 = 0x1159,
    CODE_X0208 = 0x1168,
    CODE_X0213_2 = 0x1229,
    CODE_X0213_1 = 0x1233,
};

enum ucs_map { UCS_MAP_JIS, UCS_MAP_MS, UCS_MAP_CP932, UCS_MAP_CP10001 };
enum decoder { DEC_NONE, DEC_E, DEC_S, DEC_W, DEC_W16, DEC_W32 };
enum encoder { ENC_J, ENC_S, ENC_E, ENC_W, ENC_W16, ENC_W32 };

struct native_encoding {
    const char *name;
    decoder iconv;
    encoder oconv;
};

struct encoding {
    int id;
    const char *name;
    const native_encoding *base;
};

enum encoding_id {
    ID_US_ASCII = 0, ID_ISO_8859_1 = 1, ID_ISO_2022_JP = 2, ID_SHIFT_JIS = 9, ID_EUCJP_WABUN = 13,
    ID_UTF_8 = 21, ID_UTF_8N = 22, ID_UTF_8_BOM = 23, ID_UTF_16BE = 26, ID_UTF_16BE_BOM = 27,
    ID_UTF_16LE = 28, ID_UTF_16LE_BOM = 29, ID_UTF_32BE = 31, ID_UTF_32BE_BOM = 32,
    ID_UTF_32LE = 33, ID_UTF_32LE_BOM = 34, ENCODING_COUNT = 36
};

enum fallback_kind { FB_SKIP, FB_HTML, FB_XML, FB_PERL, FB_JAVA, FB_SUBCHAR };

// Settings; reset() gives them their start values before every conversion.
// An *_f field is a flag or a small bit set an option turns on; 0 is off.
struct settings {
    int estab_f;              // the input encoding is settled (given, or the guess has decided)
    int iso8859_f;            // -l: 8-bit bytes are ISO-8859-1
    int x0201_f;              // -X 1 half-width kana to full width, -x 0 kept; -1 until the encodings decide
    int ms_ucs_map_f;         // which Unicode mapping of JIS X 0208 (ucs_map)
    int no_cp932ext_f;        // --no-cp932ext: NEC row 13 and the IBM area have no Unicode mapping
    int no_best_fit_chars_f;  // --no-best-fit-chars: no nearest-look-alike mappings
    int input_endian;         // UTF-16/32 input byte order: 1 big, 2 little (3, 4 the mixed UTF-32 orders)
    int output_bom_f;         // write a byte order mark
    int output_endian;        // UTF-16/32 output byte order: 1 big, 2 little
    int guess_f;              // guessing only (WABUN.guess, --guess): nothing is written
    int cp51932_f;            // EUC-JP carries CP932's NEC and IBM extensions
    int cp932inv_f;           // CP932's IBM extensions keep their IBM codes (1 by default, -1 forced)
    int x0212_f;              // JIS X 0212 (the second plane of EUC-JP) is in use
    int x0213_f;              // JIS X 0213 is in use
    int noout_f;              // --no-output: convert, write nothing
    int option_mode;          // a "--" long option is being read
    int unbuf_f;              // -u unbuffered: base64 is decoded as it arrives, not a line at a time
    int rot_f;                // -r: ROT13 and ROT47
    int hira_f;               // -h1 katakana to hiragana, -h2 hiragana to katakana (bits)
    int alpha_f;              // -Z bits: 1 full-width ASCII narrow, 2 (-Z1) ideographic space to one
                              // space, 4 (-Z2) to two, 8 (-Z3) HTML entities for <>&", 16 (-Z4) kana
                              // and their symbols to half width
    int mime_f;               // encoded words in the input: 0 off, 1 lenient (-mN), 8 strict charsets only
    int mimebuf_f;            // 7: the whole input is base64 or quoted-printable (-mB, -mQ)
    int broken_f;             // -B bits: 1 (-B) lost escapes, 2 (-B1) an unknown ESC $ or ESC ( final
                              // switches anyway, 4 (-B2) a newline ends a kanji run
    int mimeout_f;            // MIME output: 1 encoded words (-M), 7 fixed base64/QP text (-MB, -MQ)
    int iso2022jp_f;          // -I: replace what ISO-2022-JP cannot carry
    int nfc_f;                // --utf8mac-input: recompose decomposed input
    int cap_f;                // --cap-input: decode ":XX" escapes
    int url_f;                // --url-input: decode "%XX" escapes
    int numchar_f;            // --numchar-input: decode "&#NNN;" references
    int debug_f;              // --debug: guessing notes on standard error
    int fold_f;               // -f/-F: fold lines
    int fold_preserve_f;      // -F: folding keeps the input's own line breaks
    int fold_len;             // folding width in columns (60 unless given)
    int fold_margin;          // columns past fold_len a line may run to end at punctuation
    int eolmode_f;            // newline style: 0 as in the input, '\n', '\r' or 0x0D0A for CR LF
    int mime_decode_mode;     // 'B' or 'Q' under -mB/-mQ, else 0
    int mimeout_mode;         // 'B' or 'Q' under -MB/-MQ
    fallback_kind encode_fallback;  // what a character the output cannot hold becomes (--fb-*)
    wchar unicode_subchar;    // the substitute of --fb-subchar ('?' unless given)
    unsigned char kanji_intro, ascii_intro;  // the final byte of ESC $ x and ESC ( x (-i, -o)
    unsigned char prefix_table[256];  // --prefix: bytes after which a Shift_JIS trail byte is escaped
    const encoding *input_encoding, *output_encoding;
};

// Options and encodings.
const encoding *enc_from_index(int id);
const encoding *enc_find(const char *name);
const encoding *default_encoding();
int split_options(const char *arg);
void set_input_encoding(const encoding *enc);
void set_output_encoding(const encoding *enc);
void reset();

// Code conversion (7-bit JIS pairs <-> Unicode scalar values).
bool e2s_conv(wchar c2, wchar c1, unsigned char *p2, unsigned char *p1);
bool s2e_conv(int b1, int b2, wchar *p2, wchar *p1);
// The pair of an IBM extension or NEC-selected Shift_JIS character while
// the IBM codes are in force (its JIS X 0212 or IBM-area cell); any other
// pair is left as it is.
void ibm_code_cell(wchar *p2, wchar *p1);
wchar e2w_conv(wchar c2, wchar c1);  // 0 when the pair has no character
int e2w_seq(wchar c2, wchar c1, wchar *out);  // the pair's 0, 1 or 2 code points
bool w2e_composed(wchar base, wchar mark, wchar *p2, wchar *p1);  // a JIS X 0213 composed cell
bool w2e_conv(wchar ucs, wchar *p2, wchar *p1);
// The mapping variant's own answer for a BMP code point: 1 with the pair,
// -1 refused, 0 when the tables decide.
int ucs_variant(wchar u, wchar *p2, wchar *p1);
// A second-plane pair in Shift_JIS without JIS X 0213: only CP932's IBM
// extension characters have a code, their IBM one or, without the IBM
// codes, that of their NEC twin.
bool g3_to_sjis(wchar c2, wchar c1, unsigned char *p2, unsigned char *p1);

// Byte sink of the conversion: the result's bytes, grown when full.
struct sink {
    char *ptr;
    long len, ctr;
};

// The output encoders: a pair, or (EOF_CHAR, 0) to flush.
void encode(wchar c2, wchar c1);
void oconv_reset(encoder e);
// Whether the encoder takes a common character now just as put_direct_pair
// and put_direct_ascii write it: nothing waits in it, no mark is due and
// its encoding has no JIS X 0213 forms to choose between.
bool direct_encoder_ready();
// The pairs direct_out.h writes: JIS X 0208 rows before the user-defined ones.
constexpr wchar DIRECT_ROW_END = 0x75;

// The head of the output chain: the output filters the options ask for,
// then the encoder.  link_output_filters sets it for a conversion.
using stage_fn = void (*)(wchar c2, wchar c1);
void link_output_filters(bool width);  // width: link the width filter
// Whether a JIS pair or an ASCII byte leaves the output filters as it came:
// none is linked but the width filter, holding nothing, without -Z.
bool output_filters_pass_through();
void newline_to(stage_fn next);  // one newline in the configured style
wchar encoder_output_mode();  // the code set the ISO-2022-JP encoder is in
// MIME output: the header-mode stage in front of the encoder, or the state
// of fixed mode, whose base64 or quoted-printable text is written once the
// conversion's output is complete.
void link_mime_output();
void finish_mime_output();

// The input chain: its head reads a value (a byte, a Unicode-class value
// or EOF_CHAR) and pushes one back.
using getc_fn = wchar (*)();
using ungetc_fn = void (*)(wchar c);
// Puts the escape-decoding stages the options ask for in front of the byte source.
void link_input_stages();
// After "=?" in the text: read an encoded word's header (strictly against
// the known charsets, or leniently) and switch its decoding in.  The last
// byte read, or EOF_CHAR when the input ended.
wchar mime_begin_strict();
wchar mime_begin();
// Whether c, the byte after "=?", could go on into a header mime_begin_strict
// knows; where not, the two bytes stay text.
bool may_begin_strict_word(wchar c);
void link_fixed_mime();  // the whole input is base64 or quoted-printable (-mB, -mQ)
void input_mode_ascii();  // an encoded word ended
wchar current_input_mode();

// The decoder in force: (c2, c1, c0) of one character to oconv.  0 when
// done; -1 asks for a third byte, -2 for a third and fourth, -3 to try a
// JIS X 0213 composed cell with the next character; 1 a bad trail byte.
using iconv_fn = int (*)(wchar c2, wchar c1, wchar c0);
iconv_fn decoder_func(decoder d);
int e_iconv(wchar c2, wchar c1, wchar c0);
int s_iconv(wchar c2, wchar c1, wchar c0);
int w_iconv(wchar c2, wchar c1, wchar c0);
int w_iconv_nocombine(wchar b1, wchar b2, wchar b3);
int w_iconv_combine(wchar b1, wchar b2, wchar b3, wchar b4, wchar b5, wchar b6);
// The unit decoders of UTF-16 and UTF-32: 0 when sent, -2 a high surrogate
// wants its low one, -13 no code point, -14 a base that may combine, -15
// the two do not combine.
int iconv_utf_16(wchar b1, wchar b2, wchar b3, wchar b4);
int iconv_utf_16_combine(wchar b1, wchar b2, wchar b3, wchar b4);
int iconv_utf_16_nocombine(wchar b1, wchar b2);
int iconv_utf_32(const wchar b[4]);
int iconv_utf_32_combine(const wchar b[4], const wchar next[4]);
int iconv_utf_32_nocombine(const wchar b[4]);

// Where the extra bytes of a character come from: the input, or the
// values held by a look-ahead before it.
struct value_source {
    wchar (*get)(bool feed);  // feed: the value goes to the guessing too
    void (*unget)(wchar c);
};
// An 8-bit character (c2, c1) through the decoder, with the bytes it asks for.
void decode_pair(wchar c2, wchar c1, const value_source &src);

// Guessing.
void guess_reset();
void check_kept_results();  // once the settings of a conversion are final
void clear_start_score(decoder d);  // the candidate of d wins a tie
void code_status(wchar c);
// Feeds the bytes at p, up to n, to the machines of a settled guess while
// it stays settled on the same decoder and no byte could begin an escape, a
// shift or an encoded word (ESC, SO, SI, "=?").  *stop is where that ended;
// returns how many bytes were taken, up to a point between characters,
// with the guess as it stands after them.  Where the rest of the text can
// no longer change the name, takes it all and marks the guess decided_early.
size_t settled_guess_run(const unsigned char *p, size_t n, size_t *stop);
// Whether the bytes at p, up to n, read from the UTF-8 machine (or the
// EUC-JP one) between characters, never make it give up and hold no ESC,
// SO or SI, nor "=?" unless words are read strictly and no header could
// begin after it.  For EUC-JP, also no character whose score could hold
// one of name_bits.
bool utf8_rest_keeps_guess(const unsigned char *p, size_t n, bool strict_words);
bool euc_rest_keeps_guess(const unsigned char *p, size_t n, bool strict_words, wchar name_bits);
// What the machines add for one completed character, as kept for the
// conversion's settings: two EUC bytes (0x8E or 0x8F and the byte after it
// included), a UTF-8 code point of the Basic Multilingual Plane, a Shift_JIS
// lead and trail (SJIS_REFUSED where the machine gives up on the pair).
wchar euc_char_score(wchar b1, wchar b2);
wchar euc_row_score(wchar lead);  // what a mapped two-byte EUC character of this lead adds
wchar utf8_char_score(wchar u);
constexpr wchar SJIS_REFUSED = 0x4000;
wchar sjis_char_score(wchar lead, wchar trail);
wchar h_conv(wchar c2, wchar c1);  // EOF_CHAR when the input ended
void set_iconv(int f, decoder d);
const char *guessed_code();
wchar guessed_code_score_bits();  // the bits of the settled candidate's score guessed_code's name reads
void set_input_codename(const char *name);
void debug(const char *str);  // the text and a newline on standard error, under --debug
decoder current_decoder();
void check_bom();

// One conversion of the given bytes through the wired stages.
void kanji_convert(const unsigned char *p, size_t n);

// ---- The state of one conversion ----------------------------------------------
// Everything a conversion changes lives in its own record, reached through
// cx(): the record of the conversion under way on this thread.  A conversion
// started while another is under way (from a callback of the first, or on a
// thread that took the interpreter lock while the first had released it) has
// a record of its own, so neither disturbs the other.  What is process-wide
// is read-only once built: the code tables and the results kept from them.

struct input_state {  // convert.cc: the byte source and the ISO-2022 shifts
    const unsigned char *in;
    size_t in_len, pos;
    // Grows past its usual few values when a stage pushes back a long run
    // (the blanks after an encoded word), so nothing read is ever lost.
    std::vector<wchar> pushed;
    wchar input_mode;
    int shift_mode, g2;
    size_t settled_retry_at;  // settled_guess_run is tried again from here on
};

struct encoder_state {  // encode.cc
    encoder current = ENC_W;
    wchar output_mode;
    bool bom_written, in_fallback;
    wchar pending_base;
};

struct escape_state {  // escapes.cc: each decoder's next stage, and -B's look-back
    getc_fn cap_next, url_next, numchar_next, nfc_next, broken_next;
    ungetc_fn cap_unnext, url_unnext, numchar_unnext, nfc_unnext, broken_unnext;
    wchar broken_held[3];  // values to hand out first, the last one first
    int broken_n;
    wchar broken_prev;  // the previous value handed out
};

struct filter_state {  // filters.cc: the output filters' links and held values
    stage_fn o_z, o_fold, o_hira, o_check, o_rot, o_eol;
    wchar z_held;  // a half-width kana waiting for its sound mark, or 0
    wchar prev_cr;
    int f_line;    // width of the output line so far
    wchar f_prev;  // the previous c1, bit 0x80 for a pair; LF after a line end, 0x20 after a blank
};

constexpr wchar SCORE_START = 128;  // a candidate's score before its first character
// The bits a guessing machine adds to its candidate's score; the lowest
// score wins where more than one candidate is left.
enum score_bit : wchar {
    SCORE_LEVEL2_ROW = 1, SCORE_HALF_KANA = 2, SCORE_VENDOR_ROW = 4, SCORE_CP932_EXT = 8,
    SCORE_JIS_X0212 = 16, SCORE_JIS_X0213 = 32, SCORE_UNMAPPED = 64,
    SCORE_BROKEN = 256,
};
constexpr int GUESSERS = 3;  // the candidates with a status machine: EUC-JP, Shift_JIS, UTF-8
struct candidate {
    const char *name;
    wchar stat, score, index, buf[3];
    decoder iconv;
};
constexpr int HOLD_MAX = 2048;
// Results kept per combination of the mapping settings, filled as
// characters are met.  The guessing machines' scores: per two-byte EUC
// character, per UTF-8 character of the Basic Multilingual Plane and per
// Shift_JIS pair.  The direct runs' mappings: the code point of each pair
// before the user-defined rows, and the pair of each code point, where that
// is one code point and one such pair (0 where not).  All depend on the
// settings alone, so every conversion with the same settings shares them.
// Each score table ends in one entry more, always 0: what no character adds.
constexpr uint16_t UNKNOWN_SCORE = 0xFFFF, UNKNOWN_MAPPING = 0xFFFF;
constexpr int SJIS_TRAILS = 0xFC - 0x40 + 1, EUC_PAIRS = 94 * 94, SJIS_PAIRS = (0xFC - 0x81 + 1) * SJIS_TRAILS;
struct kept_results {
    uint16_t pair[EUC_PAIRS + 1], utf8[0x10000 + 1], sjis[SJIS_PAIRS + 1];
    uint16_t pair_ucs[(DIRECT_ROW_END - 0x21) * 94], ucs_pair[0x10000];
    kept_results();
};
struct guess_state {  // guess.cc: the candidates and the look-ahead
    candidate list[5] = {
        {"EUC-JP", 0, SCORE_START, 0, {0, 0, 0}, DEC_E},
        {"Shift_JIS", 0, SCORE_START, 0, {0, 0, 0}, DEC_S},
        {"UTF-8", 0, SCORE_START, 0, {0, 0, 0}, DEC_W},
        {"UTF-16", 0, SCORE_START, 0, {0, 0, 0}, DEC_W16},
        {"UTF-32", 0, SCORE_START, 0, {0, 0, 0}, DEC_W32},
    };
    decoder iconv_cur, iconv_for_check;
    const char *codename;  // null: none recorded; "": two different names
    bool iso2022_codename;  // the recorded name is of the ISO-2022-JP family
    // The name was fixed before the end of the text: the rest could neither
    // unsettle the guess nor change its name, so no machine read it, and
    // their fields stand where they stood before it.
    bool decided_early;
    // The look-ahead's values: held, then replayed through the decoder chosen.
    wchar hold_buf[HOLD_MAX];
    int hold_count, hold_pos, replay_from_input;
};

constexpr uint32_t MIME_RING = 1024;
struct mime_state {  // mime.cc
    // The ring of bytes read ahead or decoded: [top, last) waits to be handed
    // out; input is where a strictly checked word is read from.
    unsigned char ring[MIME_RING];
    uint32_t top, last, input, input_from, input_end;
    getc_fn m_next, m_buf_next;
    ungetc_fn m_unnext, m_buf_unnext;
    decoder iconv_back;
    bool iconv_saved;
};

constexpr int MIME_PENDING = 75;
struct mime_out_state {  // mime_out.cc
    unsigned char pending[MIME_PENDING];  // plain bytes not yet written: blanks and the word after them
    int pending_n;
    int mode;   // PLAIN, FOLDED, a B state or Q_WORD
    int col;    // characters on the output line
    int group;  // the last byte added to the open base64 group
    wchar out_mode;  // the code set of the bytes the encoder last wrote
    stage_fn o_encoder;
    bool fixed;
    long fixed_start;
    bool reopening;  // open_mime is sending the pending bytes into its word
};

struct conversion {
    settings s;
    sink out;
    void (*grow)(conversion &c);  // makes room in out; the caller's
    void *owner;                  // the caller's, for grow
    bool plain_path = false;      // tests: every byte through the per-character loop
    kept_results *kept;           // those of this conversion's mapping settings
    getc_fn i_getc;      // the head of the input chain
    ungetc_fn i_ungetc;
    iconv_fn iconv = e_iconv;   // the decoder in force
    stage_fn oconv_head = encode;  // the head of the output chain
    input_state input;
    encoder_state encoder;
    escape_state escapes;
    filter_state filters;
    guess_state guess;
    mime_state mime;
    mime_out_state mime_out;
};

// The conversion under way on this thread.  Plain thread-local storage
// (no constructor to run) in the initial-exec model keeps the access one
// load, also in a module loaded at run time.
extern __thread conversion *current_conversion __attribute__((tls_model("initial-exec")));
inline conversion &cx() { return *current_conversion; }
inline settings &cfg() { return current_conversion->s; }

// Makes c this thread's conversion while the scope lasts, and the one it
// interrupted current again after it, however it ends.
class conversion_scope {
  public:
    explicit conversion_scope(conversion &c) : outer_(current_conversion) { current_conversion = &c; }
    ~conversion_scope() { current_conversion = outer_; }
    conversion_scope(const conversion_scope &) = delete;
    conversion_scope &operator=(const conversion_scope &) = delete;

  private:
    conversion *outer_;
};

inline void put_byte(int c) {
    sink &out = cx().out;
    if (out.ctr >= out.len) cx().grow(cx());
    out.ptr[out.ctr++] = static_cast<char>(c);
}
// Room for n more bytes, which put_reserved then writes unchecked.
inline void reserve_output(long n) {
    while (cx().out.ctr + n > cx().out.len) cx().grow(cx());
}
inline void put_reserved(int c) {
    sink &out = cx().out;
    out.ptr[out.ctr++] = static_cast<char>(c);
}

// While guessing, or with no-output, nothing reaches the result: the
// decoders need not map what they send.
inline bool output_discarded() { return cfg().guess_f || cfg().noout_f; }

inline void oconv(wchar c2, wchar c1) { cx().oconv_head(c2, c1); }
// The direct runs' mappings, as kept: the code point of a pair before the
// user-defined rows where e2w_seq gives one scalar value of the Basic
// Multilingual Plane for it, and the pair of such a code point where
// w2e_conv gives one in those rows ((c2 << 8) | c1); 0 for any other.
wchar fill_pair_ucs(wchar c2, wchar c1);
wchar fill_ucs_pair(wchar u);
inline wchar direct_pair_ucs(wchar c2, wchar c1) {
    uint16_t v = cx().kept->pair_ucs[(c2 - 0x21) * 94 + (c1 - 0x21)];
    return v != UNKNOWN_MAPPING ? v : fill_pair_ucs(c2, c1);
}
inline wchar direct_ucs_pair(wchar u) {
    uint16_t v = cx().kept->ucs_pair[u];
    return v != UNKNOWN_MAPPING ? v : fill_ucs_pair(u);
}

inline wchar i_getc() { return cx().i_getc(); }
inline void i_ungetc(wchar c) { cx().i_ungetc(c); }
inline int iconv(wchar c2, wchar c1, wchar c0) { return cx().iconv(c2, c1, c0); }

}  // namespace wabun
