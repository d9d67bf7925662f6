// OpenSSL::Engine: the library's engines, selecting one, the ciphers,
// digests and keys it implements, its control commands and defaults.
#include <openssl/engine.h>

#include <string>

#include "ossl_pkey.h"

namespace {

// Wraps the library's ENGINE handles. Each object holds one structural reference, released by
// ossl_engine_free; by_id also takes a functional reference through ENGINE_init, which finish
// gives back. Callers get engines from by_id or the engines list, since new is undefined. An
// engine then hands out ciphers and digests as ordinary Cipher and Digest objects, loads keys, and
// takes control commands by name.
VALUE cEngine = Qnil, eEngineError = Qnil;

constexpr const char kUninitialised[] = "ENGINE wasn't initialized.";
// The library's control that sets an engine's pass-phrase callback.
constexpr int kSetPasswordCallback = 2;

void ossl_engine_free(void *p) { ENGINE_free(static_cast<ENGINE *>(p)); }

// A new object of klass holding the caller's structural reference.
VALUE engine_wrap(VALUE klass, ENGINE *e) {
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_engine_free);
    DATA_PTR(obj) = e;
    return obj;
}

ENGINE *GetEngine(VALUE obj) { return static_cast<ENGINE *>(ossl_unwrap(obj, kUninitialised)); }

VALUE ossl_engine_alloc(VALUE klass) {
    // Wrapped with null first, so the ENGINE has an owner from the moment it is created.
    VALUE obj = engine_wrap(klass, nullptr);
    if (!(DATA_PTR(obj) = ENGINE_new())) ossl_raise(eEngineError, nullptr);
    return obj;
}

// Without a name it loads the built-in engines. By name it knows only openssl; another name gives
// a warning and nil, not an error, which lets by_id go on to look for an engine the library can
// find by itself.
VALUE ossl_engine_s_load(int argc, const VALUE *argv, VALUE) {
    VALUE name;
    if (kx_scan_args(argc, argv, "01", &name) == 0 || NIL_P(name)) {
        ENGINE_load_builtin_engines();
        return Qtrue;
    }
    kx_string_value(&name);
    if (KSTRING_LEN(name) == 7 && std::string(KSTRING_PTR(name), 7) == "openssl") {
        ENGINE_load_openssl();
        return Qtrue;
    }
    kx_warning("no such builtin loader for `%s'", kx_string_value_cstr(&name));
    return Qnil;
}

VALUE ossl_engine_s_cleanup(VALUE) {
    ENGINE_cleanup();
    return Qnil;
}

VALUE ossl_engine_s_engines(VALUE klass) {
    VALUE ary = kx_ary_new();
    // ENGINE_get_first hands over a reference and each ENGINE_get_next releases the one before, so
    // the finished walk owns none.
    for (ENGINE *e = ENGINE_get_first(); e; e = ENGINE_get_next(e)) {
        // get_next releases the reference it walks from: the object takes its own.
        ENGINE_up_ref(e);
        kx_ary_push(ary, engine_wrap(klass, e));
    }
    return ary;
}

// The block runs between the lookup and ENGINE_init, so it can send control commands that an
// engine needs before it can start.
VALUE ossl_engine_s_by_id(VALUE klass, VALUE id) {
    kx_string_value(&id);
    VALUE argv[] = {id};
    ossl_engine_s_load(1, argv, klass);
    ENGINE *e = ENGINE_by_id(kx_string_value_cstr(&id));
    if (!e) ossl_raise(eEngineError, nullptr);
    // Wrapping at once gives the structural reference an owner before the block or ENGINE_init can
    // fail.
    VALUE obj = engine_wrap(klass, e);
    if (kx_block_given_p()) kx_yield(obj);
    if (!ENGINE_init(e)) ossl_raise(eEngineError, nullptr);
    // An engine need not know this control, so the result is ignored and any reason it leaves in
    // the error queue is cleared.
    ENGINE_ctrl(e, kSetPasswordCallback, 0, nullptr, reinterpret_cast<void (*)()>(ossl_pem_passwd_cb));
    ERR_clear_error();
    return obj;
}

// An engine made by the allocator alone has neither id nor name.
VALUE text_or_nil(const char *text) { return text ? kx_str_new_cstr(text) : Qnil; }
const char *text_or_empty(const char *text) { return text ? text : ""; }

