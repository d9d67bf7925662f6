// Writers: IO#write and its kin, the generic writers (puts, print, printf,
// putc, <<) that any object with a write method can bind, the Kernel
// output functions, and the standard stream globals.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/io_internal.h"

namespace kx {

namespace {

VALUE output_rs = Qnil;  // $\, written after print's arguments

ID id_write() {
    static ID id = kx_intern("write");
    return id;
}

// Gives kx_default_rs rather than kx_rs, so assigning $/ does not change the line ends that puts
// and p write.
VALUE newline() { return kx_default_rs; }

// Returns the byte length of the converted string, which says nothing about how much has reached
// the descriptor. Conversion comes before io_open_fptr because it can run script code, which might
// close the IO.
VALUE io_write_m(VALUE io, VALUE str) {
    if (!KX_TYPE_P(str, T_STRING)) str = kx_obj_as_string(str);
    kx_io_t *f = io_open_fptr(io);
    io_write(f, str);
    return LONG2NUM(KSTRING_LEN(str));
}

// Returns the count from io_syswrite, not the string's length as write does. Bytes waiting in wbuf
// bring a warning but are not flushed here.
VALUE io_syswrite_m(VALUE io, VALUE str) {
    if (!KX_TYPE_P(str, T_STRING)) str = kx_obj_as_string(str);
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_writable(f);
    if (f->wbuf.len > 0) kx_warn("syswrite for buffered IO");
    ssize_t n = io_syswrite(f, KSTRING_PTR(str), KSTRING_LEN(str));
    if (n < 0) kx_sys_fail_path(f->pathv);
    return LONG2NUM(n);
}

VALUE io_write_nonblock(VALUE io, VALUE str) {
    if (!KX_TYPE_P(str, T_STRING)) str = kx_obj_as_string(str);
    kx_io_t *f = io_open_fptr(io);
    kx_io_check_writable(f);
    // Output buffered earlier has to go first, or the direct write below would overtake it.
    if (f->wbuf.len > 0) io_flush_wbuf(f);
    kx_io_set_nonblock(f);
    ssize_t n;
    // EINTR means a signal arrived before any byte was written, so the call is repeated. A short
    // count is not: it is returned, and the caller must send the rest.
    do n = write(io_write_fd(f), KSTRING_PTR(str), KSTRING_LEN(str));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        // kx_mWaitWritable marks the error so that a caller can tell a full descriptor from other
        // failures.
        if (errno == EAGAIN || errno == EWOULDBLOCK) kx_mod_sys_fail(kx_mWaitWritable, "write would block");
        kx_sys_fail_path(f->pathv);
    }
    return LONG2NUM(n);
}

// Writes each element of an Array as puts does; a recursive Array prints "[...]".
void puts_value(VALUE out, VALUE obj, std::vector<VALUE> &open_arrays) {
    // nil becomes an empty string, which the length test at the end turns into a bare newline.
    if (NIL_P(obj)) obj = kx_str_new(nullptr, 0);
    VALUE ary = KX_TYPE_P(obj, T_STRING) ? Qnil : kx_check_array_type(obj);
    if (!NIL_P(ary)) {
        // open_arrays holds just the arrays enclosing this one, compared by identity. With a = [1,
        // a], puts writes 1 and then [...], while an array listed twice side by side is printed
        // twice.
        for (VALUE a : open_arrays)
            if (a == ary) return puts_value(out, kx_str_new_cstr("[...]"), open_arrays);
        // The loop below would write nothing for an empty array, so its newline is written here.
        if (KARRAY_LEN(ary) == 0) {
            kx_io_write(out, newline());
            return;
        }
        open_arrays.push_back(ary);
        // Length and pointer are read again on each pass because writing an element can run script
        // code that changes the array.
        for (long i = 0; i < KARRAY_LEN(ary); ++i) puts_value(out, KARRAY_PTR(ary)[i], open_arrays);
        open_arrays.pop_back();
        return;
    }
    VALUE line = KX_TYPE_P(obj, T_STRING) ? obj : kx_obj_as_string(obj);
    kx_io_write(out, line);
    long len = KSTRING_LEN(line);
    // "a" gets a newline in a second write; "a\n" already ends its line and gets none.
    if (len == 0 || KSTRING_PTR(line)[len - 1] != '\n') kx_io_write(out, newline());
}

// Kernel methods that write to $stdout send it the same-named method, so
// that any object assigned there receives them.
VALUE f_puts(int argc, const VALUE *argv, VALUE) {
    return kx_funcall2(kx_stdout, kx_intern("puts"), argc, argv);
}
VALUE f_print(int argc, const VALUE *argv, VALUE) {
    return kx_funcall2(kx_stdout, kx_intern("print"), argc, argv);
}
VALUE f_putc(VALUE, VALUE c) { return kx_funcall(kx_stdout, kx_intern("putc"), 1, c); }

// A leading String is the format, for $stdout; anything else is the destination. printf(io, "%d",
// 3) passes on two arguments, "%d" and 3, with io as the receiver.
VALUE f_printf(int argc, const VALUE *argv, VALUE) {
    if (argc == 0) return Qnil;
    if (KX_TYPE_P(argv[0], T_STRING)) return kx_io_printf(argc, argv, kx_stdout);
    return kx_io_printf(argc - 1, argv + 1, argv[0]);
}

// Writes through the write method of $stdout, not a method named p there. The result is nil, the
// single argument itself, or an Array of the arguments.
VALUE f_p(int argc, const VALUE *argv, VALUE) {
    for (int i = 0; i < argc; ++i) {
        kx_io_write(kx_stdout, kx_inspect(argv[i]));
        kx_io_write(kx_stdout, newline());
    }
    if (KX_TYPE_P(kx_stdout, T_FILE)) kx_io_flush(kx_stdout);
    if (argc == 0) return Qnil;
    if (argc == 1) return argv[0];
    return kx_ary_new_from_values(argc, argv);
}

VALUE f_gets(int argc, const VALUE *argv, VALUE) {
    VALUE line = kx_funcall2(kx_stdin, kx_intern("gets"), argc, argv);
    // Remembers the line, or nil, for a later print without arguments.
    kx_lastline_set(line);
    return line;
}

VALUE f_open(int argc, const VALUE *argv, VALUE) {
    static ID to_open = kx_intern("to_open");
    // An object with to_open does the opening itself and gets the remaining arguments. With a
    // block, the block's value is the result, as opposed to the opened object.
    if (argc >= 1 && kx_respond_to(argv[0], to_open)) {
        VALUE io = kx_funcall2(argv[0], to_open, argc - 1, argv + 1);
        return kx_block_given_p() ? kx_yield(io) : io;
    }
    return kx_funcall_passing_block(kx_cFile, kx_intern("open"), argc, argv);
}

// $stdout and $stderr take only objects that can be written to.
void set_output(VALUE val, ID id, void *var) {
    // The check precedes the store, so a refused assignment leaves the old stream in place.
    if (!kx_respond_to(val, id_write()))
        kx_raise(kx_eTypeError, "%s must have write method, %s given", kx_id2name(id),
                 kx_obj_classname(val));
    *static_cast<VALUE *>(var) = val;
}

// nil is accepted and, for $, and $\, means that print writes no separator.
void set_separator(VALUE val, ID id, void *var) {
    if (!NIL_P(val) && !KX_TYPE_P(val, T_STRING))
        kx_raise(kx_eTypeError, "value of %s must be String", kx_id2name(id));
    *static_cast<VALUE *>(var) = val;
}

}  // namespace

