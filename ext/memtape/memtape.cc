// Memtape: the record and its lifetime, opening modes, closing and
// positioning, sizing and encodings, and the module's registration.
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "memtape.h"

namespace memtape {

namespace {

VALUE cMemtape;

// The record holds the string as a bare VALUE, so the collector learns of it here. Without the
// mark, a string that nothing else refers to could be collected while a stream still reads from
// it.
void tape_mark(void *p) { kx_gc_mark(static_cast<Tape *>(p)->string); }

// Gives up one object's share of the record. tape_alloc starts count at 1 and tape_copy adds one
// per copy, so with two sharers the first release leaves 1 and the second reaches 0 and frees the
// memory.
void release(Tape *t) {
    if (--t->count <= 0) kestrin_xfree(t);
}

void tape_free(void *p) {
    if (p) release(static_cast<Tape *>(p));
}

size_t tape_memsize(const void *p) { return p ? sizeof(Tape) : 0; }

const kx_data_type_t tape_type = {"mtape", {tape_mark, tape_free, tape_memsize, {}}, nullptr, nullptr};

// The new object has a null data pointer until tape_initialize or tape_copy sets one; get_tape
// turns the null into an IOError.
VALUE tape_s_allocate(VALUE klass) { return TypedData_Wrap_Struct(klass, &tape_type, nullptr); }

Tape *tape_alloc() {
    Tape *t = static_cast<Tape *>(kestrin_xmalloc(sizeof(Tape)));
    *t = Tape{Qnil, 0, 0, 0, 1};
    return t;
}

void sys_fail_errno(int err, const char *label) {
    errno = err;
    kx_sys_fail(label);
}

// Opening: no argument, a String, or a String and a mode (text or open(2) flags).
void tape_init(int argc, const VALUE *argv, Tape *t, VALUE self) {
    VALUE string = argc > 0 ? argv[0] : Qnil;
    bool empty_it = false;
    if (argc == 0) {
        string = kx_enc_str_new("", 0, kx_default_external());
        t->flags = MODE_READABLE | MODE_WRITABLE;
    } else if (argc == 1) {
        kx_string_value(&string);
        // A frozen string given without a mode opens read-only instead of failing; with an
        // explicit mode that asks for writing, the same string raises EACCES below.
        t->flags = OBJ_FROZEN(string) ? MODE_READABLE : MODE_READABLE | MODE_WRITABLE;
    } else {
        if (argc > 2) kx_raise(kx_eArgError, "wrong number of arguments (%d for 0..2)", argc);
        VALUE mode = argv[1];
        if (FIXNUM_P(mode)) {
            int oflags = FIX2INT(mode);
            t->flags = kx_io_oflags_fmode(oflags);
            empty_it = (oflags & O_TRUNC) != 0;
        } else {
            const char *text = kx_string_value_cstr(&mode);
            t->flags = kx_io_modestr_fmode(text);
            // Text modes empty the string when they start with w, as "w" and "w+" do; integer
            // modes ask for it with O_TRUNC.
            empty_it = text[0] == 'w';
        }
        kx_string_value(&string);
        // Tested before the resize below, so an open refused for writing leaves the string's
        // contents as they were.
        if ((t->flags & MODE_WRITABLE) && OBJ_FROZEN(string)) sys_fail_errno(EACCES, nullptr);
        if (empty_it) kx_str_resize(string, 0);
    }
    t->string = string;
    t->pos = 0;
    t->lineno = 0;
    // The object's bits are only added here, so after a reopen with a narrower mode an old bit may
    // stay set. The narrower mode still holds, because obj_readable and obj_writable also test the
    // record's flags, which were replaced above.
    if (t->flags & MODE_READABLE) KBASIC(self)->flags |= OBJ_READABLE;
    if (t->flags & MODE_WRITABLE) KBASIC(self)->flags |= OBJ_WRITABLE;
}

VALUE tape_initialize(int argc, const VALUE *argv, VALUE self) {
    Tape *t = static_cast<Tape *>(kx_check_typeddata(self, &tape_type));
    // A second initialize reuses the record, so copies that share it see the new string, position
    // and mode as well.
    if (!t) {
        t = tape_alloc();
        DATA_PTR(self) = t;
    }
    kx_call_super(0, nullptr);
    tape_init(argc, argv, t, self);
    return self;
}

// Unlike tape_close, this clears the mode and string of the shared record, so copies made inside
// the block are closed too.
VALUE tape_finalize(VALUE self) {
    Tape *t = get_tape(self);
    t->string = Qnil;
    t->flags &= ~(MODE_READABLE | MODE_WRITABLE);
    return self;
}

VALUE tape_s_open(int argc, const VALUE *argv, VALUE klass) {
    VALUE obj = kx_class_new_instance(argc, argv, klass);
    if (!kx_block_given_p()) return obj;
    // The ensure form runs tape_finalize even when the block raises.
    return kx_ensure(kx_yield, obj, tape_finalize, obj);
}

// Copies share the record: string, position, line number and mode.
VALUE tape_copy(VALUE copy, VALUE orig) {
    if (!kx_typeddata_is_kind_of(orig, &tape_type)) {
        if (!kx_respond_to(orig, kx_intern("to_mtape")))
            kx_raise(kx_eTypeError, "can't convert %s into Memtape", kx_obj_classname(orig));
        orig = kx_funcall(orig, kx_intern("to_mtape"), 0);
    }
    // Copying an object onto itself has to stop here: with a count of 1, the release below would
    // free the very record that is then attached again.
    if (orig == copy) return copy;
    // Fetched before the old record is let go, so an uninitialized orig raises while copy still
    // has its own record.
    Tape *source = get_tape(orig);
    // If both objects already share one record, orig's share keeps it alive: count goes from 2 to
    // 1 here and back to 2 below.
    if (Tape *old = static_cast<Tape *>(kx_check_typeddata(copy, &tape_type))) release(old);
    DATA_PTR(copy) = source;
    KBASIC(copy)->flags |= KBASIC(orig)->flags & (KX_FLAG_TAINTED | KX_FLAG_UNTRUSTED);
    // The open bits are replaced, not merged, so a copy of a stream whose reading side was closed
    // starts with that side closed.
    KBASIC(copy)->flags &= ~(OBJ_READABLE | OBJ_WRITABLE);
    KBASIC(copy)->flags |= KBASIC(orig)->flags & (OBJ_READABLE | OBJ_WRITABLE);
    source->count++;
    return copy;
}

// A lone argument that is not a String makes self join another stream's record and leave its own.
// Any other call rewrites the current record in place, which the copies sharing it notice.
VALUE tape_reopen(int argc, const VALUE *argv, VALUE self) {
    kx_io_taint_check(self);
    if (argc == 1 && !KX_TYPE_P(argv[0], T_STRING)) return tape_copy(self, argv[0]);
    tape_init(argc, argv, get_tape(self), self);
    return self;
}

VALUE tape_get_string(VALUE self) { return get_tape(self)->string; }

VALUE tape_set_string(VALUE self, VALUE string) {
    Tape *t = get_tape(self);
    kx_io_taint_check(self);
    // The mode is cleared before the conversion, which may raise; the record then stays closed
    // instead of carrying on with the old string. The object's own bits are not touched, so
    // setting a string does not reopen an object that was closed.
    t->flags &= ~(MODE_READABLE | MODE_WRITABLE);
    kx_string_value(&string);
    t->flags = OBJ_FROZEN(string) ? MODE_READABLE : MODE_READABLE | MODE_WRITABLE;
    t->pos = 0;
    t->lineno = 0;
    t->string = string;
    return string;
}

VALUE tape_get_lineno(VALUE self) { return LONG2NUM(get_tape(self)->lineno); }

VALUE tape_set_lineno(VALUE self, VALUE n) {
    get_tape(self)->lineno = NUM2LONG(n);
    return n;
}

VALUE tape_self(VALUE self) {
    get_tape(self);
    return self;
}

// Both levels must agree: the object's bit tells whether this copy is still open, the record's
// flag whether the shared mode allows reading.
bool obj_readable(VALUE self, const Tape *t) {
    return (KBASIC(self)->flags & OBJ_READABLE) && (t->flags & MODE_READABLE);
}

bool obj_writable(VALUE self, const Tape *t) {
    return (KBASIC(self)->flags & OBJ_WRITABLE) && (t->flags & MODE_WRITABLE);
}

// Clears bits of this object alone, so copies on the same record stay open. A second close finds
// the stream closed and raises.
VALUE tape_close(VALUE self) {
    Tape *t = get_tape(self);
    if (is_closed(self, t)) kx_raise(kx_eIOError, "closed stream");
    KBASIC(self)->flags &= ~(OBJ_READABLE | OBJ_WRITABLE);
    return Qnil;
}

VALUE tape_close_read(VALUE self) {
    if (!obj_readable(self, get_tape(self))) kx_raise(kx_eIOError, "closing non-duplex IO for reading");
    KBASIC(self)->flags &= ~OBJ_READABLE;
    return Qnil;
}

VALUE tape_close_write(VALUE self) {
    if (!obj_writable(self, get_tape(self))) kx_raise(kx_eIOError, "closing non-duplex IO for writing");
    KBASIC(self)->flags &= ~OBJ_WRITABLE;
    return Qnil;
}

VALUE tape_closed_p(VALUE self) { return is_closed(self, get_tape(self)) ? Qtrue : Qfalse; }
VALUE tape_closed_read_p(VALUE self) { return obj_readable(self, get_tape(self)) ? Qfalse : Qtrue; }
VALUE tape_closed_write_p(VALUE self) { return obj_writable(self, get_tape(self)) ? Qfalse : Qtrue; }

// Uses >= because pos may lie past the end: position 5 in a 3-byte string counts as the end.
VALUE tape_eof(VALUE self) {
    Tape *t = readable(self);
    return t->pos >= KSTRING_LEN(t->string) ? Qtrue : Qfalse;
}

VALUE tape_fcntl(int, const VALUE *, VALUE self) {
    get_tape(self);
    kx_notimplement();
}

VALUE tape_fsync(VALUE self) {
    get_tape(self);
    return INT2FIX(0);
}

VALUE tape_get_pos(VALUE self) { return LONG2NUM(get_tape(self)->pos); }

// Only negative positions are refused. One beyond the end is kept as given; the string does not
// grow until something is stored there.
VALUE tape_set_pos(VALUE self, VALUE n) {
    Tape *t = get_tape(self);
    long pos = NUM2LONG(n);
    if (pos < 0) sys_fail_errno(EINVAL, nullptr);
    t->pos = pos;
    return n;
}

VALUE tape_rewind(VALUE self) {
    Tape *t = get_tape(self);
    t->pos = 0;
    t->lineno = 0;
    return INT2FIX(0);
}

// Computes the new position from a base: 0 for the start, 1 for the current position, 2 for the
// end. On a 10-byte string, seek(-3, 2) gives 7 and seek(5, 2) gives 15, which is allowed.
VALUE tape_seek(int argc, const VALUE *argv, VALUE self) {
    VALUE offset_v, whence_v;
    kx_scan_args(argc, argv, "11", &offset_v, &whence_v);
    Tape *t = get_tape(self);
    long offset = NUM2LONG(offset_v);
    if (is_closed(self, t)) kx_raise(kx_eIOError, "closed stream");
    long whence = NIL_P(whence_v) ? 0 : NUM2LONG(whence_v);
    long base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = t->pos; break;
    case 2: base = KSTRING_LEN(t->string); break;
    default: sys_fail_errno(EINVAL, "invalid whence");
    }
    // Tested before adding, since signed overflow is undefined. A negative offset needs no such
    // test because base is never below zero.
    if (offset > 0 && base > LONG_MAX - offset) sys_fail_errno(EINVAL, nullptr);
    if (base + offset < 0) sys_fail_errno(EINVAL, nullptr);
    t->pos = base + offset;
    return INT2FIX(0);
}

VALUE tape_sync(VALUE self) {
    get_tape(self);
    return Qtrue;
}

VALUE tape_set_sync(VALUE self, VALUE arg) {
    get_tape(self);
    return arg;
}

VALUE tape_false(VALUE self) {
    get_tape(self);
    return Qfalse;
}

VALUE tape_nil(VALUE self) {
    get_tape(self);
    return Qnil;
}

VALUE tape_size(VALUE self) {
    Tape *t = get_tape(self);
    // Tests the string, not the open bits, so the size can still be asked for after close, but not
    // once open's block has ended and left nil here.
    if (NIL_P(t->string)) kx_raise(kx_eIOError, "not opened");
    return LONG2NUM(KSTRING_LEN(t->string));
}

VALUE tape_truncate(VALUE self, VALUE n) {
    Tape *t = writable(self);
    long len = NUM2LONG(n);
    if (len < 0) sys_fail_errno(EINVAL, "negative length");
    // Being writable is not enough: the string may have been frozen after the stream was opened.
    check_modifiable(t);
    long old = KSTRING_LEN(t->string);
    kx_str_resize(t->string, len);
    // Growth is filled with NUL bytes: "abc" truncated to 5 becomes "abc" and two NULs. The
    // position stays where it was, even if it now lies past the end.
    if (len > old) std::memset(KSTRING_PTR(t->string) + old, 0, (size_t)(len - old));
    return n;
}

VALUE tape_external_encoding(VALUE self) { return kx_enc_from_encoding(kx_enc_get(get_tape(self)->string)); }

VALUE tape_internal_encoding(VALUE) { return Qnil; }

// The internal encoding and the options are accepted but have no effect. The external one, or the
// default when nil, is set on the string itself, so other holders of that string see the change.
VALUE tape_set_encoding(int argc, const VALUE *argv, VALUE self) {
    VALUE ext, internal, opts;
    kx_scan_args(argc, argv, "11:", &ext, &internal, &opts);
    Tape *t = get_tape(self);
    kx_encoding *enc = NIL_P(ext) ? kx_default_external() : kx_to_encoding(ext);
    kx_enc_associate(t->string, enc);
    return self;
}

// Generic readers: each calls the receiver's own method by name and turns
// its nil at the end into EOFError.
VALUE call_or_eof(VALUE self, const char *name, int argc, const VALUE *argv) {
    VALUE result = kx_funcall2(self, kx_intern(name), argc, argv);
    if (NIL_P(result)) kx_eof_error();
    return result;
}

// For a Memtape, a length of 0 gives an empty string even at the end, so no EOFError follows; a
// positive length gives nil there and raises.
VALUE readable_sysread(int argc, const VALUE *argv, VALUE self) { return call_or_eof(self, "read", argc, argv); }
VALUE readable_readchar(VALUE self) { return call_or_eof(self, "getc", 0, nullptr); }
VALUE readable_readbyte(VALUE self) { return call_or_eof(self, "getbyte", 0, nullptr); }
VALUE readable_readline(int argc, const VALUE *argv, VALUE self) { return call_or_eof(self, "gets", argc, argv); }

}  // namespace

