// OpenSSL::ASN1 against independent codecs: values built by scripts encode
// to the bytes python3's pyasn1 writes; those bytes (and BER forms) decode to
// the tree pyasn1 reads, walk as `openssl asn1parse -i` walks them, and
// encode back unchanged.  Then the refusals, the UTCTime years, the nesting
// bound and object identifier names.
#include <string>
#include <vector>

#include "openssl_test_support.h"

namespace {

// Python programs print tab-separated rows of a script, or an encoding, with the expected result,
// and the tests run the scripts in the interpreter and compare texts. The case list in kValues is
// shared: followed by kPrintEncodings it yields pairs for the encoder test, followed by kDecodings
// it yields encodings with a tree and a walk for the decoder test. Rows are cut by split, turned
// back into script source by packed, and decoded objects are rendered by describe in the notation
// the python side prints. The remaining tests hold fixed script and result pairs for refusals,
// limits, times, names and tagging rules. The library has to be loaded before the scripts run,
// which the fixture does once for the suite.
class OpenSSLASN1 : public testing::Test {
  protected:
    // googletest calls this once, ahead of the suite's first test, so the tests of one process
    // share the loaded library. Object identifiers registered by one test therefore stay known to
    // the tests that run after it.
    static void SetUpTestSuite() { openssl_test::load(); }
};

// A python3 program's output lines (Debian's python3, which has pyasn1).
std::vector<std::string> debian_python(const std::string &program) {
    return oracle::run_script(oracle::kPython3, program, {});
}

// Empty fields are kept, so the result has one field more than the row has separators: "a\t\tb"
// gives three fields and an empty row gives one empty field. The callers rely on this when they
// check the field count before indexing.
std::vector<std::string> split(const std::string &row, char sep) {
    std::vector<std::string> fields;
    size_t start = 0;
    // The step to at + 1 passes over the separator, and when none is left start stays at the
    // beginning of the last field. For "ab\t0500" the first pass finds the tab at 2, stores "ab"
    // and moves start to 3; the next search fails and the loop ends.
    for (size_t at; (at = row.find(sep, start)) != std::string::npos; start = at + 1)
        fields.push_back(row.substr(start, at - start));
    // The last field has no separator after it, so the loop never stores it. Without this line
    // "ab\t0500" would lose its "0500", and a row without a tab would give no fields at all.
    fields.push_back(row.substr(start));
    return fields;
}


// pyasn1 values: each line is a script building a value object, a tab, and
// the DER pyasn1 writes for the same value (CER for indefinite lengths).
constexpr const char kValues[] = R"PY(
from pyasn1.type import univ, char, useful, tag, namedtype
from pyasn1.codec.der import encoder as der
from pyasn1.codec.cer import encoder as cer
from pyasn1.codec.ber import encoder as ber

A = 'OpenSSL::ASN1::'
def hexs(b): return b.hex()
def packed(b): return '["%s"].pack("H*")' % b.hex()
def t(cls, n, cons=False):
    return tag.Tag({'C': tag.tagClassContext, 'A': tag.tagClassApplication, 'P': tag.tagClassPrivate}[cls],
                   tag.tagFormatConstructed if cons else tag.tagFormatSimple, n)
def seq(items, kind=univ.Sequence):
    s = kind(componentType=namedtype.NamedTypes(*[namedtype.NamedType('f%d' % i, x) for i, x in enumerate(items)]))
    for i, x in enumerate(items): s[i] = x
    return s
symbol = {'C': ':CONTEXT_SPECIFIC', 'A': ':APPLICATION', 'P': ':PRIVATE'}

strings = [('OctetString', univ.OctetString, b'\x00\xffab'), ('UTF8String', char.UTF8String, 'caf\u00e9'),
           ('NumericString', char.NumericString, '0123 9'), ('PrintableString', char.PrintableString, 'Ab (c)'),
           ('T61String', char.TeletexString, 'tele'), ('VideotexString', char.VideotexString, 'video'),
           ('IA5String', char.IA5String, 'a@b.c'), ('GraphicString', char.GraphicString, 'gr'),
           ('ISO64String', char.VisibleString, 'visible'), ('GeneralString', char.GeneralString, 'gen'),
           ('UniversalString', char.UniversalString, 'u\u00e9'), ('BMPString', char.BMPString, 'b\u00e9')]
cases = [('%sBoolean.new(true)' % A, univ.Boolean(True)), ('%sBoolean.new(false)' % A, univ.Boolean(False)),
         ('%sNull.new(nil)' % A, univ.Null(''))]
for n in (0, 127, 128, -127, -129, 256, 2**64, -(3**50)):  # pyasn1 pads -2**(8k-1) by a byte
    cases.append(('%sInteger.new(%d)' % (A, n), univ.Integer(n)))
    cases.append(('%sInteger.new(OpenSSL::BN.new("%d"))' % (A, n), univ.Integer(n)))
for n in (0, 3, 300):
    cases.append(('%sEnumerated.new(%d)' % (A, n), univ.Enumerated(n)))
for bits in ('', '1', '10100', '01010101', '1111111100000001'):
    value = (int(bits, 2) << (-len(bits) % 8)).to_bytes((len(bits) + 7) // 8, 'big') if bits else b''
    cases.append(('b = %sBitString.new(%s); b.unused_bits = %d; b' % (A, packed(value), -len(bits) % 8),
                  univ.BitString(binValue=bits)))
for name, cls, text in strings:
    v = cls(text)
    cases.append(('%s%s.new(%s)' % (A, name, packed(v.asOctets())), v))
for text, dotted in (('CN', '2.5.4.3'), ('commonName', '2.5.4.3'), ('2.5.4.3', '2.5.4.3'),
                     ('sha256', '2.16.840.1.101.3.4.2.1'), ('1.2.3.4.5.6.7.8.9.100000', '1.2.3.4.5.6.7.8.9.100000'),
                     ('2.999.1', '2.999.1')):
    cases.append(('%sObjectId.new("%s")' % (A, text), univ.ObjectIdentifier(dotted)))
for fields, utc in (((1970, 1, 1, 0, 0, 0), True), ((2020, 2, 29, 23, 59, 58), True), ((1999, 12, 31, 1, 2, 3), True),
                    ((2050, 1, 1, 0, 0, 0), False), ((1949, 12, 31, 23, 59, 59), False), ((2020, 7, 1, 12, 0, 0), False)):
    y, mo, d, h, mi, s = fields
    text = ('%02d' % (y % 100) if utc else '%04d' % y) + '%02d%02d%02d%02d%02dZ' % (mo, d, h, mi, s)
    cls, name = (useful.UTCTime, 'UTCTime') if utc else (useful.GeneralizedTime, 'GeneralizedTime')
    cases.append(('%s%s.new(Time.utc(%d, %d, %d, %d, %d, %d))' % ((A, name) + fields), cls(text)))

i5 = '%sInteger.new(5' % A
for cls in 'CAP':
    for n in (0, 1, 30, 31, 127, 128, 5000):
        cases.append(('%s, %d, :IMPLICIT, %s)' % (i5, n, symbol[cls]), univ.Integer(5).subtype(implicitTag=t(cls, n))))
        cases.append(('%s, %d, :EXPLICIT, %s)' % (i5, n, symbol[cls]),
                      univ.Integer(5).subtype(explicitTag=t(cls, n, True))))
cases.append(('%s, 0, :IMPLICIT)' % i5, univ.Integer(5).subtype(implicitTag=t('C', 0))))
cases.append(('%s, 3, :EXPLICIT)' % i5, univ.Integer(5).subtype(explicitTag=t('C', 3, True))))
cases.append(('%s, 2)' % i5, univ.Integer(5)))
cases.append(('%sUTF8String.new("x", 40, :IMPLICIT, :PRIVATE)' % A, char.UTF8String('x').subtype(implicitTag=t('P', 40))))

inner = '[%sInteger.new(5), %sUTF8String.new("x"), %sNull.new(nil)]' % (A, A, A)
items = [univ.Integer(5), char.UTF8String('x'), univ.Null('')]
cases.append(('%sSequence.new(%s)' % (A, inner), seq(items)))
set_inner = '[%sInteger.new(5), %sNull.new(nil), %sUTF8String.new("x")]' % (A, A, A)  # in DER's order
cases.append(('%sSet.new(%s)' % (A, set_inner), seq([items[0], items[2], items[1]], univ.Set)))
cases.append(('%sSequence.new([])' % A, seq([])))
cases.append(('%sSequence.new(%s, 1, :IMPLICIT)' % (A, inner), seq(items).subtype(implicitTag=t('C', 1, True))))
cases.append(('%sSequence.new(%s, 2, :EXPLICIT, :APPLICATION)' % (A, inner),
              seq(items).subtype(explicitTag=t('A', 2, True))))
cases.append(('%sSequence.new(%s, 33, :IMPLICIT)' % (A, inner), seq(items).subtype(implicitTag=t('C', 33, True))))
nested = '%sSequence.new([%sSequence.new([%sBoolean.new(true)]), %sSet.new([%sInteger.new(-1)])])' % (A, A, A, A, A)
cases.append((nested, seq([seq([univ.Boolean(True)]), seq([univ.Integer(-1)], univ.Set)])))
eoc = '%sEndOfContent.new' % A
cases.append(('s = %sSequence.new([%sInteger.new(1), %s]); s.infinite_length = true; s' % (A, A, eoc),
              seq([univ.Integer(1)]), cer))
cases.append(('s = %sSequence.new([%sInteger.new(1), %s], 0, :EXPLICIT); s.infinite_length = true; s' % (A, A, eoc),
              seq([univ.Integer(1)]).subtype(explicitTag=t('C', 0, True)), cer))
cases.append(('s = %sSet.new([%sOctetString.new("a"), %s], 4, :IMPLICIT); s.infinite_length = true; s' % (A, A, eoc),
              seq([univ.OctetString(b'a')], univ.Set).subtype(implicitTag=t('C', 4, True)), cer))
cases.append(('c = %sConstructive.new([%sOctetString.new("ab"), %sOctetString.new("c"), %s], 4, nil, :UNIVERSAL); '
              'c.infinite_length = true; c' % (A, A, A, eoc), univ.OctetString(b'abc'),
              lambda v: ber.encode(v, defMode=False, maxChunkSize=2)))
cases.append(('%sASN1Data.new([%s], 1, :APPLICATION)' % (A, packed(der.encode(univ.Integer(5)))),
              univ.Integer(5).subtype(explicitTag=t('A', 1, True))))
cases.append(('%sASN1Data.new([%sInteger.new(5)], 1, :APPLICATION)' % (A, A),
              univ.Integer(5).subtype(explicitTag=t('A', 1, True))))
cases.append(('%sASN1Data.new("A", 0, :CONTEXT_SPECIFIC)' % A, univ.OctetString(b'A').subtype(implicitTag=t('C', 0))))
cases.append(('%sASN1Data.new("A", 40, :PRIVATE)' % A, univ.OctetString(b'A').subtype(implicitTag=t('P', 40))))
def encoded(case):
    encode = case[2] if len(case) > 2 else der
    return (encode.encode if hasattr(encode, 'encode') else encode)(case[1])
)PY";

// This works only behind kValues, which defines cases, hexs and encoded. A case of two elements is
// encoded as DER; a third element replaces the encoder, either by a codec module or by a function
// called directly. The row for the true Boolean is its script, a tab and 0101ff.
constexpr const char kPrintEncodings[] = R"PY(
for case in cases: print('%s\t%s' % (case[0], hexs(encoded(case))))
)PY";

