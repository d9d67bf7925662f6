// Certificates: parsing PEM and DER, writing DER, and verifying a leaf
// against its CA (the whole chain through a Store, and the signature alone
// with the CA's key); cert.sh times the same work in python3's cryptography
// beside them.  Its loader defers what ours does at once, so two more
// figures each parse DER and then read what a user reads: the subject,
// issuer, serial and expiry, or the public key.  The certificates come from the directory named by CERT_DIR
// (cert.sh writes them with the openssl command).
#include <string>

#include "bench_main.h"

namespace {

VALUE cert_class, pem, der, leaf, ca_key, store;  // collector roots
ID id_new, id_to_der, id_verify, id_subject, id_issuer, id_serial, id_not_after, id_public_key;

void BM_ParsePem(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(cert_class, id_new, 1, pem));
}

void BM_ParseDer(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(cert_class, id_new, 1, der));
}

void BM_ParseDerFields(benchmark::State &state) {
    for (auto _ : state) {
        VALUE cert = kx_funcall(cert_class, id_new, 1, der);
        for (ID field : {id_subject, id_issuer, id_serial, id_not_after})
            benchmark::DoNotOptimize(kx_funcall(cert, field, 0));
    }
}

void BM_ParseDerPublicKey(benchmark::State &state) {
    for (auto _ : state) {
        VALUE cert = kx_funcall(cert_class, id_new, 1, der);
        benchmark::DoNotOptimize(kx_funcall(cert, id_public_key, 0));
    }
}

void BM_ToDer(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(leaf, id_to_der, 0));
}

void BM_StoreVerify(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(store, id_verify, 1, leaf));
}

void BM_SignatureVerify(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(kx_funcall(leaf, id_verify, 1, ca_key));
}

}  // namespace

int main(int argc, char **argv) {
    return bench::run(argc, argv, {"openssl"}, [] {
        for (VALUE *root : {&cert_class, &pem, &der, &leaf, &ca_key, &store}) kx_gc_register_address(root);
        std::string d = bench::directory_from("CERT_DIR", "the certificates cert.sh writes");
        if (d.empty()) return 2;
        d = "\"" + d;
        cert_class = bench::eval("OpenSSL::X509::Certificate");
        pem = bench::eval("File.binread(" + d + "leaf.pem\")");
        der = bench::eval("File.binread(" + d + "leaf.der\")");
        leaf = bench::eval("OpenSSL::X509::Certificate.new(File.binread(" + d + "leaf.pem\"))");
        ca_key = bench::eval("OpenSSL::X509::Certificate.new(File.binread(" + d + "ca.pem\")).public_key");
        store = bench::eval("s = OpenSSL::X509::Store.new; s.add_file(" + d + "ca.pem\"); s");
        id_new = kx_intern("new");
        id_to_der = kx_intern("to_der");
        id_verify = kx_intern("verify");
        id_subject = kx_intern("subject");
        id_issuer = kx_intern("issuer");
        id_serial = kx_intern("serial");
        id_not_after = kx_intern("not_after");
        id_public_key = kx_intern("public_key");
        if (kx_funcall(store, id_verify, 1, leaf) != Qtrue) return 3;

        benchmark::RegisterBenchmark("module_parse_pem", BM_ParsePem)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_parse_der", BM_ParseDer)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_parse_der_fields", BM_ParseDerFields)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_parse_der_public_key", BM_ParseDerPublicKey)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_to_der", BM_ToDer)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_store_verify", BM_StoreVerify)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("module_signature_verify", BM_SignatureVerify)->Unit(benchmark::kMicrosecond);
        return 0;
    });
}