// The common entry check. It does not look at the open state, so methods that call it alone, such
// as pos or lineno, also work on a closed stream.
Tape *get_tape(VALUE self) {
    kx_io_taint_check(self);
    Tape *t = static_cast<Tape *>(kx_check_typeddata(self, &tape_type));
    if (!t) kx_raise(kx_eIOError, "uninitialized stream");
    return t;
}

Tape *readable(VALUE self) {
    Tape *t = get_tape(self);
    if (!obj_readable(self, t)) kx_raise(kx_eIOError, "not opened for reading");
    return t;
}

Tape *writable(VALUE self) {
    Tape *t = get_tape(self);
    if (!obj_writable(self, t)) kx_raise(kx_eIOError, "not opened for writing");
    if (!OBJ_TAINTED(t->string)) kx_secure(4);
    return t;
}

// Asked again at each change, because code outside the stream can hold the same string and freeze
// it at any time.
void check_modifiable(Tape *t) {
    if (OBJ_FROZEN(t->string)) kx_raise(kx_eIOError, "not modifiable string");
}

bool is_closed(VALUE self, const Tape *t) {
    return !(KBASIC(self)->flags & (OBJ_READABLE | OBJ_WRITABLE)) || !(t->flags & (MODE_READABLE | MODE_WRITABLE));
}

