// Whole-file calls on paths: IO.read, binread, readlines, foreach, write,
// binwrite, and IO.copy_stream between IOs and paths.
#include <cerrno>

#include "io/io_internal.h"

namespace kx {

namespace {

// Each path call opens a file, does one job on it and closes it again; a separate loop copies
// between two streams. The path calls share one route: take_opts strips the options, the arguments
// are checked, open_path makes the File, and with_open runs a body function under kx_ensure. A
// body receives a single VALUE, so the file and its arguments travel in an Array with the file at
// index 0. Copying uses a six-slot Array instead, and closes just the streams it opened itself.
ID id(const char *name) { return kx_intern(name); }

// A trailing options Hash, taken off the arguments.
VALUE take_opts(int &argc, const VALUE *argv) {
    // argc is a reference, so the caller's count shrinks too: with three arguments ending in a
    // Hash, argv[2] is returned and argc becomes 2.
    if (argc > 0 && KX_TYPE_P(argv[argc - 1], T_HASH)) return argv[--argc];
    return Qnil;
}

// File.new(path, mode, opts) where opts' mode: overrides dflt.
VALUE open_path(VALUE path, VALUE dflt, VALUE opts) {
    VALUE mode = NIL_P(opts) ? Qnil : kx_hash_lookup(opts, ID2SYM(id("mode")));
    // An explicit mode: nil counts as no mode given.
    if (NIL_P(mode)) mode = dflt;
    VALUE args[] = {io_path_arg(path), mode, opts};
    return kx_class_new_instance(NIL_P(opts) ? 2 : 3, args, kx_cFile);
}

// fn(args) with args[0] an open file that is closed however fn ends.
VALUE with_open(VALUE args, VALUE (*fn)(VALUE)) {
    struct Close {
        static VALUE run(VALUE a) { return io_close_if_open(KARRAY_PTR(a)[0]); }
    };
    return kx_ensure(fn, args, Close::run, args);
}

VALUE read_body(VALUE a) {
    VALUE file = KARRAY_PTR(a)[0], len = KARRAY_PTR(a)[1], off = KARRAY_PTR(a)[2];
    if (!NIL_P(off)) kx_funcall(file, id("seek"), 1, off);
    return NIL_P(len) ? kx_funcall(file, id("read"), 0) : kx_funcall(file, id("read"), 1, len);
}

VALUE read_path(int argc, const VALUE *argv, const char *mode) {
    VALUE opts = take_opts(argc, argv);
    VALUE path, len, off;
    kx_scan_args(argc, argv, "12", &path, &len, &off);
    // The range checks come before open_path, so a bad length or offset raises without a file
    // having been opened or created.
    if (!NIL_P(len) && NUM2LONG(len) < 0) kx_raise(kx_eArgError, "negative length %ld given", NUM2LONG(len));
    if (!NIL_P(off) && NUM2LONG(off) < 0) kx_raise(kx_eArgError, "negative offset %ld given", NUM2LONG(off));
    VALUE file = open_path(path, kx_str_new_cstr(mode), opts);
    VALUE a[] = {file, len, off};
    return with_open(kx_ary_new_from_values(3, a), read_body);
}

VALUE io_s_read(int argc, const VALUE *argv, VALUE) { return read_path(argc, argv, "r"); }
VALUE io_s_binread(int argc, const VALUE *argv, VALUE) { return read_path(argc, argv, "rb"); }

// a: [file, *line arguments]
VALUE readlines_body(VALUE a) {
    // Slot 0 is the file, so [file, sep, limit] passes two arguments starting at index 1.
    return kx_funcall2(KARRAY_PTR(a)[0], id("readlines"), static_cast<int>(KARRAY_LEN(a) - 1), KARRAY_PTR(a) + 1);
}

VALUE foreach_body(VALUE a) {
    static ID gets = kx_intern("gets");
    auto n = static_cast<int>(KARRAY_LEN(a) - 1);
    VALUE sep;
    long limit;
    // Parsed here just to check the limit before looping, since the loop ends only when gets
    // returns nil. Each gets receives the original arguments, not sep and limit.
    io_line_args(n, KARRAY_PTR(a) + 1, &sep, &limit);
    io_check_loop_limit(limit, "foreach");
    for (VALUE line; !NIL_P(line = kx_funcall2(KARRAY_PTR(a)[0], gets, n, KARRAY_PTR(a) + 1));) kx_yield(line);
    return Qnil;
}

// body([file, *line arguments]) over the path argv[0] opened for reading.
VALUE over_lines(int argc, const VALUE *argv, VALUE (*body)(VALUE)) {
    VALUE opts = take_opts(argc, argv);
    // Counted after the options are gone, and before argv[0] is read below.
    if (argc < 1 || argc > 3) kx_error_arity(argc, 1, 3);
    VALUE file = open_path(argv[0], kx_str_new_cstr("r"), opts);
    VALUE a = kx_ary_new_from_values(1, &file);
    for (int i = 1; i < argc; ++i) kx_ary_push(a, argv[i]);
    return with_open(a, body);
}

VALUE io_s_readlines(int argc, const VALUE *argv, VALUE) { return over_lines(argc, argv, readlines_body); }

VALUE io_s_foreach(int argc, const VALUE *argv, VALUE klass) {
    // Without a block no file is opened: foreach("f", 10) becomes enum_for(:foreach, "f", 10) on
    // the receiver.
    if (!kx_block_given_p()) {
        CallValues args;
        args.push_back(ID2SYM(id("foreach")));
        args.append(argv, static_cast<size_t>(argc));
        return kx_funcall2(klass, id("enum_for"), args.size(), args.data());
    }
    over_lines(argc, argv, foreach_body);
    return Qnil;
}

VALUE write_body(VALUE a) {
    VALUE file = KARRAY_PTR(a)[0], str = KARRAY_PTR(a)[1], off = KARRAY_PTR(a)[2];
    if (!NIL_P(off)) kx_funcall(file, id("seek"), 1, off);
    return kx_funcall(file, id("write"), 1, str);
}

// Writing at an offset keeps what the file holds around the new bytes.
VALUE write_path(int argc, const VALUE *argv, bool binary) {
    VALUE opts = take_opts(argc, argv);
    VALUE path, str, off;
    kx_scan_args(argc, argv, "21", &path, &str, &off);
    if (!NIL_P(off) && NUM2LONG(off) < 0) kx_raise(kx_eArgError, "negative offset %ld given", NUM2LONG(off));
    // Mode "w" would truncate the file, so a write at an offset opens with integer flags that ask
    // only for writing and creation.
    VALUE mode = NIL_P(off) ? kx_str_new_cstr(binary ? "wb" : "w")
                            : INT2FIX(io_fmode_oflags(KX_IO_WRITABLE | KX_IO_CREATE));
    VALUE file = open_path(path, mode, opts);
    // The integer flags used with an offset carry no "b", so binary mode is set on the open file
    // for both cases.
    if (binary) kx_io_ascii8bit_binmode(file);
    VALUE a[] = {file, str, off};
    return with_open(kx_ary_new_from_values(3, a), write_body);
}

VALUE io_s_write(int argc, const VALUE *argv, VALUE) { return write_path(argc, argv, false); }
VALUE io_s_binwrite(int argc, const VALUE *argv, VALUE) { return write_path(argc, argv, true); }

// ---- copy_stream ------------------------------------------------------------

constexpr long kCopyChunk = 16384;

// a: [src, dst, length, src offset, src opened here, dst opened here]
VALUE copy_body(VALUE a) {
    VALUE src = KARRAY_PTR(a)[0], dst = KARRAY_PTR(a)[1], length = KARRAY_PTR(a)[2], offset = KARRAY_PTR(a)[3];
    VALUE saved_pos = Qnil;
    if (!NIL_P(offset)) {
        // Only a copy with an explicit offset puts the source position back afterwards; otherwise
        // the source stays where reading stopped.
        saved_pos = kx_funcall(src, id("pos"), 0);
        kx_funcall(src, id("seek"), 1, offset);
    }
    // -1 stands for no limit, while a length of 0 skips the loop and returns 0.
    long left = NIL_P(length) ? -1 : NUM2LONG(length);
    long copied = 0;
    static ID read_id = kx_intern("read");
    while (left != 0) {
        // A length of 40000 asks for 16384, 16384 and then 7232 bytes, if each read is filled.
        VALUE n = LONG2NUM(left < 0 || left > kCopyChunk ? kCopyChunk : left);
        VALUE chunk = kx_funcall(src, read_id, 1, n);
        // An empty chunk must end the loop as nil does, because it would never reduce left.
        if (NIL_P(chunk) || KSTRING_LEN(StringValue(chunk)) == 0) break;
        kx_io_write(dst, chunk);
        copied += KSTRING_LEN(chunk);
        // Subtracts what was really read, so a short read is made up by later rounds; the
        // unlimited -1 is left alone.
        if (left > 0) left -= KSTRING_LEN(chunk);
    }
    if (!NIL_P(saved_pos)) kx_funcall(src, id("pos="), 1, saved_pos);
    if (KX_TYPE_P(dst, T_FILE)) kx_io_flush(dst);
    return LONG2NUM(copied);
}

VALUE copy_close(VALUE a) {
    // Slots 4 and 5 hold nil for a stream the caller passed in, which therefore stays open.
    for (long i = 4; i < 6; ++i)
        if (KX_TYPE_P(KARRAY_PTR(a)[i], T_FILE)) io_close_if_open(KARRAY_PTR(a)[i]);
    return Qnil;
}

// A stream argument: an object that reads or writes, else a path to open.
VALUE stream_arg(VALUE obj, const char *meth, const char *mode, VALUE *opened) {
    *opened = Qnil;
    // A String is taken as a path before its methods are considered.
    if (!KX_TYPE_P(obj, T_STRING) && kx_respond_to(obj, id(meth))) return obj;
    return *opened = open_path(obj, kx_str_new_cstr(mode), Qnil);
}

VALUE io_s_copy_stream(int argc, const VALUE *argv, VALUE) {
    VALUE src, dst, length, offset;
    kx_scan_args(argc, argv, "22", &src, &dst, &length, &offset);
    if (!NIL_P(length) && NUM2LONG(length) < 0) kx_raise(kx_eArgError, "negative copy length");
    // The push order must match the indexes copy_body and copy_close use; slots 1 and 5 stay nil
    // until Open::run fills them.
    VALUE a = kx_ary_new_from_values(0, nullptr);
    VALUE src_opened;
    kx_ary_push(a, stream_arg(src, "read", "rb", &src_opened));
    kx_ary_push(a, Qnil);
    kx_ary_push(a, length);
    kx_ary_push(a, offset);
    kx_ary_push(a, src_opened);
    kx_ary_push(a, Qnil);
    // The destination opens only once the source did, and closes with it.
    struct Open {
        static VALUE run(VALUE pair) {
            VALUE opened;
            VALUE args = KARRAY_PTR(pair)[0];
            KARRAY_PTR(args)[1] = stream_arg(KARRAY_PTR(pair)[1], "write", "wb", &opened);
            KARRAY_PTR(args)[5] = opened;
            return copy_body(args);
        }
    };
    // The body takes one VALUE, so the Array and the unopened destination go in as a pair.
    return kx_ensure(Open::run, kx_assoc_new(a, dst), copy_close, a);
}

}  // namespace

void init_io_whole_files() {
    // An argument count of -1 registers functions taking argc and argv.
    static const kx_method_def io_singleton_methods[] = {
        {"read", KX_METHOD_FUNC(io_s_read), -1},
        {"binread", KX_METHOD_FUNC(io_s_binread), -1},
        {"readlines", KX_METHOD_FUNC(io_s_readlines), -1},
        {"foreach", KX_METHOD_FUNC(io_s_foreach), -1},
        {"write", KX_METHOD_FUNC(io_s_write), -1},
        {"binwrite", KX_METHOD_FUNC(io_s_binwrite), -1},
        {"copy_stream", KX_METHOD_FUNC(io_s_copy_stream), -1},
    };
    kx_define_singleton_methods(kx_cIO, io_singleton_methods, std::size(io_singleton_methods));
}

}  // namespace kx
