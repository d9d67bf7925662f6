// The growable byte buffer of the JSON parser and generator.  Each module
// compiles its own copy (the functions have internal linkage).
#ifndef KESTRIN_EXT_JSON_FBUFFER_H
#define KESTRIN_EXT_JSON_FBUFFER_H

#include <cstdint>
#include <cstring>

#include "kestrin.h"

namespace {

struct FBuffer {
    uint32_t initial_length;
    char *ptr;
    uint32_t len;
    uint32_t capa;
};

constexpr uint32_t kFBufferInitialLength = 1024;

[[maybe_unused]] FBuffer *fbuffer_alloc(uint32_t initial_length) {
    FBuffer *fb = ALLOC_N(FBuffer, 1);
    *fb = FBuffer{initial_length ? initial_length : kFBufferInitialLength, nullptr, 0, 0};
    return fb;
}

[[maybe_unused]] void fbuffer_free(FBuffer *fb) {
    if (fb->ptr) kestrin_xfree(fb->ptr);
    kestrin_xfree(fb);
}

[[maybe_unused]] void fbuffer_clear(FBuffer *fb) { fb->len = 0; }

// Doubles the capacity until `requested` more bytes fit.  The arithmetic is
// 64-bit so that a buffer past 2 GiB raises from the allocator's size check
// instead of wrapping.  Kept out of line: the appends below are inlined
// into the writers' loops, and growing is rare.
[[maybe_unused]] __attribute__((noinline)) void fbuffer_inc_capa(FBuffer *fb, size_t requested) {
    if (!fb->ptr) {
        fb->ptr = ALLOC_N(char, fb->initial_length);
        fb->capa = fb->initial_length;
    }
    uint64_t required = fb->capa;
    while (required - fb->len < requested) required *= 2;
    if (required > UINT32_MAX) kx_raise(kx_eNoMemError, "JSON buffer too large");
    if (required > fb->capa) {
        REALLOC_N(fb->ptr, char, required);
        fb->capa = static_cast<uint32_t>(required);
    }
}

[[maybe_unused]] inline __attribute__((always_inline)) void fbuffer_append(FBuffer *fb, const char *bytes, size_t n) {
    if (n == 0) return;
    if (!fb->ptr || fb->capa - fb->len < n) fbuffer_inc_capa(fb, n);
    memcpy(fb->ptr + fb->len, bytes, n);
    fb->len += static_cast<uint32_t>(n);
}

[[maybe_unused]] void fbuffer_append_str(FBuffer *fb, VALUE str) {
    fbuffer_append(fb, kx_string_value_ptr(&str), KSTRING_LEN(str));
}

[[maybe_unused]] inline __attribute__((always_inline)) void fbuffer_append_char(FBuffer *fb, char c) {
    if (!fb->ptr || fb->len == fb->capa) fbuffer_inc_capa(fb, 1);
    fb->ptr[fb->len++] = c;
}

[[maybe_unused]] void fbuffer_append_long(FBuffer *fb, long n) {
    char buf[24];
    char *end = buf + sizeof buf, *p = end;
    unsigned long magnitude = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    do {
        *--p = "0123456789"[magnitude % 10];
        magnitude /= 10;
    } while (magnitude);
    if (n < 0) *--p = '-';
    fbuffer_append(fb, p, static_cast<size_t>(end - p));
}

[[maybe_unused]] FBuffer *fbuffer_dup(const FBuffer *fb) {
    FBuffer *copy = fbuffer_alloc(fb->len);
    fbuffer_append(copy, fb->ptr, fb->len);
    return copy;
}

// A UTF-8 String of the bytes; the buffer is freed.
[[maybe_unused]] VALUE fbuffer_to_s(FBuffer *fb) {
    VALUE str = kx_str_new(fb->ptr, fb->len);
    fbuffer_free(fb);
    kx_enc_associate(str, kx_utf8_encoding());
    return str;
}

}  // namespace

#endif
