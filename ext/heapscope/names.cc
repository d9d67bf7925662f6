// Names of type codes and parse-node types, as the counters report them.
#include <array>

#include "heapscope_internal.h"

namespace heapscope {
namespace {

// The position of a name is its node type code: NODE_SCOPE is 0, NODE_OPT_N is 5 and NODE_LAMBDA
// is 105. An added or removed node type must therefore change this list at the same position,
// together with kNodeTypeEnd.
constexpr std::array<const char *, kNodeTypeEnd> kNodeTypeNames = {
    "NODE_SCOPE",     "NODE_BLOCK",      "NODE_IF",          "NODE_CASE",       "NODE_WHEN",
    "NODE_OPT_N",     "NODE_WHILE",      "NODE_UNTIL",       "NODE_ITER",       "NODE_FOR",
    "NODE_BREAK",     "NODE_NEXT",       "NODE_REDO",        "NODE_RETRY",      "NODE_BEGIN",
    "NODE_RESCUE",    "NODE_RESBODY",    "NODE_ENSURE",      "NODE_AND",        "NODE_OR",
    "NODE_MASGN",     "NODE_LASGN",      "NODE_DASGN",       "NODE_DASGN_CURR", "NODE_GASGN",
    "NODE_IASGN",     "NODE_IASGN2",     "NODE_CDECL",       "NODE_CVASGN",     "NODE_CVDECL",
    "NODE_OP_ASGN1",  "NODE_OP_ASGN2",   "NODE_OP_ASGN_AND", "NODE_OP_ASGN_OR", "NODE_OP_CDECL",
    "NODE_CALL",      "NODE_FCALL",      "NODE_VCALL",       "NODE_SUPER",      "NODE_ZSUPER",
    "NODE_ARRAY",     "NODE_ZARRAY",     "NODE_VALUES",      "NODE_HASH",       "NODE_RETURN",
    "NODE_YIELD",     "NODE_LVAR",       "NODE_DVAR",        "NODE_GVAR",       "NODE_IVAR",
    "NODE_CONST",     "NODE_CVAR",       "NODE_NTH_REF",     "NODE_BACK_REF",   "NODE_MATCH",
    "NODE_MATCH2",    "NODE_MATCH3",     "NODE_LIT",         "NODE_STR",        "NODE_DSTR",
    "NODE_XSTR",      "NODE_DXSTR",      "NODE_EVSTR",       "NODE_DREGX",      "NODE_DREGX_ONCE",
    "NODE_ARGS",      "NODE_ARGS_AUX",   "NODE_OPT_ARG",     "NODE_KW_ARG",     "NODE_POSTARG",
    "NODE_ARGSCAT",   "NODE_ARGSPUSH",   "NODE_SPLAT",       "NODE_TO_ARY",     "NODE_BLOCK_ARG",
    "NODE_BLOCK_PASS", "NODE_DEFN",      "NODE_DEFS",        "NODE_ALIAS",      "NODE_VALIAS",
    "NODE_UNDEF",     "NODE_CLASS",      "NODE_MODULE",      "NODE_SCLASS",     "NODE_COLON2",
    "NODE_COLON3",    "NODE_CREF",       "NODE_DOT2",        "NODE_DOT3",       "NODE_FLIP2",
    "NODE_FLIP3",     "NODE_SELF",       "NODE_NIL",         "NODE_TRUE",       "NODE_FALSE",
    "NODE_ERRINFO",   "NODE_DEFINED",    "NODE_POSTEXE",     "NODE_ALLOCA",     "NODE_BMETHOD",
    "NODE_MEMO",      "NODE_IFUNC",      "NODE_DSYM",        "NODE_ATTRASGN",   "NODE_PRELUDE",
    "NODE_LAMBDA",
};
// Too many names already fail to compile, while too few leave null entries at the end, which this
// check catches. It cannot notice two names in the wrong order, since the array would still be
// full.
static_assert(kNodeTypeNames.back() != nullptr, "one name per node type");

// Uses the type constants as case labels, so unlike the node table it does not depend on their
// numeric values or order. An unknown code gives nullptr, leaving the reaction to the caller.
const char *type_name(int type) {
    switch (type) {
    case T_NONE: return "T_NONE";
    case T_OBJECT: return "T_OBJECT";
    case T_CLASS: return "T_CLASS";
    case T_MODULE: return "T_MODULE";
    case T_FLOAT: return "T_FLOAT";
    case T_STRING: return "T_STRING";
    case T_REGEXP: return "T_REGEXP";
    case T_ARRAY: return "T_ARRAY";
    case T_HASH: return "T_HASH";
    case T_STRUCT: return "T_STRUCT";
    case T_BIGNUM: return "T_BIGNUM";
    case T_FILE: return "T_FILE";
    case T_DATA: return "T_DATA";
    case T_MATCH: return "T_MATCH";
    case T_COMPLEX: return "T_COMPLEX";
    case T_RATIONAL: return "T_RATIONAL";
    case T_NIL: return "T_NIL";
    case T_TRUE: return "T_TRUE";
    case T_FALSE: return "T_FALSE";
    case T_SYMBOL: return "T_SYMBOL";
    case T_FIXNUM: return "T_FIXNUM";
    case T_UNDEF: return "T_UNDEF";
    case T_NODE: return "T_NODE";
    case T_ICLASS: return "T_ICLASS";
    case T_ZOMBIE: return "T_ZOMBIE";
    default: return nullptr;
    }
}

}  // namespace

// The null test must come before interning. count_objects_size loops over all 32 possible codes
// but calls this only for those with a nonzero sum, so unassigned codes do not end in kx_bug.
VALUE type2sym(int type) {
    const char *name = type_name(type);
    if (!name) kx_bug("type2sym: unknown type (%d)", type);
    return ID2SYM(kx_intern(name));
}

// The index is not checked, so callers must stay within 0 to 105; count_nodes does so by ending
// its loop at kNodeTypeEnd.
const char *node_type_name(int type) { return kNodeTypeNames[(size_t)type]; }

}  // namespace heapscope
