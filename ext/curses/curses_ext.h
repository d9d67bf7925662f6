// curses: the pieces shared by the screen functions, the windows and pads,
// the mouse events and the constants.
#ifndef KESTRIN_EXT_CURSES_H
#define KESTRIN_EXT_CURSES_H

#include <curses.h>

#include "kestrin.h"

// One library window.  While a read waits on the window without the
// interpreter lock, `readers` counts the waiting reads and a close or
// re-initialisation only moves the window to `retired`; the last read to
// return deletes it.
struct windata {
    WINDOW *window;
    int readers;
    WINDOW *retired;
};

extern VALUE curses_mCurses, curses_mKey, curses_cWindow, curses_cPad, curses_cMouseEvent;
extern const kx_data_type_t curses_windata_type;

VALUE curses_init_screen(VALUE);                 // the standard screen object, set up on first use
void curses_stdscr_setup();                      // the same, result dropped
VALUE curses_prep_window(VALUE klass, WINDOW *window);
windata *curses_get_window(VALUE obj);           // receiver check: open window or raise

int curses_int(VALUE v);                         // integer arguments
chtype curses_chtype_arg(VALUE v);               // character arguments: one byte, no attributes
VALUE curses_key_result(int c);                  // a read key as nil, a one-byte String or an Integer
VALUE curses_getch_on(VALUE win_obj);            // blocking reads without the lock
VALUE curses_getstr_on(VALUE win_obj);

VALUE curses_window_attroff(VALUE self, VALUE attrs);
VALUE curses_window_attron(VALUE self, VALUE attrs);
VALUE curses_window_attrset(VALUE self, VALUE attrs);

void curses_init_window();
void curses_init_mouse();
void curses_init_constants();
VALUE curses_getmouse(VALUE);
VALUE curses_ungetmouse(VALUE, VALUE event);

#endif
