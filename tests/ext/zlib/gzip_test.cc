// gzip files: GzipWriter against gzip(1) and python3's gzip, GzipReader over
// their files and small hand-made members, line reading, push-back, rewind,
// the trailer checks and the bound on read(n) memory.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "script_cases.h"
#include "zlib_test_support.h"

namespace {

using zlib_test::hex;
using zlib_test::mixed_input;
using zlib_test::unhex;
using zlib_test::ZlibTest;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string shell(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        for (int c; (c = std::fgetc(p)) != EOF;) out.push_back((char)c);
        pclose(p);
    }
    return out;
}

// Runs code with $path set to a fresh temporary file.
std::string outcome_with_path(const std::string &path, const std::string &code) {
    kx_gv_set("$path", kxt::str(path));
    return kxt::script_outcome(code);
}

TEST_F(ZlibTest, WriterOutputReadsBackWithGzipAndPython) {
    const std::string data = mixed_input(100000, 11);
    const std::string path = kxt::temp_path("w.gz");
    kx_gv_set("$data", kxt::str(data));
    for (const char *level : {"nil", "1", "9"}) {
        EXPECT_EQ(outcome_with_path(path, std::string("Zlib::GzipWriter.open($path, ") + level +
                                              ") { |gz| gz.mtime = 4102444800; gz.orig_name = \"na\\0me.txt\"; "
                                              "gz.comment = \"a comment\"; gz.write($data[0, 777]); "
                                              "gz << $data[777..-1]; gz.pos }"),
                  "100000")
            << level;
        EXPECT_EQ(shell("gzip -dc " + path), data) << level;
        auto got = oracle::python(R"(
import sys, gzip, struct, zlib
path = open(sys.argv[1]).read().strip()
raw = open(path, 'rb').read()
flg, mtime, xfl, os_ = raw[3], struct.unpack('<I', raw[4:8])[0], raw[8], raw[9]
rest = raw[10:]
name, rest = rest.split(b'\0', 1)
comment, rest = rest.split(b'\0', 1)
print(flg, mtime, xfl, os_, name.decode(), comment.decode())
print(zlib.crc32(gzip.decompress(raw)) == struct.unpack('<I', raw[-8:-4])[0])
)", {path});
        std::string xfl = std::string(level) == "1" ? "4" : std::string(level) == "9" ? "2" : "0";
        EXPECT_EQ(got, (std::vector<std::string>{"24 4102444800 " + xfl + " 3 na a comment", "True"})) << level;
    }
    std::remove(path.c_str());
}

TEST_F(ZlibTest, EmptyFileHoldsHeaderEmptyStreamAndZeroTrailer) {
    const std::string path = kxt::temp_path("empty.gz");
    // mtime stays unset until the header is written, at close, with the time then.
    EXPECT_EQ(outcome_with_path(path, "t = Time.now.to_i; m = Zlib::GzipWriter.open($path) { |gz| gz.mtime.to_i }; "
                                      "[m, (Zlib::GzipReader.open($path) { |gz| gz.mtime.to_i } - t).abs <= 2]"),
              "[0, true]");
    std::string raw = slurp(path);
    ASSERT_EQ(raw.size(), 20u);
    EXPECT_EQ(hex(raw.substr(0, 4)), "1f8b0800");
    EXPECT_EQ(hex(raw.substr(8)), "0003" "0300" "0000000000000000");
    EXPECT_EQ(shell("gzip -dc " + path + " | wc -c"), "0\n");
    std::remove(path.c_str());
}

// Files from gzip(1) and python3, and members with every header field.
TEST_F(ZlibTest, ReaderTakesPeerFilesAndHeaderFields) {
    const std::string data = mixed_input(50000, 12);
    const std::string plain = kxt::temp_path("plain.txt");
    spit(plain, data);
    shell("gzip -9 -c " + plain + " > " + plain + ".gz");
    kx_gv_set("$path", kxt::str(plain + ".gz"));
    kx_gv_set("$data", kxt::str(data));
    kxt::check_scripts({
        {"Zlib::GzipReader.open($path) { |gz| [gz.read.force_encoding(\"ASCII-8BIT\") == $data, gz.orig_name == File.basename($path, \".gz\"), "
         "gz.level, gz.os_code, gz.mtime.to_i == File.mtime($path.chomp(\".gz\")).to_i] }",
         "[true, true, 9, 3, true]"},
    });
    // python3 members: FTEXT, FEXTRA, FNAME and FCOMMENT set by hand.
    auto members = oracle::python(R"(
import sys, zlib, struct
data = bytes.fromhex(open(sys.argv[1]).read().strip())
def member(flg, fields, xfl=0, os_=3, mtime=1234567890):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    return (b'\x1f\x8b\x08' + bytes([flg]) + struct.pack('<I', mtime) + bytes([xfl, os_]) + fields + body +
            struct.pack('<II', zlib.crc32(data), len(data))).hex()
print(member(0x01, b''))
print(member(0x04 | 0x08 | 0x10, b'\x03\x00abc' + b'name.txt\0' + b'some comment\0', 4, 11))
print(member(0x00, b'', 2, 255, 4102444800))
)", {hex(data)});
    ASSERT_EQ(members.size(), 3u);
    const std::vector<std::string> expect = {
        "[true, nil, nil, -1, 3, 1234567890]",
        "[true, \"name.txt\", \"some comment\", 1, 11, 1234567890]",
        "[true, nil, nil, 9, 255, 4102444800]",
    };
    for (size_t i = 0; i < members.size(); i++) {
        spit(plain + ".gz", unhex(members[i]));
        EXPECT_EQ(kxt::script_outcome("Zlib::GzipReader.open($path) { |gz| [gz.read.force_encoding(\"ASCII-8BIT\") == $data, gz.orig_name, "
                                      "gz.comment, gz.level, gz.os_code, gz.mtime.to_i] }"),
                  expect[i])
            << i;
    }
    std::remove(plain.c_str());
    std::remove((plain + ".gz").c_str());
}

