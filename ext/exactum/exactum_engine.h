// The decimal engine: arbitrary-precision decimal floating point in words of
// nine decimal digits, with the per-thread exception mode, rounding mode and
// precision limit that steer it.  Functions work on records only; results go
// into records the caller supplies.
#ifndef KESTRIN_EXT_EXACTUM_ENGINE_H
#define KESTRIN_EXT_EXACTUM_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "kestrin.h"

// value = sign × 0.frac[0] frac[1] … frac[Prec−1] × 10**(9 × exponent), each
// word written with nine digits.
struct Real {
    VALUE obj;        // the Exactum wrapping the record, 0 for work records
    size_t MaxPrec;   // words allocated in frac
    size_t Prec;      // words in use, 1 to MaxPrec
    int32_t exponent; // in words
    int16_t sign;     // VP_SIGN_*
    int16_t flag;
    uint32_t frac[];  // base 10**9, most significant first
};

constexpr uint32_t BASE = 1000000000u;
constexpr uint32_t BASE1 = BASE / 10;  // isolates a word's leading digit
constexpr int BASE_FIG = 9;
constexpr int DBLE_FIG = 16;
constexpr int64_t MAX_DECIMAL_EXPONENT = INT32_MAX;  // 9 × word exponent stays a 32-bit value
constexpr int64_t MIN_DECIMAL_EXPONENT = INT32_MIN;

enum : int16_t {
    VP_SIGN_NaN = 0,
    VP_SIGN_POSITIVE_ZERO = 1,
    VP_SIGN_NEGATIVE_ZERO = -1,
    VP_SIGN_POSITIVE_FINITE = 2,
    VP_SIGN_NEGATIVE_FINITE = -2,
    VP_SIGN_POSITIVE_INFINITE = 3,
    VP_SIGN_NEGATIVE_INFINITE = -3,
};

enum : unsigned short {
    VP_EXCEPTION_INFINITY = 0x01,
    VP_EXCEPTION_OVERFLOW = 0x01,
    VP_EXCEPTION_NaN = 0x02,
    VP_EXCEPTION_UNDERFLOW = 0x04,
    VP_EXCEPTION_ZERODIVIDE = 0x10,
    VP_EXCEPTION_OP = 0x20,
    VP_EXCEPTION_MEMORY = 0x40,
    VP_EXCEPTION_ALL = 0xff,
};

enum : unsigned short {
    VP_ROUND_UP = 1,
    VP_ROUND_DOWN = 2,
    VP_ROUND_HALF_UP = 3,
    VP_ROUND_HALF_DOWN = 4,
    VP_ROUND_CEIL = 5,
    VP_ROUND_FLOOR = 6,
    VP_ROUND_HALF_EVEN = 7,
    VP_ROUND_MODE = 256,  // the selector of Exactum.mode, not a mode
};

enum VpOperation { OP_ADD = 1, OP_SUB = 2, OP_MULT = 3, OP_DIV = 4 };

// Sign and special-value tests and setters.
inline bool VpIsNaN(const Real *a) { return a->sign == VP_SIGN_NaN; }
inline bool VpIsPosInf(const Real *a) { return a->sign == VP_SIGN_POSITIVE_INFINITE; }
inline bool VpIsNegInf(const Real *a) { return a->sign == VP_SIGN_NEGATIVE_INFINITE; }
inline bool VpIsInf(const Real *a) { return VpIsPosInf(a) || VpIsNegInf(a); }
inline bool VpIsPosZero(const Real *a) { return a->sign == VP_SIGN_POSITIVE_ZERO; }
inline bool VpIsNegZero(const Real *a) { return a->sign == VP_SIGN_NEGATIVE_ZERO; }
inline bool VpIsZero(const Real *a) { return VpIsPosZero(a) || VpIsNegZero(a); }
inline bool VpIsDef(const Real *a) { return !VpIsNaN(a) && !VpIsInf(a); }
inline bool VpHasVal(const Real *a) { return a->frac[0] != 0; }
inline bool VpIsOne(const Real *a) { return a->Prec == 1 && a->frac[0] == 1 && a->exponent == 1; }
inline int VpGetSign(const Real *a) { return a->sign > 0 ? 1 : -1; }  // −0 and NaN count as −1
inline void VpSetSpecial(Real *a, int16_t sign) { a->frac[0] = 0, a->Prec = 1, a->sign = sign; }
inline void VpSetNaN(Real *a) { VpSetSpecial(a, VP_SIGN_NaN); }
inline void VpSetZero(Real *a, int s) { VpSetSpecial(a, s > 0 ? VP_SIGN_POSITIVE_ZERO : VP_SIGN_NEGATIVE_ZERO); }
inline void VpSetInf(Real *a, int s) { VpSetSpecial(a, s > 0 ? VP_SIGN_POSITIVE_INFINITE : VP_SIGN_NEGATIVE_INFINITE); }
inline void VpSetSign(Real *a, int s) { a->sign = s > 0 ? VP_SIGN_POSITIVE_FINITE : VP_SIGN_NEGATIVE_FINITE; }
inline void VpSetOne(Real *a) { a->frac[0] = 1, a->Prec = 1, a->exponent = 1, a->sign = VP_SIGN_POSITIVE_FINITE; }

