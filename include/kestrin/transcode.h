/* Transcoding: the records transcoder modules register, and the converters
 * the interpreter builds from them.
 *
 * A transcoder module (enc/trans/<name>) registers constant records; the
 * engine keeps their addresses for the life of the process and loads a
 * module the first time one of the pairs enc/trans/convlist declares for it
 * is needed.  A record's functions run holding the interpreter lock, raise
 * nothing and allocate nothing.  Converters (kx_econv_t) belong to whoever
 * opened them and are freed with kx_econv_close; they hold no VALUE.
 */
#ifndef KESTRIN_TRANSCODE_H
#define KESTRIN_TRANSCODE_H

#include <stddef.h>
#include <sys/types.h>
#include "kestrin/value.h"
#include "kestrin/encoding.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Info words of the conversion trie: a node offset when the low two bits
 * are 0, else the low five bits give the action. */
#define KX_TRANS_NOMAP 0x00
#define KX_TRANS_COPY 0x01
#define KX_TRANS_OUT1 0x02
#define KX_TRANS_OUT2 0x03
#define KX_TRANS_OUT3 0x05
#define KX_TRANS_OUT4_UTF8 0x06
#define KX_TRANS_INVALID 0x07
#define KX_TRANS_UNDEFINED 0x09
#define KX_TRANS_EMPTY 0x0A
#define KX_TRANS_CALL_SI 0x0D
#define KX_TRANS_CALL_SO 0x0F
#define KX_TRANS_STRING 0x11
#define KX_TRANS_GB4 0x12
#define KX_TRANS_CALL_SIO 0x13

typedef enum {
    asciicompat_converter = 0, /* both sides ASCII-compatible */
    asciicompat_decoder = 1,   /* from an ASCII-incompatible encoding */
    asciicompat_encoder = 2    /* to one, or a decorator that adds bytes */
} kx_transcoder_asciicompat_type_t;

typedef struct kx_transcoder {
    const char *src_encoding; /* "" for a decorator */
    const char *dst_encoding; /* a decorator's name */
    unsigned int conv_tree_start;
    const unsigned char *byte_array;
    unsigned int byte_array_length;
    const unsigned int *word_array;
    unsigned int word_array_length;
    int word_size;
    int input_unit_length;
    int max_input;
    int max_output;
    kx_transcoder_asciicompat_type_t asciicompat_type;
    size_t state_size;
    int (*state_init_func)(void *statep);
    int (*state_fini_func)(void *statep);
    VALUE (*func_ii)(void *statep, VALUE info);
    VALUE (*func_si)(void *statep, const unsigned char *s, size_t l);
    ssize_t (*func_io)(void *statep, VALUE info, unsigned char *o, size_t osize);
    ssize_t (*func_so)(void *statep, const unsigned char *s, size_t l, unsigned char *o, size_t osize);
    ssize_t (*finish_func)(void *statep, unsigned char *o, size_t osize);
    ssize_t (*resetsize_func)(void *statep);
    ssize_t (*resetstate_func)(void *statep, unsigned char *o, size_t osize);
    ssize_t (*func_sio)(void *statep, const unsigned char *s, size_t l, VALUE info, unsigned char *o,
                        size_t osize);
} kx_transcoder;

/* Makes a record available for its pair; the engine keeps the pointer.
 * [raises: ArgumentError when the pair has a record already; gc: none; lock: held] */
void kx_register_transcoder(const kx_transcoder *tr);
/* Declares that src > dst lives in enc/trans/<lib>, loaded on first need.
 * [raises: NoMemoryError; gc: none; lock: held] */
void kx_declare_transcoder(const char *src, const char *dst, const char *lib);

/* Converter flags; the values scripts see as Encoding::Converter constants. */
#define KX_ECONV_ERROR_HANDLER_MASK 0x000000ff
#define KX_ECONV_INVALID_MASK 0x0000000f
#define KX_ECONV_INVALID_REPLACE 0x00000002
#define KX_ECONV_UNDEF_MASK 0x000000f0
#define KX_ECONV_UNDEF_REPLACE 0x00000020
#define KX_ECONV_UNDEF_HEX_CHARREF 0x00000030
#define KX_ECONV_DECORATOR_MASK 0x0000ff00
#define KX_ECONV_NEWLINE_DECORATOR_MASK 0x00003f00
#define KX_ECONV_UNIVERSAL_NEWLINE_DECORATOR 0x00000100
#define KX_ECONV_CRLF_NEWLINE_DECORATOR 0x00001000
#define KX_ECONV_CR_NEWLINE_DECORATOR 0x00002000
#define KX_ECONV_XML_TEXT_DECORATOR 0x00004000
#define KX_ECONV_XML_ATTR_CONTENT_DECORATOR 0x00008000
#define KX_ECONV_STATEFUL_DECORATOR_MASK 0x00f00000
#define KX_ECONV_XML_ATTR_QUOTE_DECORATOR 0x00100000
#define KX_ECONV_PARTIAL_INPUT 0x00020000
#define KX_ECONV_AFTER_OUTPUT 0x00040000

typedef enum {
    econv_invalid_byte_sequence,
    econv_undefined_conversion,
    econv_destination_buffer_full,
    econv_source_buffer_empty,
    econv_finished,
    econv_after_output,
    econv_incomplete_input
} kx_econv_result_t;

typedef struct kx_econv_t kx_econv_t;

/* Reads :invalid, :undef, :replace, :xml and the newline options of opthash
 * into flags, and *ecopts the normalised options (nil when none).
 * [raises: ArgumentError for an unknown value; gc: may run; lock: held;
 * runs: to_str of :replace] */
int kx_econv_prepare_opts(VALUE opthash, VALUE *ecopts);

/* str converted from `from` to `to`; str itself when either is NULL, they are
 * equal, no converter exists or the converter rejects str's bytes (invalid
 * or undefined input the options do not replace); a copy only tagged with
 * `to` when str is ASCII only and both are ASCII-compatible.  Block tag:
 * [raises: LoadError of a transcoder module that fails to load, NoMemoryError;
 * gc: may run; lock: held] */
VALUE kx_str_conv_enc(VALUE str, kx_encoding *from, kx_encoding *to);
VALUE kx_str_conv_enc_opts(VALUE str, kx_encoding *from, kx_encoding *to, int ecflags, VALUE ecopts);
/* str converted to enc (an encoding record).  [raises: as kx_str_conv_enc;
 * gc: may run; lock: held] */
VALUE kx_str_export_to_enc(VALUE str, kx_encoding *enc);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
