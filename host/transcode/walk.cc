// One record's walk over its conversion trie: input read in the record's
// units and looked up byte by byte, actions written straight into the
// output, the record's functions called where the trie says.
#include <algorithm>
#include <cstring>

#include "transcode/transcode_internal.h"

namespace kx {
namespace {

// Room given to every record function that writes.  A record's max_output
// is not always the most a function writes in one call (the CP50220
// encoder writes up to 9 bytes in one call and 8 at its finish against a
// declared 5), so the engine gives each call at least this much.
constexpr size_t kCallRoom = 64;
// The longest write of a table action: a string of 259 bytes.
constexpr size_t kStringRoom = 260;

// Output written in place into a step's output: the writer keeps its
// position in locals (stores through the output pointer would otherwise
// make the compiler reload it after every byte) and cuts the output to what
// was written when it goes.
class Output {
  public:
    explicit Output(StepOutput out) : out_(out) {
        size_t used = out.size();
        base_ = out_.reserve(used, 4096, &capacity_);
        op = base_ + used;
        end = base_ + capacity_;
    }
    ~Output() { out_.set_size(size()); }
    size_t size() const { return (size_t)(op - base_); }
    // Makes room for n more bytes at op.
    void grow(size_t n) {
        size_t used = size();
        base_ = out_.reserve(used, std::max(capacity_, n + 4096), &capacity_);
        op = base_ + used;
        end = base_ + capacity_;
    }
    unsigned char *op, *end;

