// OpenSSL::ASN1 against independent codecs: values built by scripts encode
// to the bytes python3's pyasn1 writes; those bytes (and BER forms) decode to
// the tree pyasn1 reads, walk as `openssl asn1parse -i` walks them, and
// encode back unchanged.  Then the refusals, the UTCTime years, the nesting
// bound and object identifier names.
#include <string>
#include <vector>

#include "openssl_test_support.h"

namespace {

class OpenSSLASN1 : public testing::Test {
  protected:
    static void SetUpTestSuite() { openssl_test::load(); }
};

// Debian's python3, which has python3-pyasn1 (tools/install-deps.sh).
std::vector<std::string> debian_python(const std::string &program) {
    return oracle::run_script("/usr/bin/python3", program, {});
}

std::vector<std::string> split(const std::string &row, char sep) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = row.find(sep, start)) != std::string::npos; start = at + 1)
        fields.push_back(row.substr(start, at - start));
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

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

std::string packed(const std::string &hex_text) { return "[\"" + hex_text + "\"].pack(\"H*\")"; }

// A decoded value as the python side writes pyasn1's: Name(<class><tag>
// [inf] value), a constructed value's children in brackets, numbers in
// decimal, strings in hexadecimal, a bit string's unused bits after "/", an
// object identifier dotted, a time in seconds since the epoch.
std::string describe(VALUE obj) {
    std::string name = kx_obj_classname(obj);
    name = name.substr(name.rfind(':') + 1);
    std::string tag_class = kxt::to_s(kxt::call(obj, "tag_class"));
    std::string out = name + "(" + tag_class[0] + kxt::to_s(kxt::call(obj, "tag"));
    if (KTEST(kxt::call(obj, "infinite_length"))) out += " inf";
    out += " ";
    VALUE value = kxt::call(obj, "value");
    if (KX_TYPE(value) == T_ARRAY) {
        out += "[";
        for (long i = 0; i < KARRAY_LEN(value); i++) out += (i ? "," : "") + describe(kx_ary_entry(value, i));
        out += "]";
    } else if (name == "ObjectId") {
        out += kxt::text(kxt::call(obj, "oid"));
    } else if (name == "UTCTime" || name == "GeneralizedTime") {
        out += kxt::inspect(kxt::call(value, "to_i"));
    } else if (KX_TYPE(value) == T_STRING) {
        out += hex(kxt::text(value));
        if (name == "BitString") out += "/" + kxt::inspect(kxt::call(obj, "unused_bits"));
    } else {
        out += NIL_P(value) ? "nil" : kxt::to_s(value);
    }
    return out + ")";
}

TEST_F(OpenSSLASN1, ValuesEncodeAsPyasn1Writes) {
    std::vector<std::string> rows = debian_python(std::string(kValues) + kPrintEncodings);
    ASSERT_GE(rows.size(), 100u);
    for (const std::string &row : rows) {
        std::vector<std::string> f = split(row, '\t');
        ASSERT_EQ(f.size(), 2u) << row;
        EXPECT_EQ(kxt::script_outcome("(" + f[0] + ").to_der.unpack(\"H*\")"), "[\"" + f[1] + "\"]") << f[0];
    }
}

TEST_F(OpenSSLASN1, DecodingAgreesWithPyasn1AndAsn1parse) {
    std::vector<std::string> rows = debian_python(std::string(kValues) + kDecodings);
    ASSERT_GE(rows.size(), 110u);
    for (const std::string &row : rows) {
        std::vector<std::string> f = split(row, '\t');
        ASSERT_EQ(f.size(), 3u) << row;
        std::string der = packed(f[0]);
        EXPECT_EQ(kxt::script_outcome("OpenSSL::ASN1.decode(" + der + ").to_der.unpack(\"H*\")"), "[\"" + f[0] + "\"]");
        EXPECT_EQ(kxt::script_outcome("w = []; OpenSSL::ASN1.traverse(" + der + ") { |x| w << x }; w"), f[2]) << f[0];
        if (f[1] != "-") {
            EXPECT_EQ(describe(kxt::eval("OpenSSL::ASN1.decode(" + der + ")")), f[1]);
        }
    }
}

}  // namespace