// Each encoding of kValues and some BER forms, with the tree pyasn1 decodes
// ("-" where it has no generic form: other tag classes, indefinite lengths)
// and the walk `openssl asn1parse -i` reports, as traverse yields it.
constexpr const char kDecodings[] = R"PY(
import calendar, re, subprocess
from pyasn1.codec.ber import decoder
openssl_names = ['EOC', 'BOOLEAN', 'INTEGER', 'BIT STRING', 'OCTET STRING', 'NULL', 'OBJECT', 'OBJECT DESCRIPTOR',
                 'EXTERNAL', 'REAL', 'ENUMERATED', 'EMBEDDED PDV', 'UTF8STRING', 'RELATIVE OID', '<ASN1 14>',
                 '<ASN1 15>', 'SEQUENCE', 'SET', 'NUMERICSTRING', 'PRINTABLESTRING', 'T61STRING', 'VIDEOTEXSTRING',
                 'IA5STRING', 'UTCTIME', 'GENERALIZEDTIME', 'GRAPHICSTRING', 'VISIBLESTRING', 'GENERALSTRING',
                 'UNIVERSALSTRING', '<ASN1 29>', 'BMPSTRING']
classes = {'cont': ':CONTEXT_SPECIFIC', 'appl': ':APPLICATION', 'priv': ':PRIVATE'}
def walk(b):
    out = subprocess.run(['openssl', 'asn1parse', '-inform', 'DER', '-i'], input=b, capture_output=True,
                         check=True).stdout.decode()
    rows = []
    for line in out.splitlines():
        m = re.match(r'\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+|inf)\s+(cons|prim):\s*(.*)$', line)
        kind = m.group(6).strip()
        k = re.match(r'(cont|appl|priv) \[ *(\d+) *\]', kind)
        u = re.match(r'<ASN1 (\d+)>', kind)
        if k: cls, n = classes[k.group(1)], int(k.group(2))
        elif u: cls, n = ':UNIVERSAL', int(u.group(1))
        else: cls, n = ':UNIVERSAL', openssl_names.index(kind.split(':')[0].replace('[HEX DUMP]', '').strip())
        rows.append('[%s, %s, %s, %s, %s, %s, %d]' % (m.group(2), m.group(1), m.group(3),
                    '0' if m.group(4) == 'inf' else m.group(4), 'true' if m.group(5) == 'cons' else 'false', cls, n))
    return '[' + ', '.join(rows) + ']', 'l=inf' in out
