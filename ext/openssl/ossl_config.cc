// OpenSSL::Config: the library's default configuration file, and the
// parse of a configuration object's text for the extension factory.
#include <openssl/conf.h>

#include <cstring>
#include <memory>

#include "ossl.h"

namespace {

// Turns a configuration object into a parsed CONF by calling its to_s and loading that text, and
// publishes the path of the library's default configuration file as a constant.
VALUE cConfig = Qnil, eConfigError = Qnil;
ID id_to_s;

struct bio_free {
    void operator()(BIO *b) const { BIO_free(b); }
};

}  // namespace

// The caller owns the returned CONF and releases it with NCONF_free.
CONF *GetConfigPtr(VALUE obj) {
    ossl_check_kind(obj, cConfig);
    VALUE text = kx_funcall(obj, id_to_s, 0);
    std::unique_ptr<BIO, bio_free> bio(ossl_obj2bio(text));
    CONF *conf = NCONF_new(nullptr);
    if (!conf) ossl_raise(eConfigError, nullptr);
    // A failure that belongs to no line leaves this at zero or below, and the message then gives
    // no line number.
    long line = -1;
    if (!NCONF_load_bio(conf, bio.get(), &line)) {
        NCONF_free(conf);
        if (line <= 0) ossl_raise(eConfigError, "wrong config format");
        ossl_raise(eConfigError, "error in line %ld", line);
    }
    KB_GC_GUARD(text);
    return conf;
}

void Init_ossl_config() {
    kx_global_variable(&cConfig);
    kx_global_variable(&eConfigError);
    id_to_s = kx_intern("to_s");
    eConfigError = kx_define_class_under(mOSSL, "ConfigError", eOSSLError);
    cConfig = kx_define_class_under(mOSSL, "Config", kx_cObject);
    char *path = CONF_get1_default_config_file();
    if (!path) ossl_raise(eConfigError, nullptr);
    kx_define_const(cConfig, "DEFAULT_CONFIG_FILE", ossl_buf2str(path, static_cast<int>(std::strlen(path))));
}
