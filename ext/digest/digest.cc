// digest: the generic half of every message digest.  Digest::Instance
// derives the user-facing operations from three primitives (update, finish,
// reset) reached only by dispatch, so subclasses' own definitions win;
// Digest::Base performs the primitives with an algorithm's record.
#include <cstddef>
#include <cstring>
#include <string>

#include "digest.h"

namespace {

VALUE mDigest, mDigest_Instance, cDigest_Class, cDigest_Base;
ID id_reset, id_update, id_finish, id_digest, id_hexdigest, id_digest_length, id_metadata, id_initialize;

// Class names for messages, copied out of the collector's reach; anonymous
// classes give their inspect text.
std::string class_name_of(VALUE obj) {
    VALUE name = kx_class_name(kx_obj_class(obj));
    return std::string(KSTRING_PTR(name), (size_t)KSTRING_LEN(name));
}

// Writes the 2 * len lowercase hexadecimal digits of p to q.
void hexencode_into(const unsigned char *p, long len, char *q) {
    static const char hex[] = "0123456789abcdef";
    for (long i = 0; i < len; i++) {
        *q++ = hex[p[i] >> 4];
        *q++ = hex[p[i] & 0x0f];
    }
}

VALUE hexencode_str_new(VALUE str) {
    kx_string_value(&str);
    long len = KSTRING_LEN(str);
    if (len > 0x3FFFFFFF) kx_raise(kx_eRuntimeError, "digest string too long");
    VALUE out = kx_usascii_str_new(nullptr, len * 2);
    hexencode_into(reinterpret_cast<const unsigned char *>(KSTRING_PTR(str)), len, KSTRING_PTR(out));
    return out;
}

VALUE digest_s_hexencode(VALUE, VALUE str) { return hexencode_str_new(str); }

[[noreturn]] void instance_method_unimpl(VALUE self, const char *method) {
    kx_raise(kx_eRuntimeError, "%s does not implement %s()", class_name_of(self).c_str(), method);
}

// ---- Digest::Instance -------------------------------------------------------

VALUE instance_update(VALUE self, VALUE) { instance_method_unimpl(self, "update"); }
VALUE instance_finish(VALUE self) { instance_method_unimpl(self, "finish"); }
VALUE instance_reset(VALUE self) { instance_method_unimpl(self, "reset"); }
VALUE instance_block_length(VALUE self) { instance_method_unimpl(self, "block_length"); }

VALUE instance_new(VALUE self) {
    VALUE clone = kx_obj_clone(self);
    kx_funcall(clone, id_reset, 0);
    return clone;
}

// Without an argument, finishes a clone so the receiver keeps its state;
// with one, digests exactly that value and leaves the receiver reset.
VALUE instance_digest(int argc, const VALUE *argv, VALUE self) {
    VALUE str;
    if (kx_scan_args(argc, argv, "01", &str) > 0) {
        kx_funcall(self, id_reset, 0);
        kx_funcall(self, id_update, 1, str);
        VALUE value = kx_funcall(self, id_finish, 0);
        kx_funcall(self, id_reset, 0);
        return value;
    }
    VALUE clone = kx_obj_clone(self);
    return kx_funcall(clone, id_finish, 0);
}

VALUE instance_digest_bang(VALUE self) {
    VALUE value = kx_funcall(self, id_finish, 0);
    kx_funcall(self, id_reset, 0);
    return value;
}

VALUE instance_hexdigest(int argc, const VALUE *argv, VALUE self) {
    return hexencode_str_new(instance_digest(argc, argv, self));
}

VALUE instance_hexdigest_bang(VALUE self) { return hexencode_str_new(instance_digest_bang(self)); }

VALUE instance_to_s(VALUE self) { return kx_funcall(self, id_hexdigest, 0); }

VALUE instance_inspect(VALUE self) {
    std::string name = class_name_of(self);
    // Room for a 32-byte digest in hexadecimal and the five fixed characters.
    VALUE str = kx_str_buf_new((long)name.size() + 69);
    kx_str_buf_cat2(str, "#<");
    kx_str_buf_cat(str, name.data(), (long)name.size());
    kx_str_buf_cat2(str, ": ");
    kx_str_buf_append(str, instance_hexdigest(0, nullptr, self));
    kx_str_buf_cat2(str, ">");
    return str;
}

// Equal to another digest with the same binary digest, or to a String of
// its own lowercase hexadecimal digest.
VALUE instance_equal(VALUE self, VALUE other) {
    VALUE str1, str2;
    if (KTEST(kx_obj_is_kind_of(other, mDigest_Instance))) {
        str1 = instance_digest(0, nullptr, self);
        str2 = instance_digest(0, nullptr, other);
    }
    else {
        str1 = instance_to_s(self);
        str2 = other;
    }
    kx_string_value(&str1);
    kx_string_value(&str2);
    return KSTRING_LEN(str1) == KSTRING_LEN(str2) && kx_str_cmp(str1, str2) == 0 ? Qtrue : Qfalse;
}

VALUE instance_digest_length(VALUE self) {
    VALUE digest = instance_digest(0, nullptr, self);
    kx_string_value(&digest);
    return LONG2NUM(KSTRING_LEN(digest));
}

VALUE instance_length(VALUE self) { return kx_funcall(self, id_digest_length, 0); }

// ---- Digest::Class ------------------------------------------------------------

VALUE class_init(VALUE self) { return self; }

VALUE one_shot_digest(VALUE klass, VALUE str, bool hex);
bool runs_own_one_shot(VALUE klass, int argc, const VALUE *argv);

VALUE class_s_digest(int argc, const VALUE *argv, VALUE klass) {
    if (argc < 1) kx_raise(kx_eArgError, "no data given");
    if (runs_own_one_shot(klass, argc, argv)) return one_shot_digest(klass, argv[0], false);
    VALUE str = argv[0];
    kx_string_value(&str);
    VALUE obj = kx_obj_alloc(klass);
    kx_obj_call_init(obj, argc - 1, argv + 1);
    return kx_funcall(obj, id_digest, 1, str);
}

VALUE class_s_hexdigest(int argc, const VALUE *argv, VALUE klass) {
    if (kx_method_is_native(kx_class_of(klass), id_digest, KX_METHOD_FUNC(class_s_digest)) &&
        runs_own_one_shot(klass, argc, argv))
        return one_shot_digest(klass, argv[0], true);
    return hexencode_str_new(kx_funcall2(klass, id_digest, argc, argv));
}

// ---- Digest::Base -------------------------------------------------------------

// The record in force for a class: the nearest "metadata" up its chain, so
// subclasses of an algorithm class inherit it.
const digest_metadata_t *get_digest_base_metadata(VALUE klass) {
    VALUE p = klass;
    for (; !NIL_P(p); p = kx_class_superclass(p)) {
        if (KTEST(kx_ivar_defined(p, id_metadata))) break;
    }
    if (NIL_P(p)) kx_raise(kx_eRuntimeError, "Digest::Base cannot be directly inherited in Kestrin");
    VALUE obj = kx_ivar_get(p, id_metadata);
    kx_check_type(obj, T_DATA);
    auto *meta = static_cast<const digest_metadata_t *>(DATA_PTR(obj));
    if (meta->api_version != KX_DIGEST_API_VERSION)
        kx_raise(kx_eRuntimeError, "Incompatible digest API version");
    return meta;
}

// An object's data record: the record in force for its class, found once
// when the object is made, followed by the algorithm's context.
struct alignas(std::max_align_t) State {
    const digest_metadata_t *meta;
    void *ctx() { return reinterpret_cast<unsigned char *>(this) + sizeof(State); }
};

struct BaseContext {
    const digest_metadata_t *meta;
    void *ctx;
};

BaseContext base_context(VALUE self) {
    kx_check_type(self, T_DATA);
    State *state = static_cast<State *>(DATA_PTR(self));
    return {state->meta, state->ctx()};
}

VALUE base_alloc(VALUE klass) {
    if (klass == cDigest_Base) kx_raise(kx_eNotImpError, "Digest::Base is an abstract class");
    const digest_metadata_t *meta = get_digest_base_metadata(klass);
    // The object exists before its block, so a failed allocation leaks nothing.
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, KX_DEFAULT_FREE);
    State *state = static_cast<State *>(kestrin_xcalloc(1, sizeof(State) + meta->ctx_size));
    state->meta = meta;
    DATA_PTR(obj) = state;
    meta->init_func(state->ctx());
    return obj;
}

