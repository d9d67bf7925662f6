// Loading features: module libraries from the extension directory, script
// files, and native stand-ins registered under a feature name.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>

#include <cstring>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace {

using namespace kx;

struct Feature {
    void *handle = nullptr;  // the library, for modules
    // Set before the feature's code runs, so true means started, not necessarily finished.
    bool loaded = false;
};

std::map<std::string, Feature> *features;               // keyed by full path, or name for stand-ins
std::map<std::string, void (*)(void)> *builtin_features; // native stand-ins by feature name
VALUE load_path = Qnil;
VALUE loaded_features = Qnil;

// KESTRIN_EXT_DIR wins when set. The result is kept in a static, so later changes to the
// environment have no effect once a directory is known.
std::string &extension_dir() {
    static std::string dir;
    if (dir.empty()) {
        if (const char *env = std::getenv("KESTRIN_EXT_DIR")) {
            dir = env;
        } else {
            // dladdr finds the binary that contains kx_require, and realpath follows symlinks to
            // its real place. A library at /opt/k/lib/libx.so gives /opt/k/lib/kestrin.
            Dl_info info;
            if (dladdr(reinterpret_cast<void *>(&kx_require), &info) && info.dli_fname) {
                std::string lib = info.dli_fname;
                char real[PATH_MAX];
                if (realpath(lib.c_str(), real)) lib = real;
                dir = lib.substr(0, lib.rfind('/')) + "/kestrin";
            } else {
                dir.assign(1, '.');
            }
        }
    }
    return dir;
}

// stat follows symlinks, so a link to a regular file counts, while a directory of the same name
// does not.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The library file of a module feature: the extension directory first,
// then each $LOAD_PATH directory.
std::string find_library(const std::string &feature) {
    std::string rel = ends_with(feature, ".so") ? feature : feature + ".so";
    // An absolute name is checked as it stands and never searched for in the directories.
    if (rel[0] == '/') return file_exists(rel) ? rel : "";
    std::string path = extension_dir() + "/" + rel;
    if (file_exists(path)) return path;
    for (long i = 0; i < KARRAY_LEN(load_path); ++i) {
        path = to_std(kx_obj_as_string(KARRAY_PTR(load_path)[i])) + "/" + rel;
        if (file_exists(path)) return path;
    }
    return "";
}

// The script file of a feature given as a path or found in $LOAD_PATH.
std::string find_script(const std::string &feature) {
    // A path is taken exactly as written if that file exists, whatever its extension, and only
    // then with .kx added. A leading ./ or ../ is relative to the working directory of the
    // process.
    if (feature[0] == '/' || feature.compare(0, 2, "./") == 0 || feature.compare(0, 3, "../") == 0)
        return file_exists(feature) ? feature : (file_exists(feature + ".kx") ? feature + ".kx" : "");
    for (long i = 0; i < KARRAY_LEN(load_path); ++i) {
        std::string dir = to_std(kx_obj_as_string(KARRAY_PTR(load_path)[i]));
        for (const char *ext : {"", ".kx"}) {
            std::string path = dir + "/" + feature + ext;
            // In $LOAD_PATH a bare match counts only if the name already ends in .kx. So "foo"
            // skips a plain file foo and finds foo.kx, while "foo.kx" matches directly.
            if (file_exists(path) && (ext[0] || ends_with(feature, ".kx"))) return path;
        }
    }
    return "";
}

// "a/b/parser.so" gives Init_parser. Without a slash rfind returns npos, and npos + 1 wraps to 0,
// which keeps the whole name.
std::string init_name(const std::string &feature) {
    std::string base = feature.substr(feature.rfind('/') + 1);
    if (ends_with(base, ".so")) base.resize(base.size() - 3);
    return "Init_" + base;
}

[[noreturn]] void cannot_load(const std::string &feature) {
    kx_loaderror("cannot load such file -- %s", feature.c_str());
}

VALUE require_library(const std::string &feature, const std::string &path) {
    Feature &f = (*features)[path];
    if (f.loaded) return Qfalse;
    // RTLD_LOCAL keeps a module's symbols out of the lookup of libraries loaded later, so modules
    // may define the same names.
    void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) kx_loaderror("%s - %s", dlerror(), path.c_str());
    auto init = reinterpret_cast<void (*)(void)>(dlsym(handle, init_name(feature).c_str()));
    if (!init) {
        dlclose(handle);
        kx_loaderror("%s - %s", (init_name(feature) + " not found").c_str(), path.c_str());
    }
    f.handle = handle;
    f.loaded = true;  // before Init_, so that a module requiring itself stops
    try {
        init();
    } catch (...) {
        // Dropping the entry lets a later require run Init_ again instead of returning false for a
        // module that failed.
        features->erase(path);
        throw;
    }
    kx_ary_push(loaded_features, kx_str_new_cstr(path.c_str()));
    return Qtrue;
}

