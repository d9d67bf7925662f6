// The encoding registry: the declarations of enc/charsetlist, names resolved
// without regard to case, replicas, dummies, forward references, and the
// Encoding class and String methods seen through a test encoding.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include "kx_test.h"
#include "registry_call_log.h"

namespace {

// The declaration calls as the system's encoding list gives them, one a line.
std::vector<std::string> expected_calls() {
    // The path starts at a source directory fixed when the test is built, so the list is found
    // from whatever directory the test runs in. A file that cannot be opened yields no lines and
    // hence an empty vector, not an error; the count of 169 checked in the first test turns that
    // into a failure.
    std::ifstream in(KESTRIN_SOURCE_DIR "/tests/enc/registry_charsetlist_calls.txt");
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) calls.push_back(line);
    return calls;
}

// Splits at single spaces: "alias CP437 IBM437" gives three words. Two spaces in a row would give
// an empty word between them, while a trailing space adds nothing, since the loop stops once pos
// reaches the end. An empty line gives no words at all, so callers may read w[0] because
// expected_calls drops empty lines.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t sp = line.find(' ', pos);
        // The last word has no space after it. Taking the end of the line instead makes the length
        // right and sets pos past the end, which stops the loop.
        if (sp == std::string::npos) sp = line.size();
        out.push_back(line.substr(pos, sp - pos));
        pos = sp + 1;
    }
    return out;
}

// recv.method(String of arg), the argument kept on the stack for the
// collector while the call runs.
VALUE call_str(VALUE recv, const char *method, const std::string &arg) {
    volatile VALUE held = kxt::str(arg);
    VALUE result = kxt::call(recv, method, {held});
    KB_GC_GUARD(held);
    return result;
}

// Tests call this before they rely on declared names. It returns void because ASSERT_NE leaves by
// a plain return; a failure is recorded but ends this helper alone, and the calling test goes on.
void load_charsetlist() {
    ASSERT_NE(kx_enc_find("BINARY"), nullptr);  // an alias: read from the list
}

TEST(EncodingRegistry, CharsetlistMakesExactlyTheListedCalls) {
    registry_test::CallLog log;
    // kx_require gives Qfalse when the feature has already been loaded in this process, and then
    // makes no calls. Running the entry point by hand makes the declarations again, so they reach
    // the log whatever ran earlier. The log has to exist before either route is taken.
    if (kx_require("enc/charsetlist") == Qfalse) kx_call_feature_entry("enc/charsetlist", "Init_charsetlist");
    std::vector<std::string> expected = expected_calls();
    // A fixed count catches a missing or shortened list file before the comparison. The comparison
    // itself is of whole vectors, so order and repeated calls matter as well as content.
    ASSERT_EQ(expected.size(), 169u);
    EXPECT_EQ(log.calls(), expected);
}

// One name to look up and what its encoding must report. The canonical field is the spelling
// kx_enc_name gives back, which may differ from the looked-up name in case or altogether: "646"
// comes back as "US-ASCII".
struct Resolution {
    const char *name;
    const char *canonical;
    bool dummy;
    bool unicode;
};

