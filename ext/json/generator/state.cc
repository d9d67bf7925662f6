// JSON::Ext::Generator::State: the layout texts, limits and switches of a
// generation, and the entry point of json/ext/generator.
#include <initializer_list>
#include <iterator>

#include "generator.h"
#include "../options/options.h"

namespace json_gen {

// Each text built by appending to its first character: GCC 12 at -O3 takes
// `"," + std::string` (an insert at the front) for an overlapping copy.
void Layout::rebuild_delimiters() {
    // assign drops the old contents, so repeated calls do not pile up. With array_nl a newline,
    // array_delim is a comma and a newline; with space absent, object_delim2 is a bare colon.
    array_delim.assign(1, ',').append(array_nl.value_or(""));
    object_delim2.assign(1, ':').append(space.value_or(""));
}

namespace {

// Nil until state_from_state first needs it.
VALUE CJSON_SAFE_STATE_PROTOTYPE = Qnil;
ID i_indent, i_space, i_space_before, i_object_nl, i_array_nl, i_max_nesting, i_allow_nan, i_ascii_only,
    i_quirks_mode, i_depth, i_buffer_initial_length, i_send, i_respond_to_p, i_to_hash, i_to_h;

// Drops the State's share of its Layout. A writer that still holds the same Layout keeps it alive.
void state_free(void *ptr) { delete static_cast<State *>(ptr); }

// The Layout exists from allocation on, so set_text and the readers can dereference it without a
// test. The limits start at 0 and get their defaults in state_initialize. No mark function is
// given because the record holds no VALUEs.
VALUE state_alloc(VALUE klass) {
    auto *state = new State{std::make_shared<const Layout>(), 0, false, false, false, 0, 0, 0};
    return Data_Wrap_Struct(klass, nullptr, state_free, state);
}

using TextField = std::optional<std::string> Layout::*;

// Replaces one text in a fresh Layout; generations in progress keep theirs.
void set_text(State *state, TextField field, std::optional<std::string> text) {
    // Copies the current Layout with all its texts, since an array or object being written may
    // hold a share of it.
    auto layout = std::make_shared<Layout>(*state->layout);
    (*layout).*field = std::move(text);
    // Must come before the Layout is stored, because from then on it is const and shared.
    layout->rebuild_delimiters();
    state->layout = std::move(layout);
}

// Copies by length, so zero bytes inside the text survive.
std::string string_bytes(VALUE str) {
    kx_check_type(str, T_STRING);
    return std::string(KSTRING_PTR(str), KSTRING_LEN(str));
}

// Script code sees an absent text as an empty String, not as nil.
VALUE text_value(const std::optional<std::string> &text) {
    return text ? kx_str_new(text->data(), static_cast<long>(text->size())) : kx_str_new_cstr("");
}

int small_integer(VALUE v) {
    kx_check_type(v, T_FIXNUM);
    return static_cast<int>(FIX2LONG(v));
}

VALUE boolean(bool b) { return b ? Qtrue : Qfalse; }

// Ties an option name to its Layout field. It holds the address of the ID, not its value, because
// the table is set up before init_state interns the names.
struct TextOption {
    ID *id;
    TextField field;
};
const TextOption kTextOptions[] = {
    {&i_indent, &Layout::indent},       {&i_space, &Layout::space}, {&i_space_before, &Layout::space_before},
    {&i_array_nl, &Layout::array_nl}, {&i_object_nl, &Layout::object_nl},
};

// Tells a key given as nil or false from a key not given, which option alone need not do. For
// max_nesting the first means no limit and the second means 100.
bool has_key(VALUE hash, ID key) { return KTEST(kx_funcall(hash, i_key_p, 1, ID2SYM(key))); }
VALUE option(VALUE hash, ID key) { return kx_hash_aref(hash, ID2SYM(key)); }

// Options left out are not all treated alike. Texts and buffer_initial_length keep their present
// values, max_nesting goes back to 100 and depth to 0, and the three switches turn off.
// Configuring with {:indent=>"  "} alone therefore also clears an earlier allow_nan.
VALUE state_configure(VALUE self, VALUE opts) {
    State *state = get_state(self);
    VALUE hash = options_to_hash(opts, i_to_hash);
    // to_h is tried only when to_hash gave no Hash.
    if (NIL_P(hash)) hash = options_to_hash(opts, i_to_h);
    if (NIL_P(hash)) kx_raise(kx_eArgError, "opts has to be hash like or convertable into a hash");
    for (const TextOption &t : kTextOptions) {
        VALUE v = option(hash, *t.id);
        // A nil or false text is skipped and so does not clear the one in force. An empty String
        // is stored.
        if (KTEST(v)) set_text(state, t.field, string_bytes(v));
    }
    state->max_nesting = 100;
    if (has_key(hash, i_max_nesting)) {
        VALUE v = option(hash, i_max_nesting);
        state->max_nesting = KTEST(v) ? small_integer(v) : 0;
    }
    state->depth = 0;
    if (has_key(hash, i_depth)) {
        VALUE v = option(hash, i_depth);
        state->depth = KTEST(v) ? small_integer(v) : 0;
    }
    if (has_key(hash, i_buffer_initial_length)) {
        VALUE v = option(hash, i_buffer_initial_length);
        if (KTEST(v)) {
            int n = small_integer(v);
            // Zero and negative sizes are ignored, leaving the earlier value.
            if (n > 0) state->buffer_initial_length = n;
        }
    }
    state->allow_nan = KTEST(option(hash, i_allow_nan));
    state->ascii_only = KTEST(option(hash, i_ascii_only));
    state->quirks_mode = KTEST(option(hash, i_quirks_mode));
    return self;
}

VALUE state_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE opts;
    kx_scan_args(argc, argv, "01", &opts);
    State *state = get_state(self);
    // Set here because state_configure does not run without options, and because it leaves
    // buffer_initial_length alone when the key is missing.
    state->max_nesting = 100;
    state->buffer_initial_length = 1024;
    if (!NIL_P(opts)) state_configure(self, opts);
    return self;
}

// Copies the whole record, depth and limits included, and then gives the copy a Layout of its own.
VALUE state_initialize_copy(VALUE self, VALUE orig) {
    if (self == orig) return self;
    if (!kx_obj_is_kind_of(orig, cState)) kx_raise(kx_eTypeError, "wrong argument type (expected JSON::State)");
    State *state = get_state(self);
    if (!state) kx_raise(kx_eArgError, "unallocated JSON::State");
    const State *source = get_state(orig);
    // Layouts are never changed in place, so the copy may share them; empty
    // texts become absent in the copy.
    *state = *source;
    auto layout = std::make_shared<Layout>(*source->layout);
    for (const TextOption &t : kTextOptions)
        if ((*layout).*t.field && ((*layout).*t.field)->empty()) (*layout).*t.field = std::nullopt;
    // The delimiters are derived from the texts, so they are rebuilt after the texts have been
    // edited.
    layout->rebuild_delimiters();
    state->layout = std::move(layout);
    return self;
}

// One getter for each text, with the field fixed at compile time so that it fits the plain method
// signature.
template <TextField field>
VALUE state_text(VALUE self) {
    return text_value((*get_state(self)->layout).*field);
}

template <TextField field>
VALUE state_set_text(VALUE self, VALUE text) {
    std::string bytes = string_bytes(text);
    // An empty text is stored as absent, so the writers skip it by testing the optional.
    set_text(get_state(self), field, bytes.empty() ? std::nullopt : std::optional<std::string>(std::move(bytes)));
    return Qnil;
}

VALUE state_max_nesting(VALUE self) { return INT2FIX(get_state(self)->max_nesting); }
// Takes a Fixnum, where 0 lifts the limit. Unlike the option in state_configure, nil is not
// accepted here.
VALUE state_set_max_nesting(VALUE self, VALUE v) {
    get_state(self)->max_nesting = small_integer(v);
    return INT2FIX(get_state(self)->max_nesting);
}
VALUE state_check_circular_p(VALUE self) { return boolean(get_state(self)->max_nesting != 0); }
VALUE state_allow_nan_p(VALUE self) { return boolean(get_state(self)->allow_nan); }
VALUE state_ascii_only_p(VALUE self) { return boolean(get_state(self)->ascii_only); }
VALUE state_quirks_mode_p(VALUE self) { return boolean(get_state(self)->quirks_mode); }
VALUE state_set_quirks_mode(VALUE self, VALUE v) {
    get_state(self)->quirks_mode = KTEST(v);
    return Qnil;
}
VALUE state_depth(VALUE self) { return INT2FIX(get_state(self)->depth); }
VALUE state_set_depth(VALUE self, VALUE v) {
    get_state(self)->depth = small_integer(v);
    return Qnil;
}
VALUE state_buffer_initial_length(VALUE self) { return INT2FIX(get_state(self)->buffer_initial_length); }
// Values below 1 are ignored without an error.
VALUE state_set_buffer_initial_length(VALUE self, VALUE v) {
    int n = small_integer(v);
    if (n > 0) get_state(self)->buffer_initial_length = n;
    return Qnil;
}

// Collects instance variables first and the record's fields after them, so a field wins over a
// variable of the same name.
VALUE state_to_h(VALUE self) {
    State *state = get_state(self);
    VALUE result = kx_hash_new();
    VALUE ivars = kx_obj_instance_variables(self);
    for (long i = 0; i < KARRAY_LEN(ivars); i++) {
        VALUE name = kx_sym_to_s(KARRAY_PTR(ivars)[i]);
        // Drops the leading @, so @foo appears under :foo. state_aset stores names that have no
        // setter in this way.
        kx_hash_aset(result, kx_str_intern(kx_str_substr(name, 1, KSTRING_LEN(name) - 1)),
                     kx_iv_get(self, string_bytes(name).c_str()));
    }
    for (const TextOption &t : kTextOptions)
        kx_hash_aset(result, ID2SYM(*t.id), text_value((*state->layout).*t.field));
    kx_hash_aset(result, ID2SYM(i_allow_nan), boolean(state->allow_nan));
    kx_hash_aset(result, ID2SYM(i_ascii_only), boolean(state->ascii_only));
    kx_hash_aset(result, ID2SYM(i_quirks_mode), boolean(state->quirks_mode));
    kx_hash_aset(result, ID2SYM(i_max_nesting), INT2FIX(state->max_nesting));
    kx_hash_aset(result, ID2SYM(i_depth), INT2FIX(state->depth));
    kx_hash_aset(result, ID2SYM(i_buffer_initial_length), INT2FIX(state->buffer_initial_length));
    return result;
}

std::string ivar_name(VALUE name) { return std::string(1, '@').append(string_bytes(name)); }

// A name the State responds to is called as a method, so state[:indent] gives the same as
// state.indent. Any other name is read as an instance variable.
VALUE state_aref(VALUE self, VALUE name) {
    name = kx_obj_as_string(name);
    if (KTEST(kx_funcall(self, i_respond_to_p, 1, name))) return kx_funcall(self, i_send, 1, name);
    return kx_iv_get(self, ivar_name(name).c_str());
}

VALUE state_aset(VALUE self, VALUE name, VALUE value) {
    name = kx_obj_as_string(name);
    // Tries the setter first: for "indent" it looks for indent=. Names without one become instance
    // variables, which state_aref and state_to_h find again.
    VALUE setter = kx_str_plus(name, kx_str_new_cstr("="));
    if (KTEST(kx_funcall(self, i_respond_to_p, 1, setter))) return kx_funcall(self, i_send, 2, setter, value);
    kx_iv_set(self, ivar_name(name).c_str(), value);
    return Qnil;
}

}  // namespace

