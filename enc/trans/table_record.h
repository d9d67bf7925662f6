// The records of the table-only modules: a decoder reads up to two bytes
// and an encoder a UTF-8 character, and the tables do all the rest.
#ifndef KESTRIN_ENC_TRANS_TABLE_RECORD_H
#define KESTRIN_ENC_TRANS_TABLE_RECORD_H

#include "trans_record.h"

#define KX_TABLE_DECODER(module, src, root) \
    KX_TRANSCODER_TABLES(module, (src), "UTF-8", (root), 1, 2, 1, asciicompat_converter)
#define KX_TABLE_ENCODER(module, dst, root) \
    KX_TRANSCODER_TABLES(module, "UTF-8", (dst), (root), 1, 4, 2, asciicompat_converter)

#endif
