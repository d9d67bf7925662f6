#!/bin/sh
# Times RSA-2048 signing and verification, a DH-2048 shared secret and
# Random.random_bytes(32) through the module beside the same work in Debian's
# python3 cryptography (os.urandom for the random bytes), both in process,
# start-up and key loading excluded, on keys the openssl command writes.
# os.urandom asks the kernel, while Random asks the library's generator;
# random_bytes_32_same_generator has python3 ask that same generator through
# cryptography's bindings.
# Prints each figure in microseconds per operation, median of three runs.
# Usage: bench/openssl/keys.sh <build dir>
set -eu
build=${1:?usage: keys.sh <build dir>}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dir/rsa.pem" 2>/dev/null
openssl pkey -in "$dir/rsa.pem" -pubout -out "$dir/rsapub.pem"
openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out "$dir/dhp.pem" 2>/dev/null
# The two private values, fixed; python3 derives the public ones.
/usr/bin/python3 - "$dir" <<'PY'
import sys
from cryptography.hazmat.primitives.serialization import load_pem_parameters
d = sys.argv[1]
n = load_pem_parameters(open(d + '/dhp.pem', 'rb').read()).parameter_numbers()
x, y = int('7f' * 120, 16), int('3c' * 120, 16)
open(d + '/x', 'w').write('%x\n' % x)
open(d + '/y', 'w').write('%x\n' % y)
open(d + '/peer', 'w').write('%x\n' % pow(n.g, y, n.p))
PY
/usr/bin/python3 - "$dir" "$(dirname "$0")/.." <<'PY'
import os, sys
sys.path.insert(0, sys.argv[2])
from benchlib import print_medians_us
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dh, padding
from cryptography.hazmat.bindings.openssl.binding import Binding
d = sys.argv[1]
key = serialization.load_pem_private_key(open(d + '/rsa.pem', 'rb').read(), None)
pub = serialization.load_pem_public_key(open(d + '/rsapub.pem', 'rb').read())
n = serialization.load_pem_parameters(open(d + '/dhp.pem', 'rb').read()).parameter_numbers()
x, y = int(open(d + '/x').read(), 16), int(open(d + '/y').read(), 16)
mine = dh.DHPrivateNumbers(x, dh.DHPublicNumbers(pow(n.g, x, n.p), n)).private_key()
peer = dh.DHPublicNumbers(pow(n.g, y, n.p), n).public_key()
msg = b'm' * 64
binding = Binding()
ffi, lib = binding.ffi, binding.lib


def random_bytes_32():
    buf = ffi.new('unsigned char[]', 32)
    if lib.RAND_bytes(buf, 32) != 1:
        raise RuntimeError('RAND_bytes failed')
    return ffi.buffer(buf)[:]


sig = key.sign(msg, padding.PKCS1v15(), hashes.SHA256())
work = {
    'rsa2048_sign': (lambda: key.sign(msg, padding.PKCS1v15(), hashes.SHA256()), 500),
    'rsa2048_verify': (lambda: pub.verify(sig, msg, padding.PKCS1v15(), hashes.SHA256()), 5000),
    'dh2048_compute_key': (lambda: mine.exchange(peer), 300),
    'random_bytes_32': (lambda: os.urandom(32), 200000),
    'random_bytes_32_same_generator': (random_bytes_32, 200000),
}
print_medians_us(work)
PY
KEY_DIR="$dir" "$build/bench/openssl/pkey_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_filter=. 2>/dev/null | grep median
