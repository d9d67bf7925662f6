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
numbers	-e 'p Rational(3, 6) + 1, 0.1.to_r, 0.333.rationalize, Rational("1.5/7") ** 3, (2 ** 70).quo(3) * Rational(5, 2 ** 40); p Complex(1, 2) * Complex(0, 1), Complex(1.5, 2) ** 0.5, Complex(1, 2) / Complex(3, 4); p Math.sqrt(2), Math.log(10 ** 400), 2.pow(100, 7), 1.23456e-300.round(302); puts format("%*d %.3f %a", 30, 2 ** 70, Rational(2, 3), 1.5)'
processes	-e 'p system("exit 3"), \$?.exitstatus; p send(:"\`", "echo hi"); p IO.popen("cat", "r+") { |io| io.write("x"); io.close_write; io.read }; ENV["KX_SWEEP"] = "1"; p ENV.fetch("KX_SWEEP"); p Process.wait2(spawn({"A" => "b"}, "true", out: "/dev/null"))[1].success?; p Signal.list.size > 0'
calendrum	-r calendrum -e 'd = Date.civil(2001, 2, 3.5); p d.jd, d.day_fraction, d.send(:new_offset, "+09:00").send(:zone), Date.jd(10 ** 20).year, Date.valid_commercial?(2004, -1, -1), Date.civil(579687, 12, 31) == Date.jd(213447754), Date.today.class'
openssl	-r openssl -e 'p OpenSSL::Digest.new("SHA256").update("abc").hexdigest, OpenSSL::Digest.new("2.16.840.1.101.3.4.2.1").name; p OpenSSL::HMAC.hexdigest("SHA1", "k", "d"); h = OpenSSL::HMAC.new("k", "SHA256"); h << "x"; p h.digest.size, h.dup.update("y").hexdigest; b = OpenSSL::BN.new("12345678901234567890"); p((b * b + 3).to_s(16), (b / 7).map { |x| x.to_i }, OpenSSL::BN.new(b.to_s(0), 0).to_i, b.prime?); p OpenSSL::PKCS5.pbkdf2_hmac_sha1("p", "s", 2, 16).size; p((OpenSSL::BN.new("1") / 0 rescue \$!.class)); c = OpenSSL::Cipher.new("aes-128-gcm"); c.encrypt; c.key = "k" * 16; c.iv = "i" * 12; c.auth_data = "a"; s = c.update("secret") + c.final; p s.size, c.auth_tag.size; d = OpenSSL::Cipher.new("AES-256-CBC"); d.encrypt; d.pkcs5_keyivgen("pw", "saltsalt"); p((d.update("x" * 20) + d.final).size); p OpenSSL.errors'
openssl_keys	-r openssl -e 'k = OpenSSL::PKey::RSA.new(512); p OpenSSL::PKey.read(k.to_pem).n == k.n, OpenSSL::PKey::RSA.new(k.public_key.to_der).verify("SHA1", k.sign("SHA1", "m"), "m"); d = OpenSSL::PKey::DH.new; d.p = 23; d.g = 5; d.priv_key = 6; p d.params.size, d.public_key.p.to_i; p OpenSSL::PKey::DSA.generate(512) { break 1 }, OpenSSL::Random.random_bytes(4).size, (OpenSSL::Random.egd("x") rescue \$!.class)'
openssl_ec	-r openssl -e 'k = OpenSSL::PKey::EC.new("prime256v1"); k.generate_key; g = k.group; k.group = g; p k.check_key, k.dsa_verify_asn1("d" * 32, k.dsa_sign_asn1("d" * 32)), (g.to_pem rescue \$!.class); e = OpenSSL::PKey::EC::Group.new(:GFp, 23, 1, 1); p OpenSSL::PKey::EC::Group.new(k.group.to_der) == k.group, e.degree, k.group.order.to_i; G = k.group.generator; p G.mul([OpenSSL::BN.new("2"), 3], [k.public_key], 4).on_curve?, OpenSSL::PKey.read(k.to_pem).public_key == k.public_key, k.dh_compute_key(G).size, (G.mul([], []) rescue \$!.class), G.to_bn.to_s(16).size, OpenSSL::PKey::EC::Point.new(k.group, G.to_bn) == G'
psych	-r psych -e 'h = Object.new; def h.method_missing(*a); end; pr = Psych::Parser.new; pr.instance_variable_set(:@handler, h); pr.parse("a: [1, &x b, *x]\n--- !t \"q\"\n"); o = Object.new; def o.write(s); s.bytesize; end; e = Psych::Emitter.new(o); e.start_stream(1); e.start_document([1, 1], [["!e!", "tag:e,1:"]], false); e.scalar("x", nil, nil, true, false, 1); e.end_document(true); e.end_stream; begin; pr.parse("a: ["); rescue Psych::SyntaxError; p 1; end'
wabun	-r wabun -e 'p WABUN.wabun("-w", "\xA4\xA2" * 40); p WABUN.guess("\x82\xA0"); p WABUN.wabun("-j -W", "\xE3\x81\x82"); p WABUN.wabun("-w32", "a" * 100).bytesize; p WABUN::EUC'
zlib	-r zlib -e 'd = Zlib.deflate("abc" * 100); p Zlib.inflate(d).size; z = Zlib::Deflate.new; z << "x" * 5000; z.params(1, 0); i = Zlib::Inflate.new; p i.inflate(z.finish).size; p Zlib.crc32("a"), Zlib.adler32("b"); Zlib::Deflate.deflate("y" * 40000) { |c| p c.size }'
gzip	-r zlib -e 'Zlib::GzipWriter.open("$WORK/sweep.gz") { |g| g.mtime = 1; g.orig_name = "n"; g.puts "line " * 900; g.print "tail" }; Zlib::GzipReader.open("$WORK/sweep.gz") { |g| p g.orig_name, g.gets.size, g.read(2), g.readlines, g.unused }'
databases	-r pagedb -r dbm -e 'w = "$WORK/db#{Object.new.object_id}"; d = PAGEDB.open(w); d["a"] = "1"; d.update({"b" => "2"}); p d.to_a, d.keys, d.invert, d.select { |k, v| v == "1" }; d.delete_if { |k, v| k == "a" }; p d.shift; d.close; e = DBM.open(w); e["x"] = 5; p e.to_hash, e.values_at("x", "y"), e.key("5"); e.clear; e.close'
exactum	-r exactum -e 'x = Exactum("1.5") + Exactum(2) * Exactum("3.25"); p((x / 3).to_s("F"), x.divmod(Exactum("0.7")).map(&:to_s), x.sqrt(20).to_s, (x ** 0.5).to_s, Exactum._load(x._dump).to_s, x.to_r, x.to_i); Exactum.save_limit { Exactum.limit(5); p((x + 1).to_s) }'
json	-r json -e 'p JSON.parse("{\"a\": [1, 2.5e3, \"x\\u00e9\", null, true, {\"b\": -7}]}"); p JSON.generate({"k" => [1, nil, "s\n", 2.5]}); puts JSON.pretty_generate([{"a" => [1, {}]}]); p JSON.parse("[NaN]", allow_nan: true), JSON.dump("q"); begin; JSON.parse("[1,"); rescue JSON::ParserError; p 1; end'
socket	-r socket -e 'a, b = UNIXSocket.pair; a.write("hi"); p b.recv(2); a.sendmsg("m"); p b.recvmsg[0]; a.close; b.close; i = Addrinfo.tcp("127.0.0.1", 80); p i.inspect, i.ip_port, Marshal.load(Marshal.dump(i)).inspect; p Socket.sockaddr_in(80, "127.0.0.1").bytesize, Socket.unpack_sockaddr_in(Socket.sockaddr_in(81, "127.0.0.1")), Addrinfo.unix("/tmp/sweep").unix_path'
ripper	-r ripper -e 'class R < Ripper; def on_int(t); t.to_i; end; def on_binary(a, o, b); [a, o, b]; end; def on_parse_error(m); p m; end; end; p R.new("x = 1 + 2\ndef f(a)\n  a * 3 # c\nend\n%w[a b]").parse; R.new("1 +\n").parse; p R.new("x = <<-E\n  h #{1}\n  E\n").parse; p R.new("a ||= [1, *b]").send(:scan)'
memtape	-r memtape -e 'm = Memtape.new; m.puts("a", 1); m.print("b"); m.printf("%03d", 7); m.rewind; p m.gets, m.read, m.string; m = Memtape.new("x\ny\n"); p m.readlines, m.eof?; m = Memtape.new("ab".freeze); p((m.write("x") rescue \$!.class))'
textprobe	-r textprobe -e 's = StringScanner.new("let x1 = 42 + f(y)"); p s.scan(/\w+/), s.skip(/\s+/), s.scan_until(/=/), s.check(/\s*\d+/), s.matched, s.pos, s.rest; s.scan(/\s*(\d+)/); p s[1], s.pre_match, s.post_match, s.eos?'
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
