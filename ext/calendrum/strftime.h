// The strftime engine of calendrum: expands a format over any value that
// supplies the field accessors below.
#ifndef KESTRIN_EXT_CALENDRUM_STRFTIME_H
#define KESTRIN_EXT_CALENDRUM_STRFTIME_H

#include <cstddef>

#include "kestrin.h"

extern "C" {

struct tmx_funcs {
    VALUE (*year)(void *dat);
    int (*yday)(void *dat);
    int (*mon)(void *dat);
    int (*mday)(void *dat);
    VALUE (*cwyear)(void *dat);
    int (*cweek)(void *dat);
    int (*cwday)(void *dat);
    int (*wnum0)(void *dat);
    int (*wnum1)(void *dat);
    int (*wday)(void *dat);
    int (*hour)(void *dat);
    int (*min)(void *dat);
    int (*sec)(void *dat);
    VALUE (*sec_fraction)(void *dat);  // in seconds
    VALUE (*secs)(void *dat);          // since 1970-01-01T00:00:00 UTC
    VALUE (*msecs)(void *dat);
    int (*offset)(void *dat);          // seconds east of UTC
    const char *(*zone)(void *dat);    // null reads as empty
};

struct tmx {
    void *dat;
    const tmx_funcs *funcs;
};

// Writes the expansion of format into s (at most maxsize bytes with the
// NUL); its length, or 0 on failure with errno ERANGE when a piece did not
// fit, errno untouched when the output filled s before the format ended.
KX_EXPORT size_t date_strftime(char *s, size_t maxsize, const char *format, const struct tmx *tmx);
}

namespace calendrum {

constexpr size_t STRFTIME_FIRST_BUFFER = 100;

// The expansion in *buf (a caller's buffer of STRFTIME_FIRST_BUFFER bytes,
// or a block to free with kestrin_xfree when *buf was changed); raises
// the system-call error when it needs more than 1024 bytes per format byte.
size_t date_strftime_alloc(char **buf, const char *format, const struct tmx *tmx);

}  // namespace calendrum

#endif
