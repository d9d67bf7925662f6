// Pathname: construction with its null-byte check, comparison with the
// slash ordered first, extension replacement, taint and freeze carried to
// the path String, and unlinking a file or a directory.
#include <cstring>
#include <iterator>

#include "pathname.h"

namespace pathname {

// Keeps a path as one String in the @path instance variable and registers the methods that work on
// it. Construction stores a private copy of the checked text, and the methods then fetch it
// through path_of, so an object whose slot was never filled raises instead of being read as text.
// Operations that derive a new path hand their text to wrap, which goes through the class's
// constructor again. Init_pathname has to run first, since it interns the ids and creates the
// class used here.
VALUE cPathname;

namespace {

ID id_at_path, id_to_path, id_sub, id_unlink;

}  // namespace

VALUE path_of(VALUE self) {
    VALUE path = kx_ivar_get(self, id_at_path);
    // Covers an object whose initialize never ran or whose @path was replaced; without the check,
    // the KSTRING macros in the callers would read a non-String as a String.
    if (!KX_TYPE_P(path, T_STRING)) kx_raise(kx_eTypeError, "unexpected @path");
    return path;
}

VALUE wrap(VALUE self, VALUE value) {
    // An instance passes on its own class, so sub or sub_ext on a subclass yields that subclass
    // again.
    VALUE klass = KX_TYPE_P(self, T_CLASS) ? self : kx_obj_class(self);
    return kx_class_new_instance(1, &value, klass);
}

namespace {

VALUE path_initialize(VALUE self, VALUE arg) {
    VALUE str = arg;
    if (!KX_TYPE_P(arg, T_STRING)) {
        // to_path is tried before the implicit String conversion, and Qundef means the object has
        // no such method. Its answer still goes through kx_string_value, because to_path may
        // return something that is not a String.
        VALUE converted = kx_check_funcall(arg, id_to_path, 0, nullptr);
        if (converted != Qundef) str = converted;
        str = kx_string_value(&str);
    }
    // The scan uses the counted length, as a String may hold zero bytes while C path calls stop at
    // the first: "a\0b" has length 3 but would name the file "a".
    if (std::memchr(KSTRING_PTR(str), '\0', (size_t)KSTRING_LEN(str)))
        kx_raise(kx_eArgError, "pathname contains null byte");
    // With its own copy the object does not change when the caller later modifies the String
    // passed in.
    VALUE copy = kx_obj_dup(str);
    kx_ivar_set(self, id_at_path, copy);
    OBJ_INFECT(self, str);
    return self;
}

VALUE path_freeze(VALUE self) {
    kx_call_super(0, nullptr);
    // The String is a separate object, so freezing the Pathname alone would still let the text be
    // changed in place.
    kx_str_freeze(path_of(self));
    return self;
}

VALUE path_taint(VALUE self) {
    kx_call_super(0, nullptr);
    kx_obj_taint(path_of(self));
    return self;
}

VALUE path_untaint(VALUE self) {
    kx_call_super(0, nullptr);
    kx_obj_untaint(path_of(self));
    return self;
}

VALUE path_eq(VALUE self, VALUE other) {
    if (!KTEST(kx_obj_is_kind_of(other, cPathname))) return Qfalse;
    // Also registered as eql?, which has to agree with path_hash: both delegate to the path
    // String. The text is not normalised, so "a" and "a/" differ.
    return kx_str_equal(path_of(self), path_of(other));
}

// The slash sorts below every other byte, so a directory's entries follow
// it directly ("a/b" before "a-b" and "a.b").
VALUE path_cmp(VALUE self, VALUE other) {
    if (!KTEST(kx_obj_is_kind_of(other, cPathname))) return Qnil;
    VALUE a = path_of(self), b = path_of(other);
    // Read as unsigned, bytes from 0x80 up sort above ASCII; as signed chars they could turn
    // negative and fall below the slash.
    auto *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(a));
    auto *q = reinterpret_cast<const unsigned char *>(KSTRING_PTR(b));
    long la = KSTRING_LEN(a), lb = KSTRING_LEN(b);
    for (long i = 0; i < la && i < lb; ++i) {
        // For "a/b" against "a-b", index 1 compares 0 with 45 and gives -1, where the plain bytes
        // 47 and 45 would give 1.
        int c1 = p[i] == '/' ? 0 : p[i], c2 = q[i] == '/' ? 0 : q[i];
        if (c1 != c2) return INT2FIX(c1 < c2 ? -1 : 1);
    }
    // Reached when one path is a prefix of the other or both are equal, so the shorter comes
    // first: "a" before "a/b".
    return INT2FIX(la < lb ? -1 : la > lb ? 1 : 0);
}

VALUE path_hash(VALUE self) { return LONG2FIX((SIGNED_VALUE)kx_str_hash(path_of(self)) >> 1); }

VALUE path_to_s(VALUE self) { return kx_obj_dup(path_of(self)); }

VALUE path_inspect(VALUE self) {
    VALUE path = path_of(self);
    return kx_sprintf("#<%s:%.*s>", kx_obj_classname(self), (int)KSTRING_LEN(path), KSTRING_PTR(path));
}

VALUE path_sub(int argc, const VALUE *argv, VALUE self) {
    VALUE path = path_of(self);
    VALUE result = kx_block_given_p() ? kx_block_call(path, id_sub, argc, argv, nullptr, Qnil)
                                      : kx_funcall2(path, id_sub, argc, argv);
    return wrap(self, result);
}

// The extension goes, a lone trailing dot stays; repl follows.
VALUE path_sub_ext(VALUE self, VALUE repl) {
    StringValue(repl);
    VALUE path = path_of(self);
    long len = KSTRING_LEN(path);
    const char *dot = kestrin_enc_find_extname(KSTRING_PTR(path), &len, kx_enc_get(path));
    // With no extension the whole text is kept. For "a/b.rb" the dot is at 3 and len is 3, so the
    // cut is 3 and a repl of ".o" gives "a/b.o". For "a." the dot is at 1 and len is 1, so the cut
    // is 2 and the dot survives.
    long cut = !dot ? KSTRING_LEN(path) : len <= 1 ? dot - KSTRING_PTR(path) + len : dot - KSTRING_PTR(path);
    VALUE str = kx_str_subseq(path, 0, cut);
    kx_str_append(str, repl);
    OBJ_INFECT(str, path);
    return wrap(self, str);
}

VALUE unlink_dir(VALUE path) { return kx_funcall(kx_cDir, id_unlink, 1, path); }
VALUE unlink_file(VALUE path, VALUE) { return kx_funcall(kx_cFile, id_unlink, 1, path); }

VALUE path_unlink(VALUE self) {
    VALUE path = path_of(self);
    VALUE enotdir = kx_const_get_at(kx_mErrno, kx_intern("ENOTDIR"));
    // Directory removal is tried first and ENOTDIR alone leads to the file removal; another error,
    // such as a directory that is not empty, reaches the caller.
    return kx_rescue2(unlink_dir, path, unlink_file, path, enotdir, (VALUE)0);
}

VALUE f_pathname(VALUE, VALUE arg) { return kx_class_new_instance(1, &arg, cPathname); }

}  // namespace
}  // namespace pathname