// The pointer is good only while the State object lives, so a caller that keeps just the pointer
// must hold on to the object as well.
State *get_state(VALUE self) {
    State *state;
    Data_Get_Struct(self, State, state);
    return state;
}

// A State is handed back itself, not a copy, which lets nested to_json calls share its depth and
// callouts. A Hash makes a new State. Anything else, nil included, gets a copy of
// JSON::SAFE_STATE_PROTOTYPE.
VALUE state_from_state(VALUE klass, VALUE opts) {
    if (kx_obj_is_kind_of(opts, klass)) return opts;
    if (kx_obj_is_kind_of(opts, kx_cHash)) return kx_funcall(klass, i_new, 1, opts);
    // Looked up on first use, so the constant need not exist when the extension loads. The address
    // is registered because the collector does not see this global.
    if (NIL_P(CJSON_SAFE_STATE_PROTOTYPE)) {
        CJSON_SAFE_STATE_PROTOTYPE = kx_const_get(kx_path2class("JSON"), kx_intern("SAFE_STATE_PROTOTYPE"));
        kx_gc_register_address(&CJSON_SAFE_STATE_PROTOTYPE);
    }
    // Each caller needs its own copy, as a generation changes the depth and callouts of its State.
    return kx_funcall(CJSON_SAFE_STATE_PROTOTYPE, i_dup, 0);
}

