/* The host's exported calls beyond the module interface.
 *
 * Internal interface: the test suite drives the host through these, and no
 * module uses them today.  A module that needs one includes this header,
 * saying why, or the call moves back into the public header beside which it
 * is listed.  The conventions and contract tags are those of kestrin.h.
 */
#ifndef KESTRIN_INTERNAL_HOST_API_H
#define KESTRIN_INTERNAL_HOST_API_H

#include "kestrin.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* ---- Beside kestrin/array.h: Arrays, hashes, ranges and structs ---- */
/* Construction.  Block tag: [raises: ArgumentError "negative array size
 * (or size too big)" or "array size too big", NoMemoryError; gc: may run; lock: held] */
VALUE kx_ary_subseq(VALUE ary, long beg, long len); /* nil out of range [raises: NoMemoryError; gc: may run; lock: held] */
/* Mutators; they refuse a frozen Array.  Block tag: [raises: RuntimeError
 * "can't modify frozen Array", NoMemoryError; gc: may run; lock: held] */
VALUE kx_ary_shift(VALUE ary);
VALUE kx_ary_cat(VALUE ary, const VALUE *ptr, long len);
VALUE kx_ary_reverse(VALUE ary);
/* Elements joined by sep.  [raises: ArgumentError "recursive array join",
 * TypeError, any; gc: may run; lock: held; runs: #to_str, #to_ary, #to_s of the elements] */
VALUE kx_ary_join(VALUE ary, VALUE sep);
/* Sorts in place by <=>, or by the current block when one is given.
 * [raises: as the mutators, ArgumentError "comparison of X with Y failed",
 * any; gc: may run; lock: held; runs: #<=>, the block] */
VALUE kx_ary_sort_bang(VALUE ary);
/* Element searches by ==.  [raises: any; gc: may run; lock: held; runs: #==]
 * kx_ary_delete also refuses a frozen Array. */
VALUE kx_ary_includes(VALUE ary, VALUE item);
VALUE kx_ary_delete(VALUE ary, VALUE item);
/* [raises: any; gc: may run; lock: held; runs: #inspect of the elements] */
VALUE kx_ary_inspect(VALUE ary);
/* Key lookups and updates hash the key and compare it with eql?.  Block
 * tag: [raises: any; gc: may run; lock: held; runs: #hash, #eql? of the key] */
VALUE kx_hash_fetch(VALUE hash, VALUE key);    /* also KeyError "key not found" */
/* Drops the pairs the current block is truthy for; returns hash.
 * [raises: RuntimeError when frozen, LocalJumpError, any; gc: may run; lock: held; runs: the block] */
VALUE kx_hash_clear(VALUE hash);               /* [raises: RuntimeError when frozen; gc: none; lock: held] */
/* Copies.  Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_hash_dup(VALUE hash);
/* Checks beg <=> end unless both are Fixnums.  [raises: ArgumentError "bad
 * value for range", any; gc: may run; lock: held; runs: #<=> of beg] */
VALUE kx_range_new(VALUE beg, VALUE end, int exclude_end);
/* Begin, end and exclusion of a Range, or of any object answering begin,
 * end and exclude_end?; 0 otherwise.  [raises: any; gc: may run; lock: held;
 * runs: respond_to?, begin, end, exclude_end?] */
int kx_range_values(VALUE range, VALUE *begp, VALUE *endp, int *exclp);
/* Start and length of a Range over len elements: Qtrue, Qfalse when not a
 * Range, Qnil out of range.  [raises: RangeError "A..B out of range" when
 * err, TypeError, any; gc: may run; lock: held; runs: as kx_range_values, #to_int] */
VALUE kx_range_beg_len(VALUE range, long *begp, long *lenp, long len, int err);
/* Member access by index, name or Symbol.  Block tag: [raises: IndexError,
 * NameError, TypeError, RuntimeError when frozen (aset), any; gc: may run;
 * lock: held; runs: #to_int of idx] */
