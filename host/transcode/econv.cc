// Converters: a path of record walks with a buffer between each two, the
// decorators stacked where the text is ASCII-compatible, error stops, and
// replacement of what cannot be converted.
#include <algorithm>
#include <cstring>

#include "string/string_internal.h"
#include "transcode/transcode_internal.h"

namespace kx {

// How much a step may write into the buffer of the next before the next runs.
constexpr size_t kBufferLimit = 4096;

namespace {


// Decorators by flag, in the order they are stacked.
struct DecoratorFlag {
    int flag;
    const char *name;
};
constexpr DecoratorFlag kDecorators[] = {
    {KX_ECONV_UNIVERSAL_NEWLINE_DECORATOR, "universal_newline"},
    {KX_ECONV_XML_TEXT_DECORATOR, "xml_text_escape"},
    {KX_ECONV_XML_ATTR_CONTENT_DECORATOR, "xml_attr_content_escape"},
    {KX_ECONV_XML_ATTR_QUOTE_DECORATOR, "xml_attr_quote"},
    {KX_ECONV_CRLF_NEWLINE_DECORATOR, "crlf_newline"},
    {KX_ECONV_CR_NEWLINE_DECORATOR, "cr_newline"},
};

// The replacement defaults to U+FFFD for a Unicode destination, the
// registry's own mark of one.
bool is_unicode_name(const std::string &name) {
    kx_encoding *enc = kx_enc_find(name.c_str());
    return enc && (enc->flags & ONIGENC_FLAG_UNICODE);
}

struct Replacement {
    std::string text, encoding;
};

Replacement default_replacement(const std::string &dst) {
    if (is_unicode_name(dst)) return {"\xEF\xBF\xBD", "UTF-8"};
    return {"?", "US-ASCII"};
}

// Converts text whole from one encoding to another through a fresh
// converter; false when there is no path or the text does not convert.
bool convert_whole(const std::string &from, const std::string &to, const std::string &text, std::string &out) {
    if (st_strcasecmp(from.c_str(), to.c_str()) == 0 || from.empty()) {
        out = text;
        return true;
    }
    std::unique_ptr<Converter> ec(econv_make(from, to, 0));
    if (!ec) return false;
    out.resize(text.size() * 4 + 16);
    auto sp = reinterpret_cast<const unsigned char *>(text.data());
    auto dp = reinterpret_cast<unsigned char *>(&out[0]);
    kx_econv_result_t r = econv_convert(ec.get(), &sp, sp + text.size(), &dp, dp + out.size(), 0);
    out.resize(dp - reinterpret_cast<unsigned char *>(&out[0]));
    return r == econv_finished;
}

ConverterError error_of(const Transcoding &t, StepResult r) {
    ConverterError e;
    e.result = r == StepResult::Invalid     ? econv_invalid_byte_sequence
               : r == StepResult::Undefined ? econv_undefined_conversion
                                            : econv_incomplete_input;
    e.source_encoding = t.tr->src_encoding;
    e.destination_encoding = t.tr->dst_encoding;
    e.error_bytes = t.error_bytes;
    e.readagain_bytes = t.readagain_bytes;
    return e;
}

// Nothing waits in the buffers after step i (steps i + 1 on have read it all).
bool drained_after(const Converter *ec, size_t i) {
    for (size_t b = i; b < ec->buffers.size(); b++)
        if (ec->buffer_starts[b] != ec->buffers[b].size()) return false;
    return true;
}

// Every step before k has finished, so k's input ends where its buffer does.
bool upstream_finished(const Converter *ec, size_t k) {
    for (size_t i = 0; i < k; i++)
        if (!ec->steps[i]->finished()) return false;
    return true;
}

bool is_error(StepResult r) {
    return r == StepResult::Invalid || r == StepResult::Undefined || r == StepResult::Incomplete;
}

}  // namespace

Converter *econv_make(const std::string &src, const std::string &dst, int flags) {
    std::vector<const kx_transcoder *> records;
    bool same = st_strcasecmp(src.c_str(), dst.c_str()) == 0;
    if (!src.empty() && !dst.empty() && !same) {
        auto path = transcoder_path(src, dst);
        if (path.empty()) return nullptr;
        for (auto &[from, to] : path) {
            const kx_transcoder *tr = transcoder_for(from, to);
            if (!tr) return nullptr;
            records.push_back(tr);
        }
    } else if (src.empty() != dst.empty()) {
        return nullptr;
    }
    // Decorators work on ASCII-compatible text: before the last step unless
    // that step decodes from an ASCII-incompatible encoding, so that what the
    // last step writes in place of a character it cannot convert is not
    // decorated again.
    size_t at = records.size();
    if (!records.empty() && records.back()->asciicompat_type != asciicompat_decoder) at--;
    std::vector<const kx_transcoder *> decorators;
    for (const DecoratorFlag &d : kDecorators)
        if (flags & d.flag) {
            const kx_transcoder *tr = transcoder_for("", d.name);
            if (!tr) return nullptr;
            decorators.push_back(tr);
        }
    if (records.empty() && decorators.empty()) return nullptr;
    records.insert(records.begin() + (long)at, decorators.begin(), decorators.end());

    auto ec = std::make_unique<Converter>();
    ec->source_encoding = src;
    ec->destination_encoding = dst;
    ec->flags = flags;
    for (const kx_transcoder *tr : records) ec->steps.push_back(std::make_unique<Transcoding>(tr));
    ec->buffers.resize(records.size() - 1);
    ec->buffer_starts.assign(records.size() - 1, 0);
    Replacement r = default_replacement(dst);
    ec->replacement = std::move(r.text);
    ec->replacement_encoding = std::move(r.encoding);
    return ec.release();
}

bool econv_replace_error(Converter *ec) {
    if (ec->error_step < 0) return false;
    const ConverterError &e = ec->last_error;
    bool invalid = e.result != econv_undefined_conversion;
    int mode = ec->flags & (invalid ? KX_ECONV_INVALID_MASK : KX_ECONV_UNDEF_MASK);
    if (mode == 0) return false;
    size_t i = (size_t)ec->error_step;
    Replacement r{ec->replacement, ec->replacement_encoding};
    if (!invalid && mode == KX_ECONV_UNDEF_HEX_CHARREF) {
        std::string utf8;
        if (!convert_whole(e.source_encoding, "UTF-8", e.error_bytes, utf8)) return false;
        const char *p = utf8.data();
        char ref[16];
        snprintf(ref, sizeof ref, "&#x%X;", kx_enc_codepoint(p, p + utf8.size(), kx_utf8_encoding()));
        r = {ref, "US-ASCII"};
    }
    // The text goes into the step's own output, which on a path through
    // another encoding need not hold what the converter's destination
    // does (U+FFFD has no EUC-JP form): there the step's own default
    // stands in, so replacing never fails.
    const std::string &target = ec->steps[i]->tr->dst_encoding;
    std::string key = r.encoding + '\0' + target + '\0' + r.text;
    if (key != ec->converted_key) {
        std::string fresh;
        if (!convert_whole(r.encoding, target, r.text, fresh)) {
            Replacement own = default_replacement(target);
            if (!convert_whole(own.encoding, target, own.text, fresh)) return false;
        }
        ec->converted = std::move(fresh);
        ec->converted_key = std::move(key);
    }
    const std::string &converted = ec->converted;
    bool last = i + 1 == ec->steps.size();
    StepOutput out = last ? ec->output() : StepOutput(ec->buffers[i]);
    // Whatever the step still holds of the input before the error goes first.
    ec->steps[i]->reset_state(out);
    out.append(converted);
    ec->error_step = -1;
    ec->last_error = ConverterError{};
    return true;
}

}  // namespace kx