// Names whose definitions need no encoding module.
const Resolution builtin_resolutions[] = {
    {"ASCII-8BIT", "ASCII-8BIT", false, false},   {"binary", "ASCII-8BIT", false, false},
    {"US-ASCII", "US-ASCII", false, false},       {"ascii", "US-ASCII", false, false},
    {"ANSI_X3.4-1968", "US-ASCII", false, false}, {"646", "US-ASCII", false, false},
    {"utf-8", "UTF-8", false, true},              {"CP65001", "UTF-8", false, true},
    {"IBM437", "IBM437", false, false},           {"cp437", "IBM437", false, false},
    {"IBM850", "CP850", false, false},            {"CP852", "CP852", false, false},
    {"cp855", "CP855", false, false},             {"CP1258", "Windows-1258", false, false},
    {"MACROMAN", "macRoman", false, false},       {"GB1988", "GB1988", false, false},
    {"UTF8-MAC", "UTF8-MAC", false, true},        {"utf-8-hfs", "UTF8-MAC", false, true},
    {"UTF8-DoCoMo", "UTF8-DoCoMo", false, true},  {"UTF8-SoftBank", "UTF8-SoftBank", false, true},
    {"UTF-16", "UTF-16", true, true},             {"utf-32", "UTF-32", true, true},
    {"UTF-7", "UTF-7", true, false},              {"CP65000", "UTF-7", true, false},
    {"ISO-2022-JP", "ISO-2022-JP", true, false},  {"ISO2022-JP", "ISO-2022-JP", true, false},
    {"ISO-2022-JP-2", "ISO-2022-JP-2", true, false}, {"ISO2022-JP2", "ISO-2022-JP-2", true, false},
    {"CP50220", "CP50220", true, false},          {"CP50221", "CP50221", true, false},
    {"ISO-2022-JP-KDDI", "ISO-2022-JP-KDDI", true, false},
    {"ISO-8859-8", "ISO-8859-8", false, false},   {"iso8859-8", "ISO-8859-8", false, false},
    {"Windows-1255", "Windows-1255", false, false}, {"CP1255", "Windows-1255", false, false},
    {"ISO-8859-10", "ISO-8859-10", false, false}, {"ISO8859-10", "ISO-8859-10", false, false},
};

TEST(EncodingRegistry, NamesResolveWithoutRegardToCase) {
    load_charsetlist();
    for (const Resolution &r : builtin_resolutions) {
        kx_encoding *enc = kx_enc_find(r.name);
        ASSERT_NE(enc, nullptr) << r.name;
        EXPECT_STREQ(kx_enc_name(enc), r.canonical) << r.name;
        // An alias has no index of its own but shares its target's. The line after it goes the
        // other way, from index to record, and must arrive at the very same pointer that the
        // lookup by name gave.
        EXPECT_EQ(kx_enc_find_index(r.name), kx_enc_find_index(r.canonical)) << r.name;
        EXPECT_EQ(kx_enc_from_index(kx_enc_find_index(r.name)), enc) << r.name;
        EXPECT_EQ(kx_enc_dummy_p(enc) != 0, r.dummy) << r.name;
        EXPECT_EQ((enc->flags & ONIGENC_FLAG_UNICODE) != 0, r.unicode) << r.name;
        // For the rows of this table a dummy is exactly an encoding that is not ASCII compatible,
        // so one field serves both checks. A new row that breaks this pairing would need a field
        // of its own.
        EXPECT_EQ(kx_enc_asciicompat(enc) != 0, !r.dummy) << r.name;
    }
}

// Compares three of the function pointers and both length limits. Name and index are left out on
// purpose: a replica has its own, so comparing them would make a correct copy look different.
bool same_structure(const kx_encoding *a, const kx_encoding *b) {
    return a->precise_mbc_enc_len == b->precise_mbc_enc_len && a->mbc_to_code == b->mbc_to_code &&
           a->code_to_mbc == b->code_to_mbc && a->max_enc_len == b->max_enc_len &&
           a->min_enc_len == b->min_enc_len;
}

TEST(EncodingRegistry, ReplicasCopyTheDefinitionUnderTheirOwnIndex) {
    load_charsetlist();
    // CP852 replicates IBM852, itself a replica of ASCII-8BIT.
    const char *chains[][2] = {{"CP852", "IBM852"}, {"IBM852", "ASCII-8BIT"}, {"UTF8-MAC", "UTF-8"},
                               {"ISO-2022-JP-2", "ISO-2022-JP"}, {"Windows-1255", "ISO-8859-8"}};
    // Collects the replicas' indexes. The set drops duplicates, so its size reaches five, the
    // number of chains, if no two replicas share an index.
    std::set<int> indexes;
    for (auto &[name, target] : chains) {
        kx_encoding *enc = kx_enc_find(name), *base = kx_enc_find(target);
        ASSERT_TRUE(enc && base) << name;
        EXPECT_NE(enc, base) << name;
        EXPECT_TRUE(same_structure(enc, base)) << name;
        EXPECT_EQ(enc->kestrin_encoding_index, kx_enc_find_index(name)) << name;
        EXPECT_EQ(base->kestrin_encoding_index, kx_enc_find_index(target)) << name;
        indexes.insert(enc->kestrin_encoding_index);
    }
    EXPECT_EQ(indexes.size(), std::size(chains));
}

