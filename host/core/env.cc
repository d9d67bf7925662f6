// ENV: the process environment as a Hash-like object.  It reads and
// writes the C library's environment, so that getenv in native code and
// spawned children see the changes.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core_internal.h"

// Backs the ENV object with the C library's environment and keeps no copy of its own, so each call
// sees the current state. Names and values from scripts pass through env_name and env_value, which
// refuse what a C string cannot hold, and values come back as frozen strings. Listing methods such
// as keys and each work on an array that env_pairs builds first. init_env ties it together and
// needs Enumerable to exist already.
extern char **environ;

namespace {

using namespace kx;

VALUE env_obj;

// The C library would stop at a NUL and act on a shorter name: "A\0B" would mean "A". StringValue
// may replace its argument, so it works on a local copy of the handle and callers can still yield
// the name they were given.
std::string env_name(VALUE name) {
    VALUE s = name;
    StringValue(s);
    if (std::memchr(KSTRING_PTR(s), '\0', static_cast<size_t>(KSTRING_LEN(s))))
        kx_raise(kx_eArgError, "bad environment variable name");
    return std::string(KSTRING_PTR(s), static_cast<size_t>(KSTRING_LEN(s)));
}

std::string env_value(VALUE val) {
    VALUE s = val;
    StringValue(s);
    if (std::memchr(KSTRING_PTR(s), '\0', static_cast<size_t>(KSTRING_LEN(s))))
        kx_raise(kx_eArgError, "bad environment variable value");
    return std::string(KSTRING_PTR(s), static_cast<size_t>(KSTRING_LEN(s)));
}

// Frozen because editing the string would not change the environment; a script has to assign
// through []= instead.
VALUE env_str(const char *s) {
    VALUE str = kx_external_str_new(s, static_cast<long>(std::strlen(s)));
    kx_obj_freeze(str);
    return str;
}

// A variable set to the empty string gives "", not nil, so env_key_p reports it as present.
VALUE env_lookup(VALUE name) {
    const char *v = getenv(env_name(name).c_str());
    return v ? env_str(v) : Qnil;
}

VALUE env_aref(VALUE, VALUE name) { return env_lookup(name); }

VALUE env_delete_name(const std::string &name) {
    const char *v = getenv(name.c_str());
    if (!v) return Qnil;
    // The old value must be taken before unsetenv, after which v may no longer be valid.
    VALUE old = env_str(v);
    if (unsetenv(name.c_str()) != 0) kx_sys_fail(("unsetenv(" + name + ")").c_str());
    return old;
}

VALUE env_aset(VALUE, VALUE name, VALUE val) {
    // The name is copied out before the value is converted, since that conversion can run script
    // code.
    std::string n = env_name(name);
    if (NIL_P(val)) {
        env_delete_name(n);
        return Qnil;
    }
    std::string v = env_value(val);
    // With the name "A=B" and the value "C", the entry would read "A=B=C" and come back as A with
    // the value "B=C". No system call has failed at this point, so errno is set by hand for
    // kx_sys_fail to report.
    if (n.empty() || n.find('=') != std::string::npos) {
        errno = EINVAL;
        kx_sys_fail(("setenv(" + n + ")").c_str());
    }
    if (setenv(n.c_str(), v.c_str(), 1) != 0) kx_sys_fail(("setenv(" + n + ")").c_str());
    return val;
}

// fetch(name [, default]) { |name| ... }
VALUE env_fetch(int argc, const VALUE *argv, VALUE) {
    VALUE name, dflt;
    kx_scan_args(argc, argv, "11", &name, &dflt);
    VALUE v = env_lookup(name);
    // A block takes precedence over a default. The default is recognised by argc rather than by
    // its value, so an explicit nil is returned instead of raising KeyError.
    if (!NIL_P(v)) return v;
    if (kx_block_given_p()) return kx_yield(name);
    if (argc == 2) return dflt;
    kx_raise(kx_eKeyError, "key not found: %+li", name);
}

VALUE env_delete(VALUE, VALUE name) {
    VALUE old = env_delete_name(env_name(name));
    // The block runs only when the name was not set, and its result is then returned.
    if (NIL_P(old) && kx_block_given_p()) return kx_yield(name);
    return old;
}

VALUE env_key_p(VALUE, VALUE name) { return NIL_P(env_lookup(name)) ? Qfalse : Qtrue; }

// [name, value] of every entry, in the environment's order.
VALUE env_pairs() {
    VALUE pairs = kx_ary_new();
    for (char **p = environ; *p; ++p) {
        // Splits at the first '=', so "OPTS=a=b" gives "OPTS" and "a=b".
        const char *eq = std::strchr(*p, '=');
        if (!eq) continue;
        kx_ary_push(pairs, kx_assoc_new(kx_external_str_new(*p, eq - *p), env_str(eq + 1)));
    }
    return pairs;
}

VALUE env_column(int index) {
    VALUE pairs = env_pairs();
    VALUE out = kx_ary_new();
    for (long i = 0; i < KARRAY_LEN(pairs); ++i) kx_ary_push(out, KARRAY_PTR(KARRAY_PTR(pairs)[i])[index]);
    return out;
}

VALUE env_keys(VALUE) { return env_column(0); }
VALUE env_values(VALUE) { return env_column(1); }

VALUE env_to_h(VALUE) {
    VALUE pairs = env_pairs();
    VALUE h = kx_hash_new();
    for (long i = 0; i < KARRAY_LEN(pairs); ++i) {
        VALUE pair = KARRAY_PTR(pairs)[i];
        kx_hash_aset(h, KARRAY_PTR(pair)[0], KARRAY_PTR(pair)[1]);
    }
    return h;
}

VALUE env_each(VALUE self) {
    KX_RETURN_ENUMERATOR(self, 0, nullptr);
    // The block may change ENV, which can move or rewrite the environ array; walking the finished
    // list of pairs keeps the loop valid.
    VALUE pairs = env_pairs();
    for (long i = 0; i < KARRAY_LEN(pairs); ++i) kx_yield(KARRAY_PTR(pairs)[i]);
    return self;
}

VALUE env_size(VALUE) {
    long n = 0;
    for (char **p = environ; *p; ++p) ++n;
    return LONG2NUM(n);
}

VALUE env_empty_p(VALUE) { return environ[0] ? Qfalse : Qtrue; }
VALUE env_inspect(VALUE self) { return kx_inspect(env_to_h(self)); }
VALUE env_to_s(VALUE) { return kx_usascii_str_new_cstr("ENV"); }

}  // namespace

