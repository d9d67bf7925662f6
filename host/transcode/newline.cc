// The newline decorators the interpreter provides itself: CR and CR LF
// read as LF ("universal_newline"), and LF written as CR LF or as CR.
#include <array>

#include "transcode/transcode_internal.h"

namespace kx {
namespace {

constexpr unsigned kLf = 0x0A, kCr = 0x0D;

// A one-node trie over every byte: LF gets info word 1 of the list, every
// other byte word 0.
struct OneNode {
    std::array<unsigned char, 2 + 256> bytes;
    std::array<unsigned int, 4> words;  // the node, then the info list
};

constexpr OneNode one_node(unsigned other, unsigned newline) {
    OneNode t{};
    t.bytes[0] = 0x00;
    t.bytes[1] = 0xFF;
    for (unsigned b = 0; b < 256; b++) t.bytes[2 + b] = b == kLf;
    t.words = {0, 8, other, newline};
    return t;
}

constexpr OneNode universal_trie = one_node(KX_TRANS_CALL_SO, KX_TRANS_CALL_SO);
constexpr OneNode crlf_trie = one_node(KX_TRANS_COPY, KX_TRANS_OUT2 | kCr << 8 | kLf << 16);
constexpr OneNode cr_trie = one_node(KX_TRANS_COPY, KX_TRANS_OUT1 | kCr << 8);

int universal_init(void *statep) {
    *static_cast<unsigned char *>(statep) = 0;
    return 0;
}

// State: 1 right after a CR, whose LF (if one follows) is dropped.
ssize_t universal_so(void *statep, const unsigned char *s, size_t, unsigned char *o, size_t) {
    unsigned char &after_cr = *static_cast<unsigned char *>(statep);
    if (s[0] == kLf && after_cr) {
        after_cr = 0;
        return 0;
    }
    after_cr = s[0] == kCr;
    o[0] = s[0] == kCr ? (unsigned char)kLf : s[0];
    return 1;
}

kx_transcoder decorator(const char *name, const OneNode &t) {
    kx_transcoder tr{};
    tr.src_encoding = "";
    tr.dst_encoding = name;
    tr.conv_tree_start = 0;
    tr.byte_array = t.bytes.data();
    tr.byte_array_length = (unsigned)t.bytes.size();
    tr.word_array = t.words.data();
    tr.word_array_length = (unsigned)t.words.size();
    tr.word_size = 4;
    tr.input_unit_length = 1;
    tr.max_input = 1;
    tr.max_output = 2;
    tr.asciicompat_type = asciicompat_converter;
    return tr;
}

kx_transcoder make_universal() {
    kx_transcoder tr = decorator("universal_newline", universal_trie);
    tr.max_output = 1;
    tr.asciicompat_type = asciicompat_decoder;
    tr.state_size = 1;
    tr.state_init_func = universal_init;
    tr.state_fini_func = universal_init;
    tr.func_so = universal_so;
    return tr;
}

const kx_transcoder universal_newline = make_universal();
const kx_transcoder crlf_newline = decorator("crlf_newline", crlf_trie);
const kx_transcoder cr_newline = decorator("cr_newline", cr_trie);

}  // namespace

void register_newline_transcoders() {
    for (const kx_transcoder *tr : {&universal_newline, &crlf_newline, &cr_newline}) kx_register_transcoder(tr);
}

}  // namespace kx
