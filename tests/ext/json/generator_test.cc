// JSON generation: the layout of objects and arrays under every State
// option, escaping in both modes, numbers, the nesting limit, dispatch and
// the to_json mixins.
#include "json_test_support.h"

namespace {

using json_test::JsonTest;

// Expected texts are the inspected results, so a quote in the JSON shows as \" and a JSON
// backslash is doubled; a raised error shows as its class and message. Without ascii_only a broken
// byte such as \xC3 passes through untouched. With it each character must be decoded, so a cut-off
// sequence and the overlong \xC0\x80 raise, and U+1F600 becomes the surrogate pair d83d, de00.
TEST_F(JsonTest, DefaultGeneration) {
    kxt::check_scripts({
        {"JSON.generate({'a' => [1, nil, true]})", R"("{\"a\":[1,null,true]}")"},
        {"JSON.generate({'a' => 1})", R"("{\"a\":1}")"},
        {"JSON.generate({a: 1, 1 => 2})", R"("{\"a\":1,\"1\":2}")"},
        {"JSON.generate([false, 2.5, -3, 12345678901234567890, 'x'])", R"("[false,2.5,-3,12345678901234567890,\"x\"]")"},
        {"JSON.generate([\"\\\"\\\\/\\b\\f\\n\\r\\t\\x01\\x1f\\x7f\"])", R"("[\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\"]")"},
        {"JSON.generate(['é'])", R"("[\"é\"]")"},
        {"JSON.generate(['é', \"\\u{1F600}\", '/'], ascii_only: true)", R"("[\"\\u00e9\",\"\\ud83d\\ude00\",\"/\"]")"},
        {"JSON.generate([\"\\xC3\"])", "\"[\\\"\\xC3\\\"]\""},
        {"JSON.generate([\"\\xC3\"], ascii_only: true)", "JSON::GeneratorError: partial character in source, but hit end"},
        {"JSON.generate([\"\\xC0\\x80\"], ascii_only: true)", "JSON::GeneratorError: source sequence is illegal/malformed utf-8"},
        {"JSON.generate(['é'.encode('ISO-8859-1')])", R"("[\"é\"]")"},
        {"1.to_json", R"("1")"},
        {"nil.to_json + true.to_json + false.to_json", R"("nulltruefalse")"},
        {"'a'.to_json", R"("\"a\"")"},
        {"(2**70).to_json", R"("1180591620717411303424")"},
        {"1.5.to_json", R"("1.5")"},
        {"[1, {'b' => []}].to_json", R"("[1,{\"b\":[]}]")"},
        {":sym.to_json", R"("\"sym\"")"},
    });
}

// Dividing by zero with a Float operand gives Infinity or NaN instead of raising
// ZeroDivisionError, so the error seen here comes from the generator. Messages are compared whole,
// leading number included.
TEST_F(JsonTest, Floats) {
    kxt::check_scripts({
        {"JSON.generate([1.0 / 0])", "JSON::GeneratorError: 807: Infinity not allowed in JSON"},
        {"JSON.generate([-1.0 / 0])", "JSON::GeneratorError: 807: -Infinity not allowed in JSON"},
        {"JSON.generate([0.0 / 0])", "JSON::GeneratorError: 810: NaN not allowed in JSON"},
        {"JSON.generate([1.0 / 0, -1.0 / 0, 0.0 / 0], allow_nan: true)", R"("[Infinity,-Infinity,NaN]")"},
    });
}

// An empty array writes array_nl twice, an empty object writes object_nl once. Setting array_nl,
// even to an empty string, also turns on the indent before a closing bracket: [[1]] with a
// two-space indent ends the inner array with "1  ]" when array_nl is '', but with "1]" when it is
// not given. In an object, object_nl follows the opening brace and each comma and comes before the
// closing brace.
TEST_F(JsonTest, LayoutTexts) {
    kxt::check_scripts({
        {"JSON.pretty_generate({'a' => [1, 2]})", R"("{\n  \"a\": [\n    1,\n    2\n  ]\n}")"},
        {"JSON.generate([], array_nl: \"\\n\")", R"("[\n\n]")"},
        {"JSON.generate({}, object_nl: \"\\n\")", R"("{\n}")"},
        {"JSON.generate({'a' => 1}, space_before: ' ')", R"("{\"a\":1}")"},
        {"JSON.generate([[1]], indent: '  ', array_nl: '')", R"("[  [    1  ]]")"},
        {"JSON.generate([[1]], indent: '  ')", R"("[  [    1]]")"},
        {"JSON.pretty_generate([[], {}])", R"("[\n  [\n\n  ],\n  {\n  }\n]")"},
        {"JSON.generate({'a' => 1, 'b' => 2}, space: ' ', object_nl: ' ')", R"("{ \"a\": 1, \"b\": 2 }")"},
    });
}

TEST_F(JsonTest, TopLevelAndNesting) {
    // The to_json methods take (*) so that they accept whatever arguments the generator passes.
    // JsonHashPlain defines none and must come out as an ordinary object, while JsonHashChild must
    // have its own method called although it is a Hash.
    kxt::eval(R"(
      class JsonSpacedArray
        def to_json(*) ' [1] ' end
      end
      class JsonHashChild < Hash
        def to_json(*) '"child"' end
      end
      class JsonHashPlain < Hash; end
      class JsonToS
        def to_s; 'ts'; end
      end
      class JsonBadToJson
        def to_json(*) 1 end
      end)");
    // The nesting message names the limit, not the depth reached: [[1]] is two deep under a limit
    // of 1 and reports 1. A limit of 0 means no limit. An object without a to_json of its own is
    // written as its to_s in quotes, and a to_json that returns something other than a String
    // raises. JSON.load hands its proc the inner values before the array that holds them.
    kxt::check_scripts({
        {"JSON.generate('abc')", "JSON::GeneratorError: only generation of JSON objects or arrays allowed"},
        {"JSON.generate('abc', quirks_mode: true)", R"("\"abc\"")"},
        {"JSON.generate(JsonSpacedArray.new)", R"(" [1] ")"},
        {"JSON.generate([[1]], max_nesting: 1)", "JSON::NestingError: nesting of 1 is too deep"},
        {"JSON.generate([[[1]]], max_nesting: 0)", R"("[[[1]]]")"},
        {"JSON.generate([JsonHashChild.new])", R"("[\"child\"]")"},
        {"h = JsonHashPlain.new; h['k'] = 1; JSON.generate([h])", R"("[{\"k\":1}]")"},
        {"JSON.generate([JsonToS.new])", R"("[\"ts\"]")"},
        {"JSON.generate([JsonBadToJson.new])", "TypeError: wrong argument type Fixnum (expected String)"},
        {"JSON.dump('x')", R"("\"x\"")"},
        {"JSON.dump([0.0 / 0])", R"("[NaN]")"},
        {"JSON.load('[1, NaN]').last.nan?", "true"},
        {"JSON.load('2')", "2"},
        {"JSON.load('')", "nil"},
        {"r = []; JSON.load('[1, [2]]', proc { |x| r << x }); r", "[1, 2, [2], [1, [2]]]"},
    });
}

// A deep or cyclic structure without a limit ends in the stack error.
TEST_F(JsonTest, CyclicStructureRaisesTheStackError) {
    // Running the stack dry happens in a separate interpreter with a time limit, so a crash or a
    // hang there shows up as a failed result and does not take the test program down.
    kxt::RunResult r = kxt::run_kestrin_timed(
        60, {"-r", "json", "-e",
             "a = []; a << a; begin; JSON.generate(a, max_nesting: false); rescue SystemStackError; puts 'ok'; end"},
        {"KESTRIN_GC_STRESS=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The status alone is not enough: had generate returned normally, the script would also exit
    // with 0 but print nothing.
    EXPECT_EQ(r.out, "ok\n");
    // Here the default limit of 100 stops the same cycle long before the stack does.
    kxt::check_scripts({{"a = []; a << a; JSON.generate(a)", "JSON::NestingError: nesting of 100 is too deep"}});
}

// The mixins reject receivers of other classes instead of reading them as
// a Hash or an Array.
TEST_F(JsonTest, MixinsTypeCheckTheirReceiver) {
    // Any script can include these modules in any class, so their to_json cannot rely on the
    // receiver's layout.
    kxt::eval(R"(
      class JsonFakeHash
        include JSON::Ext::Generator::GeneratorMethods::Hash
      end
      class JsonFakeArray
        include JSON::Ext::Generator::GeneratorMethods::Array
      end)");
    kxt::check_scripts({
        {"JsonFakeHash.new.to_json", "TypeError: wrong argument type JsonFakeHash (expected Hash)"},
        {"JsonFakeArray.new.to_json", "TypeError: wrong argument type JsonFakeArray (expected Array)"},
    });
}

// A to_json that reconfigures the State mid-generation: the arrays and
// objects already begun go on with the texts in force when they began.
TEST_F(JsonTest, StateReconfiguredMidGeneration) {
    // The new texts are much longer than the old ones and the collector runs right after they
    // replace them, so an array that still held a pointer into the old strings would be reading
    // released memory. One that re-read the State would write runs of x and y after the 0.
    kxt::eval(R"(
      class JsonReconfigurer
        def to_json(state)
          state.indent = 'x' * 4096
          state.array_nl = 'y' * 4096
          GC.start
          '0'
        end
      end)");
    kxt::check_scripts({
        {"s = JSON::State.new(indent: ' ', array_nl: \"\\n\"); s.generate([JsonReconfigurer.new, 1])",
         R"("[\n 0,\n 1\n]")"},
    });
}

// The raw form holds the string's byte values, 97 and 98 for 'ab', and json_create turns that Hash
// back into the string.
TEST_F(JsonTest, RawStrings) {
    kxt::check_scripts({
        {"'ab'.to_json_raw_object", R"({"json_class"=>"String", "raw"=>[97, 98]})"},
        {"String.json_create('ab'.to_json_raw_object)", R"("ab")"},
        {"'ab'.to_json_raw", R"("{\"json_class\":\"String\",\"raw\":[97,98]}")"},
        {"String.json_create(1)", "TypeError: wrong argument type Fixnum (expected Hash)"},
    });
}

}  // namespace

namespace {

// A plain Hash is walked over its pairs as they were when it began; a
// Hash of another class by its keys and a look-up per value.  Both must
// write what the keys and their values at each member's turn say, also
// when a to_json changes, deletes or adds members under the walk, in small
// Hashes and large ones, with keys of every kind.
TEST_F(JsonTest, HashWalksWriteTheValuesAtEachMembersTurn) {
    // Storing the mutator under the existing key k1 keeps its second place. On its turn it changes
    // k2, deletes k3 and adds a member, all still ahead of the walk. In json_keys the default
    // block exposes a wrong look-up: JsonRenamedKey is written as "renamed" but has to be looked
    // up by the key itself, or its value would read "default".
    kxt::eval(R"(
      class JsonMutator
        def initialize(h, n) @h, @n = h, n end
        def to_json(*)
          @h["k#{@n}"] = 'changed'
          @h.delete("k#{@n + 1}")
          @h['added'] = 1
          GC.start
          '0'
        end
      end
      class JsonKeyedHash < Hash; end
      class JsonRenamedKey < String
        def to_s; 'renamed'; end
      end
      class JsonKeyObject
        def to_s; 'object'; end
      end
      def json_mutated(klass, size)
        h = klass.new
        size.times { |i| h["k#{i}"] = i * 1.5 }
        h['k1'] = JsonMutator.new(h, 2)
        JSON.generate(h)
      end
      def json_keys(klass)
        h = klass.new { |hash, key| 'default' }
        [nil, :sym, 7, 2**70, 1.5, JsonRenamedKey.new('k'), JsonKeyObject.new, 'plain'].each { |k| h[k] = k.class.name }
        JSON.generate(h)
      end)");
    // The deleted k3 is still written, as null, because the members were fixed at the start while
    // the values were not; for the same reason 'added' does not appear. The == cases only show
    // that both walks agree, so the literal texts pin down what they agree on. For 40 members the
    // first 60 characters, up to the comma after k5, cover every changed place.
    kxt::check_scripts({
        {"json_mutated(Hash, 5)", R"("{\"k0\":0.0,\"k1\":0,\"k2\":\"changed\",\"k3\":null,\"k4\":6.0}")"},
        {"json_mutated(Hash, 5) == json_mutated(JsonKeyedHash, 5)", "true"},
        {"json_mutated(Hash, 40) == json_mutated(JsonKeyedHash, 40)", "true"},
        {"json_mutated(Hash, 40)[0, 60]", R"("{\"k0\":0.0,\"k1\":0,\"k2\":\"changed\",\"k3\":null,\"k4\":6.0,\"k5\":7.5,")"},
        {"json_keys(Hash)",
         R"("{\"\":\"NilClass\",\"sym\":\"Symbol\",\"7\":\"Fixnum\",\"1180591620717411303424\":\"Bignum\",)"
         R"(\"1.5\":\"Float\",\"renamed\":\"JsonRenamedKey\",\"object\":\"JsonKeyObject\",\"plain\":\"String\"}")"},
        {"json_keys(Hash) == json_keys(JsonKeyedHash)", "true"},
    });
}

}  // namespace