// Line reading: separators, limits and paragraph mode over one file.
TEST_F(ZlibTest, LineReadingTable) {
    const std::string path = kxt::temp_path("lines.gz");
    kx_gv_set("$path", kxt::str(path));
    kxt::script_outcome("Zlib::GzipWriter.open($path) { |gz| gz.write(\"one\\ntwo\\n\\n\\nthree--four\\nlast\") }");
    struct Case {
        const char *args;
        const char *expect;
    } cases[] = {
        {"", "[\"one\\n\", \"two\\n\", \"\\n\", \"\\n\", \"three--four\\n\", \"last\"]"},
        {"\"--\"", "[\"one\\ntwo\\n\\n\\nthree--\", \"four\\nlast\"]"},
        {"\"\"", "[\"one\\ntwo\\n\\n\", \"three--four\\nlast\"]"},
        {"nil", "[\"one\\ntwo\\n\\n\\nthree--four\\nlast\"]"},
        {"5", "[\"one\\n\", \"two\\n\", \"\\n\", \"\\n\", \"three\", \"--fou\", \"r\\n\", \"last\"]"},
        {"\"--\", 4", "[\"one\\n\", \"two\\n\", \"\\n\\nth\", \"ree-\", \"-fou\", \"r\\nla\", \"st\"]"},
        {"nil, 10", "[\"one\\ntwo\\n\\n\\n\", \"three--fou\", \"r\\nlast\"]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kxt::script_outcome(std::string("Zlib::GzipReader.open($path) { |gz| gz.readlines(") + c.args +
                                      ") }"),
                  c.expect)
            << c.args;
        EXPECT_EQ(kxt::script_outcome(std::string("Zlib::GzipReader.open($path) { |gz| a = []; "
                                                  "while l = gz.gets(") + c.args + "); a << l; end; a }"),
                  c.expect)
            << c.args;
    }
    kxt::check_scripts({
        {"Zlib::GzipReader.open($path) { |gz| gz.gets; gz.gets; [gz.lineno, $_, gz.pos] }", "[2, \"two\\n\", 8]"},
        {"Zlib::GzipReader.open($path) { |gz| gz.each_line.to_a.size }", "6"},
        // each_line's block may close or rewind the reader between lines.
        {"gz = Zlib::GzipReader.open($path); a = []; gz.each_line { |l| a << l; gz.close } rescue a << $!.message; a",
         "[\"one\\n\", \"closed gzip stream\"]"},
        {"Zlib::GzipReader.open($path) { |gz| a = []; gz.each_line { |l| a << l; gz.rewind if a.size == 2 }; "
         "[a.size, a[2], gz.lineno] }",
         "[8, \"one\\n\", 6]"},
        {"Zlib::GzipReader.open($path) { |gz| gz.gets(0) }", "\"\""},
        {"Zlib::GzipReader.open($path) { |gz| [gz.lines(\"--\").to_a.size, gz.bytes.first(2)] }", "[2, []]"},
        {"Zlib::GzipReader.open($path) { |gz| gz.read; gz.gets }", "nil"},
        {"Zlib::GzipReader.open($path) { |gz| gz.read; gz.readline }", "EOFError: end of file reached"},
        // read(n) hands out bytes; lines carry the file's encoding.
        {"Zlib::GzipReader.open($path) { |gz| [gz.read(2).encoding, gz.gets.encoding == Encoding::ASCII_8BIT] }",
         "[#<Encoding:ASCII-8BIT>, false]"},
    });
    std::remove(path.c_str());
}

// Line reading over a member python3 wrote: text with lines across the
// reader's input and output chunk edges, multi-byte characters, runs of
// blank lines, a long line and a last line without its newline.  Each way
// of reading lines is compared with python3: gzip.GzipFile.readline for
// the newline with and without a limit, and for other separators,
// paragraphs and limits inside characters a model of the rule over
// gzip.decompress.  Each line is its size and CRC; the reader's crc, lineno
// and eof? after the last line are compared too.
TEST_F(ZlibTest, LinesMatchPythonOverChunkEdges) {
    // Long lists of lines: a failure names the first item that differs.
    auto first_difference = [](const std::string &got, const std::string &want, const std::string &what) {
        std::istringstream g(got), w(want);
        std::string a, b;
        for (int item = 0; g >> a, w >> b, g || w; item++) {
            if (!g || !w || a != b) {
                ADD_FAILURE() << what << ": item " << item << " is " << (g ? a : "missing") << ", python3 has "
                              << (w ? b : "nothing") << (g ? "" : got.substr(0, 200));
                return;
            }
        }
    };
    const std::string path = kxt::temp_path("edges.gz");
    kx_gv_set("$path", kxt::str(path));
    struct Case {
        const char *opts;   // Ruby options of open
        const char *args;   // of gets
        const char *model;  // python: sep, limit, whether the limit keeps UTF-8 characters whole
        bool short_lines;   // a line a byte or two: too many to collect at every allocation
    } all_cases[] = {
        {"", "", "b'\\n', 0, True", false},
        {"encoding: 'BINARY'", "1", "b'\\n', 1, False", true},
        {"encoding: 'BINARY'", "7", "b'\\n', 7, False", false},
        {"encoding: 'BINARY'", "2049", "b'\\n', 2049, False", false},
        {"encoding: 'BINARY'", "\"--\"", "b'--', 0, False", false},
        {"encoding: 'BINARY'", "\"-\\n-\", 5000", "b'-\\n-', 5000, False", false},
        {"", "\"\"", "b'', 0, True", false},
        {"", "\"\", 100", "b'', 100, True", false},
        {"", "nil, 4095", "None, 4095, True", false},
        {"", "1", "b'\\n', 1, True", true},
        {"", "2", "b'\\n', 2, True", true},
        {"", "5", "b'\\n', 5, True", false},
        {"", "\"\\u3042\", 3", "'\u3042'.encode(), 3, True", false},
    };
    // Collecting at every allocation: fewer and longer lines, still over
    // several chunks, and one way of reading them.
    const bool stressed = std::getenv("KESTRIN_GC_STRESS") != nullptr;
    std::vector<Case> cases;
    for (const Case &c : all_cases)
        if (!stressed || !c.short_lines) cases.push_back(c);
    std::vector<std::string> input{path, stressed ? "24" : "300", stressed ? "2500" : "20000"};
    for (const Case &c : cases) input.push_back(c.model);
    auto expect = oracle::python(R"(
import sys, gzip, random, zlib
lines = open(sys.argv[1]).read().splitlines()
path, count, long_line = lines[0], int(lines[1]), int(lines[2])
rng = random.Random(9)
parts = []
for i in range(count):
    kind = i % 6
    if kind == 0: parts.append(''.join(rng.choice('abcdefghij0123456789-') for _ in range(rng.randint(0, 900))))
    elif kind == 1: parts.append(''.join(rng.choice('e\u00e9\u3042\U0001d11e-\n') for _ in range(rng.randint(1, 300))))
    elif kind == 2: parts.append('\n' * rng.randint(1, 4))
    elif kind == 3: parts.append(bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 600))).hex())
    elif kind == 4: parts.append('--' + '-\n-' * rng.randint(0, 2))
    else: parts.append('\n')
