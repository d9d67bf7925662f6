/* The native callee of the dl and fiddle tests: functions of every call
 * shape and return type, errno setters, a qsort-style sorter that calls
 * back through a function pointer, and counters that show whether a
 * native frame returned.  fixture_weigh.inc is remade by gen_fixture_weigh.py. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

#include "fixture_weigh.inc"

EXPORT char fx_char_minus1(void) { return (char)-1; }
EXPORT short fx_short_ffff(void) { return (short)0xFFFF; }
EXPORT int fx_int_minus1(void) { return -1; }
EXPORT long fx_long_minus1(void) { return -1; }
EXPORT long long fx_ll_minus1(void) { return -1; }
EXPORT float fx_float_tenth(void) { return 0.1f; }
EXPORT double fx_double_tenth(void) { return 0.1; }
EXPORT void *fx_ptr_max(void) { return (void *)UINTPTR_MAX; }
EXPORT void fx_void(void) {}

EXPORT int fx_int_echo(int x) { return x; }
EXPORT long fx_long_echo(long x) { return x; }
EXPORT uintptr_t fx_word_echo(uintptr_t x) { return x; }

EXPORT int fx_set_errno(int e) {
    errno = e;
    return 0;
}

EXPORT int fx_fileno(FILE *f) { return fileno(f); }

static int free_calls;
EXPORT void fx_counting_free(void *p) {
    (void)p;
    free_calls++;
}
EXPORT int fx_free_calls(void) { return free_calls; }

/* An insertion sort over n elements of size bytes (at most 64), calling
 * cmp for each comparison; fx_sorts_returned counts the sorts that got to
 * their end, so a callback that unwinds leaves it unchanged. */
static int sorts_returned;
EXPORT void fx_sort(void *base, size_t n, size_t size, int (*cmp)(const void *, const void *)) {
    char *b = base, tmp[64];
    for (size_t i = 1; i < n; i++) {
        memcpy(tmp, b + i * size, size);
        size_t j = i;
        while (j > 0 && cmp(b + (j - 1) * size, tmp) > 0) {
            memcpy(b + j * size, b + (j - 1) * size, size);
            j--;
        }
        memcpy(b + j * size, tmp, size);
    }
    sorts_returned++;
}
EXPORT int fx_sorts_returned(void) { return sorts_returned; }

/* Calls a callback of three words and returns what it gave (the
 * trampolines' argument and return conversions). */
static int calls_returned;
EXPORT uintptr_t fx_call3(uintptr_t (*fn)(uintptr_t, uintptr_t, uintptr_t), uintptr_t a, uintptr_t b,
                          uintptr_t c) {
    uintptr_t r = fn(a, b, c);
    calls_returned++;
    return r;
}
EXPORT int fx_calls_returned(void) { return calls_returned; }

/* Callers of callbacks with typed results, for the return conversions. */
EXPORT int fx_call_char(signed char (*fn)(void)) { return fn(); }
EXPORT int fx_call_short(short (*fn)(void)) { return fn(); }
EXPORT double fx_call_double(double (*fn)(void)) { return fn(); }
EXPORT int fx_call_with_char(int (*fn)(signed char)) { return fn((signed char)0xFF); }

EXPORT double fx_scale(double x, float y, long long z) { return x * y + (double)z; }
