// dl/callback: 900 C entry points (return type x argument count x slot)
// that call the procedure stored at their place in DL::CdeclCallbackProcs.
// Each is an instance of one template, so no two share a body: the table
// index is a constant inside it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kestrin.h"

namespace {

typedef uintptr_t word;
constexpr int kTypes = 9, kSlots = 5, kStride = 20;

// The tables the entry points read: the constants may be reassigned, these
// stay.
VALUE procs_table = Qnil, addrs_table = Qnil;
ID id_call;

template <int T>
struct return_of;
template <> struct return_of<0> { typedef void type; };
template <> struct return_of<1> { typedef void *type; };
template <> struct return_of<2> { typedef signed char type; };
template <> struct return_of<3> { typedef short type; };
template <> struct return_of<4> { typedef int type; };
template <> struct return_of<5> { typedef long type; };
template <> struct return_of<6> { typedef long long type; };
template <> struct return_of<7> { typedef float type; };
template <> struct return_of<8> { typedef double type; };

template <int T>
typename return_of<T>::type convert(VALUE result) {
    if constexpr (T == 0) {
        (void)result;
    } else if constexpr (T == 1) {
        return (void *)kx_num2ulong_inline(result);
    } else if constexpr (T == 2) {
        return (signed char)kx_num2char_inline(result);
    } else if constexpr (T == 3) {
        return (short)kx_num2long_inline(result);
    } else if constexpr (T == 4) {
        return (int)kx_num2long_inline(result);
    } else if constexpr (T == 5) {
        return kx_num2long_inline(result);
    } else if constexpr (T == 6) {
        return kx_num2ll_inline(result);
    } else if constexpr (T == 7) {
        return (float)kx_num2dbl(result);
    } else {
        return kx_num2dbl(result);
    }
}

template <size_t>
using word_t = word;

template <int T, int S, typename Seq>
struct entry_point;

template <int T, int S, size_t... I>
struct entry_point<T, S, std::index_sequence<I...>> {
    static constexpr int n = sizeof...(I);
    // Words arrive unsigned and whole: a caller with 32-bit parameters
    // should mask them.  A raise unwinds through the native caller.
    static typename return_of<T>::type call(word_t<I>... words) {
        VALUE argv[n ? n : 1] = {kx_ulong2num_inline(words)...};
        VALUE proc = kx_ary_entry(kx_ary_entry(procs_table, T), S * kStride + n);
        return convert<T>(kx_funcall2(proc, id_call, n, n ? argv : nullptr));
    }
};

template <int T, int S, int N>
void *address_of() {
    return (void *)&entry_point<T, S, std::make_index_sequence<N>>::call;
}

// The 100 addresses of type T in table order: slot * 20 + count.
template <int T, size_t... K>
std::array<void *, kSlots * kStride> addresses(std::index_sequence<K...>) {
    return {address_of<T, K / kStride, K % kStride>()...};
}

template <int T>
void build_tables() {
    VALUE procs = kx_ary_new();
    for (int i = 0; i < kSlots * kStride; i++) kx_ary_push(procs, Qnil);
    kx_ary_push(procs_table, procs);
    VALUE addrs = kx_ary_new();
    for (void *addr : addresses<T>(std::make_index_sequence<kSlots * kStride>{}))
        kx_ary_push(addrs, kx_ulong2num_inline((unsigned long)addr));
    kx_ary_push(addrs_table, addrs);
}

template <size_t... T>
void build_all(std::index_sequence<T...>) {
    (build_tables<(int)T>(), ...);
}

}  // namespace

extern "C" KX_EXPORT void Init_callback(void) {
    VALUE mDL = kx_path2class("DL");
    id_call = kx_intern("call");
    kx_gc_register_address(&procs_table);
    kx_gc_register_address(&addrs_table);
    procs_table = kx_ary_new();
    kx_define_const(mDL, "CdeclCallbackProcs", procs_table);
    addrs_table = kx_ary_new();
    kx_define_const(mDL, "CdeclCallbackAddrs", addrs_table);
    build_all(std::make_index_sequence<kTypes>{});
}