names = {1: 'Boolean', 2: 'Integer', 3: 'BitString', 4: 'OctetString', 5: 'Null', 6: 'ObjectId', 10: 'Enumerated',
         12: 'UTF8String', 16: 'Sequence', 17: 'Set', 18: 'NumericString', 19: 'PrintableString', 20: 'T61String',
         21: 'VideotexString', 22: 'IA5String', 23: 'UTCTime', 24: 'GeneralizedTime', 25: 'GraphicString',
         26: 'ISO64String', 27: 'GeneralString', 28: 'UniversalString', 30: 'BMPString'}
def tree(v):
    n = v.tagSet[0].tagId
    if n in (16, 17): inner = '[%s]' % ','.join(tree(v.getComponentByPosition(i)) for i in range(len(v)))
    elif n == 1: inner = 'true' if v else 'false'
    elif n in (2, 10): inner = str(int(v))
    elif n == 3:
        bits = v.asBinary() if len(v) else ''
        inner = '%s/%d' % (((int(bits, 2) << (-len(bits) % 8)).to_bytes((len(bits) + 7) // 8, 'big')
                            if bits else b'').hex(), -len(bits) % 8)
    elif n == 5: inner = 'nil'
    elif n == 6: inner = str(v)
    elif n in (23, 24): inner = str(calendar.timegm(v.asDateTime.utctimetuple()))
    else: inner = v.asOctets().hex()
    return '%s(U%d %s)' % (names[n], n, inner)
ber_forms = ['30800201050000', '3080308002010100000000', 'a08002010100 00', '1f1f0100', '9f81000141', '0e0141',
             '30800000', '0d0141']
for b in [encoded(c) for c in cases] + [bytes.fromhex(h) for h in ber_forms]:
    w, indefinite = walk(b)
    generic = not indefinite and not re.search('CONTEXT|APPLICATION|PRIVATE', w) and \
        all(int(n) in names for n in re.findall(r':UNIVERSAL, (\d+)\]', w))
    print('%s\t%s\t%s' % (b.hex(), tree(decoder.decode(b)[0]) if generic else '-', w))
)PY";

// The digits are lower case because the result is compared as text with what python's bytes.hex()
// writes; upper case would make equal bytes differ.
std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: where char is signed, a byte such as 0xe9 would be
    // negative and the shift would index before the table. As it stands 0xe9 splits into 14 and 9
    // and gives "e9", so two digits are added per byte, leading zeros included.
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// The result is source text for a script, not the bytes themselves. Spelling the data in
// hexadecimal keeps NUL, quotes and high bytes out of the script, and pack turns it into a binary
// String when the script runs: "020105" becomes an expression for the three bytes 02 01 05.
std::string packed(const std::string &hex_text) { return "[\"" + hex_text + "\"].pack(\"H*\")"; }