void init_io_output() {
    VALUE c = kx_cIO;
    static const kx_method_def io_output_methods[] = {
        {"write", KX_METHOD_FUNC(io_write_m), 1},
        {"syswrite", KX_METHOD_FUNC(io_syswrite_m), 1},
        {"write_nonblock", KX_METHOD_FUNC(io_write_nonblock), 1},
        {"puts", KX_METHOD_FUNC(kx_io_puts), -1},
        {"print", KX_METHOD_FUNC(kx_io_print), -1},
        {"printf", KX_METHOD_FUNC(kx_io_printf), -1},
        {"putc", KX_METHOD_FUNC(kx_io_putc), 1},
        {"<<", KX_METHOD_FUNC(kx_io_addstr), 1},
    };
    kx_define_methods(c, io_output_methods, std::size(io_output_methods));

    static const kx_method_def output_functions[] = {
        {"puts", KX_METHOD_FUNC(f_puts), -1},
        {"print", KX_METHOD_FUNC(f_print), -1},
        {"printf", KX_METHOD_FUNC(f_printf), -1},
        {"putc", KX_METHOD_FUNC(f_putc), 1},
        {"p", KX_METHOD_FUNC(f_p), -1},
        {"gets", KX_METHOD_FUNC(f_gets), -1},
        {"open", KX_METHOD_FUNC(f_open), -1},
    };
    kx_define_module_functions(kx_mKernel, output_functions, std::size(output_functions));

    kx_define_variable("$stdin", &kx_stdin);
    kx_define_hooked_variable("$stdout", &kx_stdout, nullptr, set_output);
    kx_define_hooked_variable("$stderr", &kx_stderr, nullptr, set_output);
    kx_define_hooked_variable("$>", &kx_stdout, nullptr, set_output);
    kx_default_rs = kx_str_new_cstr("\n");
    // newline() hands out this one object for every line end and $/ starts as the same object, so
    // a change made in place would alter them all.
    kx_str_freeze(kx_default_rs);
    kx_rs = kx_default_rs;
    kx_output_fs = Qnil;
    kx_define_hooked_variable("$/", &kx_rs, nullptr, set_separator);
    kx_define_hooked_variable("$-0", &kx_rs, nullptr, set_separator);
    kx_define_hooked_variable("$,", &kx_output_fs, nullptr, set_separator);
    kx_define_hooked_variable("$\\", &output_rs, nullptr, set_separator);
}

}  // namespace kx

