// curses: Curses::MouseEvent, the events that Curses.getmouse reads.
#include "curses_ext.h"

namespace {

// Record behind one event object, which owns both this block and the MEVENT. The pointer is null
// between the two allocations in curses_getmouse, so the free function and get_mouse both test it.
struct mousedata {
    MEVENT *mevent;
};

void curses_mousedata_free(void *p) {
    mousedata *md = static_cast<mousedata *>(p);
    if (md->mevent) kestrin_xfree(md->mevent);
    kestrin_xfree(md);
}

size_t curses_mousedata_memsize(const void *p) {
    if (!p) return 0;
    const mousedata *md = static_cast<const mousedata *>(p);
    return sizeof *md + (md->mevent ? sizeof(MEVENT *) : 0);
}

const kx_data_type_t mousedata_type = {
    "mousedata", {nullptr, curses_mousedata_free, curses_mousedata_memsize, {nullptr, nullptr}}, nullptr, nullptr};

// The field readers and curses_ungetmouse all reach the event through here. An object of another
// type raises before its data is read as a mousedata, and at safe level 4 an untainted one is
// refused first.
MEVENT *get_mouse(VALUE obj) {
    if (kx_safe_level() >= 4 && !OBJ_TAINTED(obj))
        kx_raise(kx_eSecurityError, "Insecure: operation on untainted mouse");
    mousedata *md = static_cast<mousedata *>(kx_check_typeddata(obj, &mousedata_type));
    if (!md || !md->mevent) kx_raise(kx_eRuntimeError, "no such mouse event");
    return md->mevent;
}

// Fields read as unsigned 32-bit numbers, the device number widened first.
VALUE mouse_eid(VALUE self) { return UINT2NUM(static_cast<uint32_t>(static_cast<int32_t>(get_mouse(self)->id))); }
// A negative coordinate wraps: -1 reads as 4294967295.
VALUE mouse_x(VALUE self) { return UINT2NUM(static_cast<uint32_t>(get_mouse(self)->x)); }
VALUE mouse_y(VALUE self) { return UINT2NUM(static_cast<uint32_t>(get_mouse(self)->y)); }
VALUE mouse_z(VALUE self) { return UINT2NUM(static_cast<uint32_t>(get_mouse(self)->z)); }
VALUE mouse_bstate(VALUE self) { return UINT2NUM(static_cast<uint32_t>(get_mouse(self)->bstate)); }

#define M(name, fn) {name, KX_METHOD_FUNC(fn), 0}
const kx_method_def mouse_methods[] = {
    M("eid", mouse_eid), M("x", mouse_x), M("y", mouse_y), M("z", mouse_z), M("bstate", mouse_bstate),
};
#undef M

}  // namespace

VALUE curses_getmouse(VALUE) {
    curses_stdscr_setup();
    // The object exists before its records, so a failed allocation leaks nothing.
    VALUE obj = kx_data_typed_object_alloc(curses_cMouseEvent, nullptr, &mousedata_type);
    mousedata *md = static_cast<mousedata *>(kestrin_xmalloc(sizeof(mousedata)));
    // Cleared before the record is attached: if the second allocation raises, the free function
    // finds null and not a stray pointer.
    md->mevent = nullptr;
    DATA_PTR(obj) = md;
    md->mevent = static_cast<MEVENT *>(kestrin_xmalloc(sizeof(MEVENT)));
    // With no event queued getmouse reports an error and the caller gets nil; the unused object is
    // left to the collector.
    return getmouse(md->mevent) == OK ? obj : Qnil;
}

VALUE curses_ungetmouse(VALUE, VALUE event) {
    curses_stdscr_setup();
    // The event goes back on the library's queue, so a later getmouse can read it again.
    return ungetmouse(get_mouse(event)) == OK ? Qtrue : Qfalse;
}

void curses_init_mouse() {
    curses_cMouseEvent = kx_define_class_under(curses_mCurses, "MouseEvent", kx_cObject);
    // Scripts get events from getmouse, which fills the record; a plain new would give an object
    // without one.
    kx_undef_method(kx_singleton_class(curses_cMouseEvent), "new");
    kx_define_methods(curses_cMouseEvent, mouse_methods, sizeof mouse_methods / sizeof *mouse_methods);
}