// A decoded value as the python side writes pyasn1's: Name(<class><tag>
// [inf] value), a constructed value's children in brackets, numbers in
// decimal, strings in hexadecimal, a bit string's unused bits after "/", an
// object identifier dotted, a time in seconds since the epoch.
std::string describe(VALUE obj) {
    // The text is built from the outside in, and an array value calls describe again for its
    // children. A sequence of the integer 5 and a null comes out as Sequence(U16 [Integer(U2
    // 5),Null(U5 nil)]). Spaces, commas and brackets must match tree() in kDecodings, since the
    // two texts are compared whole.
    std::string name = kx_obj_classname(obj);
    // This drops the module path: in "OpenSSL::ASN1::Integer" the last colon is the one before
    // "Integer". A name without a colon is kept whole, because npos + 1 wraps to 0.
    name = name.substr(name.rfind(':') + 1);
    std::string tag_class = kxt::to_s(kxt::call(obj, "tag_class"));
    // The first letter of the symbol tells the four classes apart: U for UNIVERSAL, C for
    // CONTEXT_SPECIFIC, A for APPLICATION and P for PRIVATE. The python side writes U in its
    // trees, so a universal value decoded with another class fails the comparison.
    std::string out = name + "(" + tag_class[0] + kxt::to_s(kxt::call(obj, "tag"));
    // The trees from python never contain " inf", as rows with an indefinite length carry "-"
    // instead. An object of definite length that reports itself as infinite therefore shows up as
    // a mismatch.
    if (KTEST(kxt::call(obj, "infinite_length"))) out += " inf";
    out += " ";
    VALUE value = kxt::call(obj, "value");
    // The order of these branches matters. An array is recognised by the value and not by the
    // class name, so any constructed object gets its children listed; the name tests then have to
    // precede the T_STRING test, because an ObjectId's value is a String too.
    if (KX_TYPE(value) == T_ARRAY) {
        out += "[";
        for (long i = 0; i < KARRAY_LEN(value); i++) {
            // The comma goes before the second and later children, so an empty sequence is written
            // "[]", the same as python's join over no items.
            if (i) out += ",";
            out += describe(kx_ary_entry(value, i));
        }
        out += "]";
    } else if (name == "ObjectId") {
        out += kxt::text(kxt::call(obj, "oid"));
    } else if (name == "UTCTime" || name == "GeneralizedTime") {
        // Whole seconds since the epoch avoid any dependence on time zone or print format, and
        // python computes the same number with calendar.timegm. The UTCTime for the start of 1970
        // is written UTCTime(U23 0).
        out += kxt::inspect(kxt::call(value, "to_i"));
    } else if (KX_TYPE(value) == T_STRING) {
        out += hex(kxt::text(value));
        // The count of unused bits is kept apart from the bytes, since the bytes alone can't tell
        // 101 from 10100. The five bits 10100 are padded to a0 with 8 - 5 = 3 unused bits and give
        // "a0/3"; an empty bit string gives "/0".
        if (name == "BitString") out += kxt::concat({"/", kxt::inspect(kxt::call(obj, "unused_bits"))});
    } else {
        // Null is spelled out to match the "nil" that tree() writes. Numbers and booleans arrive
        // here as well and use their own to_s, so -1 is written Integer(U2 -1) and true is written
        // Boolean(U1 true).
        out += NIL_P(value) ? "nil" : kxt::to_s(value);
    }
    return out + ")";
}

TEST_F(OpenSSLASN1, ValuesEncodeAsPyasn1Writes) {
    // The list of cases must come first, because the printing part uses names it defines. The two
    // raw strings join cleanly since each begins and ends with a newline.
    std::vector<std::string> rows = debian_python(std::string(kValues) + kPrintEncodings);
    // With no rows the loop below would check nothing and the test would pass, so a python program
    // that printed little or nothing has to stop it here. kValues builds 112 cases, which leaves
    // room above this floor; lower it if cases are taken out.
    ASSERT_GE(rows.size(), 100u);
    for (const std::string &row : rows) {
        std::vector<std::string> f = split(row, '\t');
        // This is an assertion and not an expectation because the next line indexes f[1]. It also
        // means that a script in kValues can't contain a tab, which would split the row into more
        // than two fields.
        ASSERT_EQ(f.size(), 2u) << row;
        // Some cases are several statements, such as one that creates a bit string, sets
        // unused_bits and ends with the variable. The parentheses make them one expression whose
        // value is the last statement's, and to_der is called on that. unpack returns an array
        // with one string, hence the brackets and quotes around the expected digits. A mismatch is
        // recorded and the remaining rows still run.
        EXPECT_EQ(kxt::script_outcome("(" + f[0] + ").to_der.unpack(\"H*\")"), "[\"" + f[1] + "\"]") << f[0];
    }
}

