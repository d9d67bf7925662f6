// Scopes: a chain of local scopes (program, class, module, method bodies),
// each a stack of levels (the body, then one per open block).  A level
// keeps its parameter and variable names and, in verbose mode, the line of
// each variable with a "read" bit.
#include <cstring>
#include <vector>

#include "scopes.h"

namespace {

// Records which names are local variables at the current point and judges assignments and
// parameter names by that record. parser_lvtbl points at the innermost scope; a lookup goes
// through its block levels from the inside out, then its body, and does not go on to prev, so a
// method body does not see the names around it. Names are added to the innermost level. Looking up
// a variable may mark it read, which decides the warning given when its level closes.
constexpr uint32_t read_bit = 1u << 31;
constexpr ID fixed_private_id = 1440;

struct Level {
    long handle;
    std::vector<ID> args, vars;
    std::vector<uint32_t> lines;  // parallel to vars when the scope tracks use
};

struct Scope {
    Scope *prev;
    // Fixed when the scope opens, so lines stays parallel to vars even if the verbose setting
    // changes meanwhile.
    bool track_use;
    std::vector<Level> levels;
};

// Starts at 1 so that 0 can mean no level in dyna_pop. Bodies draw numbers too, so a block's
// handle matches no body.
long next_handle = 1;

Scope *current(parser_params *p) { return static_cast<Scope *>(p->parser_lvtbl); }

// Operator ids give -1, which sends them to the default branch of the switches below.
int id_kind(ID id) { return id <= KX_ID_LAST_OPERATOR ? -1 : (int)(id & KX_ID_SCOPE_MASK); }

const char *id_name(ID id) {
    const char *name = kx_id2name(id);
    return name ? name : "";
}

long position(const std::vector<ID> &names, ID id) {
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == id) return (long)i;
    return -1;
}

// Local names starting with an underscore, and one fixed id whatever its name, may go unused or
// shadow another without a report.
bool is_private_local_id(ID id) {
    if (id == fixed_private_id) return true;
    if (id_kind(id) != KX_ID_LOCAL) return false;
    const char *name = kx_id2name(id);
    return name && name[0] == '_';
}

// Finds id in level; marks a variable read when asked.
bool level_has(Level &level, ID id, bool mark) {
    // Parameters carry no read mark and so draw no unused warning.
    if (position(level.args, id) >= 0) return true;
    long i = position(level.vars, id);
    if (i < 0) return false;
    if (mark && (size_t)i < level.lines.size()) level.lines[(size_t)i] |= read_bit;
    return true;
}

bool in_block(parser_params *p) {
    Scope *s = current(p);
    return s && s->levels.size() > 1;
}

// A name of the scope's body level.
bool local_id(parser_params *p, ID id) {
    // Assignments look names up here too: after x = 1, a second x = 2 in the same body marks x
    // read.
    Scope *s = current(p);
    return s && !s->levels.empty() && level_has(s->levels.front(), id, true);
}

// A name of a block level; with get, only the innermost level marks reads.
bool dvar_defined(parser_params *p, ID id, bool get) {
    Scope *s = current(p);
    if (!s) return false;
    // Index 0 is the body, left to local_id. With three levels, indexes 2 and 1 are searched, and
    // with get only 2 is marked.
    for (size_t i = s->levels.size(); i > 1; i--)
        if (level_has(s->levels[i - 1], id, !get || i == s->levels.size())) return true;
    return false;
}

bool dvar_curr(parser_params *p, ID id) {
    Scope *s = current(p);
    if (!s || s->levels.empty()) return false;
    Level &top = s->levels.back();
    return position(top.args, id) >= 0 || position(top.vars, id) >= 0;
}

void local_var(parser_params *p, ID id, uint32_t line_flags) {
    Scope *s = current(p);
    if (!s || s->levels.empty()) return;
    Level &top = s->levels.back();
    top.vars.push_back(id);
    if (s->track_use) top.lines.push_back((uint32_t)p->parser_kestrin_sourceline | line_flags);
}

void warn_unused(parser_params *p, const Level &level) {
    for (size_t i = 0; i < level.vars.size() && i < level.lines.size(); i++) {
        ID id = level.vars[i];
        if (!id || (level.lines[i] & read_bit) || is_private_local_id(id)) continue;
        ripper_warnS(p, "assigned but unused variable - %s", id_name(id));
    }
}

void pop_level(parser_params *p, Scope *s) {
    if (s->track_use) warn_unused(p, s->levels.back());
    s->levels.pop_back();
}

}  // namespace

void local_push(parser_params *p) {
    VALUE verbose = kestrin_verbose;
    Scope *s = new Scope{current(p), KTEST(verbose), {}};
    s->levels.push_back(Level{next_handle++, {}, {}, {}});
    p->parser_lvtbl = s;
}

