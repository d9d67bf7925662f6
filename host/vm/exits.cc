// Non-local exits: what each stands for when nothing catches it, and the
// translation of foreign C++ exceptions into raises.
#include <cxxabi.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "internal.h"

namespace kx {

int RaiseException::state() const { return KX_TAG_RAISE; }
VALUE RaiseException::exception() const { return exc(); }

int ThrowException::state() const { return KX_TAG_THROW; }
VALUE ThrowException::exception() const {
    return kx_exc_new_str(kx_eArgError, kx_sprintf("uncaught throw %+li", tag()));
}

int BreakException::state() const { return KX_TAG_BREAK; }
VALUE BreakException::exception() const { return kx_exc_new2(kx_eLocalJumpError, "break from proc-closure"); }

int NextException::state() const { return KX_TAG_NEXT; }
VALUE NextException::exception() const { return kx_exc_new2(kx_eLocalJumpError, "next used out of a block"); }

int ThreadKill::state() const { return KX_TAG_FATAL; }
VALUE ThreadKill::exception() const { return Qnil; }

namespace {

// The readable name of the C++ exception being handled.
std::string current_exception_type() {
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type) return "of unknown type";
    int status = 0;
    char *name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : type->name();
    std::free(name);
    return text;
}

// The exception that a C++ exception from outside the host stands for.
VALUE foreign_exception(const std::exception_ptr &p) {
    std::string text;
    try {
        std::rethrow_exception(p);
    } catch (const std::bad_alloc &) {
        return no_memory_error();
    } catch (const std::length_error &) {
        return no_memory_error();
    } catch (const std::exception &e) {
        text = "C++ exception " + current_exception_type() + ": " + e.what();
    } catch (...) {
        text = "C++ exception " + current_exception_type();
    }
    return kx_exc_new(kx_eRuntimeError, text.data(), (long)text.size());
}

}  // namespace

const HostExit &translate_exit(std::exception_ptr &p) {
    try {
        std::rethrow_exception(p);
    } catch (const HostExit &e) {
        return e;  // p owns the object, which outlives this handler
    } catch (...) {
    }
    VALUE exc = foreign_exception(p);
    kx_funcall(exc, kx_intern("set_backtrace"), 1, kx_make_backtrace());
    p = std::make_exception_ptr(RaiseException(exc));
    return translate_exit(p);
}

void rethrow_as_exit() {
    std::exception_ptr p = std::current_exception();
    translate_exit(p);
    std::rethrow_exception(p);
}

}  // namespace kx
