// json: the JSON module's entry points over the native parser and generator,
// and the to_json mixins included into the core classes.
#include <initializer_list>
#include <iterator>

#include "kestrin.h"

namespace {

// Wraps the native classes in module functions: each call builds its options, then hands the work
// to a Parser made for that one text or to the State that from_state answers. dump and load set
// lenient options themselves, while parse and generate pass the caller's on unchanged. The classes
// and method IDs held here are shared by these functions and stay unset until Init_json has run,
// so it fills them before it defines the functions.
VALUE mJSON, cParser, cState;
ID i_new, i_parse, i_generate, i_write, i_read, i_to_str, i_to_io, i_call, i_merge;

// Option keys have to be Symbols: the parser looks its options up by Symbol, so a String key would
// go unnoticed.
VALUE symbol(const char *name) { return ID2SYM(kx_intern(name)); }

// JSON.parse(source, opts = nil): class hooks run only when opts ask for
// create_additions, so untrusted text never picks the class that is built.
VALUE json_parse(int argc, const VALUE *argv, VALUE) {
    VALUE source, opts;
    kx_scan_args(argc, argv, "11", &source, &opts);
    VALUE args[] = {source, opts};
    // An omitted opts arrives as nil and is left out of the call, so the parser uses its defaults,
    // among them a nesting limit of 100.
    return kx_funcall(kx_class_new_instance(NIL_P(opts) ? 1 : 2, args, cParser), i_parse, 0);
}

VALUE new_state(VALUE opts) { return kx_funcall(cState, kx_intern("from_state"), 1, opts); }

VALUE json_generate(int argc, const VALUE *argv, VALUE) {
    VALUE obj, opts;
    kx_scan_args(argc, argv, "11", &obj, &opts);
    return kx_funcall(new_state(opts), i_generate, 1, obj);
}

VALUE json_pretty_generate(int argc, const VALUE *argv, VALUE) {
    VALUE obj, opts;
    kx_scan_args(argc, argv, "11", &obj, &opts);
    VALUE pretty = kx_hash_new();
    kx_hash_aset(pretty, symbol("indent"), kx_str_new_cstr("  "));
    kx_hash_aset(pretty, symbol("space"), kx_str_new_cstr(" "));
    kx_hash_aset(pretty, symbol("object_nl"), kx_str_new_cstr("\n"));
    kx_hash_aset(pretty, symbol("array_nl"), kx_str_new_cstr("\n"));
    // Merging last lets the caller win key by key: an indent of "\t" replaces the two spaces and
    // keeps the other three settings.
    if (!NIL_P(opts)) pretty = kx_funcall(pretty, i_merge, 1, opts);
    return kx_funcall(new_state(pretty), i_generate, 1, obj);
}

// JSON.dump(obj, io = nil, limit = nil): any value, NaN allowed; written to
// io when it answers write.
VALUE json_dump(int argc, const VALUE *argv, VALUE) {
    VALUE obj, io, limit;
    kx_scan_args(argc, argv, "12", &obj, &io, &limit);
    // Lets the limit stand in second place: dump(obj, 5) means limit 5 and no io. With a third
    // argument given, nothing is shifted.
    if (FIXNUM_P(io) && NIL_P(limit)) {
        limit = io;
        io = Qnil;
    }
    VALUE opts = kx_hash_new();
    kx_hash_aset(opts, symbol("quirks_mode"), Qtrue);
    kx_hash_aset(opts, symbol("allow_nan"), Qtrue);
    kx_hash_aset(opts, symbol("max_nesting"), NIL_P(limit) ? Qfalse : limit);
    VALUE text = kx_funcall(new_state(opts), i_generate, 1, obj);
    // An io without write is passed over, and the caller gets the text back instead.
    if (!NIL_P(io) && kx_respond_to(io, i_write)) {
        kx_funcall(io, i_write, 1, text);
        return io;
    }
    return text;
}

// Walks depth first and calls proc on the contents before their container: [1, {"a": 2}] gives 1,
// 2, the Hash, then the Array. Hash keys are not passed, and what proc returns is ignored.
void call_on_each(VALUE obj, VALUE proc) {
    if (KX_TYPE_P(obj, T_ARRAY)) {
        // Length and pointer are read afresh at each step because proc may resize the Array, which
        // could move its elements.
        for (long i = 0; i < KARRAY_LEN(obj); i++) call_on_each(KARRAY_PTR(obj)[i], proc);
    } else if (KX_TYPE_P(obj, T_HASH)) {
        // The values are collected first, so a proc that adds or removes members does not disturb
        // the loop.
        VALUE values = kx_hash_values(obj);
        for (long i = 0; i < KARRAY_LEN(values); i++) call_on_each(KARRAY_PTR(values)[i], proc);
    }
    kx_funcall(proc, i_call, 1, obj);
}

// JSON.load(source, proc = nil): a String, or an object answering to_str,
// to_io or read; any value, NaN allowed, no nesting limit.  nil or empty
// text loads as nil.
VALUE json_load(int argc, const VALUE *argv, VALUE) {
    VALUE source, proc;
    kx_scan_args(argc, argv, "11", &source, &proc);
    // The first conversion that applies wins, in the order to_str, to_io, read. An object with
    // none of them goes on unchanged to the parser's own String conversion.
    if (!KX_TYPE_P(source, T_STRING)) {
        if (kx_respond_to(source, i_to_str)) source = kx_funcall(source, i_to_str, 0);
        else if (kx_respond_to(source, i_to_io)) source = kx_funcall(kx_funcall(source, i_to_io, 0), i_read, 0);
        else if (kx_respond_to(source, i_read)) source = kx_funcall(source, i_read, 0);
    }
    // Tested after the conversion, so a read that answers nil or "" ends here too, without calling
    // proc. Text of blanks alone is not empty and raises in the parser.
    if (NIL_P(source) || (KX_TYPE_P(source, T_STRING) && KSTRING_LEN(source) == 0)) return Qnil;
    VALUE opts = kx_hash_new();
    // Without quirks mode the parser accepts only an Array or an object at the top and refuses
    // text under two bytes, so "7" would raise instead of loading as 7.
    kx_hash_aset(opts, symbol("quirks_mode"), Qtrue);
    kx_hash_aset(opts, symbol("allow_nan"), Qtrue);
    // An explicit false becomes 0 in the parser, meaning no limit; leaving the key out would bring
    // back the default of 100. create_additions is not set, so no class hooks run.
    kx_hash_aset(opts, symbol("max_nesting"), Qfalse);
    VALUE args[] = {source, opts};
    VALUE result = kx_funcall(kx_class_new_instance(2, args, cParser), i_parse, 0);
    if (!NIL_P(proc)) call_on_each(result, proc);
    return result;
}

void include_mixins() {
    VALUE methods = kx_path2class("JSON::Ext::Generator::GeneratorMethods");
    struct { VALUE klass; const char *mixin; } const targets[] = {
        {kx_cObject, "Object"},        {kx_cHash, "Hash"},           {kx_cArray, "Array"},
        {kx_cFixnum, "Fixnum"},        {kx_cBignum, "Bignum"},       {kx_cFloat, "Float"},
        {kx_cString, "String"},        {kx_cTrueClass, "TrueClass"}, {kx_cFalseClass, "FalseClass"},
        {kx_cNilClass, "NilClass"},
    };
    for (const auto &t : targets) {
        VALUE mixin = kx_const_get(methods, kx_intern(t.mixin));
        kx_include_module(t.klass, mixin);
        // String's mixin also has its included hook called by hand, once the module is in place.
        if (t.klass == kx_cString) kx_funcall(mixin, kx_intern("included"), 1, t.klass);
    }
}

}  // namespace