VALUE kx_struct_aref(VALUE s, VALUE idx);
VALUE kx_struct_aset(VALUE s, VALUE idx, VALUE val);
VALUE kx_struct_getmember(VALUE s, ID id);     /* [raises: NameError "`X' is not a struct member"; gc: none; lock: held] */
VALUE kx_struct_members(VALUE s);              /* [raises: NoMemoryError; gc: may run; lock: held] */

/* ---- Beside kestrin/class.h: Classes, modules, methods, constants and variables ---- */
/* Anonymous class.  [raises: TypeError for a non-class or singleton super; gc: may run; lock: held] */
VALUE kx_class_new(VALUE super);
VALUE kx_module_new(void);                /* anonymous module [raises: NoMemoryError; gc: may run; lock: held] */
/* The path String itself, or a new inspect text when anonymous.  [raises:
 * any; gc: may run; lock: held; runs: #inspect of a singleton's object] */
VALUE kx_mod_ancestors(VALUE mod);        /* [raises: NoMemoryError; gc: may run; lock: held] */
/* Aliases copy the entry found by lookup.  [raises: NameError when old_name is undefined; gc: none; lock: held] */
void kx_remove_method(VALUE klass, const char *name);  /* [raises: NameError when not defined here; gc: none; lock: held] */
/* Arity of the method, -1 when variable, 0 when undefined.  [raises: none; gc: none; lock: held] */
int kx_method_arity(VALUE klass, ID id);
void kx_export_method(VALUE klass, ID name, int visibility); /* [raises: NameError; gc: none; lock: held] */
/* Constants.  Names of constants may be lower case (hidden modules).
 * Setting one names an anonymous class or module it holds; resetting one
 * warns "already initialized constant NAME".  Block tag for the setters:
 * [raises: TypeError "no class/module to define constant NAME"; gc: may run; lock: held] */
void kx_define_global_const(const char *name, VALUE val);
/* Writes.  [raises: NameError "$X is a read-only variable", what the setter
 * raises; gc: as the setter; lock: held; runs: the setter] */
VALUE kx_gv_set(const char *name, VALUE val);
extern VALUE kx_mKernel, kx_cThread;

/* ---- Beside kestrin/encoding.h: Encodings of strings ---- */
/* Index reads and the built-in records.  Block tag: [raises: none; gc: none; lock: held] */
int kx_enc_base_index(int index);                /* the base set for an encoding; -1 when none */
int kx_enc_dummy_p(kx_encoding *enc);

/* ---- Beside kestrin/error.h: Exceptions and warnings ---- */
extern VALUE kx_eException;

/* ---- Beside kestrin/eval.h: Calls, blocks, frames and non-local exits ---- */
/* Calls.  kx_funcall and kx_funcall2 reach private methods; kx_funcall3
 * and kx_public_send only public ones.  A missing method raises through
 * method_missing (NoMethodError).  Block tag: [raises: any; gc: may run;
 * lock: held; runs: the method] */
VALUE kx_public_send(VALUE recv, ID mid, int argc, const VALUE *argv);
/* Calls the same method in the next class up, with the current block.
 * [raises: RuntimeError "super called outside of method", NoMethodError, any;
 * gc: may run; lock: held; runs: the super method] */
VALUE kx_apply(VALUE recv, ID mid, VALUE args);  /* args: an Array [raises: any; gc: may run; lock: held; runs: the method] */
/* Runs program text.  [raises: SyntaxError, any; gc: may run; lock: held; runs: the program] */
VALUE kx_eval_string(const char *source);
/* Yields to the current block.  Block tag: [raises: LocalJumpError "no
 * block given (yield)", any; gc: may run; lock: held; runs: the block] */
VALUE kx_yield_values(int n, ...);
/* Leave the method that yielded, with nil or val: they throw a break and
 * never return.  [raises: the break; gc: none; lock: held] */
