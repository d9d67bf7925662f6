#!/usr/bin/env python3
"""Writes host/encoding/unicode_data.cc, the host's Unicode character data: case
folding, the class and property code-range tables, and the property names.

  usage: python3 tools/gen_unicode.py host/encoding/unicode_data.cc

Sources: python3's unicodedata and str methods (Unicode 14.0 on Debian 12).
  - Full folding (C+F) is str.casefold().  Simple folding (C+S) is casefold()
    when it gives one character, else str.lower() when that gives one
    character (the S entries: U+1E9E, U+1F88 ...), else none (U+00DF, U+0130).
    Turkic (T) mappings take part in neither.
  - Lower and Upper are the Lowercase and Uppercase properties, which
    python's single-character islower() and isupper() test.
  - python has no Alphabetic property, so Alpha alone comes from perl's
    Unicode database (Unicode::UCD::prop_invlist), of the same version.
  - White_Space and Join_Control are short fixed lists, given below.
The classes follow the POSIX-compatible Unicode definitions, with Punct
widened by the ASCII symbols and XDigit kept to ASCII, so that every class
agrees with the ASCII class table below 0x80.
"""
import subprocess
import sys
import unicodedata

MAX_CODE = 0x10FFFF
CODES = range(MAX_CODE + 1)
MAX_FOLD_LEN = 3  # code values in one case-fold item
MAX_ITEMS = 13    # case-fold items of one character
MAX_VARIANTS = 8  # codes that fold alike (Variants in host/encoding/unicode.cc)

WHITE_SPACE = {*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029,
               0x202F, 0x205F, 0x3000}
JOIN_CONTROL = {0x200C, 0x200D}
ASCII_SYMBOLS = {ord(c) for c in '$+<=>^`|~'}

CATEGORY_NAMES = [
    ('C', 'Other'), ('Cc', 'Control'), ('Cf', 'Format'), ('Cn', 'Unassigned'), ('Co', 'Private_Use'),
    ('Cs', 'Surrogate'),
    ('L', 'Letter'), ('LC', 'Cased_Letter'), ('Ll', 'Lowercase_Letter'), ('Lm', 'Modifier_Letter'),
    ('Lo', 'Other_Letter'), ('Lt', 'Titlecase_Letter'), ('Lu', 'Uppercase_Letter'),
    ('M', 'Mark', 'Combining_Mark'), ('Mc', 'Spacing_Mark'), ('Me', 'Enclosing_Mark'),
    ('Mn', 'Nonspacing_Mark'),
    ('N', 'Number'), ('Nd', 'Decimal_Number'), ('Nl', 'Letter_Number'), ('No', 'Other_Number'),
    ('P', 'Punctuation'), ('Pc', 'Connector_Punctuation'), ('Pd', 'Dash_Punctuation'),
    ('Pe', 'Close_Punctuation'), ('Pf', 'Final_Punctuation'), ('Pi', 'Initial_Punctuation'),
    ('Po', 'Other_Punctuation'), ('Ps', 'Open_Punctuation'),
    ('S', 'Symbol'), ('Sc', 'Currency_Symbol'), ('Sk', 'Modifier_Symbol'), ('Sm', 'Math_Symbol'),
    ('So', 'Other_Symbol'),
    ('Z', 'Separator'), ('Zl', 'Line_Separator'), ('Zp', 'Paragraph_Separator'),
    ('Zs', 'Space_Separator'),
]


def perl_property(name):
    script = 'use Unicode::UCD qw(prop_invlist); print Unicode::UCD::UnicodeVersion(), "\\n", ' \
             'join(" ", prop_invlist("%s")), "\\n";' % name
    version, invlist = subprocess.run(['perl', '-e', script], check=True, capture_output=True,
                                      text=True).stdout.splitlines()
    if version != unicodedata.unidata_version:
        sys.exit('perl has Unicode %s, python %s' % (version, unicodedata.unidata_version))
    bounds = [int(x) for x in invlist.split()] + [MAX_CODE + 1]
    return {c for lo, hi in zip(bounds[0::2], bounds[1::2]) for c in range(lo, hi)}


def simple_fold(c):
    folded, lowered = chr(c).casefold(), chr(c).lower()
    if len(folded) == 1:
        return ord(folded)
    return ord(lowered) if len(lowered) == 1 else c


def classes():
    by_category = {}
    for c in CODES:
        by_category.setdefault(unicodedata.category(chr(c)), set()).add(c)

    def of(*cats):  # the union of categories, each named in full or by its first letter
        return set().union(*(m for cat, m in by_category.items() if cat in cats or cat[0] in cats))

    alpha = perl_property('Alphabetic')
    digit = of('Nd')
    blank = of('Zs') | {0x09}
    cntrl = of('Cc')
    graph = set(CODES) - WHITE_SPACE - of('Cc', 'Cs', 'Cn')
    fixed = [
        ('Newline', {0x0A}),
        ('Alpha', alpha),
        ('Blank', blank),
        ('Cntrl', cntrl),
        ('Digit', digit),
        ('Graph', graph),
        ('Lower', {c for c in CODES if chr(c).islower()}),
        ('Print', (graph | blank) - cntrl),
        ('Punct', of('P') | ASCII_SYMBOLS),
        ('Space', WHITE_SPACE),
        ('Upper', {c for c in CODES if chr(c).isupper()}),
        ('XDigit', {ord(c) for c in '0123456789ABCDEFabcdef'}),
        ('Word', alpha | of('M') | digit | of('Pc') | JOIN_CONTROL),
        ('Alnum', alpha | digit),
        ('ASCII', set(range(0x80))),
    ]
    properties = [(('Any',), set(CODES)), (('Assigned',), set(CODES) - of('Cn'))]
    for names in CATEGORY_NAMES:
        members = of('Lu', 'Ll', 'Lt') if names[0] == 'LC' else of(names[0])
        properties.append((names, members))
    return [((name,), members) for name, members in fixed] + properties


