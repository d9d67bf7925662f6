// heapscope: ObjectSpace functions that measure the heap, count objects by
// type, node type and data class, and list an object's direct references.
#include <memory>

#include "heapscope_internal.h"
#include "kestrin/internal/heap.h"

namespace heapscope {
namespace {

// Calls visit(obj) for every live slot of the heap.
template <class Visit>
void each_live_object(Visit visit) {
    // The lambda captures nothing, so it can be passed as a plain C callback; the visitor reaches
    // it through the data pointer instead.
    auto region_i = [](void *start, void *end, size_t stride, void *data) -> int {
        for (char *p = static_cast<char *>(start); p < static_cast<char *>(end); p += stride) {
            VALUE obj = reinterpret_cast<VALUE>(p);
            // A slot whose flags are 0 is free, so its other fields must not be read as an object.
            if (KBASIC(obj)->flags != 0) (*static_cast<Visit *>(data))(obj);
        }
        return 0;
    };
    kx_heapscope_each_objects(region_i, &visit);
}

// The Hash a counter fills: a new one, or the one given with its existing
// entries reset to 0 (so keys that no longer occur read 0).
VALUE counter_hash(int argc, const VALUE *argv) {
    VALUE hash = Qnil;
    if (kx_scan_args(argc, argv, "01", &hash) == 0) return kx_hash_new();
    if (!KX_TYPE_P(hash, T_HASH)) kx_raise(kx_eTypeError, "non-hash given");
    // The keys are copied into an array first, so the hash is not being iterated while its entries
    // are rewritten.
    VALUE keys = kx_hash_keys(hash);
    for (long i = 0; i < KARRAY_LEN(keys); ++i) kx_hash_aset(hash, KARRAY_PTR(keys)[i], INT2FIX(0));
    return hash;
}

VALUE memsize_of_m(VALUE, VALUE obj) { return SIZET2NUM(memsize_of(obj)); }

struct total_data {
    size_t total;
    bool filtered;  // false, not the value 0, is a filter too
    VALUE klass;
};

// Sums memsize_of over the heap, optionally only for instances of one class. The count returned by
// kx_scan_args, not the argument's value, decides whether the filter applies.
VALUE memsize_of_all_m(int argc, const VALUE *argv, VALUE) {
    total_data data = {0, false, 0};
    data.filtered = kx_scan_args(argc, argv, "01", &data.klass) == 1;
    each_live_object([&data](VALUE obj) {
        // Interpreter-internal slots and singleton classes are left out even without a filter.
        // T_NONE must not get through, as memsize_of has no case for it and would end in kx_bug.
        switch (BUILTIN_TYPE(obj)) {
        case T_NONE:
        case T_NODE:
        case T_ICLASS:
        case T_ZOMBIE:
            return;
        case T_CLASS:
            if (KBASIC(obj)->flags & KX_FL_SINGLETON) return;
            break;
        default:
            break;
        }
        if (!data.filtered || KTEST(kx_obj_is_kind_of(obj, data.klass))) data.total += memsize_of(obj);
    });
    return SIZET2NUM(data.total);
}

// Adds up bytes per type in a plain array indexed by type code and writes the hash only after the
// walk. Strings owning 40 bytes and arrays owning 24 give T_STRING 40, T_ARRAY 24 and TOTAL 64.
VALUE count_objects_size(int argc, const VALUE *argv, VALUE) {
    VALUE hash = counter_hash(argc, argv);
    size_t counts[kTypeCount] = {};
    each_live_object([&counts](VALUE obj) { counts[BUILTIN_TYPE(obj)] += memsize_of(obj); });
    size_t total = 0;
    for (int type = 0; type < kTypeCount; ++type) {
        // A type with no bytes adds no key to a new hash; in a hash passed in, its old key keeps
        // the 0 set by counter_hash.
        if (counts[type] == 0) continue;
        kx_hash_aset(hash, type2sym(type), SIZET2NUM(counts[type]));
        total += counts[type];
    }
    kx_hash_aset(hash, ID2SYM(kx_intern("TOTAL")), SIZET2NUM(total));
    return hash;
}

VALUE count_nodes(int argc, const VALUE *argv, VALUE) {
    VALUE hash = counter_hash(argc, argv);
    size_t counts[kNodeCounters] = {};
    each_live_object([&counts](VALUE obj) {
        if (BUILTIN_TYPE(obj) != T_NODE) return;
        int type = KX_NODE_TYPE(obj);
        // The end marker has a slot of its own, but the loop below stops before it, so such nodes
        // are counted and not reported. Higher codes are dropped to stay inside the array.
        if (type < kNodeCounters) ++counts[type];
    });
    for (int type = 0; type < kNodeTypeEnd; ++type) {
        if (counts[type] == 0) continue;
        kx_hash_aset(hash, ID2SYM(kx_intern(node_type_name(type))), SIZET2NUM(counts[type]));
    }
    return hash;
}

VALUE count_tdata_objects(int argc, const VALUE *argv, VALUE) {
    VALUE hash = counter_hash(argc, argv);
    each_live_object([hash](VALUE obj) {
        if (BUILTIN_TYPE(obj) != T_DATA) return;
        VALUE key = KBASIC_CLASS(obj);
        // A data object without a class is an internal one, so it is counted under its data type's
        // name as a symbol.
        if (key == 0) {
            const char *name = kx_heapscope_data_type_name(obj);
            key = ID2SYM(kx_intern(name ? name : "unknown"));
        }
        VALUE count = kx_hash_aref(hash, key);
        // A key not seen before reads nil and starts at 1; a key reset by counter_hash reads 0 and
        // also goes to 1.
        kx_hash_aset(hash, key, NIL_P(count) ? INT2FIX(1) : LONG2NUM(NUM2LONG(count) + 1));
    });
    return hash;
}

struct TableFree {
    void operator()(st_table *tbl) const { st_free_table(tbl); }
};

struct rof_data {
    st_table *refs;  // reached object -> value to report
    VALUE internals; // the wrappers made, kept alive while only refs holds them
};

// Called for each reference found. Keying the table by the object makes duplicates collapse:
// something reached twice is reported once, and for an internal object the later wrapper replaces
// the earlier one.
void reachable_object_from_i(VALUE obj, void *ptr) {
    auto *data = static_cast<rof_data *>(ptr);
    if (!kx_heapscope_markable_object_p(obj)) return;
    VALUE reported = obj;
    if (kx_heapscope_internal_object_p(obj)) {
        reported = iow_newobj(obj);
        kx_ary_push(data->internals, reported);
    }
    st_insert(data->refs, (st_data_t)obj, (st_data_t)reported);
}

int collect_values(st_data_t, st_data_t value, st_data_t ary) {
    kx_ary_push((VALUE)ary, (VALUE)value);
    return ST_CONTINUE;
}

// Returns nil for a value the collector does not mark, such as an immediate, and otherwise an
// array of the distinct objects that obj refers to.
VALUE reachable_objects_from(VALUE, VALUE obj) {
    if (!kx_heapscope_markable_object_p(obj)) return Qnil;
    VALUE ret = kx_ary_new();
    // Given a wrapper, continue from the object inside it, so a script can follow references
    // through internal objects step by step.
    if (kx_typeddata_is_kind_of(obj, &iow_data_type)) obj = reinterpret_cast<VALUE>(DATA_PTR(obj));
    std::unique_ptr<st_table, TableFree> refs(st_init_numtable());
    rof_data data = {refs.get(), kx_ary_new()};
    kx_heapscope_reachable_objects_from(obj, reachable_object_from_i, &data);
    st_foreach(refs.get(), collect_values, (st_data_t)ret);
    // The table's memory is not scanned by the collector, so the wrappers need this array to stay
    // reachable until they have been copied into ret.
    KB_GC_GUARD(data.internals);
    KB_GC_GUARD(obj);
    return ret;
}

}  // namespace
}  // namespace heapscope

extern "C" KX_EXPORT void Init_heapscope(void) {
    using namespace heapscope;
    VALUE mObjectSpace = kx_const_get(kx_cObject, kx_intern("ObjectSpace"));
    static const kx_method_def object_space_functions[] = {
        {"memsize_of", KX_METHOD_FUNC(memsize_of_m), 1},
        {"memsize_of_all", KX_METHOD_FUNC(memsize_of_all_m), -1},
        {"count_objects_size", KX_METHOD_FUNC(count_objects_size), -1},
        {"count_nodes", KX_METHOD_FUNC(count_nodes), -1},
        {"count_tdata_objects", KX_METHOD_FUNC(count_tdata_objects), -1},
        {"reachable_objects_from", KX_METHOD_FUNC(reachable_objects_from), 1},
    };
    kx_define_module_functions(mObjectSpace, object_space_functions, std::size(object_space_functions));
    init_internal_object_wrapper(mObjectSpace);
}