namespace kx {

void init_env() {
    env_obj = kx_obj_alloc(kx_cObject);
    kx_gc_register_mark_object(env_obj);
    kx_include_module(kx_singleton_class(env_obj), kx_mEnumerable);
    // These sit on the singleton class itself, which is searched before Enumerable, so include?
    // and member? here win over Enumerable's and test names. Enumerable's other methods build on
    // each.
    static const kx_method_def env_methods[] = {
        {"[]", KX_METHOD_FUNC(env_aref), 1},
        {"[]=", KX_METHOD_FUNC(env_aset), 2},
        {"store", KX_METHOD_FUNC(env_aset), 2},
        {"fetch", KX_METHOD_FUNC(env_fetch), -1},
        {"delete", KX_METHOD_FUNC(env_delete), 1},
        {"key?", KX_METHOD_FUNC(env_key_p), 1},
        {"has_key?", KX_METHOD_FUNC(env_key_p), 1},
        {"include?", KX_METHOD_FUNC(env_key_p), 1},
        {"member?", KX_METHOD_FUNC(env_key_p), 1},
        {"keys", KX_METHOD_FUNC(env_keys), 0},
        {"values", KX_METHOD_FUNC(env_values), 0},
        {"to_h", KX_METHOD_FUNC(env_to_h), 0},
        {"to_hash", KX_METHOD_FUNC(env_to_h), 0},
        {"each", KX_METHOD_FUNC(env_each), 0},
        {"each_pair", KX_METHOD_FUNC(env_each), 0},
        {"size", KX_METHOD_FUNC(env_size), 0},
        {"length", KX_METHOD_FUNC(env_size), 0},
        {"empty?", KX_METHOD_FUNC(env_empty_p), 0},
        {"inspect", KX_METHOD_FUNC(env_inspect), 0},
        {"to_s", KX_METHOD_FUNC(env_to_s), 0},
    };
    kx_define_singleton_methods(env_obj, env_methods, std::size(env_methods));
    kx_define_global_const("ENV", env_obj);
}

}  // namespace kx
