// Test support: calling methods through the host, building values and
// checking raised exceptions, all through the public interface.
#ifndef KESTRIN_TESTS_KX_TEST_H
#define KESTRIN_TESTS_KX_TEST_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin.h"
#include "kestrin/internal/host_api.h"

namespace kxt {

VALUE str(const std::string &s);                 // a new String of the bytes
std::string text(VALUE str);                     // the bytes of a String
std::string inspect(VALUE obj);                  // obj.inspect
std::string to_s(VALUE obj);                     // obj.to_s
VALUE sym(const char *name);
VALUE cls(const char *path);                     // the class or module at a path

// recv.name(args...), private methods included.  The arguments stay in
// the caller's initializer list, on the stack, where the collector sees
// them for the whole call (a std::vector's storage is not scanned).
VALUE call(VALUE recv, const char *name, std::initializer_list<VALUE> args = {});
VALUE call(VALUE recv, const char *name, const std::vector<VALUE> &args);
// The same with a native block that receives each yielded value list.
VALUE call_with_block(VALUE recv, const char *name, std::initializer_list<VALUE> args,
                      std::function<VALUE(std::vector<VALUE>)> block);
VALUE call_with_block(VALUE recv, const char *name, const std::vector<VALUE> &args,
                      std::function<VALUE(std::vector<VALUE>)> block);
// Runs program text in the host's command-line language; returns its value.
VALUE eval(const std::string &code);

// Runs fn on a new interpreter thread and waits for the thread to end; what
// fn raised is raised again here.  What fn makes and drops is then named
// by no stack the collector scans, so a collection afterwards frees it
// however the words of the caller's stack fall.
void on_ended_thread(const std::function<void()> &fn);

// Runs fn; the exception it raised, or nil when it returned.
VALUE capture(const std::function<void()> &fn);
// "Class: message" of the exception fn raised, or "" when it returned.
std::string raised(const std::function<void()> &fn);

// A path in the test temporary directory for name, unique to this process
// (test binaries of other checkouts may run beside it).
std::string temp_path(const std::string &name);

// Runs the launcher with arguments; its standard output and error and its
// exit status.
struct RunResult {
    std::string out;
    std::string err;
    int status;
};
RunResult run_kestrin(const std::vector<std::string> &args, const std::string &stdin_text = "",
                      const std::vector<std::string> &env = {});
// The same for a program that may crash or hang: killed after `seconds`
// (status 137 then).  env entries replace inherited ones of the same name.
// A nonzero stack_limit caps the child's stack (soft and hard limit, so the
// launcher cannot raise it) at that many bytes.
RunResult run_kestrin_timed(int seconds, const std::vector<std::string> &args,
                            const std::vector<std::string> &env = {}, size_t stack_limit = 0);

}  // namespace kxt

// Expects stmt to raise an exception of exactly class `klass` (a path)
// whose message is `message`.
#define EXPECT_RAISES(stmt, klass, message) \
    EXPECT_EQ(::kxt::raised([&] { (void)(stmt); }), std::string(klass) + ": " + (message))

#endif