TEST(EncodingRegistry, UnknownNames) {
    load_charsetlist();
    // The near misses show that matching ignores case and nothing else: the space after "UTF-8 "
    // is not trimmed, and the empty name is simply unknown.
    for (const char *name : {"nope", "", "UTF-8 ", "ISO-8859-99"}) {
        EXPECT_EQ(kx_enc_find(name), nullptr) << name;
        EXPECT_EQ(kx_enc_find_index(name), -1) << name;
        EXPECT_RAISES(call_str(kxt::cls("Encoding"), "find", name), "ArgumentError",
                      std::string("unknown encoding name - ") + name);
    }
    // Declared, but no module defines it: unknown however often asked.
    kx_charsetlist_declare("X-No-Such-Module");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(kx_enc_find("x-no-such-module"), nullptr);
        // The message repeats the name as the caller spelled it. The lookup above uses lower case,
        // so the two checks together also show that the failure does not depend on spelling.
        EXPECT_RAISES(call_str(kxt::cls("Encoding"), "find", "X-No-Such-Module"), "ArgumentError",
                      "unknown encoding name - X-No-Such-Module");
    }
    // -1 is what kx_enc_find_index returns for an unknown name, so its result can be handed on
    // without a check and comes out as null. An index past the end of the table gives null in the
    // same way.
    EXPECT_EQ(kx_enc_from_index(-1), nullptr);
    EXPECT_EQ(kx_enc_from_index(100000), nullptr);
}

// A record for the forward-reference and second-name tests: one byte a
// character.
int one_byte(const OnigUChar *, const OnigUChar *, const OnigEncodingType *) { return 1; }
// The initialisers are positional and follow the order of the struct's fields: length function,
// name, greatest and least length, then the remaining functions. Those are null, so tests may look
// this record up but must not decode or fold text through it. It is static and not const because
// the registry hands out its address and writes the index into it.
OnigEncodingType test_gb2312 = {one_byte, "GB2312", 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr,  nullptr,  nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};

TEST(EncodingRegistry, ForwardReferencesResolveWhenTheTargetRegisters) {
    // The list has to come first: it names GB2312 as the target of EUC-CN and GB12345 before a
    // record for it is registered here, which is what makes these forward references.
    load_charsetlist();
    int index = kx_enc_register("GB2312", &test_gb2312);
    // The record itself goes into the registry, not a copy, so the index appears in the static
    // object and both aliases below resolve to its address.
    EXPECT_EQ(test_gb2312.kestrin_encoding_index, index);
    EXPECT_EQ(kx_enc_find("EUC-CN"), &test_gb2312);
    EXPECT_EQ(kx_enc_find("euccn"), &test_gb2312);
    kx_encoding *replica = kx_enc_find("GB12345");
    ASSERT_NE(replica, nullptr);
    EXPECT_STREQ(kx_enc_name(replica), "GB12345");
    // GB12345 is a replica and not an alias: a separate record with its own name and index, which
    // shares the length function of the registered record.
    EXPECT_EQ(replica->precise_mbc_enc_len, &one_byte);
    EXPECT_NE(replica->kestrin_encoding_index, index);
}