using namespace pathname;

extern "C" KX_EXPORT void Init_pathname(void) {
    id_at_path = kx_intern("@path");
    id_to_path = kx_intern("to_path");
    id_sub = kx_intern("sub");
    id_unlink = kx_intern("unlink");
    cPathname = kx_define_class("Pathname", kx_cObject);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(path_initialize), 1},
        {"freeze", KX_METHOD_FUNC(path_freeze), 0},
        {"taint", KX_METHOD_FUNC(path_taint), 0},
        {"untaint", KX_METHOD_FUNC(path_untaint), 0},
        {"==", KX_METHOD_FUNC(path_eq), 1},
        {"===", KX_METHOD_FUNC(path_eq), 1},
        {"eql?", KX_METHOD_FUNC(path_eq), 1},
        {"<=>", KX_METHOD_FUNC(path_cmp), 1},
        {"hash", KX_METHOD_FUNC(path_hash), 0},
        {"to_s", KX_METHOD_FUNC(path_to_s), 0},
        {"to_path", KX_METHOD_FUNC(path_to_s), 0},
        {"inspect", KX_METHOD_FUNC(path_inspect), 0},
        {"sub", KX_METHOD_FUNC(path_sub), -1},
        {"sub_ext", KX_METHOD_FUNC(path_sub_ext), 1},
        {"unlink", KX_METHOD_FUNC(path_unlink), 0},
        {"delete", KX_METHOD_FUNC(path_unlink), 0},
    };
    kx_define_methods(cPathname, methods, std::size(methods));
    kx_undef_method(cPathname, "=~");
    kx_define_global_function("Pathname", KX_METHOD_FUNC(f_pathname), 1);
    init_forwarding();
    init_path_ops();
}
