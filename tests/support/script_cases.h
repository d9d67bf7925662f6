// Tables of script cases: program text in the host's command-line
// language and the inspect text of its value, or the "Class: message" of
// the exception it raises.
#ifndef KESTRIN_TESTS_SCRIPT_CASES_H
#define KESTRIN_TESTS_SCRIPT_CASES_H

#include <initializer_list>
#include <string>

#include "kx_test.h"

namespace kxt {

struct ScriptCase {
    const char *code;
    const char *expect;
};

// The inspect text of code's value, or "Class: message" of what it raised.
inline std::string script_outcome(const std::string &code) {
    std::string value;
    std::string err = raised([&] { value = inspect(eval(code)); });
    return err.empty() ? value : err;
}

inline void check_scripts(std::initializer_list<ScriptCase> cases) {
    for (const ScriptCase &c : cases) EXPECT_EQ(script_outcome(c.code), c.expect) << c.code;
}

// The same through the launcher, killed after 20 seconds: for cases whose
// fault is a loop that runs on.
inline void check_scripts_in_child(std::initializer_list<ScriptCase> cases) {
    for (const ScriptCase &c : cases) {
        std::string script = std::string("begin; p((") + c.code + ")); rescue Exception => e; " +
                             "puts \"#{e.class}: #{e.message}\"; end";
        RunResult r = run_kestrin_timed(20, {"-e", script});
        EXPECT_EQ(r.status, 0) << c.code << "\n" << r.err;
        EXPECT_EQ(r.out, std::string(c.expect) + "\n") << c.code;
    }
}

}  // namespace kxt

#endif
