// HTML and XML escaping decorators: three pure tables, and the attribute
// quoting with a state byte (whether the opening quote has been written).
#include "escape_tables.h"
#include "trans_record.h"

namespace {

// Wraps a whole text in double quotes across any number of calls, using one state byte that is 0
// until the opening quote is out. Init clears the byte, the output function writes the quote
// before the first byte it handles, and finish closes the text. Input a, then b, gives "a, then b,
// then the closing quote.
int escape_xml_attr_quote_init(void *statep) {
    *static_cast<unsigned char *>(statep) = 0;
    return 0;
}

ssize_t fun_so_escape_xml_attr_quote(void *statep, const unsigned char *s, size_t, unsigned char *o, size_t) {
    unsigned char &opened = *static_cast<unsigned char *>(statep);
    ssize_t n = 0;
    if (!opened) {
        o[n++] = '"';
        opened = 1;
    }
    o[n++] = s[0];
    return n;
}

// An empty text still becomes a quoted one: "".
ssize_t escape_xml_attr_quote_finish(void *statep, unsigned char *o, size_t) {
    unsigned char &opened = *static_cast<unsigned char *>(statep);
    ssize_t n = 0;
    // With no earlier output the opening quote is still owed, so two quotes are written here;
    // otherwise just the closing one.
    if (!opened) o[n++] = '"';
    o[n++] = '"';
    // Clearing the byte lets the same state start another quoted text.
    opened = 0;
    return n;
}

constexpr kx_transcoder amp_escape =
    KX_TRANSCODER_TABLES(escape, "", "amp_escape", escape_root_amp_escape, 1, 1, 5, asciicompat_converter);
constexpr kx_transcoder xml_text_escape =
    KX_TRANSCODER_TABLES(escape, "", "xml_text_escape", escape_root_xml_text_escape, 1, 1, 5, asciicompat_converter);
constexpr kx_transcoder xml_attr_content_escape = KX_TRANSCODER_TABLES(
    escape, "", "xml_attr_content_escape", escape_root_xml_attr_content_escape, 1, 1, 6, asciicompat_converter);

kx_transcoder make_xml_attr_quote() {
    kx_transcoder tr =
        KX_TRANSCODER_TABLES(escape, "", "xml_attr_quote", escape_root_xml_attr_quote, 1, 1, 7, asciicompat_encoder);
    // The state functions read and write exactly one unsigned char, so this size must grow with
    // any state added.
    tr.state_size = 1;
    tr.state_init_func = escape_xml_attr_quote_init;
    tr.state_fini_func = escape_xml_attr_quote_init;
    tr.func_so = fun_so_escape_xml_attr_quote;
    tr.finish_func = escape_xml_attr_quote_finish;
    return tr;
}
const kx_transcoder xml_attr_quote = make_xml_attr_quote();

}  // namespace

extern "C" KX_EXPORT void Init_escape(void) {
    kx_register_transcoder(&amp_escape);
    kx_register_transcoder(&xml_text_escape);
    kx_register_transcoder(&xml_attr_content_escape);
    kx_register_transcoder(&xml_attr_quote);
}
