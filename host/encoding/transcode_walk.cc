// One record's walk over its conversion trie: input read in the record's
// units and looked up byte by byte, actions written to an output string,
// the record's functions called where the trie says.
#include <algorithm>

#include "encoding/transcode_internal.h"

namespace kx {
namespace {

// Room given to every record function that writes.  A record's max_output
// is not always the most a function writes in one call (the CP50220
// encoder writes up to 9 bytes in one call and 8 at its finish against a
// declared 5), so the engine gives each call at least this much.
constexpr size_t kCallRoom = 64;

size_t call_room(const kx_transcoder *tr) { return std::max<size_t>(kCallRoom, (size_t)std::max(tr->max_output, 0)); }

}  // namespace

Transcoding::Transcoding(const kx_transcoder *tr) : tr(tr), node_(tr->conv_tree_start) {
    if (tr->state_size) state_.reset(new unsigned long long[(tr->state_size + 7) / 8]());
    if (tr->state_init_func) tr->state_init_func(state_.get());
}

Transcoding::~Transcoding() {
    if (tr->state_fini_func) tr->state_fini_func(state_.get());
}

void Transcoding::write_action(unsigned info, std::string &out) {
    char b[4] = {(char)(info >> 8), (char)(info >> 16), (char)(info >> 24), 0};
    switch (info & 0x1F) {
    case KX_TRANS_COPY: out.append(seq_); break;
    case KX_TRANS_OUT1: out.append(b, 1); break;
    case KX_TRANS_OUT2: out.append(b, 2); break;
    case KX_TRANS_OUT3: out.append(b, 3); break;
    case KX_TRANS_OUT4_UTF8:
        out.push_back((char)(0xF0 | ((info >> 5) & 7)));
        out.append(b, 3);
        break;
    case KX_TRANS_GB4:
        out.push_back(b[0]);
        out.push_back((char)(0x30 | ((info >> 24) & 0xF)));
        out.push_back(b[1]);
        out.push_back((char)(0x30 | ((info >> 28) & 0xF)));
        break;
    case KX_TRANS_STRING: {
        size_t off = info >> 6;
        out.append(reinterpret_cast<const char *>(tr->byte_array) + off + 1, tr->byte_array[off] + 4);
        break;
    }
    case KX_TRANS_CALL_SO: {
        size_t old = out.size(), room = call_room(tr);
        out.resize(old + room);
        ssize_t n = tr->func_so(state_.get(), reinterpret_cast<const unsigned char *>(seq_.data()), seq_.size(),
                                reinterpret_cast<unsigned char *>(&out[old]), room);
        if (n < 0 || (size_t)n > room) kx_bug("transcoder %s to %s wrote %zd bytes", tr->src_encoding, tr->dst_encoding, n);
        out.resize(old + n);
        break;
    }
    case KX_TRANS_CALL_SIO: {
        size_t old = out.size(), room = call_room(tr);
        out.resize(old + room);
        ssize_t n = tr->func_sio(state_.get(), reinterpret_cast<const unsigned char *>(seq_.data()), seq_.size(),
                                 (VALUE)info, reinterpret_cast<unsigned char *>(&out[old]), room);
        if (n < 0 || (size_t)n > room) kx_bug("transcoder %s to %s wrote %zd bytes", tr->src_encoding, tr->dst_encoding, n);
        out.resize(old + n);
        break;
    }
    case KX_TRANS_EMPTY: break;
    default: kx_bug("transcoder %s to %s: unknown action %#x", tr->src_encoding, tr->dst_encoding, info);
    }
}

void Transcoding::call_output(ssize_t (*fn)(void *, unsigned char *, size_t), std::string &out) {
    size_t old = out.size(), room = call_room(tr);
    out.resize(old + room);
    ssize_t n = fn(state_.get(), reinterpret_cast<unsigned char *>(&out[old]), room);
    if (n < 0 || (size_t)n > room) kx_bug("transcoder %s to %s wrote %zd bytes", tr->src_encoding, tr->dst_encoding, n);
    out.resize(old + n);
}

void Transcoding::reset_state(std::string &out) {
    if (tr->resetstate_func) call_output(tr->resetstate_func, out);
}

void Transcoding::take_back(size_t n) {
    size_t again = readagain_bytes.size();
    n = std::min(n, again);
    held_.erase(again - n, n);
    readagain_bytes.resize(again - n);
}

// Ends the current sequence with an error.  keep: how many leading bytes of
// the sequence are the error; the rest are read again from the root.
StepResult Transcoding::fail(StepResult kind, size_t keep) {
    error_bytes.assign(seq_, 0, keep);
    readagain_bytes.assign(seq_, keep, std::string::npos);
    held_.insert(0, readagain_bytes);
    seq_.clear();
    node_ = root();
    return kind;
}

// Walks one whole input unit at u.  Answers SourceEmpty when the unit ended
// inside a sequence or after an action, else the error it met.
StepResult Transcoding::walk_unit(const unsigned char *u, std::string &out) {
    const unsigned char *bytes = tr->byte_array;
    const unsigned int *words = tr->word_array;
    size_t unit = (size_t)tr->input_unit_length;
    for (size_t k = 0; k < unit; k++) {
        unsigned char b = u[k];
        seq_.push_back((char)b);
        unsigned lookup = words[node_ / 4], list = words[node_ / 4 + 1];
        unsigned lo = bytes[lookup], hi = bytes[lookup + 1];
        unsigned info = b < lo || b > hi ? (unsigned)KX_TRANS_INVALID : words[list / 4 + bytes[lookup + 2 + (b - lo)]];
        bool from_table = true;
        for (;;) {
            if ((info & 3) == 0) {
                node_ = info;
                break;
            }
            if (k + 1 < unit) {  // an action inside a unit takes the whole unit
                seq_.append(reinterpret_cast<const char *>(u + k + 1), unit - k - 1);
                k = unit;
            }
            switch (info & 0x1F) {
            case KX_TRANS_INVALID:
                // A byte that cannot continue the sequence may start the next
                // one: the units before it are the error, its unit is read again.
                return fail(StepResult::Invalid, from_table && seq_.size() > unit ? seq_.size() - unit : seq_.size());
            case KX_TRANS_UNDEFINED: return fail(StepResult::Undefined, seq_.size());
            case KX_TRANS_CALL_SI:
                info = (unsigned)tr->func_si(state_.get(), reinterpret_cast<const unsigned char *>(seq_.data()), seq_.size());
                from_table = false;
                continue;
            default:
                write_action(info, out);
                seq_.clear();
                node_ = root();
                break;
            }
            break;
        }
    }
    return StepResult::SourceEmpty;
}

StepResult Transcoding::run(const unsigned char *&in, const unsigned char *in_end, std::string &out,
                            size_t out_limit, bool final) {
    size_t unit = (size_t)tr->input_unit_length;
    for (;;) {
        if (out.size() >= out_limit) return StepResult::OutputFull;
        StepResult r;
        if (!held_.empty()) {
            // Bytes put back, or a unit begun in an earlier call.
            size_t want = unit - std::min(unit, held_.size());
            size_t take = std::min(want, (size_t)(in_end - in));
            held_.append(reinterpret_cast<const char *>(in), take);
            in += take;
            if (held_.size() < unit) {
                if (!final) return StepResult::SourceEmpty;
                seq_ += held_;
                held_.clear();
                return fail(StepResult::Incomplete, seq_.size());
            }
            std::string one = held_.substr(0, unit);
            held_.erase(0, unit);
            r = walk_unit(reinterpret_cast<const unsigned char *>(one.data()), out);
        } else if ((size_t)(in_end - in) >= unit) {
            const unsigned char *u = in;
            in += unit;
            r = walk_unit(u, out);
        } else if (in != in_end) {
            held_.assign(reinterpret_cast<const char *>(in), in_end - in);
            in = in_end;
            continue;
        } else {
            if (!final) return StepResult::SourceEmpty;
            if (!seq_.empty()) return fail(StepResult::Incomplete, seq_.size());
            if (!finished_) {
                finished_ = true;
                if (tr->finish_func) call_output(tr->finish_func, out);
            }
            return StepResult::Finished;
        }
        if (r != StepResult::SourceEmpty) return r;
    }
}

}  // namespace kx
