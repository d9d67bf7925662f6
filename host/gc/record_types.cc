// What each kind of record refers to (marking) and owns (freeing).
#include "gc/gc_internal.h"
#include "kestrin/re.h"
#include "method_entry.h"

namespace {

// Every record the heap holds fits its slot: newobj clears and the sweep
// reclaims exactly kSlotSize bytes.
template <typename Record>
constexpr bool fits_slot = sizeof(Record) <= kx::kSlotSize;
// A new record type needs its own line here: a larger one would run into the next slot, so the
// build stops instead.
static_assert(fits_slot<KBasic>);
static_assert(fits_slot<KObject>);
static_assert(fits_slot<KClass>);
static_assert(fits_slot<KFloat>);
static_assert(fits_slot<KString>);
static_assert(fits_slot<KArray>);
static_assert(fits_slot<KHash>);
static_assert(fits_slot<KStruct>);
static_assert(fits_slot<KBignum>);
static_assert(fits_slot<KData>);
static_assert(fits_slot<KTypedData>);
static_assert(fits_slot<KFile>);
static_assert(fits_slot<KNode>);
static_assert(fits_slot<KRegexp>);
static_assert(fits_slot<KMatch>);

int mark_method_owner_i(st_data_t, st_data_t val, st_data_t) {
    auto *me = reinterpret_cast<const kx::MethodEntry *>(val);
    kx_gc_mark(me->owner);
    kx_gc_mark(me->body);
    return ST_CONTINUE;
}

// Leaves a dangling pointer in the table, so free_class frees the table straight after this walk.
int free_method_i(st_data_t, st_data_t val, st_data_t) {
    delete reinterpret_cast<kx::MethodEntry *>(val);
    return ST_CONTINUE;
}

void mark_class(VALUE klass) {
    KClass *c = KCLASS(klass);
    if (!c->ptr) return;
    // Marked ahead of the T_ICLASS return because an include record has a super link of its own,
    // even though its tables are borrowed.
    kx_gc_mark(c->ptr->super);
    if (BUILTIN_TYPE(klass) == T_ICLASS) return;  // tables belong to the module
    if (c->m_tbl) st_foreach(c->m_tbl, mark_method_owner_i, 0);
    kx_mark_tbl(c->ptr->iv_tbl);
    kx_mark_tbl(c->ptr->const_tbl);
}

// Freeing the tables through a T_ICLASS would leave the module with dangling pointers, so only the
// record at ptr goes in that case. Otherwise the tables go first, since iv_tbl and const_tbl are
// reached through ptr.
void free_class(VALUE klass) {
    KClass *c = KCLASS(klass);
    if (BUILTIN_TYPE(klass) != T_ICLASS) {
        if (c->m_tbl) {
            st_foreach(c->m_tbl, free_method_i, 0);
            st_free_table(c->m_tbl);
        }
        if (c->iv_index_tbl) st_free_table(c->iv_index_tbl);
        if (c->ptr) {
            if (c->ptr->iv_tbl) st_free_table(c->ptr->iv_tbl);
            if (c->ptr->const_tbl) st_free_table(c->ptr->const_tbl);
        }
    }
    kestrin_xfree(c->ptr);
}

void free_data(VALUE obj) {
    KX_DATA_FUNC dfree;
    if (KTYPEDDATA_P(obj)) dfree = KTYPEDDATA(obj)->type->function.dfree;
    else dfree = KDATA(obj)->dfree;
    kx::free_data_record(DATA_PTR(obj), dfree);
}

}  // namespace

