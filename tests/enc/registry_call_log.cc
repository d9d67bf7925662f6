// The test binary defines the declaration entry points itself and exports
// them, so that the modules it loads bind to these: each call is noted, then
// passed on to the runtime's own definition (the next one in lookup order).
#include "registry_call_log.h"

#include <dlfcn.h>

#include <cstdlib>

#include "kestrin.h"

namespace registry_test {
namespace {

std::vector<std::string> *active = nullptr;

void note(const std::string &line) {
    if (active) active->push_back(line);
}

// The runtime's definition of the entry point `symbol`, of type Fn.
template <class Fn> Fn runtime(const char *symbol) {
    void *fn = dlsym(RTLD_NEXT, symbol);
    if (!fn) std::abort();
    return reinterpret_cast<Fn>(fn);
}

}  // namespace

CallLog::CallLog() { active = &calls_; }
CallLog::~CallLog() { active = nullptr; }

}  // namespace registry_test

using registry_test::note;
using registry_test::runtime;

extern "C" {

void kx_charsetlist_declare(const char *name) {
    note(std::string("declare ") + name);
    runtime<decltype(&kx_charsetlist_declare)>("kx_charsetlist_declare")(name);
}

void kx_charsetlist_declare_in(const char *name, const char *feature, const char *entry_point) {
    note(std::string("declare_in ") + name + " " + feature + " " + entry_point);
    runtime<decltype(&kx_charsetlist_declare_in)>("kx_charsetlist_declare_in")(name, feature, entry_point);
}

void kx_charsetlist_declare_single_byte(const char *name) {
    note(std::string("declare_single_byte ") + name);
    runtime<decltype(&kx_charsetlist_declare_single_byte)>("kx_charsetlist_declare_single_byte")(name);
}

void kx_charsetlist_alias(const char *alias, const char *target) {
    note(std::string("alias ") + alias + " " + target);
    runtime<decltype(&kx_charsetlist_alias)>("kx_charsetlist_alias")(alias, target);
}

void kx_charsetlist_replicate(const char *name, const char *target) {
    note(std::string("replicate ") + name + " " + target);
    runtime<decltype(&kx_charsetlist_replicate)>("kx_charsetlist_replicate")(name, target);
}

int kx_charsetlist_dummy(const char *name) {
    note(std::string("dummy ") + name);
    return runtime<decltype(&kx_charsetlist_dummy)>("kx_charsetlist_dummy")(name);
}

void kx_charsetlist_set_unicode(int index) {
    if (kx_encoding *enc = kx_enc_from_index(index)) note(std::string("unicode ") + kx_enc_name(enc));
    runtime<decltype(&kx_charsetlist_set_unicode)>("kx_charsetlist_set_unicode")(index);
}

void kx_enc_set_base(const char *name, const char *base) {
    note(std::string("base ") + name + " " + base);
    runtime<decltype(&kx_enc_set_base)>("kx_enc_set_base")(name, base);
}

}  // extern "C"