void kx_iter_break_value(VALUE val);
/* Calls.  Block tag: [raises: any; gc: may run; lock: held; runs: the proc] */
VALUE kx_proc_call(VALUE proc, VALUE args);          /* args: an Array */
VALUE kx_obj_is_proc(VALUE obj);          /* [raises: none; gc: none; lock: held] */
/* Resumes a caught exit.  [raises: the exit of state; gc: none; lock: held] */
/* Throws to the matching catch.  [raises: the throw; ArgumentError
 * "uncaught throw X" without one; gc: may run; lock: held] */
void kx_throw(const char *tag, VALUE val) __attribute__((noreturn));
/* Process end. */
void kx_exit(int status) __attribute__((noreturn));   /* [raises: SystemExit; gc: may run; lock: held] */

/* ---- Beside kestrin/gc.h: Memory, the collector and data objects ---- */
/* A full collection now, running free functions at sweep.  Block tag:
 * [raises: what a free function raises; gc: runs; lock: held] */
VALUE kx_gc_start(void);                          /* GC.start; nil */
/* Switches and counters.  Block tag: [raises: none; gc: none; lock: held] */
VALUE kx_gc_enable(void);                         /* returns whether it was disabled */
VALUE kx_gc_disable(void);
size_t kx_gc_count(void);                         /* collections run so far */
/* Reports memory a module holds outside kestrin_x* (negative: released), so
 * that it paces collections as the host's own bodies do.  A data object's
 * dsize is not consulted for pacing (it answers ObjectSpace only). */
void kx_gc_adjust_memory_usage(ptrdiff_t diff);

/* ---- Beside kestrin/io.h: IO objects and their open-file records ---- */
/* Closes the descriptor (and a tied writer), flushing first; nil.  Block
 * tag (close, finalize, flush): [raises: the errno exception; gc: may run; lock: held] */
int kx_io_fptr_finalize(kx_io_t *fptr);    /* flushes, closes the descriptor, frees buffers; not the record */
/* An IO (a File when path names one) over fd, which it now owns.
 * [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_io_fdopen(int fd, int mode, const char *path);
/* A mode text to open(2) flags, and open(2) flags to the mode text that
 * opens so ("r", "w", "a", "r+", "w+", "a+").  [raises: ArgumentError
 * "invalid access mode X", "invalid access oflags 0xN"; gc: none; lock: held] */
int kx_io_modestr_oflags(const char *modestr);
const char *kx_io_oflags_modestr(int oflags);
/* IO#gets's arguments ((), (sep), (limit), (sep, limit)): the next line,
 * or nil at the end.  [raises: IOError, the errno exception, TypeError;
 * gc: may run; lock: held] */
VALUE kx_io_getline(int argc, const VALUE *argv, VALUE io);
/* $_, the last line gets read.  [raises: none; gc: none; lock: held] */
VALUE kx_lastline_get(void);
/* Descriptors: close-on-exec, and the highest one opened so far.  These
 * are plain system calls: -1 with errno on failure.  Block tag:
 * [raises: none; gc: none; lock: any] */
int kx_cloexec_pipe(int fildes[2]);
int kx_reserved_fd_p(int fd);
extern VALUE kx_stdin, kx_stdout, kx_stderr;

/* ---- Beside kestrin/load.h: Loading features, and the arguments of native methods ---- */
/* Loading.  Block tag: [raises: LoadError, SyntaxError, any; gc: may run;
 * lock: held; runs: the feature's Init_ or script] */
VALUE kx_load_file(VALUE path, int wrap);       /* runs a script file */
/* Calls another entry point of a loaded feature's library, by symbol name;
 * returns 0 when the feature or the symbol is missing.  [raises: what the
 * entry raises; gc: may run; lock: held; runs: the entry point] */
int kx_call_feature_entry(const char *feature, const char *symbol);
/* Queries.  Block tag: [raises: none; gc: none; lock: held] */
int kx_provided(const char *feature);
/* Registers a native stand-in for a feature: require runs init instead of
 * opening a library.  [raises: none; gc: none; lock: held, or any before start-up] */