// A declaration that gives a source: none needed, or another module's entry
// point.  The first source a name gets stays; a name only named ahead by an
// alias takes the source its declaration gives.
TEST(EncodingRegistry, DeclarationsWithASourceOfTheirOwn) {
    load_charsetlist();
    // The alias comes before any declaration of X-Ahead, so at this point the name is known but
    // has no source. The next call supplies one; reversing the two would no longer test a name
    // mentioned ahead.
    kx_charsetlist_alias("X-Ahead-Alias", "X-Ahead");
    kx_charsetlist_declare_single_byte("X-Ahead");
    kx_charsetlist_declare_single_byte("X-Single-Byte");
    // Here a source that cannot work is offered to names that already have one. If the later
    // source replaced the earlier, the lookups of X-Single-Byte and ISO-8859-8 below would fail.
    kx_charsetlist_declare_in("X-Single-Byte", "enc/no_such_module", "Init_nothing");
    kx_charsetlist_declare_in("ISO-8859-8", "enc/no_such_module", "Init_nothing");
    kx_charsetlist_declare_single_byte("UTF-8");
    // The counterpart of the names above: this unusable module is its first and sole source, so
    // the lookup must fail. That shows the other names succeed through the source they got first
    // and not because the module happens to load.
    kx_charsetlist_declare_in("X-Elsewhere", "enc/no_such_module", "Init_nothing");
    const struct {
        const char *name, *canonical;
    } defined[] = {{"x-ahead-alias", "X-Ahead"}, {"X-Single-Byte", "X-Single-Byte"}, {"iso-8859-8", "ISO-8859-8"}};
    for (const auto &d : defined) {
        kx_encoding *enc = kx_enc_find(d.name);
        ASSERT_NE(enc, nullptr) << d.name;
        EXPECT_STREQ(kx_enc_name(enc), d.canonical);
        // A name declared single-byte behaves like ASCII-8BIT but must be a record of its own.
        // Were it the same pointer, it could not carry a different name and index.
        EXPECT_TRUE(same_structure(enc, kx_ascii8bit_encoding())) << d.name;
        EXPECT_NE(enc, kx_ascii8bit_encoding()) << d.name;
        EXPECT_FALSE(kx_enc_dummy_p(enc)) << d.name;
    }
    EXPECT_EQ(kx_enc_find("UTF-8"), kx_utf8_encoding());
    EXPECT_EQ(kx_enc_find("X-Elsewhere"), nullptr) << "its module cannot be loaded";
    EXPECT_RAISES(call_str(kxt::cls("Encoding"), "find", "X-Elsewhere"), "ArgumentError",
                  "unknown encoding name - X-Elsewhere");
}

TEST(EncodingRegistry, ARecordUnderASecondNameIsCopied) {
    kx_encoding *utf8 = kx_utf8_encoding();
    // UTF-8's record already sits in the registry at its fixed index. Registering it again must
    // not write the new name or index into that shared record, or lookups of UTF-8 would report
    // X-Second-Name; the checks below cover both the untouched original and the copy.
    int index = kx_enc_register("X-Second-Name", utf8);
    EXPECT_NE(index, KX_ENCINDEX_UTF_8);
    EXPECT_EQ(utf8->kestrin_encoding_index, KX_ENCINDEX_UTF_8);
    kx_encoding *copy = kx_enc_find("x-second-name");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, utf8);
    EXPECT_STREQ(kx_enc_name(copy), "X-Second-Name");
    EXPECT_EQ(copy->kestrin_encoding_index, index);
    EXPECT_TRUE(same_structure(copy, utf8));
}

std::string feature_path(const std::string &feature) { return std::string(KESTRIN_EXT_DIR) + "/" + feature + ".so"; }

// Turns an encoding name into the file of its module: hyphens become underscores and letters lower
// case, so "ISO-8859-1" gives enc/iso_8859_1.so under the extension directory. The cast to
// unsigned char is needed because tolower is undefined for negative values other than EOF.
std::string module_path(const std::string &name) {
    std::string file = name;
    for (char &c : file) c = c == '-' ? '_' : (char)std::tolower((unsigned char)c);
    return feature_path("enc/" + file);
}

