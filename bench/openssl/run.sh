#!/bin/sh
# Runs the openssl benchmark beside the same work in Debian's python3 (both
# in process, start-up excluded) and `openssl speed -evp` for the ciphers,
# so each figure can be read beside its peer.
# Usage: bench/openssl/run.sh <build dir> [benchmark options...]
set -eu
build=${1:?usage: run.sh <build dir> [benchmark options...]}
shift
/usr/bin/python3 - <<'PY'
import hashlib, hmac, time
data = bytes((i * 131 + (i >> 12)) & 0xFF for i in range(64 << 20))
best = min((lambda t0: (hashlib.sha256(data).digest(), time.perf_counter() - t0)[1])(time.perf_counter())
           for _ in range(5))
print(f"python3 hashlib sha256 64MiB: {best * 1000:.1f} ms ({64 * 1048576 / best / 1e6:.0f} MB/s, best of 5)")
key, msg, n = b"a key of thirty-two bytes, fixed", b"m" * 64, 1000000
t0 = time.perf_counter()
for _ in range(n):
    hmac.digest(key, msg, "sha256")
t = time.perf_counter() - t0
print(f"python3 hmac.digest sha256 64B: {t / n * 1e9:.0f} ns per message")
PY
for c in aes-128-gcm aes-256-cbc; do
  openssl speed -evp "$c" -bytes 1048576 -seconds 2 2>/dev/null | tail -1
done
"$build/bench/openssl/openssl_bench" "$@"