parts.insert(count // 2, 'x' * long_line)
data = ''.join(parts).encode() + b'last line'
with open(path, 'wb') as f: f.write(gzip.compress(data, mtime=0))

def whole(cut):  # a cut inside a UTF-8 character moves to its end
    while cut < len(data) and data[cut] & 0xC0 == 0x80: cut += 1
    return cut

def model(sep, limit, utf8):
    out, pos, para = [], 0, sep == b''
    if para: sep = b'\n\n'
    def skip(pos):
        while para and pos < len(data) and data[pos] == 10: pos += 1
        return pos
    pos = skip(pos)
    while pos < len(data):
        hit = -1 if sep is None else data.find(sep, pos, pos + limit if limit else len(data))
        end = hit + len(sep) if hit >= 0 else len(data)
        if limit and end - pos > limit: end = whole(pos + limit) if utf8 else pos + limit
        out.append(data[pos:end])
        pos = skip(end)
    return out

def readlines(limit):
    f, out = gzip.open(path), []
    while True:
        l = f.readline(limit or -1)
        if not l: return out
        out.append(l)

for row in lines[3:]:
    sep, limit, utf8 = eval(row)
    got = model(sep, limit, utf8)
    if sep == b'\n' and not (utf8 and limit): assert got == readlines(limit), row
    print(' '.join('%d:%d' % (len(l), zlib.crc32(l)) for l in got), len(got), 'true', zlib.crc32(data))
)", input);
    ASSERT_EQ(expect.size(), cases.size());
    // Every way of reading in one child: its heap stays small, so collecting
    // at every allocation costs less.
    const std::vector<std::string> loops = stressed ? std::vector<std::string>{"gets"}
                                                    : std::vector<std::string>{"gets", "each_line"};
    std::string program;
    for (const Case &c : cases) {
        std::string open = std::string("Zlib::GzipReader.open(ARGV[0]") + (*c.opts ? ", " : "") + c.opts + ") { |g| ";
        std::string tail = "puts((a.map { |l| \"#{l.bytesize}:#{Zlib.crc32(l)}\" } + [g.lineno, g.eof?, g.crc]).join(' ')) }\n";
        const std::string args = c.args;
        for (const std::string &loop : loops)
            program += open + (loop == "gets" ? "a = []; while l = g.gets(" + args + "); a << l; end; "
                                              : "a = g.each_line(" + args + ").to_a; ") + tail;
    }
    kxt::RunResult r = kxt::run_kestrin_timed(240, {"-r", "zlib", "-e", program, path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream got(r.out);
    for (const Case &c : cases) {
        for (const std::string &loop : loops) {
            std::string line;
            std::getline(got, line);
            first_difference(line, expect[&c - cases.data()], loop + "(" + c.args + ")");
        }
    }
    // The crc of what was handed out, mid-file and around pushed-back bytes,
    // and the trailer's check after them.
    auto crcs = oracle::python(R"(
import sys, gzip, zlib
f = gzip.open(open(sys.argv[1]).read().strip())
a = b''.join(f.readline() for _ in range(3))
b = a + f.read(5000) + f.readline()
print('["Azz\\n", "q", %d, %d, %d, %d]' % (zlib.crc32(a), zlib.crc32(b), len(b), zlib.crc32(b + f.read())))
)", {path});
    ASSERT_EQ(crcs.size(), 1u);
    EXPECT_EQ(kxt::script_outcome("Zlib::GzipReader.open($path) { |g| 3.times { g.gets }; a = g.crc; "
                                  "g.ungetc(\"zz\\n\"); g.ungetbyte(65); x = g.gets; g.read(5000); g.gets; b = g.crc; "
                                  "g.ungetc(\"q\"); [x, g.getc, a, b, g.pos, (g.read; g.crc)] }"),
              crcs[0]);
    std::remove(path.c_str());
}

// Reads without a separator return a line too, and count it; the pieces
// are python3's gzip reads of the same sizes.
TEST_F(ZlibTest, ReadsWithoutSeparatorCountTheirLines) {
    const std::string path = kxt::temp_path("nil_lines.gz");
    kx_gv_set("$path", kxt::str(path));
    kxt::script_outcome("Zlib::GzipWriter.open($path) { |gz| gz.write(\"one\\ntwo\\n\\n\\nthree--four\\nlast\") }");
    auto pieces = oracle::python(R"(
import gzip, sys
f = gzip.open(open(sys.argv[1]).read().strip())
print(repr([f.read(10), f.read(10), f.read(10)]).replace("b'", "'").replace("'", '"'))
)", {path});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(kxt::script_outcome("Zlib::GzipReader.open($path) { |gz| a = []; while l = gz.gets(nil, 10); "
                                  "a << l; end; [a, gz.lineno] }"),
              "[" + pieces[0] + ", 3]");
    kxt::check_scripts({
        {"Zlib::GzipReader.open($path) { |gz| [gz.gets(nil).size, gz.lineno, gz.gets(nil), gz.lineno] }",
         "[26, 1, nil, 1]"},
        {"Zlib::GzipReader.open($path) { |gz| [gz.readlines(nil).size, gz.lineno] }", "[1, 1]"},
        {"Zlib::GzipReader.open($path) { |gz| gz.each_line(nil) { }; gz.lineno }", "1"},
        {"Zlib::GzipReader.open($path) { |gz| gz.each_line(nil, 20) { }; gz.lineno }", "2"},
        {"Zlib::GzipReader.open($path) { |gz| gz.gets; [gz.gets(nil).size, gz.lineno] }", "[22, 2]"},
        {"Zlib::GzipReader.open($path) { |gz| gz.lineno = 7; gz.gets(nil); gz.lineno }", "8"},
        {"Zlib::GzipReader.open($path) { |gz| gz.gets(nil, 0); gz.lineno }", "0"},
    });
    std::remove(path.c_str());
}

