// Interned names.  Operator names get small fixed IDs (a single character
// its own code, the others from 128 up); every other name gets a serial
// number shifted left by three with its kind in the low bits.  The first
// name interned is "_", so that it always has the ID 1440.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "internal.h"

namespace {

constexpr ID kFirstSerial = 180;

struct OperatorName {
    ID id;
    const char *name;
};
constexpr OperatorName kOperators[] = {
    {128, "+@"},  {129, "-@"},  {130, "**"}, {131, "<=>"}, {132, "=="},  {133, "==="},
    {134, "!="},  {135, ">="},  {136, "<="}, {137, "&&"},  {138, "||"},  {139, "=~"},
    {140, "!~"},  {141, ".."},  {142, "..."}, {143, "[]"}, {144, "[]="}, {145, "<<"},
    {146, ">>"},  {147, "::"},  {148, "->"},
};
constexpr const char kSingleOperators[] = "+-*/%<>!~&|^";

// Each name is kept once: its bytes (with a NUL after them) in blocks that
// never move, so the pointers kx_id2name hands out stay good, and its
// pointer and length in serial_names, by serial number.  Names are short:
// a block holds hundreds, so start-up's thousand names cost a few blocks,
// not an allocation each.  An open-addressed table of (hash, ID) finds a
// name's ID from its text; the operator names, which have fixed IDs, are
// found apart from it.
struct NameText {
    const char *ptr;
    size_t len;
    std::string_view view() const { return {ptr, len}; }
};
constexpr size_t kNameBlockBytes = 16 << 10;
// Room for the names the host defines at start-up before the first growth.
constexpr size_t kNamesAtStart = 2048;

std::vector<NameText> &serial_names() {
    static auto *names = [] {
        auto *v = new std::vector<NameText>();
        v->reserve(kNamesAtStart);
        return v;
    }();
    return *names;
}

struct NameBlocks {
    char *next = nullptr;
    size_t left = 0;
};
NameBlocks name_blocks;

// A lasting copy of s, NUL-terminated.
const char *keep_text(std::string_view s) {
    size_t need = s.size() + 1;
    char *kept;
    if (need >= kNameBlockBytes) {  // a long name gets a block of its own
        kept = static_cast<char *>(std::malloc(need));
        if (!kept) throw std::bad_alloc();
    } else {
        if (need > name_blocks.left) {
            name_blocks.next = static_cast<char *>(std::malloc(kNameBlockBytes));
            if (!name_blocks.next) throw std::bad_alloc();
            name_blocks.left = kNameBlockBytes;
        }
        kept = name_blocks.next;
        name_blocks.next += need;
        name_blocks.left -= need;
    }
    std::memcpy(kept, s.data(), s.size());
    kept[s.size()] = '\0';
    return kept;
}

// Eight bytes a slot, so that start-up's table spans few pages: a name's
// ID fits 32 bits (a serial needs 29, more names than memory could hold).
struct NameSlot {
    uint32_t hash;
    uint32_t id;  // 0: empty
};
struct NameTable {
    NameSlot *slots = nullptr;
    size_t mask = 0;
    size_t count = 0;
};
NameTable names_by_text;

uint32_t name_hash(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

std::string_view serial_name(ID id) { return serial_names()[(id >> KX_ID_SCOPE_SHIFT) - kFirstSerial].view(); }

void place(NameTable &t, uint32_t hash, uint32_t id) {
    size_t i = hash & t.mask;
    while (t.slots[i].id) i = (i + 1) & t.mask;
    t.slots[i] = {hash, id};
    ++t.count;
}

// Room for a table at most half full.
void grow(NameTable &t) {
    NameTable bigger;
    size_t capacity = t.slots ? (t.mask + 1) * 2 : 2 * kNamesAtStart;
    bigger.slots = static_cast<NameSlot *>(std::calloc(capacity, sizeof(NameSlot)));
    if (!bigger.slots) throw std::bad_alloc();
    bigger.mask = capacity - 1;
    for (size_t i = 0; t.slots && i <= t.mask; ++i)
        if (t.slots[i].id) place(bigger, t.slots[i].hash, t.slots[i].id);
    std::free(t.slots);
    t = bigger;
}

// The fixed ID of an operator name, or 0.
ID operator_id(std::string_view s) {
    if (s.size() == 1 && s[0] && std::strchr(kSingleOperators, s[0])) return (ID)(unsigned char)s[0];
    for (auto &op : kOperators)
        if (s == op.name) return op.id;
    return 0;
}

bool ident_start(unsigned char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

bool all_ident(std::string_view s, size_t from, size_t to) {
    if (from >= to || !ident_start((unsigned char)s[from])) return false;
    for (size_t i = from; i < to; ++i)
        if (!ident_char((unsigned char)s[i])) return false;
    return true;
}

ID kind_of_name(std::string_view s) {
    size_t n = s.size();
    if (n > 2 && s[0] == '@' && s[1] == '@' && all_ident(s, 2, n)) return KX_ID_CLASS;
    if (n > 1 && s[0] == '@' && all_ident(s, 1, n)) return KX_ID_INSTANCE;
    if (n > 1 && s[0] == '$') return KX_ID_GLOBAL;
    if (n > 1 && s[n - 1] == '=' && all_ident(s, 0, n - 1)) return KX_ID_ATTRSET;
    if (!all_ident(s, 0, n)) return KX_ID_JUNK;
    return (s[0] >= 'A' && s[0] <= 'Z') ? KX_ID_CONST : KX_ID_LOCAL;
}

ID intern(std::string_view s) {
    // Operator names start with neither a letter, an underscore, @ nor $.
    if (!s.empty() && s.size() <= 3 && !ident_start((unsigned char)s[0]) && s[0] != '@' && s[0] != '$')
        if (ID op = operator_id(s)) return op;
    NameTable &t = names_by_text;
    if (2 * (t.count + 1) > t.mask + 1) grow(t);
    uint32_t hash = name_hash(s);
    size_t i = hash & t.mask;
    for (; t.slots[i].id; i = (i + 1) & t.mask)
        if (t.slots[i].hash == hash && serial_name(t.slots[i].id) == s) return t.slots[i].id;
    auto &names = serial_names();
    ID serial = kFirstSerial + names.size();
    if (serial >> (32 - KX_ID_SCOPE_SHIFT)) throw std::bad_alloc();
    names.push_back({keep_text(s), s.size()});
    ID id = (serial << KX_ID_SCOPE_SHIFT) | kind_of_name(s);
    t.slots[i] = {hash, static_cast<uint32_t>(id)};
    ++t.count;
    return id;
}

}  // namespace

namespace kx {

void init_symbols() { intern("_"); }

}  // namespace kx

extern "C" {

ID kx_intern2(const char *name, long len) { return intern(std::string_view(name, (size_t)len)); }
ID kx_intern(const char *name) { return intern(std::string_view(name)); }
ID kx_intern_str(VALUE str) { return intern(std::string_view(KSTRING_PTR(str), (size_t)KSTRING_LEN(str))); }

// The name of id with its length (names may hold NUL bytes), or null.
static const NameText *id_name(ID id) {
    ID serial = id >> KX_ID_SCOPE_SHIFT;
    auto &names = serial_names();
    if (id <= KX_ID_LAST_OPERATOR || serial < kFirstSerial || serial - kFirstSerial >= names.size()) return nullptr;
    return &names[serial - kFirstSerial];
}

const char *kx_id2name(ID id) {
    if (id <= KX_ID_LAST_OPERATOR) {
        static char singles[128][2];
        if (id < 128 && std::strchr(kSingleOperators, (int)id) && id != 0) {
            singles[id][0] = (char)id;
            return singles[id];
        }
        for (auto &op : kOperators)
            if (op.id == id) return op.name;
        return nullptr;
    }
    const NameText *name = id_name(id);
    return name ? name->ptr : nullptr;
}

VALUE kx_id2str(ID id) {
    if (const NameText *name = id_name(id)) return kx_usascii_str_new(name->ptr, (long)name->len);
    const char *name = kx_id2name(id);
    return name ? kx_usascii_str_new_cstr(name) : Qnil;
}
VALUE kx_id2sym(ID id) { return ID2SYM(id); }
ID kx_sym2id(VALUE sym) { return SYM2ID(sym); }

ID kx_to_id(VALUE name) {
    if (SYMBOL_P(name)) return SYM2ID(name);
    VALUE str = kx_check_string_type(name);
    if (NIL_P(str)) kx_raise(kx_eTypeError, "%+li is not a symbol", name);
    return kx_intern_str(str);
}

VALUE kx_sym_to_s(VALUE sym) {
    KX_API_CHECK(sym, T_SYMBOL);
    return kx_id2str(SYM2ID(sym));
}
int kx_is_const_id(ID id) { return id > KX_ID_LAST_OPERATOR && (id & KX_ID_SCOPE_MASK) == KX_ID_CONST; }
int kx_is_instance_id(ID id) { return id > KX_ID_LAST_OPERATOR && (id & KX_ID_SCOPE_MASK) == KX_ID_INSTANCE; }
int kx_is_local_id(ID id) { return id > KX_ID_LAST_OPERATOR && (id & KX_ID_SCOPE_MASK) == KX_ID_LOCAL; }

}  // extern "C"