using kx::StepResult;
using kx::sym;

kx_econv_result_t kx::econv_convert(Converter *ec, const unsigned char **source_buffer_ptr,
                                   const unsigned char *source_buffer_end, unsigned char **destination_buffer_ptr,
                                   unsigned char *destination_buffer_end, int flags) {
    const unsigned char *no_input = nullptr;
    if (!source_buffer_ptr) source_buffer_ptr = &no_input, source_buffer_end = nullptr;
    unsigned char *&dp = *destination_buffer_ptr;
    unsigned char *out_start = dp;
    size_t n = ec->steps.size();
    ec->error_step = -1;
    ec->last_error = kx::ConverterError{};
    for (;;) {
        size_t give = std::min((size_t)(destination_buffer_end - dp), ec->pending.size());
        if (give) {
            std::memcpy(dp, ec->pending.data(), give);
            dp += give;
            ec->pending.erase(0, give);
        }
        if (!ec->pending.empty()) return econv_destination_buffer_full;
        if ((flags & KX_ECONV_AFTER_OUTPUT) && dp != out_start) return econv_after_output;
        if (ec->finished) return econv_finished;
        // No more input is read while the output has no room.
        if (!ec->sink && dp == destination_buffer_end && ec->stopped.empty()) return econv_destination_buffer_full;

        // A step stopped by an error reports it once what it wrote before
        // the error has gone out; an error further down came earlier.
        if (!ec->stopped.empty() && kx::drained_after(ec, (size_t)ec->stopped.back().step)) {
            kx::StoppedStep stop = ec->stopped.back();
            ec->stopped.pop_back();
            ec->error_step = stop.step;
            ec->last_error = stop.error;
            // The converter's flags may say to write the replacement and go on.
            if (econv_replace_error(ec)) continue;
            return stop.error.result;
        }
        size_t lowest = ec->stopped.empty() ? 0 : (size_t)ec->stopped.back().step + 1;

        // Each step once, the nearest to the output first, so that buffered
        // text moves on before more input is read.
        bool all_finished = ec->stopped.empty(), waiting = true;
        for (size_t k = n; k-- > lowest;) {
            bool first = k == 0, last = k + 1 == n;
            const unsigned char *in, *in_end;
            if (first) {
                in = *source_buffer_ptr;
                in_end = source_buffer_end;
            } else {
                const std::string &buf = ec->buffers[k - 1];
                in = reinterpret_cast<const unsigned char *>(buf.data()) + ec->buffer_starts[k - 1];
                in_end = reinterpret_cast<const unsigned char *>(buf.data()) + buf.size();
            }
            const unsigned char *in_before = in;
            // Input is final once everything before the step has finished.
            bool final = first ? !(flags & KX_ECONV_PARTIAL_INPUT) : ec->stopped.empty() && kx::upstream_finished(ec, k);
            kx::StepOutput out = last ? ec->output() : kx::StepOutput(ec->buffers[k]);
            size_t limit = !last    ? out.size() + kx::kBufferLimit
                           : ec->sink ? SIZE_MAX
                                      : out.size() + std::max<size_t>(1, (size_t)(destination_buffer_end - dp));
            kx::StepResult r = ec->steps[k]->run(in, in_end, out, limit, final);
            if (first) {
                *source_buffer_ptr = in;
            } else {
                ec->buffer_starts[k - 1] += (size_t)(in - in_before);
                std::string &buf = ec->buffers[k - 1];
                if (ec->buffer_starts[k - 1] == buf.size()) buf.clear(), ec->buffer_starts[k - 1] = 0;
            }
            if (kx::is_error(r)) {
                ec->stopped.push_back({(int)k, kx::error_of(*ec->steps[k], r)});
                all_finished = waiting = false;
                break;
            }
            if (r != kx::StepResult::Finished) all_finished = false;
            if (r == kx::StepResult::OutputFull) waiting = false;
        }
        if (all_finished) {
            if (ec->pending.empty()) {
                ec->finished = true;
                return econv_finished;
            }
            continue;
        }
        // Without more input to come, the steps run on until all have finished.
        if ((flags & KX_ECONV_PARTIAL_INPUT) && waiting && ec->pending.empty() &&
            *source_buffer_ptr == source_buffer_end && kx::drained_after(ec, 0) && ec->stopped.empty())
            return econv_source_buffer_empty;
    }
}

