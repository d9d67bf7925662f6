// curses: the module Curses, its functions on the library's standard
// screen, the key and line reads without the interpreter lock, and the end
// of the screen at exit.
#include <clocale>

#include "curses_ext.h"

// Offers the curses library to scripts as functions of the module Curses that act on the standard
// screen. Most of them first make sure the screen is set up: curses_init_screen starts the library
// on first use and keeps the window object in curses_stdscr, which later calls find there. Closing
// the screen sets that variable back to 0, so the next such call sets it up again. Init_curses
// creates the modules, registers the functions and arranges for curses_finalize to restore the
// terminal at exit.
VALUE curses_mCurses, curses_mKey, curses_cWindow, curses_cPad, curses_cMouseEvent;

namespace {

// The standard screen object; 0 (no object) while the screen is not set up.
VALUE curses_stdscr = 0;

VALUE truth(bool b) { return b ? Qtrue : Qfalse; }
// For calls whose library result is OK or ERR; ERR becomes false and raises nothing.
VALUE ok_p(int r) { return truth(r == OK); }

// Key arguments: an immediate integer whole (key codes pass), else a
// String of exactly one single-byte character.
int curses_char(VALUE c) {
    // The Integer is not limited to a byte here, since key codes such as KEY_UP lie above 255.
    if (FIXNUM_P(c)) return static_cast<int>(FIX2LONG(c));
    kx_string_value(&c);
    if (KSTRING_LEN(c) != 1) kx_raise(kx_eArgError, "string not corresponding a character");
    // Taken as unsigned, because with a signed char a byte such as 0xC3 would be negative and slip
    // past the comparison with 0x7F.
    unsigned char b = static_cast<unsigned char>(KSTRING_PTR(c)[0]);
    if (b > 0x7F) kx_raise(kx_eArgError, "no multibyte string supported (yet)");
    return b;
}

// Sets the screen up if needed. It has to come before any use of stdscr, which is null until the
// library has started.
#define S() curses_stdscr_setup()

VALUE curses_close_screen(VALUE) {
    // Closing a screen that was never opened starts it first. The isendwin test keeps endwin from
    // running a second time.
    S();
    if (!isendwin()) endwin();
    curses_stdscr = 0;
    return Qnil;
}

VALUE curses_closed(VALUE) {
    S();
    return truth(isendwin() != 0);
}

// Group A: one call, result nil.
#define CURSES_A(name, call) \
    VALUE curses_##name(VALUE) { S(); call; return Qnil; }
// The calls that need a window are written in their window form with stdscr. In winsdelln a count
// of -1 deletes the cursor's line and 1 inserts one above it.
CURSES_A(refresh, wrefresh(stdscr))
CURSES_A(doupdate, doupdate())
CURSES_A(clear, wclear(stdscr))
CURSES_A(clrtoeol, wclrtoeol(stdscr))
CURSES_A(echo, echo())
CURSES_A(noecho, noecho())
CURSES_A(raw, raw())
CURSES_A(noraw, noraw())
CURSES_A(cbreak, cbreak())
CURSES_A(nocbreak, nocbreak())
CURSES_A(nl, nl())
CURSES_A(nonl, nonl())
CURSES_A(beep, beep())
CURSES_A(flash, flash())
CURSES_A(delch, wdelch(stdscr))
CURSES_A(deleteln, winsdelln(stdscr, -1))
CURSES_A(insertln, winsdelln(stdscr, 1))
CURSES_A(use_default_colors, use_default_colors())
#undef CURSES_A

VALUE curses_setpos(VALUE, VALUE y, VALUE x) {
    // The row comes before the column, in the library's order.
    S();
    wmove(stdscr, curses_int(y), curses_int(x));
    return Qnil;
}
VALUE curses_timeout(VALUE, VALUE delay) {
    S();
    // A negative delay makes reads wait without limit, 0 makes them return at once, and a positive
    // one waits that many milliseconds.
    wtimeout(stdscr, curses_int(delay));
    return Qnil;
}
VALUE curses_addch(VALUE, VALUE ch) {
    S();
    // Only a character gets through curses_chtype_arg; attributes packed into an Integer are
    // dropped there.
    waddch(stdscr, curses_chtype_arg(ch));
    return Qnil;
}
VALUE curses_insch(VALUE, VALUE ch) {
    S();
    winsch(stdscr, curses_chtype_arg(ch));
    return Qnil;
}
VALUE curses_bkgdset(VALUE, VALUE ch) {
    S();
    wbkgdset(stdscr, curses_chtype_arg(ch));
    return Qnil;
}

// Group B: one call, true on OK.
VALUE curses_scrl(VALUE, VALUE n) { S(); return ok_p(wscrl(stdscr, curses_int(n))); }
VALUE curses_setscrreg(VALUE, VALUE top, VALUE bottom) {
    S();
    return ok_p(wsetscrreg(stdscr, curses_int(top), curses_int(bottom)));
}
VALUE curses_bkgd(VALUE, VALUE ch) { S(); return ok_p(wbkgd(stdscr, curses_chtype_arg(ch))); }
VALUE curses_resizeterm(VALUE, VALUE lines, VALUE cols) {
    S();
    return ok_p(resizeterm(curses_int(lines), curses_int(cols)));
}
VALUE curses_start_color(VALUE) { S(); return ok_p(start_color()); }
VALUE curses_init_pair(VALUE, VALUE pair, VALUE fg, VALUE bg) {
    S();
    return ok_p(init_pair(static_cast<short>(curses_int(pair)), static_cast<short>(curses_int(fg)),
                          static_cast<short>(curses_int(bg))));
}
VALUE curses_init_color(VALUE, VALUE color, VALUE r, VALUE g, VALUE b) {
    S();
    return ok_p(init_color(static_cast<short>(curses_int(color)), static_cast<short>(curses_int(r)),
                           static_cast<short>(curses_int(g)), static_cast<short>(curses_int(b))));
}
VALUE curses_def_prog_mode(VALUE) { S(); return ok_p(def_prog_mode()); }
VALUE curses_reset_prog_mode(VALUE) { S(); return ok_p(reset_prog_mode()); }

// Group C: the library's variables as they stand, no set-up.
VALUE curses_lines(VALUE) { return INT2NUM(LINES); }
VALUE curses_cols(VALUE) { return INT2NUM(COLS); }
VALUE curses_colors(VALUE) { return INT2NUM(COLORS); }
VALUE curses_color_pairs(VALUE) { return INT2NUM(COLOR_PAIRS); }
VALUE curses_tabsize(VALUE) { return INT2NUM(TABSIZE); }
VALUE curses_set_tabsize(VALUE, VALUE n) {
    set_tabsize(curses_int(n));
    // Reads the variable back, so the result is the value the library now holds rather than the
    // argument.
    return INT2NUM(TABSIZE);
}
VALUE curses_escdelay(VALUE) { return INT2NUM(ESCDELAY); }
VALUE curses_set_escdelay(VALUE, VALUE n) {
    set_escdelay(curses_int(n));
    return INT2NUM(ESCDELAY);
}
// Puts the pair number above the eight character bits: pair 3 gives 3 << 8 = 768, which
// curses_pair_number turns back into 3. The round trip holds for pairs 0 to 255.
VALUE curses_color_pair(VALUE, VALUE n) { return INT2NUM(static_cast<long>(curses_int(n)) << 8); }

VALUE curses_ungetch(VALUE, VALUE c) {
    // The argument is checked before the set-up, so a bad one raises without switching the
    // terminal to the screen.
    int code = curses_char(c);
    S();
    ungetch(code);
    return Qnil;
}

VALUE curses_keyname(VALUE, VALUE c) {
    int code = curses_char(c);
    S();
    const char *name = keyname(code);
    // The library returns null for a code it has no name for, and that becomes nil.
    return name ? kx_str_new_cstr(name) : Qnil;
}

VALUE curses_standout(VALUE) {
    S();
    // wattrset replaces the current attributes instead of adding to them, so bold or a colour pair
    // that was on is dropped.
    if (stdscr) wattrset(stdscr, A_STANDOUT);
    return Qnil;
}
VALUE curses_standend(VALUE) {
    S();
    if (stdscr) wattrset(stdscr, A_NORMAL);
    return Qnil;
}

VALUE curses_inch(VALUE) {
    S();
    // The cell also carries attributes and a colour pair; the mask leaves the character alone.
    return INT2NUM(winch(stdscr) & A_CHARTEXT);
}

VALUE curses_addstr(VALUE, VALUE str) {
    kx_string_value(&str);
    // The text is converted to the locale's encoding, which is what the library expects, and this
    // happens before the set-up so that a failed conversion leaves the screen alone.
    str = kx_str_export_locale(str);
    S();
    // A length of -1 writes up to the terminating NUL, hence the C string form of the argument.
    waddnstr(stdscr, kx_string_value_cstr(&str), -1);
    return Qnil;
}

// The reads of the standard screen object, so that a resize of it from
// another thread waits for them as for any window's.
VALUE curses_getch(VALUE) { return curses_getch_on(curses_init_screen(Qnil)); }
VALUE curses_getstr(VALUE) { return curses_getstr_on(curses_init_screen(Qnil)); }

VALUE curses_curs_set(VALUE, VALUE visibility) {
    S();
    int r = curs_set(curses_int(visibility));
    // On success the result is the previous visibility, which a script can pass back later to
    // restore the cursor. ERR, from a terminal that lacks the requested mode, becomes nil.
    return r == ERR ? Qnil : INT2NUM(r);
}

// These three pass the standard screen object to the window versions, so both share one
// implementation.
VALUE curses_attroff(VALUE, VALUE attrs) { return curses_window_attroff(curses_init_screen(Qnil), attrs); }
VALUE curses_attron(VALUE, VALUE attrs) { return curses_window_attron(curses_init_screen(Qnil), attrs); }
VALUE curses_attrset(VALUE, VALUE attrs) { return curses_window_attrset(curses_init_screen(Qnil), attrs); }

VALUE curses_has_colors(VALUE) { S(); return truth(has_colors()); }
VALUE curses_can_change_color(VALUE) { S(); return truth(can_change_color()); }

// The components stay zero when the library refuses the number.
VALUE curses_color_content(VALUE, VALUE color) {
    S();
    short r = 0, g = 0, b = 0;
    if (color_content(static_cast<short>(curses_int(color)), &r, &g, &b) != OK) r = g = b = 0;
    return kx_ary_new3(3, INT2NUM(r), INT2NUM(g), INT2NUM(b));
}

VALUE curses_pair_content(VALUE, VALUE pair) {
    S();
    short fg = 0, bg = 0;
    // Like the colour components above, both numbers are set to zero on failure, so the caller
    // gets two Integers either way.
    if (pair_content(static_cast<short>(curses_int(pair)), &fg, &bg) != OK) fg = bg = 0;
    return kx_ary_new3(2, INT2NUM(fg), INT2NUM(bg));
}

VALUE curses_pair_number(VALUE, VALUE attrs) {
    S();
    // The unsigned cast keeps a negative argument from filling the shift with sign bits, and the
    // mask removes the attribute bits above the pair: 0x200300 >> 8 is 0x2003, and & 0xFF leaves
    // 3.
    return INT2NUM((static_cast<unsigned>(curses_int(attrs)) >> 8) & 0xFF);
}

VALUE curses_mouseinterval(VALUE, VALUE ms) {
    S();
    return truth(mouseinterval(curses_int(ms)) != 0);
}

VALUE curses_mousemask(VALUE, VALUE mask) {
    S();
    mmask_t m = static_cast<mmask_t>(NUM2ULONG(mask));
    // The library answers with the events it can report, which may be fewer than were asked for.
    // The null pointer says that the former mask is not wanted.
    return INT2NUM(static_cast<int32_t>(mousemask(m, nullptr)));
}

#undef S

// Runs at exit and does not go through the set-up, which would start the screen only to end it. A
// program that never opened the screen, or has already closed it, leaves the terminal untouched.
void curses_finalize(VALUE) {
    if (stdscr && !isendwin()) endwin();
    curses_stdscr = 0;
    kx_gc_unregister_address(&curses_stdscr);
}

#define F(name, fn, arity) {name, KX_METHOD_FUNC(fn), arity}
// Each arity must equal the number of arguments the function takes after the receiver, since the
// cast in F hides a mismatch from the compiler. Some functions appear under two names, such as
// cbreak and crmode, or resizeterm and resize.
const kx_method_def module_functions[] = {
    F("ESCDELAY=", curses_set_escdelay, 1),
    F("ESCDELAY", curses_escdelay, 0),
    F("TABSIZE", curses_tabsize, 0),
    F("TABSIZE=", curses_set_tabsize, 1),
    F("use_default_colors", curses_use_default_colors, 0),
    F("init_screen", curses_init_screen, 0),
    F("close_screen", curses_close_screen, 0),
    F("closed?", curses_closed, 0),
    F("stdscr", curses_init_screen, 0),
    F("refresh", curses_refresh, 0),
    F("doupdate", curses_doupdate, 0),
    F("clear", curses_clear, 0),
    F("clrtoeol", curses_clrtoeol, 0),
    F("echo", curses_echo, 0),
    F("noecho", curses_noecho, 0),
    F("raw", curses_raw, 0),
    F("noraw", curses_noraw, 0),
    F("cbreak", curses_cbreak, 0),
    F("nocbreak", curses_nocbreak, 0),
    F("crmode", curses_cbreak, 0),
    F("nocrmode", curses_nocbreak, 0),
    F("nl", curses_nl, 0),
    F("nonl", curses_nonl, 0),
    F("beep", curses_beep, 0),
    F("flash", curses_flash, 0),
    F("ungetch", curses_ungetch, 1),
    F("setpos", curses_setpos, 2),
    F("standout", curses_standout, 0),
    F("standend", curses_standend, 0),
    F("inch", curses_inch, 0),
    F("addch", curses_addch, 1),
    F("insch", curses_insch, 1),
    F("addstr", curses_addstr, 1),
    F("getch", curses_getch, 0),
    F("getstr", curses_getstr, 0),
    F("delch", curses_delch, 0),
    F("deleteln", curses_deleteln, 0),
    F("insertln", curses_insertln, 0),
    F("keyname", curses_keyname, 1),
    F("lines", curses_lines, 0),
    F("cols", curses_cols, 0),
    F("curs_set", curses_curs_set, 1),
    F("scrl", curses_scrl, 1),
    F("setscrreg", curses_setscrreg, 2),
    F("attroff", curses_attroff, 1),
    F("attron", curses_attron, 1),
    F("attrset", curses_attrset, 1),
    F("bkgdset", curses_bkgdset, 1),
    F("bkgd", curses_bkgd, 1),
    F("resizeterm", curses_resizeterm, 2),
    F("resize", curses_resizeterm, 2),
    F("start_color", curses_start_color, 0),
    F("init_pair", curses_init_pair, 3),
    F("init_color", curses_init_color, 4),
    F("has_colors?", curses_has_colors, 0),
    F("can_change_color?", curses_can_change_color, 0),
    F("colors", curses_colors, 0),
    F("color_content", curses_color_content, 1),
    F("color_pairs", curses_color_pairs, 0),
    F("pair_content", curses_pair_content, 1),
    F("color_pair", curses_color_pair, 1),
    F("pair_number", curses_pair_number, 1),
    F("getmouse", curses_getmouse, 0),
    F("ungetmouse", curses_ungetmouse, 1),
    F("mouseinterval", curses_mouseinterval, 1),
    F("mousemask", curses_mousemask, 1),
    F("timeout=", curses_timeout, 1),
    F("def_prog_mode", curses_def_prog_mode, 0),
    F("reset_prog_mode", curses_reset_prog_mode, 0),
};
#undef F

}  // namespace

