#!/bin/sh
# Runs small programs over the modules with allocations made to fail one at
# a time (KESTRIN_FAIL_ALLOC=N) and requires every run to end as a script
# may: status 0 or 1, no signal, no sanitizer or leak report, no internal
# error.  Each program's clean run is counted first (KESTRIN_COUNT_ALLOC);
# every position past start-up is tried when there are few, a spread of
# about SPREAD of them otherwise.  Start-up itself is swept once, with an
# empty program.
#
#   tools/fault-sweep.sh BUILD        (JOBS=N runs in parallel, default 4)
set -eu
BUILD=${1:?usage: tools/fault-sweep.sh BUILD}
KESTRIN=$BUILD/kestrin
SPREAD=${SPREAD:-200}
JOBS=${JOBS:-4}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cat >"$WORK/covered.kx" <<'KX'
def twice(x)
  x * 2
end
[1, 2, 3].map { |v| twice(v) }
KX

# One program per line: a name, a tab, then the launcher's arguments as a
# shell word list.
cat >"$WORK/programs" <<PROGRAMS
startup	-e nil
digest	-r digest/md5 -r digest/sha1 -r digest/sha2 -r digest/rmd160 -e 'd = Digest::SHA256.new; d.update("abc"); d << "def"; puts d.hexdigest; puts Digest::MD5.hexdigest("x"); puts Digest::SHA1.digest("y").size; puts Digest::SHA512.hexdigest("z"); puts Digest::RMD160.new.update("q").hexdigest; puts d.dup.update("g") == d'
bubblebabble	-r digest/bubblebabble -r digest/sha1 -e 'puts Digest.bubblebabble("abc"); puts Digest::SHA1.bubblebabble("x"); puts Digest::SHA1.new.update("y").bubblebabble'
heapscope	-r heapscope -e 'p ObjectSpace.memsize_of("a" * 1000) >= 1000; p ObjectSpace.count_objects_size.size > 0; p ObjectSpace.reachable_objects_from(["a", {b: 1}]).size'
coverage	-r coverage -e 'Coverage.start; load "$WORK/covered.kx"; p Coverage.result.values'
encodings	-e 'p "\xA4\x40A".force_encoding("Big5").length; p "\x00A\x00B".force_encoding("UTF-16BE").length; p "\x8e\xa1\xa4\xa2".force_encoding("EUC-JP").chars.size; p "\x81\x40".force_encoding("Shift_JIS").valid_encoding?; p "\x81\x30\x81\x30".force_encoding("GB18030").length'
multibyte_modules	-r enc/big5 -r enc/euc_jp -r enc/gb18030 -r enc/shift_jis -r enc/utf_16le -e 'p "\xA4\x40".force_encoding("Big5-HKSCS").length; p "\xa4\xa2".force_encoding("EUC-JP").upcase.bytesize; p "\x81\x30\x81\x30".force_encoding("GB18030").chars.size; p "\x82\xa0".force_encoding("Windows-31J").valid_encoding?; p "A\x00".force_encoding("UTF-16LE").length'
enc_modules	-r enc/koi8_r -r enc/iso_8859_5 -r enc/utf_32le -e 'p "\xc1\xc2".force_encoding("KOI8-R").length; p "A\x00\x00\x00".force_encoding("UTF-32LE").length; p "abc".force_encoding("ISO-8859-5").upcase'
databases	-r pagedb -r dbm -e 'w = "$WORK/db#{Object.new.object_id}"; d = PAGEDB.open(w); d["a"] = "1"; d.update({"b" => "2"}); p d.to_a, d.keys, d.invert, d.select { |k, v| v == "1" }; d.delete_if { |k, v| k == "a" }; p d.shift; d.close; e = DBM.open(w); e["x"] = 5; p e.to_hash, e.values_at("x", "y"), e.key("5"); e.clear; e.close'
PROGRAMS

# The allocation count a clean run reports, or nothing when it fails.
count_of() {
    eval "set -- $1"
    KESTRIN_COUNT_ALLOC=1 "$KESTRIN" "$@" 2>&1 >/dev/null | sed -n 's/^allocations: //p' | tail -n 1
}

# Positions lo+1..hi, every one or an even spread of about n.
positions() {
    awk -v lo="$1" -v hi="$2" -v n="$3" 'BEGIN {
        span = hi - lo; step = span > n ? span / n : 1
        last = 0
        for (x = lo + step; x <= hi + 1e-9; x += step) { p = int(x + 0.5); if (p > last) { print p; last = p } }
    }'
}

# Runs one program with one allocation failing; prints a line per fault.
cat >"$WORK/run_one" <<'RUN'
#!/bin/sh
name=$1 args=$2 n=$3 kestrin=$4 out=$5
eval "set -- $args"
status=0
KESTRIN_FAIL_ALLOC=$n "$kestrin" "$@" >/dev/null 2>"$out.$name.$n" || status=$?
fault=""
if [ "$status" -gt 1 ]; then fault="exit status $status"; fi
if grep -q -e 'Sanitizer' -e 'runtime error:' -e '\[BUG\]' -e 'terminate called' "$out.$name.$n"; then
    fault="${fault:+$fault, }report on standard error"
fi
if [ -n "$fault" ]; then
    echo "$name: allocation $n: $fault"
    sed 's/^/    /' "$out.$name.$n" | head -n 20
fi
rm -f "$out.$name.$n"
RUN
chmod +x "$WORK/run_one"

startup=$(count_of "-e nil")
: >"$WORK/jobs"
tab=$(printf '\t')
while IFS="$tab" read -r name args; do
    total=$(count_of "$args")
    if [ -z "$total" ]; then
        echo "$name: the clean run failed" >&2
        exit 1
    fi
    from=$startup
    if [ "$name" = startup ]; then from=0; fi
    echo "$name: $total allocations, failing from $from on"
    positions "$from" "$total" "$SPREAD" | while read -r n; do
        printf '%s\t%s\t%s\n' "$name" "$args" "$n"
    done >>"$WORK/jobs"
done <"$WORK/programs"

export KESTRIN WORK
tr '\n' '\0' <"$WORK/jobs" | xargs -0 -P "$JOBS" -I '{}' sh -c '
    IFS="$(printf "\t")"; set -- $1; "$WORK/run_one" "$1" "$2" "$3" "$KESTRIN" "$WORK/err"' _ '{}' \
    >"$WORK/faults"
if [ -s "$WORK/faults" ]; then
    cat "$WORK/faults"
    echo "fault sweep: $(grep -c '^[^ ]' "$WORK/faults") failing runs of $(wc -l <"$WORK/jobs")"
    exit 1
fi
echo "fault sweep: $(wc -l <"$WORK/jobs") runs, all ended cleanly"