// Copies the source's partial state.  Only a source driven by the same
// record has a context of the receiver's size and layout; anything else
// (another algorithm, another kind of data object) is refused.
VALUE base_copy(VALUE self, VALUE source) {
    if (self == source) return self;
    kx_check_frozen(self);
    BaseContext dst = base_context(self);
    if (!KTEST(kx_obj_is_kind_of(source, cDigest_Base)) || base_context(source).meta != dst.meta) {
        kx_raise(kx_eTypeError, "wrong argument type %s (expected %s)", class_name_of(source).c_str(),
                 class_name_of(self).c_str());
    }
    BaseContext src = base_context(source);
    std::memcpy(dst.ctx, src.ctx, dst.meta->ctx_size);
    return self;
}

VALUE base_reset(VALUE self) {
    BaseContext c = base_context(self);
    c.meta->init_func(c.ctx);
    return self;
}

VALUE base_update(VALUE self, VALUE str) {
    BaseContext c = base_context(self);
    kx_string_value(&str);
    c.meta->update_func(c.ctx, reinterpret_cast<const unsigned char *>(KSTRING_PTR(str)),
                        (size_t)KSTRING_LEN(str));
    KB_GC_GUARD(str);
    return self;
}

VALUE base_finish(VALUE self) {
    BaseContext c = base_context(self);
    VALUE str = kx_str_new(nullptr, (long)c.meta->digest_len);
    c.meta->finish_func(c.ctx, reinterpret_cast<unsigned char *>(KSTRING_PTR(str)));
    c.meta->init_func(c.ctx);
    return str;
}