// Returns the same object until the screen is closed. The kx_secure check stands before the early
// return, so it applies to every call and not just the first.
VALUE curses_init_screen(VALUE) {
    kx_secure(4);
    if (curses_stdscr) return curses_stdscr;
    initscr();
    if (!stdscr) kx_raise(kx_eRuntimeError, "can't initialize curses");
    wclear(stdscr);
    // Stored last, so if an earlier step raises the variable stays 0 and the next call tries the
    // set-up again.
    curses_stdscr = curses_prep_window(curses_cWindow, stdscr);
    return curses_stdscr;
}

void curses_stdscr_setup() { curses_init_screen(Qnil); }

int curses_int(VALUE v) { return NUM2INT(v); }

chtype curses_chtype_arg(VALUE v) {
    // Uses the first byte of a String, unsigned so that 0xE9 becomes 233 and does not spread sign
    // bits into the attributes. An empty String falls through to the number conversion, as other
    // objects do.
    if (KX_TYPE_P(v, T_STRING) && KSTRING_LEN(v) > 0) return static_cast<unsigned char>(KSTRING_PTR(v)[0]);
    // Keeps the low eight bits only: 0x141 becomes 0x41, the letter A.
    return static_cast<chtype>(NUM2LONG(v) & 0xFF);
}

