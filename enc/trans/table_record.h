// The records of the table-only modules: no state and no functions, the
// tables do everything.  Most decoders read up to two bytes and most
// encoders a UTF-8 character.
#ifndef KESTRIN_ENC_TRANS_TABLE_RECORD_H
#define KESTRIN_ENC_TRANS_TABLE_RECORD_H

#include "trans_record.h"

#define KX_TABLE_RECORD(module, src, dst, root, max_in, max_out) \
    KX_TRANSCODER_TABLES(module, (src), (dst), (root), 1, (max_in), (max_out), asciicompat_converter)
#define KX_TABLE_DECODER(module, src, root) KX_TABLE_RECORD(module, (src), "UTF-8", (root), 2, 1)
#define KX_TABLE_ENCODER(module, dst, root) KX_TABLE_RECORD(module, "UTF-8", (dst), (root), 4, 2)

#endif
