// The interpreter's parser record as an object: its descriptor, the
// methods bound to it, the blocks tied to a record, and parse nodes.
#include "internal.h"
#include "kestrin/internal/parser.h"

#include <cstddef>
#include <cstdlib>

namespace {

// A block of kx_parser_malloc: chained from the record, payload after the
// header, its size kept for the mark walk.
struct alignas(std::max_align_t) ParserBlock {
    ParserBlock *next;
    size_t size;
    // The alignas on the struct rounds its size up to a multiple of the strictest alignment, so
    // the byte after the header suits any ordinary type.
    unsigned char *payload() { return reinterpret_cast<unsigned char *>(this + 1); }
    const unsigned char *payload() const { return reinterpret_cast<const unsigned char *>(this + 1); }
};

void parser_record_free(void *ptr) {
    auto *parser = static_cast<kx_parser_params *>(ptr);
    // The blocks go first, because the head of their chain lives in the record freed below.
    kx_parser_heap_release(parser);
    kestrin_xfree(parser->parser_tokenbuf);
    std::free(parser);
}

void parser_record_mark(void *ptr) { kx_parser_heap_mark(static_cast<kx_parser_params *>(ptr)); }

size_t parser_record_size(const void *ptr) { return ptr ? sizeof(kx_parser_params) : 0; }

const kx_data_type_t parser_type = {"parser", {parser_record_mark, parser_record_free, parser_record_size, {}},
                                    nullptr, nullptr};

kx_parser_params *record_of(VALUE self) {
    auto *parser = static_cast<kx_parser_params *>(kx_check_typeddata(self, &parser_type));
    if (!parser) kx_raise(kx_eArgError, "method called for uninitialized object");
    return parser;
}

}  // namespace

VALUE kx_parser_new(void) {
    // Zeroed memory gives the record an empty block chain and cleared flags before anything reads
    // them.
    auto *parser = static_cast<kx_parser_params *>(std::calloc(1, sizeof(kx_parser_params)));
    if (!parser) kx_raise(kx_eNoMemError, "failed to allocate memory");
    // From here the object owns the record, and parser_record_free releases both it and its
    // blocks.
    VALUE obj = kx_data_typed_object_alloc(0, parser, &parser_type);
    parser->value = obj;
    parser->enc = kx_utf8_encoding();
    return obj;
}

VALUE kx_parser_end_seen_p(VALUE self) { return record_of(self)->parser_kestrin__end__seen ? Qtrue : Qfalse; }

VALUE kx_parser_encoding(VALUE self) { return kx_enc_from_encoding(record_of(self)->enc); }

VALUE kx_parser_get_yydebug(VALUE self) { return record_of(self)->parser_yydebug ? Qtrue : Qfalse; }

VALUE kx_parser_set_yydebug(VALUE self, VALUE flag) {
    record_of(self)->parser_yydebug = KTEST(flag);
    return flag;
}

// Returns nullptr on overflow or exhaustion and leaves raising to the caller. The payload is
// zeroed because kx_parser_heap_mark may read it as VALUEs before the caller has filled it.
void *kx_parser_malloc(kx_parser_params *parser, size_t size) {
    if (size > SIZE_MAX - sizeof(ParserBlock)) return nullptr;
    auto *block = static_cast<ParserBlock *>(std::calloc(1, sizeof(ParserBlock) + size));
    if (!block) return nullptr;
    block->size = size;
    block->next = static_cast<ParserBlock *>(parser->heap);
    parser->heap = block;
    return block->payload();
}

// Walks the links rather than the blocks, so the head needs no special case. With a chain C, B, A,
// freeing B finds the link inside C and points it at A. A pointer that is not in the chain changes
// nothing.
void kx_parser_free(kx_parser_params *parser, void *ptr) {
    for (auto **link = reinterpret_cast<ParserBlock **>(&parser->heap); *link; link = &(*link)->next) {
        if ((*link)->payload() != ptr) continue;
        ParserBlock *block = *link;
        *link = block->next;
        std::free(block);
        return;
    }
}

void kx_parser_heap_mark(const kx_parser_params *parser) {
    for (auto *block = static_cast<const ParserBlock *>(parser->heap); block; block = block->next) {
        auto *words = reinterpret_cast<const VALUE *>(block->payload());
        // Counts whole words: a 20-byte block with 8-byte VALUEs offers 2 words, and the last 4
        // bytes are not looked at.
        kx_gc_mark_locations(words, words + block->size / sizeof(VALUE));
    }
}

void kx_parser_heap_release(kx_parser_params *parser) {
    for (auto *block = static_cast<ParserBlock *>(parser->heap); block;) {
        // The link must be read before the block holding it is freed.
        ParserBlock *next = block->next;
        std::free(block);
        block = next;
    }
    // An emptied chain makes a second release do nothing.
    parser->heap = nullptr;
}

VALUE kx_node_newnode(int type, VALUE a, VALUE b, VALUE c) {
    VALUE node = kx_newobj_of(0, T_NODE | ((VALUE)type << KX_NODE_TYPESHIFT));
    KNODE(node)->u1 = a;
    KNODE(node)->u2 = b;
    KNODE(node)->u3 = c;
    return node;
}

int kx_node_line(VALUE node) { return KX_NODE_LINE(node); }

void kx_node_set_line(VALUE node, int line) {
    // Keeps the flag bits below the line field, where the node type was stored; a shift of 4 would
    // give the mask binary 1111. The old line is dropped.
    VALUE low = KBASIC(node)->flags & ((((VALUE)1) << KX_NODE_LSHIFT) - 1);
    KBASIC(node)->flags = low | ((VALUE)(unsigned)line << KX_NODE_LSHIFT);
}

ID kx_intern3(const char *name, long len, kx_encoding *enc) {
    (void)enc;  // names are kept as bytes; the encoding does not split them
    return kx_intern2(name, len);
}