// The source's own read runs while a line is searched; a separator it
// changes is refused rather than searched for in freed bytes.
TEST_F(ZlibTest, SeparatorChangedDuringALineRaises) {
    const std::string path = kxt::temp_path("rs_modified.gz");
    kx_gv_set("$path", kxt::str(path));
    // Hex digits hold no separator and compress too little for one read to
    // bring in the whole member.
    std::mt19937 rng(5);
    std::string digits;
    while (digits.size() < 10000) digits += "0123456789abcdef"[rng() % 16];
    kx_gv_set("$content", kxt::str(digits.substr(0, 5000) + "--b" + digits.substr(5000)));
    kxt::script_outcome("Zlib::GzipWriter.open($path) { |gz| gz.write($content) }");
    // A source that hands out 8 bytes a read and calls its block from the
    // ninth read on.
    kxt::eval("class ZTrickle; def initialize(s, &b); @s = s; @i = 0; @b = b; end; def read(n); "
              "return nil if @i >= @s.bytesize; r = @s[@i, 8]; @i += 8; @b.call if @i > 64; r; end; end");
    kxt::check_scripts({
        {"sep = '--'; gz = Zlib::GzipReader.new(ZTrickle.new(File.binread($path)) { sep << 'x' }); gz.gets(sep)",
         "RuntimeError: rs modified"},
        {"sep = '--'; gz = Zlib::GzipReader.new(ZTrickle.new(File.binread($path)) { sep.replace('-' * 64) }); "
         "gz.gets(sep)",
         "RuntimeError: rs modified"},
        {"sep = '--'; gz = Zlib::GzipReader.new(ZTrickle.new(File.binread($path)) { sep.size }); "
         "[gz.gets(sep).size, gz.gets(sep).size, gz.lineno]",
         "[5002, 5001, 2]"},
        {"sep = ''; gz = Zlib::GzipReader.new(ZTrickle.new(File.binread($path)) { sep << '' }); gz.gets(sep).size",
         "10003"},
    });
    std::remove(path.c_str());
}