// The requires come first because the class lookups below need the constants those extensions
// define.
extern "C" KX_EXPORT void Init_json(void) {
    kx_require("json/common");
    kx_require("json/ext/parser");
    kx_require("json/ext/generator");
    mJSON = kx_define_module("JSON");
    cParser = kx_path2class("JSON::Ext::Parser");
    cState = kx_path2class("JSON::Ext::Generator::State");
    // The collector does not see static variables by itself, so their addresses are registered as
    // roots.
    for (VALUE *root : {&mJSON, &cParser, &cState}) kx_gc_register_address(root);
    struct { ID *id; const char *name; } const names[] = {
        {&i_new, "new"},     {&i_parse, "parse"}, {&i_generate, "generate"}, {&i_write, "write"},
        {&i_read, "read"},   {&i_to_str, "to_str"}, {&i_to_io, "to_io"},   {&i_call, "call"},
        {&i_merge, "merge"},
    };
    for (const auto &n : names) *n.id = kx_intern(n.name);
    kx_const_set(mJSON, kx_intern("Parser"), cParser);
    kx_const_set(mJSON, kx_intern("State"), cState);
    kx_const_set(mJSON, kx_intern("SAFE_STATE_PROTOTYPE"), kx_class_new_instance(0, nullptr, cState));
    include_mixins();
    static const kx_method_def functions[] = {
        {"parse", KX_METHOD_FUNC(json_parse), -1},
        {"generate", KX_METHOD_FUNC(json_generate), -1},
        {"pretty_generate", KX_METHOD_FUNC(json_pretty_generate), -1},
        {"dump", KX_METHOD_FUNC(json_dump), -1},
        {"load", KX_METHOD_FUNC(json_load), -1},
    };
    // Defined last, so that no function can be called before the classes and IDs it uses are set.
    kx_define_module_functions(mJSON, functions, std::size(functions));
}
