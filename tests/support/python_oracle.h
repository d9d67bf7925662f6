// python3 and perl as independent oracles: one interpreter run per test over
// a batch of input lines, so the tests stay fast however many cases they hold.
#ifndef KESTRIN_TESTS_HOST_PYTHON_ORACLE_H
#define KESTRIN_TESTS_HOST_PYTHON_ORACLE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace oracle {

// Runs program with interpreter (the program reads the file named by its
// first argument) over the input lines; returns its output lines, or an
// empty vector when the interpreter failed.
inline std::vector<std::string> run_script(const std::string &interpreter, const std::string &program,
                                           const std::vector<std::string> &input) {
    auto temp_file = [](const std::string &contents) {
        char path[] = "/tmp/kestrin_oracle_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return std::string();
        close(fd);
        std::ofstream(path) << contents;
        return std::string(path);
    };
    std::string lines;
    for (const std::string &line : input) lines += line + "\n";
    std::string script = temp_file(program), data = temp_file(lines);
    std::vector<std::string> out;
    if (FILE *p = popen((interpreter + " " + script + " " + data).c_str(), "r")) {
        std::string line;
        for (int c; (c = std::fgetc(p)) != EOF;) {
            if (c == '\n') out.push_back(line), line.clear();
            else line.push_back((char)c);
        }
        if (pclose(p) != 0) out.clear();
    }
    std::remove(script.c_str());
    std::remove(data.c_str());
    return out;
}

// The python3 every oracle runs: Debian's own, with the modules
// tools/install-deps.sh installs for it, never whichever comes first on PATH.
inline constexpr const char kPython3[] = "/usr/bin/python3";

// python3 program over the input lines (sys.argv[1] names them).
inline std::vector<std::string> python(const std::string &program, const std::vector<std::string> &input) {
    return run_script(kPython3, program, input);
}

// perl program over the input lines ($ARGV[0] names them).
inline std::vector<std::string> perl(const std::string &program, const std::vector<std::string> &input = {}) {
    return run_script("perl", program, input);
}

// Python source of rb(f): the language's text of a float, from repr.
constexpr const char *kFloatText = R"(
def rb(f):
    if f != f: return 'NaN'
    if f in (float('inf'), float('-inf')): return 'Infinity' if f > 0 else '-Infinity'
    r = repr(f)
    if 'e' in r:
        m, e = r.split('e')
        return (m if '.' in m else m + '.0') + 'e' + e
    return r
)";

}  // namespace oracle

#endif
