/* Parser services: the source-parser record shared by the interpreter and
 * the event parser, its allocator, parse nodes, the keyword table and the
 * lexical tables the source lexer consults.
 *
 * The record below is the interpreter's parser-record layout.  An event
 * parser wraps it with a descriptor whose parent is the interpreter's own
 * (taken from an object of kx_parser_new), so the interpreter's bound
 * methods (kx_parser_end_seen_p and the rest) unwrap it in place.  Node
 * fields hold node objects (T_NODE, see object.h) or 0.
 *
 * Internal interface: only the event parser module (and the host) include
 * this; it is not part of the umbrella kestrin.h.
 */
#ifndef KESTRIN_INTERNAL_PARSER_H
#define KESTRIN_INTERNAL_PARSER_H

#include <stddef.h>
#include <stdint.h>

#include "kestrin/value.h"
#include "kestrin/encoding.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* Lexer state bits, exactly one set at a time, and the masks. */
enum kx_lex_state {
    KX_EXPR_BEG = 1,
    KX_EXPR_END = 2,
    KX_EXPR_ENDARG = 4,
    KX_EXPR_ENDFN = 8,
    KX_EXPR_ARG = 16,
    KX_EXPR_CMDARG = 32,
    KX_EXPR_MID = 64,
    KX_EXPR_FNAME = 128,
    KX_EXPR_DOT = 256,
    KX_EXPR_CLASS = 512,
    KX_EXPR_VALUE = 1024,
    KX_EXPR_BEG_ANY = KX_EXPR_BEG | KX_EXPR_MID | KX_EXPR_CLASS | KX_EXPR_VALUE,
    KX_EXPR_ARG_ANY = KX_EXPR_ARG | KX_EXPR_CMDARG,
    KX_EXPR_END_ANY = KX_EXPR_END | KX_EXPR_ENDARG | KX_EXPR_ENDFN
};

/* The grammar's keyword tokens. */
enum kx_keyword_token {
    KX_KEYWORD_CLASS = 258, KX_KEYWORD_MODULE, KX_KEYWORD_DEF, KX_KEYWORD_UNDEF, KX_KEYWORD_BEGIN,
    KX_KEYWORD_RESCUE, KX_KEYWORD_ENSURE, KX_KEYWORD_END, KX_KEYWORD_IF, KX_KEYWORD_UNLESS,
    KX_KEYWORD_THEN, KX_KEYWORD_ELSIF, KX_KEYWORD_ELSE, KX_KEYWORD_CASE, KX_KEYWORD_WHEN,
    KX_KEYWORD_WHILE, KX_KEYWORD_UNTIL, KX_KEYWORD_FOR, KX_KEYWORD_BREAK, KX_KEYWORD_NEXT,
    KX_KEYWORD_REDO, KX_KEYWORD_RETRY, KX_KEYWORD_IN, KX_KEYWORD_DO, KX_KEYWORD_DO_COND,
    KX_KEYWORD_DO_BLOCK, KX_KEYWORD_DO_LAMBDA, KX_KEYWORD_RETURN, KX_KEYWORD_YIELD, KX_KEYWORD_SUPER,
    KX_KEYWORD_SELF, KX_KEYWORD_NIL, KX_KEYWORD_TRUE, KX_KEYWORD_FALSE, KX_KEYWORD_AND,
    KX_KEYWORD_OR, KX_KEYWORD_NOT, KX_MODIFIER_IF, KX_MODIFIER_UNLESS, KX_MODIFIER_WHILE,
    KX_MODIFIER_UNTIL, KX_MODIFIER_RESCUE, KX_KEYWORD_ALIAS, KX_KEYWORD_DEFINED, KX_KEYWORD_BEGIN_UPPER,
    KX_KEYWORD_END_UPPER, KX_KEYWORD__LINE__, KX_KEYWORD__FILE__, KX_KEYWORD__ENCODING__
};

/* A keyword: its name, the token where an expression or statement begins
 * and the modifier token (the same number for keywords without a modifier
 * form), and the lexer state after it. */
typedef struct kx_kwtable {
    const char *name;
    int id[2];
    enum kx_lex_state state;
} kx_kwtable;

struct kx_parser_params;
typedef VALUE (*kx_lex_gets_func)(struct kx_parser_params *parser, VALUE source);