VALUE require_script(const std::string &path) {
    char real[PATH_MAX];
    // Resolving symlinks and dots makes two spellings of one file share an entry, so it runs once.
    // If realpath fails, the path as found serves as the key.
    std::string key = realpath(path.c_str(), real) ? real : path;
    Feature &f = (*features)[key];
    if (f.loaded) return Qfalse;
    // Marked before the file runs: two scripts that require each other would otherwise recurse
    // without end.
    f.loaded = true;
    try {
        kx_load_file(kx_str_new_cstr(path.c_str()), 0);
    } catch (...) {
        features->erase(key);
        throw;
    }
    kx_ary_push(loaded_features, kx_str_new_cstr(key.c_str()));
    return Qtrue;
}

VALUE f_require(VALUE self, VALUE feature) { return kx_f_require(self, feature); }

VALUE f_require_relative(VALUE, VALUE feature) {
    std::string rel = kx_string_value_cstr(&feature);
    Frame *f = current_frame();
    std::string base = f && f->file ? f->file : ".";
    size_t slash = base.rfind('/');
    std::string dir = slash == std::string::npos ? "." : base.substr(0, slash);
    return kx_require((dir + "/" + rel).c_str());
}

}  // namespace

namespace kx {

void init_load() {
    features = new std::map<std::string, Feature>();
    // kx_register_builtin_feature may have created this map already; replacing it would lose those
    // registrations.
    if (!builtin_features) builtin_features = new std::map<std::string, void (*)(void)>();
    load_path = kx_ary_new();
    loaded_features = kx_ary_new();
    // Both arrays are held in C++ statics, so their addresses are registered as roots for the
    // collector.
    kx_gc_register_address(&load_path);
    kx_gc_register_address(&loaded_features);
    kx_define_readonly_variable("$:", &load_path);
    kx_define_readonly_variable("$LOAD_PATH", &load_path);
    kx_define_readonly_variable("$\"", &loaded_features);
    kx_define_readonly_variable("$LOADED_FEATURES", &loaded_features);
    kx_define_global_function("require", KX_METHOD_FUNC(f_require), 1);
    kx_define_global_function("require_relative", KX_METHOD_FUNC(f_require_relative), 1);
}

}  // namespace kx

extern "C" {

VALUE kx_require(const char *name) {
    std::string feature = name;
    // find_script and find_library look at the first character, so an empty name is refused before
    // either is called.
    if (feature.empty()) cannot_load(feature);
    auto b = builtin_features->find(feature);
    if (b != builtin_features->end()) {
        Feature &f = (*features)[feature];
        if (f.loaded) return Qfalse;
        f.loaded = true;
        b->second();
        kx_ary_push(loaded_features, kx_str_new_cstr(feature.c_str()));
        return Qtrue;
    }
    // Catches names marked by kx_provide, which have no file behind them.
    auto provided = features->find(feature);
    if (provided != features->end() && provided->second.loaded) return Qfalse;
    // A name ending in .so goes straight to the libraries. For any other name a script takes
    // precedence over a library of the same name.
    if (!ends_with(feature, ".so")) {
        std::string script = find_script(feature);
        if (!script.empty()) return require_script(script);
    }
    std::string lib = find_library(feature);
    if (lib.empty()) cannot_load(feature);
    return require_library(feature, lib);
}

VALUE kx_f_require(VALUE, VALUE feature) {
    VALUE f = feature;
    return kx_require(kx_string_value_cstr(&f));  // a NUL would cut the feature name short
}

// Records the feature under its bare name without running anything, so a later require of that
// exact name returns false.
void kx_provide(const char *feature) {
    (*features)[feature].loaded = true;
    kx_ary_push(loaded_features, kx_str_new_cstr(feature));
}

int kx_provided(const char *feature) {
    KX_API_NO_RAISE();
    auto it = features->find(feature);
    if (it != features->end() && it->second.loaded) return 1;
    std::string lib = find_library(feature);
    // count comes first because operator[] would insert an empty entry for a library that was
    // never required.
    return !lib.empty() && features->count(lib) && (*features)[lib].loaded;
}

int kx_feature_provided(const char *feature, const char **loading) {
    KX_API_NO_RAISE();
    if (loading) *loading = nullptr;
    return kx_provided(feature);
}

void kx_register_builtin_feature(const char *feature, void (*init)(void)) {
    if (!builtin_features) builtin_features = new std::map<std::string, void (*)(void)>();
    (*builtin_features)[feature] = init;
}

// Calls a function with no arguments in a library that require has already opened; it never opens
// one itself. Returns 0 when the library is not found, not open or lacks the symbol, and 1 after
// the call.
int kx_call_feature_entry(const char *feature, const char *symbol) {
    std::string lib = find_library(feature);
    auto it = features->find(lib);
    if (lib.empty() || it == features->end() || !it->second.handle) return 0;
    auto fn = reinterpret_cast<void (*)(void)>(dlsym(it->second.handle, symbol));
    if (!fn) return 0;
    fn();
    return 1;
}

const char *kx_extension_dir(void) { return extension_dir().c_str(); }
VALUE kx_get_load_path(void) { return load_path; }
VALUE kx_loaded_features(void) { return loaded_features; }

}  // extern "C"
