// The checks of KESTRIN_CHECK=1: preconditions of the public interface,
// verified at its entry points, and the [raises: none] contracts, verified
// as they are left; each failure a fatal report.
#include <cstdlib>

#include "kestrin/internal/checks.h"

#include "core/core_internal.h"
#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

__attribute__((constructor)) void read_check_setting() {
    const char *s = std::getenv("KESTRIN_CHECK");
    kx::api_checks_enabled = s && std::atoi(s) != 0;
}

}  // namespace

namespace kx {

bool api_checks_enabled = false;

void api_check(const char *func, VALUE obj, int type) {
    if (!lock_held_by_caller()) kx_bug("%s: called without the interpreter lock", func);
    if (gc_running()) kx_bug("%s: called during garbage collection", func);
    if (type == T_NONE) return;
    int actual = kx_type(obj);
    if (actual == type) return;
    const char *given = builtin_type_name(actual);
    if (given) kx_bug("%s: wrong argument type %s (expected %s)", func, given, builtin_type_name(type));
    kx_bug("%s: argument of unknown type 0x%x (expected %s)", func, actual, builtin_type_name(type));
}

void NoRaiseGuard::raised_anyway(const char *func) { kx_bug("%s: raised, though tagged [raises: none]", func); }

}  // namespace kx

void kx_check_no_raise_entry(void (*body)(void *), void *data) {
    KX_API_NO_RAISE();
    body(data);
}