// Memory, settings, reports and construction.
size_t VpRecordSize(size_t words);  // bytes of a record of that capacity; saturates instead of wrapping
void *VpMemAlloc(size_t bytes);
void *VpMemRealloc(void *ptr, size_t bytes);
void VpFree(Real *pv);
unsigned short VpGetException();
void VpSetException(unsigned short mode);
unsigned short VpGetRoundMode();
int VpIsRoundMode(unsigned short mode);
unsigned short VpSetRoundMode(unsigned short mode);
size_t VpGetPrecLimit();
size_t VpSetPrecLimit(size_t limit);

// For its lifetime, the settings above are read from the thread's variables
// once, when the outermost scope starts, and what the setters change is
// written back when it ends.  Only for work that runs no interpreter code
// (no coercion, no callbacks), which could read the variables meanwhile.
struct VpSettings {
    unsigned short exception_mode, round_mode;
    size_t prec_limit;
};
class SettingsScope {
public:
    SettingsScope();
    ~SettingsScope();
    SettingsScope(const SettingsScope &) = delete;
    SettingsScope &operator=(const SettingsScope &) = delete;

private:
    VpSettings own_, entered_;
    VpSettings *outer_;
};
int VpException(unsigned short code, const char *message, int always);
Real *VpAlloc(size_t digits, const char *text);
int VpIsDefOP(Real *c, const Real *a, const Real *b, VpOperation op);
size_t VpNumOfChars(const Real *vp, const char *format);
size_t VpInit(uint32_t base);
Real *VpOne();
Real *VpPt5();
uint32_t decimal_base_value();
int decimal_component_figures();
int decimal_double_figures();
double VpGetDoubleNaN();
double VpGetDoublePosInf();
double VpGetDoubleNegInf();
double VpGetDoubleNegZero();

// Addition, subtraction, normal form and comparison.
int AddExponent(Real *a, int64_t n);
int VpNmlz(Real *a);
// c = isw * a for isw 1 or -1, rounded to c's precision in the current mode.
// isw 10 copies a's sign and as many digits as c holds without rounding: the
// rounding functions pass it so that their own mode and digit count decide,
// not the mode in force, which would round the copy a second time.  Returns
// the digits held (0 for NaN and the infinities, 1 for zero).
size_t VpAsgn(Real *c, const Real *a, int isw);
constexpr int VP_ASSIGN_NO_ROUND = 10;
size_t VpAddSub(Real *c, const Real *a, const Real *b, int operation);
int VpComp(const Real *a, const Real *b);

// Multiplication and division.
size_t VpMult(Real *c, const Real *a, const Real *b);
size_t VpDivd(Real *c, Real *r, const Real *a, const Real *b);

// Square root and integer powers.
int VpSqrt(Real *y, const Real *x);
int VpPower(Real *y, const Real *x, int64_t n);

// Rounding.
int VpMidRound(Real *y, unsigned short mode, ptrdiff_t nf);
int VpLeftRound(Real *y, unsigned short mode, ptrdiff_t nf);
int VpActiveRound(Real *y, const Real *x, unsigned short mode, ptrdiff_t nf);
int VpLimitRound(Real *c, size_t ixDigit);
void VpInternalRound(Real *c, size_t ixDigit, uint32_t vPrev, uint64_t v);
int VpRdup(Real *m, size_t ind_m);
void VpFrac(Real *y, const Real *x);

// Text and double conversions.
int VpCtoV(Real *a, const char *int_chr, size_t ni, const char *frac, size_t nf, const char *exp_chr, size_t ne);
ptrdiff_t VpExponent10(const Real *a);
void VpSzMantissa(const Real *a, char *buf);
int VpToSpecialString(const Real *a, char *buf, int fPlus);
void VpToString(const Real *a, char *buf, size_t group, int fPlus);
void VpToFString(const Real *a, char *buf, size_t group, int fPlus);
void VpFormatSt(char *text, size_t group);
int VpVtoD(double *d, ptrdiff_t *e, const Real *m);
void VpDtoV(Real *m, double d);

// Frees a work record when the scope ends, also when a report raises.
struct RealHolder {
    Real *p;
    explicit RealHolder(Real *r) : p(r) {}
    RealHolder(const RealHolder &) = delete;
    RealHolder &operator=(const RealHolder &) = delete;
    ~RealHolder() { VpFree(p); }
    Real *release() { Real *r = p; p = nullptr; return r; }
    void reset(Real *r) { VpFree(p); p = r; }
    Real *operator->() const { return p; }
    operator Real *() const { return p; }
};

#endif
