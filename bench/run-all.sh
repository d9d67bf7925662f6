#!/bin/sh
# Runs every benchmark against a Release build and prints one table: each
# path, the peer it is measured against, its figure, its goal and whether it
# meets it.  Each runner's own tables go to a log, named at the end.
# Usage: bench/run-all.sh <Release build dir> [runs]
set -eu
build=$(cd "${1:?usage: run-all.sh <build dir> [runs]}" && pwd)
runs=${2:-3}
bench=$(cd "$(dirname "$0")" && pwd)
table=$(mktemp)
log=${KESTRIN_BENCH_LOG:-$(mktemp --suffix=.log)}
trap 'rm -f "$table"' EXIT
export KESTRIN_BENCH_TABLE="$table"
python=/usr/bin/python3

run() {
  echo "== $*" | tee -a "$log" >&2
  "$@" >>"$log" 2>&1 || echo "   failed: $* (see $log)" >&2
}

run $python "$bench/host/run.py" "$build" "$runs"
run $python "$bench/json/run.py" "$build" 64 "$runs"
run $python "$bench/marshal/run.py" "$build" "$runs"
run $python "$bench/socket/run.py" "$build"
run $python "$bench/io/run.py" "$build" "$runs"
run $python "$bench/strings/run.py" "$build"
run $python "$bench/transcode/run.py" "$build"
run $python "$bench/encoding/run.py" "$build"
run $python "$bench/wabun/run.py" "$build"
run $python "$bench/zlib/run.py" "$build" 256 "$runs"
run $python "$bench/regexp/run.py" "$build" "$runs"
run $python "$bench/calendrum/parse.py" "$build" "$runs"
run $python "$bench/calendrum/run.py" "$build" "$runs"
run $python "$bench/time/run.py" "$build" "$runs"
run $python "$bench/exactum/run.py" "$build" "$runs"
run $python "$bench/exactum/math.py" "$build" "$runs"
run $python "$bench/databases/run.py" "$build"
run $python "$bench/memtape/run.py" "$build" "$runs"
run $python "$bench/textprobe/run.py" "$build" "$runs"
run $python "$bench/process/run.py" "$build" 1000 "$runs"
run $python "$bench/psych/run.py" "$build" "$runs"
run $python "$bench/ripper/run.py" "$build" "$runs"
run $python "$bench/openssl/asn1_run.py" "$build"
run $python "$bench/openssl/pkcs_run.py" "$build"
run sh "$bench/openssl/tls.sh" "$build"
for script in cert ec keys x509; do
  echo "== openssl/$script.sh" | tee -a "$log" >&2
  sh "$bench/openssl/$script.sh" "$build" 2>&1 | $python "$bench/pair_rows.py" "openssl $script" \
    "python3 cryptography" >>"$log" || echo "   failed: openssl/$script.sh (see $log)" >&2
done

# Their figures sit beside their peers in the log only: openssl speed and dgst.
run sh "$bench/openssl/run.sh" "$build"
run sh "$bench/digest/run.sh" "$build"

$python -c 'import sys; sys.path.insert(0, sys.argv[1]); import benchlib; benchlib.print_table(sys.argv[2])' \
  "$bench" "$table"
echo "each runner's own tables: $log"
