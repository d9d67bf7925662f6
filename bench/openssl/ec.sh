#!/bin/sh
# Times P-256 ECDSA signing and verification of a SHA-256 digest and a P-256
# ECDH shared secret through the module beside the same work in Debian's
# python3 cryptography (a prehashed digest there too), both in process,
# start-up and key loading excluded, on keys the openssl command writes.
# Prints each figure in microseconds per operation, median of three runs.
# Usage: bench/openssl/ec.sh <build dir>
set -eu
build=${1:?usage: ec.sh <build dir>}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for k in ec peer; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/$k.pem" 2>/dev/null
done
openssl pkey -in "$dir/ec.pem" -pubout -out "$dir/ecpub.pem"
/usr/bin/python3 - "$dir" "$(dirname "$0")/.." <<'PY'
import hashlib, sys
sys.path.insert(0, sys.argv[2])
from benchlib import print_medians_us
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils
d = sys.argv[1]
key = serialization.load_pem_private_key(open(d + '/ec.pem', 'rb').read(), None)
pub = serialization.load_pem_public_key(open(d + '/ecpub.pem', 'rb').read())
peer = serialization.load_pem_private_key(open(d + '/peer.pem', 'rb').read(), None).public_key()
digest = hashlib.sha256(b'm' * 64).digest()
alg = ec.ECDSA(utils.Prehashed(hashes.SHA256()))
sig = key.sign(digest, alg)
work = {
    'p256_ecdsa_sign': (lambda: key.sign(digest, alg), 5000),
    'p256_ecdsa_verify': (lambda: pub.verify(sig, digest, alg), 5000),
    'p256_ecdh': (lambda: key.exchange(ec.ECDH(), peer), 5000),
}
print_medians_us(work)
PY
KEY_DIR="$dir" "$build/bench/openssl/ec_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_filter=. 2>/dev/null | grep median