void kx_register_builtin_feature(const char *feature, void (*init)(void));

/* ---- Beside kestrin/marshal.h: Marshal: objects to bytes and back ---- */
/* The dump of obj as a binary String.  [raises: TypeError "can't dump X",
 * "no _dump_data is defined for class X", "can't dump anonymous class X",
 * "singleton can't be dumped", "can't dump hash with default proc",
 * SystemStackError, any; gc: may run; lock: held; runs: marshal_dump,
 * _dump] */
VALUE kx_marshal_dump(VALUE obj, VALUE port);

/* ---- Beside kestrin/numeric.h: Integers, floats, rationals and complex numbers ---- */
/* C integers to Integers: a Bignum only when the value does not fit.
 * Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_int2big(intptr_t n);
/* Conversions of scripts' values.  Block tag: [raises: TypeError, ArgumentError,
 * any; gc: may run; lock: held; runs: the conversion named] */
VALUE kx_Float(VALUE val);               /* Kernel#Float: to_f */
VALUE kx_flo_to_s(VALUE flt);            /* as kx_flo_text, a String [raises: NoMemoryError; gc: may run; lock: held] */
/* Text to Integer: optional sign, "0x", "0b", "0o", "0" prefixes (base 0 or
 * matching base), underscores between digits.  With badcheck, trailing
 * garbage raises ArgumentError "invalid value for Integer(): \"TEXT\"".
 * Block tag: [raises: ArgumentError, TypeError, any (the VALUE forms run
 * #to_str); gc: may run; lock: held] */
VALUE kx_str2inum(VALUE str, int base);
double kx_str_to_dbl(VALUE str, int badcheck);
/* Bignums. */
VALUE kx_big_norm(VALUE x);              /* Fixnum when it fits; trims x in place [raises: none; gc: none; lock: held] */
/* To C types.  Block tag: [raises: RangeError "bignum too big to convert
 * into `long'"; gc: none; lock: held] */
long kx_big2long(VALUE x);
unsigned long kx_big2ulong_pack(VALUE x); /* low 64 bits of the two's complement; no range check, never raises */
/* Warns "Bignum out of Float range" in verbose mode.  [raises: any; gc: may run; lock: held; runs: $stderr.write] */
double kx_big2dbl(VALUE x);
VALUE kx_dbl2big(double d);              /* [raises: FloatDomainError for NaN and infinities; gc: may run; lock: held] */
/* Little-endian unsigned bytes of the magnitude.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_big_from_bytes(const unsigned char *buf, size_t len, int negative);
VALUE kx_integer_to_s(VALUE x, int base); /* any Integer [raises: ArgumentError "invalid radix N"; gc: may run; lock: held] */
/* Complex numbers from their parts (Integers, Floats or Rationals).
 * Block tag: [raises: TypeError "not a real"; gc: may run; lock: held] */
VALUE kx_complex_new(VALUE real, VALUE imag);
VALUE kx_complex_polar(VALUE abs, VALUE arg);

/* ---- Beside kestrin/object.h: Heap object records and the generic object operations ---- */
/* a == b, as a script would ask.  [raises: any; gc: may run; lock: held; runs: #==] */
VALUE kx_equal(VALUE a, VALUE b);
/* a.eql?(b).  [raises: any; gc: may run; lock: held; runs: #eql?] */
int kx_eql(VALUE a, VALUE b);
/* Fresh zeroed record of the type in flags.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_newobj_of(VALUE klass, VALUE flags);

/* ---- Beside kestrin/process.h: Child processes: exec arguments, the fork and exec helpers, waiting and ---- */
/* fork(2) for the interpreter: standard output and error are flushed, and
 * in the child the forking thread is the only (and main) thread.  0 in the
 * child, the pid in the parent.  [raises: the errno exception; gc: may
 * run; lock: held] */
int kx_fork(void);

