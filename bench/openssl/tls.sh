#!/bin/sh
# TLS servers side by side: a kestrin server (tls_server.kx) and
# `openssl s_server` on the same RSA 2048 certificate, against the same
# clients (openssl s_time and s_client, python3's ssl), inside a private
# network namespace (needs root), timed as whole processes.  See
# tls_run.py for the figures it prints.
# Usage: bench/openssl/tls.sh <Release build dir>
set -eu
build=$(cd "${1:?usage: tls.sh <build dir>}" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export OPENSSL_CONF="$(cd "$(dirname "$0")/../.." && pwd)/tests/ext/openssl/openssl.cnf"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=Bench-CA 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 2>/dev/null
head -c 67108864 /dev/urandom > big.bin
cd - >/dev/null
unshare -n sh -c 'ip link set lo up && exec /usr/bin/python3 "$0" "$1" "$2"' \
  "$(dirname "$0")/tls_run.py" "$build" "$dir"
