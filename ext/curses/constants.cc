// curses: the attribute, colour, mouse-mask and key constants, with the
// values of the library's headers.
#include <cstdio>

#include "curses_ext.h"

namespace {

// Publishes the library's numeric constants to scripts. Macros turn each listed name into a row of
// text and value, and curses_init_constants walks the rows, defining general constants in Curses
// and keys in both Curses and Curses::Key. Function keys and control keys are computed in loops
// instead of being listed. Both modules must already exist when it runs.
struct constant {
    const char *name;
    unsigned long value;
};

// The # operator takes the argument unexpanded while the cast expands it, so one spelling gives
// both the name and the header's value.
#define C(name) {#name, static_cast<unsigned long>(name)}
const constant curses_constants[] = {
    C(A_ATTRIBUTES), C(A_NORMAL), C(A_STANDOUT), C(A_UNDERLINE), C(A_REVERSE), C(A_BLINK), C(A_DIM),
    C(A_BOLD), C(A_PROTECT), C(A_INVIS), C(A_ALTCHARSET), C(A_CHARTEXT), C(A_HORIZONTAL), C(A_LEFT),
    C(A_LOW), C(A_RIGHT), C(A_TOP), C(A_VERTICAL), C(A_COLOR),
    C(COLOR_BLACK), C(COLOR_RED), C(COLOR_GREEN), C(COLOR_YELLOW), C(COLOR_BLUE), C(COLOR_MAGENTA),
    C(COLOR_CYAN), C(COLOR_WHITE),
    C(BUTTON1_PRESSED), C(BUTTON1_RELEASED), C(BUTTON1_CLICKED), C(BUTTON1_DOUBLE_CLICKED),
    C(BUTTON1_TRIPLE_CLICKED), C(BUTTON2_PRESSED), C(BUTTON2_RELEASED), C(BUTTON2_CLICKED),
    C(BUTTON2_DOUBLE_CLICKED), C(BUTTON2_TRIPLE_CLICKED), C(BUTTON3_PRESSED), C(BUTTON3_RELEASED),
    C(BUTTON3_CLICKED), C(BUTTON3_DOUBLE_CLICKED), C(BUTTON3_TRIPLE_CLICKED), C(BUTTON4_PRESSED),
    C(BUTTON4_RELEASED), C(BUTTON4_CLICKED), C(BUTTON4_DOUBLE_CLICKED), C(BUTTON4_TRIPLE_CLICKED),
    C(BUTTON_SHIFT), C(BUTTON_CTRL), C(BUTTON_ALT), C(ALL_MOUSE_EVENTS), C(REPORT_MOUSE_POSITION),
};
#undef C

// Defined twice: as Curses::KEY_<name> and as Curses::Key::<name>.
#define K(name) {#name, static_cast<unsigned long>(KEY_##name)}
// K(UP) becomes the row "UP" with the value of KEY_UP; the prefix is put back by define_key.
const constant key_constants[] = {
    K(MOUSE), K(MIN), K(BREAK), K(DOWN), K(UP), K(LEFT), K(RIGHT), K(HOME), K(BACKSPACE),
};
// A row name must be spelled as in the library's header, SRSUME included, because it is pasted
// onto KEY_ to find the value.
const constant more_key_constants[] = {
    K(DL), K(IL), K(DC), K(IC), K(EIC), K(CLEAR), K(EOS), K(EOL), K(SF), K(SR), K(NPAGE), K(PPAGE), K(STAB),
    K(CTAB), K(CATAB), K(ENTER), K(SRESET), K(RESET), K(PRINT), K(LL), K(A1), K(A3), K(B2), K(C1), K(C3),
    K(BTAB), K(BEG), K(CANCEL), K(CLOSE), K(COMMAND), K(COPY), K(CREATE), K(END), K(EXIT), K(FIND), K(HELP),
    K(MARK), K(MESSAGE), K(MOVE), K(NEXT), K(OPEN), K(OPTIONS), K(PREVIOUS), K(REDO), K(REFERENCE),
    K(REFRESH), K(REPLACE), K(RESTART), K(RESUME), K(SAVE), K(SBEG), K(SCANCEL), K(SCOMMAND), K(SCOPY),
    K(SCREATE), K(SDC), K(SDL), K(SELECT), K(SEND), K(SEOL), K(SEXIT), K(SFIND), K(SHELP), K(SHOME), K(SIC),
    K(SLEFT), K(SMESSAGE), K(SMOVE), K(SNEXT), K(SOPTIONS), K(SPREVIOUS), K(SPRINT), K(SREDO), K(SREPLACE),
    K(SRIGHT), K(SRSUME), K(SSAVE), K(SSUSPEND), K(SUNDO), K(SUSPEND), K(UNDO), K(RESIZE), K(MAX),
};
#undef K

void define_int(VALUE module, const char *name, unsigned long value) {
    // Converted as unsigned, so a mask with its top bit set stays a positive Integer.
    kx_define_const(module, name, ULONG2NUM(value));
}

void define_key(const char *name, unsigned long value) {
    char full[32];
    // The longest names in the tables have nine letters, so "KEY_BACKSPACE" with its end takes 14
    // of the 32 bytes. snprintf would cut a longer name rather than overrun the buffer.
    std::snprintf(full, sizeof full, "KEY_%s", name);
    define_int(curses_mCurses, full, value);
    define_int(curses_mKey, name, value);
}

void define_keys(const constant *table, size_t count) {
    for (size_t i = 0; i < count; i++) define_key(table[i].name, table[i].value);
}

}  // namespace

void curses_init_constants() {
    for (const constant &c : curses_constants) define_int(curses_mCurses, c.name, c.value);
    define_keys(key_constants, sizeof key_constants / sizeof *key_constants);
    // Covers F0 to F63, each defined as KEY_F<n> in Curses and F<n> in Curses::Key.
    for (int n = 0; n < 64; n++) {
        char name[8];
        std::snprintf(name, sizeof name, "F%d", n);
        define_key(name, static_cast<unsigned long>(KEY_F(n)));
    }
    define_keys(more_key_constants, sizeof more_key_constants / sizeof *more_key_constants);
    // A writable array, not a pointer to a literal, since the loop overwrites the letter at index
    // 9, just after the nine characters of "KEY_CTRL_". The value is the control code: A gives 1
    // and Z gives 26. These names go into Curses only.
    char ctrl[] = "KEY_CTRL_x";
    for (char c = 'A'; c <= 'Z'; c++) {
        ctrl[9] = c;
        define_int(curses_mCurses, ctrl, static_cast<unsigned long>(c - 'A' + 1));
    }
}