/* ---- Beside kestrin/re.h: Regular-expression and match records ---- */
extern const OnigSyntaxType OnigSyntaxKestrin;
#define ONIG_SYNTAX_DEFAULT (&OnigSyntaxKestrin)
/* Compiles [pattern, pattern_end) in enc.  ONIG_NORMAL or an error code
 * whose text onig_error_code_to_str gives.
 * Block tag: [raises: none; gc: none; lock: any] */
int onig_new(regex_t **reg, const OnigUChar *pattern, const OnigUChar *pattern_end, OnigOptionType option,
             OnigEncoding enc, const OnigSyntaxType *syntax, OnigErrorInfo *einfo);
/* The text of the calling thread's last compile error into buf (at least
 * ONIG_MAX_ERROR_MESSAGE_LEN bytes); its length. */
int onig_error_code_to_str(OnigUChar *buf, int code, ...);
/* Leftmost match starting in [start, range]: its offset from str,
 * ONIG_MISMATCH, or an error.  range below start searches backwards. */
int onig_number_of_captures(const regex_t *reg);
/* The group number of a name (the last such group), or a negative code. */
int onig_name_to_backref_number(regex_t *reg, const OnigUChar *name, const OnigUChar *name_end,
                                const OnigRegion *region);
/* Regions: offsets of each group, -1 for a group that did not take part.
 * Block tag: [raises: none; gc: none; lock: any] */
OnigRegion *onig_region_new(void);
/* Regexp and MatchData objects.  Block tag: [raises: RegexpError, TypeError;
 * gc: may run; lock: held] */
VALUE kx_reg_new_str(VALUE src, int options);
/* Search from byte pos (backwards when reverse): the byte offset, -1 for
 * none; sets the caller's last match.  [raises: RegexpError, ArgumentError,
 * Encoding::CompatibilityError; gc: may run] */
long kx_reg_search(VALUE re, VALUE str, long pos, int reverse);
VALUE kx_reg_match(VALUE re, VALUE str);        /* Regexp#=~: the character offset or nil */
VALUE kx_reg_nth_match(int nth, VALUE match);   /* a String, or nil */
/* The last match of the calling script frame.  [raises: none; gc: none] */
VALUE kx_backref_get(void);

/* ---- Beside kestrin/st.h: st: the interpreter's native hash tables ---- */
/* Construction and copies: the caller owns the table and frees it with
 * st_free_table.  [raises: NoMemoryError; gc: may run; lock: held] */
st_table *st_init_table(const struct st_hash_type *type);
st_table *st_init_strtable(void);           /* keys are NUL-terminated texts */
st_table *st_init_strcasetable(void);       /* the same, ASCII case ignored */
void st_clear(st_table *table);          /* [raises: none; gc: none; lock: any] */
st_table *st_copy(st_table *table);         /* [raises: NoMemoryError; gc: may run; lock: held] */
/* Insert; a new key is stored as func(key), for tables that own their keys. */
int st_insert2(st_table *table, st_data_t key, st_data_t value, st_data_t (*func)(st_data_t));
void st_add_direct(st_table *table, st_data_t key, st_data_t value); /* key known absent */
int st_lookup(st_table *table, st_data_t key, st_data_t *value);     /* 1 when found */
int st_get_key(st_table *table, st_data_t key, st_data_t *result);   /* the stored key */
/* Removes the key; *key receives the stored key, *value its value. */
int st_delete(st_table *table, st_data_t *key, st_data_t *value);
/* Oldest entry; 1 when the table is not empty.  st_shift also removes it.
 * [raises: none; gc: none; lock: any] */
int st_first(st_table *table, st_data_t *key, st_data_t *value);
int st_shift(st_table *table, st_data_t *key, st_data_t *value);
/* Plain text helpers.  [raises: none; gc: none; lock: any] */
st_index_t st_hash_bytes(const void *ptr, size_t len, st_index_t seed);

/* ---- Beside kestrin/string.h: Strings and symbols ---- */
/* Code-range scans run so far (cache misses), for diagnostics.  [raises: none; gc: none; lock: any] */
size_t kx_str_coderange_scans(void);
/* Construction: the bytes are copied.  Block tag, unless a line says
 * otherwise: [raises: NoMemoryError, ArgumentError "negative string size (or size too big)";
 * gc: may run; lock: held] */
