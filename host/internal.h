// Host-internal interfaces shared by the files of host/.  C++ only; modules
// never include this.  Everything here has hidden visibility.
#ifndef KESTRIN_HOST_INTERNAL_H
#define KESTRIN_HOST_INTERNAL_H

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin.h"

#define KX_HIDDEN __attribute__((visibility("hidden")))

namespace kx KX_HIDDEN {

// ---- Non-local exits ------------------------------------------------------
// Every in-flight exception object registers the VALUEs it carries with the
// collector, since the C++ runtime keeps thrown objects in memory that the
// stack scan does not see.
struct PinnedValues {
    PinnedValues(std::initializer_list<VALUE> vals);
    PinnedValues(const PinnedValues &other);
    PinnedValues &operator=(const PinnedValues &other);
    ~PinnedValues();
    VALUE vals[2] = {Qnil, Qnil};
    PinnedValues *prev = nullptr, *next = nullptr;
};

// A raised exception object.
struct RaiseException {
    explicit RaiseException(VALUE exc) : pin{exc} {}
    VALUE exc() const { return pin.vals[0]; }
    PinnedValues pin;
};
// Kernel#throw, caught by the catch with the identical tag.
struct ThrowException {
    ThrowException(VALUE tag, VALUE val) : pin{tag, val} {}
    VALUE tag() const { return pin.vals[0]; }
    VALUE value() const { return pin.vals[1]; }
    PinnedValues pin;
};
// break out of a block: ends the call that was given the block `target`.
struct BreakException {
    BreakException(const void *target, VALUE val) : target(target), pin{val} {}
    const void *target;
    VALUE value() const { return pin.vals[0]; }
    PinnedValues pin;
};
// next in a block: ends this run of the block with a value.
struct NextException {
    explicit NextException(VALUE val) : pin{val} {}
    VALUE value() const { return pin.vals[0]; }
    PinnedValues pin;
};

[[noreturn]] void raise_exc(VALUE exc);
[[noreturn]] void raise_str(VALUE klass, VALUE msg);
[[noreturn]] void raise_fmt(VALUE klass, const char *fmt, ...) KX_PRINTF(2, 3);

// ---- Objects ----------------------------------------------------------------
// A fresh zeroed slot with the given header.  [gc: may run]
VALUE newobj(VALUE klass, VALUE flags);
// Slot stride of the heap: every record fits.
constexpr size_t kSlotSize = 40;
bool is_heap_pointer(VALUE v);  // v is the start of a live heap slot

// A vector of VALUEs that the collector marks while it exists.  Use it for
// any VALUE the host keeps in native memory across calls that may allocate.
class RootedValues {
  public:
    RootedValues();
    ~RootedValues();
    RootedValues(const RootedValues &) = delete;
    RootedValues &operator=(const RootedValues &) = delete;
    std::vector<VALUE> v;
    RootedValues *prev = nullptr, *next = nullptr;
};

// ---- Blocks and frames ------------------------------------------------------
struct Frame;

struct Block {
    kx_block_call_func_t fn = nullptr;
    VALUE data = Qnil;
    VALUE self = Qnil;   // self inside the block
    int arity = -1;      // parameters the block declares (-1: any)
    VALUE proc = Qnil;   // the Proc when the block came from one
    // For native blocks: the frame that made the block.  While the block
    // runs, yields and frame queries inside it answer for that frame, as
    // they would in the method's own body.
    const struct Frame *home = nullptr;
};

struct Frame {
    VALUE self = Qnil;
    ID mid = 0;            // the method's own name
    ID callee = 0;         // the name it was called by
    VALUE owner = Qnil;    // the class or module that defines the method
    VALUE found_in = Qnil; // where lookup found it (an include record for modules)
    const Block *block = nullptr;
    int argc = 0;
    const VALUE *argv = nullptr;
    Frame *prev = nullptr;
    const char *file = nullptr;  // script position, for backtraces
    int line = 0;
};

Frame *current_frame();
// Pushes a frame for the extent of a native call.
class FrameScope {
  public:
    explicit FrameScope(Frame &f);
    ~FrameScope();
  private:
    Frame *saved_;
};

// The block current while a block body runs (for kx_iter_break).
const Block *running_block();

// Calls a block with argc values.  [raises: anything]
VALUE yield_block(const Block *blk, int argc, const VALUE *argv, VALUE blockarg = Qnil);
// Runs the current frame's block with self rebound (instance_eval).
VALUE yield_under(VALUE self);
// Wraps a Block in a Proc object, or returns its Proc.
VALUE block_to_proc(const Block *blk);
// The Block of a Proc, or nullptr when obj is none.
const Block *proc_block(VALUE proc);

// ---- Methods ----------------------------------------------------------------
// ProcBody: a method whose body is a Proc (define_method, script `def`): its
// block runs with the method's arguments, the caller's block as its Proc
// argument, and the method's frame (self = the receiver, kx_frame_self()).
enum class MethodKind { CFunc, AttrReader, AttrWriter, Undefined, ProcBody };
struct MethodEntry {
    MethodKind kind = MethodKind::CFunc;
    kx_method_func_t func = nullptr;
    int arity = 0;
    int visibility = KX_METHOD_PUBLIC;
    VALUE owner = Qnil;   // defining class or module
    ID original_id = 0;   // name at definition (kept across aliases)
    ID attr_id = 0;       // ivar of an attribute method
    VALUE body = Qnil;    // Proc of a ProcBody method
};
// Finds a method along klass's ancestors; *found_in gets the class or
// include record that holds it.  nullptr when undefined or undef'd.
const MethodEntry *method_lookup(VALUE klass, ID mid, VALUE *found_in = nullptr);
void add_method(VALUE klass, ID mid, const MethodEntry &me);
// Raises NoMethodError "undefined method `mid' for RECV".
[[noreturn]] void raise_no_method(VALUE recv, ID mid, int argc, const VALUE *argv);
[[noreturn]] void raise_method_missing(VALUE recv, ID mid, int argc, const VALUE *argv, const char *fmt,
                                       VALUE klass);

enum class CallScope { Function /* private allowed */, Public };
// The dispatcher: finds and runs recv.mid(*argv) with block blk.
VALUE call_method(VALUE recv, ID mid, int argc, const VALUE *argv, const Block *blk,
                  CallScope scope);
// Runs a found entry as recv's method (no lookup).
VALUE invoke_method(VALUE recv, ID mid, const MethodEntry *me, VALUE found_in, int argc,
                    const VALUE *argv, const Block *blk);

// ---- Strings and formatting ------------------------------------------------
VALUE str_from(std::string_view s);                    // ASCII-8BIT String
VALUE usascii_from(std::string_view s);
std::string_view str_view(VALUE str);                  // the bytes of a String
std::string to_std(VALUE str);
std::string inspect_std(VALUE obj);                    // obj.inspect as text
std::string to_s_std(VALUE obj);                       // obj.to_s as text
// Appends the printf-style text to out; %li prints an object's to_s, %+li
// its inspect.
void vformat(std::string &out, const char *fmt, va_list ap);
const char *type_name_of(VALUE obj);                   // "nil", "String", ... for messages

// ---- Core internals shared by the object-model files -----------------------
void boot_classes();
void clear_method_cache_all();
void name_class_on_assign(VALUE outer, ID id, VALUE val);  // names a class on first assignment
void include_module_into(VALUE klass, VALUE module);        // include without the `included` hook

// ---- Misc -------------------------------------------------------------------
void define_alloc(VALUE klass, kx_alloc_func_t fn);
VALUE class_alloc(VALUE meta, VALUE flags);            // a class record
void init_all();                                       // every core class, in order
void startup_trace(const std::string &line);           // a line of the start-up trace
void register_global_roots();

// Part initialisers of the core classes, called by init_all in this order.
void init_symbols();
void init_object();
void init_error();
void init_gc();
void init_numeric();
void init_bignum();
void init_float();
void init_string();
void init_symbol_class();
void init_array();
void init_hash();
void init_range();
void init_struct();
void init_enumerable();
void init_enumerator();
void init_comparable();
void init_proc();
void init_encoding();
void init_string_encoding();
void init_io();
void init_load();
void init_thread();
void init_lang();

}  // namespace kx

#endif
