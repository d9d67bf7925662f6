// The encodings of an IO: what a mode string ("r:EUC-JP:UTF-8") or the
// encoding options set, IO#set_encoding, and the conversion of what is
// read into the internal encoding and of what is written into the external.
//
// As everywhere in the interpreter, encs.enc is the encoding of the Strings
// read, and encs.enc2 the file's own encoding when the two differ (NULL
// when nothing is converted).
#include <cstring>

#include "io/io_internal.h"
#include "string/string_internal.h"
#include "transcode/transcode_internal.h"

namespace kx {
namespace {

// An encoding by name ("unknown encoding name - X" as kx_to_encoding says).
kx_encoding *find_encoding(std::string_view name) {
    return kx_to_encoding(kx_str_new(name.data(), (long)name.size()));
}

kx_encoding *encoding_arg(VALUE v) { return NIL_P(v) ? nullptr : kx_to_encoding(v); }

// "EXT" or "EXT:INT" into the two encodings (int NULL when absent or "-").
void parse_pair(std::string_view text, kx_encoding **ext, kx_encoding **intern) {
    size_t colon = text.find(':');
    *ext = find_encoding(text.substr(0, colon));
    *intern = nullptr;
    if (colon != std::string_view::npos && text.substr(colon + 1) != "-")
        *intern = find_encoding(text.substr(colon + 1));
}

Converter *read_converter(kx_io_t *f) { return static_cast<Converter *>(f->readconv); }

void close_read_converter(kx_io_t *f) {
    delete read_converter(f);
    f->readconv = nullptr;
}

}  // namespace

void io_set_encodings(kx_io_t *f, kx_encoding *ext, kx_encoding *intern) {
    close_read_converter(f);
    if (intern && ext && intern != ext) {
        f->encs.enc = intern;
        f->encs.enc2 = ext;
    } else {
        f->encs.enc = ext;
        f->encs.enc2 = nullptr;
    }
}

void io_set_mode_encodings(kx_io_t *f, const char *modestr) {
    const char *colon = std::strchr(modestr, ':');
    if (!colon) return;
    kx_encoding *ext, *intern;
    parse_pair(colon + 1, &ext, &intern);
    io_set_encodings(f, ext, intern);
}

// Converts what the file gives into rbuf, reading until some text comes out
// or the file ends (when the converter finishes).  Returns rbuf's length.
long io_fill_converted(kx_io_t *f) {
    if (!f->readconv) {
        f->readconv = econv_make(kx_enc_name(f->encs.enc2), kx_enc_name(f->encs.enc), f->encs.ecflags);
        if (!f->readconv)
            kx_raise(eConverterNotFoundError, "code converter not found (%s to %s)", kx_enc_name(f->encs.enc2),
                     kx_enc_name(f->encs.enc));
    }
    Converter *ec = read_converter(f);
    kx_io_buffer_t &r = f->rbuf;
    std::string raw(8192, '\0'), text;
    while (text.empty()) {
        ssize_t n = io_sysread(f, &raw[0], raw.size());
        if (n < 0) kx_sys_fail_path(f->pathv);
        bool end = n == 0;
        auto sp = reinterpret_cast<const unsigned char *>(raw.data()), se = sp + n;
        for (;;) {
            size_t used = text.size();
            text.resize(used + 4 * (size_t)n + 64);
            auto ds = reinterpret_cast<unsigned char *>(&text[0]);
            unsigned char *dp = ds + used;
            kx_econv_result_t res = econv_convert(ec, &sp, se, &dp, ds + text.size(), end ? 0 : KX_ECONV_PARTIAL_INPUT);
            text.resize((size_t)(dp - ds));
            if (res == econv_destination_buffer_full) continue;
            if (res != econv_source_buffer_empty && res != econv_finished) econv_check_error(ec);
            break;
        }
        if (end) break;
    }
    if (text.size() > (size_t)r.capa) {
        r.ptr = static_cast<char *>(kestrin_xrealloc(r.ptr, text.size()));
        r.capa = (int)text.size();
    }
    if (!text.empty()) std::memcpy(r.ptr, text.data(), text.size());
    r.off = 0;
    r.len = (int)text.size();
    return r.len;
}

VALUE io_str_for_write(kx_io_t *f, VALUE str) {
    kx_encoding *target = f->encs.enc2 ? f->encs.enc2 : f->encs.enc;
    if (!target || (f->mode & KX_IO_BINMODE) || target == kx_ascii8bit_encoding()) return str;
    kx_encoding *from = kx_enc_get(str);
    if (from == target || from == kx_ascii8bit_encoding()) return str;
    // What the file's encoding cannot hold is an error here, not text
    // written as it is.
    return str_conv_enc(str, from, target, f->encs.ecflags, f->encs.ecopts, true);
}

void io_release_converters(kx_io_t *f) { close_read_converter(f); }

}  // namespace kx