VALUE ossl_engine_get_id(VALUE self) { return text_or_nil(ENGINE_get_id(GetEngine(self))); }
VALUE ossl_engine_get_name(VALUE self) { return text_or_nil(ENGINE_get_name(GetEngine(self))); }

// Gives back a functional reference, as taken by by_id; the structural one stays with the object
// until it is freed.
VALUE ossl_engine_finish(VALUE self) {
    if (!ENGINE_finish(GetEngine(self))) ossl_raise(eEngineError, nullptr);
    return Qnil;
}

// ENGINE_get_cipher looks up by NID, so the name is first resolved in the library's own table. A
// name unknown there raises, and so does a known cipher that the engine does not implement.
VALUE ossl_engine_get_cipher(VALUE self, VALUE name) {
    const char *cname = kx_string_value_cstr(&name);
    const EVP_CIPHER *known = EVP_get_cipherbyname(cname);
    if (!known) ossl_raise(eEngineError, "no such cipher `%s'", cname);
    const EVP_CIPHER *cipher = ENGINE_get_cipher(GetEngine(self), EVP_CIPHER_get_nid(known));
    if (!cipher) ossl_raise(eEngineError, nullptr);
    return ossl_cipher_new(cipher);
}

VALUE ossl_engine_get_digest(VALUE self, VALUE name) {
    const char *dname = kx_string_value_cstr(&name);
    const EVP_MD *known = EVP_get_digestbyname(dname);
    if (!known) ossl_raise(eEngineError, "no such digest `%s'", dname);
    // Goes by NID as well: known supplies only the number, and the implementation used is the
    // engine's.
    const EVP_MD *md = ENGINE_get_digest(GetEngine(self), EVP_MD_get_type(known));
    if (!md) ossl_raise(eEngineError, nullptr);
    return ossl_digest_new(md);
}

const char *optional_cstr(VALUE *v) { return NIL_P(*v) ? nullptr : kx_string_value_cstr(v); }

// One body for both kinds of key: Load is the library's loader, and Private decides whether the
// new object is marked as private. Either argument may be left out or nil and then reaches the
// loader as null.
template <EVP_PKEY *(*Load)(ENGINE *, const char *, UI_METHOD *, void *), bool Private>
VALUE engine_load_key(int argc, const VALUE *argv, VALUE self) {
    VALUE id, data;
    kx_scan_args(argc, argv, "02", &id, &data);
    const char *sid = optional_cstr(&id), *sdata = optional_cstr(&data);
    EVP_PKEY *pkey = Load(GetEngine(self), sid, nullptr, const_cast<char *>(sdata));
    KB_GC_GUARD(id);
    KB_GC_GUARD(data);
    if (!pkey) ossl_raise(eEngineError, nullptr);
    VALUE obj = ossl_pkey_new(pkey);
    if (Private) pkey_mark_private(obj, true);
    return obj;
}

// The flags are a mask of the METHOD_ constants defined in Init_ossl_engine and choose the kinds
// of operation concerned.
VALUE ossl_engine_set_default(VALUE self, VALUE flags) {
    int f = NUM2INT(flags);
    ENGINE_set_default(GetEngine(self), static_cast<unsigned int>(f));
    return Qtrue;
}

VALUE ossl_engine_ctrl_cmd(int argc, const VALUE *argv, VALUE self) {
    VALUE cmd, val;
    ENGINE *e = GetEngine(self);
    kx_scan_args(argc, argv, "11", &cmd, &val);
    const char *scmd = kx_string_value_cstr(&cmd);
    const char *sval = optional_cstr(&val);
    // The final 0 makes the command mandatory, so a name the engine does not know is an error.
    int ok = ENGINE_ctrl_cmd_string(e, scmd, sval, 0);
    KB_GC_GUARD(cmd);
    KB_GC_GUARD(val);
    if (!ok) ossl_raise(eEngineError, nullptr);
    return self;
}

// Compares the whole flag word rather than single bits, so a command with both NUMERIC and STRING
// set gives UNKNOWN.
const char *cmd_flag_name(unsigned int flags) {
    switch (flags) {
    case ENGINE_CMD_FLAG_NUMERIC: return "NUMERIC";
    case ENGINE_CMD_FLAG_STRING: return "STRING";
    case ENGINE_CMD_FLAG_NO_INPUT: return "NO_INPUT";
    case ENGINE_CMD_FLAG_INTERNAL: return "INTERNAL";
    default: return "UNKNOWN";
    }
}