  private:
    StepOutput out_;
    unsigned char *base_;
    size_t capacity_;
};

[[noreturn]] void overrun(const kx_transcoder *tr, ssize_t n) {
    kx_bug("transcoder %s to %s wrote %zd bytes", tr->src_encoding, tr->dst_encoding, n);
}

// op past the n bytes a record function wrote with room bytes given.
unsigned char *after_call(const kx_transcoder *tr, ssize_t n, size_t room, unsigned char *op) {
    if (n < 0 || (size_t)n > room) overrun(tr, n);
    return op + n;
}

// A record's trie with its root's lookup read once: most characters of most
// texts are one byte looked up there.
struct Trie {
    explicit Trie(const kx_transcoder *tr)
        : bytes(tr->byte_array), words(tr->word_array), root(tr->conv_tree_start),
          root_index(bytes + words[root / 4] + 2), root_lo(root_index[-2]), root_hi(root_index[-1]),
          root_infos(words + words[root / 4 + 1] / 4) {}
    unsigned at_root(unsigned char b) const {
        return b < root_lo || b > root_hi ? (unsigned)KX_TRANS_INVALID : root_infos[root_index[b - root_lo]];
    }
    unsigned at(unsigned node, unsigned char b) const {
        unsigned lookup = words[node / 4];
        unsigned lo = bytes[lookup], hi = bytes[lookup + 1];
        return b < lo || b > hi ? (unsigned)KX_TRANS_INVALID
                                : words[words[node / 4 + 1] / 4 + bytes[lookup + 2 + (b - lo)]];
    }
    const unsigned char *bytes;
    const unsigned int *words;
    unsigned root;
    const unsigned char *root_index;
    unsigned root_lo, root_hi;
    const unsigned int *root_infos;
};

// The actions of nearly every character of a text: those of the table
// alone, or a call that writes.  The general walk pays per sequence for the
// output checks, the walk's stop and the other actions; this loop takes
// whole sequences from the root while op is below op_limit, which leaves
// every action its room and keeps under the output limit, so it checks
// nothing else.  The pair's direct loop, where it has one, goes first and
// leaves this loop the sequences it does not take.  It stops before the first sequence it does not take (an
// error, a call that decides, one the input ends inside) and the general
// walk takes that one from the root, as it would have.
unsigned char *walk_common(const Trie &t, const kx_transcoder *tr, const DirectLoop *direct, void *state,
                           size_t room, size_t unit, const unsigned char *&p, const unsigned char *end,
                           unsigned char *op, const unsigned char *op_limit) {
    const unsigned char *seq = p;
    while (seq < end && op < op_limit) {
        if (direct) {
            direct->fn(direct, seq, end, op, op_limit);
            if (seq == end || op >= op_limit) break;
        }
        const unsigned char *q = seq;
        unsigned info = t.at_root(*q++);
        while ((info & 3) == 0 && q < end) info = t.at(info, *q++);
        if ((info & 3) == 0) break;  // the input ends inside the sequence
        if (unit > 1) {  // an action inside a unit takes the whole unit
            if (size_t part = (size_t)(q - seq) % unit) q += unit - part;
        }
        size_t len = (size_t)(q - seq);
        if (!write_table_action(info, seq, len, op)) {
            if ((info & 0x1F) != KX_TRANS_CALL_SO) break;
            op = after_call(tr, tr->func_so(state, seq, len, op, room), room, op);
        }
        seq = q;
    }
    p = seq;
    return op;
}

}  // namespace

Transcoding::Transcoding(const kx_transcoder *tr)
    : tr(tr), direct_(direct_loop_for(tr)), node_(tr->conv_tree_start),
      room_(std::max({kCallRoom, kStringRoom, (size_t)std::max(tr->max_output, 0)})) {
    if (tr->state_size) state_.reset(new unsigned long long[(tr->state_size + 7) / 8]());
    if (tr->state_init_func) tr->state_init_func(state_.get());
}

Transcoding::~Transcoding() {
    if (tr->state_fini_func) tr->state_fini_func(state_.get());
}

void Transcoding::call_output(ssize_t (*fn)(void *, unsigned char *, size_t), StepOutput out) {
    Output o(out);
    if ((size_t)(o.end - o.op) < room_) o.grow(room_);
    ssize_t n = fn(state_.get(), o.op, room_);
    if (n < 0 || (size_t)n > room_) overrun(tr, n);
    o.op += n;
}

void Transcoding::reset_state(StepOutput out) {
    if (tr->resetstate_func) call_output(tr->resetstate_func, out);
}

void Transcoding::take_back(size_t n) {
    size_t again = readagain_bytes.size();
    n = std::min(n, again);
    held_.erase(again - n, n);
    readagain_bytes.resize(again - n);
}

// Ends the sequence s..s+l with an error.  keep: how many of its leading
// bytes are the error; the rest are read again from the root.
StepResult Transcoding::fail(StepResult kind, const unsigned char *s, size_t l, size_t keep) {
    error_bytes.assign(reinterpret_cast<const char *>(s), keep);
    readagain_bytes.assign(reinterpret_cast<const char *>(s) + keep, l - keep);
    held_.insert(0, readagain_bytes);
    seq_.clear();
    node_ = root();
    return kind;
}

// The walk itself, over whole units of [seq, end): seq starts a sequence
// already read up to p, at node.  Goes a sequence at a time until the input
// ends, the output reaches out_limit, or (when stop is set) a sequence
// starts at or after stop.  A sequence the input ends inside is kept in seq_.
StepResult Transcoding::walk(const unsigned char *seq, const unsigned char *&p, const unsigned char *end,
                             unsigned node, StepOutput out, size_t out_limit, const unsigned char *stop) {
    const unsigned char *bytes = tr->byte_array;
    const size_t unit = (size_t)tr->input_unit_length;
    void *state = state_.get();
    const size_t room = room_;
    Output o(out);
    unsigned char *op = o.op, *oend = o.end;
    const Trie trie(tr);
    const unsigned root_node = trie.root;
    // The common loop runs where nothing can stop the walk inside the input.
    const bool common = !stop;
    StepResult result = StepResult::SourceEmpty;
    while (p < end) {
        if (p == seq) {
            if (stop && seq >= stop) break;
            if ((size_t)(oend - op) < room) {
                o.op = op;
                o.grow(room);
                op = o.op, oend = o.end;
            }
            if ((o.op = op, o.size()) >= out_limit) {
                result = StepResult::OutputFull;
                break;
            }
            if (common) {
                // Sequences start below op_limit: with the room each needs,
                // and before the output limit (at least one can start).
                const unsigned char *op_limit = oend - room + 1;
                if (size_t to_limit = out_limit - o.size(); to_limit < (size_t)(op_limit - op)) op_limit = op + to_limit;
                op = walk_common(trie, tr, direct_, state, room, unit, p, end, op, op_limit);
                seq = p;
                if (p == end) break;
                if (op >= op_limit) continue;  // the checks above again
            }
        }
        unsigned char b = *p++;
        unsigned info = node == root_node ? trie.at_root(b) : trie.at(node, b);
        bool from_table = true;
    act:
        if ((info & 3) == 0) {
            node = info;
            continue;
        }
        if (unit > 1) {  // an action inside a unit takes the whole unit
            if (size_t part = (size_t)(p - seq) % unit) p += unit - part;
        }
        size_t len = (size_t)(p - seq);
        if (write_table_action(info, seq, len, op)) {
            seq = p;
            node = root_node;
            continue;
        }
        switch (info & 0x1F) {
        case KX_TRANS_STRING: {
            size_t off = info >> 6, slen = (size_t)bytes[off] + 4;
            std::memcpy(op, bytes + off + 1, slen);
            op += slen;
            break;
        }
        case KX_TRANS_EMPTY: break;
        case KX_TRANS_CALL_SO: op = after_call(tr, tr->func_so(state, seq, len, op, room), room, op); break;
        case KX_TRANS_CALL_SIO:
            op = after_call(tr, tr->func_sio(state, seq, len, (VALUE)info, op, room), room, op);
            break;
        case KX_TRANS_CALL_SI:
            info = (unsigned)tr->func_si(state, seq, len);
            from_table = false;
            goto act;
        case KX_TRANS_INVALID:
            // A byte that cannot continue the sequence may start the next
            // one: the units before it are the error, its unit is read again.
            o.op = op;
            return fail(StepResult::Invalid, seq, len, from_table && len > unit ? len - unit : len);
        case KX_TRANS_UNDEFINED: o.op = op; return fail(StepResult::Undefined, seq, len, len);
        default: kx_bug("transcoder %s to %s: unknown action %#x", tr->src_encoding, tr->dst_encoding, info);
        }
        seq = p;
        node = root_node;
    }
    o.op = op;
    seq_.assign(reinterpret_cast<const char *>(seq), (size_t)(p - seq));
    node_ = seq_.empty() ? root() : node;
    return result;
}

StepResult Transcoding::run(const unsigned char *&in, const unsigned char *in_end, StepOutput out,
                            size_t out_limit, bool final) {
    const size_t unit = (size_t)tr->input_unit_length;
    for (;;) {
        bool carry = !seq_.empty() || !held_.empty();
        if (carry && (in != in_end || held_.size() >= unit)) {
            // A sequence begun in an earlier call, or bytes put back: walk
            // them with enough input behind to end one sequence, then go
            // on over the input itself.
            size_t carried = seq_.size() + held_.size();
            size_t take = std::min((size_t)(in_end - in), (size_t)std::max(tr->max_input, 1) * unit + unit);
            std::string buf = seq_ + held_;
            buf.append(reinterpret_cast<const char *>(in), take);
            auto base = reinterpret_cast<const unsigned char *>(buf.data());
            const unsigned char *whole = base + seq_.size() + (buf.size() - seq_.size()) / unit * unit;
            const unsigned char *p = base + seq_.size();
            held_.clear();
            StepResult r = walk(base, p, whole, node_, out, out_limit, base + carried);
            size_t walked = (size_t)(p - base);
            if (r == StepResult::SourceEmpty && p == whole) {
                // All of it walked but part of a unit, which waits for the rest.
                held_.append(buf, walked, std::string::npos);
                in += take;
                continue;
            }
            // Stopped early: what it did not reach of the carried bytes stays
            // carried (after any it put back), the input it did not reach
            // stays input.
            if (walked < carried) held_.append(buf, walked, carried - walked);
            else in += walked - carried;
            if (r != StepResult::SourceEmpty) return r;
            continue;
        }
        if (!carry && (size_t)(in_end - in) >= unit) {
            const unsigned char *whole = in + (size_t)(in_end - in) / unit * unit;
            StepResult r = walk(in, in, whole, root(), out, out_limit, nullptr);
            if (r != StepResult::SourceEmpty) return r;
            if (in == whole && in != in_end) {  // part of a unit is left
                held_.assign(reinterpret_cast<const char *>(in), (size_t)(in_end - in));
                in = in_end;
            }
            continue;
        }
        if (in != in_end) {  // less than a unit, with nothing carried
            held_.assign(reinterpret_cast<const char *>(in), (size_t)(in_end - in));
            in = in_end;
        }
        if (!final) return StepResult::SourceEmpty;
        if (!seq_.empty() || !held_.empty()) {
            std::string rest = seq_ + held_;
            held_.clear();
            return fail(StepResult::Incomplete, reinterpret_cast<const unsigned char *>(rest.data()), rest.size(),
                        rest.size());
        }
        if (!finished_) {
            finished_ = true;
            if (tr->finish_func) call_output(tr->finish_func, out);
        }
        return StepResult::Finished;
    }
}

}  // namespace kx
