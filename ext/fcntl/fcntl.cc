// fcntl: the descriptor-control requests and flags, record-lock types and
// open flags as constants of Fcntl, with this platform's values.
#include <fcntl.h>

#include "kestrin.h"

namespace {

// Publishes the platform's fcntl constants to scripts by walking a table of names and values once,
// when the extension is loaded.
struct fcntl_constant {
    const char *name;
    long value;
};

// The values come from the system header, so they may differ between platforms. O_ACCMODE is built
// from the three access modes rather than taken from the header's macro.
const fcntl_constant constants[] = {
    {"F_DUPFD", F_DUPFD},       {"F_GETFD", F_GETFD},     {"F_GETLK", F_GETLK},     {"F_SETFD", F_SETFD},
    {"F_GETFL", F_GETFL},       {"F_SETFL", F_SETFL},     {"F_SETLK", F_SETLK},     {"F_SETLKW", F_SETLKW},
    {"FD_CLOEXEC", FD_CLOEXEC}, {"F_RDLCK", F_RDLCK},     {"F_UNLCK", F_UNLCK},     {"F_WRLCK", F_WRLCK},
    {"O_CREAT", O_CREAT},       {"O_EXCL", O_EXCL},       {"O_NOCTTY", O_NOCTTY},   {"O_TRUNC", O_TRUNC},
    {"O_APPEND", O_APPEND},     {"O_NONBLOCK", O_NONBLOCK}, {"O_NDELAY", O_NDELAY}, {"O_RDONLY", O_RDONLY},
    {"O_RDWR", O_RDWR},         {"O_WRONLY", O_WRONLY},   {"O_ACCMODE", O_RDONLY | O_WRONLY | O_RDWR},
};

}  // namespace

// LONG2NUM matches the long field that each value is widened to in the table.
extern "C" KX_EXPORT void Init_fcntl(void) {
    VALUE mFcntl = kx_define_module("Fcntl");
    for (const fcntl_constant &c : constants) kx_define_const(mFcntl, c.name, LONG2NUM(c.value));
}