// Encodings: the file's bytes in one encoding, the Strings read in another;
// the bytes in the file checked with python3's codecs.
TEST_F(ZlibTest, EncodingOptionsConvertBothWays) {
    const std::string path = kxt::temp_path("enc.gz");
    kx_gv_set("$path", kxt::str(path));
    kxt::check_scripts({
        {"Zlib::GzipWriter.open($path, nil, nil, encoding: \"EUC-JP:UTF-8\") { |g| g.write(\"h\\u00e9llo\\n\\u3042\\u3044\\n\") }",
         "13"},
    });
    auto got = oracle::python(R"(
import sys, gzip
path = open(sys.argv[1]).read().strip()
print(gzip.open(path).read() == 'h\u00e9llo\n\u3042\u3044\n'.encode('euc_jp'))
)", {path});
    EXPECT_EQ(got, std::vector<std::string>{"True"});
    struct Case {
        const char *opts;
        const char *code;
        const char *expect;
    } cases[] = {
        {"external_encoding: \"EUC-JP\", internal_encoding: \"UTF-8\"", "[g.gets, g.getc, g.getc.encoding, g.read]",
         "[\"h\u00E9llo\\n\", \"\u3042\", #<Encoding:UTF-8>, \"\\n\"]"},
        {"encoding: \"EUC-JP:UTF-8\"", "g.readlines", "[\"h\u00E9llo\\n\", \"\u3042\u3044\\n\"]"},
        // A limit inside a character takes the whole character.
        {"encoding: \"EUC-JP\"", "[g.getc.bytesize, g.getc.bytesize, g.gets.bytesize, g.gets(1).bytesize, "
         "g.gets(3).encoding]",
         "[1, 3, 4, 2, #<Encoding:EUC-JP>]"},
        {"encoding: \"EUC-JP:UTF-8\"", "g.gets; g.ungetc(\"\\u3046\"); [g.getc, g.getc]", "[\"\u3046\", \"\u3042\"]"},
        {"encoding: \"ISO-8859-1\"", "[g.gets(4).bytesize, g.gets.encoding]", "[4, #<Encoding:ISO-8859-1>]"},
        // A whole line found in the buffer is made in the file's encoding,
        // tainted, as the other lines are.
        {"encoding: \"EUC-JP\"", "l = g.gets; [l.encoding, l.tainted?, l.valid_encoding?, l.bytesize, g.lineno]",
         "[#<Encoding:EUC-JP>, true, true, 8, 1]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kxt::script_outcome(std::string("Zlib::GzipReader.open($path, ") + c.opts + ") { |g| " + c.code + " }"),
                  c.expect)
            << c.opts << " " << c.code;
    }
    std::remove(path.c_str());
}

