// Shell patterns: File.fnmatch and Dir.glob / Dir[] (wildcards, sets,
// braces, ** over directory trees), with the matcher they share.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_internal.h"

namespace kx {

namespace {

// Every part of the matcher asks this one question, so all agree on whether a backslash quotes the
// next character.
bool escapes(int flags) { return !(flags & kFnmNoEscape); }

// The parameters are unsigned because tolower is undefined for negative values, which bytes above
// 127 would be as plain char. Comparison is byte by byte.
bool same_char(unsigned char a, unsigned char b, int flags) {
    return a == b || ((flags & kFnmCaseFold) && std::tolower(a) == std::tolower(b));
}

// Matches the set at p (just past '[') against c and advances p past its
// ']'; closed says whether there was one.
bool match_set(std::string_view pat, size_t &p, unsigned char c, int flags, bool &closed) {
    bool negate = p < pat.size() && (pat[p] == '!' || pat[p] == '^');
    if (negate) ++p;
    bool hit = false;
    // A ']' in first place is a member, not the end: "[]a]" matches "]" or "a". The loop goes on
    // after a hit so that p still ends up past the closing bracket.
    for (bool first = true; p < pat.size() && (first || pat[p] != ']'); first = false) {
        unsigned char lo = pat[p++];
        if (lo == '\\' && escapes(flags) && p < pat.size()) lo = pat[p++];
        unsigned char hi = lo;
        // A '-' makes a range only when something other than ']' follows it, so "[a-]" matches "a"
        // or "-".
        if (p + 1 < pat.size() && pat[p] == '-' && pat[p + 1] != ']') {
            hi = pat[p + 1];
            p += 2;
            if (hi == '\\' && escapes(flags) && p < pat.size()) hi = pat[p++];
        }
        // The range is tried as written, then with case folded: under kFnmCaseFold "[A-C]" takes
        // "b", because a <= b <= c once all three are lowered.
        if ((lo <= c && c <= hi) || same_char(lo, c, flags) ||
            ((flags & kFnmCaseFold) && std::tolower(lo) <= std::tolower(c) && std::tolower(c) <= std::tolower(hi)))
            hit = true;
    }
    closed = p < pat.size();
    if (closed) ++p;
    return hit != negate;
}

// One name (no '/' is special but for the leading-period rule): a period
// that starts str is matched only by a period, unless kFnmDotMatch.
bool match_name(std::string_view pat, std::string_view str, int flags) {
    // star_p is the place just after the latest '*', and star_s is where the text it has swallowed
    // ends. Only the latest star is ever retried, so no recursion is needed. For "a*bc" on
    // "abxbc", the first "b" fits but "c" fails on "x"; the star then grows to "b" and to "bx",
    // and "bc" matches.
    size_t p = 0, s = 0, star_p = std::string_view::npos, star_s = 0;
    bool pathname = flags & kFnmPathname;
    auto hidden_at = [&](size_t i) {
        return !(flags & kFnmDotMatch) && i < str.size() && str[i] == '.' &&
               (i == 0 || (pathname && str[i - 1] == '/'));
    };
    while (s < str.size()) {
        if (p < pat.size()) {
            char pc = pat[p];
            // A star first takes nothing and grows only on a later mismatch. It cannot start at a
            // hidden period, so "*" does not match ".x".
            if (pc == '*' && !hidden_at(s)) {
                star_p = ++p;
                star_s = s;
                continue;
            }
            if (pc == '?' && !hidden_at(s) && !(pathname && str[s] == '/')) {
                ++p, ++s;
                continue;
            }
            if (pc == '[' && !hidden_at(s) && !(pathname && str[s] == '/')) {
                // The set is read through a copy of p, so a miss leaves the pattern position
                // alone.
                size_t q = p + 1;
                bool closed;
                bool hit = match_set(pat, q, static_cast<unsigned char>(str[s]), flags, closed);
                if (closed && hit) {
                    p = q, ++s;
                    continue;
                }
                if (!closed && str[s] == '[') {  // an unclosed '[' is itself
                    ++p, ++s;
                    continue;
                }
            }
            else if (pc != '*' && pc != '?') {
                size_t q = p;
                // A backslash at the very end of the pattern has nothing to quote and stands for
                // itself.
                if (pc == '\\' && escapes(flags) && q + 1 < pat.size()) ++q;
                if (same_char(pat[q], str[s], flags)) {
                    p = q + 1, ++s;
                    continue;
                }
            }
        }
        // Backtrack: the last star takes one more character.
        if (star_p == std::string_view::npos || (pathname && str[star_s] == '/')) return false;
        p = star_p;
        s = ++star_s;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// The parts are views into s, which must outlive them. There is always at least one part, and
// empty ones are kept: "/a/" gives "", "a" and "".
std::vector<std::string_view> split_slashes(std::string_view s) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t slash = s.find('/', start);
        parts.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// With kFnmPathname: "**/" stands for any run of directories.
bool match_parts(const std::vector<std::string_view> &pat, size_t pi, const std::vector<std::string_view> &str,
                 size_t si, int flags) {
    // Pattern and path must run out together.
    if (pi == pat.size()) return si == str.size();
    // A "**" in last place is not special and goes to match_name, where it acts as "*" on one
    // name.
    if (pat[pi] == "**" && pi + 1 < pat.size()) {
        for (size_t k = si; k <= str.size(); ++k) {
            if (match_parts(pat, pi + 1, str, k, flags)) return true;
            if (k < str.size() && !(flags & kFnmDotMatch) && !str[k].empty() && str[k][0] == '.') return false;
        }
        return false;
    }
    return si < str.size() && match_name(pat[pi], str[si], flags) && match_parts(pat, pi + 1, str, si + 1, flags);
}

// The patterns a brace pattern stands for: "a{b,c{d,e}}" is ab, acd, ace.
void expand_braces(const std::string &pat, int flags, std::vector<std::string> &out) {
    // Only the first complete outermost group is split here; the recursive calls deal with nested
    // and later groups. In "a{b,c{d,e}}" the comma at depth 1 gives "ab" and "ac{d,e}", and the
    // second call turns the latter into "acd" and "ace".
    size_t open = std::string::npos;
    int depth = 0;
    std::vector<size_t> commas;
    for (size_t i = 0; i < pat.size(); ++i) {
        char c = pat[i];
        if (c == '\\' && escapes(flags)) {
            // Skips the quoted character but keeps the backslash in the text, since the matcher
            // still needs it.
            ++i;
            continue;
        }
        if (c == '{') {
            if (depth++ == 0) open = i;
        }
        else if (c == ',' && depth == 1) {
            commas.push_back(i);
        }
        else if (c == '}' && depth > 0 && --depth == 0) {
            std::string head = pat.substr(0, open), tail = pat.substr(i + 1);
            size_t from = open + 1;
            // The closing brace is added as a final comma so that the loop also cuts out the last
            // alternative.
            commas.push_back(i);
            for (size_t comma : commas) {
                expand_braces(head + pat.substr(from, comma - from) + tail, flags, out);
                from = comma + 1;
            }
            return;
        }
    }
    // No group was completed, so the pattern stands as it is, including an unclosed '{'.
    out.push_back(pat);
}

bool fnmatch_one(const std::string &pat, std::string_view str, int flags) {
    // Without kFnmPathname the path is one long name, so "a*c" matches "a/b/c". With it, each part
    // is matched alone and a star stays within its part.
    if (!(flags & kFnmPathname)) return match_name(pat, str, flags);
    std::vector<std::string_view> pp = split_slashes(pat), sp = split_slashes(str);
    return match_parts(pp, 0, sp, 0, flags);
}

VALUE file_s_fnmatch(int argc, const VALUE *argv, VALUE) {
    VALUE pattern, path, flagv;
    kx_scan_args(argc, argv, "21", &pattern, &path, &flagv);
    StringValue(pattern);
    path = io_path_arg(path);
    int flags = NIL_P(flagv) ? 0 : NUM2INT(flagv);
    std::vector<std::string> pats;
    // Here braces are special only on request, while glob_paths always expands them.
    if (flags & kFnmExtGlob) expand_braces(to_std(pattern), flags, pats);
    else pats.push_back(to_std(pattern));
    for (const std::string &p : pats)
        if (fnmatch_one(p, str_view(path), flags)) return Qtrue;
    return Qfalse;
}

// ---- Dir.glob ---------------------------------------------------------------

bool has_magic(std::string_view seg, int flags) {
    // Braces need no test because they are expanded before a pattern is split. An unclosed '['
    // also counts, and match_name then takes it literally.
    for (size_t i = 0; i < seg.size(); ++i) {
        char c = seg[i];
        if (c == '*' || c == '?' || c == '[') return true;
        if (c == '\\' && escapes(flags)) ++i;
    }
    return false;
}

std::string unescape(std::string_view seg, int flags) {
    std::string out;
    for (size_t i = 0; i < seg.size(); ++i) {
        if (seg[i] == '\\' && escapes(flags) && i + 1 < seg.size()) ++i;
        out += seg[i];
    }
    return out;
}

// Turns one pattern at a time into paths: run splits it into segs, and walk follows these down the
// tree, appending to found. The caller owns found and empties it between patterns.
struct Globber {
    std::vector<std::string> segs;
    int flags;
    std::string base;  // where relative patterns are looked up; not in the results
    std::vector<std::string> *found;

    std::string on_disk(const std::string &path) const {
        // An absolute path ignores base, and an empty path means the starting directory: "." or
        // base itself.
        if (base.empty() || (!path.empty() && path[0] == '/')) return path.empty() ? "." : path;
        return path.empty() ? base : base + "/" + path;
    }

    // A name in a directory and its type as the directory gives it
    // (DT_UNKNOWN where the file system does not say).
    struct Entry {
        std::string name;
        unsigned char type;
        bool operator<(const Entry &o) const { return name < o.name; }
    };

    // The entries of dir, sorted by name, without "." and "..".
    std::vector<Entry> names(const std::string &dir) const {
        std::vector<Entry> out;
        DIR *d = opendir(on_disk(dir).c_str());
        // A directory that is missing or cannot be read gives no entries and no error, so the walk
        // passes over it.
        if (!d) return out;
        while (struct dirent *e = readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..") out.push_back({std::string(n), e->d_type});
        }
        // The directory is closed before the caller goes deeper, so a deep tree does not pile up
        // open descriptors.
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    bool is_dir(const std::string &path, bool follow) const {
        struct stat st;
        std::string p = on_disk(path);
        return (follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st)) == 0 && S_ISDIR(st.st_mode);
    }

    // is_dir of the entry e of a directory at path: its type answers
    // without a stat unless unknown, or a link to be followed.
    bool entry_is_dir(const Entry &e, const std::string &path, bool follow) const {
        if (e.type == DT_DIR) return true;
        if (e.type == DT_UNKNOWN || (follow && e.type == DT_LNK)) return is_dir(path, follow);
        return false;
    }

    static std::string joined(const std::string &dir, std::string_view name) {
        // The starting directory adds no prefix to a result, and "/" gets no second slash: "/" and
        // "etc" give "/etc".
        if (dir.empty()) return std::string(name);
        if (dir.back() == '/') return dir + std::string(name);
        return dir + "/" + std::string(name);
    }

    // Matches segs[i..] below the directory dir ("" for the base).
    void walk(const std::string &dir, size_t i) {
        if (i == segs.size()) {
            struct stat st;
            // A name written out in the pattern was never read from a directory, so its existence
            // is checked here. lstat lets a dangling link count as found.
            if (lstat(on_disk(dir).c_str(), &st) == 0) found->push_back(dir);
            return;
        }
        const std::string &seg = segs[i];
        bool last = i + 1 == segs.size();
        if (seg.empty()) {  // a trailing slash: directories only, never the base itself
            if (last && !dir.empty() && is_dir(dir, true)) found->push_back(dir + "/");
            return;
        }
        if (seg == "**" && !last) {
            // First "**" stands for no directory, then the same segment is tried again in each
            // subdirectory, so matches in dir come before deeper ones.
            walk(dir, i + 1);
            for (const Entry &e : names(dir)) {
                if (e.name[0] == '.' && !(flags & kFnmDotMatch)) continue;
                // Symbolic links are passed over, and an unknown type is settled without
                // following, so a link back to a parent cannot make the walk endless.
                if (e.type != DT_DIR && e.type != DT_UNKNOWN) continue;
                std::string sub = joined(dir, e.name);
                if (entry_is_dir(e, sub, false)) walk(sub, i);
            }
            return;
        }
        // A plain segment is looked up directly without listing the directory, so it also works
        // where entries can be reached but not listed.
        if (!has_magic(seg, flags)) {
            std::string sub = joined(dir, unescape(seg, flags));
            if (last || is_dir(sub, true)) walk(sub, i + 1);
            return;
        }
        for (const Entry &e : names(dir)) {
            // A single name holds no '/', so the pathname flag is dropped.
            if (!match_name(seg, e.name, flags & ~kFnmPathname)) continue;
            std::string sub = joined(dir, e.name);
            if (last) found->push_back(sub);
            else if (entry_is_dir(e, sub, true)) walk(sub, i + 1);
        }
    }

    void run(const std::string &pattern) {
        std::vector<std::string_view> parts = split_slashes(pattern);
        std::string start;
        size_t first = 0;
        // A leading slash moves into start and repeated ones are skipped, so "//usr/lib" walks
        // from "/" with "usr" and "lib".
        if (!pattern.empty() && pattern[0] == '/') {
            start = "/";
            first = 1;
            while (first < parts.size() && parts[first].empty() && first + 1 < parts.size()) ++first;
        }
        segs.clear();
        for (size_t k = first; k < parts.size(); ++k) {
            // "a//b" is "a/b"; only a trailing empty part means something.
            if (parts[k].empty() && k + 1 < parts.size()) continue;
            segs.emplace_back(parts[k]);
        }
        if (segs.empty()) return;
        walk(start, 0);
    }
};

// The matches of each pattern of pats, in order.
VALUE glob_paths(VALUE pats, int flags, VALUE base) {
    VALUE out = kx_ary_new();
    std::vector<std::string> found;
    Globber g{{}, flags, NIL_P(base) ? std::string() : to_std(io_path_arg(base)), &found};
    for (long i = 0; i < KARRAY_LEN(pats); ++i) {
        std::vector<std::string> expanded;
        expand_braces(to_std(io_path_arg(KARRAY_PTR(pats)[i])), flags, expanded);
        for (const std::string &p : expanded) {
            // Results are per expanded pattern and are not merged, so a path that matches two
            // alternatives appears twice.
            found.clear();
            g.run(p);
            for (const std::string &f : found) kx_ary_push(out, kx_external_str_new(f.data(), (long)f.size()));
        }
    }
    return out;
}

// Trailing options Hash of a glob call: base:, flags: (sort: is always on).
VALUE glob_base(int &argc, const VALUE *argv, int &flags) {
    // Taking the Hash off lowers the caller's argc, so this must run before the remaining
    // arguments are scanned.
    if (argc == 0 || !KX_TYPE_P(argv[argc - 1], T_HASH)) return Qnil;
    VALUE opts = argv[--argc];
    VALUE f = kx_hash_lookup(opts, ID2SYM(kx_intern("flags")));
    if (!NIL_P(f)) flags |= NUM2INT(f);
    return kx_hash_lookup(opts, ID2SYM(kx_intern("base")));
}

VALUE dir_s_glob(int argc, const VALUE *argv, VALUE) {
    int flags = 0;
    VALUE base = glob_base(argc, argv, flags);
    VALUE pattern, flagv;
    kx_scan_args(argc, argv, "11", &pattern, &flagv);
    if (!NIL_P(flagv)) flags |= NUM2INT(flagv);
    VALUE pats = KX_TYPE_P(pattern, T_ARRAY) ? pattern : kx_ary_new_from_values(1, &pattern);
    VALUE out = glob_paths(pats, flags, base);
    if (!kx_block_given_p()) return out;
    // Every match is collected before the first yield, so files the block creates or removes do
    // not alter the list.
    for (long i = 0; i < KARRAY_LEN(out); ++i) kx_yield(KARRAY_PTR(out)[i]);
    return Qnil;
}

VALUE dir_s_aref(int argc, const VALUE *argv, VALUE) {
    int flags = 0;
    VALUE base = glob_base(argc, argv, flags);
    // All remaining arguments are patterns here; flags can come only from the options Hash.
    return glob_paths(kx_ary_new_from_values(argc, argv), flags, base);
}

}  // namespace

void init_glob() {
    kx_define_singleton_method(kx_cFile, "fnmatch", KX_METHOD_FUNC(file_s_fnmatch), -1);
    // Both names share one function.
    kx_define_singleton_method(kx_cFile, "fnmatch?", KX_METHOD_FUNC(file_s_fnmatch), -1);
    kx_define_singleton_method(kx_cDir, "glob", KX_METHOD_FUNC(dir_s_glob), -1);
    kx_define_singleton_method(kx_cDir, "[]", KX_METHOD_FUNC(dir_s_aref), -1);
}

}  // namespace kx
