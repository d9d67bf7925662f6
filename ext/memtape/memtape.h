// The Memtape record, shared by a stream and its copies, and the checks
// every method runs before it touches the record.
#ifndef KESTRIN_EXT_MEMTAPE_H
#define KESTRIN_EXT_MEMTAPE_H

#include "kestrin.h"

namespace memtape {

// Mode bits of the record, as the host's IO mode word has them.
constexpr int MODE_READABLE = 1;
constexpr int MODE_WRITABLE = 2;
constexpr int MODE_APPEND = 0x40;

// Open bits of each object, so that closing one copy leaves another open.
constexpr VALUE OBJ_READABLE = KX_FL_USER(4);
constexpr VALUE OBJ_WRITABLE = KX_FL_USER(5);

struct Tape {
    VALUE string;  // nil once Memtape.open's block has ended
    long pos;      // may lie beyond the end of string
    long lineno;
    int flags;
    int count;     // objects sharing this record
};

Tape *get_tape(VALUE self);   // IOError "uninitialized stream"
Tape *readable(VALUE self);   // also IOError "not opened for reading"
Tape *writable(VALUE self);   // also IOError "not opened for writing"
void check_modifiable(Tape *t);
bool is_closed(VALUE self, const Tape *t);

// A new String of the bytes [pos, pos + len) of the record's string,
// clipped to its end, in the string's encoding.
VALUE substr(const Tape *t, long pos, long len);
// Grows the string to hold len bytes from pos, NUL-filling any gap.
void extend(Tape *t, long pos, long len);

void define_writers(VALUE klass);
void define_readers(VALUE klass, VALUE readable_module);

}  // namespace memtape

#endif