// Any failure of stat counts as absent, not just a missing file, and a directory of that name
// would count as present.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Every name of the list resolves whose definition can be had: built in, or
// from a module present in this build (its own, or the one its declaration
// names; GB2312 in enc/gb2312, which registers EUC-KR's record).
TEST(EncodingRegistry, EveryListedNameResolvesWhenItsDefinitionExists) {
    std::map<std::string, std::string> target;  // alias or replica -> what it names
    std::map<std::string, std::string> module;  // declared name -> the module file defining it
    std::set<std::string> names, dummies, aliases;
    // Seeded with encodings that need no module file; names declared single-byte are added below.
    // This set is consulted before the file check, so a missing file does not rule these names
    // out.
    std::set<std::string> builtin = {"ASCII-8BIT", "UTF-8", "US-ASCII"};
    for (const std::string &line : expected_calls()) {
        std::vector<std::string> w = words(line);
        // rfind with position 0 is a prefix test, so this one condition takes in "declare",
        // "declare_in" and "declare_single_byte". Lines starting with "base" or "unicode" add no
        // name here.
        if (w[0].rfind("declare", 0) == 0 || w[0] == "dummy") names.insert(w[1]);
        if (w[0] == "declare") module[w[1]] = module_path(w[1]);
        if (w[0] == "declare_in") module[w[1]] = feature_path(w[2]);
        if (w[0] == "declare_single_byte") builtin.insert(w[1]);
        if (w[0] == "dummy") dummies.insert(w[1]);
        if (w[0] == "alias") aliases.insert(w[1]);
        if (w[0] == "alias" || w[0] == "replicate") {
            names.insert(w[1]);
            target[w[1]] = w[2];
        }
    }
    int checked = 0;
    for (const std::string &name : names) {
        // Follows aliases and replicas to the name whose definition is really needed: CP852 leads
        // to IBM852 and then to ASCII-8BIT. The walk ends at a name that has no target, so it
        // relies on the list holding no cycle.
        std::string root = name;
        while (target.count(root)) root = target[root];
        // Dummies and built-in names need no file. For the rest the declared module decides, and a
        // root that is merely mentioned as a target, with no declaration, falls back to the file
        // its own name would have.
        bool definable = builtin.count(root) || dummies.count(root) ||
                         exists(module.count(root) ? module[root] : module_path(root));
        if (root == "GB2312") definable = definable && exists(module_path("EUC-KR"));  // its record
        // A build may lack some modules, so names that depend on them are skipped. The lower bound
        // on checked after the loop keeps the test from passing when nearly everything was
        // skipped.
        if (!definable) continue;
        ++checked;
        kx_encoding *enc = kx_enc_find(name.c_str());
        ASSERT_NE(enc, nullptr) << name;
        // Being a dummy is inherited from the root: ISO-2022-JP-2 is not in dummies itself, but it
        // replicates ISO-2022-JP, which is.
        EXPECT_EQ(kx_enc_dummy_p(enc) != 0, dummies.count(root) == 1) << name;
        // This walk passes through aliases and stops at a replica, unlike the one for root. For
        // utf-8-hfs it ends at UTF8-MAC, which is the expected name, while root runs on to UTF-8.
        std::string canonical = name;  // an alias names its target; a replica is an encoding of its own
        while (aliases.count(canonical)) canonical = target[canonical];
        EXPECT_EQ(kx_enc_name(enc), canonical) << name;
    }
    EXPECT_GE(checked, 60);
    // Bases are kept for the encodings that have one.
    for (const std::string &line : expected_calls()) {
        std::vector<std::string> w = words(line);
        // Lines whose base has no module file are passed over. An unresolved base would have index
        // -1, which is also the answer for an encoding with no base, so comparing the two would
        // prove nothing.
        if (w[0] != "base" || !exists(module_path(w[2]))) continue;
        int index = kx_enc_find_index(w[1].c_str());
        ASSERT_GE(index, 0) << w[1];
        EXPECT_EQ(kx_enc_base_index(index), kx_enc_find_index(w[2].c_str())) << w[1];
    }
    EXPECT_EQ(kx_enc_base_index(KX_ENCINDEX_UTF_8), -1);
}

