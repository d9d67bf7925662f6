// X.509 names and requests through the module: a four-entry name built and
// encoded, its RFC 2253 text, an RSA-2048 request built and signed with
// SHA-256, and a request's DER parsed and its signature checked; x509.sh
// times the same work in python3's cryptography beside them.  The key comes
// from the directory named by KEY_DIR (x509.sh writes it with the openssl
// command).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "kestrin.h"
#include "kestrin/internal/host_api.h"
#include "kestrin/internal/startup.h"

namespace {

VALUE entries, name, name_class, req_class, key, digest, req_der, rfc2253;  // collector roots
ID id_new, id_to_der, id_to_s, id_verify, id_build;

VALUE eval(const std::string &code) { return kx_eval_string(code.c_str()); }

void BM_NameBuildDer(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(kx_funcall(name_class, id_new, 1, entries), id_to_der, 0));
}

void BM_NameRfc2253(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(name, id_to_s, 1, rfc2253));
}

void BM_RequestSign(benchmark::State &state) {
    VALUE top = eval("self");
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(top, id_build, 0));
}

void BM_RequestParseVerify(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kx_funcall(kx_funcall(req_class, id_new, 1, req_der), id_verify, 1, key));
}

}  // namespace

int main(int argc, char **argv) {
    VALUE stack_base;
    kestrin_init_stack(&stack_base);
    kestrin_init();
    kx_require("openssl");
    const char *dir = std::getenv("KEY_DIR");
    if (!dir) return 2;
    for (VALUE *root : {&entries, &name, &name_class, &req_class, &key, &digest, &req_der, &rfc2253})
        kx_gc_register_address(root);
    std::string d = std::string("\"") + dir + "/";
    entries = eval("[[\"C\", \"JP\"], [\"O\", \"Example, Inc.\"], [\"CN\", \"bench.example\"], "
                   "[\"emailAddress\", \"bench@example.org\"]]");
    name_class = eval("OpenSSL::X509::Name");
    req_class = eval("OpenSSL::X509::Request");
    name = eval("OpenSSL::X509::Name.new(" + std::string("[[\"C\", \"JP\"], [\"O\", \"Example, Inc.\"], ") +
                "[\"CN\", \"bench.example\"], [\"emailAddress\", \"bench@example.org\"]])");
    rfc2253 = eval("OpenSSL::X509::Name::RFC2253");
    key = eval("$key = OpenSSL::PKey::RSA.new(File.binread(" + d + "rsa.pem\"))");
    digest = eval("$digest = OpenSSL::Digest.new(\"SHA256\")");
    eval("$subject = OpenSSL::X509::Name.new([[\"CN\", \"bench.example\"]]); "
         "def build; r = OpenSSL::X509::Request.new; r.subject = $subject; r.public_key = $key; "
         "r.sign($key, $digest); end");
    id_new = kx_intern("new");
    id_to_der = kx_intern("to_der");
    id_to_s = kx_intern("to_s");
    id_verify = kx_intern("verify");
    id_build = kx_intern("build");
    req_der = eval("build.to_der");

    benchmark::RegisterBenchmark("module_name_build_der", BM_NameBuildDer)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("module_name_rfc2253", BM_NameRfc2253)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("module_request_sign", BM_RequestSign)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("module_request_parse_verify", BM_RequestParseVerify)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
