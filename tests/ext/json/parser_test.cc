// The JSON parser: syntax, numbers at the integer and float boundaries,
// escapes, encodings sniffed from the first bytes, options and the error
// sites with their texts.
#include "json_test_support.h"

namespace {

using json_test::JsonTest;

TEST_F(JsonTest, ValuesAndNumbers) {
    kxt::check_scripts({
        {R"(JSON.parse('[1, 2.5, "\u00e9", {"a": null}]'))", R"([1, 2.5, "é", {"a"=>nil}])"},
        {"JSON.parse('[1e5]')", "[100000.0]"},
        {"JSON.parse('[-0]')", "[0]"},
        {"JSON.parse('[-0.0]')", "[-0.0]"},
        {"JSON.parse('[4611686018427387903, 4611686018427387904]').map { |x| x.class }", "[Fixnum, Bignum]"},
        {"JSON.parse('[-4611686018427387904, -4611686018427387905]').map { |x| x.class }", "[Fixnum, Bignum]"},
        {"JSON.parse('[12345678901234567890]')", "[12345678901234567890]"},
        // Either side of the 18 digits read without the general conversion.
        {"JSON.parse('[999999999999999999, -999999999999999999, 1000000000000000000, -1000000000000000000]')",
         "[999999999999999999, -999999999999999999, 1000000000000000000, -1000000000000000000]"},
        {"JSON.parse('[9223372036854775807, -9223372036854775808, 9223372036854775808, 0, 7, -7]')",
         "[9223372036854775807, -9223372036854775808, 9223372036854775808, 0, 7, -7]"},
        {"JSON.parse('[1000000000000000000]')[0] == 10 ** 18", "true"},
        {"JSON.parse('[1.7976931348623157e308, 5e-324, 2.5E+3, 1E-2]')", "[1.7976931348623157e+308, 5.0e-324, 2500.0, 0.01]"},
        {"JSON.parse('[true, false, null]')", "[true, false, nil]"},
        {"JSON.parse(' /* a */ [1] // b\n')", "[1]"},
        {"JSON.parse('{\"a\" : [ ] , \"b\":{}}')", "{\"a\"=>[], \"b\"=>{}}"},
    });
}

TEST_F(JsonTest, SyntaxErrorsCarryTheirSiteAndTheRestOfTheInput) {
    kxt::check_scripts({
        {"JSON.parse('[1,]')", "JSON::ParserError: 399: unexpected token at ']'"},
        {"JSON.parse('[1 2]')", "JSON::ParserError: 399: unexpected token at '2]'"},
        {"JSON.parse('[01]')", "JSON::ParserError: 399: unexpected token at '01]'"},
        {"JSON.parse('[-]')", "JSON::ParserError: 399: unexpected token at '-]'"},
        {"JSON.parse('[1.]')", "JSON::ParserError: 399: unexpected token at '.]'"},
        {"JSON.parse('[1.5e]')", "JSON::ParserError: 399: unexpected token at '.5e]'"},
        {"JSON.parse('[.5]')", "JSON::ParserError: 399: unexpected token at '.5]'"},
        {"JSON.parse('[-Inf]')", "JSON::ParserError: 399: unexpected token at '-Inf]'"},
        {"JSON.parse('[NaN]')", "JSON::ParserError: 209: unexpected token at 'NaN]'"},
        {"JSON.parse('[Infinity]')", "JSON::ParserError: 216: unexpected token at 'Infinity]'"},
        {"JSON.parse('[-Infinity]')", "JSON::ParserError: 232: unexpected token at '-Infinity]'"},
        {"JSON.parse('  ')", "JSON::ParserError: 757: unexpected token at ''"},
        {"JSON.parse('[1] x')", "JSON::ParserError: 757: unexpected token at 'x'"},
        {"JSON.parse('{\"a\":1,}')", "JSON::ParserError: 757: unexpected token at '{\"a\":1,}'"},
        {"JSON.parse('[1] // b')", "JSON::ParserError: 757: unexpected token at ''"},
        {"JSON.parse('[\"a\tb\"]')", "JSON::ParserError: 399: unexpected token at '\"a\tb\"]'"},
        {"JSON.parse('[\"abc')", "JSON::ParserError: 399: unexpected token at '\"abc'"},
        {"JSON.parse('[tru]')", "JSON::ParserError: 399: unexpected token at 'tru]'"},
        {"JSON.parse('1')", "JSON::ParserError: A JSON text must at least contain two octets!"},
        {"JSON.parse('   ', quirks_mode: true)", "JSON::ParserError: 795: unexpected token at ''"},
    });
    // The rest of the input is quoted with its length: a NUL does not cut it.
    EXPECT_EQ(kxt::raised([] { kxt::eval("JSON.parse(\"[1 \\0 2]\")"); }),
              std::string("JSON::ParserError: 399: unexpected token at '\0 2]'", 50));
}

TEST_F(JsonTest, StringEscapes) {
    kxt::check_scripts({
        {R"(JSON.parse('["\/", "\x", "\"\\\\\b\f\n\r\t"]'))", R"(["/", "x", "\"\\\b\f\n\r\t"])"},
        {R"(JSON.parse('["\u00e9"]')[0].bytes)", "[195, 169]"},
        {R"(JSON.parse('["\ud83d\ude00"]')[0].bytes)", "[240, 159, 152, 128]"},
        {R"(JSON.parse('["\u0041\u00DF"]'))", R"(["Aß"])"},
        {"JSON.parse(\"[\\\"\\xC3\\xA9\\\"]\")[0].bytes", "[195, 169]"},
        {R"(JSON.parse('["x"]')[0].encoding)", "#<Encoding:UTF-8>"},
    });
}

// Unpaired surrogates decode to U+FFFD, keep the escape after them and the
// rest of the string, and leave valid UTF-8.
TEST_F(JsonTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    kxt::check_scripts({
        {R"(JSON.parse('["\ud800"]')[0].bytes)", "[239, 191, 189]"},
        {R"(JSON.parse('["\ud800abcdef"]')[0])", "\"\xEF\xBF\xBD" "abcdef\""},
        {R"(JSON.parse('["\ud800\u0041"]')[0])", "\"\xEF\xBF\xBD" "A\""},
        {R"(JSON.parse('["\udc00x"]')[0].bytes)", "[239, 191, 189, 120]"},
        {R"(JSON.parse('["\ud800\ud800\udc00"]')[0].bytes)", "[239, 191, 189, 240, 144, 128, 128]"},
        {R"(JSON.parse('["\ud83d\ude00\ud83d"]')[0].valid_encoding?)", "true"},
    });
}

TEST_F(JsonTest, EncodingsSniffedFromTheFirstBytes) {
    kxt::check_scripts({
        {"JSON.parse(\"[\\0001\\000]\\000\".force_encoding('ASCII-8BIT'))", "[1]"},
        {"JSON.parse(\"\\000[\\0001\\000]\".force_encoding('ASCII-8BIT'))", "[1]"},
        {"JSON.parse(\"\\000\\000\\000[\\000\\000\\0001\\000\\000\\000]\".force_encoding('ASCII-8BIT'))", "[1]"},
        {"JSON.parse(\"[\\000\\000\\0001\\000\\000\\000]\\000\\000\\000\".force_encoding('ASCII-8BIT'))", "[1]"},
        {"JSON.parse(\"[\\\"\\xC3\\xA9\\\"]\".force_encoding('ASCII-8BIT'))[0].bytes", "[195, 169]"},
    });
}

TEST_F(JsonTest, Options) {
    kxt::check_scripts({
        {"JSON.parse('[[1]]', max_nesting: 2)", "[[1]]"},
        {"JSON.parse('[[[1]]]', max_nesting: 2)", "JSON::NestingError: nesting of 3 is too deep"},
        {"JSON.parse('[' * 101 + ']' * 101)", "JSON::NestingError: nesting of 101 is too deep"},
        {"JSON.parse('[' * 101 + ']' * 101, max_nesting: 0).flatten", "[]"},
        {"JSON.parse('[' * 101 + ']' * 101, max_nesting: nil).flatten", "[]"},
        {"JSON.parse('[1]', max_nesting: '1')", "TypeError: wrong argument type String (expected Fixnum)"},
        {"JSON.parse('[NaN, Infinity, -Infinity]', allow_nan: true).map { |f| f.to_s }", R"(["NaN", "Infinity", "-Infinity"])"},
        {"JSON.parse('-Infinity', allow_nan: true, quirks_mode: true)", "-Infinity"},
        {"JSON.parse('{\"a\":{\"b\":1}}', symbolize_names: true)", "{:a=>{:b=>1}}"},
        {"JSON.parse('1', quirks_mode: true)", "1"},
        {"JSON.parse(' \"s\" ', quirks_mode: true)", "\"s\""},
        {"JSON.parse('[1]', 5)", "TypeError: can't convert Fixnum into Hash"},
        {"JSON.parse('[1]', Object.new)", "TypeError: can't convert Object into Hash"},
        {"o = Object.new; def o.to_hash; nil; end; JSON.parse('[1]', o)", "ArgumentError: opts needs to be like a hash"},
        {"o = Object.new; def o.to_hash; [] end; JSON.parse('[1]', o)",
         "TypeError: can't convert Object to Hash (Object#to_hash gives Array)"},
        {"o = Object.new; def o.to_hash; {symbolize_names: true}; end; JSON.parse('{\"a\":1}', o)", "{:a=>1}"},
        {"JSON::Ext::Parser.new('[1]').quirks_mode?", "false"},
        {"JSON::Ext::Parser.new('[1]', quirks_mode: 1).quirks_mode?", "true"},
        {"p = JSON::Ext::Parser.new('[1]'); p.send(:initialize, '[2]')", "TypeError: already initialized instance"},
        {"JSON::Ext::Parser.allocate.parse", "TypeError: uninitialized instance"},
        {"p = JSON::Ext::Parser.new('{\"a\":[1]}'); a = p.parse; b = p.parse; [a == b, a.equal?(b)]", "[true, false]"},
        {"JSON::Ext::Parser.new(\"[1]\".encode('UTF-16LE').force_encoding('ASCII-8BIT')).source", "\"[1]\""},
        {"JSON.parse(\"[\\\"\\xE9\\\"]\".force_encoding('ISO-8859-1'))[0].bytes", "[195, 169]"},
    });
}

TEST_F(JsonTest, ObjectAndArrayClasses) {
    kxt::eval(R"(
      class JsonRecordingHash < Hash; end
      class JsonRecordingArray
        attr_reader :items
        def initialize; @items = []; end
        def <<(x); @items << x; self; end
      end)");
    kxt::check_scripts({
        {"JSON.parse('{\"a\":1}', object_class: JsonRecordingHash).class", "JsonRecordingHash"},
        {"JSON.parse('[1,[2]]', array_class: JsonRecordingArray).items.last.items", "[2]"},
    });
}

// Class hooks run only when asked for: untrusted text does not choose a
// class by default.
TEST_F(JsonTest, CreateAdditionsOnlyOnRequest) {
    kxt::eval(R"(
      class JsonCreatable
        def self.json_creatable?; true; end
        def self.json_create(o); [:created, o]; end
      end
      class JsonNotCreatable
        def self.json_creatable?; false; end
        def self.json_create(o); raise "must not run"; end
      end)");
    kxt::check_scripts({
        {"JSON.parse('{\"json_class\":\"JsonCreatable\",\"v\":1}')", "{\"json_class\"=>\"JsonCreatable\", \"v\"=>1}"},
        {"JSON::Ext::Parser.new('{\"json_class\":\"JsonCreatable\"}').parse", "{\"json_class\"=>\"JsonCreatable\"}"},
        {"JSON.parse('{\"json_class\":\"JsonCreatable\",\"v\":1}', create_additions: true)",
         "[:created, {\"json_class\"=>\"JsonCreatable\", \"v\"=>1}]"},
        {"JSON.parse('{\"json_class\":\"JsonNotCreatable\"}', create_additions: true)", "{\"json_class\"=>\"JsonNotCreatable\"}"},
        {"JSON.parse('{\"json_class\":null}', create_additions: true)", "{\"json_class\"=>nil}"},
        {"JSON.parse('{\"k\":\"JsonCreatable\"}', create_additions: true, create_id: 'k')",
         "[:created, {\"k\"=>\"JsonCreatable\"}]"},
        {"JSON.parse('{\"json_class\":\"NoSuchJsonClass\"}', create_additions: true)",
         "NameError: uninitialized constant NoSuchJsonClass"},
        // match_string: the first creatable class whose pattern matches; member names too.
        {"JSON.parse('{\"12\":\"x\",\"a\":\"34\"}', create_additions: true, "
         "match_string: {/\\A\\d+\\z/ => JsonNotCreatable, /\\d/ => JsonCreatable})",
         "{[:created, \"12\"]=>\"x\", \"a\"=>[:created, \"34\"]}"},
        {"JSON.parse('[\"12\"]', match_string: {/\\d/ => JsonCreatable})", "[\"12\"]"},
    });
}

// The launcher as a child: input nested a million deep ends in the stack
// error, not a crash (without collector stress: this is about the stack).
TEST_F(JsonTest, DeepInputRaisesTheStackError) {
    for (const char *code : {"begin; JSON.parse('[' * 1_000_000, max_nesting: false); rescue SystemStackError; puts 'ok'; end",
                             "begin; JSON.parse('{\"a\":' * 1_000_000, max_nesting: false); rescue SystemStackError; puts 'ok'; end"}) {
        kxt::RunResult r = kxt::run_kestrin_timed(60, {"-r", "json", "-e", code}, {"KESTRIN_GC_STRESS=0"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "ok\n") << code;
    }
}

}  // namespace

namespace {

// The parser reads a copy of a UTF-8 source that shares its bytes: a hook
// that rewrites or grows the caller's String mid-parse changes nothing the
// parser reads, and the caller's String keeps its new text.
TEST_F(JsonTest, SourceRewrittenByAHookMidParse) {
    kxt::eval(R"(
      class JsonSourceRewriter
        def self.json_creatable?; true; end
        def self.json_create(o); $json_source.replace('x' * 100_000); GC.start; 1; end
      end)");
    kxt::check_scripts({
        {"$json_source = '[{\"json_class\":\"JsonSourceRewriter\"}, \"' + 'y' * 40 + '\", 2]'; "
         "v = JSON.parse($json_source, create_additions: true); [v[0], v[1].size, v[2], $json_source.size]",
         "[1, 40, 2, 100000]"},
    });
}

}  // namespace

namespace {

// Containers are built once their members are known: the document read
// with plain Hashes and Arrays is the one read through []= and << one
// member at a time (object_class Hash, array_class Array), in its values,
// its order of keys, repeated names (first place, last value), frozen
// shared names and Hashes that go on growing afterwards.
TEST_F(JsonTest, ContainersBuiltAtTheirSizeMatchThoseBuiltMemberByMember) {
    const char *const docs[] = {
        R"({"a":1,"b":[],"a":2,"c":{},"b":[1,[2,[3,{"x":-0,"y":-0.0}]]]})",
        R"([{"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9},[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]])",
        R"([12345678901234567890123, -9223372036854775809, 1e400, -1e400, 5e-324, "\ud83d\ude00\u00e9\n", {"\u00e9":"\ud800"}])",
        R"({"":{"":{"":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]}}, "z": null, "": true})",
        R"([{"id":1,"tags":["a","b","c","d","e"],"nested":{"x":1,"y":null,"label":"l"}},{"id":2,"tags":[],"nested":{}}])",
    };
    for (const char *doc : docs) {
        std::string lit = kxt::text(kx_funcall(kxt::str(doc), kx_intern("inspect"), 0));
        std::string both = "JSON.parse(" + lit + ", allow_nan: true).inspect == JSON.parse(" + lit +
                           ", allow_nan: true, object_class: Hash, array_class: Array).inspect";
        EXPECT_EQ(kxt::script_outcome(both), "true") << doc;
    }
    kxt::check_scripts({
        {R"(h = JSON.parse('{"a":1,"b":2,"a":3}'); [h.keys, h.values, h.keys.all?(&:frozen?)])",
         R"([["a", "b"], [3, 2], true])"},
        {R"(h = JSON.parse('{"a":1,"b":2}'); 100.times { |i| h["k#{i}"] = i }; [h.size, h["a"], h["k99"], h.keys[2]])",
         R"([102, 1, 99, "k0"])"},
        {R"(a = JSON.parse('[1,2,3]'); a << 4; 50.times { |i| a << i }; [a.size, a[3], a.last])", "[54, 4, 49]"},
        {R"(JSON.parse('{"a":{"b":[1,{"c":2}]}}', symbolize_names: true))", "{:a=>{:b=>[1, {:c=>2}]}}"},
        {R"(JSON.parse('[[1,2],{"a":[3]}]', array_class: Array, object_class: Hash))", R"([[1, 2], {"a"=>[3]}])"},
    });
}

// The launcher's count of allocations for a document of n copies of one
// object and one array.
long allocations_parsing(int n) {
    std::string program = "d = '[' + (['{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}, [1,2,3,4,5]'] * " +
                          std::to_string(n) + ").join(',') + ']'; JSON.parse(d)";
    kxt::RunResult r = kxt::run_kestrin({"-r", "json", "-e", program}, "",
                                        {"KESTRIN_COUNT_ALLOC=1", "KESTRIN_GC_STRESS=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.err.rfind("allocations: ");
    return at == std::string::npos ? -1 : std::stol(r.err.substr(at + 13));
}

// Each Hash of five members costs its record, its table and one block of
// entries; each Array of five its record and one buffer: nothing is
// allocated only to be dropped as the containers fill.
TEST_F(JsonTest, ContainersCostOnlyTheirOwnAllocations) {
    long extra = allocations_parsing(2000) - allocations_parsing(1000);
    EXPECT_GT(extra, 1000 * 5);
    EXPECT_LE(extra, 1000 * 5 + 50);
}

}  // namespace
