// Helpers shared by the digest tests: loading features, hexadecimal text,
// and running the independent oracles (python3, ssh-keygen) as processes.
#ifndef KESTRIN_TESTS_EXT_DIGEST_SUPPORT_H
#define KESTRIN_TESTS_EXT_DIGEST_SUPPORT_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "kx_test.h"

namespace digest_test {

using kxt::hex;

using kxt::call;

// Class.name(arg as a String); the receiver is looked up (which may
// collect) before the argument exists.
inline VALUE class_call(const char *path, const char *name, const std::string &arg) {
    VALUE klass = kxt::cls(path);
    return call(klass, name, {kxt::str(arg)});
}

// The class path of the exception fn raised, or "" when it returned.
inline std::string raised_class(const std::function<void()> &fn) {
    VALUE err = kxt::capture(fn);
    return NIL_P(err) ? "" : kx_obj_classname(err);
}

// A scratch directory removed with the object.
class TempDir {
  public:
    TempDir() {
        char templ[] = "/tmp/kestrin-digest-XXXXXX";
        path_ = mkdtemp(templ);
    }
    ~TempDir() { (void)!std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string &path() const { return path_; }
    std::string write(const std::string &name, const std::string &bytes) const {
        std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

  private:
    std::string path_;
};

// The standard output of a shell command, split into lines.
inline std::vector<std::string> command_lines(const std::string &cmd) {
    std::vector<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return lines;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a python3 program that reads the file named by sys.argv[1], which
// holds input; returns its output lines.
inline std::vector<std::string> python_lines(const std::string &program, const std::string &input) {
    TempDir dir;
    std::string script = dir.write("oracle.py", program);
    std::string data = dir.write("input.bin", input);
    return command_lines("python3 '" + script + "' '" + data + "'");
}

// Messages framed as 4-byte big-endian lengths, as the python oracles read them.
inline std::string frame(const std::vector<std::string> &messages) {
    std::string out;
    for (const auto &m : messages) {
        uint32_t n = (uint32_t)m.size();
        out += (char)(n >> 24);
        out += (char)(n >> 16);
        out += (char)(n >> 8);
        out += (char)n;
        out += m;
    }
    return out;
}

// The python side of frame(): a generator of the messages in a file.
inline const char *kPythonReadFramed = R"(
import sys
def framed(path):
    data = open(path, 'rb').read()
    i = 0
    while i < len(data):
        n = int.from_bytes(data[i:i + 4], 'big')
        yield data[i + 4:i + 4 + n]
        i += 4 + n
)";

}  // namespace digest_test

#endif