TEST_F(OpenSSLASN1, DecodingAgreesWithPyasn1AndAsn1parse) {
    // The case list is reused, so whatever the encoder test expects as output is input here;
    // kDecodings adds eight BER encodings written by hand. Its program also runs the openssl
    // command for each encoding, and check=True makes python fail if that command refuses one.
    std::vector<std::string> rows = debian_python(std::string(kValues) + kDecodings);
    // The 112 encodings of kValues and the eight extra forms make 120 rows. As in the encoder
    // test, the floor keeps a program that stopped early from passing with few or no comparisons.
    ASSERT_GE(rows.size(), 110u);
    for (const std::string &row : rows) {
        std::vector<std::string> f = split(row, '\t');
        // The columns are the encoding in hexadecimal, the tree or "-", and the walk. Reading f[1]
        // and f[2] below depends on there being three.
        ASSERT_EQ(f.size(), 3u) << row;
        std::string der = packed(f[0]);
        // An encoding must survive decoding with its form intact, not merely its meaning.
        // 30800201050000 has an indefinite length and has to come back with the 80 and the closing
        // 0000, not as the shorter 3003020105.
        EXPECT_EQ(kxt::script_outcome("OpenSSL::ASN1.decode(" + der + ").to_der.unpack(\"H*\")"), "[\"" + f[0] + "\"]");
        // traverse yields depth, offset, header length, content length, constructed or not, class
        // and tag, in that order. For 020105 the collected text is [[0, 0, 2, 1, false,
        // :UNIVERSAL, 2]]. An indefinite length, which asn1parse prints as "inf", is expected as
        // 0.
        EXPECT_EQ(kxt::script_outcome("w = []; OpenSSL::ASN1.traverse(" + der + ") { |x| w << x }; w"), f[2]) << f[0];
        // A "-" row has no tree to compare but has been through the two checks above. Besides
        // other classes and indefinite lengths it covers universal tags that the python table of
        // names leaves out, such as 14 in 0e0141.
        if (f[1] != "-") {
            // The object is compared through describe and not by another script, so classes, tags
            // and values are read from the decoded tree itself. A failure shows both trees as
            // text.
            EXPECT_EQ(describe(kxt::eval("OpenSSL::ASN1.decode(" + der + ")")), f[1]);
        }
    }
}

// The library's verdicts on malformed input pass through as ASN1Error with
// its reason; the structural checks have their own texts.
TEST_F(OpenSSLASN1, MalformedInputRaises) {
    // decode accepts exactly one value, and its messages show the arithmetic. 02010500 ends after
    // 3 of 4 bytes, so the spare byte is refused; decode_all goes on instead and fails on that
    // byte as an incomplete header. In 300302020500 the parent announces 3 content bytes, 5 in
    // all, but its child takes 4, so 2 + 4 = 6 bytes are read. The last two rows are not errors: a
    // Boolean of 0a is true, and a SET without the constructed bit stays an ASN1Data and encodes
    // back unchanged.
    kxt::check_scripts({
        {"OpenSSL::ASN1.decode([\"02010500\"].pack(\"H*\"))",
         "OpenSSL::ASN1::ASN1Error: Type mismatch. Total bytes read: 3 Bytes available: 4 Offset: 3"},
        {"OpenSSL::ASN1.decode([\"30030201050500\"].pack(\"H*\"))",
         "OpenSSL::ASN1::ASN1Error: Type mismatch. Total bytes read: 5 Bytes available: 7 Offset: 5"},
        {"OpenSSL::ASN1.decode([\"300302020500\"].pack(\"H*\"))",  // a child overruns its parent
         "OpenSSL::ASN1::ASN1Error: Type mismatch. Bytes read: 6 Bytes available: 5"},
        {"OpenSSL::ASN1.decode_all([\"02010500\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: header too long"},
        {"OpenSSL::ASN1.decode_all([\"0201050500\"].pack(\"H*\")).map { |v| v.class }",
         "[OpenSSL::ASN1::Integer, OpenSSL::ASN1::Null]"},
        {"OpenSSL::ASN1.decode_all(\"\")", "[]"},
        {"OpenSSL::ASN1.decode(\"\")", "OpenSSL::ASN1::ASN1Error: too small"},
        {"OpenSSL::ASN1.decode([\"020205\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: too long"},
        {"OpenSSL::ASN1.decode([\"3006020105\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: too long"},
        {"OpenSSL::ASN1.decode([\"30050202050500\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: header too long"},
        {"OpenSSL::ASN1.decode([\"048001410000\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: header too long"},
        {"OpenSSL::ASN1.decode([\"2403040141\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: invalid non-infinite tag"},
        {"OpenSSL::ASN1.decode([\"3f2203020105\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: invalid non-infinite tag"},
        {"OpenSSL::ASN1.decode([\"3080020105000100\"].pack(\"H*\"))",
         "OpenSSL::ASN1::ASN1Error: invalid end-of-contents octets"},
        {"OpenSSL::ASN1.decode([\"30800201\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: too long"},
        {"OpenSSL::ASN1.decode([\"1f\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: header too long"},
        {"OpenSSL::ASN1.decode([\"1fffffffffff0100\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: header too long"},
        {"OpenSSL::ASN1.decode([\"01020000\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: boolean is wrong length"},
        {"OpenSSL::ASN1.decode([\"050100\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: null is wrong length"},
        {"OpenSSL::ASN1.decode([\"0202000105\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: illegal padding"},
        {"OpenSSL::ASN1.decode([\"0600\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: invalid object encoding"},
        {"OpenSSL::ASN1.decode([\"030108\"].pack(\"H*\"))", "OpenSSL::ASN1::ASN1Error: invalid bit string bits left"},
        {"OpenSSL::ASN1.decode([\"170d3939313330313030303030305a\"].pack(\"H*\"))", "TypeError: bad UTCTIME format"},
        {"OpenSSL::ASN1.decode([\"180a323032303031303130305a\"].pack(\"H*\"))",
         "TypeError: bad GENERALIZEDTIME format"},
        {"OpenSSL::ASN1.decode([\"01010a\"].pack(\"H*\")).value", "true"},  // BER: any non-zero octet
        {"d = OpenSSL::ASN1.decode([\"11020500\"].pack(\"H*\")); [d.class, d.tag, d.to_der.unpack(\"H*\")]",
         "[OpenSSL::ASN1::ASN1Data, 17, [\"11020500\"]]"},  // a primitive SET
    });
}