TEST_F(ZlibTest, ReaderBytesPushBackAndRewind) {
    const std::string path = kxt::temp_path("bytes.gz");
    kx_gv_set("$path", kxt::str(path));
    kxt::script_outcome("Zlib::GzipWriter.open($path) { |gz| gz.write(\"abcdef\" * 1000) }");
    kxt::check_scripts({
        {"Zlib::GzipReader.open($path) { |gz| [gz.getc, gz.getbyte, gz.readchar, gz.readbyte, gz.read(3), gz.pos] }",
         "[\"a\", 98, \"c\", 100, \"efa\", 7]"},
        // Pushed-back bytes come out first and do not upset the CRC check.
        {"Zlib::GzipReader.open($path) { |gz| a = gz.read(4); gz.ungetc(\"XY\"); gz.ungetbyte(90); "
         "b = gz.read(5); gz.ungetc(\"cd\"); r = gz.read; [a, b, r.bytesize, gz.eof?, gz.close.closed?] }",
         "[\"abcd\", \"ZXYef\", 5996, true, true]"},
        {"Zlib::GzipReader.open($path) { |gz| gz.read(10); gz.gets; gz.rewind; [gz.lineno, gz.pos, gz.read(6)] }",
         "[0, 0, \"abcdef\"]"},
        {"Zlib::GzipReader.open($path) { |gz| gz.each_byte.first(3) + gz.each_char.first(2) }",
         "[97, 98, 99, \"d\", \"e\"]"},
        {"Zlib::GzipReader.open($path) { |gz| [gz.read(0), gz.readpartial(4), gz.readpartial(100).bytesize] }",
         "[\"\", \"abcd\", 100]"},
        {"Zlib::GzipReader.open($path) { |gz| gz.read; gz.readpartial(1) }", "EOFError: end of file reached"},
        {"Zlib::GzipReader.open($path) { |gz| gz.read(-1) }", "ArgumentError: negative length -1 given"},
        {"Zlib::GzipReader.open($path) { |gz| gz.read; [gz.read(1), gz.read, gz.unused] }", "[nil, \"\", nil]"},
        {"gz = Zlib::GzipReader.open($path); io = gz.finish; [io.closed?, gz.closed?, io.class]",
         "[false, true, File]"},
        {"gz = Zlib::GzipReader.open($path); gz.close; gz.crc", "Zlib::GzipFile::Error: closed gzip stream"},
        {"Zlib::GzipReader.open", "ArgumentError: wrong number of arguments (0 for 1)"},
    });
    std::remove(path.c_str());
}

// Only the first member is read; the rest waits in unused.
TEST_F(ZlibTest, SecondMemberIsLeftInUnused) {
    const std::string path = kxt::temp_path("two.gz");
    kx_gv_set("$path", kxt::str(path));
    kxt::check_scripts({
        {"s = Zlib::GzipWriter.open($path) { |gz| gz.write(\"first\") }; a = File.binread($path); "
         "Zlib::GzipWriter.open($path) { |gz| gz.write(\"second\") }; b = File.binread($path); "
         "File.binwrite($path, a + b); Zlib::GzipReader.open($path) { |gz| [gz.read, gz.unused == b] }",
         "[\"first\", true]"},
    });
    EXPECT_EQ(shell("gzip -dc " + path), "firstsecond");
    std::remove(path.c_str());
}

// Lines of a file of two members, read member by member as unused and the
// file's position allow: CRLF and blank lines, lines around the reader's
// chunk sizes and a last line without its newline, by each_line and gets
// with the newline, a two-byte separator and a limit, against python3's
// readline over each member (and a split for the separator).
TEST_F(ZlibTest, LinesOfEachMemberMatchPython) {
    const std::string path = kxt::temp_path("members.gz");
    auto expect = oracle::python(R"(
import sys, gzip, io, random, zlib
rng = random.Random(5)
def text(n):
    parts = []
    for i in range(n):
        end = rng.choice(['\n', '\r\n', '\r\n', '\n\n', '\r'])
        size = rng.choice([0, 1, 2, 70, 2046, 2047, 2048, 2049, 16383, 16384, 16385, rng.randint(0, 5000)])
        parts.append(''.join(rng.choice('abc \r') for _ in range(size)) + end)
    return (''.join(parts) + 'no newline').encode()
data = [text(120), text(40)]
open(open(sys.argv[1]).read().strip(), 'wb').write(b''.join(gzip.compress(d, mtime=0) for d in data))
def show(lines): return ' '.join('%d:%d' % (len(l), zlib.crc32(l)) for l in lines)
def readlines(d, limit):
    f, out = gzip.GzipFile(fileobj=io.BytesIO(gzip.compress(d))), []
    while l := f.readline(limit): out.append(l)
    return out
def split(d, sep):
    out, pos = [], 0
    while pos < len(d):
        hit = d.find(sep, pos)
        end = hit + len(sep) if hit >= 0 else len(d)
        out.append(d[pos:end])
        pos = end
    return out
for lines in ([readlines(d, -1) for d in data], [split(d, b'\r\n') for d in data], [readlines(d, 100) for d in data]):
    print('|'.join(show(m) for m in lines))
)", {path});
    ASSERT_EQ(expect.size(), 3u);
    kx_gv_set("$path", kxt::str(path));
    const char *args[] = {"", "\"\\r\\n\"", "100"};
    for (int i = 0; i < 3; i++) {
        for (const char *loop : {"g.each_line(%s) { |l| a << l }", "while l = g.gets(%s); a << l; end"}) {
            char body[128];
            std::snprintf(body, sizeof body, loop, args[i]);
            EXPECT_EQ(kxt::script_outcome(std::string("File.open($path, 'rb') { |io| m = []; loop { "
                                                      "g = Zlib::GzipReader.new(io); a = []; ") + body +
                                          "; m << a.map { |l| \"#{l.bytesize}:#{Zlib.crc32(l)}\" }.join(' '); "
                                          "rest = g.unused; g.finish; break unless rest; io.pos -= rest.bytesize }; "
                                          "m.join('|') }"),
                      "\"" + expect[i] + "\"")
                << body;
        }
    }
    std::remove(path.c_str());
}

