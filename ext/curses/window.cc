// curses: Curses::Window and Curses::Pad, each object owning one library
// window (the standard screen object excepted: the library owns that one).
#include "curses_ext.h"

namespace {

// Before the library starts, stdscr is null as well, so the first test keeps an object without a
// window from matching it.
bool is_stdscr(WINDOW *w) { return w && w == stdscr; }

// Deletes a window the object no longer shows, unless a read still waits on
// it without the lock: then the last such read deletes it.
void retire_window(windata *wd) {
    WINDOW *w = wd->window;
    // Cleared before the branches, so the object reads as closed at once, even while a read still
    // uses the window.
    wd->window = nullptr;
    if (!w || is_stdscr(w)) return;
    if (wd->readers > 0)
        wd->retired = w;
    else
        delwin(w);
}

// The reader count is not consulted here: run_read keeps the object reachable while its read
// waits, so a collection cannot free the record under it.
void window_free(void *p) {
    windata *wd = static_cast<windata *>(p);
    if (wd->window && !is_stdscr(wd->window)) delwin(wd->window);
    if (wd->retired) delwin(wd->retired);
    kestrin_xfree(wd);
}

size_t window_memsize(const void *p) {
    if (!p) return 0;
    const windata *wd = static_cast<const windata *>(p);
    return sizeof *wd + (wd->window && !is_stdscr(wd->window) ? sizeof(WINDOW *) : 0);
}

// The object exists before its record, so a failed allocation leaks nothing.
VALUE window_s_allocate(VALUE klass) {
    VALUE obj = kx_data_typed_object_alloc(klass, nullptr, &curses_windata_type);
    windata *wd = static_cast<windata *>(kestrin_xmalloc(sizeof(windata)));
    // The fresh block holds garbage until these stores. A null window is the closed state, so an
    // object whose initialize never ran raises in curses_get_window.
    wd->window = nullptr;
    wd->readers = 0;
    wd->retired = nullptr;
    DATA_PTR(obj) = wd;
    return obj;
}

[[noreturn]] void no_window() { kx_raise(kx_eRuntimeError, "already closed window"); }

WINDOW *win(VALUE self) { return curses_get_window(self)->window; }
VALUE truth(bool b) { return b ? Qtrue : Qfalse; }
VALUE ok_p(int r) { return truth(r == OK); }

// The standard screen belongs to the library: deleting it would leave every
// later screen function drawing on freed memory.
windata *replaceable_record(VALUE self, const char *what) {
    // Uses the bare type check and not curses_get_window, because a new or closed object has a
    // null window and must still be accepted for initialisation.
    windata *wd = static_cast<windata *>(kx_check_typeddata(self, &curses_windata_type));
    if (!wd) no_window();
    if (is_stdscr(wd->window)) kx_raise(kx_eRuntimeError, "can't %s the standard screen", what);
    return wd;
}

VALUE window_initialize(VALUE self, VALUE h, VALUE w, VALUE top, VALUE left) {
    kx_secure(4);
    // Comes first because newwin needs a started library, and because the standard screen test
    // below compares against stdscr, which is set by then.
    curses_stdscr_setup();
    windata *wd = replaceable_record(self, "reinitialize");
    // The old window goes before the new one is made, so after a failure below the object is
    // closed and does not fall back to its former window.
    retire_window(wd);
    // A refused size or position gives null, which is stored without raising; the next call on the
    // object then reports an already closed window.
    WINDOW *window = newwin(curses_int(h), curses_int(w), curses_int(top), curses_int(left));
    if (window) wclear(window);
    wd->window = window;
    return self;
}

VALUE pad_initialize(VALUE self, VALUE h, VALUE w) {
    kx_secure(4);
    curses_stdscr_setup();
    windata *wd = replaceable_record(self, "reinitialize");
    retire_window(wd);
    WINDOW *window = newpad(curses_int(h), curses_int(w));
    if (window) wclear(window);
    wd->window = window;
    return self;
}

// This library refuses subwin on a pad, whose part is made by subpad (top
// and left then count in the pad, which has no place on the screen).
VALUE window_subwin(VALUE self, VALUE h, VALUE w, VALUE top, VALUE left) {
    int ih = curses_int(h), iw = curses_int(w), itop = curses_int(top), ileft = curses_int(left);
    WINDOW *parent = win(self);
    WINDOW *part = is_pad(parent) ? subpad(parent, ih, iw, itop, ileft) : subwin(parent, ih, iw, itop, ileft);
    // The part takes the receiver's own class, so a subpad of a Pad is again a Pad with the
    // six-argument refresh. Its initialize is not run: curses_prep_window puts the window straight
    // into the record.
    return curses_prep_window(kx_obj_class(self), part);
}

// The library refuses to delete a window that still has subwindows; the
// window then stays open, so that it is neither leaked nor left dangling.
VALUE window_close(VALUE self) {
    windata *wd = curses_get_window(self);
    if (is_stdscr(wd->window)) kx_raise(kx_eRuntimeError, "can't close the standard screen");
    // Without readers the delete happens here, and a refusal raises before the record has changed.
    // With a reader waiting the delete is skipped, retire_window sets the window aside, and
    // read_done deletes it later.
    if (wd->readers == 0 && delwin(wd->window) == ERR)
        kx_raise(kx_eRuntimeError, "can't close a window that has subwindows");
    if (wd->readers > 0)
        retire_window(wd);
    else
        wd->window = nullptr;
    return Qnil;
}

// Builds the methods that take no argument and return nil whatever the library answered. The
// window is checked before the call. For winsdelln, -1 deletes the cursor's line and 1 inserts a
// blank one above it.
#define WINDOW_A(name, call) \
    VALUE window_##name(VALUE self) { WINDOW *w = win(self); call; return Qnil; }
WINDOW_A(clear, wclear(w))
WINDOW_A(clrtoeol, wclrtoeol(w))
WINDOW_A(refresh, wrefresh(w))
WINDOW_A(noutrefresh, wnoutrefresh(w))
WINDOW_A(delch, wdelch(w))
WINDOW_A(deleteln, winsdelln(w, -1))
WINDOW_A(insertln, winsdelln(w, 1))
WINDOW_A(standout, wattrset(w, A_STANDOUT))
WINDOW_A(standend, wattrset(w, A_NORMAL))
#undef WINDOW_A

VALUE window_move(VALUE self, VALUE y, VALUE x) {
    WINDOW *w = win(self);
    // Moves the window itself on the screen; the cursor inside it is moved by window_setpos.
    mvwin(w, curses_int(y), curses_int(x));
    return Qnil;
}
VALUE window_setpos(VALUE self, VALUE y, VALUE x) {
    WINDOW *w = win(self);
    wmove(w, curses_int(y), curses_int(x));
    return Qnil;
}
VALUE window_scrollok(VALUE self, VALUE bf) {
    // Only nil and false switch the option off; 0 counts as true here and in the other flag
    // methods.
    scrollok(win(self), KTEST(bf));
    return Qnil;
}
VALUE window_idlok(VALUE self, VALUE bf) {
    idlok(win(self), KTEST(bf));
    return Qnil;
}
VALUE window_timeout(VALUE self, VALUE delay) {
    WINDOW *w = win(self);
    // A negative delay makes later reads block, zero makes them return at once, and a positive one
    // is the wait in milliseconds.
    wtimeout(w, curses_int(delay));
    return Qnil;
}
VALUE window_addch(VALUE self, VALUE ch) {
    WINDOW *w = win(self);
    waddch(w, curses_chtype_arg(ch));
    return Qnil;
}
VALUE window_insch(VALUE self, VALUE ch) {
    WINDOW *w = win(self);
    winsch(w, curses_chtype_arg(ch));
    return Qnil;
}
VALUE window_bkgdset(VALUE self, VALUE ch) {
    WINDOW *w = win(self);
    wbkgdset(w, curses_chtype_arg(ch));
    return Qnil;
}

VALUE window_setscrreg(VALUE self, VALUE top, VALUE bottom) {
    WINDOW *w = win(self);
    // Unlike the drawing methods above, this one passes the library's verdict on as true or false,
    // so a region outside the window gives false and raises nothing.
    return ok_p(wsetscrreg(w, curses_int(top), curses_int(bottom)));
}
VALUE window_color_set(VALUE self, VALUE pair) {
    WINDOW *w = win(self);
    return ok_p(wcolor_set(w, static_cast<short>(curses_int(pair)), nullptr));
}
VALUE window_scroll(VALUE self) { return ok_p(wscrl(win(self), 1)); }
VALUE window_scrl(VALUE self, VALUE n) {
    WINDOW *w = win(self);
    return ok_p(wscrl(w, curses_int(n)));
}
VALUE window_bkgd(VALUE self, VALUE ch) {
    WINDOW *w = win(self);
    return ok_p(wbkgd(w, curses_chtype_arg(ch)));
}
// A read waiting on the window without the lock still uses its cells, which
// a resize reallocates: the resize is refused until the read returns.
VALUE window_resize(VALUE self, VALUE lines, VALUE cols) {
    windata *wd = curses_get_window(self);
    int l = curses_int(lines), c = curses_int(cols);
    if (wd->readers > 0) return Qfalse;
    return ok_p(wresize(wd->window, l, c));
}
VALUE window_keypad(VALUE self, VALUE bf) { return ok_p(keypad(win(self), KTEST(bf))); }
VALUE window_nodelay(VALUE self, VALUE bf) { return ok_p(nodelay(win(self), KTEST(bf))); }

VALUE window_cury(VALUE self) { return INT2NUM(getcury(win(self))); }
VALUE window_curx(VALUE self) { return INT2NUM(getcurx(win(self))); }
// This is a size, not a last index: a window of 24 lines gives 24, while its cursor rows run from
// 0 to 23.
VALUE window_maxy(VALUE self) { return INT2NUM(getmaxy(win(self))); }
VALUE window_maxx(VALUE self) { return INT2NUM(getmaxx(win(self))); }
VALUE window_begy(VALUE self) { return INT2NUM(getbegy(win(self))); }
VALUE window_begx(VALUE self) { return INT2NUM(getbegx(win(self))); }

VALUE window_box(int argc, const VALUE *argv, VALUE self) {
    VALUE vert, hor, corn = Qnil;
    kx_scan_args(argc, argv, "21", &vert, &hor, &corn);
    WINDOW *w = win(self);
    chtype v = curses_chtype_arg(vert), h = curses_chtype_arg(hor);
    // The vertical character serves the left and right sides, the horizontal one the top and
    // bottom. Zero for the corners selects the library's default corner characters.
    wborder(w, v, v, h, h, 0, 0, 0, 0);
    if (!NIL_P(corn)) {
        chtype c = curses_chtype_arg(corn);
        // Drawing the corners moves the cursor, so its place is kept here and put back after the
        // loop.
        int cy = getcury(w), cx = getcurx(w);
        int x = getmaxx(w) - 1, y = getmaxy(w) - 1;
        // Pairs are row, then column. In a window of 5 lines and 10 columns y is 4 and x is 9,
        // giving (0,0), (4,0), (4,9) and (0,9).
        const int corners[4][2] = {{0, 0}, {y, 0}, {y, x}, {0, x}};
        for (const auto &p : corners) {
            wmove(w, p[0], p[1]);
            waddch(w, c);
        }
        wmove(w, cy, cx);
    }
    return Qnil;
}

VALUE window_inch(VALUE self) { return INT2NUM(winch(win(self)) & A_CHARTEXT); }

VALUE window_addstr(VALUE self, VALUE str) {
    // Tested before the window is looked up, so nil writes nothing and does not raise even on a
    // closed window.
    if (NIL_P(str)) return Qnil;
    kx_string_value(&str);
    // The library draws bytes in the locale's encoding, so the text is converted before it is
    // handed over.
    str = kx_str_export_locale(str);
    WINDOW *w = win(self);
    waddnstr(w, kx_string_value_cstr(&str), -1);
    return Qnil;
}

// Returns the receiver and not nil, so that appends can be chained.
VALUE window_append(VALUE self, VALUE str) {
    window_addstr(self, str);
    return self;
}

VALUE window_getch(VALUE self) { return curses_getch_on(self); }
VALUE window_getstr(VALUE self) { return curses_getstr_on(self); }

VALUE window_getbkgd(VALUE) { return Qnil; }

// Shared by both pad refreshes, which differ only in fn. The six numbers are the pad's first row
// and column to show, then the top, left, bottom and right of the screen area, both ends included:
// 0, 0, 2, 5, 11, 44 shows 10 rows of 40 columns.
VALUE pad_refresh_with(VALUE self, VALUE *a, int (*fn)(WINDOW *, int, int, int, int, int, int)) {
    int v[6];
    for (int i = 0; i < 6; i++) v[i] = curses_int(a[i]);
    fn(win(self), v[0], v[1], v[2], v[3], v[4], v[5]);
    return Qnil;
}
VALUE pad_refresh(VALUE self, VALUE a, VALUE b, VALUE c, VALUE d, VALUE e, VALUE f) {
    VALUE args[6] = {a, b, c, d, e, f};
    return pad_refresh_with(self, args, prefresh);
}
VALUE pad_noutrefresh(VALUE self, VALUE a, VALUE b, VALUE c, VALUE d, VALUE e, VALUE f) {
    VALUE args[6] = {a, b, c, d, e, f};
    return pad_refresh_with(self, args, pnoutrefresh);
}

// Reads run in the calling thread without the lock; the record counts them
// so that a close from another thread defers the delete (retire_window).
struct wgetch_arg {
    WINDOW *win;
    int c;
};
struct wgetstr_arg {
    WINDOW *win;
    char rtn[1024];
};

// Runs without the interpreter lock, so it may touch only the plain struct and no interpreter
// object. The struct sits on the caller's stack, which stays in place until the read returns.
void *wgetch_func(void *p) {
    wgetch_arg *arg = static_cast<wgetch_arg *>(p);
    arg->c = wgetch(arg->win);
    return nullptr;
}

void *wgetstr_func(void *p) {
    wgetstr_arg *arg = static_cast<wgetstr_arg *>(p);
    // The limit of 1023 leaves the last byte of the buffer for the terminator.
    wgetnstr(arg->win, arg->rtn, 1023);
    return nullptr;
}

// Runs one read on the receiver's window with the lock released.  The
// ensure step ends the read's claim on the window even when the wait is
// interrupted by an exception.
struct read_call {
    windata *wd;
    void *(*func)(void *);
    void *arg;
};

VALUE read_body(VALUE p) {
    read_call *rc = reinterpret_cast<read_call *>(p);
    kx_thread_call_without_gvl(rc->func, rc->arg, KX_UBF_IO, nullptr);
    return Qnil;
}

// Runs with the lock held again, so the plain counter needs no further guarding. With two reads
// waiting and the window closed, the first return takes readers from 2 to 1 and leaves the window
// alone; the second reaches 0 and deletes it.
VALUE read_done(VALUE p) {
    windata *wd = reinterpret_cast<read_call *>(p)->wd;
    if (--wd->readers == 0 && wd->retired) {
        delwin(wd->retired);
        wd->retired = nullptr;
    }
    return Qnil;
}

void run_read(VALUE self, windata *wd, void *(*func)(void *), void *arg) {
    read_call rc = {wd, func, arg};
    // Counted while the lock is still held: another thread can run a close only after the release,
    // and it then sees this reader.
    wd->readers++;
    kx_ensure(read_body, reinterpret_cast<VALUE>(&rc), read_done, reinterpret_cast<VALUE>(&rc));
    // Keeps the object alive across the wait. Otherwise a collection started by another thread
    // could free wd and the window while the read uses them.
    KB_GC_GUARD(self);
}

#define M(name, fn, arity) {name, KX_METHOD_FUNC(fn), arity}
const kx_method_def window_methods[] = {
    M("initialize", window_initialize, 4),
    M("subwin", window_subwin, 4),
    M("close", window_close, 0),
    M("clear", window_clear, 0),
    M("clrtoeol", window_clrtoeol, 0),
    M("refresh", window_refresh, 0),
    M("noutrefresh", window_noutrefresh, 0),
    M("box", window_box, -1),
    M("move", window_move, 2),
    M("setpos", window_setpos, 2),
    M("color_set", window_color_set, 1),
    M("cury", window_cury, 0),
    M("curx", window_curx, 0),
    M("maxy", window_maxy, 0),
    M("maxx", window_maxx, 0),
    M("begy", window_begy, 0),
    M("begx", window_begx, 0),
    M("standout", window_standout, 0),
    M("standend", window_standend, 0),
    M("inch", window_inch, 0),
    M("addch", window_addch, 1),
    M("insch", window_insch, 1),
    M("addstr", window_addstr, 1),
    M("<<", window_append, 1),
    M("getch", window_getch, 0),
    M("getstr", window_getstr, 0),
    M("delch", window_delch, 0),
    M("deleteln", window_deleteln, 0),
    M("insertln", window_insertln, 0),
    M("scroll", window_scroll, 0),
    M("scrollok", window_scrollok, 1),
    M("idlok", window_idlok, 1),
    M("setscrreg", window_setscrreg, 2),
    M("scrl", window_scrl, 1),
    M("resize", window_resize, 2),
    M("keypad", window_keypad, 1),
    M("keypad=", window_keypad, 1),
    M("attroff", curses_window_attroff, 1),
    M("attron", curses_window_attron, 1),
    M("attrset", curses_window_attrset, 1),
    M("bkgdset", window_bkgdset, 1),
    M("bkgd", window_bkgd, 1),
    M("getbkgd", window_getbkgd, 0),
    M("nodelay=", window_nodelay, 1),
    M("timeout=", window_timeout, 1),
};
// These replace the Window entries of the same name; the others, such as close and addstr, are
// inherited. subpad shares window_subwin, which tells pads and windows apart itself.
const kx_method_def pad_methods[] = {
    M("initialize", pad_initialize, 2),
    M("subpad", window_subwin, 4),
    M("refresh", pad_refresh, 6),
    M("noutrefresh", pad_noutrefresh, 6),
};
#undef M

}  // namespace