namespace {

// opts[name] when opts is a Hash, else nil.
VALUE option(VALUE opts, const char *name) {
    return KX_TYPE_P(opts, T_HASH) ? kx_hash_lookup(opts, sym(name)) : Qnil;
}

int newline_flag(VALUE opts) {
    int flags = 0;
    VALUE v = option(opts, "newline");
    if (v == sym("universal")) flags |= KX_ECONV_UNIVERSAL_NEWLINE_DECORATOR;
    else if (v == sym("crlf")) flags |= KX_ECONV_CRLF_NEWLINE_DECORATOR;
    else if (v == sym("cr")) flags |= KX_ECONV_CR_NEWLINE_DECORATOR;
    else if (!NIL_P(v)) kx_raise(kx_eArgError, "unexpected value for newline option");
    if (KTEST(option(opts, "universal_newline"))) flags |= KX_ECONV_UNIVERSAL_NEWLINE_DECORATOR;
    if (KTEST(option(opts, "crlf_newline"))) flags |= KX_ECONV_CRLF_NEWLINE_DECORATOR;
    if (KTEST(option(opts, "cr_newline"))) flags |= KX_ECONV_CR_NEWLINE_DECORATOR;
    return flags;
}

}  // namespace

int kx_econv_prepare_opts(VALUE opthash, VALUE *ecopts) {
    int flags = 0;
    *ecopts = Qnil;
    if (NIL_P(opthash)) return 0;
    VALUE v = option(opthash, "invalid");
    if (v == sym("replace")) flags |= KX_ECONV_INVALID_REPLACE;
    else if (!NIL_P(v)) kx_raise(kx_eArgError, "unknown value for invalid character option");
    v = option(opthash, "undef");
    if (v == sym("replace")) flags |= KX_ECONV_UNDEF_REPLACE;
    else if (!NIL_P(v)) kx_raise(kx_eArgError, "unknown value for undefined character option");
    v = option(opthash, "xml");
    if (v == sym("text")) flags |= KX_ECONV_XML_TEXT_DECORATOR | KX_ECONV_UNDEF_HEX_CHARREF;
    else if (v == sym("attr"))
        flags |= KX_ECONV_XML_ATTR_CONTENT_DECORATOR | KX_ECONV_XML_ATTR_QUOTE_DECORATOR | KX_ECONV_UNDEF_HEX_CHARREF;
    else if (!NIL_P(v)) kx_raise(kx_eArgError, "unexpected value for xml option: %li", kx_sym_to_s(v));
    flags |= newline_flag(opthash);
    VALUE replace = option(opthash, "replace");
    if (!NIL_P(replace)) {
        StringValue(replace);
        *ecopts = kx_hash_new();
        kx_hash_aset(*ecopts, sym("replace"), kx_str_dup(replace));
    }
    return flags;
}

