// The transcoding engine's pieces, shared by its files and the IO layer's
// conversions: the transcoder registry, one record's walk over its trie,
// and the converter that chains walks into a path.
#ifndef KESTRIN_HOST_TRANSCODE_TRANSCODE_INTERNAL_H
#define KESTRIN_HOST_TRANSCODE_TRANSCODE_INTERNAL_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "kestrin/transcode.h"

namespace kx KX_HIDDEN {

// The Symbol of a name, for option keys and result names.
inline VALUE sym(const char *name) { return ID2SYM(kx_intern(name)); }

// ---- Registry -----------------------------------------------------------------
// The record for src > dst, loading its module on first need; nullptr when
// the pair is not declared or its module registered no such record.
// [raises: LoadError when the declared module cannot be loaded]
const kx_transcoder *transcoder_for(const std::string &src, const std::string &dst);
// The chain of pairs from src to dst over the declared pairs (shortest,
// direct pairs before paths through UTF-8); empty when none.
std::vector<std::pair<std::string, std::string>> transcoder_path(const std::string &src, const std::string &dst);
// The interpreter's own decorators ("universal_newline", "crlf_newline",
// "cr_newline"), registered with the others at start-up.
void register_newline_transcoders();

// ---- Step output -------------------------------------------------------------------
// Where a step writes: a std::string (a buffer between steps, output waiting
// to be delivered) or a String's own buffer, so that String#encode converts
// straight into the String it answers with no copy.  A handle: copies write
// to the same bytes.
class StepOutput {
  public:
    StepOutput(std::string &s) : s_(&s) {}  // NOLINT: a buffer is an output
    explicit StepOutput(VALUE str) : str_(str) {}
    size_t size() const;
    // The bytes, with room for at least n after the first `used` (which are
    // kept); *capacity is how many bytes the buffer holds in all.
    // [gc: may run, for a String]
    unsigned char *reserve(size_t used, size_t n, size_t *capacity);
    void set_size(size_t n);  // the first n bytes are the output
    void append(const std::string &bytes);

  private:
    std::string *s_ = nullptr;
    VALUE str_ = Qnil;
};

// ---- Table actions ------------------------------------------------------------------
// Bytes written by the actions that write fixed bytes from the info word.
inline constexpr unsigned char kFixedLength[32] = {0, 0, 1, 2, 0, 3};

// Writes the output of an action that its info word and the sequence give
// alone: fixed bytes, a copy of the sequence, a four-byte UTF-8 or GB18030
// form.  False, with nothing written, for any other action.
inline bool write_table_action(unsigned info, const unsigned char *seq, size_t len, unsigned char *&op) {
    // One to three fixed bytes, a one-byte copy among them, written
    // without a branch on the kind: text mixes them unpredictably.
    unsigned fixed = (info & 0x1F) == KX_TRANS_COPY && len == 1 ? (unsigned)*seq << 8 | KX_TRANS_OUT1 : info;
    if (size_t flen = kFixedLength[fixed & 0x1F]) {
        op[0] = (unsigned char)(fixed >> 8);
        op[1] = (unsigned char)(fixed >> 16);
        op[2] = (unsigned char)(fixed >> 24);
        op += flen;
        return true;
    }
    switch (info & 0x1F) {
    case KX_TRANS_COPY:
        std::memcpy(op, seq, len);
        op += len;
        return true;
    case KX_TRANS_OUT4_UTF8:
        op[0] = (unsigned char)(0xF0 | ((info >> 5) & 7));
        op[1] = (unsigned char)(info >> 8);
        op[2] = (unsigned char)(info >> 16);
        op[3] = (unsigned char)(info >> 24);
        op += 4;
        return true;
    case KX_TRANS_GB4:
        op[0] = (unsigned char)(info >> 8);
        op[1] = (unsigned char)(0x30 | ((info >> 24) & 0xF));
        op[2] = (unsigned char)(info >> 16);
        op[3] = (unsigned char)(0x30 | ((info >> 28) & 0xF));
        op += 4;
        return true;
    default: return false;
    }
}

// ---- Direct loops --------------------------------------------------------------------
// A loop that converts a whole run of input for one record's pair where the
// conversion needs no trie: fn takes whole characters from p while it is
// sure of them, each only where op is below op_limit when it starts (as the
// walk starts a sequence), and stops before the first other sequence, which
// the walk then takes.
struct DirectLoop {
    using Fn = void (*)(const DirectLoop *loop, const unsigned char *&p, const unsigned char *end,
                        unsigned char *&op, const unsigned char *op_limit);
    Fn fn = nullptr;
    // The tables a loop looks its characters up in, each entry the one to
    // three bytes the record writes for a sequence and their count (see
    // direct.cc), 0 where the walk decides.
    uint32_t one[256] = {};      // by the byte of a one-byte sequence
    std::vector<uint32_t> two;   // by lead << 8 | trail, or by code point below U+10000 from UTF-8
    std::vector<uint32_t> four;  // GB18030's four-byte codes below U+10000, by their linear index
    bool ascii = false;          // ASCII maps to itself: runs of it are copied eight bytes at once
    bool supplementary = false;  // GB18030's four-byte codes from U+10000 are counted, as the record does
};
// The loop for tr's pair, made on first need; nullptr when it has none.
const DirectLoop *direct_loop_for(const kx_transcoder *tr);

// ---- One record's walk -----------------------------------------------------------
enum class StepResult { SourceEmpty, OutputFull, Invalid, Undefined, Incomplete, Finished };

// The walk of one record over its input: the trie position, the bytes of
// the sequence being read, and the record's state block.
struct Transcoding {
    explicit Transcoding(const kx_transcoder *tr);
    ~Transcoding();
    Transcoding(const Transcoding &) = delete;
    Transcoding &operator=(const Transcoding &) = delete;

