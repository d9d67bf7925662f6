// The settled guess's scan: the three guessing machines of guess.cc as one
// automaton over their joint states, so that a byte is one lookup for all
// three.  Each entry also says what each machine's score does there (a
// character ends, the machine gives up or starts again), read from the
// character's bytes in the text.  Only the settled case runs here: the guess
// stays on its decoder unless that decoder's machine gives up.
#include <algorithm>
#include <vector>

#include "wabun_internal.h"

namespace wabun {

namespace {

// Each machine's states: 0 between characters, the last one given up, and
// between them the bytes of a character read so far.
enum : int { E_IDLE, E_LEAD, E_KANA, E_G3, E_G3_ROW, E_OFF, E_STATES };
enum : int { S_IDLE, S_LEAD, S_IBM, S_NEC_IBM, S_OFF, S_STATES };  // leads 0x81.., 0xFA.., 0xED..
enum : int { W_IDLE, W_2, W_3, W_3_MID, W_4, W_4_MID, W_4_LAST, W_OFF, W_STATES };
constexpr int STATES = int{E_STATES} * int{S_STATES} * int{W_STATES};
// What happens to a machine's score at a byte.
enum : int { NONE, KANA, PAIR, G3_PAIR, SHORT, GIVE_UP, AGAIN };  // SHORT: a two-byte UTF-8 character
struct step {
    int next, event;
};

bool in_range(int c, int lo, int hi) { return c >= lo && c <= hi; }

// As the machines step while the guess is settled: one given up starts
// again at an ASCII byte, one between characters lets ASCII pass.
template <int IDLE, int OFF>
bool common_step(int s, int c, step &out) {
    if (s == OFF) {
        out = c <= 0x7F ? step{IDLE, AGAIN} : step{OFF, NONE};
        return true;
    }
    if (s == IDLE && c <= 0x7F) {
        out = {IDLE, NONE};
        return true;
    }
    return false;
}

step e_step(int s, int c) {
    step out;
    if (common_step<E_IDLE, E_OFF>(s, c, out)) return out;
    if (!in_range(c, 0xA1, 0xFE) && !(s == E_IDLE && (c == 0x8E || c == 0x8F))) return {E_OFF, GIVE_UP};
    switch (s) {
    case E_IDLE: return {c == 0x8E ? E_KANA : c == 0x8F ? E_G3 : E_LEAD, NONE};
    case E_G3: return {E_G3_ROW, NONE};
    case E_KANA: return {E_IDLE, KANA};
    case E_G3_ROW: return {E_IDLE, G3_PAIR};
    default: return {E_IDLE, PAIR};
    }
}

step s_step(int s, int c) {
    step out;
    if (common_step<S_IDLE, S_OFF>(s, c, out)) return out;
    if (s == S_IDLE) {
        if (in_range(c, 0xA1, 0xDF)) return {S_IDLE, KANA};
        if (in_range(c, 0x81, 0x9F) || in_range(c, 0xE0, 0xEA) || in_range(c, 0xF0, 0xF9)) return {S_LEAD, NONE};
        if (in_range(c, 0xED, 0xEE)) return {S_NEC_IBM, NONE};
        if (in_range(c, 0xFA, 0xFC)) return {S_IBM, NONE};
        return {S_OFF, GIVE_UP};
    }
    return in_range(c, 0x40, 0x7E) || in_range(c, 0x80, 0xFC) ? step{S_IDLE, PAIR} : step{S_OFF, GIVE_UP};
}

step w_step(int s, int c) {
    step out;
    if (common_step<W_IDLE, W_OFF>(s, c, out)) return out;
    if (s == W_IDLE) {
        if (in_range(c, 0xC0, 0xDF)) return {W_2, NONE};
        if (in_range(c, 0xE0, 0xEF)) return {W_3, NONE};
        if (in_range(c, 0xF0, 0xF4)) return {W_4, NONE};
        return {W_OFF, GIVE_UP};
    }
    if (!in_range(c, 0x80, 0xBF)) return {W_OFF, GIVE_UP};
    switch (s) {
    case W_2: return {W_IDLE, SHORT};
    case W_3: return {W_3_MID, NONE};
    case W_3_MID: return {W_IDLE, PAIR};
    case W_4: return {W_4_MID, NONE};
    case W_4_MID: return {W_4_LAST, NONE};
    default: return {W_IDLE, NONE};  // no score beyond the Basic Multilingual Plane
    }
}

constexpr int joint(int e, int s, int w) { return (e * S_STATES + s) * W_STATES + w; }

bool may_shift_byte(int c) { return c == 0x1B || c == 0x0E || c == 0x0F || c == '='; }

// The joint automaton over classes of bytes that every machine treats
// alike.  An entry is the next state times CLASSES, each machine's event
// and the flags.
constexpr int CLASS_BITS = 5, CLASSES = 1 << CLASS_BITS;
constexpr uint32_t NEXT = 0x1FFF, E_EVENT = 13, S_EVENT = 16, W_EVENT = 19, EVENT_MASK = 7;
constexpr uint32_t SHIFT = 1u << 22, RESET = 1u << 23, ANY = 0xFFE000;
// Flags the pass that follows the settled machine alone tests: a machine
// starting again (one bit each, in the machines' order), and a Shift_JIS
// pair whose lead has the IBM extensions, which the machine may refuse.
constexpr uint32_t AGAIN_FLAG = 1u << 24, IBM_PAIR = 1u << 27, GIVE_UP_FLAG = 1u << 28, G3_FLAG = 1u << 31;
static_assert(STATES * CLASSES <= NEXT + 1, "a state fits an entry");

// After an ASCII byte that leaves the machines between characters, one
// machine at most still reading, all start again.
bool all_start_again(int c, int e, int s, int w) {
    bool idle[3] = {e == E_IDLE, s == S_IDLE, w == W_IDLE}, off[3] = {e == E_OFF, s == S_OFF, w == W_OFF};
    return c <= 0x7F && (idle[0] || off[0]) && (idle[1] || off[1]) && (idle[2] || off[2]) && idle[0] + idle[1] + idle[2] <= 1;
}

struct automaton {
    unsigned char class_of[256];
    int classes = 0;  // of CLASSES at most
    std::vector<uint32_t> table;
    unsigned char e[STATES], s[STATES], w[STATES], idle[STATES];  // idle: a bit per machine between characters