using namespace kx;

extern "C" {

// Calls the write method by name, so a script's own object or an overriding subclass receives the
// output of the generic writers.
VALUE kx_io_write(VALUE io, VALUE str) { return kx_funcall(io, id_write(), 1, str); }

VALUE kx_io_addstr(VALUE io, VALUE str) {
    kx_io_write(io, str);
    return io;
}

VALUE kx_io_puts(int argc, const VALUE *argv, VALUE out) {
    if (argc == 0) {
        kx_io_write(out, newline());
        return Qnil;
    }
    std::vector<VALUE> open_arrays;
    for (int i = 0; i < argc; ++i) puts_value(out, argv[i], open_arrays);
    return Qnil;
}

VALUE kx_io_print(int argc, const VALUE *argv, VALUE out) {
    VALUE last;
    if (argc == 0) {
        last = kx_lastline_get();
        // With no remembered line nothing is written, not even $\.
        if (NIL_P(last)) return Qnil;
        argc = 1;
        // argv now points at the local variable, which outlives the loop below.
        argv = &last;
    }
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && !NIL_P(kx_output_fs)) kx_io_write(out, kx_output_fs);
        kx_io_write(out, argv[i]);
    }
    if (!NIL_P(output_rs)) kx_io_write(out, output_rs);
    return Qnil;
}

VALUE kx_io_printf(int argc, const VALUE *argv, VALUE out) {
    if (argc == 0) return Qnil;
    kx_io_write(out, kx_str_format(argc - 1, argv + 1, argv[0]));
    return Qnil;
}

VALUE kx_io_putc(VALUE io, VALUE c) {
    VALUE str;
    if (KX_TYPE_P(c, T_STRING)) {
        str = kx_str_substr(c, 0, 1);
    }
    else {
        // Just the low byte is kept: 321 is 256 + 65, so it writes "A". The return value is still
        // the argument as given.
        char byte = static_cast<char>(NUM2LONG(c));
        str = kx_str_new(&byte, 1);
    }
    kx_io_write(io, str);
    return c;
}

}  // extern "C"