TEST(EncodingClass, NamesAliasesAndInspect) {
    VALUE cEncoding = kxt::cls("Encoding");
    auto find = [&](const char *name) { return call_str(cEncoding, "find", name); };
    struct Case {
        const char *name, *method, *shown;  // shown: the text of a String result, else its inspect
    } cases[] = {
        {"BINARY", "inspect", "#<Encoding:ASCII-8BIT>"},
        {"utf-16", "inspect", "#<Encoding:UTF-16 (dummy)>"},
        {"CP437", "to_s", "IBM437"},
        {"cp437", "name", "IBM437"},
        {"ascii", "names", "[\"US-ASCII\", \"ASCII\", \"ANSI_X3.4-1968\", \"646\"]"},
        {"binary", "names", "[\"ASCII-8BIT\", \"BINARY\"]"},
        {"ISO-2022-JP", "dummy?", "true"},
        {"UTF-8", "dummy?", "false"},
        {"UTF-32", "ascii_compatible?", "false"},
        {"macThai", "ascii_compatible?", "true"},
    };
    for (const Case &c : cases) {
        VALUE res = kxt::call(find(c.name), c.method);
        // A String result is compared by its bare text and anything else by its inspect form, so
        // "to_s" is expected as IBM437 without quotes, while the array from "names" shows quotes
        // around each element.
        EXPECT_EQ(KX_TYPE_P(res, T_STRING) ? kxt::text(res) : kxt::inspect(res), c.shown)
            << c.name << "." << c.method;
    }
    // These are VALUEs, so equality here means the same object: an alias must give the one
    // Encoding object of its target and not an equal second one.
    EXPECT_EQ(find("cp437"), find("IBM437"));

    VALUE aliases = kxt::call(cEncoding, "aliases");
    std::map<std::string, std::string> expected;
    for (const std::string &line : expected_calls())
        if (line.rfind("alias ", 0) == 0) expected[words(line)[1]] = words(line)[2];
    EXPECT_EQ(kxt::inspect(kxt::call(aliases, "size")), std::to_string(expected.size()));
    for (auto &[alias, tgt] : {std::pair{"CP437", "IBM437"}, {"BINARY", "ASCII-8BIT"}, {"EUC-CN", "GB2312"}})
        EXPECT_EQ(kxt::text(call_str(aliases, "[]", alias)), tgt);

    VALUE name_list = kxt::call(cEncoding, "name_list");
    // name_list holds names, aliases such as BINARY included. The list fetched below holds
    // Encoding objects, which is why the next checks pass results of find instead of strings.
    for (const char *name : {"ASCII-8BIT", "BINARY", "GB2312", "stateless-ISO-2022-JP-KDDI", "UTF-16"})
        EXPECT_EQ(call_str(name_list, "include?", name), Qtrue) << name;
    VALUE list = kxt::call(cEncoding, "list");
    EXPECT_EQ(kxt::call(list, "include?", {find("UTF-7")}), Qtrue);
    EXPECT_EQ(kxt::call(list, "include?", {find("Windows-1255")}), Qtrue);
}

// A two-byte test encoding: 81-FE then 40-7E or 80-FE, ASCII below 80, so
// that an ASCII byte can be the trail of a character.
int dbcs_len(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *) {
    // Returns the character's length, -1 for an invalid byte or pair, and -2 when a lead byte is
    // the last byte there is. So 83 5C gives 2, 81 20 gives -1, and a final 81 gives -2. The
    // caller must pass at least one byte, as the first is read before e is looked at, and the
    // check for -2 must come before p[1] is read.
    if (*p < 0x80) return 1;
    if (*p == 0x80 || *p == 0xFF) return -1;
    if (p + 1 >= e) return -2;
    return (p[1] >= 0x40 && p[1] != 0x7F && p[1] != 0xFF) ? 2 : -1;
}
// A valid pair becomes lead times 256 plus trail: 83 5C gives 0x835C. An invalid or truncated
// sequence gives its first byte as the code, and so does an ASCII byte.
OnigCodePoint dbcs_code(const OnigUChar *p, const OnigUChar *e, const OnigEncodingType *enc) {
    return dbcs_len(p, e, enc) == 2 ? (OnigCodePoint)(p[0] << 8 | p[1]) : *p;
}
// Judges by size alone: 0x8020 gets length 2 although neither 80 as lead nor 20 as trail is valid.
// The chr test below expects that code to be refused, so the length from here is not enough to
// accept a code.
int dbcs_code_len(OnigCodePoint c, const OnigEncodingType *) { return c < 0x80 ? 1 : c <= 0xFFFF ? 2 : -1; }
// Writes the high byte first, the order dbcs_code reads. The buffer needs room for two bytes.
// There is no range check: 0x12345 would be cut to 23 45, so the length function has to reject
// such codes first.
int dbcs_to_mbc(OnigCodePoint c, OnigUChar *buf, const OnigEncodingType *) {
    if (c < 0x80) {
        buf[0] = (OnigUChar)c;
        return 1;
    }
    buf[0] = (OnigUChar)(c >> 8);
    buf[1] = (OnigUChar)c;
    return 2;
}
// Supplies four functions: length, bytes to code, code length and code to bytes. The rest are
// null. The greatest length is 2 and the least 1, and the record is static because the registry
// keeps referring to it.
OnigEncodingType test_dbcs = {dbcs_len, "X-Test-DBCS", 2, 1, nullptr, dbcs_code, dbcs_code_len, dbcs_to_mbc,
                              nullptr,  nullptr,       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};