const kx_data_type_t curses_windata_type = {
    "windata", {nullptr, window_free, window_memsize, {nullptr, nullptr}}, nullptr, nullptr};

// Wraps an existing library window, which the new object owns from then on unless it is the
// standard screen. The class's allocator has already built an empty record, so only the window is
// filled in.
VALUE curses_prep_window(VALUE klass, WINDOW *window) {
    if (!window) kx_raise(kx_eRuntimeError, "failed to create window");
    VALUE obj = kx_obj_alloc(klass);
    windata *wd = static_cast<windata *>(kx_check_typeddata(obj, &curses_windata_type));
    wd->window = window;
    return obj;
}

// A returned record has a non-null window at that moment, so callers use it without a test of
// their own. A new method should fetch it on each call, since a close clears the field.
windata *curses_get_window(VALUE obj) {
    if (kx_safe_level() >= 4 && !OBJ_TAINTED(obj))
        kx_raise(kx_eSecurityError, "Insecure: operation on untainted window");
    windata *wd = static_cast<windata *>(kx_check_typeddata(obj, &curses_windata_type));
    if (!wd || !wd->window) no_window();
    return wd;
}

VALUE curses_getch_on(VALUE self) {
    windata *wd = curses_get_window(self);
    // ERR is preset so that a wait ending before wgetch has run still hands curses_key_result a
    // defined value.
    wgetch_arg arg = {wd->window, ERR};
    run_read(self, wd, wgetch_func, &arg);
    return curses_key_result(arg.c);
}