void local_pop(parser_params *p) {
    Scope *s = current(p);
    if (!s) return;  // the chain ends here
    while (!s->levels.empty()) pop_level(p, s);
    p->parser_lvtbl = s->prev;
    delete s;
}

VALUE dyna_push(parser_params *p) {
    Scope *s = current(p);
    if (!s) return Qnil;
    long handle = next_handle++;
    s->levels.push_back(Level{handle, {}, {}, {}});
    return LONG2NUM(handle);
}

void dyna_pop(parser_params *p, VALUE handle) {
    // Nil and other values that are no fixnum become 0, which matches no level, so every open
    // scope is closed.
    long h = FIXNUM_P(handle) ? FIX2LONG(handle) : 0;
    for (Scope *s = current(p); s; s = current(p)) {
        while (!s->levels.empty()) {
            bool last = s->levels.back().handle == h;
            pop_level(p, s);
            if (last) return;
        }
        p->parser_lvtbl = s->prev;
        delete s;
    }
}

void scopes_release(parser_params *p) {
    while (Scope *s = current(p)) {
        p->parser_lvtbl = s->prev;
        delete s;
    }
}

// A body variable found here is marked read, but a variable of an outer block is not; id_is_var
// marks both.
bool lvar_defined(parser_params *p, ID id) { return (in_block(p) && dvar_defined(p, id, true)) || local_id(p, id); }

bool id_is_var(parser_params *p, ID id) {
    switch (id_kind(id)) {
    case KX_ID_LOCAL: return (in_block(p) && dvar_defined(p, id, false)) || local_id(p, id);
    case KX_ID_INSTANCE: case KX_ID_GLOBAL: case KX_ID_CONST: case KX_ID_CLASS: return true;
    default: ripper_compile_error(p, "identifier %s is not valid to get", id_name(id)); return false;
    }
}

VALUE assignable(parser_params *p, VALUE target) {
    ID id = ripper_get_id(target);
    VALUE value = ripper_get_value(target);
    if (!id) return value;
    // Relies on the order of the keyword constants: one placed between self and false would be
    // refused as a target.
    if ((id >= KX_KEYWORD_SELF && id <= KX_KEYWORD_FALSE) ||
        (id >= KX_KEYWORD__LINE__ && id <= KX_KEYWORD__ENCODING__)) {
        ripper_dispatch1(p, ripper_id_assign_error, target);
        return value;
    }
    switch (id_kind(id)) {
    case KX_ID_LOCAL:
        if (in_block(p)) {
            // A name found further out is reused; one that is new everywhere is declared in the
            // innermost level.
            if (!dvar_curr(p, id) && !dvar_defined(p, id, false) && !local_id(p, id)) local_var(p, id, 0);
        } else if (!local_id(p, id)) {
            local_var(p, id, 0);
        }
        break;
    case KX_ID_INSTANCE: case KX_ID_GLOBAL: case KX_ID_CLASS: break;
    case KX_ID_CONST:
        if (p->parser_in_def || p->parser_in_single) ripper_dispatch1(p, ripper_id_assign_error, target);
        break;
    default: ripper_compile_error(p, "identifier %s is not valid to set", id_name(id)); break;
    }
    return value;
}

// Has to run before the name is added to the level, or the name would be found there and reported
// as its own duplicate.
ID shadowing_lvar(parser_params *p, ID id) {
    if (is_private_local_id(id)) return id;
    if (in_block(p)) {
        if (dvar_curr(p, id)) {
            parser_yyerror(p, "duplicated argument name");
        } else if (dvar_defined(p, id, true) || local_id(p, id)) {
            ripper_warningS(p, "shadowing outer local variable - %s", id_name(id));
            // This entry starts out as read, so it gives no unused warning itself.
            local_var(p, id, read_bit);
        }
    } else if (local_id(p, id)) {
        parser_yyerror(p, "duplicated argument name");
    }
    return id;
}

ID formal_argument(parser_params *p, ID id) { return shadowing_lvar(p, id); }

void new_bv(parser_params *p, ID id) {
    if (!id) return;
    if (id_kind(id) != KX_ID_LOCAL) {
        ripper_compile_error(p, "invalid local variable - %s", id_name(id));
        return;
    }
    shadowing_lvar(p, id);
    local_var(p, id, 0);
}

void arg_var(parser_params *p, ID id) {
    Scope *s = current(p);
    if (s && !s->levels.empty()) s->levels.back().args.push_back(id);
}

// Derived from the number of names in the innermost level: none gives 44 << 3 | 7 = 359, one gives
// 367. Nothing is recorded, so two calls agree unless a name is added between them.
ID internal_id(parser_params *p) {
    Scope *s = current(p);
    size_t n = s && !s->levels.empty() ? s->levels.back().args.size() + s->levels.back().vars.size() : 0;
    return (ID)((n + 44) << 3 | 7);
}
