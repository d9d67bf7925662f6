// The heap as heap introspection sees it: region walks, direct references,
// the kinds of objects scripts may hold, and the sizes of native records
// that only the host can read.
#include <vector>

#include "gc/gc_internal.h"
#include "kestrin/internal/heap.h"
#include "kestrin/re.h"

namespace {

struct RegionSpan {
    void *start;
    void *end;
    size_t stride;
};

int collect_region_i(void *start, void *end, size_t stride, void *data) {
    static_cast<std::vector<RegionSpan> *>(data)->push_back({start, end, stride});
    return 0;
}

void collect_reference_i(VALUE ref, void *data) { static_cast<kx::RootedValues *>(data)->v.push_back(ref); }

}  // namespace

extern "C" {

void kx_heapscope_each_objects(kx_heapscope_region_func *callback, void *data) {
    // Callbacks allocate (result entries, Symbols), which may add a region:
    // walk a snapshot of the region list, not the collector's own, and
    // keep every region of it mapped till the walk ends.
    kx::RegionHold hold;
    std::vector<RegionSpan> spans;
    kx::gc_each_region(collect_region_i, &spans);
    for (const RegionSpan &r : spans)
        if (callback(r.start, r.end, r.stride, data)) break;
}

void kx_heapscope_reachable_objects_from(VALUE obj, void (*callback)(VALUE, void *), void *data) {
    // Marking stays redirected while the object's mark functions run; a
    // collection started from the callback then would mark nothing.  So the
    // references are gathered (rooted) first and reported afterwards.
    kx::RootedValues refs;
    kx::gc_each_reference(obj, collect_reference_i, &refs);
    for (VALUE ref : refs.v) callback(ref, data);
}

int kx_heapscope_markable_object_p(VALUE obj) { return kx::is_heap_pointer(obj); }

int kx_heapscope_internal_object_p(VALUE obj) {
    if (SPECIAL_CONST_P(obj)) return 0;
    switch (BUILTIN_TYPE(obj)) {
    case T_NODE:
    case T_ICLASS:
    case T_ZOMBIE:
        return 1;
    default:
        return KBASIC_CLASS(obj) == 0;
    }
}

const char *kx_heapscope_data_type_name(VALUE obj) {
    if (SPECIAL_CONST_P(obj) || BUILTIN_TYPE(obj) != T_DATA || !KTYPEDDATA_P(obj)) return nullptr;
    return KTYPEDDATA(obj)->type->wrap_struct_name;
}

size_t kx_heapscope_data_type_memsize(VALUE obj) {
    if (SPECIAL_CONST_P(obj) || BUILTIN_TYPE(obj) != T_DATA || !KTYPEDDATA_P(obj)) return 0;
    const void *data = DATA_PTR(obj);
    auto dsize = KTYPEDDATA(obj)->type->function.dsize;
    return data && dsize ? dsize(data) : 0;
}

size_t onig_region_memsize(const OnigRegion *region) {
    if (!region) return 0;
    return sizeof(OnigRegion) + 2 * (size_t)region->allocated * sizeof(OnigPosition);
}

}  // extern "C"
