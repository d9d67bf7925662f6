// Shared by the Marshal files: the tags of the byte form (described in
// include/kestrin/marshal.h) and the two directions.
#ifndef KESTRIN_HOST_MARSHAL_MARSHAL_INTERNAL_H
#define KESTRIN_HOST_MARSHAL_MARSHAL_INTERNAL_H

#include <string>

#include "internal.h"

namespace kx KX_HIDDEN {

constexpr char kMarshalMagic[] = "KXM";
constexpr unsigned char kMarshalVersion = KX_MARSHAL_MAJOR;

enum MarshalTag : unsigned char {
    kTagNil = '0',
    kTagTrue = 'T',
    kTagFalse = 'F',
    kTagFixnum = 'i',
    kTagBignum = 'l',
    kTagFloat = 'f',
    kTagSymbol = ':',
    kTagSymbolLink = ';',
    kTagString = '"',
    kTagArray = '[',
    kTagHash = '{',
    kTagHashDefault = '}',
    kTagStruct = 'S',
    kTagRange = 'R',
    kTagRegexp = '/',
    kTagObject = 'o',
    kTagClass = 'c',
    kTagModule = 'm',
    kTagUserMarshal = 'U',
    kTagUserDump = 'u',
    kTagUserClass = 'C',
    kTagIvars = 'I',
    kTagLink = '@',
};

// The hidden instance variables that hold an exception's state (message,
// backtrace, exit status, errno): dumped and loaded beside its own.
constexpr const char *kExceptionStateNames[] = {"mesg", "bt", "status", "errno"};
bool exception_state_id(ID id);
// The hidden instance variables a String answered by _dump may carry for
// its class's _load (a Time's fixed offset and the rest of its last
// nanosecond): dumped and loaded with that String only.
constexpr const char *kDumpStateNames[] = {"offset", "nano_num", "nano_den"};
bool dump_state_id(ID id);

// The dump of obj as a new String; limit is the depth allowed, negative for
// no limit.  [raises: TypeError, ArgumentError "exceed depth limit", SystemStackError; gc: may run]
VALUE marshal_dump_string(VALUE obj, long limit);
// The value in a String, or read from an IO answering getbyte and read;
// proc, unless nil, is called on every value loaded and its answer kept.
// [raises: ArgumentError, TypeError, SystemStackError, what proc raises; gc: may run]
VALUE marshal_load_from(VALUE port, VALUE proc);

}  // namespace kx

#endif
