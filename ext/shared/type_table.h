// The native type vocabulary of dl and fiddle: codes, sizes and alignments.
#ifndef KESTRIN_EXT_DL_TYPE_TABLE_H
#define KESTRIN_EXT_DL_TYPE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "kestrin.h"

namespace dl_type_table {

enum type_code {
    TYPE_VOID = 0,
    TYPE_VOIDP = 1,
    TYPE_CHAR = 2,
    TYPE_SHORT = 3,
    TYPE_INT = 4,
    TYPE_LONG = 5,
    TYPE_LONG_LONG = 6,
    TYPE_FLOAT = 7,
    TYPE_DOUBLE = 8,
};

struct type_row {
    const char *name;
    int code;
    int size;  // 0: the type has no size or alignment constant
    int align;
};

// Codes of the same-width type stand in for the size and pointer aliases,
// negated for the unsigned ones.  Sizes and alignments are this platform's.
inline const type_row kTypes[] = {
    {"VOID", TYPE_VOID, 0, 0},
    {"VOIDP", TYPE_VOIDP, sizeof(void *), alignof(void *)},
    {"CHAR", TYPE_CHAR, sizeof(char), alignof(char)},
    {"SHORT", TYPE_SHORT, sizeof(short), alignof(short)},
    {"INT", TYPE_INT, sizeof(int), alignof(int)},
    {"LONG", TYPE_LONG, sizeof(long), alignof(long)},
    {"LONG_LONG", TYPE_LONG_LONG, sizeof(long long), alignof(long long)},
    {"FLOAT", TYPE_FLOAT, sizeof(float), alignof(float)},
    {"DOUBLE", TYPE_DOUBLE, sizeof(double), alignof(double)},
    {"SIZE_T", -TYPE_LONG, sizeof(size_t), alignof(size_t)},
    {"SSIZE_T", TYPE_LONG, sizeof(ssize_t), alignof(ssize_t)},
    {"PTRDIFF_T", TYPE_LONG, sizeof(ptrdiff_t), alignof(ptrdiff_t)},
    {"INTPTR_T", TYPE_LONG, sizeof(intptr_t), alignof(intptr_t)},
    {"UINTPTR_T", -TYPE_LONG, sizeof(uintptr_t), alignof(uintptr_t)},
};
static_assert(sizeof(long) == sizeof(void *), "the aliases assume LP64");

enum group { CODES, ALIGNMENTS, SIZES };

// TYPE_, ALIGN_ or SIZEOF_ constants of every row, in row order.
inline void define_constants(VALUE module, group which) {
    static const char *const prefixes[] = {"TYPE_", "ALIGN_", "SIZEOF_"};
    for (const type_row &row : kTypes) {
        if (which != CODES && row.size == 0) continue;
        int value = which == CODES ? row.code : which == ALIGNMENTS ? row.align : row.size;
        kx_define_const(module, (std::string(prefixes[which]) + row.name).c_str(), INT2FIX(value));
    }
}

}  // namespace dl_type_table

#endif