// Constructed values nest at most 256 deep: a few hundred kilobytes of
// nested headers raise instead of exhausting the native stack.
TEST_F(OpenSSLASN1, NestingIsBounded) {
    // The first two rows sit on the limit: 256 headers and 256 end marks of two bytes each make
    // 1024 bytes. traverse visits 512 values, the sequences at depths 0 to 255 and the innermost
    // end mark at 256, hence the maximum of 256. One more level is refused. The long inputs have
    // no end marks, yet must report the nesting, so the depth has to be checked on the way down,
    // before the missing ends are noticed; a080 takes the same path with a context tag through
    // decode_all.
    kxt::check_scripts({
        {"OpenSSL::ASN1.decode([\"3080\"].pack(\"H*\") * 256 + [\"0000\"].pack(\"H*\") * 256).to_der.size", "1024"},
        {"w = []; OpenSSL::ASN1.traverse([\"3080\"].pack(\"H*\") * 256 + [\"0000\"].pack(\"H*\") * 256) { |x| "
         "w << x[0] }; [w.size, w.max]",
         "[512, 256]"},
        {"OpenSSL::ASN1.decode([\"3080\"].pack(\"H*\") * 257 + [\"0000\"].pack(\"H*\") * 257)",
         "OpenSSL::ASN1::ASN1Error: nesting deeper than 256 levels"},
        {"OpenSSL::ASN1.decode([\"3080\"].pack(\"H*\") * 150000)",
         "OpenSSL::ASN1::ASN1Error: nesting deeper than 256 levels"},
        {"OpenSSL::ASN1.decode_all([\"a080\"].pack(\"H*\") * 150000)",
         "OpenSSL::ASN1::ASN1Error: nesting deeper than 256 levels"},
    });
}

// Times the library reads, checked against python3's datetime; two-digit
// years follow the library (and RFC 5280): 50 to 99 are 19xx, 00 to 49 20xx.
TEST_F(OpenSSLASN1, TimesAsTheLibraryReadsThem) {
    // The first loop works out the century itself because python's %y would turn 50 and 68 into
    // 2050 and 2068. The texts parsed with %y use the years 00 and 99, where the two rules agree.
    // Offsets are subtracted to reach UTC: 0001010000+0100 is 23:00 on 31 December 1999, so the
    // year changes too. A fraction is read but not compared, as fields stops at seconds. The
    // program prints 6 + 3 + 3 + 4 = 16 rows, the number passed as the last argument.
    openssl_test::check_against_python(R"PY(
import calendar, datetime
def fields(d): return '[%d, %d, %d, %d, %d, %d]' % (d.year, d.month, d.day, d.hour, d.minute, d.second)
def case(tag, text, d):
    der = bytes([tag, len(text)]) + text.encode()
    print('t = OpenSSL::ASN1.decode(["%s"].pack("H*")).value; [t.year, t.month, t.day, t.hour, t.min, t.sec]\t%s'
          % (der.hex(), fields(d)))
for yy in (0, 49, 50, 68, 69, 99):
    year = 1900 + yy if yy >= 50 else 2000 + yy
    case(0x17, '%02d0101000000Z' % yy, datetime.datetime(year, 1, 1))
# forms without seconds, with an offset from UTC, with a fraction
for text, form in (('0001010000+0100', '%y%m%d%H%M%z'), ('000101000000-0130', '%y%m%d%H%M%S%z'),
                   ('9912312359Z', '%y%m%d%H%MZ')):
    d = datetime.datetime.strptime(text, form)
    case(0x17, text, d.astimezone(datetime.timezone.utc) if d.tzinfo else d)
for text, form in (('20200101000000+0230', '%Y%m%d%H%M%S%z'), ('202001010000Z', '%Y%m%d%H%MZ'),
                   ('20200229123456.25Z', '%Y%m%d%H%M%S.%fZ')):
    d = datetime.datetime.strptime(text, form)
    case(0x18, text, d.astimezone(datetime.timezone.utc) if d.tzinfo else d)
for year in (1950, 2049):
    t = datetime.datetime(year, 12, 31, 23, 59, 59)
    print('OpenSSL::ASN1::UTCTime.new(Time.utc(%d, 12, 31, 23, 59, 59)).to_der\t"\\x17\\r%sZ"'
          % (year, t.strftime('%y%m%d%H%M%S')))
    print('t = OpenSSL::ASN1::UTCTime.new(Time.utc(%d, 12, 31, 23, 59, 59)).to_der; '
          'OpenSSL::ASN1.decode(t).value.to_i\t%d' % (year, calendar.timegm(t.utctimetuple())))
)PY",
                                       16);
    // These times lie just outside the range whose first and last years are encoded above. With
    // two digits 2050 would be written as 50 and read back as 1950, so the encoder has to refuse
    // it and not wrap. The last row shows that a plain number of seconds is accepted as a time and
    // that the decoded Time is in UTC.
    kxt::check_scripts({
        {"OpenSSL::ASN1::UTCTime.new(Time.utc(2050, 1, 1)).to_der",
         "OpenSSL::ASN1::ASN1Error: time out of range for UTCTime (1950 to 2049)"},
        {"OpenSSL::ASN1::UTCTime.new(Time.utc(1949, 12, 31, 23, 59, 59)).to_der",
         "OpenSSL::ASN1::ASN1Error: time out of range for UTCTime (1950 to 2049)"},
        {"OpenSSL::ASN1.decode(OpenSSL::ASN1::GeneralizedTime.new(0).to_der).value.utc?", "true"},
    });
}

