// Names that hold a NUL byte stay whole: as Symbols, and in the checks and
// messages of the methods that take a name as a String.
#include <string>

#include "kx_test.h"

namespace {

using namespace std::string_literals;

TEST(Names, SymbolsKeepEveryByte) {
    struct Case {
        std::string code;
        std::string inspect;
    };
    const Case cases[] = {
        {":\"a\\0b\"", ":\"a\\x00b\""},
        {":\"a\\0b\".to_s", "\"a\\x00b\""},
        {":\"a\\0b\".size", "3"},
        {"\"a\\0b\".to_sym == :a", "false"},
        {"\"a\\0b\".to_sym == :\"a\\0b\"", "true"},
        {"class NulNames; define_method(\"m\\0n\") { 1 }; end; NulNames.instance_methods(false)", "[:\"m\\x00n\"]"},
    };
    for (const Case &c : cases) EXPECT_EQ(kxt::inspect(kxt::eval(c.code)), c.inspect) << c.code;
}

// The text kx_id2name gives stays where it is while later names are
// interned (a short name's bytes must not move with the table's growth).
TEST(Names, NameTextsStayPutAsNamesAreAdded) {
    const char *name = kx_id2name(kx_intern("stays_put"));
    ASSERT_STREQ(name, "stays_put");
    for (int i = 0; i < 5000; ++i) kx_intern(("later_name_" + std::to_string(i)).c_str());
    EXPECT_STREQ(name, "stays_put");
    EXPECT_EQ(kx_intern2("stays_put\0", 9), kx_intern("stays_put"));
}

// Names are kept packed in blocks: each keeps its bytes (NULs included)
// and its ID whether it fills a block to the brim, spills into the next,
// or is longer than a block.
TEST(Names, NamesOfEveryLengthKeepTheirBytesAndIDs) {
    const size_t lengths[] = {1, 15, 16, 17, 4095, 16383, 16384, 16385, 40000};
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        for (char fill : {'k', '\0'}) {
            std::string name(len, fill);
            name[0] = 'n';
            ID id = kx_intern2(name.data(), (long)name.size());
            const char *kept = kx_id2name(id);
            for (int i = 0; i < 300; ++i) kx_intern(("filler_" + std::to_string(len) + "_" + std::to_string(i)).c_str());
            EXPECT_EQ(kx_id2name(id), kept);
            EXPECT_EQ(kxt::text(kx_id2str(id)), name);
            EXPECT_EQ(kept[name.size()], '\0');
            EXPECT_EQ(kx_intern2(name.data(), (long)name.size()), id);
        }
    }
}

TEST(Names, InvalidNamesRaiseWithTheWholeName) {
    struct Case {
        std::string code;
        const char *klass;
        std::string message;
    };
    const Case cases[] = {
        {"class NulAttr; attr_accessor \"q\\0z\"; end", "NameError", "invalid attribute name `q\0z'"s},
        {"class NulAttr; attr_reader :\"r\\0\"; end", "NameError", "invalid attribute name `r\0'"s},
        {"class NulAttr; attr_writer \"w=\"; end", "NameError", "invalid attribute name `w='"},
        {"require(\"fiber\\0x\")", "ArgumentError", "string contains null byte"},
        {"require_relative(\"x\\0y\")", "ArgumentError", "string contains null byte"},
        {"Object.const_get(\"Obj\\0ect\")", "NameError", "wrong constant name Obj\0ect"s},
        {"Object.const_get(\"Object::Obj\\0ect\")", "NameError", "wrong constant name Obj\0ect"s},
        {"Object.const_get(:\"A\\0\")", "NameError", "wrong constant name A\0"s},
        {"Object.const_set(\"B\\0b\", 1)", "NameError", "wrong constant name B\0b"s},
        {"Object.new.instance_variable_set(\"@a\\0b\", 1)", "NameError",
         "`@a\0b' is not allowed as an instance variable name"s},
    };
    for (const Case &c : cases) EXPECT_RAISES(kxt::eval(c.code), c.klass, c.message) << c.code;
    // Valid attribute names still define both methods.
    EXPECT_EQ(kxt::inspect(kxt::eval("class NulAttrOk; attr_accessor \"q\", :Z; end; NulAttrOk.instance_methods(false)")),
              "[:q, :q=, :Z, :Z=]");
}

TEST(Names, ClassPathsAreReadWhole) {
    EXPECT_EQ(kx_path_to_class(kxt::str("Object")), kx_cObject);
    EXPECT_RAISES(kx_path_to_class(kxt::str("Object\0junk"s)), "ArgumentError", "undefined class/module Object\0junk"s);
}

}  // namespace
