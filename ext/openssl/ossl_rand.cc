// OpenSSL::Random: the library's random generator, its seeding and seed
// files.  The library is built without entropy-daemon support, so the two
// daemon functions check their arguments and then refuse.
#include <openssl/rand.h>

#include "ossl.h"

namespace {

VALUE mRandom = Qnil, eRandomError = Qnil;

// A file name argument, checked before the library touches the file.
const char *file_name(VALUE *filename) {
    kx_string_value(filename);
    kx_check_safe_obj(*filename);
    return kx_string_value_cstr(filename);
}

VALUE ossl_rand_seed(VALUE, VALUE str) {
    kx_string_value(&str);
    RAND_seed(KSTRING_PTR(str), static_cast<int>(KSTRING_LEN(str)));
    return str;
}

VALUE ossl_rand_add(VALUE self, VALUE str, VALUE entropy) {
    kx_string_value(&str);
    RAND_add(KSTRING_PTR(str), static_cast<int>(KSTRING_LEN(str)), NUM2DBL(entropy));
    return self;
}

VALUE ossl_rand_load_file(VALUE, VALUE filename) {
    // The library reports a file it cannot read as -1, one it reads nothing from as 0.
    if (RAND_load_file(file_name(&filename), -1) <= 0) ossl_raise(eRandomError, nullptr);
    return Qtrue;
}

VALUE ossl_rand_write_file(VALUE, VALUE filename) {
    if (RAND_write_file(file_name(&filename)) == -1) ossl_raise(eRandomError, nullptr);
    return Qtrue;
}

template <int (*Fill)(unsigned char *, int)>
VALUE rand_bytes(VALUE, VALUE len) {
    int n = NUM2INT(len);
    VALUE str = kx_str_new(nullptr, n);
    if (Fill(reinterpret_cast<unsigned char *>(KSTRING_PTR(str)), n) < 1) ossl_raise(eRandomError, nullptr);
    return str;
}

[[noreturn]] void no_egd() { ossl_raise(eRandomError, "EGD is not supported by this library build"); }

VALUE ossl_rand_egd(VALUE, VALUE filename) {
    file_name(&filename);
    no_egd();
}

VALUE ossl_rand_egd_bytes(VALUE, VALUE filename, VALUE len) {
    (void)NUM2INT(len);
    file_name(&filename);
    no_egd();
}

VALUE ossl_rand_status(VALUE) { return RAND_status() ? Qtrue : Qfalse; }

void define_function(const char *name, kx_method_func_t func, int arity) {
    kx_define_method(mRandom, name, func, arity);
    kx_define_singleton_method(mRandom, name, func, arity);
}

}  // namespace

void Init_ossl_rand() {
    kx_global_variable(&mRandom);
    kx_global_variable(&eRandomError);
    mRandom = kx_define_module_under(mOSSL, "Random");
    eRandomError = kx_define_class_under(mRandom, "RandomError", eOSSLError);
    define_function("seed", KX_METHOD_FUNC(ossl_rand_seed), 1);
    define_function("random_add", KX_METHOD_FUNC(ossl_rand_add), 2);
    define_function("load_random_file", KX_METHOD_FUNC(ossl_rand_load_file), 1);
    define_function("write_random_file", KX_METHOD_FUNC(ossl_rand_write_file), 1);
    define_function("random_bytes", KX_METHOD_FUNC(rand_bytes<RAND_bytes>), 1);
    define_function("pseudo_bytes", KX_METHOD_FUNC(rand_bytes<RAND_pseudo_bytes>), 1);
    define_function("egd", KX_METHOD_FUNC(ossl_rand_egd), 1);
    define_function("egd_bytes", KX_METHOD_FUNC(ossl_rand_egd_bytes), 2);
    define_function("status?", KX_METHOD_FUNC(ossl_rand_status), 0);
}