TEST_F(OpenSSLASN1, ObjectIdentifierNames) {
    std::string long_oid = "1.3.6.1.4.1";  // dotted texts are never cut short
    // The arcs are growing multiples of 7919, so the text continues .7919.15838.23757 and so on
    // until it has at least 300 characters. As no two arcs are alike, a result that is cut short
    // or repeats a part can't equal the original.
    for (int arc = 1; long_oid.size() < 300; arc++) long_oid += kxt::concat({".", std::to_string(arc * 7919)});
    kxt::check_scripts({
        {"o = OpenSSL::ASN1::ObjectId.new(\"CN\"); [o.sn, o.ln, o.oid, o.short_name, o.long_name]",
         "[\"CN\", \"commonName\", \"2.5.4.3\", \"CN\", \"commonName\"]"},
        {"o = OpenSSL::ASN1::ObjectId.new(\"1.2.3.4\"); [o.sn, o.ln, o.oid]", "[nil, nil, \"1.2.3.4\"]"},
        {"OpenSSL::ASN1.decode([\"0603550403\"].pack(\"H*\")).value", "\"CN\""},
        {"OpenSSL::ASN1::ObjectId.new(\"nonsense\").oid",
         "OpenSSL::ASN1::ASN1Error: invalid OBJECT ID: first num too large"},
        {"OpenSSL::ASN1::ObjectId.register(\"1.2.3.4.5.6.7.8.9.77\", \"kxTest\", \"kestrin test object\")", "true"},
        {"o = OpenSSL::ASN1::ObjectId.new(\"kestrin test object\"); [o.sn, o.oid]",
         "[\"kxTest\", \"1.2.3.4.5.6.7.8.9.77\"]"},
        {"OpenSSL::ASN1.decode(OpenSSL::ASN1::ObjectId.new(\"1.2.3.4.5.6.7.8.9.77\").to_der).value", "\"kxTest\""},
        {"OpenSSL::ASN1::ObjectId.register(\"garbage\", \"kxBad\", \"kestrin bad object\")",
         "OpenSSL::ASN1::ASN1Error: first num too large"},
        {("OpenSSL::ASN1::ObjectId.new(\"" + long_oid + "\").oid").c_str(), ("\"" + long_oid + "\"").c_str()},
        {("OpenSSL::ASN1.decode(OpenSSL::ASN1::ObjectId.new(\"" + long_oid + "\").to_der).value").c_str(),
         ("\"" + long_oid + "\"").c_str()},
    });
}