def ranges(members):
    out = []
    for c in sorted(members):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def key(name):
    return ''.join(ch for ch in name.lower() if ch not in ' -_')


def rows(items, per_line):
    return [', '.join(items[i:i + per_line]) + ',' for i in range(0, len(items), per_line)]


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: gen_unicode.py OUTPUT')
    out = []
    emit = out.append
    emit('// Unicode %s character data: case folding, class and property code ranges,'
         % unicodedata.unidata_version)
    emit('// property names.  Generated by tools/gen_unicode.py (python3 tools/gen_unicode.py')
    emit('// host/encoding/unicode_data.cc); edit the generator, not this file.')
    emit('#include "encoding/encoding_internal.h"')
    emit('')
    emit('namespace {')
    emit('')
    emit('using namespace kx::unicode;')
    emit('')

    simple = {c: simple_fold(c) for c in CODES}
    simple = {c: t for c, t in simple.items() if t != c}
    assert all(t not in simple for t in simple.values()), 'simple folding is not idempotent'
    full = {}
    for c in CODES:
        folded = [ord(ch) for ch in chr(c).casefold()]
        if len(folded) > 1:
            assert len(folded) <= MAX_FOLD_LEN
            full[c] = folded
    pair = lambda a, b: '{0x%04x, 0x%04x}' % (a, b)
    emit('const CaseFold kSimpleFolds[] = {')
    out.extend('    ' + r for r in rows([pair(c, t) for c, t in sorted(simple.items())], 6))
    emit('};')
    emit('')
    emit('const CaseFold kUnfolds[] = {')
    out.extend('    ' + r for r in rows([pair(c, t) for t, c in sorted((t, c) for c, t in simple.items())], 6))
    emit('};')
    emit('')
    emit('const FullCaseFold kFullFolds[] = {')
    entries = ['{0x%04x, %d, {%s}}' % (c, len(f), ', '.join('0x%04x' % x for x in f)) for c, f in
               sorted(full.items())]
    out.extend('    ' + r for r in rows(entries, 3))
    emit('};')
    emit('')

    # The largest number of alternatives a character can have must fit the items array.
    members = {}
    for c, t in simple.items():
        members.setdefault(t, {t}).add(c)
    variants = lambda c: members.get(simple.get(c, c), {c})
    assert max(len(m) for m in members.values()) <= MAX_VARIANTS
    for c, f in full.items():
        combos = 1
        for x in f:
            combos *= len(variants(x))
        same_full = sum(1 for d, g in full.items() if g == f and d not in variants(c))
        assert combos + len(variants(c)) - 1 + same_full <= MAX_ITEMS, hex(c)

    table_names = []
    names = []
    written = {}  # classes with the same members share one table
    for ctype, (aliases, members_of_class) in enumerate(classes()):
        spans = ranges(members_of_class)
        text = ['0x%x, 0x%x' % tuple(s) for s in spans]
        table = written.setdefault(tuple(text), 'CR_' + aliases[min(1, len(aliases) - 1)])
        table_names.append(table)
        names.extend((key(name), ctype) for name in aliases)
        if table != 'CR_' + aliases[min(1, len(aliases) - 1)]:
            continue
        emit('const OnigCodePoint %s[] = {' % table)
        emit('    %d,' % len(spans))
        out.extend('    ' + r for r in rows(text, 8))
        emit('};')
        emit('')
    assert len({k for k, _ in names}) == len(names), 'two property names normalise alike'
    assert max(len(k) for k, _ in names) <= 32
    emit('const OnigCodePoint *const kCtypeRanges[] = {')
    out.extend('    ' + r for r in rows(table_names, 6))
    emit('};')
    emit('')
    emit('const PropertyName kPropertyNames[] = {')
    out.extend('    ' + r for r in rows(['{"%s", %d}' % entry for entry in sorted(names)], 4))
    emit('};')
    emit('')
    emit('}  // namespace')
    emit('')
    emit('namespace kx::unicode {')
    emit('')
    emit('const std::span<const CaseFold> simple_folds = kSimpleFolds;')
    emit('const std::span<const CaseFold> unfolds = kUnfolds;')
    emit('const std::span<const FullCaseFold> full_folds = kFullFolds;')
    emit('const std::span<const OnigCodePoint *const> ctype_ranges = kCtypeRanges;')
    emit('const std::span<const PropertyName> property_names = kPropertyNames;')
    emit('')
    emit('}  // namespace kx::unicode')
    with open(sys.argv[1], 'w') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