kx::Converter *kx::econv_open_opts(const char *src, const char *dst, int ecflags, VALUE ecopts) {
    Converter *ec = econv_make(src, dst, ecflags);
    VALUE replace = option(ecopts, "replace");
    if (ec && !NIL_P(replace)) {
        ec->replacement.assign(KSTRING_PTR(replace), (size_t)KSTRING_LEN(replace));
        ec->replacement_encoding = kx_enc_name(kx_enc_get(replace));
    }
    return ec;
}

namespace kx {
namespace {

// Runs str through ec into a new String (no encoding set); nil when the
// converter stops at an error, which stays its last error.
VALUE str_convert_or_nil(Converter *ec, VALUE str, int flags) {
    // The last step writes straight into the result, after what was
    // already waiting to go out.
    VALUE out = kx_str_new(ec->pending.data(), (long)ec->pending.size());
    ec->pending.clear();
    // Room up front for four bytes a unit of input, the most any table
    // writes for one (a decorator's longer escapes grow it), spares the
    // copies of growing by doubling; the room not written is never touched
    // and is given back at the end.
    size_t unit = ec->steps.empty() ? 1 : (size_t)std::max(ec->steps.front()->tr->input_unit_length, 1);
    kx_str_modify_expand(out, KSTRING_LEN(str) / (long)unit * 4 + 16);
    StepOutput result(out);
    struct Sink {
        Converter *ec;
        ~Sink() { ec->sink = nullptr; }
    } sink{ec};
    ec->sink = &result;
    auto sp = reinterpret_cast<const unsigned char *>(KSTRING_PTR(str)), se = sp + KSTRING_LEN(str);
    for (;;) {
        unsigned char *dp = nullptr;
        kx_econv_result_t r = econv_convert(ec, &sp, se, &dp, nullptr, flags);
        if (r == econv_finished || r == econv_source_buffer_empty) break;
        if (r == econv_invalid_byte_sequence || r == econv_undefined_conversion || r == econv_incomplete_input)
            return Qnil;
    }
    ec->sink = nullptr;
    str_fit(out);
    return out;
}

}  // namespace
}  // namespace kx