    automaton() {
        for (int k = 0; k < STATES; k++) {
            e[k] = static_cast<unsigned char>(k / (int{S_STATES} * int{W_STATES}));
            s[k] = static_cast<unsigned char>(k / W_STATES % S_STATES);
            w[k] = static_cast<unsigned char>(k % W_STATES);
            idle[k] = static_cast<unsigned char>((e[k] == E_IDLE) | (s[k] == S_IDLE) << 1 | (w[k] == W_IDLE) << 2);
        }
        // A byte's class: the first byte every machine state treats the same.
        unsigned char first[256];
        for (int c = 0; c < 256; c++) {
            int same = -1;
            for (int d = 0; d < c && same < 0; d++)
                if (first[d] == d && alike(c, d)) same = d;
            first[c] = static_cast<unsigned char>(same < 0 ? c : same);
            class_of[c] = static_cast<unsigned char>(same < 0 ? classes++ : class_of[same]);
        }
        if (classes > CLASSES) __builtin_trap();  // the machines' byte ranges make far fewer
        table.assign(static_cast<size_t>(STATES * CLASSES), 0);
        for (int c = 0; c < 256; c++) {
            if (first[c] != c) continue;
            for (int k = 0; k < STATES; k++) {
                step se = e_step(e[k], c), ss = s_step(s[k], c), sw = w_step(w[k], c);
                uint32_t v = static_cast<uint32_t>(joint(se.next, ss.next, sw.next) << CLASS_BITS);
                v |= se.event << E_EVENT | ss.event << S_EVENT | sw.event << W_EVENT;
                if (may_shift_byte(c)) v |= SHIFT;
                if (all_start_again(c, se.next, ss.next, sw.next)) v |= RESET;
                if (se.event == AGAIN) v |= AGAIN_FLAG;
                if (ss.event == AGAIN) v |= AGAIN_FLAG << 1;
                if (sw.event == AGAIN) v |= AGAIN_FLAG << 2;
                if (s[k] == S_IBM && ss.event == PAIR) v |= IBM_PAIR;
                if (se.event == GIVE_UP) v |= GIVE_UP_FLAG;
                if (ss.event == GIVE_UP) v |= GIVE_UP_FLAG << 1;
                if (sw.event == GIVE_UP) v |= GIVE_UP_FLAG << 2;
                if (se.event == G3_PAIR) v |= G3_FLAG;
                table[static_cast<size_t>(k << CLASS_BITS | class_of[c])] = v;
            }
        }
    }

