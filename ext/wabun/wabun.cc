// wabun: the Japanese text filter.  WABUN.wabun(opt, str) converts str by
// the options, WABUN.guess(str) names the encoding of str.
#include "wabun.h"

#include "wabun_internal.h"

#include <memory>

namespace {

// The result String of a conversion: the engine writes into its room, which
// is neither zeroed nor touched beyond what is written, and grows by half
// again as much each time the engine fills it.
struct result_buffer {
    VALUE str;
    long incsize;
};

void grow_result(wabun::conversion &c) {
    auto *r = static_cast<result_buffer *>(c.owner);
    kx_str_set_len(r->str, c.out.ctr);
    kx_str_modify_expand(r->str, c.out.len + r->incsize - c.out.ctr);
    c.out.len = KSTRING(r->str)->capa;
    r->incsize *= 2;
    c.out.ptr = KSTRING_PTR(r->str);
}

// While guessing nothing is written; a byte that were would be dropped.
void drop_output(wabun::conversion &c) { c.out.ctr = 0; }

// Each call has a conversion record of its own, so a conversion started
// while this one runs (from a to_str or a finalizer the collector runs as
// the result grows) leaves this one as it was.  The text's bytes are read
// in place; both arguments are Strings before the conversion begins.

VALUE wabun_convert(VALUE, VALUE opt, VALUE str) {
    kx_string_value(&opt);
    kx_string_value(&str);
    auto cv = std::make_unique<wabun::conversion>();
    wabun::conversion_scope scope(*cv);
    wabun::settings &s = cv->s;
    wabun::reset();
    wabun::split_options(KSTRING_PTR(opt));
    if (!s.output_encoding) kx_raise(kx_eArgError, "no output encoding given");
    static const int plain_twin[][2] = {{wabun::ID_UTF_8_BOM, wabun::ID_UTF_8},
                                        {wabun::ID_UTF_16BE_BOM, wabun::ID_UTF_16BE},
                                        {wabun::ID_UTF_16LE_BOM, wabun::ID_UTF_16LE},
                                        {wabun::ID_UTF_32BE_BOM, wabun::ID_UTF_32BE},
                                        {wabun::ID_UTF_32LE_BOM, wabun::ID_UTF_32LE}};
    for (const auto &t : plain_twin)
        if (s.output_encoding->id == t[0]) s.output_encoding = wabun::enc_from_index(t[1]);
    s.output_bom_f = 0;

    long i_len = KSTRING_LEN(str);
    result_buffer result = {kx_str_buf_new(i_len * 3 + 10), 32};
    kx_str_modify(result.str);
    cv->out = {KSTRING_PTR(result.str), KSTRING(result.str)->capa, 0};
    cv->grow = grow_result;
    cv->owner = &result;
    wabun::kanji_convert(reinterpret_cast<const unsigned char *>(KSTRING_PTR(str)), static_cast<size_t>(i_len));
    VALUE res = result.str;
    kx_str_set_len(res, cv->out.ctr);
    OBJ_INFECT(res, str);
    kx_enc_associate(res, s.mimeout_f ? kx_usascii_encoding() : wabun_enc_get(s.output_encoding->name));
    KB_GC_GUARD(str);
    return res;
}

VALUE wabun_guess(VALUE, VALUE str) {
    kx_string_value(&str);
    auto cv = std::make_unique<wabun::conversion>();
    wabun::conversion_scope scope(*cv);
    wabun::reset();
    char none[1];
    cv->out = {none, 0, 0};
    cv->grow = drop_output;
    cv->s.guess_f = 1;
    wabun::kanji_convert(reinterpret_cast<const unsigned char *>(KSTRING_PTR(str)),
                         static_cast<size_t>(KSTRING_LEN(str)));
    KB_GC_GUARD(str);
    return kx_enc_from_encoding(wabun_enc_get(wabun::guessed_code()));
}

}  // namespace

kx_encoding *wabun_enc_get(const char *name) {
    int idx = kx_enc_find_index(name);
    if (idx < 0) {
        if (const wabun::encoding *e = wabun::enc_find(name)) idx = kx_enc_find_index(e->base->name);
    }
    if (idx < 0) idx = kx_define_dummy_encoding(name);
    return kx_enc_from_index(idx);
}

extern "C" KX_EXPORT void Init_wabun(void) {
    VALUE m = kx_define_module("WABUN");
    kx_define_module_function(m, "wabun", KX_METHOD_FUNC(wabun_convert), 2);
    kx_define_module_function(m, "guess", KX_METHOD_FUNC(wabun_guess), 1);
    kx_define_const(m, "AUTO", Qnil);
    kx_define_const(m, "NOCONV", Qnil);
    kx_define_const(m, "UNKNOWN", Qnil);
    kx_define_const(m, "BINARY", kx_enc_from_encoding(wabun_enc_get("BINARY")));
    kx_define_const(m, "ASCII", kx_enc_from_encoding(wabun_enc_get("US-ASCII")));
    kx_define_const(m, "JIS", kx_enc_from_encoding(wabun_enc_get("ISO-2022-JP")));
    kx_define_const(m, "EUC", kx_enc_from_encoding(wabun_enc_get("EUC-JP")));
    kx_define_const(m, "SJIS", kx_enc_from_encoding(wabun_enc_get("Shift_JIS")));
    kx_define_const(m, "UTF8", kx_enc_from_encoding(kx_utf8_encoding()));
    kx_define_const(m, "UTF16", kx_enc_from_encoding(wabun_enc_get("UTF-16BE")));
    kx_define_const(m, "UTF32", kx_enc_from_encoding(wabun_enc_get("UTF-32BE")));
    kx_define_const(m, "VERSION", kx_str_new_cstr("1.0.0 (2026-12-26)"));
    kx_define_const(m, "WABUN_VERSION", kx_str_new_cstr("1.0.0"));
    kx_define_const(m, "WABUN_RELEASE_DATE", kx_str_new_cstr("2026-12-26"));
}
