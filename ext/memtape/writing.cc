// Memtape writing: write and putc, over the string in place.
#include <cstring>
#include <iterator>

#include "memtape.h"

namespace memtape {

namespace {

// Writes into a tape's string at its position. Both writers fetch the tape through writable, check
// that the string may change, jump to its end in append mode, store the bytes and advance the
// position. define_writers binds them to a class as write and putc.
VALUE tape_write(VALUE self, VALUE obj) {
    Tape *t = writable(self);
    VALUE str = KX_TYPE_P(obj, T_STRING) ? obj : kx_obj_as_string(obj);
    kx_encoding *enc = kx_enc_get(t->string), *from = kx_enc_get(str);
    // Text is converted to the string's encoding, unless that is binary, which takes the bytes as
    // they are.
    if (enc != from && enc != kx_ascii8bit_encoding()) str = kx_str_conv_enc(str, from, enc);
    long len = KSTRING_LEN(str);
    if (len == 0) return INT2FIX(0);
    check_modifiable(t);
    long olen = KSTRING_LEN(t->string);
    if (t->flags & MODE_APPEND) t->pos = olen;
    if (t->pos == olen) {
        kx_str_cat(t->string, KSTRING_PTR(str), len);
    } else {
        extend(t, t->pos, len);
        // memmove, since str may be the tape's own string and the two ranges may then overlap.
        std::memmove(KSTRING_PTR(t->string) + t->pos, KSTRING_PTR(str), (size_t)len);
        ENC_CODERANGE_CLEAR(t->string);
    }
    // Both paths carry the written text's marks: appending tainted text
    // taints the string just as overwriting with it does.
    OBJ_INFECT(t->string, str);
    OBJ_INFECT(t->string, self);
    t->pos += len;
    KB_GC_GUARD(str);
    return LONG2NUM(len);
}

VALUE tape_putc(VALUE self, VALUE ch) {
    Tape *t = writable(self);
    char c;
    // Of a string only the first byte is stored; a number keeps its low eight bits, so 321 gives
    // 65, 'A'.
    if (KX_TYPE_P(ch, T_STRING) && KSTRING_LEN(ch) > 0) c = KSTRING_PTR(ch)[0];
    else c = (char)(NUM2LONG(ch) & 0xff);
    check_modifiable(t);
    if (t->flags & MODE_APPEND) t->pos = KSTRING_LEN(t->string);
    extend(t, t->pos, 1);
    KSTRING_PTR(t->string)[t->pos++] = c;
    ENC_CODERANGE_CLEAR(t->string);
    OBJ_INFECT(t->string, self);
    return ch;
}

}  // namespace

void define_writers(VALUE klass) {
    static const kx_method_def methods[] = {
        {"write", KX_METHOD_FUNC(tape_write), 1},
        {"putc", KX_METHOD_FUNC(tape_putc), 1},
    };
    kx_define_methods(klass, methods, std::size(methods));
}

}  // namespace memtape
