// json/ext/generator: the State record and the writers shared by the State
// methods and the to_json mixins.
#ifndef KESTRIN_EXT_JSON_GENERATOR_H
#define KESTRIN_EXT_JSON_GENERATOR_H

#include <memory>
#include <optional>
#include <string>

#include "shared/fbuffer.h"

namespace json_gen {

// The layout texts of a State.  A generation holds the Layout in force when
// each array or object began, so a to_json that reconfigures the State
// mid-generation cannot pull texts from under the writers.
struct Layout {
    std::optional<std::string> indent, space, space_before, object_nl, array_nl;
    std::string array_delim = ",";    // "," and array_nl
    std::string object_delim2 = ":";  // ":" and space
    void rebuild_delimiters();
};

struct State {
    std::shared_ptr<const Layout> layout;
    int max_nesting;
    bool allow_nan, ascii_only, quirks_mode;
    int depth;
    int buffer_initial_length;
    // Calls into script code made by generations with this State: a Hash
    // walk trusts the values it copied only while this stays unchanged.
    unsigned long callouts;
};

extern VALUE cState, eGeneratorError, eNestingError, CEncoding_UTF_8;
extern ID i_to_s, i_to_json, i_new, i_keys, i_encode, i_dup, i_key_p, i_create_id, i_unpack, i_pack, i_extend;

State *get_state(VALUE self);
VALUE state_from_state(VALUE klass, VALUE opts);

struct FBufferFree {
    void operator()(FBuffer *fb) const { fbuffer_free(fb); }
};
using OutputBuffer = std::unique_ptr<FBuffer, FBufferFree>;

OutputBuffer prepare_buffer(State *state);
VALUE buffer_to_s(OutputBuffer buffer);
VALUE partial_generate(VALUE Vstate, VALUE obj);

void generate_json(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj);
void generate_json_object(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj);
void generate_json_array(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj);
void generate_json_string(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj);
void generate_json_float(FBuffer *buffer, VALUE Vstate, State *state, VALUE obj);
void generate_json_integer(FBuffer *buffer, State *state, VALUE obj);

void init_generator_methods(VALUE mGenerator);
void init_state(VALUE mGenerator);

}  // namespace json_gen

#endif