    // Reads from *in up to in_end and appends to out until the input is
    // used up, out holds at least out_limit bytes, or an error stops it.
    // final: no more input comes after in_end (an unfinished sequence is
    // incomplete, and the record's finish runs).
    StepResult run(const unsigned char *&in, const unsigned char *in_end, StepOutput out, size_t out_limit,
                   bool final);
    // Takes the last n of the bytes to be read again after an error out of
    // the input (Encoding::Converter#putback).
    void take_back(size_t n);
    // Appends what returns a stateful encoder to its initial state.
    void reset_state(StepOutput out);

    bool finished() const { return finished_; }

    const kx_transcoder *tr;
    std::string error_bytes, readagain_bytes;  // of the last error

  private:
    StepResult walk(const unsigned char *seq, const unsigned char *&p, const unsigned char *end, unsigned node,
                    StepOutput out, size_t out_limit, const unsigned char *stop);
    void call_output(ssize_t (*fn)(void *, unsigned char *, size_t), StepOutput out);
    StepResult fail(StepResult kind, const unsigned char *s, size_t l, size_t keep);
    unsigned root() const { return tr->conv_tree_start; }
    std::unique_ptr<unsigned long long[]> state_;  // 8-byte aligned
    const DirectLoop *direct_;                     // nullptr when the pair has none
    unsigned node_;
    size_t room_;       // output room given to every action
    std::string seq_;   // the bytes read since the root
    std::string held_;  // read but not yet walked: a part of a unit, or bytes put back
    bool finished_ = false;
};

// ---- Converters ---------------------------------------------------------------------
struct ConverterError {
    kx_econv_result_t result = econv_source_buffer_empty;
    std::string source_encoding, destination_encoding;  // of the failing step
    std::string error_bytes, readagain_bytes;
};
// A step stopped at an error not yet reported.
struct StoppedStep {
    int step;
    ConverterError error;
};

// A path of walks with a buffer between each two, plus what String#encode
// and Encoding::Converter need: the replacement text, the error of the last
// stop, and output put back or inserted.
struct Converter {
    std::string source_encoding, destination_encoding;  // "" when decorators only
    int flags = 0;
    std::vector<std::unique_ptr<Transcoding>> steps;
    std::vector<std::string> buffers;       // buffers[i]: input of steps[i + 1]
    std::vector<size_t> buffer_starts;      // read position in buffers[i]
    std::string pending;                    // output not yet delivered
    StepOutput *sink = nullptr;             // when set, the last step's output goes here instead
    StepOutput output() { return sink ? *sink : StepOutput(pending); }
    std::string replacement;                // in replacement_encoding
    std::string replacement_encoding;
    // The last replacement text converted for a step's output, kept so that
    // a run of errors does not build a converter for each one.
    std::string converted_key, converted;
    std::vector<StoppedStep> stopped;   // innermost (earliest in the text) last
    ConverterError last_error;              // of the last kx_econv_convert
    int error_step = -1;                    // the step of last_error, -1 for none
    bool finished = false;
};

// The public handle of a converter is an incomplete type.
inline Converter *converter(kx_econv_t *ec) { return reinterpret_cast<Converter *>(ec); }
inline kx_econv_t *handle(Converter *c) { return reinterpret_cast<kx_econv_t *>(c); }

// Builds the steps for src > dst with the decorators flags ask for;
// nullptr when there is no path. [raises: LoadError as transcoder_for]
Converter *econv_make(const std::string &src, const std::string &dst, int flags);
Converter *econv_open_opts(const char *src, const char *dst, int ecflags, VALUE ecopts);
kx_econv_result_t econv_convert(Converter *ec, const unsigned char **source_buffer_ptr,
                                const unsigned char *source_buffer_end, unsigned char **destination_buffer_ptr,
                                unsigned char *destination_buffer_end, int flags);
VALUE econv_str_convert(Converter *ec, VALUE str, int flags);
// kx_str_conv_enc_opts, which gives str back as it is when the converter
// rejects its input; strict, that raises the converter's error instead.
VALUE str_conv_enc(VALUE str, kx_encoding *from, kx_encoding *to, int ecflags, VALUE ecopts, bool strict);
void econv_check_error(Converter *ec);  // [raises: the last error's exception]
// Replaces the last error's bytes by the converter's replacement (invalid
// or undefined input, as flags allow), so the conversion can go on.
bool econv_replace_error(Converter *ec);
// The exception object for the converter's last error (nil when none).
VALUE econv_error_exception(Converter *ec);
// Encoding::Converter's classes, defined by init_transcode.
extern VALUE cConverter, eUndefinedConversionError, eInvalidByteSequenceError, eConverterNotFoundError;

}  // namespace kx

#endif
