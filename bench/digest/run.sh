#!/bin/sh
# Runs the digest benchmark and, on the same 64 MiB of data, the openssl
# command, so the module's MB/s can be read beside the library's own.
# Usage: bench/digest/run.sh <build dir> [benchmark options...]
set -eu
build=${1:?usage: run.sh <build dir> [benchmark options...]}
shift
data=$(mktemp)
trap 'rm -f "$data"' EXIT
head -c $((64 << 20)) /dev/urandom >"$data"
for alg in sha256 md5; do
  /usr/bin/python3 - "$alg" "$data" <<'PY'
import subprocess, sys, time
alg, path = sys.argv[1], sys.argv[2]
best = min(
    (lambda t0: (subprocess.run(['openssl', 'dgst', '-' + alg, path], check=True,
                                stdout=subprocess.DEVNULL), time.perf_counter() - t0)[1])(time.perf_counter())
    for _ in range(5))
print(f"openssl dgst -{alg} 64MiB: {64 * 1048576 / best / 1e6:.0f} MB/s (best of 5, process start included)")
PY
done
"$build/bench/digest/digest_bench" "$@"