VALUE base_digest_length(VALUE self) { return SIZET2NUM(base_context(self).meta->digest_len); }
VALUE base_block_length(VALUE self) { return SIZET2NUM(base_context(self).meta->block_len); }

// ---- One-shot digests -----------------------------------------------------------

// Whether klass's objects find this framework's own initialize, digest,
// reset, update and finish.
bool steps_are_own(VALUE klass) {
    static const struct {
        const ID *id;
        kx_method_func_t func;
    } steps[] = {
        {&id_initialize, KX_METHOD_FUNC(class_init)}, {&id_digest, KX_METHOD_FUNC(instance_digest)},
        {&id_reset, KX_METHOD_FUNC(base_reset)},      {&id_update, KX_METHOD_FUNC(base_update)},
        {&id_finish, KX_METHOD_FUNC(base_finish)},
    };
    for (const auto &step : steps)
        if (!kx_method_is_native(klass, *step.id, step.func)) return false;
    return true;
}

// The last class found to run its own steps, while no method changed since.
// It is a collector root, so its address cannot pass to another class.
VALUE own_steps_class = Qnil;
unsigned long own_steps_serial;

// Whether Class.digest(*argv) on klass would run only this framework's own
// steps: Digest::Base's allocator, an initialize given no arguments, and
// Digest::Instance#digest over Digest::Base's reset, update and finish.
// Then no script code could see the object, so the steps run on a context
// of their own, with no object and no dispatch.
bool runs_own_one_shot(VALUE klass, int argc, const VALUE *argv) {
    if (argc != 1 || !KX_TYPE_P(argv[0], T_STRING)) return false;
    if (klass == own_steps_class && own_steps_serial == kx_method_serial()) return true;
    if (klass == cDigest_Base || (KBASIC(klass)->flags & KX_FL_SINGLETON) ||
        kx_get_alloc_func(klass) != base_alloc || !steps_are_own(klass))
        return false;
    own_steps_class = klass;
    own_steps_serial = kx_method_serial();
    return true;
}

// klass's digest of str as a new String: binary, or as hexadecimal text.
VALUE one_shot_digest(VALUE klass, VALUE str, bool hex) {
    const digest_metadata_t *meta = get_digest_base_metadata(klass);
    long len = (long)meta->digest_len;
    VALUE out = hex ? kx_usascii_str_new(nullptr, len * 2) : kx_str_new(nullptr, len);
    // Nothing below raises but the context's allocation, and that leaks nothing.
    alignas(std::max_align_t) unsigned char local[512];
    void *ctx = meta->ctx_size <= sizeof local ? local : kestrin_xmalloc(meta->ctx_size);
    std::memset(ctx, 0, meta->ctx_size);
    meta->init_func(ctx);
    meta->update_func(ctx, reinterpret_cast<const unsigned char *>(KSTRING_PTR(str)), (size_t)KSTRING_LEN(str));
    KB_GC_GUARD(str);
    // The text is encoded in place from the digest in its upper half: digit
    // pair i overwrites only bytes at or below digest byte i, already read.
    unsigned char *digest = reinterpret_cast<unsigned char *>(KSTRING_PTR(out)) + (hex ? len : 0);
    meta->finish_func(ctx, digest);
    if (ctx != local) kestrin_xfree(ctx);
    if (hex) hexencode_into(digest, len, KSTRING_PTR(out));
    return out;
}

}  // namespace

