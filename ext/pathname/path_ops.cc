// The pure path operations of Pathname, on the text alone without asking
// the file system: cleaning, joining, parents, relative paths and names.
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "pathname.h"

namespace pathname {
namespace {

// A path as its root (a leading slash) and its names, empty ones dropped.
struct Parts {
    bool root = false;
    std::vector<std::string> names;
};

Parts parts_of(std::string_view s) {
    Parts p;
    p.root = !s.empty() && s[0] == '/';
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        if (j > i) p.names.emplace_back(s.substr(i, j - i));
        i = j + 1;
    }
    return p;
}

std::string text_of(const Parts &p) {
    std::string out = p.root ? "/" : "";
    for (size_t i = 0; i < p.names.size(); ++i) {
        if (i) out += '/';
        out += p.names[i];
    }
    return out.empty() ? "." : out;
}

// "." names go; ".." takes back the name before it, and above the root
// there is only the root.  conservative keeps the ".." names, which a
// symbolic link could make mean something else.
Parts cleaned(const Parts &p, bool conservative) {
    Parts out;
    out.root = p.root;
    for (const std::string &n : p.names) {
        if (n == ".") continue;
        if (n == ".." && !conservative) {
            if (!out.names.empty() && out.names.back() != "..") {
                out.names.pop_back();
                continue;
            }
            if (out.root) continue;
        }
        if (n == ".." && conservative && out.root && out.names.empty()) continue;
        out.names.push_back(n);
    }
    return out;
}

std::string text(VALUE str) { return std::string(KSTRING_PTR(str), (size_t)KSTRING_LEN(str)); }

VALUE result(VALUE self, const std::string &s) {
    VALUE str = kx_str_new(s.data(), (long)s.size());
    VALUE path = path_of(self);
    kx_enc_copy(str, path);
    OBJ_INFECT(str, path);
    return wrap(self, str);
}

// The path text of a Pathname or of anything Pathname.new takes.
std::string operand(VALUE self, VALUE other) {
    if (!KTEST(kx_obj_is_kind_of(other, cPathname))) other = wrap(self, other);
    return text(path_of(other));
}

// base followed by rel, which is relative: its ".." names take back base's
// last names while there are some, and "." names go.
std::string joined(const std::string &base, const std::string &rel) {
    Parts a = parts_of(base), b = parts_of(rel);
    while (!a.names.empty() && a.names.back() == ".") a.names.pop_back();
    size_t k = 0;
    std::vector<std::string> rest;
    for (const std::string &n : b.names)
        if (n != ".") rest.push_back(n);
    while (k < rest.size() && rest[k] == "..") {
        if (!a.names.empty() && a.names.back() != "..") a.names.pop_back();
        else if (!a.root) break;
        ++k;
    }
    a.names.insert(a.names.end(), rest.begin() + (long)k, rest.end());
    return text_of(a);
}

std::string plus(const std::string &a, const std::string &b) {
    if (!b.empty() && b[0] == '/') return b;
    return joined(a, b);
}

VALUE path_cleanpath(int argc, const VALUE *argv, VALUE self) {
    VALUE conservative;
    kx_scan_args(argc, argv, "01", &conservative);
    return result(self, text_of(cleaned(parts_of(text(path_of(self))), KTEST(conservative))));
}

VALUE path_plus(VALUE self, VALUE other) { return result(self, plus(text(path_of(self)), operand(self, other))); }

VALUE path_join(int argc, const VALUE *argv, VALUE self) {
    std::string s = text(path_of(self));
    for (int i = 0; i < argc; ++i) s = plus(s, operand(self, argv[i]));
    return result(self, s);
}

VALUE path_parent(VALUE self) { return result(self, plus(text(path_of(self)), "..")); }

VALUE path_absolute_p(VALUE self) {
    VALUE path = path_of(self);
    return KSTRING_LEN(path) > 0 && KSTRING_PTR(path)[0] == '/' ? Qtrue : Qfalse;
}
VALUE path_relative_p(VALUE self) { return KTEST(path_absolute_p(self)) ? Qfalse : Qtrue; }

VALUE path_root_p(VALUE self) {
    std::string s = text(path_of(self));
    return !s.empty() && s.find_first_not_of('/') == std::string::npos ? Qtrue : Qfalse;
}

VALUE path_each_filename(VALUE self) {
    KX_RETURN_ENUMERATOR(self, 0, nullptr);
    for (const std::string &n : parts_of(text(path_of(self))).names) {
        VALUE name = kx_str_new(n.data(), (long)n.size());
        kx_enc_copy(name, path_of(self));
        kx_yield(name);
    }
    return Qnil;
}

// The path that leads from base to this one, both taken as cleaned text.
VALUE path_relative_path_from(VALUE self, VALUE base_arg) {
    std::string base_text = operand(self, base_arg);
    Parts dest = cleaned(parts_of(text(path_of(self))), false);
    Parts base = cleaned(parts_of(base_text), false);
    if (dest.root != base.root)
        kx_raise(kx_eArgError, "different prefix: \"%s\" and \"%s\"", dest.root ? "/" : "", base.root ? "/" : "");
    size_t common = 0;
    while (common < dest.names.size() && common < base.names.size() && dest.names[common] == base.names[common])
        ++common;
    Parts rel;
    for (size_t i = common; i < base.names.size(); ++i) {
        if (base.names[i] == "..") kx_raise(kx_eArgError, "base_directory has ..: %s", base_text.c_str());
        rel.names.push_back("..");
    }
    rel.names.insert(rel.names.end(), dest.names.begin() + (long)common, dest.names.end());
    return result(self, text_of(rel));
}

}  // namespace

void init_path_ops() {
    static const kx_method_def methods[] = {
        {"cleanpath", KX_METHOD_FUNC(path_cleanpath), -1},
        {"+", KX_METHOD_FUNC(path_plus), 1},
        {"/", KX_METHOD_FUNC(path_plus), 1},
        {"join", KX_METHOD_FUNC(path_join), -1},
        {"parent", KX_METHOD_FUNC(path_parent), 0},
        {"absolute?", KX_METHOD_FUNC(path_absolute_p), 0},
        {"relative?", KX_METHOD_FUNC(path_relative_p), 0},
        {"root?", KX_METHOD_FUNC(path_root_p), 0},
        {"each_filename", KX_METHOD_FUNC(path_each_filename), 0},
        {"relative_path_from", KX_METHOD_FUNC(path_relative_path_from), 1},
    };
    kx_define_methods(cPathname, methods, std::size(methods));
}

}  // namespace pathname
