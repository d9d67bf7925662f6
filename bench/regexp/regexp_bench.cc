// String#gsub, String#scan and String#=~ over 64 MiB of log lines, each
// beside python3's re doing the same on the same text in this process
// (re.sub, re.findall, re.search), reported as MB/s of text.
#include "python_peer.h"  // first: Python.h comes before the system headers

#include <random>
#include <string>

#include "kestrin.h"
#include "kestrin/internal/host_api.h"

namespace {

// 64UL << 20 is 67,108,864; log_text uses it as the size to generate and report as the bytes
// credited to one iteration, so the MB/s figures depend on both using the same constant.
constexpr size_t kTextBytes = 64UL << 20;

// The generator's seed is fixed, so a rerun of the same binary searches the same text.
std::string log_text() {
    static const char *levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    static const char *users[] = {"alice", "bob", "carol", "dave", "erin", "mallory"};
    static const char *paths[] = {"/api/v1/items/", "/static/img/", "/login?next=/home&id=", "/search?q=widget&page="};
    std::mt19937 rng(20261226);
    std::string text;
    // The slack covers the last line, which may run past the target by less than the 256 bytes of
    // the line buffer, so appending never reallocates.
    text.reserve(kTextBytes + 256);
    char line[256];
    while (text.size() < kTextBytes) {
        // One draw feeds most fields through different shifts; only the item number and byte count
        // draw again. With r = 0 the line is stamped 2026-12-01 00:00:00.000 and reads INFO,
        // worker-0, /api/v1/items/, status=404, user=alice.
        unsigned r = rng();
        std::snprintf(line, sizeof line,
                      "2026-12-%02u %02u:%02u:%02u.%03u %s [worker-%u] GET %s%u status=%u user=%s bytes=%u\n",
                      1 + r % 28, r % 24, (r >> 5) % 60, (r >> 11) % 60, (r >> 17) % 1000, levels[(r >> 3) % 4],
                      (r >> 7) % 32, paths[(r >> 13) % 4], (unsigned)(rng() % 100000), (r >> 20) % 2 ? 200u : 404u,
                      users[(r >> 23) % 6], (unsigned)(rng() % 65536));
        text += line;
    }
    // The loop ends on a whole line, so this usually cuts one in the middle; the cut end is then
    // overwritten by the rare line.
    text.resize(kTextBytes);
    // A line that matches the search only at the very end.
    text.replace(text.size() - 40, 40, std::string(" status=503 user=zed timeout after 30s\n").substr(0, 40));
    return text;
}

VALUE text_value = Qnil;
PyObject *py_text = nullptr, *py_re = nullptr;

// Each iteration counts as one pass over the whole text. That holds for the searches too, because
// neither zed nor yann is among the generated users and the only match lies at the end. The
// product is 64-bit: 100 iterations already make 6,710,886,400 bytes.
void report(benchmark::State &state) { state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTextBytes); }

VALUE regexp(const char *src) { return kx_reg_new_str(kx_str_new_cstr(src), 0); }

void BM_Kestrin(benchmark::State &state, const char *method, const char *pattern, const char *repl) {
    // Built before the loop, so the timing covers matching and not the construction of the Regexp.
    VALUE re = regexp(pattern);
    kx_gc_register_address(&re);
    ID mid = kx_intern(method);
    VALUE replacement = repl ? kx_str_new_cstr(repl) : Qnil;
    kx_gc_register_address(&replacement);
    for (auto _ : state) {
        // A null repl selects the one-argument call that scan and =~ take; gsub also gets the
        // replacement.
        VALUE r = repl ? kx_funcall(text_value, mid, 2, re, replacement) : kx_funcall(text_value, mid, 1, re);
        benchmark::DoNotOptimize(r);
    }
    report(state);
}

void BM_Python(benchmark::State &state, const char *function, const char *pattern, const char *repl) {
    PyObject *fn = PyObject_GetAttrString(py_re, function);
    PyObject *pat = PyUnicode_FromString(pattern);
    // The tuple takes its own references to the objects. The order is pattern, replacement, text
    // for re.sub and pattern, text for the others. The pattern goes in as a str, which re compiles
    // once and then finds in its cache.
    PyObject *args = repl ? Py_BuildValue("(OsO)", pat, repl, py_text) : Py_BuildValue("(OO)", pat, py_text);
    for (auto _ : state) {
        PyObject *r = PyObject_CallObject(fn, args);
        if (!r) {
            PyErr_Print();
            state.SkipWithError("python failed");
            break;
        }
        // Drops the result within the timed loop, so 64 MiB outputs do not pile up.
        Py_DECREF(r);
    }
    Py_DECREF(args);
    Py_DECREF(pat);
    Py_DECREF(fn);
    report(state);
}

struct Job {
    const char *name, *kestrin_method, *python_function, *pattern, *repl;
};

}  // namespace

int main(int argc, char **argv) {
    return bench::run_beside_python(argc, argv, [] {
        std::string text = log_text();
        // The variable already holds Qnil, so the collector sees a valid value between this
        // registration and the assignment.
        kx_gc_register_address(&text_value);
        text_value = kx_enc_str_new(text.data(), (long)text.size(), kx_utf8_encoding());
        py_text = PyUnicode_FromStringAndSize(text.data(), (Py_ssize_t)text.size());
        py_re = PyImport_ImportModule("re");
        static const Job jobs[] = {
            {"gsub digits", "gsub", "sub", "\\d+", "#"},
            {"gsub users", "gsub", "sub", "user=(\\w+)", "u:\\1"},
            {"scan words", "scan", "findall", "[a-z]+", nullptr},
            {"scan pairs", "scan", "findall", "(\\w+)=(\\d+)", nullptr},
            {"=~ rare line", "=~", "search", "status=5\\d\\d user=(\\w+) timeout", nullptr},
            {"=~ alternation", "=~", "search", "(?:zed|yann) timeout", nullptr},
        };
        // Registers the two sides of a job one after the other, so kestrin/gsub digits is followed
        // by python3/gsub digits.
        for (const Job &j : jobs) {
            benchmark::RegisterBenchmark((std::string("kestrin/") + j.name).c_str(), BM_Kestrin, j.kestrin_method,
                                         j.pattern, j.repl)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("python3/") + j.name).c_str(), BM_Python, j.python_function,
                                         j.pattern, j.repl)
                ->Unit(benchmark::kMillisecond);
        }
        return 0;
    });
}
