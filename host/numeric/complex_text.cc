// Complex numbers from text: "3", "-2.5i", "1e3-4i", "1/2+3/4i", "i",
// "2@1.5" (polar).  Each part is an Integer, a Float (a point or an
// exponent) or a Rational (a slash); underscores may sit between digits.
// Kernel#Complex takes the whole text or raises; String#to_c takes the
// longest complex number at the front and 0 when there is none.
#include <cstdlib>
#include <string>
#include <string_view>

#include "numeric/numeric_internal.h"

namespace kx {

namespace {

class ComplexScanner {
public:
    explicit ComplexScanner(std::string_view text) : t_(text) {}

    // The number at the front, or Qundef; pos() tells where it ended.
    VALUE complex() {
        blanks();
        size_t start = i_;
        VALUE unit = signed_unit();
        if (unit != Qundef) return kx_complex_new(LONG2FIX(0), unit);
        i_ = start;
        VALUE first = real();
        if (first == Qundef) return Qundef;
        if (imag_unit()) return kx_complex_new(LONG2FIX(0), first);
        size_t after_first = i_;
        if (i_ < t_.size() && t_[i_] == '@') {
            ++i_;
            VALUE arg = real();
            if (arg != Qundef) return kx_complex_polar(first, arg);
        }
        else if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) {
            VALUE second = signed_unit();
            if (second != Qundef) return kx_complex_new(first, second);
            i_ = after_first;
            second = real();
            if (second != Qundef && imag_unit()) return kx_complex_new(first, second);
        }
        i_ = after_first;
        return kx_complex_new(first, LONG2FIX(0));
    }

    // Only blanks follow.
    bool at_end() {
        blanks();
        return i_ == t_.size();
    }

private:
    std::string_view t_;
    size_t i_ = 0;

    bool digit_at(size_t j) const { return j < t_.size() && kx_isdigit((unsigned char)t_[j]); }

    void blanks() {
        while (i_ < t_.size() && kx_isspace((unsigned char)t_[i_])) ++i_;
    }

    bool imag_unit() {
        if (i_ < t_.size() && (t_[i_] == 'i' || t_[i_] == 'I' || t_[i_] == 'j' || t_[i_] == 'J')) return ++i_, true;
        return false;
    }

    // An optional sign and a bare imaginary unit: +1, -1 or Qundef.
    VALUE signed_unit() {
        size_t start = i_;
        bool negative = i_ < t_.size() && t_[i_] == '-';
        if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
        if (imag_unit()) return LONG2FIX(negative ? -1 : 1);
        i_ = start;
        return Qundef;
    }

    // Digits with single underscores between them, appended without the underscores.
    bool digits(std::string *into) {
        if (!digit_at(i_)) return false;
        while (digit_at(i_) || (t_[i_] == '_' && digit_at(i_ + 1))) {
            if (t_[i_] != '_') into->push_back(t_[i_]);
            ++i_;
        }
        return true;
    }

    // A signed real: Integer, Float or Rational; Qundef when none is here.
    VALUE real() {
        size_t start = i_;
        std::string text;
        if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) text.push_back(t_[i_++]);
        if (!digits(&text)) {
            i_ = start;
            return Qundef;
        }
        bool inexact = false;
        if (i_ < t_.size() && t_[i_] == '.' && digit_at(i_ + 1)) {
            text.push_back(t_[i_++]);
            digits(&text);
            inexact = true;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            size_t mark = i_;
            std::string exp = "e";
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) exp.push_back(t_[i_++]);
            if (digits(&exp)) text += exp, inexact = true;
            else i_ = mark;
        }
        if (i_ < t_.size() && t_[i_] == '/' && digit_at(i_ + 1)) {
            text.push_back(t_[i_++]);
            digits(&text);
            return kx_Rational(kx_str_new(text.data(), (long)text.size()), Qundef);
        }
        if (inexact) return DBL2NUM(std::strtod(text.c_str(), nullptr));
        return kx_cstr_to_inum(text.c_str(), 10, 0);
    }
};

VALUE str_to_c(VALUE str) {
    ComplexScanner scanner(str_view(str));
    VALUE z = scanner.complex();
    return z == Qundef ? kx_complex_new(LONG2FIX(0), LONG2FIX(0)) : z;
}

}  // namespace

VALUE str_to_complex_strict(VALUE str) {
    std::string_view text = str_view(str);
    ComplexScanner scanner(text);
    VALUE z = text.find('\0') == std::string_view::npos ? scanner.complex() : Qundef;
    if (z == Qundef || !scanner.at_end())
        kx_raise(kx_eArgError, "invalid value for convert(): %s", to_std(kx_inspect(str)).c_str());
    return z;
}

void init_complex_text() { kx_define_method(kx_cString, "to_c", KX_METHOD_FUNC(str_to_c), 0); }

}  // namespace kx