VALUE curses_getstr_on(VALUE self) {
    windata *wd = curses_get_window(self);
    wgetstr_arg arg;
    arg.win = wd->window;
    arg.rtn[0] = '\0';  // a read that stores nothing gives the empty line
    run_read(self, wd, wgetstr_func, &arg);
    // Ends the text at the last byte whatever the read left there, since the string is built up to
    // the first zero byte.
    arg.rtn[sizeof arg.rtn - 1] = '\0';
    return kx_locale_str_new_cstr(arg.rtn);
}

VALUE curses_window_attroff(VALUE self, VALUE attrs) {
    WINDOW *w = win(self);
    return INT2NUM(wattr_off(w, static_cast<attr_t>(curses_int(attrs)), nullptr));
}

// With a block the attributes are on for the block only; the library's
// result, not the block's, is returned.
VALUE curses_window_attron(VALUE self, VALUE attrs) {
    WINDOW *w = win(self);
    int r = wattr_on(w, static_cast<attr_t>(curses_int(attrs)), nullptr);
    if (kx_block_given_p()) {
        kx_yield(INT2NUM(r));
        wattr_off(w, static_cast<attr_t>(curses_int(attrs)), nullptr);
    }
    return INT2NUM(r);
}

VALUE curses_window_attrset(VALUE self, VALUE attrs) {
    WINDOW *w = win(self);
    wattrset(w, curses_int(attrs));
    // The library's result is dropped, so the caller gets 0 in every case.
    return INT2NUM(0);
}

void curses_init_window() {
    curses_cWindow = kx_define_class_under(curses_mCurses, "Window", kx_cData);
    kx_define_alloc_func(curses_cWindow, window_s_allocate);
    kx_define_methods(curses_cWindow, window_methods, sizeof window_methods / sizeof *window_methods);
    // Window must exist first, being the superclass; Pad takes over its allocator, so both classes
    // share one record type.
    curses_cPad = kx_define_class_under(curses_mCurses, "Pad", curses_cWindow);
    kx_define_methods(curses_cPad, pad_methods, sizeof pad_methods / sizeof *pad_methods);
    // Removed because a part of a pad is made by subpad, with coordinates counted in the pad.
    kx_undef_method(curses_cPad, "subwin");
}
