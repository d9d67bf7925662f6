// The approximate memory an object owns beyond its own slot, read from its
// record by type.
#include "heapscope_internal.h"
#include "kestrin/internal/heap.h"
#include "kestrin/re.h"

namespace heapscope {
namespace {

// The class record and its extension may share a table; count each once.
size_t class_memsize(VALUE klass) {
    const KClass *c = KCLASS(klass);
    // Unused places stay null and are skipped, so a class without an extension needs no separate
    // path.
    const st_table *tables[4] = {c->m_tbl, c->iv_index_tbl, nullptr, nullptr};
    if (c->ptr) {
        tables[2] = c->ptr->iv_tbl;
        tables[3] = c->ptr->const_tbl;
    }
    size_t size = 0;
    for (int i = 0; i < 4; ++i) {
        if (!tables[i]) continue;
        bool seen = false;
        // Compares each table only with those before it. If places 1 and 2 hold the same pointer,
        // it is added at i = 1 and skipped at i = 2.
        for (int j = 0; j < i; ++j) seen = seen || tables[j] == tables[i];
        if (!seen) size += st_memsize(tables[i]);
    }
    if (c->ptr) size += sizeof(KClassExt);
    return size;
}

size_t match_memsize(VALUE match) {
    const struct kmatch *m = KMATCH(match)->kmatch;
    // A match object that has no record yet owns nothing.
    if (!m) return 0;
    return onig_region_memsize(&m->regs) +
           (size_t)m->char_offset_num_allocated * sizeof(struct kmatch_offset) + sizeof(struct kmatch);
}

}  // namespace

// Immediates have no heap record and give 0. For other values, external instance variables are
// added first, then whatever the type keeps outside its slot.
size_t memsize_of(VALUE obj) {
    if (SPECIAL_CONST_P(obj)) return 0;
    const VALUE flags = KBASIC(obj)->flags;
    const int type = BUILTIN_TYPE(obj);
    size_t size = 0;
    // Nodes are excluded before the flag is tested, so that bit in a node's flags never adds
    // instance-variable bytes.
    if (type != T_NODE && (flags & KX_FLAG_EXTERNAL_IVARS)) size += kx_generic_ivar_memsize(obj);

    switch (type) {
    case T_OBJECT: {
        const KObject *o = reinterpret_cast<const KObject *>(obj);
        // Embedded variables sit inside the slot, which is not counted here.
        if (!(flags & KX_OBJECT_EMBED) && o->ivptr) size += (size_t)o->numiv * sizeof(VALUE);
        break;
    }
    case T_CLASS:
    case T_MODULE:
        size += class_memsize(obj);
        break;
    // These types add nothing of their own, but are listed so that they do not fall into the
    // default case.
    case T_FLOAT:
    case T_COMPLEX:
    case T_RATIONAL:
    case T_ICLASS:
    case T_ZOMBIE:
    case T_NODE:
        break;
    case T_STRING:
        size += kx_str_memsize(obj);
        break;
    case T_REGEXP:
        if (KREGEXP(obj)->ptr) size += onig_memsize(KREGEXP(obj)->ptr);
        break;
    case T_ARRAY:
        size += kx_ary_memsize(obj);
        break;
    case T_HASH:
        if (KHASH(obj)->ntbl) size += st_memsize(KHASH(obj)->ntbl);
        break;
    case T_STRUCT:
        // An embedded length of 0 means the members are external or absent. Three external members
        // with 8-byte values add 24 bytes.
        if (KX_STRUCT_EMBED_LEN(obj) == 0 && KSTRUCT(obj)->ptr)
            size += (size_t)KSTRUCT(obj)->len * sizeof(VALUE);
        break;
    case T_BIGNUM:
        if (!(flags & KX_BIGNUM_EMBED) && KBIGNUM_DIGITS(obj))
            size += (size_t)KBIGNUM_LEN(obj) * sizeof(BDIGIT);
        break;
    case T_FILE:
        if (KFILE(obj)->fptr) size += kx_io_memsize(KFILE(obj)->fptr);
        break;
    case T_DATA:
        size += kx_heapscope_data_type_memsize(obj);
        break;
    case T_MATCH:
        size += match_memsize(obj);
        break;
    default:
        // A new type code needs a case above, or measuring such an object ends here.
        kx_bug("heapscope/memsize_of(): unknown data type 0x%x(%p)", type, (void *)obj);
    }
    return size;
}

}  // namespace heapscope
