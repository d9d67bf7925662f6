// Shared by the heapscope tests: calling ObjectSpace, objects kept for the
// life of the test binary, and a typed data object with a mark function.
#ifndef KESTRIN_TESTS_EXT_HEAPSCOPE_SUPPORT_H
#define KESTRIN_TESTS_EXT_HEAPSCOPE_SUPPORT_H

#include "kestrin/internal/heap.h"
#include "kx_test.h"

namespace heapscope_test {

// The class or module at path, once the module is loaded.
inline VALUE cls(const char *path) {
    kx_require("heapscope");
    return kxt::cls(path);
}

// ObjectSpace.name(*args).  Arguments must be held by the caller's locals.
inline VALUE os(const char *name, std::vector<VALUE> args = {}) {
    VALUE mod = cls("ObjectSpace");
    return kxt::call(mod, name, std::move(args));
}

inline size_t memsize(VALUE obj) { return (size_t)NUM2LONG(os("memsize_of", {obj})); }

// Objects the tests count are kept alive for good, so that no dead one of
// the same kind is swept between two counts.
inline VALUE keep(VALUE obj) {
    kx_gc_register_mark_object(obj);
    return obj;
}

// A parse node of the given node type (0 to 127) that refers to nothing:
// a hidden record (class word 0), as the parser makes them.
inline VALUE new_node(int type) {
    return kx_newobj_of(0, T_NODE | ((VALUE)type << KX_NODE_TYPESHIFT & KX_NODE_TYPEMASK));
}
inline VALUE node(int type) { return keep(new_node(type)); }

// A data record that refers to two objects and reports a chosen size.
struct Probe {
    VALUE refs[2];
    size_t size;
};
inline void probe_mark(void *p) {
    auto *probe = static_cast<Probe *>(p);
    kx_gc_mark(probe->refs[0]);
    kx_gc_mark(probe->refs[1]);
}
inline size_t probe_size(const void *p) { return static_cast<const Probe *>(p)->size; }
inline const kx_data_type_t probe_type = {
    "heapscope-test/probe", {probe_mark, KX_DEFAULT_FREE, probe_size, {nullptr, nullptr}}, nullptr, nullptr};

inline VALUE new_probe(VALUE klass, VALUE a, VALUE b, size_t size, const kx_data_type_t *type = &probe_type) {
    Probe *p = ALLOC(Probe);
    *p = Probe{{a, b}, size};
    return TypedData_Wrap_Struct(klass, type, p);
}

}  // namespace heapscope_test

#endif