// Clips pos first so that size - pos cannot be negative. With 10 bytes, pos 8 and len 5 give 2
// bytes; pos 12 becomes 10 and gives an empty string. Callers pass a pos and len of zero or more.
VALUE substr(const Tape *t, long pos, long len) {
    long size = KSTRING_LEN(t->string);
    if (pos > size) pos = size;
    if (len > size - pos) len = size - pos;
    return kx_enc_str_new(KSTRING_PTR(t->string) + pos, len, kx_enc_get(t->string));
}

// Makes room but writes no data. For a 3-byte string, pos 5 and len 2 resize it to 7 and zero
// bytes 3 and 4; bytes 5 and 6 are left for the caller to fill.
void extend(Tape *t, long pos, long len) {
    check_modifiable(t);
    // Compares by subtraction, as pos + len itself could overflow.
    if (pos > LONG_MAX - len) kx_raise(kx_eArgError, "string size too big");
    long old = KSTRING_LEN(t->string);
    if (pos + len > old) {
        kx_str_resize(t->string, pos + len);
        if (pos > old) std::memset(KSTRING_PTR(t->string) + old, 0, (size_t)(pos - old));
    } else {
        // The length is enough already, but the caller is about to overwrite bytes in place, so
        // the string is still prepared for modification.
        kx_str_modify(t->string);
    }
}

}  // namespace memtape

