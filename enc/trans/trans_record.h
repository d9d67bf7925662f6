// What the transcoder modules share: a record over a module's tables with
// the fields every record of this system sets alike.
#ifndef KESTRIN_ENC_TRANS_TRANS_RECORD_H
#define KESTRIN_ENC_TRANS_TRANS_RECORD_H

#include "kestrin.h"

// A record of src > dst whose trie starts at root in the module's arrays;
// no state and no functions until the caller sets them.
#define KX_TRANSCODER_TABLES(module, src, dst, root, unit, max_in, max_out, compat)                    \
    {(src), (dst), (root), module##_byte_array, sizeof(module##_byte_array), module##_word_array,        \
     sizeof(module##_word_array) / 4, 4, (unit), (max_in), (max_out), (compat), 0, nullptr, nullptr,     \
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}

#endif