// Gives a key read its script form: nil for ERR, a one-character String for a printable byte, an
// Integer for the rest. So 97 becomes "a", while 10 (newline) and function key codes stay numbers.
VALUE curses_key_result(int c) {
    if (c == ERR) return Qnil;
    // The range test comes first so that only byte values reach kx_isprint; key codes above 255
    // are not characters.
    if (c >= 0 && c <= 0xFF && kx_isprint(c)) {
        char b = static_cast<char>(c);
        return kx_locale_str_new(&b, 1);
    }
    return INT2NUM(c);
}

extern "C" KX_EXPORT void Init_curses(void) {
    // The wide library writes and reads the locale's multibyte text.
    setlocale(LC_CTYPE, "");
    // Both modules have to exist before the steps below, as the function table and the constants
    // are defined into them.
    curses_mCurses = kx_define_module("Curses");
    curses_mKey = kx_define_module_under(curses_mCurses, "Key");
    // The collector is given the variable's address, not its value, so an object stored there
    // later by curses_init_screen is kept alive. curses_finalize takes the registration back.
    kx_gc_register_address(&curses_stdscr);
    curses_init_mouse();
    kx_define_module_functions(curses_mCurses, module_functions, sizeof module_functions / sizeof *module_functions);
    kx_define_const(curses_mCurses, "VERSION", kx_str_new_cstr(curses_version()));
    curses_init_window();
    curses_init_constants();
    kx_set_end_proc(curses_finalize, 0);
}