extern "C" KX_EXPORT void Init_digest(void) {
    id_reset = kx_intern("reset");
    id_update = kx_intern("update");
    id_finish = kx_intern("finish");
    id_digest = kx_intern("digest");
    id_hexdigest = kx_intern("hexdigest");
    id_digest_length = kx_intern("digest_length");
    id_initialize = kx_intern("initialize");

    mDigest = kx_define_module("Digest");
    kx_gc_register_address(&mDigest);
    kx_define_module_function(mDigest, "hexencode", KX_METHOD_FUNC(digest_s_hexencode), 1);

    mDigest_Instance = kx_define_module_under(mDigest, "Instance");
    kx_gc_register_address(&mDigest_Instance);
    static const kx_method_def instance_methods[] = {
        {"update", KX_METHOD_FUNC(instance_update), 1},
        {"<<", KX_METHOD_FUNC(instance_update), 1},
        {"reset", KX_METHOD_FUNC(instance_reset), 0},
        {"digest_length", KX_METHOD_FUNC(instance_digest_length), 0},
        {"block_length", KX_METHOD_FUNC(instance_block_length), 0},
        {"==", KX_METHOD_FUNC(instance_equal), 1},
        {"inspect", KX_METHOD_FUNC(instance_inspect), 0},
        {"new", KX_METHOD_FUNC(instance_new), 0},
        {"digest", KX_METHOD_FUNC(instance_digest), -1},
        {"digest!", KX_METHOD_FUNC(instance_digest_bang), 0},
        {"hexdigest", KX_METHOD_FUNC(instance_hexdigest), -1},
        {"hexdigest!", KX_METHOD_FUNC(instance_hexdigest_bang), 0},
        {"to_s", KX_METHOD_FUNC(instance_to_s), 0},
        {"length", KX_METHOD_FUNC(instance_length), 0},
        {"size", KX_METHOD_FUNC(instance_length), 0},
    };
    kx_define_methods(mDigest_Instance, instance_methods, std::size(instance_methods));
    kx_define_private_method(mDigest_Instance, "finish", KX_METHOD_FUNC(instance_finish), 0);

    cDigest_Class = kx_define_class_under(mDigest, "Class", kx_cObject);
    kx_gc_register_address(&cDigest_Class);
    kx_define_method(cDigest_Class, "initialize", KX_METHOD_FUNC(class_init), 0);
    kx_include_module(cDigest_Class, mDigest_Instance);
    kx_define_singleton_method(cDigest_Class, "digest", KX_METHOD_FUNC(class_s_digest), -1);
    kx_define_singleton_method(cDigest_Class, "hexdigest", KX_METHOD_FUNC(class_s_hexdigest), -1);

    id_metadata = kx_intern("metadata");

    cDigest_Base = kx_define_class_under(mDigest, "Base", cDigest_Class);
    kx_gc_register_address(&cDigest_Base);
    kx_gc_register_address(&own_steps_class);
    kx_define_alloc_func(cDigest_Base, base_alloc);
    static const kx_method_def base_methods[] = {
        {"initialize_copy", KX_METHOD_FUNC(base_copy), 1},
        {"reset", KX_METHOD_FUNC(base_reset), 0},
        {"update", KX_METHOD_FUNC(base_update), 1},
        {"<<", KX_METHOD_FUNC(base_update), 1},
        {"digest_length", KX_METHOD_FUNC(base_digest_length), 0},
        {"block_length", KX_METHOD_FUNC(base_block_length), 0},
    };
    kx_define_methods(cDigest_Base, base_methods, std::size(base_methods));
    kx_define_private_method(cDigest_Base, "finish", KX_METHOD_FUNC(base_finish), 0);
}