// Damaged files raise the GzipFile errors with their texts.
TEST_F(ZlibTest, DamagedFilesRaise) {
    const std::string data = mixed_input(5000, 13);
    auto good = oracle::python(R"(
import sys, gzip
print(gzip.compress(bytes.fromhex(open(sys.argv[1]).read().strip()), mtime=0).hex())
)", {hex(data)});
    ASSERT_EQ(good.size(), 1u);
    const std::string raw = unhex(good[0]);
    const std::string path = kxt::temp_path("bad.gz");
    kx_gv_set("$path", kxt::str(path));
    auto flip = [&](size_t at) {
        std::string s = raw;
        s[at] ^= 1;
        return s;
    };
    struct Case {
        std::string bytes;
        const char *expect;
    } cases[] = {
        {raw.substr(0, raw.size() - 3), "Zlib::GzipFile::NoFooter: footer is not found"},
        {raw.substr(0, raw.size() / 2), "Zlib::GzipFile::Error: unexpected end of file"},
        {flip(raw.size() - 8), "Zlib::GzipFile::CRCError: invalid compressed data -- crc error"},
        {flip(raw.size() - 4), "Zlib::GzipFile::LengthError: invalid compressed data -- length error"},
        {std::string("\x1f\x8b\x07", 3) + raw.substr(3), "Zlib::GzipFile::Error: unsupported compression method 7"},
        {raw.substr(0, 3) + "\x02" + raw.substr(4), "Zlib::GzipFile::Error: multi-part gzip file is not supported"},
        {raw.substr(0, 3) + "\x20" + raw.substr(4), "Zlib::GzipFile::Error: encrypted gzip file is not supported"},
        {raw.substr(0, 3) + "\x80" + raw.substr(4), "Zlib::GzipFile::Error: unknown flags 0x80"},
        {raw.substr(0, 3) + "\x08" + raw.substr(4, 6) + "name-without-end", "Zlib::GzipFile::Error: unexpected end of file"},
        {"\x1f\x8b", "Zlib::GzipFile::Error: not in gzip format"},
    };
    for (const Case &c : cases) {
        spit(path, c.bytes);
        EXPECT_EQ(kxt::script_outcome("Zlib::GzipReader.open($path) { |gz| gz.read }"), c.expect) << hex(c.bytes.substr(0, 12));
    }
    spit(path, raw.substr(0, raw.size() - 3));
    kxt::check_scripts({
        // Reading to the end in pieces, then closing, still checks the trailer.
        {"gz = Zlib::GzipReader.open($path); gz.read(5000); gz.close", "Zlib::GzipFile::NoFooter: footer is not found"},
        {"begin; Zlib::GzipReader.open($path) { |gz| gz.read }; rescue Zlib::GzipFile::NoFooter => e; "
         "[e.input == File.binread($path)[-5, 5], "
         "e.inspect == \"#<Zlib::GzipFile::NoFooter: footer is not found, input=\" + e.input.inspect + \">\"]; end",
         "[true, true]"},
        {"begin; Zlib::GzipReader.new(File.open(\"/dev/null\")); rescue => e; [e.class, e.input]; end",
         "[Zlib::GzipFile::Error, nil]"},
    });
    std::remove(path.c_str());
}

// A wrapped object with read but no readpartial, and a block closing it.
TEST_F(ZlibTest, WrapAnyObject) {
    const std::string path = kxt::temp_path("wrap.gz");
    kx_gv_set("$path", kxt::str(path));
    kxt::check_scripts({
        {"class ZReadOnly; def initialize(s); @s = s; @i = 0; end; def read(n); return nil if @i >= @s.bytesize; "
         "r = @s[@i, n]; @i += n; r; end; end; "
         "Zlib::GzipWriter.open($path) { |gz| gz.puts \"via read\" * 1000 }; "
         "Zlib::GzipReader.new(ZReadOnly.new(File.binread($path))).read == \"via read\" * 1000 + \"\\n\"",
         "true"},
        {"f = File.open($path, \"wb\"); Zlib::GzipWriter.wrap(f) { |gz| gz.print \"w\" }; "
         "[f.closed?, Zlib::GzipReader.open($path) { |gz| gz.read }]",
         "[true, \"w\"]"},
        {"f = File.open($path, \"wb\"); gz = Zlib::GzipWriter.new(f); gz.write(\"x\"); gz.mtime = 5",
         "Zlib::GzipFile::Error: header is already written"},
        {"gz = Zlib::GzipWriter.new(File.open($path, \"wb\")); [gz.path == $path, gz.finish.closed?]", "[true, false]"},
        {"gz = Zlib::GzipWriter.new(File.open($path, \"wb\")); gz.mtime = 2 ** 32", 
         "RangeError: mtime 4294967296 out of the gzip header's range"},
    });
    std::remove(path.c_str());
}