class StringEncoding : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetUp runs before every test of the fixture, while the registry lasts for the whole
        // process, so the record is registered on the first run and left alone afterwards.
        if (kx_enc_find("X-Test-DBCS") == nullptr) kx_enc_register("X-Test-DBCS", &test_dbcs);
    }
    // force_encoding relabels the bytes and converts nothing, so invalid sequences survive as
    // written. The lower-case name also sends each of these tests through the lookup that ignores
    // case.
    static VALUE dbcs(const std::string &bytes) {
        return call_str(kxt::str(bytes), "force_encoding", "x-test-dbcs");
    }
};

TEST_F(StringEncoding, MethodsWalkByCharacter) {
    // The literal is split after \x5C because a hex escape takes in as many hex digits as follow,
    // and the "b" would be read as one of them. These five bytes make four characters, the
    // truncated lead counting as one.
    const std::string text = "a\x83\x5C" "b\x81";  // a, 835C, b, a truncated lead
    // Results are compared in inspect form. The "inspect" row therefore shows escapes twice over,
    // since its result is a String that is inspected again. Taking one byte at offset 2 cuts the
    // pair 83 5C in half and leaves 5C, which on its own is an ordinary backslash.
    struct Case {
        std::string recv, method;
        std::vector<VALUE> args;
        std::string inspected;
    } cases[] = {
        {text, "length", {}, "4"},
        {text, "size", {}, "4"},
        {text, "bytesize", {}, "5"},
        {text, "valid_encoding?", {}, "false"},
        {"a\x83\x5C", "valid_encoding?", {}, "true"},
        {"\x83\x5C", "ord", {}, std::to_string(0x835C)},
        {"ab", "ascii_only?", {}, "true"},
        {text, "ascii_only?", {}, "false"},
        {text, "inspect", {}, "\"\\\"a\\\\x{835C}b\\\\x81\\\"\""},
        {text, "chars", {}, "[\"a\", \"\\x{835C}\", \"b\", \"\\x81\"]"},
        {text, "[]", {INT2FIX(1)}, "\"\\x{835C}\""},
        {text, "[]", {INT2FIX(1), INT2FIX(2)}, "\"\\x{835C}b\""},
        {text, "[]", {INT2FIX(-2)}, "\"b\""},
        {text, "byteslice", {INT2FIX(1), INT2FIX(2)}, "\"\\x{835C}\""},
        {text, "byteslice", {INT2FIX(2), INT2FIX(1)}, "\"\\\\\""},
        {text, "encoding", {}, "#<Encoding:X-Test-DBCS>"},
    };
    for (auto &c : cases)
        EXPECT_EQ(kxt::inspect(kxt::call(dbcs(c.recv), c.method.c_str(), c.args)), c.inspected)
            << c.method << " of " << kxt::inspect(dbcs(c.recv));
    int seen = 0;
    // The block has to run once per character, so the count must agree with "length" above, the
    // truncated last byte included.
    kxt::call_with_block(dbcs(text), "each_char", {}, [&](std::vector<VALUE>) {
        ++seen;
        return Qnil;
    });
    EXPECT_EQ(seen, 4);
}

TEST_F(StringEncoding, InspectEscapesByCharacter) {
    // In the first row 83 5C prints as one code and the lone final 83 as a byte. The UTF-8 row
    // keeps its printable character as it is, escapes the stray FF, and puts a backslash before #{
    // so that the text would not interpolate when read back as a literal.
    struct Case {
        std::string bytes;
        const char *encoding, *inspected;
    } cases[] = {
        {"a\x83\x5C\x83", "X-Test-DBCS", R"("a\x{835C}\x83")"},
        {"\xE3\x81\x82\xFF#{", "UTF-8", "\"\xE3\x81\x82" R"(\xFF\#{")"},
        {"\xFF\xFE" "a", "UTF-16", R"("\xFF\xFEa")"},  // a dummy: bytes, whatever its mark
        {"\x80\n", "IBM437", R"("\x80\n")"},
    };
    for (auto &c : cases) {
        VALUE s = call_str(kxt::str(c.bytes), "force_encoding", c.encoding);
        // Compared as plain text, so each escape appears once here and not doubled as in the table
        // of the previous test.
        EXPECT_EQ(kxt::text(kxt::call(s, "inspect")), c.inspected) << c.encoding;
    }
}

