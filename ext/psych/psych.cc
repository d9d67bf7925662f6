// psych: the module Psych and the library's version.
#include <yaml.h>

#include "psych.h"

// Defines the Psych module, gives it a method returning the libyaml version as three integers, and
// then runs the set-up of the parser, the emitter and two visitor classes.
VALUE mPsych;

namespace {

VALUE libyaml_version(VALUE) {
    int major, minor, patch;
    yaml_get_version(&major, &minor, &patch);
    return kx_ary_new3(3, INT2NUM(major), INT2NUM(minor), INT2NUM(patch));
}

}  // namespace

extern "C" KX_EXPORT void Init_psych(void) {
    mPsych = kx_define_module("Psych");
    kx_gc_register_mark_object(mPsych);
    kx_define_singleton_method(mPsych, "libyaml_version", KX_METHOD_FUNC(libyaml_version), 0);
    Init_psych_parser();
    Init_psych_emitter();
    Init_psych_to_kestrin();
    Init_psych_yaml_tree();
}