TEST_F(ZlibTest, UnclosedWriterWarnsAtCollection) {
    const std::string path = kxt::temp_path("unclosed.gz");
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "zlib", "-e",
         "Thread.new { Zlib::GzipWriter.new(File.open(ARGV[0], \"wb\")).write(\"lost\"); nil }.join; GC.start",
         path});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("zlib(finalizer): Zlib::GzipWriter object must be closed explicitly.\n"), std::string::npos)
        << r.err;
    std::remove(path.c_str());
}

// read(n) of a gzip bomb holds a bounded buffer, however large the member;
// one over 4 GiB, whose trailer holds the size modulo 2^32, reads without a
// length error.
TEST_F(ZlibTest, ReadOfAGzipBombStaysBounded) {
    const bool stressed = std::getenv("KESTRIN_GC_STRESS") != nullptr;
    // In stress mode every allocation collects: a smaller member keeps the
    // run short.
    const long mib = stressed ? 16 : 4097;
    std::string bomb = kxt::temp_path("bomb.gz");
    auto made = oracle::python(R"(
import sys, zlib, struct
path, mib = open(sys.argv[1]).read().split()
c = zlib.compressobj(1, zlib.DEFLATED, -15)
zero, crc = bytes(1 << 20), 0
with open(path, 'wb') as f:
    f.write(b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03')
    for _ in range(int(mib)):
        f.write(c.compress(zero)); crc = zlib.crc32(zero, crc)
    f.write(c.flush())
    f.write(struct.pack('<II', crc, (int(mib) << 20) & 0xffffffff))
print('ok')
)", {bomb + " " + std::to_string(mib)});
    ASSERT_EQ(made, std::vector<std::string>{"ok"});
    std::string code =
        "def hwm; File.read(\"/proc/self/status\").split(\"\\n\").find { |l| l.start_with?(\"VmHWM\") }"
        ".split[1].to_i; end; before = hwm; n = 0; Zlib::GzipReader.open(ARGV[0]) { |gz| "
        "while s = gz.read(1 << 16); n += s.bytesize; end }; puts n, hwm - before";
    std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0:abort_on_error=1";
    kxt::RunResult r = kxt::run_kestrin_timed(280, {"-r", "zlib", "-e", code, bomb}, {asan});
    std::remove(bomb.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    size_t nl = r.out.find('\n');
    EXPECT_EQ(r.out.substr(0, nl), std::to_string(mib << 20));
    // One raw chunk of 2048 bytes inflates to at most about 2 MiB (deflate's
    // limit is 1032:1) into a geometrically grown buffer: a bound set by the
    // chunk, not by the member.
    EXPECT_LT(std::stol(r.out.substr(nl + 1)), 16 * 1024) << "KiB of growth";
}

// Lines cut by a limit cost their own length: each line used to move and
// search the whole buffered rest (about 1 MiB of a bomb's inflated chunk),
// some thirty times the cost of inflating the member whole and slicing it
// into the same pieces, against about five now.
// Both loops run in one child, so the ratio holds on a loaded machine too;
// collecting at every allocation would swamp both, so the child runs
// without it.
TEST_F(ZlibTest, LimitedLinesOfABombCostTheirOwnLength) {
    std::string bomb = kxt::temp_path("line_bomb.gz");
    auto made = oracle::python(R"(
import sys, zlib, struct
path = open(sys.argv[1]).read().strip()
c = zlib.compressobj(9, zlib.DEFLATED, -15)
zero, crc = bytes(1 << 20), 0
with open(path, 'wb') as f:
    f.write(b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03')
    for _ in range(32):
        f.write(c.compress(zero)); crc = zlib.crc32(zero, crc)
    f.write(c.flush())
    f.write(struct.pack('<II', crc, 32 << 20))
print('ok')
)", {bomb});
    ASSERT_EQ(made, std::vector<std::string>{"ok"});
    std::string code =
        "def took; t = Process.clock_gettime(Process::CLOCK_MONOTONIC); yield; "
        "Process.clock_gettime(Process::CLOCK_MONOTONIC) - t; end; a = b = c = 0; "
        "pieces = took { s = Zlib::GzipReader.open(ARGV[0]) { |gz| gz.read }; i = 0; "
        "while i < s.bytesize; c += s.byteslice(i, 1000).bytesize; i += 1000; end }; "
        "lines = took { Zlib::GzipReader.open(ARGV[0]) { |gz| gz.each_line(1000) { |l| a += l.bytesize } } }; "
        "gets = took { Zlib::GzipReader.open(ARGV[0]) { |gz| while l = gz.gets(1000); b += l.bytesize; end } }; "
        "puts a, b, c, [lines, gets].max < 12 * pieces";
    kxt::RunResult r = kxt::run_kestrin_timed(280, {"-r", "zlib", "-e", code, bomb}, {"KESTRIN_GC_STRESS=0"});
    std::remove(bomb.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string size = std::to_string(32L << 20);
    EXPECT_EQ(r.out, size + "\n" + size + "\n" + size + "\ntrue\n");
}

}  // namespace