/* The parser record.  Positions are byte pointers into parser_lex_lastline. */
typedef struct kx_parser_params {
    int is_ripper;
    void *heap;                      /* blocks of kx_parser_malloc */
    VALUE *parser_yylval;
    VALUE eofp;
    VALUE parser_lex_strterm;        /* node */
    enum kx_lex_state parser_lex_state;
    uint32_t parser_cond_stack;
    uint32_t parser_cmdarg_stack;
    int parser_class_nest;
    int parser_paren_nest;
    int parser_lpar_beg;
    int parser_in_single;
    int parser_in_def;
    int parser_brace_nest;
    int parser_compile_for_eval;
    VALUE parser_cur_mid;
    int parser_in_defined;
    char *parser_tokenbuf;
    size_t parser_tokidx;
    size_t parser_toksiz;
    int parser_tokline;
    VALUE parser_lex_input;          /* 0: not initialised */
    VALUE parser_lex_lastline;
    VALUE parser_lex_nextline;
    const char *parser_lex_pbeg;
    const char *parser_lex_p;
    const char *parser_lex_pend;
    int parser_heredoc_end;
    int parser_command_start;
    VALUE parser_deferred_nodes;     /* node */
    long parser_lex_gets_ptr;
    kx_lex_gets_func parser_lex_gets;
    void *parser_lvtbl;
    int parser_kestrin__end__seen;
    int line_count;
    int has_shebang;
    const char *parser_kestrin_sourcefile;
    int parser_kestrin_sourceline;
    kx_encoding *enc;
    int parser_yydebug;
    VALUE parser_kestrin_sourcefile_string;
    const char *tokp;
    VALUE delayed;
    int delayed_line;
    int delayed_col;
    VALUE value;
    VALUE result;
    VALUE parsing_thread;
    int toplevel_p;
} kx_parser_params;

/* A fresh object of the interpreter's parser descriptor, named "parser";
 * its type pointer is what an event parser names as its parent.
 * [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_parser_new(void);

/* Method bodies over a parser record (self wrapped with a descriptor that
 * is or inherits the interpreter's).  Block tag: [raises: TypeError for
 * another receiver; gc: may run (kx_parser_encoding); lock: held] */
VALUE kx_parser_end_seen_p(VALUE self);             /* true or false */
VALUE kx_parser_encoding(VALUE self);               /* the Encoding of the source */
VALUE kx_parser_get_yydebug(VALUE self);            /* true or false */
VALUE kx_parser_set_yydebug(VALUE self, VALUE flag);/* stores the truth of flag, returns flag */

/* Memory tied to a record: every block lives until kx_parser_free or
 * kx_parser_heap_release; kx_parser_heap_mark marks every word of every
 * block as a possible object (call it from the record's mark function).
 * kx_parser_malloc returns NULL when memory is short.
 * Block tag: [raises: none; gc: none; lock: held] */
void *kx_parser_malloc(kx_parser_params *parser, size_t size);
void kx_parser_free(kx_parser_params *parser, void *ptr);
void kx_parser_heap_mark(const kx_parser_params *parser);
void kx_parser_heap_release(kx_parser_params *parser);

/* A parse node of the node type with three operands, line 0; operands may
 * be objects or plain words.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_node_newnode(int type, VALUE a, VALUE b, VALUE c);
/* The node's line number, and setting it.  Block tag: [raises: none; gc: none; lock: held] */
int kx_node_line(VALUE node);
void kx_node_set_line(VALUE node, int line);

/* The keyword of exactly those bytes, or NULL.  [raises: none; gc: none; lock: any] */
const kx_kwtable *kx_reserved_word(const char *name, unsigned int len);

/* The punctuation bytes c (33 to 126) that form a one-character global
 * variable name after "$": bit (c - 32) % 32 of word (c - 32) / 32. */
extern const uint32_t kestrin_global_name_punct_bits[3];

/* Encoding codes of the regexp encoding letters n, e, s and u. */
#define KX_KCODE_NONE 1
#define KX_KCODE_EUC 2
#define KX_KCODE_SJIS 3
#define KX_KCODE_UTF8 4

/* Whether c is a regexp option letter (then *option gets its flag) or an
 * encoding letter (then *kcode gets the encoding's code).
 * [raises: none; gc: none; lock: any] */
int kx_char_to_option_kcode(int c, int *option, int *kcode);

/* An identifier of the bytes, a name in the encoding (ASCII-only names are
 * the same identifier in every ASCII-compatible encoding).
 * [raises: NoMemoryError; gc: none; lock: held] */
ID kx_intern3(const char *name, long len, kx_encoding *enc);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif
