// JSON::Ext::Generator::State: defaults, configure, setters, copies, to_h,
// [] and []=, and from_state.
#include "json_test_support.h"

namespace {

using json_test::JsonTest;

// Each row builds its own State, so no setting leaks from one row to the next. Absent and nil
// options differ: configure({}) puts max_nesting back to 100 after false had made it 0, while
// configure(indent: nil) leaves "ab" in place. A buffer_initial_length of 0 or -5 is ignored
// without an error and 1024 stays, but 10 is taken. A key with no setter, such as :foo, is still
// kept and shows up in to_h.
TEST_F(JsonTest, StateSettings) {
    kxt::check_scripts({
        {"s = JSON::State.new; [s.max_nesting, s.depth, s.buffer_initial_length, s.indent, s.space, s.space_before, "
         "s.object_nl, s.array_nl, s.allow_nan?, s.ascii_only?, s.quirks_mode?, s.check_circular?]",
         R"([100, 0, 1024, "", "", "", "", "", false, false, false, true])"},
        {"s = JSON::State.new(max_nesting: false); [s.max_nesting, s.check_circular?, s.configure({}).max_nesting]",
         "[0, false, 100]"},
        {"s = JSON::State.new; s.buffer_initial_length = 0; s.buffer_initial_length = -5; a = s.buffer_initial_length; "
         "s.buffer_initial_length = 10; [a, s.buffer_initial_length]",
         "[1024, 10]"},
        {"s = JSON::State.new; s.object_nl = \"\\n\"; s.object_nl = ''; [s.object_nl, s.to_h[:object_nl], s.generate({})]",
         R"(["", "", "{}"])"},
        {"JSON::State.new.indent = 1", "TypeError: wrong argument type Fixnum (expected String)"},
        {"s = JSON::State.new(indent: 'ab'); s.configure(indent: nil); s.indent", R"("ab")"},
        {"s = JSON::State.new(indent: 'ab'); [s[:indent], s['indent']]", R"(["ab", "ab"])"},
        {"s = JSON::State.new; r = s[:foo] = 1; [r, s[:foo], s.to_h[:foo]]", "[1, 1, 1]"},
        {"s = JSON::State.new; [s[:max_nesting] = 5, s.max_nesting]", "[5, 5]"},
        {"JSON::State.new.merge(allow_nan: true).allow_nan?", "true"},
        {"JSON::State.new(depth: 3, ascii_only: 1, quirks_mode: 1).to_hash.values_at(:depth, :ascii_only, :quirks_mode)",
         "[3, true, true]"},
        {"s = JSON::State.new; s.quirks_mode = 1; s.depth = 2; [s.quirks_mode, s.depth]", "[true, 2]"},
        {"JSON::State.new(max_nesting: 'x')", "TypeError: wrong argument type String (expected Fixnum)"},
        {"a = JSON::State.new(indent: 'a'); b = a.dup; b.indent = 'b'; [a.indent, b.indent]", R"(["a", "b"])"},
        {"a = JSON::State.new(array_nl: ''); b = a.dup; [a.generate([[]]), b.generate([[]])]", R"(["[[]]", "[[]]"])"},
        {"JSON::State.new.send(:initialize_copy, Object.new)", "TypeError: wrong argument type (expected JSON::State)"},
    });
}

// to_hash is asked first, and to_h only when it gives nil; a result such as 5 raises at once, with
// no fallback.
TEST_F(JsonTest, StateOptionsConvertByToHashThenToH) {
    // Where to_hash gives nil, the error tells two cases apart: TypeError when the object has no
    // to_h, ArgumentError when to_h gives nil as well.
    kxt::check_scripts({
        {"JSON::State.new(5)", "TypeError: can't convert Fixnum into Hash"},
        {"JSON::State.new.configure(true)", "TypeError: can't convert true into Hash"},
        {"o = Object.new; def o.to_hash; 5; end; JSON::State.new(o)",
         "TypeError: can't convert Object to Hash (Object#to_hash gives Fixnum)"},
        {"o = Object.new; def o.to_hash; nil; end; JSON::State.new(o)", "TypeError: can't convert Object into Hash"},
        {"o = Object.new; def o.to_hash; nil; end; def o.to_h; {indent: 'x'}; end; JSON::State.new(o).indent",
         R"("x")"},
        {"o = Object.new; def o.to_hash; nil; end; def o.to_h; nil; end; JSON::State.new(o)",
         "ArgumentError: opts has to be hash like or convertable into a hash"},
        {"o = Object.new; def o.to_hash; {space: 'y'}; end; JSON::State.new(o).space", R"("y")"},
    });
}

// A State passes through as the same object, so its settings and depth stay shared with the
// caller. nil gives a new State on each call, never the prototype constant, so changing one result
// cannot alter another.
TEST_F(JsonTest, FromState) {
    kxt::check_scripts({
        {"s = JSON::State.new; JSON::State.from_state(s).equal?(s)", "true"},
        {"a = JSON::State.from_state(nil); b = JSON::State.from_state(nil); [a.equal?(b), a.equal?(JSON::SAFE_STATE_PROTOTYPE), a.class]",
         "[false, false, JSON::Ext::Generator::State]"},
        {"JSON::State.from_state(indent: 'x').indent", R"("x")"},
        {"JSON::Ext::Generator::State.equal?(JSON::State)", "true"},
    });
}

TEST_F(JsonTest, DepthCarriesIntoNestedToJson) {
    // The required parameter makes the probe fail if the generator calls to_json without its
    // State. The returned text goes into the output as it is, hence a bare 2 between the brackets.
    kxt::eval(R"(
      class JsonDepthProbe
        def to_json(state) state.depth.to_s end
      end)");
    // Two enclosing arrays give depth 2. The count must be back at 0 after generate, or reusing
    // the State would start the next document partway to max_nesting.
    kxt::check_scripts({
        {"JSON.generate([[JsonDepthProbe.new]])", R"("[[2]]")"},
        {"s = JSON::State.new; s.generate([1]); s.depth", "0"},
    });
}

}  // namespace