// The object model: defaults, tagging rules, the refusals of the encoders.
TEST_F(OpenSSLASN1, ValueObjectsAndTheirRules) {
    // Setting a tag has no effect without a tagging mode: with tag 7 alone the integer is still
    // 020105. With tag 40, IMPLICIT and PRIVATE the first byte is c0 + 1f = df, meaning that the
    // number follows, and 40 follows as 28. Scripts that end at new pin refusals made while the
    // object is built, such as a tagging mode that is not a symbol or a universal tag above 30.
    // The tag table has 31 entries, 0 to 30, with nil where a number has no name.
    kxt::check_scripts({
        {"i = OpenSSL::ASN1::Integer.new(5); [i.tag, i.tag_class, i.tagging, i.infinite_length, i.value]",
         "[2, :UNIVERSAL, nil, false, 5]"},
        {"OpenSSL::ASN1::Integer.new(5, 0, :IMPLICIT).tag_class", ":CONTEXT_SPECIFIC"},
        {"i = OpenSSL::ASN1::Integer.new(5); i.tag = 7; i.to_der.unpack(\"H*\")", "[\"020105\"]"},
        {"i = OpenSSL::ASN1::Integer.new(5); i.tag = 40; i.tagging = :IMPLICIT; i.tag_class = :PRIVATE; "
         "i.to_der.unpack(\"H*\")",
         "[\"df280105\"]"},
        {"OpenSSL::ASN1::Integer.new(-128).to_der.unpack(\"H*\")", "[\"020180\"]"},  // X.690 8.3.3
        {"[OpenSSL::ASN1::UNIVERSAL_TAG_NAME[16], OpenSSL::ASN1::UNIVERSAL_TAG_NAME[14], "
         "OpenSSL::ASN1::UNIVERSAL_TAG_NAME.size, OpenSSL::ASN1::SEQUENCE, OpenSSL::ASN1::BMPSTRING]",
         "[\"SEQUENCE\", nil, 31, 16, 30]"},
        {"OpenSSL::ASN1::Integer(5).to_der.unpack(\"H*\")", "[\"020105\"]"},
        {"OpenSSL::ASN1::Sequence([OpenSSL::ASN1::Null(nil)]).to_der.unpack(\"H*\")", "[\"30020500\"]"},
        {"OpenSSL::ASN1::Integer.new(1).respond_to?(:infinite_length=)", "false"},
        {"OpenSSL::ASN1::Sequence.new([OpenSSL::ASN1::Integer.new(1), OpenSSL::ASN1::Integer.new(2)])"
         ".map { |x| x.value.to_i }",
         "[1, 2]"},
        {"e = OpenSSL::ASN1::EndOfContent.new; [e.tag, e.value, e.to_der.unpack(\"H*\")]", "[0, \"\", [\"0000\"]]"},
        {"OpenSSL::ASN1::Primitive.new(1, 4).tag_class", ":UNIVERSAL"},
        {"d = OpenSSL::ASN1.decode([\"30800401410000\"].pack(\"H*\")); [d.infinite_length, d.value.map { |v| v.class "
         "}, d.value[1].value]",
         "[true, [OpenSSL::ASN1::OctetString, OpenSSL::ASN1::EndOfContent], \"\"]"},
        {"d = OpenSSL::ASN1.decode([\"a1030201ff\"].pack(\"H*\")); [d.class, d.tag, d.tag_class, d.value[0].value.to_i]",
         "[OpenSSL::ASN1::ASN1Data, 1, :CONTEXT_SPECIFIC, -1]"},
        {"OpenSSL::ASN1.decode(OpenSSL::ASN1::Integer.new(9)).value.to_i", "9"},  // anything with to_der
        {"OpenSSL::ASN1::Null.new(1).to_der", "OpenSSL::ASN1::ASN1Error: nil expected"},
        {"OpenSSL::ASN1::Primitive.new(1)",
         "OpenSSL::ASN1::ASN1Error: universal tag for OpenSSL::ASN1::Primitive not found"},
        {"OpenSSL::ASN1::Primitive.new(1, 4).to_der",
         "OpenSSL::ASN1::ASN1Error: universal tag for OpenSSL::ASN1::Primitive not found"},
        {"OpenSSL::ASN1::Constructive.new([OpenSSL::ASN1::Integer.new(1)], 4, nil, :UNIVERSAL).to_der",
         "OpenSSL::ASN1::ASN1Error: Constructive shall only be used with infinite length"},
        {"c = OpenSSL::ASN1::Constructive.new([], 4, nil, :UNIVERSAL); c.infinite_length = true; c.to_der",
         "OpenSSL::ASN1::ASN1Error: invalid constructed encoding"},
        {"c = OpenSSL::ASN1::Constructive.new([OpenSSL::ASN1::Sequence.new(1)], 4, nil, :UNIVERSAL); "
         "c.infinite_length = true; c.to_der",
         "OpenSSL::ASN1::ASN1Error: Constructive value must be an Array"},
        {"OpenSSL::ASN1::Integer.new(1, nil, :IMPLICIT)", "OpenSSL::ASN1::ASN1Error: must specify tag number"},
        {"OpenSSL::ASN1::Integer.new(1, 3, 4)", "OpenSSL::ASN1::ASN1Error: invalid tagging method"},
        {"OpenSSL::ASN1::Integer.new(1, 3, :IMPLICIT, 5)", "OpenSSL::ASN1::ASN1Error: invalid tag class"},
        {"OpenSSL::ASN1::Integer.new(1, 3, :IMPLICIT, :FOO).to_der", "OpenSSL::ASN1::ASN1Error: invalid tag class"},
        {"OpenSSL::ASN1::Integer.new(1, 3, :FOO).to_der", "OpenSSL::ASN1::ASN1Error: invalid tag default"},
        {"OpenSSL::ASN1::Integer.new(1, 31, nil, :UNIVERSAL)",
         "OpenSSL::ASN1::ASN1Error: tag number for Universal too large"},
        {"OpenSSL::ASN1::ASN1Data.new(1, 31, :UNIVERSAL)",
         "OpenSSL::ASN1::ASN1Error: tag number for Universal too large"},
        {"OpenSSL::ASN1::ASN1Data.new(1, 3, \"x\")", "OpenSSL::ASN1::ASN1Error: invalid tag class"},
        {"OpenSSL::ASN1::ASN1Data.new(\"a\", nil, :UNIVERSAL).to_der",
         "OpenSSL::ASN1::ASN1Error: tag number not specified"},
        {"OpenSSL::ASN1::Integer.new(5, -1, :IMPLICIT).to_der", "OpenSSL::ASN1::ASN1Error: negative tag number -1"},
        {"OpenSSL::ASN1::Sequence.new([], -2, :EXPLICIT).to_der", "OpenSSL::ASN1::ASN1Error: negative tag number -2"},
        {"OpenSSL::ASN1::ASN1Data.new(\"a\", -3, :PRIVATE).to_der", "OpenSSL::ASN1::ASN1Error: negative tag number -3"},
        {"OpenSSL::ASN1::Boolean.new(nil).to_der", "TypeError: Can't convert nil into Boolean"},
        {"OpenSSL::ASN1::Integer.new(nil).to_der", "TypeError: Can't convert nil into Integer"},
        {"OpenSSL::ASN1::Sequence.new(1).each { |x| x }", "TypeError: wrong argument type Fixnum (expected Array)"},
    });
}

// What a user types first, through the launcher.
TEST_F(OpenSSLASN1, SequenceRoundTripFromTheCommandLine) {
    // Here -r loads the library, not the fixture, so the test covers loading by name as well as
    // the round trip. The script has p print two values, the encoding and the first decoded
    // element.
    kxt::RunResult r = kxt::run_kestrin_timed(
        20, {"-r", "openssl", "-e",
             "a = OpenSSL::ASN1::Sequence.new([OpenSSL::ASN1::Integer.new(5), OpenSSL::ASN1::UTF8String.new(\"x\")]); "
             "d = a.to_der; p d.unpack(\"H*\"), OpenSSL::ASN1.decode(d).value[0].value.to_i"});
    // The error output is attached to the failure, since a script that raises leaves its reason
    // there and not in r.out.
    EXPECT_EQ(r.status, 0) << r.err;
    // The sequence's length 06 is the sum of its two elements of three bytes each, 020105 and
    // 0c0178, where 78 is "x". The comparison is exact, so any extra text on standard output fails
    // it.
    EXPECT_EQ(r.out, "[\"30060201050c0178\"]\n5\n");
}

}  // namespace