VALUE kx_utf8_str_new(const char *ptr, long len);
VALUE kx_utf8_str_new_cstr(const char *ptr);
VALUE kx_str_new_with_class(VALUE obj, const char *ptr, long len);
/* By character index.  [raises: as the mutators, IndexError, TypeError, any;
 * gc: may run; lock: held; runs: #to_str of val] */
VALUE kx_str_update(VALUE str, long beg, long len, VALUE val);
/* Reads of str's own bytes.  Block tag: [raises: none; gc: none; lock: held] */
long kx_str_strlen(VALUE str);                   /* characters */
/* str.split(sep).  [raises: any; gc: may run; lock: held; runs: #split] */
VALUE kx_str_split(VALUE str, const char *sep);

/* ---- Beside kestrin/thread.h: Threads and the interpreter lock ---- */
VALUE kx_thread_main(void);                  /* [raises: none; gc: none; lock: held] */
/* [raises: pending interrupts; gc: may run; lock: held, released around func; runs: func] */
VALUE kx_thread_blocking_region(kx_blocking_function_t *func, void *data1,
                                kx_unblock_function_t *ubf, void *data2);
/* A safe point: lets another thread run when one asks, and raises what is
 * pending for this one.  [raises: pending interrupts; gc: may run; lock: held] */
void kx_thread_schedule(void);

/* ---- Beside kestrin/time.h: Time: exact instants, shown in UTC, in the local zone that the C library ---- */
/* A local Time.  Block tag: [raises: ArgumentError "time out of range"
 * beyond the C library's years, RangeError for a usec or nsec outside the
 * second; gc: may run; lock: held] */
VALUE kx_time_nano_new(time_t sec, long nsec);
/* The instant of a Time, or of a number of seconds (Integer, Float, or any
 * number answering numerator and denominator), nanoseconds rounded toward
 * minus infinity.  Block tag: [raises: TypeError "can't convert X into
 * time", RangeError beyond time_t, FloatDomainError for NaN and infinities;
 * gc: may run; lock: held; runs: numerator, denominator] */
struct timespec kx_time_timespec(VALUE time);
struct timeval kx_time_timeval(VALUE time);

/* ---- Beside kestrin/transcode.h: Transcoding: the records transcoder modules register, and the converters ---- */
/* A converter from src to dst ("" for none: decorators only), through
 * UTF-8 when no direct pair exists; NULL when no path.  Loads transcoder
 * modules.  [raises: LoadError when a declared module cannot be loaded;
 * gc: may run; lock: held] */
kx_econv_t *kx_econv_open(const char *src, const char *dst, int ecflags);
/* Converts from *source_buffer_ptr..source_buffer_end into
 * *destination_buffer_ptr..destination_buffer_end, advancing both; flags:
 * KX_ECONV_PARTIAL_INPUT, KX_ECONV_AFTER_OUTPUT.  [raises: none; gc: none; lock: held] */
kx_econv_result_t kx_econv_convert(kx_econv_t *ec, const unsigned char **source_buffer_ptr,
                                   const unsigned char *source_buffer_end,
                                   unsigned char **destination_buffer_ptr,
                                   unsigned char *destination_buffer_end, int flags);
void kx_econv_close(kx_econv_t *ec); /* [raises: none; gc: none; lock: held] */
/* Converts str through ec into a new String (no encoding set). [raises: the
 * converter's error unless flags has KX_ECONV_PARTIAL_INPUT and the input
 * merely ends early; gc: may run; lock: held] */
VALUE kx_econv_str_convert(kx_econv_t *ec, VALUE str, int flags);
/* Raises the exception for ec's last error, if it had one. [raises: the
 * Encoding error classes; gc: may run; lock: held] */
void kx_econv_check_error(kx_econv_t *ec);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