using namespace kx;

int kx_io_extract_encoding_option(VALUE opt, kx_encoding **enc_p, kx_encoding **enc2_p, int *fmode_p) {
    (void)fmode_p;
    if (!KX_TYPE_P(opt, T_HASH)) return 0;
    VALUE ext = kx_hash_lookup(opt, sym("external_encoding"));
    VALUE intern = kx_hash_lookup(opt, sym("internal_encoding"));
    VALUE both = kx_hash_lookup(opt, sym("encoding"));
    kx_encoding *e = nullptr, *i = nullptr;
    if (!NIL_P(ext) || !NIL_P(intern)) {
        e = encoding_arg(ext);
        i = encoding_arg(intern);
    } else if (!NIL_P(both)) {
        if (KX_TYPE_P(both, T_STRING)) parse_pair(str_view(both), &e, &i);
        else e = kx_to_encoding(both);
    } else {
        return 0;
    }
    // The IO convention: enc the encoding of what is read, enc2 the file's
    // encoding when it differs.
    if (i && e && i != e) {
        *enc_p = i;
        *enc2_p = e;
    } else {
        *enc_p = e ? e : i;
        *enc2_p = nullptr;
    }
    return 1;
}

namespace kx {
namespace {

// set_encoding(ext [, int]) or set_encoding("EXT:INT"); nil resets to the default.
VALUE io_set_encoding(int argc, const VALUE *argv, VALUE io) {
    VALUE ext, intern = Qnil;
    kx_scan_args(argc, argv, "11", &ext, &intern);
    kx_io_t *f = io_open_fptr(io);
    kx_encoding *e = nullptr, *i = nullptr;
    if (KX_TYPE_P(ext, T_STRING) && NIL_P(intern)) {
        parse_pair(str_view(ext), &e, &i);
    } else {
        e = encoding_arg(ext);
        i = encoding_arg(intern);
    }
    io_set_encodings(f, e, i);
    return io;
}

VALUE io_internal_encoding(VALUE io) {
    kx_io_t *f = io_open_fptr(io);
    return f->encs.enc2 ? kx_enc_from_encoding(f->encs.enc) : Qnil;
}

VALUE io_external_encoding(VALUE io) {
    kx_io_t *f = io_open_fptr(io);
    if (f->encs.enc2) return kx_enc_from_encoding(f->encs.enc2);
    if (f->encs.enc) return kx_enc_from_encoding(f->encs.enc);
    if (f->mode & KX_IO_BINMODE) return kx_enc_from_encoding(kx_ascii8bit_encoding());
    return (f->mode & KX_IO_READABLE) ? kx_enc_from_encoding(kx_default_external()) : Qnil;
}

}  // namespace

void init_io_encoding() {
    static const kx_method_def methods[] = {
        {"set_encoding", KX_METHOD_FUNC(io_set_encoding), -1},
        {"internal_encoding", KX_METHOD_FUNC(io_internal_encoding), 0},
        {"external_encoding", KX_METHOD_FUNC(io_external_encoding), 0},
    };
    kx_define_methods(kx_cIO, methods, std::size(methods));
}

}  // namespace kx
