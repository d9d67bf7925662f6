#!/usr/bin/python3
"""OpenSSL::ASN1 decode and re-encode of a certificate-shaped DER structure of
about 1 KB (names, validity, a key, extensions, a signature; universal tags
only, so that pyasn1 can read it without a schema), through the launcher
beside Debian's python3 with pyasn1 on the same bytes.  Both sides time a
loop inside their process after the bytes are in memory; each figure is the
median of three runs.  Ratio = kestrin time / python3 time.

Usage: bench/openssl/asn1_run.py <build dir> [iterations]
"""
import os
import sys
import tempfile

from pyasn1.codec.der import encoder
from pyasn1.type import char, namedtype, univ, useful

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, launcher, median_timings, table_row  # noqa: E402

BUILD, N = arguments("build-rel", 3000)
KESTRIN = launcher(BUILD)


def seq(*items, kind=univ.Sequence):
    s = kind(componentType=namedtype.NamedTypes(*[namedtype.NamedType("f%d" % i, x) for i, x in enumerate(items)]))
    for i, x in enumerate(items):
        s[i] = x
    return s


def name(*parts):
    return seq(*[seq(seq(univ.ObjectIdentifier(oid), char.UTF8String(text)), kind=univ.Set) for oid, text in parts])


def certificate():
    algorithm = seq(univ.ObjectIdentifier("1.2.840.113549.1.1.11"), univ.Null(""))
    issuer = name(("2.5.4.6", "DE"), ("2.5.4.10", "Kestrin Benchmarks"), ("2.5.4.11", "Codecs"),
                  ("2.5.4.3", "Kestrin Benchmark Root CA"), ("1.2.840.113549.1.9.1", "ca@bench.example"))
    subject = name(("2.5.4.6", "DE"), ("2.5.4.10", "Kestrin Benchmarks"), ("2.5.4.3", "asn1.bench.example"))
    key = seq(seq(univ.ObjectIdentifier("1.2.840.113549.1.1.1"), univ.Null("")),
              univ.BitString.fromOctetString(bytes(range(256)) + b"\x02\x03\x01\x00\x01"))
    extensions = seq(*[seq(univ.ObjectIdentifier("2.5.29.%d" % n), univ.Boolean(n % 2 == 0),
                           univ.OctetString(bytes([n]) * 24)) for n in (14, 15, 17, 19, 35, 37)])
    tbs = seq(univ.Integer(2), univ.Integer(0x1F2E3D4C5B6A79880123456789), algorithm, issuer,
              seq(useful.UTCTime("260101000000Z"), useful.UTCTime("361231235959Z")), subject, key, extensions)
    return encoder.encode(seq(tbs, algorithm, univ.BitString.fromOctetString(bytes(255 - i for i in range(256)))))


def main():
    der = certificate()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "certificate.der")
        with open(path, "wb") as f:
            f.write(der)
        ours = (f"d = File.binread({path!r}); n = {N}; v = nil; t = Time.now; n.times {{ v = OpenSSL::ASN1.decode(d) }}; "
                "a = Time.now - t; t = Time.now; n.times { v.to_der }; b = Time.now - t; "
                "raise 'round trip' unless v.to_der == d; puts format('%.9f %.9f', a / n, b / n)")
        theirs = (f"import time\nfrom pyasn1.codec.ber import decoder\nfrom pyasn1.codec.der import encoder\n"
                  f"d = open({path!r}, 'rb').read()\nn = {N}\nt = time.perf_counter()\n"
                  "for _ in range(n): v = decoder.decode(d)[0]\na = time.perf_counter() - t\n"
                  "t = time.perf_counter()\nfor _ in range(n): encoder.encode(v)\nb = time.perf_counter() - t\n"
                  "assert encoder.encode(v) == d\nprint('%.9f %.9f' % (a / n, b / n))")
        kd, ke = median_timings([KESTRIN, "-r", "openssl", "-e", ours])
        pd, pe = median_timings([PYTHON3, "-c", theirs])
    print(f"{len(der)}-byte structure, {N} iterations, median of 3 runs")
    for label, k, p in (("decode", kd, pd), ("encode", ke, pe), ("both", kd + ke, pd + pe)):
        print(f"{label:7} kestrin {k * 1e6:8.2f} us  python3+pyasn1 {p * 1e6:8.2f} us  ratio {k / p:5.3f}")
        table_row(f"ASN.1 {label}", "python3 pyasn1", k / p, 1.0)


if __name__ == "__main__":
    main()
