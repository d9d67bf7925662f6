// Shared by the calendrum tests: the module loaded, script cases over it.
#ifndef KESTRIN_TESTS_EXT_CALENDRUM_SUPPORT_H
#define KESTRIN_TESTS_EXT_CALENDRUM_SUPPORT_H

#include "kx_test.h"
#include "script_cases.h"

namespace calendrum_test {

inline VALUE date_class() {
    kx_require("calendrum");
    return kxt::cls("Date");
}

inline void check(std::initializer_list<kxt::ScriptCase> cases) {
    date_class();
    kxt::check_scripts(cases);
}

}  // namespace calendrum_test

#endif
