// Calls in the manner of the public interface that nothing outside the host
// makes: declared here, not in include/, so the library keeps them local
// (hidden visibility) and its export list stays the interface modules use.
// Each keeps the contract tag it had; the conventions are those of
// kestrin.h.  Reached through internal.h.
#ifndef KESTRIN_HOST_HOST_API_H
#define KESTRIN_HOST_HOST_API_H

#include "kestrin.h"

extern "C" {

/* ---- Beside kestrin/array.h: Arrays, hashes, ranges and structs ---- */
/* other converted with to_ary.  [raises: as the mutators, TypeError, any; gc: may run; lock: held; runs: #to_ary] */
VALUE kx_ary_concat(VALUE ary, VALUE other);
/* Array#[].  [raises: TypeError, RangeError, ArgumentError, any; gc: may run; lock: held; runs: #to_int, a Range's bounds] */
VALUE kx_ary_aref(int argc, const VALUE *argv, VALUE ary);
extern const struct st_hash_type kx_objhash_type; /* VALUE keys by eql? and hash */

/* ---- Beside kestrin/class.h: Classes, modules, methods, constants and variables ---- */
/* Name tests and conversions.  Block tag: [raises: none; gc: none; lock: held] */
int kx_is_const_id(ID id);
int kx_is_instance_id(ID id);
int kx_is_local_id(ID id);
/* Symbol or String.  [raises: TypeError "X is not a symbol"; gc: may run; lock: held; runs: #to_str] */
ID kx_to_id(VALUE name);
/* Definition.  Defining an existing class with another superclass raises
 * TypeError "superclass mismatch for class NAME"; a constant of that name
 * that is no class raises TypeError "NAME is not a class".  A new class is
 * announced to its superclass's inherited hook.  Block tag for the class
 * forms: [raises: TypeError, any; gc: may run; lock: held; runs: inherited,
 * an autoload of the name] */
VALUE kx_define_class_id_under(VALUE outer, ID name, VALUE super);
/* Module forms.  [raises: TypeError "NAME is not a module", any; gc: may run;
 * lock: held; runs: an autoload of the name] */
VALUE kx_define_module_id_under(VALUE outer, ID name);
/* Hierarchy reads.  Block tag: [raises: none; gc: none; lock: held] */
VALUE kx_class_real(VALUE klass);         /* skips singletons and include records */
VALUE kx_mod_include_p(VALUE klass, VALUE module);
/* The path String itself, or a new inspect text when anonymous.  [raises:
 * any; gc: may run; lock: held; runs: #inspect of a singleton's object] */
VALUE kx_class_path(VALUE klass);
/* Methods.  Definitions replace an existing entry of the class and run no
 * hook; "initialize" and "initialize_copy" are always private.  An arity
 * outside -1..7 is a bug (kx_bug aborts).  Block tag for the definitions
 * and removals: [raises: RuntimeError when klass is frozen, TypeError "no
 * class to add method"; gc: none; lock: held] */
void kx_define_protected_method(VALUE klass, const char *name, kx_method_func_t func, int arity);
void kx_define_method_id(VALUE klass, ID name, kx_method_func_t func, int arity);
/* Aliases copy the entry found by lookup.  [raises: NameError when old_name is undefined; gc: none; lock: held] */
void kx_alias(VALUE klass, ID new_name, ID old_name);
void kx_undef(VALUE klass, ID name);                   /* [raises: NameError when undefined; gc: none; lock: held] */
/* Asks respond_to? when a script redefined it, else the method table and
 * respond_to_missing?.  [raises: any; gc: may run; lock: held; runs: respond_to?, respond_to_missing?] */
int kx_obj_respond_to(VALUE obj, ID id, int include_private);
/* Lookups; an autoload registered for the name requires its feature first.
 * Block tag: [raises: NameError "uninitialized constant X", LoadError, any;
 * gc: may run; lock: held; runs: the autoloaded feature, const_missing (kx_const_get)] */
VALUE kx_const_get_from(VALUE klass, ID id); /* ancestors, not Object */
/* Class variables, looked up along the ancestors. */
VALUE kx_cvar_get(VALUE klass, ID id);       /* [raises: NameError "uninitialized class variable X in Y"; gc: none; lock: held] */
/* Setters: the owning ancestor's, else klass's.  [raises: NoMemoryError; gc: none; lock: held] */
void kx_cvar_set(VALUE klass, ID id, VALUE val);
void kx_define_class_variable(VALUE klass, const char *name, VALUE val);
VALUE kx_cvar_defined(VALUE klass, ID id);   /* [raises: none; gc: none; lock: held] */
/* Definitions; the storage stays the caller's and becomes a collector root.
 * Block tag: [raises: NoMemoryError; gc: none; lock: held] */
void kx_define_variable(const char *name, VALUE *var);
void kx_define_readonly_variable(const char *name, VALUE *var);
void kx_define_virtual_variable(const char *name, kx_gvar_getter_t *getter, kx_gvar_setter_t *setter);
void kx_define_hooked_variable(const char *name, VALUE *var, kx_gvar_getter_t *getter,
                               kx_gvar_setter_t *setter);
/* Reads: nil for an unknown name.  [raises: what the getter raises; gc: as the getter; lock: held; runs: the getter] */
VALUE kx_gvar_get(ID id);
/* Writes.  [raises: NameError "$X is a read-only variable", what the setter
 * raises; gc: as the setter; lock: held; runs: the setter] */
VALUE kx_gvar_set(ID id, VALUE val);
/* Qtrue once the global has been assigned (nil included) or is defined with
 * storage or a getter.  [raises: none; gc: none; lock: held] */
VALUE kx_gvar_defined(ID id);
extern VALUE kx_cBasicObject, kx_cModule, kx_cClass, kx_cProc, kx_cMethod, kx_cEncoding, kx_cMatch,
    kx_cComplex, kx_cEnumerator, kx_mObjectSpace, kx_mProcess, kx_cRandom, kx_cStat, kx_cSymbol, kx_cRange,
    kx_cStruct, kx_cRegexp, kx_mGC, kx_mMath;

/* ---- Beside kestrin/encoding.h: Encodings of strings ---- */
/* Index reads and the built-in records.  Block tag: [raises: none; gc: none; lock: held] */
kx_encoding *kx_enc_compatible(VALUE a, VALUE b); /* NULL when incompatible */
/* Strings in an encoding.  Block tag: [raises: NoMemoryError, RuntimeError
 * when str is frozen; gc: may run; lock: held] */
VALUE kx_enc_str_buf_cat(VALUE str, const char *ptr, long len, kx_encoding *enc);
/* kx_sprintf with the result in enc.  [raises: any; gc: may run; lock: held; runs: #to_s, #inspect of "%li" arguments] */
kx_encoding *kx_enc_check(VALUE a, VALUE b);      /* [raises: Encoding::CompatibilityError; gc: none; lock: held] */
/* str transcoded to the encoding to.  [raises: Encoding::ConverterNotFoundError,
 * Encoding::UndefinedConversionError, Encoding::InvalidByteSequenceError, any;
 * gc: may run; lock: held; runs: #to_str, #to_hash of the arguments] */
VALUE kx_str_encode(VALUE str, VALUE to, int ecflags, VALUE ecopts);
/* The encoding of the C library's LC_CTYPE locale (ASCII-8BIT when the
 * locale's codeset has no encoding here), and strings in it, for text that
 * goes to or comes from a terminal library.  [raises: NoMemoryError,
 * Encoding::UndefinedConversionError (export); gc: may run; lock: held] */
kx_encoding *kx_locale_encoding(void);

/* ---- Beside kestrin/error.h: Exceptions and warnings ---- */
/* The errno exception extended by mod (IO::WaitReadable, IO::WaitWritable). */
void kx_mod_sys_fail_str(VALUE mod, VALUE label) KX_NORETURN;
VALUE kx_syserr_new(const char *label, int errnum); /* [raises: any; gc: may run; lock: held; runs: new] */
VALUE kx_syserr_class(int errnum);        /* Errno::E* for errnum, SystemCallError when unknown [raises: none; gc: none; lock: held] */
void kx_syserr_fail(int errnum, const char *label) KX_NORETURN; /* [raises: the exception of errnum; gc: may run; lock: held] */
/* NoMemoryError "failed to allocate memory"; ends the process when even that cannot be made. */
void kx_name_error(ID name, const char *fmt, ...) KX_NORETURN KX_PRINTF(2, 3); /* NameError with name */
void kx_loaderror(const char *fmt, ...) KX_NORETURN KX_PRINTF(1, 2); /* LoadError */
extern VALUE kestrin_debug;
extern VALUE kx_eSystemExit, kx_eInterrupt, kx_eSignal, kx_eFatal, kx_eStopIteration, kx_eKeyError,
    kx_eSystemCallError, kx_eThreadError, kx_eLocalJumpError, kx_eSysStackError, kx_eRegexpError,
    kx_eEncodingError, kx_eEncCompatError, kx_eScriptError, kx_eNameError, kx_eSyntaxError, kx_eLoadError,
    kx_eFrozenError;

/* ---- Beside kestrin/eval.h: Calls, blocks, frames and non-local exits ---- */
/* Calls.  kx_funcall and kx_funcall2 reach private methods; kx_funcall3
 * and kx_public_send only public ones.  A missing method raises through
 * method_missing (NoMethodError).  Block tag: [raises: any; gc: may run;
 * lock: held; runs: the method] */
VALUE kx_funcall_passing_block(VALUE recv, ID mid, int argc, const VALUE *argv);
/* The running native method.  Block tag: [raises: none; gc: none; lock: held] */
ID kx_frame_callee(void);        /* the name it was called by (an alias) */
VALUE kx_frame_self(void);
/* Blocks.  A native block function receives the yielded value (the first
 * one), its data word, and all yielded values in argc/argv; blockarg is
 * the block passed to the block, or nil. */
void kx_need_block(void);        /* [raises: LocalJumpError "no block given"; gc: none; lock: held] */
/* Yields to the current block.  Block tag: [raises: LocalJumpError "no
 * block given (yield)", any; gc: may run; lock: held; runs: the block] */
VALUE kx_yield_values2(int argc, const VALUE *argv);
VALUE kx_yield_splat(VALUE ary);
/* Calls it_proc(data1) with bl_proc as its block (bl_proc receives data2).
 * [raises: any; gc: may run; lock: held; runs: it_proc, bl_proc] */
VALUE kx_iterate(VALUE (*it_proc)(VALUE), VALUE data1, kx_block_call_func_t bl_proc, VALUE data2);
VALUE kx_each(VALUE obj);        /* obj.each with the current block [raises: any; gc: may run; lock: held; runs: each] */
/* The current block as a Proc.  [raises: ArgumentError "tried to create
 * Proc object without a block"; gc: may run; lock: held] */
VALUE kx_block_proc(void);
VALUE kx_proc_new(kx_block_call_func_t fn, VALUE data); /* [raises: NoMemoryError; gc: may run; lock: held] */
/* Calls.  Block tag: [raises: any; gc: may run; lock: held; runs: the proc] */
VALUE kx_proc_call_with_block(VALUE proc, int argc, const VALUE *argv, VALUE pass_procval);
int kx_proc_arity(VALUE proc);            /* proc must be a Proc [raises: none; gc: none; lock: held] */
/* Runs body; on a raise of one of the classes (a list ending with 0),
 * runs rescue with the exception and returns its result; other exits pass
 * through.  Block tag (rescue, ensure, catch): [raises: what body and the
 * handlers do not catch; gc: may run; lock: held; runs: body, the handler] */
VALUE kx_catch_obj(VALUE tag, kx_block_call_func_t func, VALUE data);
/* Throws to the matching catch.  [raises: the throw; ArgumentError
 * "uncaught throw X" without one; gc: may run; lock: held] */
void kx_throw_obj(VALUE tag, VALUE val) __attribute__((noreturn));
/* Runs the registered procs, last first, each once; then re-raises the last
 * exception one of them raised.  [raises: any; gc: may run; lock: held; runs: the procs] */
void kx_exec_end_proc(void);

/* ---- Beside kestrin/gc.h: Memory, the collector and data objects ---- */
/* Switches and counters.  Block tag: [raises: none; gc: none; lock: held] */
void kx_gc_set_stress(int every);                 /* 0 off, N: every Nth allocation */
void kx_gc_copy_finalizer(VALUE dest, VALUE obj); /* finalizers are not copied: no effect */
/* Marking, from mark functions only.  Block tag: [raises: none; gc: inside one; lock: held] */
void kx_gc_mark_locations(const VALUE *start, const VALUE *end);
void kx_mark_tbl(st_table *tbl);           /* marks the values of an ID-keyed table */
void kx_mark_hash(st_table *tbl);          /* marks keys and values */
/* Kind tests.  Block tag: [raises: none; gc: none; lock: any for the first, held for the second] */
int kx_typeddata_inherited_p(const kx_data_type_t *child, const kx_data_type_t *parent);

/* ---- Beside kestrin/io.h: IO objects and their open-file records ---- */
/* State checks.  Block tag: [raises: as named; gc: none; lock: held] */
void kx_io_check_char_readable(kx_io_t *fptr); /* as readable; flushes pending writes (errno exceptions) */
/* For an object other than an IO, calls its flush.  [raises: also any; runs: #flush] */
VALUE kx_io_flush(VALUE io);
/* Mode bits.  Block tag: [raises: TypeError, IOError "uninitialized stream"
 * (the VALUE forms); gc: none; lock: held] */
VALUE kx_io_binmode(VALUE io);
/* Generic writers: each writes through out.write, so any object with a write
 * method may bind them.  printf formats as Kernel#format; addstr returns out;
 * putc writes the first character of a String or the byte of an Integer. */
VALUE kx_io_putc(VALUE out, VALUE c);
/* Readers; the wait for input lets other threads run.  Block tag: [raises:
 * IOError, the errno exception, TypeError; gc: may run; lock: held] */
VALUE kx_io_getline_sep(VALUE io, VALUE sep); /* sep nil: the rest */
VALUE kx_io_getbyte(VALUE io);             /* an Integer, or nil at the end */
/* Opens a File.  Block tag: [raises: ArgumentError, the errno exception,
 * TypeError, any (fname's to_str); gc: may run; lock: held] */
VALUE kx_file_open(const char *fname, const char *modestr);
/* Descriptors: close-on-exec, and the highest one opened so far.  These
 * are plain system calls: -1 with errno on failure.  Block tag:
 * [raises: none; gc: none; lock: any] */
int kx_cloexec_dup2(int oldfd, int newfd);
extern VALUE kx_output_fs, kx_fs;

/* ---- Beside kestrin/load.h: Loading features, and the arguments of native methods ---- */
/* Loading.  Block tag: [raises: LoadError, SyntaxError, any; gc: may run;
 * lock: held; runs: the feature's Init_ or script] */
VALUE kx_f_require(VALUE self, VALUE feature); /* also runs #to_str of feature */
/* Calls another entry point of a loaded feature's library, by symbol name;
 * returns 0 when the feature or the symbol is missing.  [raises: what the
 * entry raises; gc: may run; lock: held; runs: the entry point] */
void kx_provide(const char *feature);          /* marks the feature loaded [raises: NoMemoryError; gc: may run; lock: held] */
/* Queries.  Block tag: [raises: none; gc: none; lock: held] */
int kx_feature_provided(const char *feature, const char **loading);
const char *kx_extension_dir(void);
VALUE kx_get_load_path(void);                  /* the $LOAD_PATH Array itself */
VALUE kx_loaded_features(void);                /* the $LOADED_FEATURES Array itself */

/* ---- Beside kestrin/numeric.h: Integers, floats, rationals and complex numbers ---- */
/* C integers to Integers: a Bignum only when the value does not fit.
 * Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_uint2big(uintptr_t n);
VALUE kx_int2num_inline(int n);          /* always a Fixnum [raises: none; gc: none; lock: any] */
VALUE kx_uint2num_inline(unsigned int n); /* always a Fixnum [raises: none; gc: none; lock: any] */
/* Conversions of scripts' values.  Block tag: [raises: TypeError, ArgumentError,
 * any; gc: may run; lock: held; runs: the conversion named] */
VALUE kx_to_float(VALUE val);            /* to_f */
/* Coercion.  Block tag: [raises: TypeError "X can't be coerced into Y", any;
 * gc: may run; lock: held; runs: #coerce of y, the operator] */
void kx_num_zerodiv(void) __attribute__((noreturn)); /* [raises: ZeroDivisionError "divided by 0"; gc: may run; lock: held] */
/* Bignums. */
VALUE kx_big_new(long len, int sign);    /* zeroed digits; sign 1: non-negative [raises: NoMemoryError; gc: may run; lock: held] */
/* Arithmetic on Integers; a y of another class is coerced.  Block tag:
 * [raises: ZeroDivisionError "divided by 0" (div, modulo), TypeError, any;
 * gc: may run; lock: held; runs: #coerce of a non-Integer y] */
VALUE kx_big_cmp(VALUE x, VALUE y);
VALUE kx_big_eq(VALUE x, VALUE y);
VALUE kx_big_plus(VALUE x, VALUE y);
VALUE kx_big_minus(VALUE x, VALUE y);
VALUE kx_big_mul(VALUE x, VALUE y);
VALUE kx_big_div(VALUE x, VALUE y);
VALUE kx_big_modulo(VALUE x, VALUE y);
VALUE kx_big_pow(VALUE x, VALUE y);
VALUE kx_big_and(VALUE x, VALUE y);
VALUE kx_big_or(VALUE x, VALUE y);
VALUE kx_big_xor(VALUE x, VALUE y);
VALUE kx_big_lshift(VALUE x, VALUE y);
VALUE kx_big_rshift(VALUE x, VALUE y);
VALUE kx_dbl_cmp(double a, double b);   /* -1, 0, 1 or nil [raises: none; gc: none; lock: any] */

/* ---- Beside kestrin/object.h: Heap object records and the generic object operations ---- */
/* Object#initialize_copy.  [raises: TypeError, RuntimeError when frozen; gc: none; lock: held] */
VALUE kx_obj_init_copy(VALUE obj, VALUE orig);
/* Also freezes a singleton class.  [raises: SecurityError at level 4; gc: none; lock: held] */
VALUE kx_obj_frozen_p(VALUE obj);         /* [raises: none; gc: none; lock: held] */
/* Taint and trust marks; the setters refuse frozen objects.
 * Block tag: [raises: RuntimeError when frozen (setters); gc: none; lock: held] */
VALUE kx_obj_untrust(VALUE obj);
VALUE kx_obj_untrusted(VALUE obj);
/* "#<Class:0x...>".  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_any_to_s(VALUE obj);
/* Identity.  [raises: none; gc: none; lock: held] */
VALUE kx_obj_equal(VALUE a, VALUE b);
/* Safe level and taint checks. */
void kx_set_safe_level(int level);        /* [raises: SecurityError when lowering; gc: none; lock: held] */
void kx_check_safe_str(VALUE str);        /* [raises: TypeError unless String; SecurityError; gc: none; lock: held] */

/* ---- Beside kestrin/process.h: Child processes: exec arguments, the fork and exec helpers, waiting and ---- */
/* Starts the command of an exec-argument object; the pid.
 * [raises: the errno exception of a failed exec; gc: may run; lock: held] */
int kx_spawn_execarg(VALUE execarg_obj);
/* Replaces this process with the command of an exec-argument object;
 * returns -1 with errno set on failure.  [raises: none; gc: none; lock: held] */
int kx_exec(VALUE execarg_obj);
/* Replaces this process with a shell command line; -1 with errno on
 * failure.  [raises: ArgumentError, NoMemoryError; gc: may run; lock: held] */
int kx_proc_exec(const char *command);
/* Sets the calling thread's $? to a Process::Status of pid and the
 * wait(2) status.  [raises: NoMemoryError; gc: may run; lock: held] */
void kx_last_status_set(int status, int pid);
/* A Process::Status of pid and the wait(2) status.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_process_status_new(int pid, int status);

/* ---- Beside kestrin/re.h: Regular-expression and match records ---- */
/* The group number of a name (the last such group), or a negative code. */
OnigOptionType onig_get_options(const regex_t *reg);
OnigEncoding onig_get_encoding(const regex_t *reg);
/* Regions: offsets of each group, -1 for a group that did not take part.
 * Block tag: [raises: none; gc: none; lock: any] */
int onig_region_resize(OnigRegion *region, int n);
/* Regexp and MatchData objects.  Block tag: [raises: RegexpError, TypeError;
 * gc: may run; lock: held] */
VALUE kx_reg_regcomp(VALUE src);                /* cached for the same source */
/* [raises: TypeError when re is no Regexp or an uninitialized one; gc: none] */
int kx_reg_options(VALUE re);
/* Search from byte pos (backwards when reverse): the byte offset, -1 for
 * none; sets the caller's last match.  [raises: RegexpError, ArgumentError,
 * Encoding::CompatibilityError; gc: may run] */
VALUE kx_reg_last_match(VALUE match);           /* the whole match */
/* The last match of the calling script frame.  [raises: none; gc: none] */
void kx_backref_set(VALUE match);
void kx_match_busy(VALUE match);                /* match stays as it is */

/* ---- Beside kestrin/st.h: st: the interpreter's native hash tables ---- */
/* Construction and copies: the caller owns the table and frees it with
 * st_free_table.  [raises: NoMemoryError; gc: may run; lock: held] */
st_table *st_init_table_with_size(const struct st_hash_type *type, st_index_t size);
st_table *st_init_numtable_with_size(st_index_t size);
/* Calls func for each entry, oldest first.  The callback may return
 * ST_DELETE to remove the entry; it may insert into or delete from the
 * table otherwise too: the walk stays on live entries.  Both forms:
 * [raises: what func raises; gc: as func; lock: as func needs; runs: func] */
int st_foreach_safe(st_table *table, int (*func)(st_data_t key, st_data_t val, st_data_t arg),
                    st_data_t arg);

/* ---- Beside kestrin/string.h: Strings and symbols ---- */
/* Construction: the bytes are copied.  Block tag, unless a line says
 * otherwise: [raises: NoMemoryError, ArgumentError "negative string size (or size too big)";
 * gc: may run; lock: held] */
VALUE kx_str_new_static(const char *ptr, long len);
VALUE kx_str_buf_new_cstr(const char *ptr);
VALUE kx_str_new_shared(VALUE str);
/* The interpreter's printf engine over C arguments.  Block tag: [raises:
 * any; gc: may run; lock: held; runs: #to_s, #inspect of "%li" arguments] */
VALUE kx_str_vcatf(VALUE str, const char *fmt, va_list ap);
/* New Strings.  [raises: TypeError, Encoding::CompatibilityError, ArgumentError, any;
 * gc: may run; lock: held; runs: #to_str of b, #to_int of times] */
VALUE kx_str_times(VALUE str, VALUE times);      /* ArgumentError "negative argument" */
/* By character index.  [raises: as the mutators, IndexError, TypeError, any;
 * gc: may run; lock: held; runs: #to_str of val] */
void kx_str_free(VALUE str);                     /* drops the buffer of a String no one holds [raises: none; gc: none; lock: held] */
size_t kx_str_buffer_bytes(VALUE str);           /* what its bytes cost outside the record, for the collector [raises: none; gc: none; lock: held] */
/* Keeps add alive as long as str.  [raises: RuntimeError when frozen; gc: may run; lock: held] */
void kx_str_associate(VALUE str, VALUE add);
/* ASCII character classes, independent of the C locale.  Block tag:
 * [raises: none; gc: none; lock: any] */
int kx_isalpha(int c);
int kx_isalnum(int c);
int kx_isxdigit(int c);

/* ---- Beside kestrin/thread.h: Threads and the interpreter lock ---- */
/* A safe point: lets another thread run when one asks, and raises what is
 * pending for this one.  [raises: pending interrupts; gc: may run; lock: held] */
void kx_thread_check_ints(void);
/* Descriptor waits and sleeps, the lock released while they wait.  Block
 * tag: [raises: pending interrupts; gc: may run; lock: held] */
void kx_thread_sleep(int sec);

/* ---- Beside kestrin/transcode.h: Transcoding: the records transcoder modules register, and the converters ---- */
/* As kx_econv_open, with the options Hash kx_econv_prepare_opts normalised
 * (:replace's text); nil for none.  [raises: as kx_econv_open; gc: may run; lock: held] */
kx_econv_t *kx_econv_open_opts(const char *src, const char *dst, int ecflags, VALUE ecopts);
/* Nonzero when a converter from src to dst can be made.  [raises: as
 * kx_econv_open; gc: may run; lock: held] */
int kx_econv_has_convpath_p(const char *src, const char *dst);

}  // extern "C"

#endif