TEST_F(StringEncoding, IntegerChrWritesTheCodePointInTheEncoding) {
    VALUE s = call_str(INT2FIX(0x835C), "chr", "X-Test-DBCS");
    EXPECT_EQ(kxt::text(s), "\x83\x5C");
    EXPECT_EQ(kxt::inspect(kxt::call(s, "encoding")), "#<Encoding:X-Test-DBCS>");
    EXPECT_EQ(kxt::text(call_str(INT2FIX(0x3042), "chr", "utf-8")), "\xE3\x81\x82");
    EXPECT_EQ(kxt::text(call_str(INT2FIX(0x10FFFF), "chr", "UTF-8")), "\xF4\x8F\xBF\xBF");
    // Without an argument, chr on 0xE9 gives one byte tagged ASCII-8BIT, not the UTF-8 character
    // of that code.
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::call(INT2FIX(0xE9), "chr"), "encoding")), "#<Encoding:ASCII-8BIT>");
    // Each row fails for a reason of its own: an invalid pair, a code too large for two bytes, a
    // surrogate, a code past Unicode's last, and one past US-ASCII. The negative number gets a
    // different message, which names no encoding.
    struct Bad {
        long code;
        const char *enc, *message;
    } bad[] = {
        {0x8020, "X-Test-DBCS", "invalid codepoint 0x8020 in X-Test-DBCS"},  // trail byte out of range
        {0x10000, "X-Test-DBCS", "invalid codepoint 0x10000 in X-Test-DBCS"},
        {0xD800, "UTF-8", "invalid codepoint 0xD800 in UTF-8"},
        {0x110000, "UTF-8", "invalid codepoint 0x110000 in UTF-8"},
        {0x100, "US-ASCII", "invalid codepoint 0x100 in US-ASCII"},
        {-1, "UTF-8", "-1 out of char range"},
    };
    for (auto &b : bad)
        EXPECT_RAISES(call_str(LONG2FIX(b.code), "chr", b.enc), "RangeError", b.message);
    // 0x41 is a valid character, so the unknown encoding name is what fails here, and the error is
    // ArgumentError and not RangeError.
    EXPECT_RAISES(call_str(INT2FIX(0x41), "chr", "nope"), "ArgumentError",
                  "unknown encoding name - nope");
}

}  // namespace

namespace {

// Indexes beyond what a String's flags hold still travel with the String.
TEST(EncodingRegistry, LargeIndexesStayWithTheirStrings) {
    int index = -1;
    // Dummies are defined until one gets an index of at least KX_ENCODING_INLINE_MAX + 3. How many
    // that takes depends on how many encodings exist already, so the loop tests the index and not
    // the count; starting at -1 makes it run at least once.
    for (int i = 0; index < KX_ENCODING_INLINE_MAX + 3; ++i)
        index = kx_define_dummy_encoding(("X-Dummy-" + std::to_string(i)).c_str());
    const char *name = kx_enc_name(kx_enc_from_index(index));
    // Probes the index just below the limit, the limit itself and one well past it, so an error of
    // one on either side shows up. Each index must also survive dup, which has to carry over
    // whatever is stored outside the flags.
    for (int probe : {KX_ENCODING_INLINE_MAX - 1, KX_ENCODING_INLINE_MAX, index}) {
        VALUE s = call_str(kxt::str("ab"), "force_encoding", kx_enc_name(kx_enc_from_index(probe)));
        EXPECT_EQ(kx_enc_get_index(s), probe);
        EXPECT_EQ(kx_enc_get_index(kxt::call(s, "dup")), probe);
    }
    VALUE s = call_str(kxt::str("ab"), "force_encoding", name);
    EXPECT_EQ(kxt::inspect(kxt::call(s, "encoding")), std::string("#<Encoding:") + name + " (dummy)>");
}

}  // namespace
