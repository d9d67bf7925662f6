// OpenSSL::Random, OpenSSL::Engine and the Config constant: lengths and seed
// files, the refused entropy daemon, and the library's own engine, whose
// digest and cipher agree with the plain classes and RFC 6229.
#include <openssl/conf.h>

#include "openssl_test_support.h"

namespace {

class OpenSSLRandEngine : public testing::Test {
  protected:
    static void SetUpTestSuite() { openssl_test::load(); }
};

TEST_F(OpenSSLRandEngine, Random) {
    std::string seed = kxt::temp_path("seed");
    kxt::check_scripts({
        {"OpenSSL::Random.random_bytes(0)", "\"\""},
        {"[1, 16, 1000].map { |n| OpenSSL::Random.random_bytes(n).bytesize }", "[1, 16, 1000]"},
        {"OpenSSL::Random.pseudo_bytes(16).bytesize", "16"},
        {"OpenSSL::Random.random_bytes(32) == OpenSSL::Random.random_bytes(32)", "false"},
        {"OpenSSL::Random.random_bytes(-1)", "ArgumentError: negative string size (or size too big)"},
        {"s = \"entropy\"; OpenSSL::Random.seed(s).equal?(s)", "true"},
        {"OpenSSL::Random.random_add(\"entropy\", 3.5)", "OpenSSL::Random"},
        {"OpenSSL::Random.status?", "true"},
        {"Class.new { include OpenSSL::Random }.new.random_bytes(3).bytesize", "3"},
        {("[OpenSSL::Random.write_random_file(\"" + seed + "\"), File.size(\"" + seed + "\") > 0, " +
          "OpenSSL::Random.load_random_file(\"" + seed + "\")]")
             .c_str(),
         "[true, true, true]"},
        {"begin; OpenSSL::Random.load_random_file(\"/nonexistent/seed\"); rescue => e; e.class; end",
         "OpenSSL::Random::RandomError"},
        {"begin; OpenSSL::Random.write_random_file(\"/nonexistent/dir/seed\"); rescue => e; e.class; end",
         "OpenSSL::Random::RandomError"},
        {"OpenSSL::Random.egd(\"/tmp/egd\")", "OpenSSL::Random::RandomError: EGD is not supported by this library build"},
        {"OpenSSL::Random.egd_bytes(\"/tmp/egd\", 16)",
         "OpenSSL::Random::RandomError: EGD is not supported by this library build"},
        {"OpenSSL::Random.egd(1)", "TypeError: can't convert Fixnum into String"},
        {"OpenSSL::Random.egd_bytes(1, \"16\")", "TypeError: can't convert String into Integer"},
        {"OpenSSL::Random::RandomError.superclass", "OpenSSL::OpenSSLError"},
    });
    std::remove(seed.c_str());
}

// by_id takes a functional reference that only finish gives back: each
// case finishes what it takes, so the library can release the engine.
TEST_F(OpenSSLRandEngine, Engine) {
    std::string key = kxt::temp_path("engine_key.pem");
    kxt::eval("File.binwrite(\"" + key + "\", OpenSSL::PKey::RSA.new(512).to_pem)");
    std::string load = "$e.load_private_key(\"" + key + "\")";
    kxt::check_scripts({
        {"OpenSSL::Engine.load", "true"},
        {"OpenSSL::Engine.load(\"openssl\")", "true"},
        {"OpenSSL::Engine.load(\"no such\")", "nil"},
        {"OpenSSL::Engine.cleanup", "nil"},
        {"OpenSSL::Engine.new", "NoMethodError: undefined method `new' for OpenSSL::Engine:Class"},
        {"OpenSSL::Engine.engines.map(&:id).include?(\"openssl\")", "true"},
        {"$e = OpenSSL::Engine.by_id(\"openssl\"); [$e.id, $e.class]", "[\"openssl\", OpenSSL::Engine]"},
        {"y = nil; e = OpenSSL::Engine.by_id(\"openssl\") { |x| y = x }; [y.equal?(e), e.finish]", "[true, nil]"},
        {"$e.inspect == \"#<OpenSSL::Engine id=\\\"openssl\\\" name=\\\"#{$e.name}\\\">\"",
         "true"},
        {"begin; OpenSSL::Engine.by_id(\"no such\"); rescue => e; e.class; end", "OpenSSL::Engine::EngineError"},
        {"$e.cipher(\"no such\")", "OpenSSL::Engine::EngineError: no such cipher `no such'"},
        {"$e.digest(\"no such\")", "OpenSSL::Engine::EngineError: no such digest `no such'"},
        {"begin; $e.cipher(\"AES-128-CBC\"); rescue => e; e.class; end",
         "OpenSSL::Engine::EngineError"},
        // The engine's own SHA-1 and RC4 (RFC 6229, 40-bit key, first 16 bytes).
        {"$e.digest(\"SHA1\").update(\"abc\").hexdigest == "
         "OpenSSL::Digest.new(\"SHA1\").update(\"abc\").hexdigest",
         "true"},
        {"c = $e.cipher(\"RC4\"); c.encrypt; c.key_len = 5; c.key = \"\\x01\\x02\\x03\\x04\\x05\"; "
         "c.update(\"\\0\" * 16).unpack(\"H*\")[0]",
         "\"b2396305f03dc027ccc3524a0a1118a8\""},
        {"$e.cmds", "[]"},
        // The library's engine reads a private key file by its path; its mark makes the key private.
        {("k = " + load + "; [k.class, k.private?, k.public_key.private?]").c_str(),
         "[OpenSSL::PKey::RSA, true, false]"},
        {("begin; $e.load_public_key(\"" + key + "\"); rescue => x; x.class; end").c_str(),
         "OpenSSL::Engine::EngineError"},
        {"$e.set_default(OpenSSL::Engine::METHOD_NONE)", "true"},
        {"[OpenSSL::Engine::METHOD_RSA, OpenSSL::Engine::METHOD_DSA, OpenSSL::Engine::METHOD_DH, "
         "OpenSSL::Engine::METHOD_RAND, OpenSSL::Engine::METHOD_CIPHERS, OpenSSL::Engine::METHOD_DIGESTS, "
         "OpenSSL::Engine::METHOD_ALL, OpenSSL::Engine::METHOD_NONE]",
         "[1, 2, 4, 8, 64, 128, 65535, 0]"},
        {"$e.finish", "nil"},
        {"e = OpenSSL::Engine.allocate; [e.id, e.name, e.inspect]", "[nil, nil, \"#<OpenSSL::Engine id=\\\"\\\" name=\\\"\\\">\"]"},
    });
    std::remove(key.c_str());
}

TEST_F(OpenSSLRandEngine, ConfigNamesTheLibrarysDefaultFile) {
    char *path = CONF_get1_default_config_file();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(kxt::script_outcome("OpenSSL::Config::DEFAULT_CONFIG_FILE"), std::string("\"") + path + "\"");
    OPENSSL_free(path);
    kxt::check_scripts({
        {"OpenSSL::ConfigError.superclass", "OpenSSL::OpenSSLError"},
        {"OpenSSL::Config.superclass", "Object"},
    });
}

}  // namespace