namespace kx {

// Without data or without a dfree nothing is released. KX_DEFAULT_FREE is a marker that is
// compared and not called here: it selects kestrin_xfree.
void free_data_record(void *data, KX_DATA_FUNC dfree) {
    if (!data || !dfree) return;
    if (dfree == KX_DEFAULT_FREE) kestrin_xfree(data);
    else dfree(data);
}

// The open-file record is native memory, so mark_fields reaches its objects through this list; a
// new VALUE field in kx_io_t needs a line here to stay alive.
void gc_mark_io(kx_io_t *fptr) {
    kx_gc_mark(fptr->pathv);
    kx_gc_mark(fptr->tied_io_for_writing);
    kx_gc_mark(fptr->encs.ecopts);
    kx_gc_mark(fptr->writeconv_asciicompat);
    kx_gc_mark(fptr->writeconv_pre_ecopts);
    kx_gc_mark(fptr->write_lock);
}

void mark_children(VALUE obj) {
    kx_gc_mark(KBASIC(obj)->klass);
    mark_fields(obj);
}

// Leaves out the class, which mark_children adds. Kinds without a case, such as T_FLOAT and
// T_BIGNUM, have nothing marked here.
void mark_fields(VALUE obj) {
    switch (BUILTIN_TYPE(obj)) {
    case T_OBJECT: {
        KObject *o = reinterpret_cast<KObject *>(obj);
        gc_mark_values(o->ivptr, o->numiv);
        break;
    }
    case T_CLASS:
    case T_MODULE:
    case T_ICLASS:
        mark_class(obj);
        break;
    case T_ARRAY: {
        KArray *a = KARRAY(obj);
        // Marks up to len, not capa: with len 3 and capa 16, the 13 spare elements are not read as
        // references.
        gc_mark_values(a->ptr, a->len);
        break;
    }
    case T_HASH:
        kx_mark_hash(KHASH(obj)->ntbl);
        kx_gc_mark(KHASH(obj)->ifnone);
        break;
    case T_STRUCT: {
        KStruct *s = KSTRUCT(obj);
        gc_mark_values(s->ptr, s->len);
        break;
    }
    case T_DATA: {
        void *data = DATA_PTR(obj);
        // Mark functions are not called without data, so they need no null test of their own.
        if (!data) break;
        if (KTYPEDDATA_P(obj)) {
            auto mark = KTYPEDDATA(obj)->type->function.dmark;
            if (mark) mark(data);
        } else if (KDATA(obj)->dmark) {
            KDATA(obj)->dmark(data);
        }
        break;
    }
    case T_FILE:
        if (KFILE(obj)->fptr) gc_mark_io(KFILE(obj)->fptr);
        break;
    case T_NODE:
        // A node's words can hold things other than objects, hence the marking call that checks
        // the word first.
        kx_gc_mark_maybe(KNODE(obj)->u1);
        kx_gc_mark_maybe(KNODE(obj)->u2);
        kx_gc_mark_maybe(KNODE(obj)->u3);
        break;
    case T_MATCH:  // {str, kmatch, regexp}
        // The KBasic header takes words 0 and 1, so str is word 2 and regexp word 4. Word 3,
        // kmatch, is a native pointer and must not be marked. The cases below count the same way.
        kx_gc_mark(reinterpret_cast<VALUE *>(obj)[2]);
        kx_gc_mark(reinterpret_cast<VALUE *>(obj)[4]);
        break;
    case T_RATIONAL:  // {num, den}
    case T_COMPLEX:   // {real, imag}
        kx_gc_mark(reinterpret_cast<VALUE *>(obj)[2]);
        kx_gc_mark(reinterpret_cast<VALUE *>(obj)[3]);
        break;
    case T_REGEXP:  // {ptr, src, usecnt}
        kx_gc_mark(reinterpret_cast<VALUE *>(obj)[3]);
        break;
    default:
        break;
    }
}

// Releases only native memory. Objects that obj refers to have slots of their own and may already
// be swept, so they are not touched here.
void free_object(VALUE obj) {
    switch (BUILTIN_TYPE(obj)) {
    case T_OBJECT:
        kestrin_xfree(reinterpret_cast<KObject *>(obj)->ivptr);
        break;
    case T_CLASS:
    case T_MODULE:
    case T_ICLASS:
        free_class(obj);
        break;
    case T_STRING:
        kx_str_free(obj);
        break;
    case T_ARRAY:
        kestrin_xfree(KARRAY(obj)->ptr);
        break;
    case T_HASH:
        if (KHASH(obj)->ntbl) st_free_table(KHASH(obj)->ntbl);
        break;
    case T_STRUCT:
        kestrin_xfree(KSTRUCT(obj)->ptr);
        break;
    case T_REGEXP:
        onig_free(KREGEXP(obj)->ptr);
        break;
    case T_MATCH:
        if (KMATCH(obj)->kmatch) {
            // The 0 frees the region's offset arrays but not the region itself, which is embedded
            // in kmatch and goes with it two lines on.
            onig_region_free(&KMATCH(obj)->kmatch->regs, 0);
            kestrin_xfree(KMATCH(obj)->kmatch->char_offset);
            kestrin_xfree(KMATCH(obj)->kmatch);
        }
        break;
    case T_BIGNUM:
        kestrin_xfree(KBIGNUM(obj)->digits);
        break;
    case T_DATA:
        free_data(obj);
        break;
    case T_FILE:
        if (KFILE(obj)->fptr) {
            // Finalizing works on the open-file record, so it has to come before the record is
            // freed.
            kx_io_fptr_finalize(KFILE(obj)->fptr);
            kestrin_xfree(KFILE(obj)->fptr);
        }
        break;
    default:
        break;
    }
}

// Counts bytes held outside the slot.
size_t external_bytes(VALUE obj) {
    switch (BUILTIN_TYPE(obj)) {
    case T_OBJECT:
        return (size_t)reinterpret_cast<KObject *>(obj)->numiv * sizeof(VALUE);
    case T_STRING:  // its bytes may be in its record, or its part of a shared buffer
        return kx_str_buffer_bytes(obj);
    case T_ARRAY:
        // Counts capa, because spare room is allocated too: with 8-byte VALUEs, len 3 and capa 16
        // give 128 bytes, not 24.
        return (size_t)KARRAY(obj)->capa * sizeof(VALUE);
    case T_HASH:
        return KHASH(obj)->ntbl ? st_memsize(KHASH(obj)->ntbl) : 0;
    case T_STRUCT:
        return KSTRUCT(obj)->ptr ? (size_t)KSTRUCT(obj)->len * sizeof(VALUE) : 0;
    case T_BIGNUM:
        return KBIGNUM(obj)->digits ? (size_t)KBIGNUM(obj)->len * sizeof(BDIGIT) : 0;
    default:  // data objects report what they hold through kx_gc_adjust_memory_usage
        return 0;
    }
}

}  // namespace kx
