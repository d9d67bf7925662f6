// The compiled call shapes of DL::CFunc#call: one per return type and
// argument count, each an ordinary call through a variadic prototype (so
// the caller states that no vector register carries an argument and
// variadic callees work too).  Only integer-class words can be passed.
#ifndef KESTRIN_EXT_DL_DISPATCHER_H
#define KESTRIN_EXT_DL_DISPATCHER_H

#include <array>
#include <cstddef>
#include <utility>

#include "dl.h"

namespace dl_dispatch {

template <typename R, size_t... I>
R call_words(void *fn, const dl_word *words, std::index_sequence<I...>) {
    return ((R(*)(...))fn)(words[I]...);
}

template <typename R, size_t N>
R call_shape(void *fn, const dl_word *words) {
    return call_words<R>(fn, words, std::make_index_sequence<N>{});
}

template <typename R, size_t... N>
constexpr std::array<R (*)(void *, const dl_word *), sizeof...(N)> make_shapes(std::index_sequence<N...>) {
    return {&call_shape<R, N>...};
}

// Calls fn with the first n (0..DLSTACK_SIZE) words, returning R.
template <typename R>
R call(void *fn, const dl_word *words, long n) {
    static constexpr auto shapes = make_shapes<R>(std::make_index_sequence<DLSTACK_SIZE + 1>{});
    return shapes[(size_t)n](fn, words);
}

}  // namespace dl_dispatch

#endif
