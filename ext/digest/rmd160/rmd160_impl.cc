// RIPEMD-160: the compression function written out step by step, and the
// buffering and padding around it.
#include "rmd160.h"

#include <cstring>

namespace {

// Every count passed here must lie in 1 to 31: a count of 0 would shift right by 32, which is
// undefined for a 32-bit value. The steps below pass 5 to 15 and the fixed 10. For example,
// rol(0x80000001, 4) is 0x00000010 | 0x00000008 = 0x00000018.
constexpr uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t f1(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// A bitwise choice: where a bit of x is 1 the result takes y's bit, elsewhere z's.
constexpr uint32_t f2(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t f3(uint32_t x, uint32_t y, uint32_t z) { return (x | ~y) ^ z; }
// The same choice with z as the selector: x's bit where z is 1, y's where z is 0.
constexpr uint32_t f4(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t f5(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y | ~z); }

// One step: a takes the new value, c is rotated by 10; the caller rotates
// the roles of the five variables from step to step.
#define RMD_STEP(f, k, a, b, c, d, e, x, s)    \
    do {                                       \
        (a) += f((b), (c), (d)) + (x) + (k);   \
        (a) = rol((a), (s)) + (e);             \
        (c) = rol((c), 10);                    \
    } while (0)

// Left line, rounds 1 to 5.
#define FF(a, b, c, d, e, x, s) RMD_STEP(f1, 0x00000000u, a, b, c, d, e, x, s)
#define GG(a, b, c, d, e, x, s) RMD_STEP(f2, 0x5a827999u, a, b, c, d, e, x, s)
#define HH(a, b, c, d, e, x, s) RMD_STEP(f3, 0x6ed9eba1u, a, b, c, d, e, x, s)
#define II(a, b, c, d, e, x, s) RMD_STEP(f4, 0x8f1bbcdcu, a, b, c, d, e, x, s)
#define JJ(a, b, c, d, e, x, s) RMD_STEP(f5, 0xa953fd4eu, a, b, c, d, e, x, s)
// Right line, rounds 1 to 5.
#define JJJ(a, b, c, d, e, x, s) RMD_STEP(f5, 0x50a28be6u, a, b, c, d, e, x, s)
// The right line takes the functions in the opposite order, f5 first and f1 last, so in any given
// round the two lines mix with different functions, except round 3, where both use f3 with
// different constants.
#define III(a, b, c, d, e, x, s) RMD_STEP(f4, 0x5c4dd124u, a, b, c, d, e, x, s)
#define HHH(a, b, c, d, e, x, s) RMD_STEP(f3, 0x6d703ef3u, a, b, c, d, e, x, s)
#define GGG(a, b, c, d, e, x, s) RMD_STEP(f2, 0x7a6d76e9u, a, b, c, d, e, x, s)
#define FFF(a, b, c, d, e, x, s) RMD_STEP(f1, 0x00000000u, a, b, c, d, e, x, s)

// The block words are the bytes read as little-endian 32-bit words.
void load_block(uint32_t block[16], const unsigned char *p) {
    // Assembling words from single bytes gives the same result on any byte order and needs no
    // alignment of p, which may point anywhere into the caller's data. The casts come before the
    // shifts because a promoted int could overflow at << 24. Bytes 01 02 03 04 become 0x04030201.
    for (int i = 0; i < 16; i++, p += 4)
        block[i] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

// Also the way to reuse a context after finishing. bbuffer needs no clearing, since buflen 0 marks
// none of its bytes as valid.
extern "C" KX_EXPORT void Digest_RMD160_Init(RMD160_CTX *ctx) {
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    ctx->state[4] = 0xc3d2e1f0u;
    ctx->length[0] = ctx->length[1] = 0;
    ctx->buflen = 0;
}

// Runs two independent lines of 80 steps from the same starting state, then adds both into that
// state. Each round of 16 steps uses each word of X exactly once, in its own order, so a changed
// index or rotation count silently alters the digests.
extern "C" KX_EXPORT void Digest_RMD160_Transform(uint32_t state[5], const uint32_t X[16]) {
    // The lines work on copies because the old state is needed again in the final combination.
    uint32_t al = state[0], bl = state[1], cl = state[2], dl = state[3], el = state[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;

    // Left line.
    FF(al, bl, cl, dl, el, X[ 0], 11);
    // The roles shift by one variable per step: step 1 updates al, step 2 el, then dl, cl, bl and
    // al again. Nothing is moved between variables; only the argument order changes.
    FF(el, al, bl, cl, dl, X[ 1], 14);
    FF(dl, el, al, bl, cl, X[ 2], 15);
    FF(cl, dl, el, al, bl, X[ 3], 12);
    FF(bl, cl, dl, el, al, X[ 4],  5);
    FF(al, bl, cl, dl, el, X[ 5],  8);
    FF(el, al, bl, cl, dl, X[ 6],  7);
    FF(dl, el, al, bl, cl, X[ 7],  9);
    FF(cl, dl, el, al, bl, X[ 8], 11);
    FF(bl, cl, dl, el, al, X[ 9], 13);
    FF(al, bl, cl, dl, el, X[10], 14);
    FF(el, al, bl, cl, dl, X[11], 15);
    FF(dl, el, al, bl, cl, X[12],  6);
    FF(cl, dl, el, al, bl, X[13],  7);
    FF(bl, cl, dl, el, al, X[14],  9);
    FF(al, bl, cl, dl, el, X[15],  8);

    // Sixteen steps are three full turns of five plus one, so this round starts at el and the
    // following ones at dl, cl and bl. After 80 steps, a multiple of five, each variable is back
    // in its original role, which the combination at the end relies on.
    GG(el, al, bl, cl, dl, X[ 7],  7);
    GG(dl, el, al, bl, cl, X[ 4],  6);
    GG(cl, dl, el, al, bl, X[13],  8);
    GG(bl, cl, dl, el, al, X[ 1], 13);
    GG(al, bl, cl, dl, el, X[10], 11);
    GG(el, al, bl, cl, dl, X[ 6],  9);
    GG(dl, el, al, bl, cl, X[15],  7);
    GG(cl, dl, el, al, bl, X[ 3], 15);
    GG(bl, cl, dl, el, al, X[12],  7);
    GG(al, bl, cl, dl, el, X[ 0], 12);
    GG(el, al, bl, cl, dl, X[ 9], 15);
    GG(dl, el, al, bl, cl, X[ 5],  9);
    GG(cl, dl, el, al, bl, X[ 2], 11);
    GG(bl, cl, dl, el, al, X[14],  7);
    GG(al, bl, cl, dl, el, X[11], 13);
    GG(el, al, bl, cl, dl, X[ 8], 12);

    HH(dl, el, al, bl, cl, X[ 3], 11);
    HH(cl, dl, el, al, bl, X[10], 13);
    HH(bl, cl, dl, el, al, X[14],  6);
    HH(al, bl, cl, dl, el, X[ 4],  7);
    HH(el, al, bl, cl, dl, X[ 9], 14);
    HH(dl, el, al, bl, cl, X[15],  9);
    HH(cl, dl, el, al, bl, X[ 8], 13);
    HH(bl, cl, dl, el, al, X[ 1], 15);
    HH(al, bl, cl, dl, el, X[ 2], 14);
    HH(el, al, bl, cl, dl, X[ 7],  8);
    HH(dl, el, al, bl, cl, X[ 0], 13);
    HH(cl, dl, el, al, bl, X[ 6],  6);
    HH(bl, cl, dl, el, al, X[13],  5);
    HH(al, bl, cl, dl, el, X[11], 12);
    HH(el, al, bl, cl, dl, X[ 5],  7);
    HH(dl, el, al, bl, cl, X[12],  5);

    II(cl, dl, el, al, bl, X[ 1], 11);
    II(bl, cl, dl, el, al, X[ 9], 12);
    II(al, bl, cl, dl, el, X[11], 14);
    II(el, al, bl, cl, dl, X[10], 15);
    II(dl, el, al, bl, cl, X[ 0], 14);
    II(cl, dl, el, al, bl, X[ 8], 15);
    II(bl, cl, dl, el, al, X[12],  9);
    II(al, bl, cl, dl, el, X[ 4],  8);
    II(el, al, bl, cl, dl, X[13],  9);
    II(dl, el, al, bl, cl, X[ 3], 14);
    II(cl, dl, el, al, bl, X[ 7],  5);
    II(bl, cl, dl, el, al, X[15],  6);
    II(al, bl, cl, dl, el, X[14],  8);
    II(el, al, bl, cl, dl, X[ 5],  6);
    II(dl, el, al, bl, cl, X[ 6],  5);
    II(cl, dl, el, al, bl, X[ 2], 12);

    JJ(bl, cl, dl, el, al, X[ 4],  9);
    JJ(al, bl, cl, dl, el, X[ 0], 15);
    JJ(el, al, bl, cl, dl, X[ 5],  5);
    JJ(dl, el, al, bl, cl, X[ 9], 11);
    JJ(cl, dl, el, al, bl, X[ 7],  6);
    JJ(bl, cl, dl, el, al, X[12],  8);
    JJ(al, bl, cl, dl, el, X[ 2], 13);
    JJ(el, al, bl, cl, dl, X[10], 12);
    JJ(dl, el, al, bl, cl, X[14],  5);
    JJ(cl, dl, el, al, bl, X[ 1], 12);
    JJ(bl, cl, dl, el, al, X[ 3], 13);
    JJ(al, bl, cl, dl, el, X[ 8], 14);
    JJ(el, al, bl, cl, dl, X[11], 11);
    JJ(dl, el, al, bl, cl, X[ 6],  8);
    JJ(cl, dl, el, al, bl, X[15],  5);
    JJ(bl, cl, dl, el, al, X[13],  6);

    // Right line.
    JJJ(ar, br, cr, dr, er, X[ 5],  8);
    JJJ(er, ar, br, cr, dr, X[14],  9);
    JJJ(dr, er, ar, br, cr, X[ 7],  9);
    JJJ(cr, dr, er, ar, br, X[ 0], 11);
    JJJ(br, cr, dr, er, ar, X[ 9], 13);
    JJJ(ar, br, cr, dr, er, X[ 2], 15);
    JJJ(er, ar, br, cr, dr, X[11], 15);
    JJJ(dr, er, ar, br, cr, X[ 4],  5);
    JJJ(cr, dr, er, ar, br, X[13],  7);
    JJJ(br, cr, dr, er, ar, X[ 6],  7);
    JJJ(ar, br, cr, dr, er, X[15],  8);
    JJJ(er, ar, br, cr, dr, X[ 8], 11);
    JJJ(dr, er, ar, br, cr, X[ 1], 14);
    JJJ(cr, dr, er, ar, br, X[10], 14);
    JJJ(br, cr, dr, er, ar, X[ 3], 12);
    JJJ(ar, br, cr, dr, er, X[12],  6);

    III(er, ar, br, cr, dr, X[ 6],  9);
    III(dr, er, ar, br, cr, X[11], 13);
    III(cr, dr, er, ar, br, X[ 3], 15);
    III(br, cr, dr, er, ar, X[ 7],  7);
    III(ar, br, cr, dr, er, X[ 0], 12);
    III(er, ar, br, cr, dr, X[13],  8);
    III(dr, er, ar, br, cr, X[ 5],  9);
    III(cr, dr, er, ar, br, X[10], 11);
    III(br, cr, dr, er, ar, X[14],  7);
    III(ar, br, cr, dr, er, X[15],  7);
    III(er, ar, br, cr, dr, X[ 8], 12);
    III(dr, er, ar, br, cr, X[12],  7);
    III(cr, dr, er, ar, br, X[ 4],  6);
    III(br, cr, dr, er, ar, X[ 9], 15);
    III(ar, br, cr, dr, er, X[ 1], 13);
    III(er, ar, br, cr, dr, X[ 2], 11);

    HHH(dr, er, ar, br, cr, X[15],  9);
    HHH(cr, dr, er, ar, br, X[ 5],  7);
    HHH(br, cr, dr, er, ar, X[ 1], 15);
    HHH(ar, br, cr, dr, er, X[ 3], 11);
    HHH(er, ar, br, cr, dr, X[ 7],  8);
    HHH(dr, er, ar, br, cr, X[14],  6);
    HHH(cr, dr, er, ar, br, X[ 6],  6);
    HHH(br, cr, dr, er, ar, X[ 9], 14);
    HHH(ar, br, cr, dr, er, X[11], 12);
    HHH(er, ar, br, cr, dr, X[ 8], 13);
    HHH(dr, er, ar, br, cr, X[12],  5);
    HHH(cr, dr, er, ar, br, X[ 2], 14);
    HHH(br, cr, dr, er, ar, X[10], 13);
    HHH(ar, br, cr, dr, er, X[ 0], 13);
    HHH(er, ar, br, cr, dr, X[ 4],  7);
    HHH(dr, er, ar, br, cr, X[13],  5);

    GGG(cr, dr, er, ar, br, X[ 8], 15);
    GGG(br, cr, dr, er, ar, X[ 6],  5);
    GGG(ar, br, cr, dr, er, X[ 4],  8);
    GGG(er, ar, br, cr, dr, X[ 1], 11);
    GGG(dr, er, ar, br, cr, X[ 3], 14);
    GGG(cr, dr, er, ar, br, X[11], 14);
    GGG(br, cr, dr, er, ar, X[15],  6);
    GGG(ar, br, cr, dr, er, X[ 0], 14);
    GGG(er, ar, br, cr, dr, X[ 5],  6);
    GGG(dr, er, ar, br, cr, X[12],  9);
    GGG(cr, dr, er, ar, br, X[ 2], 12);
    GGG(br, cr, dr, er, ar, X[13],  9);
    GGG(ar, br, cr, dr, er, X[ 9], 12);
    GGG(er, ar, br, cr, dr, X[ 7],  5);
    GGG(dr, er, ar, br, cr, X[10], 15);
    GGG(cr, dr, er, ar, br, X[14],  8);

    FFF(br, cr, dr, er, ar, X[12],  8);
    FFF(ar, br, cr, dr, er, X[15],  5);
    FFF(er, ar, br, cr, dr, X[10], 12);
    FFF(dr, er, ar, br, cr, X[ 4],  9);
    FFF(cr, dr, er, ar, br, X[ 1], 12);
    FFF(br, cr, dr, er, ar, X[ 5],  5);
    FFF(ar, br, cr, dr, er, X[ 8], 14);
    FFF(er, ar, br, cr, dr, X[ 7],  6);
    FFF(dr, er, ar, br, cr, X[ 6],  8);
    FFF(cr, dr, er, ar, br, X[ 2], 13);
    FFF(br, cr, dr, er, ar, X[13],  6);
    FFF(ar, br, cr, dr, er, X[14],  5);
    FFF(er, ar, br, cr, dr, X[ 0], 15);
    FFF(dr, er, ar, br, cr, X[ 3], 13);
    FFF(cr, dr, er, ar, br, X[ 9], 11);
    FFF(br, cr, dr, er, ar, X[11], 11);

    // Combine the two lines into the new state.
    dr += cl + state[1];
    // Each assignment reads a state word that the next one overwrites, so the order matters. The
    // new state[0] waits in dr, which no later sum reads, because state[4] still needs the old
    // state[0].
    state[1] = state[2] + dl + er;
    state[2] = state[3] + el + ar;
    state[3] = state[4] + al + br;
    state[4] = state[0] + bl + cr;
    state[0] = dr;
}

// Tops up the partial block first, then compresses whole blocks straight from data and keeps the
// tail. With 50 bytes buffered and 100 new ones, 14 complete the first block, 64 form a second and
// 22 stay in bbuffer.
extern "C" KX_EXPORT void Digest_RMD160_Update(RMD160_CTX *ctx, const unsigned char *data,
                                                      size_t nbytes) {
    uint32_t low = ctx->length[0];
    ctx->length[0] += (uint32_t)nbytes;
    // The low word has wrapped exactly when the sum is smaller than before: 0xfffffff0 + 0x20
    // gives 0x10, so 1 is carried. Widening to 64 bits keeps the shift by 32 defined where size_t
    // has only 32 bits.
    ctx->length[1] += (uint32_t)((uint64_t)nbytes >> 32) + (ctx->length[0] < low ? 1 : 0);

    // A total of exactly 64 falls through and is compressed at once, which keeps buflen at 63 or
    // less.
    if (ctx->buflen + nbytes < KX_RMD160_BLOCK_LENGTH) {
        std::memcpy(ctx->bbuffer + ctx->buflen, data, nbytes);
        ctx->buflen += (uint32_t)nbytes;
        return;
    }
    uint32_t block[16];
    // Between 1 and 64, and never more than nbytes, because the test above has ruled out shorter
    // input.
    size_t fill = KX_RMD160_BLOCK_LENGTH - ctx->buflen;
    std::memcpy(ctx->bbuffer + ctx->buflen, data, fill);
    load_block(block, ctx->bbuffer);
    Digest_RMD160_Transform(ctx->state, block);
    data += fill;
    nbytes -= fill;
    for (; nbytes >= KX_RMD160_BLOCK_LENGTH;
         data += KX_RMD160_BLOCK_LENGTH, nbytes -= KX_RMD160_BLOCK_LENGTH) {
        load_block(block, data);
        Digest_RMD160_Transform(ctx->state, block);
    }
    ctx->buflen = (uint32_t)nbytes;
    std::memcpy(ctx->bbuffer, data, nbytes);
}

// Uses up the context: the padding overwrites bbuffer and the state moves on, so a second call
// would give another result. Callers therefore run the init function before reuse, as base_finish
// does, or finish a clone, as instance_digest does.
extern "C" KX_EXPORT void Digest_RMD160_Finish(RMD160_CTX *ctx, unsigned char *out) {
    uint32_t block[16];
    // There is room for the marker byte because buflen is at most 63; at 63 the memset that
    // follows clears nothing.
    ctx->bbuffer[ctx->buflen] = 0x80;
    std::memset(ctx->bbuffer + ctx->buflen + 1, 0, KX_RMD160_BLOCK_LENGTH - ctx->buflen - 1);
    load_block(block, ctx->bbuffer);
    // The length takes bytes 56 to 63. With 55 data bytes the marker lands on byte 55 and
    // everything fits; with 56 it would occupy the first length byte.
    if (ctx->buflen > 55) {
        // No room left for the length: it goes into one more block.
        Digest_RMD160_Transform(ctx->state, block);
        // The marker went out with the previous block, so this one holds only zeros and the
        // length.
        std::memset(block, 0, sizeof block);
    }
    block[14] = ctx->length[0] << 3;
    // The length is stored in bits, low word first, so the byte count is multiplied by 8 across
    // both words. For 0x20000000 bytes, the low word becomes 0 and the three bits shifted out give
    // 1 here.
    block[15] = (ctx->length[0] >> 29) | (ctx->length[1] << 3);
    Digest_RMD160_Transform(ctx->state, block);
    if (out == nullptr) return;
    for (int i = 0; i < 5; i++, out += 4) {
        // Least significant byte first, the reverse of load_block: 0x67452301 is written as 01 23
        // 45 67.
        out[0] = (unsigned char)ctx->state[i];
        out[1] = (unsigned char)(ctx->state[i] >> 8);
        out[2] = (unsigned char)(ctx->state[i] >> 16);
        out[3] = (unsigned char)(ctx->state[i] >> 24);
    }
}