// Creates the State class, its methods and all the interned names, including those that
// generator.cc uses.
void init_state(VALUE mGenerator) {
    cState = kx_define_class_under(mGenerator, "State", kx_cObject);
    kx_define_alloc_func(cState, state_alloc);
    kx_define_singleton_method(cState, "from_state", KX_METHOD_FUNC(state_from_state), 1);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(state_initialize), -1},
        {"initialize_copy", KX_METHOD_FUNC(state_initialize_copy), 1},
        {"indent", KX_METHOD_FUNC(state_text<&Layout::indent>), 0},
        {"indent=", KX_METHOD_FUNC(state_set_text<&Layout::indent>), 1},
        {"space", KX_METHOD_FUNC(state_text<&Layout::space>), 0},
        {"space=", KX_METHOD_FUNC(state_set_text<&Layout::space>), 1},
        {"space_before", KX_METHOD_FUNC(state_text<&Layout::space_before>), 0},
        {"space_before=", KX_METHOD_FUNC(state_set_text<&Layout::space_before>), 1},
        {"object_nl", KX_METHOD_FUNC(state_text<&Layout::object_nl>), 0},
        {"object_nl=", KX_METHOD_FUNC(state_set_text<&Layout::object_nl>), 1},
        {"array_nl", KX_METHOD_FUNC(state_text<&Layout::array_nl>), 0},
        {"array_nl=", KX_METHOD_FUNC(state_set_text<&Layout::array_nl>), 1},
        {"max_nesting", KX_METHOD_FUNC(state_max_nesting), 0},
        {"max_nesting=", KX_METHOD_FUNC(state_set_max_nesting), 1},
        {"check_circular?", KX_METHOD_FUNC(state_check_circular_p), 0},
        {"allow_nan?", KX_METHOD_FUNC(state_allow_nan_p), 0},
        {"ascii_only?", KX_METHOD_FUNC(state_ascii_only_p), 0},
        {"quirks_mode?", KX_METHOD_FUNC(state_quirks_mode_p), 0},
        {"quirks_mode", KX_METHOD_FUNC(state_quirks_mode_p), 0},
        {"quirks_mode=", KX_METHOD_FUNC(state_set_quirks_mode), 1},
        {"depth", KX_METHOD_FUNC(state_depth), 0},
        {"depth=", KX_METHOD_FUNC(state_set_depth), 1},
        {"buffer_initial_length", KX_METHOD_FUNC(state_buffer_initial_length), 0},
        {"buffer_initial_length=", KX_METHOD_FUNC(state_set_buffer_initial_length), 1},
        {"configure", KX_METHOD_FUNC(state_configure), 1},
        {"to_h", KX_METHOD_FUNC(state_to_h), 0},
        {"[]", KX_METHOD_FUNC(state_aref), 1},
        {"[]=", KX_METHOD_FUNC(state_aset), 2},
    };
    kx_define_methods(cState, methods, std::size(methods));
    // Aliases need their methods to exist, so they follow the table.
    kx_define_alias(cState, "merge", "configure");
    kx_define_alias(cState, "to_hash", "to_h");
    struct { ID *id; const char *name; } const names[] = {
        {&i_indent, "indent"}, {&i_space, "space"}, {&i_space_before, "space_before"}, {&i_object_nl, "object_nl"},
        {&i_array_nl, "array_nl"}, {&i_max_nesting, "max_nesting"}, {&i_allow_nan, "allow_nan"},
        {&i_ascii_only, "ascii_only"}, {&i_quirks_mode, "quirks_mode"}, {&i_depth, "depth"},
        {&i_buffer_initial_length, "buffer_initial_length"}, {&i_send, "__send__"},
        {&i_respond_to_p, "respond_to?"}, {&i_to_hash, "to_hash"}, {&i_to_h, "to_h"},
        {&i_to_s, "to_s"}, {&i_to_json, "to_json"}, {&i_new, "new"}, {&i_keys, "keys"}, {&i_encode, "encode"},
        {&i_dup, "dup"}, {&i_key_p, "key?"}, {&i_create_id, "create_id"}, {&i_unpack, "unpack"},
        {&i_pack, "pack"}, {&i_extend, "extend"},
    };
    // Fills each ID through its address, which also gives the kTextOptions entries their names.
    for (const auto &n : names) *n.id = kx_intern(n.name);
}

}  // namespace json_gen

// Runs in a fixed order: the JSON module with its errors, then State, then the generator methods
// that attach to it.
extern "C" KX_EXPORT void Init_generator(void) {
    using namespace json_gen;
    // Must come first, because it defines the GeneratorError and NestingError classes looked up
    // below.
    kx_require("json/common");
    VALUE mJSON = kx_define_module("JSON");
    VALUE mExt = kx_define_module_under(mJSON, "Ext");
    VALUE mGenerator = kx_define_module_under(mExt, "Generator");
    eGeneratorError = kx_path2class("JSON::GeneratorError");
    eNestingError = kx_path2class("JSON::NestingError");
    init_state(mGenerator);
    init_generator_methods(mGenerator);
    // Found once and kept, as the argument that generate_json_string passes to encode.
    CEncoding_UTF_8 = kx_funcall(kx_path2class("Encoding"), kx_intern("find"), 1, kx_str_new_cstr("utf-8"));
    for (VALUE *root : {&cState, &eGeneratorError, &eNestingError, &CEncoding_UTF_8}) kx_gc_register_address(root);
}
