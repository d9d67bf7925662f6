// Shared by the calendrum tests: the module loaded, script cases over it.
#ifndef KESTRIN_TESTS_EXT_CALENDRUM_SUPPORT_H
#define KESTRIN_TESTS_EXT_CALENDRUM_SUPPORT_H

#include <cstdlib>
#include <ctime>
#include <string>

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

// Random cases for an oracle test: fewer when collections run at every
// allocation, where each case costs full sweeps.
inline int oracle_samples(int n) { return std::getenv("KESTRIN_GC_STRESS") ? n / 30 + 3 : n; }

// TZ set for a scope, restored after.
class ZoneScope {
public:
    explicit ZoneScope(const char *tz) {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope &) = delete;
    ZoneScope &operator=(const ZoneScope &) = delete;

private:
    bool had_;
    std::string old_;
};

}  // namespace calendrum_test

#endif
