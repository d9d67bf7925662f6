// etc: read access to the user and group database.  Lookups by id or name
// use the reentrant C library calls with buffers sized by sysconf; the
// enumerations are the C library's single per-process position, which the
// guarded walks rewind before and close after.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "kestrin.h"

namespace {

// Turns passwd and group records into Passwd and Group structs, with matching code for the two
// databases. Single lookups go through lookup_entry with a local buffer. Walks come in two forms:
// step by step through the set, get and end calls, or as a whole through each_passwd and
// each_group, which use kx_ensure to close the database and clear their flag. Init_etc must set
// both struct classes before a record can be built.
VALUE sPasswd, sGroup;
// True while a whole walk is running; the C library has one position per database, so a second
// walk would rewind the first.
bool passwd_blocking = false;
bool group_blocking = false;

// A missing field becomes an empty string rather than nil.
VALUE safe_setup_str(const char *s) { return kx_tainted_str_new_cstr(s ? s : ""); }

VALUE setup_passwd(const struct passwd *pw) {
    // The age and comment members have no field in this platform's record:
    // they come out as the empty text of a missing field.
    return kx_struct_new(sPasswd, safe_setup_str(pw->pw_name), safe_setup_str(pw->pw_passwd),
                         LONG2NUM((long)pw->pw_uid), LONG2NUM((long)pw->pw_gid), safe_setup_str(pw->pw_gecos),
                         safe_setup_str(pw->pw_dir), safe_setup_str(pw->pw_shell), safe_setup_str(nullptr),
                         safe_setup_str(nullptr));
}

VALUE setup_group(const struct group *gr) {
    VALUE mem = kx_ary_new();
    // The member list ends with a null pointer, and a null list gives an empty array.
    for (char **m = gr->gr_mem; m && *m; m++) kx_ary_push(mem, safe_setup_str(*m));
    return kx_struct_new(sGroup, safe_setup_str(gr->gr_name), safe_setup_str(gr->gr_passwd),
                         LONG2NUM((long)gr->gr_gid), mem);
}

// Runs one reentrant lookup with a buffer that starts at the size sysconf
// suggests and doubles while the entry does not fit.  The record (and the
// buffer it points into) stay valid until the next lookup through `buf`.
template <typename Rec, typename Lookup>
Rec *lookup_entry(int sysconf_name, Rec *rec, std::vector<char> &buf, Lookup lookup) {
    // sysconf answers -1 when it has no figure, and the buffer then starts at 1024 bytes.
    long size = sysconf(sysconf_name);
    buf.resize(size > 0 ? (size_t)size : 1024);
    for (;;) {
        Rec *found = nullptr;
        int err = lookup(rec, buf.data(), buf.size(), &found);
        // ERANGE alone means the buffer was too small. Success without a match leaves found null,
        // so a missing entry and a failed lookup both return null.
        if (err != ERANGE) return err == 0 ? found : nullptr;
        // Stops the doubling at 16 MiB: from 1024 bytes that is 14 doublings, and the lookup with
        // 16777216 bytes is the last one tried.
        if (buf.size() >= (1u << 24)) return nullptr;
        buf.resize(buf.size() * 2);
    }
}

VALUE passwd_by_uid(uid_t uid) {
    struct passwd rec;
    std::vector<char> buf;
    struct passwd *pw = lookup_entry(_SC_GETPW_R_SIZE_MAX, &rec, buf,
                                     [uid](struct passwd *r, char *b, size_t n, struct passwd **out) {
                                         return getpwuid_r(uid, r, b, n, out);
                                     });
    // The struct is built while rec and buf are still in scope, because the record's strings lie
    // in buf.
    return pw ? setup_passwd(pw) : Qnil;
}

VALUE passwd_by_name(const char *name) {
    struct passwd rec;
    std::vector<char> buf;
    struct passwd *pw = lookup_entry(_SC_GETPW_R_SIZE_MAX, &rec, buf,
                                     [name](struct passwd *r, char *b, size_t n, struct passwd **out) {
                                         return getpwnam_r(name, r, b, n, out);
                                     });
    return pw ? setup_passwd(pw) : Qnil;
}

VALUE group_by_gid(gid_t gid) {
    struct group rec;
    std::vector<char> buf;
    struct group *gr = lookup_entry(_SC_GETGR_R_SIZE_MAX, &rec, buf,
                                    [gid](struct group *r, char *b, size_t n, struct group **out) {
                                        return getgrgid_r(gid, r, b, n, out);
                                    });
    return gr ? setup_group(gr) : Qnil;
}

VALUE group_by_name(const char *name) {
    struct group rec;
    std::vector<char> buf;
    struct group *gr = lookup_entry(_SC_GETGR_R_SIZE_MAX, &rec, buf,
                                    [name](struct group *r, char *b, size_t n, struct group **out) {
                                        return getgrnam_r(name, r, b, n, out);
                                    });
    return gr ? setup_group(gr) : Qnil;
}

VALUE etc_getlogin(VALUE) {
    kx_secure(4);
    const char *login = getlogin();
    // A process without a login terminal may have no login name, so the environment is asked next;
    // nil means neither knew.
    if (!login) login = getenv("USER");
    return login ? kx_tainted_str_new_cstr(login) : Qnil;
}

VALUE etc_getpwuid(int argc, const VALUE *argv, VALUE) {
    VALUE id;
    kx_secure(4);
    // Without an argument the real user id is looked up, not the effective one.
    long uid = kx_scan_args(argc, argv, "01", &id) == 1 ? NUM2LONG(id) : (long)getuid();
    VALUE pw = passwd_by_uid((uid_t)uid);
    if (NIL_P(pw)) kx_raise(kx_eArgError, "can't find user for %ld", uid);
    return pw;
}

VALUE etc_getpwnam(VALUE, VALUE nam) {
    SafeStringValue(nam);
    VALUE pw = passwd_by_name(StringValueCStr(nam));
    if (NIL_P(pw)) kx_raise(kx_eArgError, "can't find user for %li", nam);
    return pw;
}

VALUE etc_setpwent(VALUE) {
    setpwent();
    return Qnil;
}

VALUE etc_endpwent(VALUE) {
    endpwent();
    return Qnil;
}

VALUE etc_getpwent(VALUE) {
    // Advances the shared position by one entry; nil marks the end, and a read error as well.
    struct passwd *pw = getpwent();
    return pw ? setup_passwd(pw) : Qnil;
}

VALUE passwd_iterate(VALUE) {
    setpwent();
    // Each struct is complete before the block runs, since a getpwent in the block overwrites the
    // C library's static record and advances this very walk.
    for (struct passwd *pw; (pw = getpwent()) != nullptr;) kx_yield(setup_passwd(pw));
    return Qnil;
}

// Runs however the walk ends, by exhaustion, break or raise, so the flag cannot stay set and block
// later walks.
VALUE passwd_ensure(VALUE) {
    endpwent();
    passwd_blocking = false;
    return Qnil;
}

void each_passwd() {
    // Raising before kx_ensure matters: a nested attempt leaves the outer walk's flag and position
    // alone.
    if (passwd_blocking) kx_raise(kx_eRuntimeError, "parallel passwd iteration");
    passwd_blocking = true;
    kx_ensure(passwd_iterate, Qnil, passwd_ensure, Qnil);
}

VALUE etc_passwd(VALUE self) {
    kx_secure(4);
    // With a block the whole database is walked and nil returned; without one the call acts as
    // getpwent and hands out one entry.
    if (kx_block_given_p()) {
        each_passwd();
        return Qnil;
    }
    return etc_getpwent(self);
}

VALUE etc_each_passwd(VALUE klass) {
    // Without a block this returns an enumerator, so the flag is taken only when the walk really
    // starts.
    KX_RETURN_ENUMERATOR(klass, 0, nullptr);
    each_passwd();
    return klass;
}

VALUE etc_getgrgid(int argc, const VALUE *argv, VALUE) {
    VALUE id;
    kx_secure(4);
    long gid = kx_scan_args(argc, argv, "01", &id) == 1 ? NUM2LONG(id) : (long)getgid();
    VALUE gr = group_by_gid((gid_t)gid);
    if (NIL_P(gr)) kx_raise(kx_eArgError, "can't find group for %ld", gid);
    return gr;
}

VALUE etc_getgrnam(VALUE, VALUE nam) {
    kx_secure(4);
    SafeStringValue(nam);
    VALUE gr = group_by_name(StringValueCStr(nam));
    if (NIL_P(gr)) kx_raise(kx_eArgError, "can't find group for %li", nam);
    return gr;
}

VALUE etc_setgrent(VALUE) {
    setgrent();
    return Qnil;
}

VALUE etc_endgrent(VALUE) {
    endgrent();
    return Qnil;
}

VALUE etc_getgrent(VALUE) {
    struct group *gr = getgrent();
    return gr ? setup_group(gr) : Qnil;
}

VALUE group_iterate(VALUE) {
    setgrent();
    for (struct group *gr; (gr = getgrent()) != nullptr;) kx_yield(setup_group(gr));
    return Qnil;
}

VALUE group_ensure(VALUE) {
    endgrent();
    group_blocking = false;
    return Qnil;
}

// Uses its own flag, so a group walk may run inside a passwd walk.
void each_group() {
    if (group_blocking) kx_raise(kx_eRuntimeError, "parallel group iteration");
    group_blocking = true;
    kx_ensure(group_iterate, Qnil, group_ensure, Qnil);
}

VALUE etc_group(VALUE self) {
    kx_secure(4);
    if (kx_block_given_p()) {
        each_group();
        return Qnil;
    }
    return etc_getgrent(self);
}

VALUE etc_each_group(VALUE klass) {
    KX_RETURN_ENUMERATOR(klass, 0, nullptr);
    each_group();
    return klass;
}

// File names are bytes in the locale's encoding on this platform.
VALUE etc_sysconfdir(VALUE) { return kx_locale_str_new_cstr("/usr/local/etc"); }

VALUE etc_systmpdir(VALUE) { return kx_obj_untaint(kx_locale_str_new_cstr("/tmp")); }

// An arity of -1 selects the argc and argv signature, used by the two lookups whose id is
// optional.
const kx_method_def etc_functions[] = {
    {"getlogin", KX_METHOD_FUNC(etc_getlogin), 0},   {"getpwuid", KX_METHOD_FUNC(etc_getpwuid), -1},
    {"getpwnam", KX_METHOD_FUNC(etc_getpwnam), 1},   {"setpwent", KX_METHOD_FUNC(etc_setpwent), 0},
    {"endpwent", KX_METHOD_FUNC(etc_endpwent), 0},   {"getpwent", KX_METHOD_FUNC(etc_getpwent), 0},
    {"passwd", KX_METHOD_FUNC(etc_passwd), 0},       {"getgrgid", KX_METHOD_FUNC(etc_getgrgid), -1},
    {"getgrnam", KX_METHOD_FUNC(etc_getgrnam), 1},   {"group", KX_METHOD_FUNC(etc_group), 0},
    {"setgrent", KX_METHOD_FUNC(etc_setgrent), 0},   {"endgrent", KX_METHOD_FUNC(etc_endgrent), 0},
    {"getgrent", KX_METHOD_FUNC(etc_getgrent), 0},   {"sysconfdir", KX_METHOD_FUNC(etc_sysconfdir), 0},
    {"systmpdir", KX_METHOD_FUNC(etc_systmpdir), 0},
};

VALUE define_entry_class(VALUE mEtc, const char *name, VALUE klass, kx_method_func_t each) {
    kx_define_const(mEtc, name, klass);
    // Enumerable builds its methods on each, which the singleton method below supplies.
    kx_extend_object(klass, kx_mEnumerable);
    kx_define_singleton_method(klass, "each", each, 0);
    return klass;
}

}  // namespace

extern "C" KX_EXPORT void Init_etc(void) {
    VALUE mEtc = kx_define_module("Etc");
    kx_define_module_functions(mEtc, etc_functions, std::size(etc_functions));
    // The member order must match the argument order in setup_passwd: nine values, ending with age
    // and comment.
    sPasswd = define_entry_class(mEtc, "Passwd",
                                 kx_struct_define("Passwd", "name", "passwd", "uid", "gid", "gecos", "dir",
                                                  "shell", "age", "comment", nullptr),
                                 KX_METHOD_FUNC(etc_each_passwd));
    sGroup = define_entry_class(mEtc, "Group", kx_struct_define("Group", "name", "passwd", "gid", "mem", nullptr),
                                KX_METHOD_FUNC(etc_each_group));
}