    static bool alike(int c, int d) {
        if (may_shift_byte(c) != may_shift_byte(d)) return false;
        auto same = [](step x, step y) { return x.next == y.next && x.event == y.event; };
        for (int k = 0; k < E_STATES; k++)
            if (!same(e_step(k, c), e_step(k, d))) return false;
        for (int k = 0; k < S_STATES; k++)
            if (!same(s_step(k, c), s_step(k, d))) return false;
        for (int k = 0; k < W_STATES; k++)
            if (!same(w_step(k, c), w_step(k, d))) return false;
        return (c <= 0x7F) == (d <= 0x7F);
    }
};

const automaton &machines() {
    static const automaton a;
    return a;
}

// With UTF-8 settled and between characters, a three-byte character moves
// the other two machines in one step: their joint state (E and S) and the
// classes of the lead and continuation bytes give the automaton's next
// state.  Inside such a character no machine starts again, and none of
// their events counts while the guess stays settled.
struct utf8_character_steps {
    static constexpr unsigned char NOT = 0xFF;
    unsigned char lead[256], cont[256];  // dense classes of E0..EF and 80..BF, else NOT
    int leads = 0, conts = 0;
    uint32_t base_of[STATES];  // E and S as one number, times the byte classes' combinations
    std::vector<uint16_t> next;  // the automaton's next state times CLASSES