VALUE ossl_engine_get_cmds(VALUE self) {
    VALUE ary = kx_ary_new();
    const ENGINE_CMD_DEFN *defn = ENGINE_get_cmd_defns(GetEngine(self));
    // The table ends at an entry whose command number is 0; an engine without commands has a null
    // table and yields an empty array.
    for (; defn && defn->cmd_num; defn++)
        kx_ary_push(ary, kx_ary_new3(3, text_or_nil(defn->cmd_name), text_or_nil(defn->cmd_desc),
                                     kx_str_new_cstr(cmd_flag_name(defn->cmd_flags))));
    return ary;
}

VALUE ossl_engine_inspect(VALUE self) {
    ENGINE *e = GetEngine(self);
    // A null id or name becomes empty text, because appending a null pointer to a std::string is
    // undefined.
    std::string text = std::string("#<") + kx_obj_classname(self) + " id=\"" + text_or_empty(ENGINE_get_id(e)) +
                       "\" name=\"" + text_or_empty(ENGINE_get_name(e)) + "\">";
    return kx_str_new(text.data(), static_cast<long>(text.size()));
}

}  // namespace

void Init_ossl_engine() {
    kx_global_variable(&cEngine);
    kx_global_variable(&eEngineError);
    cEngine = kx_define_class_under(mOSSL, "Engine", kx_cObject);
    eEngineError = kx_define_class_under(cEngine, "EngineError", eOSSLError);
    kx_define_alloc_func(cEngine, ossl_engine_alloc);
    kx_define_singleton_method(cEngine, "load", KX_METHOD_FUNC(ossl_engine_s_load), -1);
    kx_define_singleton_method(cEngine, "cleanup", KX_METHOD_FUNC(ossl_engine_s_cleanup), 0);
    kx_define_singleton_method(cEngine, "engines", KX_METHOD_FUNC(ossl_engine_s_engines), 0);
    kx_define_singleton_method(cEngine, "by_id", KX_METHOD_FUNC(ossl_engine_s_by_id), 1);
    kx_undef_method(kx_singleton_class(cEngine), "new");
    kx_define_method(cEngine, "id", KX_METHOD_FUNC(ossl_engine_get_id), 0);
    kx_define_method(cEngine, "name", KX_METHOD_FUNC(ossl_engine_get_name), 0);
    kx_define_method(cEngine, "finish", KX_METHOD_FUNC(ossl_engine_finish), 0);
    kx_define_method(cEngine, "cipher", KX_METHOD_FUNC(ossl_engine_get_cipher), 1);
    kx_define_method(cEngine, "digest", KX_METHOD_FUNC(ossl_engine_get_digest), 1);
    kx_define_method(cEngine, "load_private_key",
                     KX_METHOD_FUNC((engine_load_key<ENGINE_load_private_key, true>)), -1);
    kx_define_method(cEngine, "load_public_key", KX_METHOD_FUNC((engine_load_key<ENGINE_load_public_key, false>)),
                     -1);
    kx_define_method(cEngine, "set_default", KX_METHOD_FUNC(ossl_engine_set_default), 1);
    kx_define_method(cEngine, "ctrl_cmd", KX_METHOD_FUNC(ossl_engine_ctrl_cmd), -1);
    kx_define_method(cEngine, "cmds", KX_METHOD_FUNC(ossl_engine_get_cmds), 0);
    kx_define_method(cEngine, "inspect", KX_METHOD_FUNC(ossl_engine_inspect), 0);
    // Bit masks for set_default, which can be combined with a bitwise or.
    kx_define_const(cEngine, "METHOD_RSA", INT2NUM(ENGINE_METHOD_RSA));
    kx_define_const(cEngine, "METHOD_DSA", INT2NUM(ENGINE_METHOD_DSA));
    kx_define_const(cEngine, "METHOD_DH", INT2NUM(ENGINE_METHOD_DH));
    kx_define_const(cEngine, "METHOD_RAND", INT2NUM(ENGINE_METHOD_RAND));
    kx_define_const(cEngine, "METHOD_CIPHERS", INT2NUM(ENGINE_METHOD_CIPHERS));
    kx_define_const(cEngine, "METHOD_DIGESTS", INT2NUM(ENGINE_METHOD_DIGESTS));
    kx_define_const(cEngine, "METHOD_ALL", INT2NUM(ENGINE_METHOD_ALL));
    kx_define_const(cEngine, "METHOD_NONE", INT2NUM(ENGINE_METHOD_NONE));
}