VALUE kx::econv_str_convert(Converter *ec, VALUE str, int flags) {
    VALUE out = kx::str_convert_or_nil(ec, str, flags);
    if (NIL_P(out)) econv_check_error(ec);
    return out;
}

void kx::econv_check_error(Converter *ec) {
    VALUE exc = econv_error_exception(ec);
    if (!NIL_P(exc)) kx_exc_raise(exc);
}

VALUE kx::str_conv_enc(VALUE str, kx_encoding *from, kx_encoding *to, int ecflags, VALUE ecopts, bool strict) {
    if (!from || !to || from == to) return str;
    // ASCII text reads the same in two ASCII-compatible encodings: a copy is
    // only tagged.  In UTF-16 or UTF-32 the same bytes are other text.
    if (kx_enc_asciicompat(from) && kx_enc_asciicompat(to) && kx::ascii_only(kx::str_view(str)))
        return kx_enc_associate(kx_str_dup(str), to);
    std::unique_ptr<kx::Converter> ec(kx::econv_open_opts(kx_enc_name(from), kx_enc_name(to), ecflags, ecopts));
    if (!ec) return str;
    VALUE result = strict ? kx::econv_str_convert(ec.get(), str, 0) : kx::str_convert_or_nil(ec.get(), str, 0);
    if (NIL_P(result)) return str;
    return kx_enc_associate(result, to);
}

VALUE kx_str_conv_enc_opts(VALUE str, kx_encoding *from, kx_encoding *to, int ecflags, VALUE ecopts) {
    return kx::str_conv_enc(str, from, to, ecflags, ecopts, false);
}

VALUE kx_str_conv_enc(VALUE str, kx_encoding *from, kx_encoding *to) {
    return kx_str_conv_enc_opts(str, from, to, 0, Qnil);
}

VALUE kx_str_export_to_enc(VALUE str, kx_encoding *enc) { return kx_str_conv_enc(str, kx_enc_get(str), enc); }

// ---- The C interface over handles -------------------------------------------------------
kx_econv_t *kx_econv_open(const char *src, const char *dst, int ecflags) {
    return kx::handle(kx::econv_make(src, dst, ecflags));
}

kx_econv_t *kx_econv_open_opts(const char *src, const char *dst, int ecflags, VALUE ecopts) {
    return kx::handle(kx::econv_open_opts(src, dst, ecflags, ecopts));
}

void kx_econv_close(kx_econv_t *ec) {
    KX_API_NO_RAISE();
    delete kx::converter(ec);
}

kx_econv_result_t kx_econv_convert(kx_econv_t *ec, const unsigned char **source_buffer_ptr,
                                   const unsigned char *source_buffer_end, unsigned char **destination_buffer_ptr,
                                   unsigned char *destination_buffer_end, int flags) {
    return kx::econv_convert(kx::converter(ec), source_buffer_ptr, source_buffer_end, destination_buffer_ptr,
                             destination_buffer_end, flags);
}

VALUE kx_econv_str_convert(kx_econv_t *ec, VALUE str, int flags) {
    return kx::econv_str_convert(kx::converter(ec), str, flags);
}

void kx_econv_check_error(kx_econv_t *ec) { kx::econv_check_error(kx::converter(ec)); }
