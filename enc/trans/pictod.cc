// KDDI's ISO-2022-JP form to and from its stateless form, by the shift
// functions of ISO-2022-JP, and the stateless form to and from UTF8-KDDI by
// the tables alone.
#include "trans_record.h"
#include "pictod_tables.h"
#include "iso2022jp_shift.h"

namespace {

using namespace iso2022jp;

// Builds four stateless-form and shifted-form records and registers them. The decoder and encoder
// records keep the selected set in one state byte, which the shared shift functions read and
// change from character to character; the other two have neither state nor functions.
kx_transcoder record(const char *src, const char *dst, unsigned root, int max_in, int max_out,
                     kx_transcoder_asciicompat_type_t compat) {
    return KX_TRANSCODER_TABLES(pictod, src, dst, root, 1, max_in, max_out, compat);
}

kx_transcoder decoder() {
    kx_transcoder tr = record("ISO-2022-JP-KDDI", "stateless-ISO-2022-JP-KDDI", pictod_root_iso2022jp_kddi_decoder, 3,
                              3, asciicompat_decoder);
    tr.state_size = 1;
    tr.state_init_func = tr.state_fini_func = iso2022jp_init;
    // The template argument ties the shared function to this module's trie: inside a JIS X 0208
    // run it sends the engine to this node for the second byte.
    tr.func_si = fun_si_iso2022jp_decoder<pictod_root_jisx0208_second_byte>;
    tr.func_so = fun_so_iso2022jp_decoder;
    return tr;
}

kx_transcoder encoder() {
    // The output limit of 5 is a 3-byte escape followed by the two bytes of a character.
    kx_transcoder tr = record("stateless-ISO-2022-JP-KDDI", "ISO-2022-JP-KDDI", pictod_root_iso2022jp_kddi_encoder, 3,
                              5, asciicompat_encoder);
    tr.state_size = 1;
    tr.state_init_func = tr.state_fini_func = iso2022jp_init;
    tr.func_so = fun_so_iso2022jp_encoder;
    // Finishing and resetting both return the output to ASCII, writing an escape only if another
    // set is selected. resetsize_func must announce that same length, 3 or 0.
    tr.finish_func = tr.resetstate_func = finish_iso2022jp_encoder;
    tr.resetsize_func = iso2022jp_encoder_reset_sequence_size;
    return tr;
}

const kx_transcoder records[] = {
    decoder(),
    encoder(),
    record("stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", pictod_root_stateless_iso2022jp_kddi_to_utf8_kddi, 3, 1,
           asciicompat_converter),
    record("UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", pictod_root_utf8_kddi_to_stateless_iso2022jp_kddi, 4, 3,
           asciicompat_converter),
};

}  // namespace

extern "C" KX_EXPORT void Init_pictod(void) {
    for (const kx_transcoder &tr : records) kx_register_transcoder(&tr);
}
