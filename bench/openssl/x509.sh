#!/bin/sh
# Times X.509 names and requests through the module beside the same work in
# Debian's python3 cryptography, both in process, start-up and key loading
# excluded: a four-entry name built and encoded, its RFC 2253 (4514) text,
# an RSA-2048 request built and signed with SHA-256, and a request's DER
# parsed and its signature checked.  Prints each figure in microseconds per
# operation, median of three runs.
# Usage: bench/openssl/x509.sh <build dir>
set -eu
build=${1:?usage: x509.sh <build dir>}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dir/rsa.pem" 2>/dev/null
/usr/bin/python3 - "$dir" "$(dirname "$0")/.." <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from benchlib import print_medians_us
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509.oid import NameOID as O
d = sys.argv[1]
key = serialization.load_pem_private_key(open(d + '/rsa.pem', 'rb').read(), None)
attrs = [(O.COUNTRY_NAME, 'JP'), (O.ORGANIZATION_NAME, 'Example, Inc.'), (O.COMMON_NAME, 'bench.example'),
         (O.EMAIL_ADDRESS, 'bench@example.org')]
name = x509.Name([x509.NameAttribute(o, v) for o, v in attrs])
subject = x509.Name([x509.NameAttribute(O.COMMON_NAME, 'bench.example')])
build = lambda: x509.CertificateSigningRequestBuilder().subject_name(subject).sign(key, hashes.SHA256())
der = build().public_bytes(serialization.Encoding.DER)
work = {
    'name_build_der': (lambda: x509.Name([x509.NameAttribute(o, v) for o, v in attrs]).public_bytes(), 20000),
    'name_rfc2253': (lambda: name.rfc4514_string(), 20000),
    'request_sign': (build, 300),
    'request_parse_verify': (lambda: x509.load_der_x509_csr(der).is_signature_valid, 3000),
}
print_medians_us(work)
PY
KEY_DIR="$dir" "$build/bench/openssl/x509_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_filter=. 2>/dev/null | grep median