using namespace memtape;

extern "C" KX_EXPORT void Init_memtape(void) {
    cMemtape = kx_define_class("Memtape", kx_cData);
    kx_include_module(cMemtape, kx_mEnumerable);
    kx_define_alloc_func(cMemtape, tape_s_allocate);
    kx_define_singleton_method(cMemtape, "open", KX_METHOD_FUNC(tape_s_open), -1);
    // An arity of -1 goes with functions that take argc, argv and self; a fixed arity counts the
    // arguments after self. The two must match, since the cast hides the real signature from the
    // compiler.
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(tape_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(tape_copy), 1},
        {"reopen", KX_METHOD_FUNC(tape_reopen), -1},
        {"string", KX_METHOD_FUNC(tape_get_string), 0},
        {"string=", KX_METHOD_FUNC(tape_set_string), 1},
        {"lineno", KX_METHOD_FUNC(tape_get_lineno), 0},
        {"lineno=", KX_METHOD_FUNC(tape_set_lineno), 1},
        {"binmode", KX_METHOD_FUNC(tape_self), 0},
        {"close", KX_METHOD_FUNC(tape_close), 0},
        {"close_read", KX_METHOD_FUNC(tape_close_read), 0},
        {"close_write", KX_METHOD_FUNC(tape_close_write), 0},
        {"closed?", KX_METHOD_FUNC(tape_closed_p), 0},
        {"closed_read?", KX_METHOD_FUNC(tape_closed_read_p), 0},
        {"closed_write?", KX_METHOD_FUNC(tape_closed_write_p), 0},
        {"eof", KX_METHOD_FUNC(tape_eof), 0},
        {"eof?", KX_METHOD_FUNC(tape_eof), 0},
        {"fcntl", KX_METHOD_FUNC(tape_fcntl), -1},
        {"flush", KX_METHOD_FUNC(tape_self), 0},
        {"fsync", KX_METHOD_FUNC(tape_fsync), 0},
        {"pos", KX_METHOD_FUNC(tape_get_pos), 0},
        {"tell", KX_METHOD_FUNC(tape_get_pos), 0},
        {"pos=", KX_METHOD_FUNC(tape_set_pos), 1},
        {"rewind", KX_METHOD_FUNC(tape_rewind), 0},
        {"seek", KX_METHOD_FUNC(tape_seek), -1},
        {"sync", KX_METHOD_FUNC(tape_sync), 0},
        {"sync=", KX_METHOD_FUNC(tape_set_sync), 1},
        {"isatty", KX_METHOD_FUNC(tape_false), 0},
        {"tty?", KX_METHOD_FUNC(tape_false), 0},
        {"pid", KX_METHOD_FUNC(tape_nil), 0},
        {"fileno", KX_METHOD_FUNC(tape_nil), 0},
        {"size", KX_METHOD_FUNC(tape_size), 0},
        {"length", KX_METHOD_FUNC(tape_size), 0},
        {"truncate", KX_METHOD_FUNC(tape_truncate), 1},
        {"external_encoding", KX_METHOD_FUNC(tape_external_encoding), 0},
        {"internal_encoding", KX_METHOD_FUNC(tape_internal_encoding), 0},
        {"set_encoding", KX_METHOD_FUNC(tape_set_encoding), -1},
    };
    kx_define_methods(cMemtape, methods, std::size(methods));
    define_writers(cMemtape);

    // These methods go on a module under IO rather than on the class. They reach the stream by
    // calling read, getc, getbyte or gets by name, so a class that includes the module has to
    // supply those.
    VALUE mReadable = kx_define_module_under(kx_cIO, "readable");
    static const kx_method_def readable_methods[] = {
        {"sysread", KX_METHOD_FUNC(readable_sysread), -1},
        {"readpartial", KX_METHOD_FUNC(readable_sysread), -1},
        {"read_nonblock", KX_METHOD_FUNC(readable_sysread), -1},
        {"readchar", KX_METHOD_FUNC(readable_readchar), 0},
        {"readbyte", KX_METHOD_FUNC(readable_readbyte), 0},
        {"readline", KX_METHOD_FUNC(readable_readline), -1},
    };
    kx_define_methods(mReadable, readable_methods, std::size(readable_methods));
    kx_include_module(cMemtape, mReadable);
    define_readers(cMemtape, mReadable);

    VALUE mWritable = kx_define_module_under(kx_cIO, "writable");
    static const kx_method_def writable_methods[] = {
        {"<<", KX_METHOD_FUNC(kx_io_addstr), 1},
        {"print", KX_METHOD_FUNC(kx_io_print), -1},
        {"printf", KX_METHOD_FUNC(kx_io_printf), -1},
        {"puts", KX_METHOD_FUNC(kx_io_puts), -1},
        {"syswrite", KX_METHOD_FUNC(kx_io_write), 1},
        {"write_nonblock", KX_METHOD_FUNC(kx_io_write), 1},
    };
    kx_define_methods(mWritable, writable_methods, std::size(writable_methods));
    kx_include_module(cMemtape, mWritable);
}
