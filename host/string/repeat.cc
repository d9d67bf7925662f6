// Sizes of text made by repetition (String#*, justification), checked
// before anything is allocated, and the block copy that fills them.
#include <climits>
#include <cstring>

#include "string/string_internal.h"

namespace kx {

long repeated_size(long count, long unit, long extra) {
    long size;
    if (__builtin_mul_overflow(count, unit, &size) || __builtin_add_overflow(size, extra, &size))
        kx_raise(kx_eArgError, "argument too big");
    return size;
}

void fill_repeating(char *dst, long total, const char *src, long n) {
    if (total <= 0 || n <= 0) return;
    long done = n < total ? n : total;
    std::memcpy(dst, src, (size_t)done);
    // Each step copies all that is already there: log2(total / n) copies.
    while (done < total) {
        long step = done < total - done ? done : total - done;
        std::memcpy(dst + done, dst, (size_t)step);
        done += step;
    }
}

}  // namespace kx
