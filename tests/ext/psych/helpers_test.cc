// The module's version query, the visitor helpers and the stand-in
// psych/syntax_error classes.
#include <string>
#include <vector>

#include "psych_test_support.h"

namespace {

// Exercises the extension's classes and helper methods from C++ and compares each result, turned
// to text or kept as a VALUE, with a fixed answer. Only the library version comes from outside,
// from python's yaml binding. Each test loads psych before it looks up a class, because the
// lookups are by name. The private helpers can be reached through kxt::call, while kx_public_send
// is refused.
TEST(PsychHelpers, LibyamlVersionIsTheLinkedLibrarys) {
    psych_test::load();
    // The script takes no input, so the list is empty. It prints the numbers as an inspected Array
    // would look, which lets the two sides be compared as text.
    std::vector<std::string> expected =
        psych_test::python("import yaml._yaml as y\nprint('[%d, %d, %d]' % y.get_version())\n", {});
    // Stops here if python printed nothing, since expected[0] is read next.
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(kxt::inspect(kxt::call(kxt::cls("Psych"), "libyaml_version")), expected[0]);
}

TEST(PsychHelpers, BuildExceptionSkipsInitializeAndSetsTheMessage) {
    psych_test::load();
    // This initialize raises, so build_exception can return an instance only if it never runs it.
    VALUE klass = kxt::eval("class PsychTestError < StandardError; def initialize(*a); raise 'ran'; end; end; "
                            "PsychTestError");
    VALUE visitor = kx_class_new_instance(0, nullptr, kxt::cls("Psych::Visitors::ToKestrin"));
    VALUE e = kxt::call(visitor, "build_exception", {klass, kxt::str("from a document")});
    EXPECT_EQ(kx_obj_class(e), klass);
    EXPECT_EQ(kxt::text(kxt::call(e, "message")), "from a document");
    VALUE tree = kx_class_new_instance(0, nullptr, kxt::cls("Psych::Visitors::YAMLTree"));
    // The message is kept under "mesg", a name without the @ sign. A name that is not set gives
    // nil, and one that is not a String raises TypeError.
    EXPECT_EQ(kxt::text(kxt::call(tree, "private_iv_get", {e, kxt::str("mesg")})), "from a document");
    EXPECT_TRUE(NIL_P(kxt::call(tree, "private_iv_get", {e, kxt::str("@unset")})));
    EXPECT_RAISES(kxt::call(tree, "private_iv_get", {e, INT2FIX(1)}), "TypeError",
                  "can't convert Fixnum into String");
    // The helpers are private.
    EXPECT_RAISES(kx_public_send(tree, kx_intern("private_iv_get"), 0, nullptr), "NoMethodError",
                  "private method `private_iv_get' called for " + kxt::inspect(tree));
}

TEST(PsychHelpers, Path2classFindsClassesAndRaisesForOthers) {
    psych_test::load();
    VALUE visitor = kx_class_new_instance(0, nullptr, kxt::cls("Psych::Visitors::ToKestrin"));
    EXPECT_EQ(kxt::call(visitor, "path2class", {kxt::str("Psych::Parser")}), kxt::cls("Psych::Parser"));
    EXPECT_EQ(kxt::call(visitor, "path2class", {kxt::str("Psych")}), kxt::cls("Psych"));
    EXPECT_RAISES(kxt::call(visitor, "path2class", {kxt::str("Psych::Nothing")}), "ArgumentError",
                  "undefined class/module Psych::Nothing");
}

TEST(PsychHelpers, ClassesAndConstants) {
    psych_test::load();
    // The parser tests see these same numbers as the argument of start_stream, such as 2 for
    // UTF-16LE.
    EXPECT_EQ(kxt::inspect(kxt::eval("[Psych::Parser::ANY, Psych::Parser::UTF8, Psych::Parser::UTF16LE, "
                                     "Psych::Parser::UTF16BE]")),
              "[0, 1, 2, 3]");
    EXPECT_EQ(kxt::inspect(kxt::eval("[Psych::Emitter.superclass, Psych::Handler.superclass, "
                                     "Psych::Visitors::YAMLTree.superclass, Psych::SyntaxError.ancestors.include?(RuntimeError)]")),
              "[Psych::Handler, Object, Psych::Visitors::Visitor, true]");
    // The arguments are file, line, column, offset, problem and context. The offset, 12, does not
    // appear in the message.
    VALUE e = kxt::eval("Psych::SyntaxError.new('f.yml', 3, 7, 12, 'bad', 'while x')");
    EXPECT_EQ(kxt::text(kxt::call(e, "message")), "(f.yml): bad while x at line 3 column 7");
    EXPECT_EQ(kxt::inspect(kxt::eval("Psych::Parser::Mark.new(1, 2, 3).to_a")), "[1, 2, 3]");
}

}  // namespace
