#!/bin/sh
# Writes the texts, times python3's codecs over them (decode + encode, and
# a decode attempt per candidate for guessing), then runs wabun_bench over
# the same files.  Usage: sh bench/wabun/run.sh [BUILD]   (default build-rel)
set -eu
cd "$(dirname "$0")/../.."
BUILD=${1:-build-rel}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
/usr/bin/python3 - "$DIR" <<'PY'
import random, sys, time
d = sys.argv[1]
rng = random.Random(20261226)
cells = []
for r in list(range(1, 9)) + list(range(16, 85)):
    for c in range(1, 95):
        try: cells.append(bytes([r + 0xA0, c + 0xA0]).decode('euc_jp'))
        except UnicodeDecodeError: pass
cells = [ch for ch in cells if ch.encode('shift_jis', 'ignore') and ch.encode('iso2022_jp', 'ignore')]
ascii = [chr(c) for c in range(0x20, 0x7F)]
def text(n):
    parts = []
    size = 0
    while size < n:
        line = ''.join(rng.choice(cells) if rng.random() < 0.8 else rng.choice(ascii) for _ in range(40)) + '\n'
        parts.append(line)
        size += len(line.encode('euc_jp'))
    return ''.join(parts)
big = text(64 << 20)
small = text(1 << 20)
for codec in ('euc_jp', 'shift_jis', 'utf_8'):
    open(f'{d}/{codec}.txt', 'wb').write(big.encode(codec))
    open(f'{d}/sample_{codec}.txt', 'wb').write(small.encode(codec))
def best(f, data):
    t = min(timeit(f) for _ in range(3))
    return len(data) / t / 1e6
def timeit(f):
    t0 = time.perf_counter(); f(); return time.perf_counter() - t0
for name, src, dst, f in (('EUC-JP>UTF-8', 'euc_jp', 'utf_8', 'euc_jp.txt'),
                          ('Shift_JIS>ISO-2022-JP', 'shift_jis', 'iso2022_jp', 'shift_jis.txt'),
                          ('UTF-8>Shift_JIS', 'utf_8', 'shift_jis', 'utf_8.txt')):
    data = open(f'{d}/{f}', 'rb').read()
    print(f'python3/{name}: {best(lambda: data.decode(src).encode(dst), data):.1f} MB/s')
for codec in ('euc_jp', 'shift_jis', 'utf_8'):
    data = open(f'{d}/sample_{codec}.txt', 'rb').read()
    def guess():
        for c in ('euc_jp', 'shift_jis', 'utf_8'):
            try: data.decode(c); return c
            except UnicodeDecodeError: pass
    print(f'python3/guess {codec}: {best(guess, data):.1f} MB/s')
PY
WABUN_BENCH_DIR=$DIR "$BUILD/bench/wabun/wabun_bench" --benchmark_min_time=1
