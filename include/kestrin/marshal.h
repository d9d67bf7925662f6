/* Marshal: objects to bytes and back.
 *
 * The byte form, version 1.  A dump starts with the three bytes "KXM" and
 * the version byte 0x01, then holds one value.  Counts and lengths are
 * unsigned LEB128 varints; integers are zigzag varints.  Each value starts
 * with a tag byte:
 *   '0' nil   'T' true   'F' false
 *   'i' Fixnum: zigzag varint
 *   'l' Bignum: sign byte ('+' or '-'), length, little-endian magnitude bytes
 *   'f' Float: the 8 bytes of the IEEE double, little-endian
 *   ':' Symbol: length, bytes (each first appearance numbers the next symbol)
 *   ';' an earlier Symbol: its number
 *   '"' String: encoding name (a Symbol), length, bytes
 *   '[' Array: count, elements
 *   '{' Hash: count, key and value pairs; '}' the same followed by the default
 *   'S' Struct: class name (a Symbol), count, member Symbol and value pairs
 *   'R' Range: class name, begin, end, exclusive flag byte (0 or 1)
 *   '/' Regexp: class name, encoding name, length, source bytes, options varint
 *   'o' plain object: class name, count, instance variable Symbol and value
 *       pairs (for an exception, its hidden mesg, bt, status and errno too)
 *   'c' Class, 'm' Module: the name (a Symbol)
 *   'U' object with marshal_dump: class name, then the dumped value
 *   'u' object with _dump: class name, then the String _dump answered
 *       (with the hidden offset, nano_num and nano_den of a Time's String)
 *   'C' String, Array, Hash or Regexp of a subclass: class name, then the value
 *   'I' a String, Array, Hash or Regexp with instance variables: the value,
 *       then count and Symbol and value pairs
 *   '@' an earlier object: its number.  Every value but nil, true, false,
 *       Fixnums and Symbols is numbered in the order its tag is written, so
 *       shared and recursive references come back shared.
 * Loading checks every length against the bytes left, nests no deeper
 * than the machine stack allows (SystemStackError beyond) and reports
 * short or damaged data as ArgumentError or TypeError.
 *
 * Dumping an object with marshal_dump stores what it returns; loading
 * allocates the class without initialize and passes that value to
 * marshal_load.  An object with _dump(limit) stores its String; loading
 * calls the class's _load with it.  Every call needs the interpreter lock.
 */
#ifndef KESTRIN_MARSHAL_H
#define KESTRIN_MARSHAL_H

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

#define KX_MARSHAL_MAJOR 1

/* The object a dump in str (a String, or an IO read from) holds.  [raises:
 * ArgumentError "marshal data too short", "dump format error ...",
 * "undefined class/module X", TypeError, SystemStackError, any; gc: may
 * run; lock: held; runs: allocate, marshal_load, _load, Regexp.new, the
 * port's getbyte and read] */
VALUE kx_marshal_load(VALUE port);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
