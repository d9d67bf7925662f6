#!/bin/sh
# Times parsing a certificate from PEM and from DER, writing it as DER, and
# verifying it against its CA through the module beside the same work in
# Debian's python3 cryptography, both in process, start-up and file reading
# excluded, on RSA-2048 certificates the openssl command writes.  This
# cryptography has no chain verification: its peer of both the module's
# Store#verify (chain building, time and purpose checks, the signature) and
# Certificate#verify (the signature alone) is the signature check with the
# CA's key.  cryptography's loader leaves the key and the fields undecoded
# until they are asked for, while the library's decoder, which the module
# uses, decodes the key at once; so parse_der_fields (parse, then subject,
# issuer, serial and expiry) and parse_der_public_key (parse, then the key)
# time the same reading on both sides.  Prints microseconds per operation,
# median of three runs.
# Usage: bench/openssl/cert.sh <build dir>
set -eu
build=${1:?usage: cert.sh <build dir>}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/CN=Bench CA" -days 3650 -sha256 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj "/C=DE/O=Kestrin/CN=bench.test" -out leaf.csr 2>/dev/null
printf 'subjectAltName=DNS:bench.test\nbasicConstraints=critical,CA:FALSE\nsubjectKeyIdentifier=hash\n' > leaf.ext
printf 'authorityKeyIdentifier=keyid\n' >> leaf.ext
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 365 -sha256 -extfile leaf.ext \
  -out leaf.pem 2>/dev/null
openssl x509 -in leaf.pem -outform DER -out leaf.der
cd - >/dev/null
/usr/bin/python3 - "$dir" "$(dirname "$0")/.." <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from benchlib import print_medians_us
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.serialization import Encoding
d = sys.argv[1]
pem = open(d + '/leaf.pem', 'rb').read()
der = open(d + '/leaf.der', 'rb').read()
leaf = x509.load_pem_x509_certificate(pem)
ca_key = x509.load_pem_x509_certificate(open(d + '/ca.pem', 'rb').read()).public_key()
work = {
    'parse_pem': (lambda: x509.load_pem_x509_certificate(pem), 20000),
    'parse_der': (lambda: x509.load_der_x509_certificate(der), 20000),
    'parse_der_fields': (lambda: (lambda c: (c.subject, c.issuer, c.serial_number, c.not_valid_after))(
        x509.load_der_x509_certificate(der)), 10000),
    'parse_der_public_key': (lambda: x509.load_der_x509_certificate(der).public_key(), 5000),
    'to_der': (lambda: leaf.public_bytes(Encoding.DER), 100000),
    'signature_verify': (lambda: ca_key.verify(leaf.signature, leaf.tbs_certificate_bytes, padding.PKCS1v15(),
                                               leaf.signature_hash_algorithm), 5000),
}
print_medians_us(work)
PY
CERT_DIR="$dir" "$build/bench/openssl/cert_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_filter=. 2>/dev/null | grep median