    explicit utf8_character_steps(const automaton &a) {
        auto dense = [&a](unsigned char *out, int lo, int hi, int &count) {
            int seen[CLASSES];
            std::fill(out, out + 256, NOT);
            for (int b = lo; b <= hi; b++) {
                int k = 0;
                while (k < count && seen[k] != a.class_of[b]) k++;
                if (k == count) seen[count++] = a.class_of[b];
                out[b] = static_cast<unsigned char>(k);
            }
        };
        dense(lead, 0xE0, 0xEF, leads);
        dense(cont, 0x80, 0xBF, conts);
        for (int k = 0; k < STATES; k++) base_of[k] = static_cast<uint32_t>((a.e[k] * S_STATES + a.s[k]) * leads * conts * conts);
        next.assign(static_cast<size_t>(int{E_STATES} * int{S_STATES} * leads * conts * conts), 0);
        for (int e = 0; e < E_STATES; e++)
            for (int s = 0; s < S_STATES; s++)
                for (int b1 = 0xE0; b1 <= 0xEF; b1++)
                    for (int b2 = 0x80; b2 <= 0xBF; b2++)
                        for (int b3 = 0x80; b3 <= 0xBF; b3++) {
                            int ne = e_step(e_step(e_step(e, b1).next, b2).next, b3).next;
                            int ns = s_step(s_step(s_step(s, b1).next, b2).next, b3).next;
                            next[index(e * S_STATES + s, b1, b2, b3)] = static_cast<uint16_t>(joint(ne, ns, W_IDLE) << CLASS_BITS);
                        }
    }
    size_t index(int pair, int b1, int b2, int b3) const { return static_cast<size_t>(pair * leads * conts * conts) + bytes(b1, b2, b3); }
    size_t bytes(int b1, int b2, int b3) const { return static_cast<size_t>((lead[b1] * conts + cont[b2]) * conts + cont[b3]); }
};

const utf8_character_steps &utf8_steps() {
    static const utf8_character_steps steps(machines());
    return steps;
}

// The status fields of a machine in state k whose character so far ends
// just before p: stat, then the bytes of the character.
void put_status(candidate &c, wchar stat, int bytes, const unsigned char *p) {
    c.stat = stat;
    if (stat == -1) {
        c.buf[0] = -1;
        return;
    }
    c.index = bytes;
    for (int k = 0; k < bytes; k++) c.buf[k] = p[k - bytes];
}

void put_e(candidate &c, int k, const unsigned char *p) {
    switch (k) {
    case E_IDLE: put_status(c, 0, 0, p); break;
    case E_LEAD: case E_KANA: put_status(c, 1, 1, p); break;
    case E_G3: put_status(c, 2, 1, p); break;
    case E_G3_ROW: put_status(c, 1, 2, p); break;
    default: put_status(c, -1, 0, p); break;
    }
}

void put_s(candidate &c, int k, const unsigned char *p) {
    switch (k) {
    case S_IDLE: put_status(c, 0, 0, p); break;
    case S_LEAD: put_status(c, 1, 1, p); break;
    case S_IBM: put_status(c, 2, 1, p); break;
    case S_NEC_IBM: put_status(c, 3, 1, p); break;
    default: put_status(c, -1, 0, p); break;
    }
}

void put_w(candidate &c, int k, const unsigned char *p) {
    switch (k) {
    case W_IDLE: put_status(c, 0, 0, p); break;
    case W_2: put_status(c, 1, 1, p); break;
    case W_3: put_status(c, 2, 1, p); break;
    case W_3_MID: put_status(c, 2, 2, p); break;
    case W_4: put_status(c, 3, 1, p); break;
    case W_4_MID: put_status(c, 3, 2, p); break;
    case W_4_LAST: put_status(c, 3, 3, p); break;
    default: put_status(c, -1, 0, p); break;
    }
}

inline wchar utf8_score_of(const kept_results &kept, wchar u) {
    wchar v = kept.utf8[u];
    return v != UNKNOWN_SCORE ? v : utf8_char_score(u);
}

// The machines' fields as the run leaves them in state k, before the byte p[0].
void write_back(candidate *list, const automaton &a, unsigned at, const unsigned char *p, const wchar *score) {
    int k = static_cast<int>(at >> CLASS_BITS);
    put_e(list[0], a.e[k], p);
    put_s(list[1], a.s[k], p);
    put_w(list[2], a.w[k], p);
    for (int m = 0; m < GUESSERS; m++) list[m].score = score[m];
}

// Where a pass stands: the automaton's state and the machines' scores.
struct standing {
    uint32_t at;
    wchar score[GUESSERS];
};

// What a Shift_JIS pair adds; a refused one makes the machine give up,
// and the entry t says so.  False where the machine is the settled one.
inline bool sjis_pair_event(const automaton &a, const kept_results &kept, const unsigned char *c, int settled, uint32_t &t,
                            wchar &score) {
    wchar v = kept.sjis[(c[-1] - 0x81) * SJIS_TRAILS + (c[0] - 0x40)];
    if (v == UNKNOWN_SCORE) v = sjis_char_score(c[-1], c[0]);
    if (v == SJIS_REFUSED) {
        if (settled == 1) return false;
        int k = static_cast<int>((t & NEXT) >> CLASS_BITS);
        t = (t & ~(NEXT | RESET)) | static_cast<uint32_t>(joint(a.e[k], S_OFF, a.w[k]) << CLASS_BITS);
        if (all_start_again(c[0], a.e[k], S_OFF, a.w[k])) t |= RESET;
        v = SCORE_BROKEN;
    }
    score |= v;
    return true;
}

// What machine m's event in the entry t at the byte c[0] does to its score.
inline void machine_event(const kept_results &kept, int m, uint32_t t, const unsigned char *c, wchar &score) {
    int event = static_cast<int>((t >> (E_EVENT + 3 * m)) & EVENT_MASK);
    switch (event) {
    case KANA: score |= SCORE_HALF_KANA; return;
    case GIVE_UP: score |= SCORE_BROKEN; return;
    case AGAIN: score = SCORE_START; return;
    case G3_PAIR: score |= euc_char_score(0x8F, c[-1]); return;
    case SHORT: score |= utf8_score_of(kept, ((c[-1] & 0x1F) << 6) | (c[0] & 0x3F)); return;
    case PAIR:
        if (m == 0) {
            wchar v = kept.pair[(c[-1] - 0xA1) * 94 + (c[0] - 0xA1)];
            score |= v != UNKNOWN_SCORE ? v : euc_char_score(c[-1], c[0]);
        } else if (!(c[-2] == 0xEF && c[-1] == 0xBB && c[0] == 0xBF)) {  // a byte-order mark scores nothing
            score |= utf8_score_of(kept, ((c[-2] & 0x0F) << 12) | ((c[-1] & 0x3F) << 6) | (c[0] & 0x3F));
        }
        return;
    default: return;  // Shift_JIS pairs are sjis_pair_event's
    }
}

// Whether the byte at p[i] could begin an escape, a shift or an encoded word.
inline bool shift_at(const unsigned char *p, size_t i, size_t n) {
    return p[i] != '=' || (i + 1 < n && p[i + 1] == '?');
}

constexpr uint32_t ALL_IDLE = static_cast<uint32_t>(joint(E_IDLE, S_IDLE, W_IDLE) << CLASS_BITS);

// Every machine's events over p[i..n) from where st stands, up to a byte
// that could begin an escape or where the settled machine gives up
// (unsettled); kept follows the points the byte loop could go on from.
size_t full_pass(const automaton &a, const unsigned char *p, size_t i, size_t n, int settled, standing &st, standing &kept,
                 size_t &kept_i, bool &unsettled) {
    const uint32_t *table = a.table.data();
    const kept_results &kept_score = *cx().kept;
    const unsigned settled_idle = 1u << settled;
    const uint32_t settled_off = static_cast<uint32_t>(GIVE_UP) << (3 * settled);
    for (; i < n; i++) {
        uint32_t t = table[st.at + a.class_of[p[i]]];
        if (__builtin_expect(!(t & ANY), 1)) {
            st.at = t & NEXT;
            continue;
        }
        if (t & SHIFT && shift_at(p, i, n)) {
            // No machine takes such a byte inside a character: in the
            // middle of one, the settled machine would give up at it.
            unsettled = !(a.idle[st.at >> CLASS_BITS] & settled_idle);
            return i;
        }
        if (((t >> E_EVENT) & (EVENT_MASK << (3 * settled))) == settled_off) {
            unsettled = true;
            return i;
        }
        const unsigned char *c = p + i;
        if (((t >> S_EVENT) & EVENT_MASK) == PAIR && !sjis_pair_event(a, kept_score, c, settled, t, st.score[1])) {
            unsettled = true;
            return i;
        }
        machine_event(kept_score, 0, t, c, st.score[0]);
        if (((t >> S_EVENT) & EVENT_MASK) != PAIR) machine_event(kept_score, 1, t, c, st.score[1]);
        machine_event(kept_score, 2, t, c, st.score[2]);
        st.at = t & NEXT;
        if (t & RESET) {
            st.at = ALL_IDLE;
            st.score[0] = st.score[1] = st.score[2] = SCORE_START;
        }
        if (a.idle[st.at >> CLASS_BITS] & settled_idle) {
            kept = st;
            kept_i = i + 1;
        }
    }
    return n;
}

// The settled machine M's events alone over p[0..n), and where each other
// machine last started again (its score is SCORE_START there and owes
// nothing to what came before).  Stops as full_pass does; unsettled, it
// tells full_pass to read the run again.  The common characters' scores are
// read without a branch: a byte that ends none reads the tables' last entry.
template <int M>
size_t settled_pass(const automaton &a, const unsigned char *p, size_t n, standing &st, standing *again, size_t *again_i,
                    bool &unsettled) {
    const uint32_t *table = a.table.data();
    const kept_results &kept = *cx().kept;
    const uint32_t rare = SHIFT | RESET | IBM_PAIR | GIVE_UP_FLAG << M | (M == 0 ? G3_FLAG : 0);
    uint32_t at = st.at, again_at[GUESSERS] = {again[0].at, again[1].at, again[2].at};
    wchar score = st.score[M];
    size_t last[GUESSERS] = {again_i[0], again_i[1], again_i[2]}, i = 0;
    // The other two machines' last start, each its position and the state
    // there in one word (the position above the state's 13 bits), held
    // apart from the arrays for the common path's selects.
    constexpr int O1 = M == 0 ? 1 : 0, O2 = M == 2 ? 1 : 2;
    auto mark = [](size_t pos, uint32_t state) { return static_cast<uint64_t>(pos) << 13 | state; };
    uint64_t start1 = mark(last[O1], again_at[O1]), start2 = mark(last[O2], again_at[O2]);
    unsigned b1 = 0, b2 = 0;  // the two bytes before p[i]; 0 before the run
    const utf8_character_steps *steps = M == 2 ? &utf8_steps() : nullptr;
    for (; i < n; b2 = b1, b1 = p[i], i++) {
        unsigned c = p[i];
        if (M == 2 && a.w[at >> CLASS_BITS] == W_IDLE && i + 2 < n && steps->lead[c] != steps->NOT &&
            steps->cont[p[i + 1]] != steps->NOT && steps->cont[p[i + 2]] != steps->NOT) {
            at = steps->next[steps->base_of[at >> CLASS_BITS] + steps->bytes(c, p[i + 1], p[i + 2])];
            unsigned u = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (u != 0xFEFF) score |= utf8_score_of(kept, static_cast<wchar>(u));  // a byte-order mark scores nothing
            b1 = p[i + 1];
            i += 2;  // with the loop's step, past the character
            continue;
        }
        uint32_t t = table[at + a.class_of[c]];
        if (__builtin_expect(t & rare, 0)) {
            if ((t & SHIFT && shift_at(p, i, n)) || t & (GIVE_UP_FLAG << M)) {
                unsettled = !(t & SHIFT) || !(a.idle[at >> CLASS_BITS] & (1u << M));
                break;
            }
            bool sjis_pair = ((t >> S_EVENT) & EVENT_MASK) == PAIR && (M == 1 || t & IBM_PAIR);
            // Through a copy: the score itself stays in a register.
            wchar settled_score = score, other_score = 0;  // a later pass keeps the other machine's
            if (sjis_pair && !sjis_pair_event(a, kept, p + i, M, t, M == 1 ? settled_score : other_score)) {
                unsettled = true;
                break;
            }
            if (!(sjis_pair && M == 1)) machine_event(kept, M, t, p + i, settled_score);
            score = settled_score;
            at = t & NEXT;
            if (t & RESET) {
                at = ALL_IDLE;
                score = SCORE_START;
            }
            if (t & (RESET | AGAIN_FLAG << O1)) start1 = mark(i + 1, at);
            if (t & (RESET | AGAIN_FLAG << O2)) start2 = mark(i + 1, at);
            continue;
        }
        const int event = static_cast<int>((t >> (E_EVENT + 3 * M)) & EVENT_MASK);
        // Where the entry is taken, all ones: a select without a branch.
        auto when = [](bool taken) { return 0u - static_cast<unsigned>(taken); };
        unsigned entry;
        const uint16_t *scores;
        if (M == 0) {
            entry = EUC_PAIRS + (((b1 - 0xA1) * 94 + (c - 0xA1) - EUC_PAIRS) & when(event == PAIR));
            scores = kept.pair;
        } else if (M == 1) {
            entry = SJIS_PAIRS + (((b1 - 0x81) * SJIS_TRAILS + (c - 0x40) - SJIS_PAIRS) & when(event == PAIR));
            scores = kept.sjis;
        } else {
            unsigned u2 = ((b1 & 0x1F) << 6) | (c & 0x3F), u3 = ((b2 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (c & 0x3F);
            // A byte-order mark scores nothing.
            entry = 0x10000 + (((u2 - 0x10000) & when(event == SHORT)) | ((u3 - 0x10000) & when(event == PAIR && u3 != 0xFEFF)));
            scores = kept.utf8;
        }
        // Only a lead with IBM extensions, read above, has pairs refused.
        wchar v = scores[entry];
        if (__builtin_expect(v == UNKNOWN_SCORE, 0))
            v = M == 0 ? euc_char_score(b1, c) : M == 1 ? sjis_char_score(b1, c) : utf8_char_score(entry);
        score |= v | (SCORE_HALF_KANA & static_cast<wchar>(when(event == KANA)));
        at = t & NEXT;
        uint64_t here = mark(i + 1, at);
        start1 = t & (AGAIN_FLAG << O1) ? here : start1;
        start2 = t & (AGAIN_FLAG << O2) ? here : start2;
    }
    for (int m : {O1, O2}) {
        uint64_t start = m == O1 ? start1 : start2;
        last[m] = static_cast<size_t>(start >> 13);
        again_at[m] = static_cast<uint32_t>(start & NEXT);
    }
    st.at = at;
    st.score[M] = score;
    for (int m = 0; m < GUESSERS; m++) {
        if (m == M || last[m] == again_i[m]) continue;
        again[m].at = again_at[m];
        again[m].score[m] = SCORE_START;
        again_i[m] = last[m];
    }
    return i;
}

}  // namespace

// The run begins with every machine between characters or given up, the
// settled one not given up, and the decoder between characters.  While the
// settled machine reads characters the decoder reads the same ones, so where
// that machine is between characters, so is the decoder, and the byte loop
// can go on from there.  The run ends before a byte that could begin an
// escape at such a point, or at the latest such point before the settled
// machine would give up (the guess would come unsettled).
//
// Only the settled machine's score counts while the guess stays settled,
// so a first pass follows it alone; each other machine's score is then read
// from the point it last started again.  If the guess comes unsettled, the
// run is read again with every machine's events.
size_t settled_guess_run(const unsigned char *p, size_t n, size_t *stop) {
    candidate *list = cx().guess.list;
    int settled = -1;
    for (int k = 0; k < GUESSERS; k++)
        if (list[k].iconv == current_decoder()) settled = k;
    auto state_of = [](const candidate &c, int idle, int off) { return c.stat == 0 ? idle : c.stat == -1 ? off : -1; };
    int e = state_of(list[0], E_IDLE, E_OFF), s = state_of(list[1], S_IDLE, S_OFF), w = state_of(list[2], W_IDLE, W_OFF);
    *stop = 0;
    if (settled < 0 || e < 0 || s < 0 || w < 0 || list[settled].stat == -1) return 0;
    // Where the rest neither unsettles the guess nor could begin an escape,
    // nothing after it reads the machines but the name, and that reads only
    // some bits of the settled machine's score: none for UTF-8, and for
    // EUC-JP ones only rows of their own add (a start again clears them).
    const wchar name_bits = guessed_code_score_bits();
    const bool strict_words = cfg().mime_f == 8;
    if ((settled == 2 && !name_bits && utf8_rest_keeps_guess(p, n, strict_words)) ||
        (settled == 0 && !(list[0].score & name_bits) && euc_rest_keeps_guess(p, n, strict_words, name_bits))) {
        cx().guess.decided_early = true;
        *stop = n;
        return n;
    }
    const automaton &a = machines();
    const standing start = {static_cast<uint32_t>(joint(e, s, w) << CLASS_BITS), {list[0].score, list[1].score, list[2].score}};
    standing st = start, again[GUESSERS] = {start, start, start};
    size_t again_i[GUESSERS] = {0, 0, 0};
    bool unsettled = false;
    auto pass = settled == 0 ? settled_pass<0> : settled == 1 ? settled_pass<1> : settled_pass<2>;
    size_t i = pass(a, p, n, st, again, again_i, unsettled);
    if (unsettled) {
        standing kept = start;
        size_t kept_i = 0;
        st = start;
        unsettled = false;
        i = full_pass(a, p, 0, n, settled, st, kept, kept_i, unsettled);
        *stop = i;
        if (unsettled) {
            st = kept;
            i = kept_i;
        }
    } else {
        *stop = i;
        for (int m = 0; m < GUESSERS; m++) {
            if (m == settled) continue;
            standing other = again[m], kept = other;
            size_t kept_i = 0;
            bool unused = false;
            full_pass(a, p, again_i[m], i, settled, other, kept, kept_i, unused);
            st.score[m] = other.score[m];
        }
    }
    write_back(list, a, st.at, p + i, st.score);
    return i;
}

}  // namespace wabun
