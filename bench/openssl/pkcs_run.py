#!/usr/bin/python3
"""PKCS#7 signing and verification and PKCS#12 creation and parsing, through
the launcher beside Debian's python3 with its cryptography package doing the
same work: an attached binary signature (RSA-2048, SHA-256, the signer's
certificate and signed attributes) over 1 KB; a bundle of a key, its
certificate and a CA certificate under AES-256-CBC with 20000 PBKDF2
iterations and one MAC iteration (cryptography's best available encryption),
then read back.  Both sides time a loop inside their process after the
fixture is in memory; each figure is the median of three runs.  Ratio =
kestrin time / python3 time.  Debian's cryptography cannot verify PKCS#7, so
verification has no peer.

Usage: bench/openssl/pkcs_run.py <build dir> [iterations]
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, median_timings, table_row  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build-rel"
N = int(sys.argv[2]) if len(sys.argv) > 2 else 200
KESTRIN = os.path.join(BUILD, "kestrin")

FIXTURE = """
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=CA -days 30
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=leaf
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 30 -out leaf.pem
"""


def main():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["/bin/sh", "-ec", FIXTURE], cwd=tmp, check=True, capture_output=True)
        ours = (f"Dir.chdir({tmp!r}); ca = OpenSSL::X509::Certificate.new(File.binread('ca.pem')); "
                "cert = OpenSSL::X509::Certificate.new(File.binread('leaf.pem')); "
                "key = OpenSSL::PKey.read(File.binread('leaf.key')); store = OpenSSL::X509::Store.new; "
                f"store.add_cert(ca); data = 'x' * 1024; n = {N}; p7 = nil; "
                "t = Time.now; n.times { p7 = OpenSSL::PKCS7.sign(cert, key, data, nil, OpenSSL::PKCS7::BINARY).to_der }; "
                "a = Time.now - t; t = Time.now; "
                "n.times { raise 'verify' unless OpenSSL::PKCS7.new(p7).verify(nil, store, nil, OpenSSL::PKCS7::BINARY) }; "
                "b = Time.now - t; p12 = nil; t = Time.now; "
                "n.times { p12 = OpenSSL::PKCS12.create('pw', 'n', key, cert, [ca], nil, nil, 20000, 1).to_der }; "
                "c = Time.now - t; t = Time.now; "
                "n.times { raise 'parse' unless OpenSSL::PKCS12.new(p12, 'pw').ca_certs.size == 1 }; d = Time.now - t; "
                "puts format('%.9f %.9f %.9f %.9f', a / n, b / n, c / n, d / n)")
        theirs = f"""import os, time
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs7, pkcs12
os.chdir({tmp!r})
ca = x509.load_pem_x509_certificate(open('ca.pem', 'rb').read())
cert = x509.load_pem_x509_certificate(open('leaf.pem', 'rb').read())
key = serialization.load_pem_private_key(open('leaf.key', 'rb').read(), None)
data = b'x' * 1024
n = {N}
t = time.perf_counter()
for _ in range(n):
    p7 = pkcs7.PKCS7SignatureBuilder().set_data(data).add_signer(cert, key, hashes.SHA256()).sign(
        serialization.Encoding.DER, [pkcs7.PKCS7Options.Binary])
a = time.perf_counter() - t
t = time.perf_counter()
for _ in range(n):
    p12 = pkcs12.serialize_key_and_certificates(b'n', key, cert, [ca], serialization.BestAvailableEncryption(b'pw'))
c = time.perf_counter() - t
t = time.perf_counter()
for _ in range(n):
    assert len(pkcs12.load_key_and_certificates(p12, b'pw')[2]) == 1
d = time.perf_counter() - t
print('%.9f %.9f %.9f' % (a / n, c / n, d / n))
"""
        ks, kv, kc, kp = median_timings([KESTRIN, "-r", "openssl", "-e", ours])
        ps, pc, pp = median_timings([PYTHON3, "-c", theirs])
    print(f"{N} iterations, median of 3 runs")
    for label, k, p in (("PKCS#7 sign", ks, ps), ("PKCS#12 create", kc, pc), ("PKCS#12 parse", kp, pp),
                        ("PKCS#12 create+parse", kc + kp, pc + pp)):
        print(f"{label:21} kestrin {k * 1e6:10.1f} us  python3+cryptography {p * 1e6:10.1f} us  ratio {k / p:5.3f}")
        table_row(label, "python3 cryptography", k / p, 1.0)
    print(f"{'PKCS#7 verify':21} kestrin {kv * 1e6:10.1f} us  (no peer)")
    print(f"{'PKCS#7 sign+verify':21} kestrin {(ks + kv) * 1e6:10.1f} us")


if __name__ == "__main__":
    main()
