// glibc's iconv(3) as an independent oracle for transcoder tests.
#ifndef KESTRIN_TESTS_SUPPORT_ICONV_ORACLE_H
#define KESTRIN_TESTS_SUPPORT_ICONV_ORACLE_H

#include <iconv.h>

#include <optional>
#include <string>

namespace oracle {

// One glibc converter from one charset to another, reset before each text.
class Iconv {
  public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;

    bool ok() const { return cd_ != (iconv_t)-1; }

    // in converted as one whole text, shift state flushed; nullopt when
    // glibc refuses any of it.
    std::optional<std::string> operator()(const std::string &in) const {
        char buf[64];
        char *ip = const_cast<char *>(in.data()), *op = buf;
        size_t il = in.size(), ol = sizeof buf;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &ip, &il, &op, &ol) == (size_t)-1 || il) return std::nullopt;
        if (iconv(cd_, nullptr, nullptr, &op, &ol) == (size_t)-1) return std::nullopt;
        return std::string(buf, op - buf);
    }

  private:
    iconv_t cd_;
};

}  // namespace oracle

#endif
