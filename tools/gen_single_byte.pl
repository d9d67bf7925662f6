#!/usr/bin/perl
# Writes the modules of the single-byte encoding family, enc/<module>.cc,
# from perl's Encode mappings and perl's Unicode character data, plus each
# member's departures from what Unicode says (listed per member below).
#   usage: perl tools/gen_single_byte.pl enc
# Every byte whose class differs from the Unicode-derived one is reported
# on standard error, so a reviewer can check it against the member list.
use strict;
use warnings;
use feature qw(unicode_strings);
use Encode ();

my $outdir = shift or die "usage: $0 OUTDIR\n";

my %BIT = (newline => 0, alpha => 1, blank => 2, cntrl => 3, digit => 4, graph => 5, lower => 6,
           print => 7, punct => 8, space => 9, upper => 10, xdigit => 11, word => 12, alnum => 13,
           ascii => 14);

# module => [record name, perl encoding, fold kind, pair order, {departures}]
#   order: 'upper' or 'lower' letter first in each pair.
#   map_add / map_drop: pairs [upper, lower] added to or left out of the map;
#   lower_add: extra lower-case table entries [from, to];
#   only_map: keep just these ranges of upper-case bytes in the map;
#   ctype: byte => [classes to add], [classes to remove], or 'set' => [exact classes].
my %MEMBERS = (
    iso_8859_1 => ['ISO-8859-1', 'iso-8859-1', 'SharpS', 'upper',
                   {ctype => {0xA7 => [[], ['punct']], 0xB6 => [[], ['punct']],
                              0xAA => [['lower'], []], 0xBA => [['lower'], []]}}],
    iso_8859_2 => ['ISO-8859-2', 'iso-8859-2', 'SharpS', 'upper',
                   {ctype => {0xA7 => [[], ['punct']], 0xB7 => [[], [qw(alpha word alnum)]]}}],
    iso_8859_3 => ['ISO-8859-3', 'iso-8859-3', 'SharpS', 'upper',
                   {map_add => [[0xA9, 0xB9]], lower_add => [[0xA9, 0xB9]],
                    ctype => {0xA7 => [[], ['punct']], 0xBD => [['punct'], []]}}],
    iso_8859_4 => ['ISO-8859-4', 'iso-8859-4', 'SharpS', 'upper',
                   {map_drop => [[0xBD, 0xBF]],
                    ctype => {0xA7 => [[], ['punct']], 0xB7 => [[], [qw(alpha word alnum)]]}}],
    iso_8859_5 => ['ISO-8859-5', 'iso-8859-5', 'Plain', 'upper',
                   {ctype => {0xFD => [[], ['punct']]}}],
    iso_8859_6 => ['ISO-8859-6', 'iso-8859-6', 'AsciiOnly', 'upper',
                   {ctype => {map {; $_ => [[qw(alpha alnum)], []] } 0xEB .. 0xF2}}],
    iso_8859_7 => ['ISO-8859-7', 'iso-8859-7', 'Plain', 'upper',
                   {map_add => [[0xD2, 0xF2]],
                    ctype => {0xA4 => [[], [qw(graph print)]], 0xA5 => [[], [qw(graph print)]],
                              0xA7 => [[], ['punct']], 0xAA => {set => []}}}],
    iso_8859_9 => ['ISO-8859-9', 'iso-8859-9', 'SharpS', 'upper',
                   {map_add => [[0xDD, 0xFD]],
                    ctype => {0xA7 => [[], ['punct']], 0xB6 => [[], ['punct']],
                              0xAA => [['lower'], []], 0xBA => [['lower'], []]}}],
    iso_8859_11 => ['ISO-8859-11', 'iso-8859-11', 'AsciiOnly', 'upper',
                    {ctype => {(map {; $_ => [[qw(alpha alnum)], []] } 0xD1, 0xD4 .. 0xDA, 0xE7 .. 0xEE),
                               (map {; $_ => {set => [qw(alpha word alnum graph print)]} } 0xDF, 0xEF, 0xFA, 0xFB),
                               (map {; $_ => [['alpha'], ['digit']] } 0xF0 .. 0xF9)}}],
    iso_8859_13 => ['ISO-8859-13', 'iso-8859-13', 'SharpS', 'upper',
                    {map_drop => [[0xA8, 0xB8], [0xAA, 0xBA], [0xAF, 0xBF]],
                     ctype => {0xA7 => [[], ['punct']], 0xB6 => [[], ['punct']]}}],
    iso_8859_14 => ['ISO-8859-14', 'iso-8859-14', 'SharpS', 'upper',
                    {ctype => {0xA7 => [[], ['punct']], 0xB6 => [[], ['punct']]}}],
    iso_8859_15 => ['ISO-8859-15', 'iso-8859-15', 'SharpS', 'upper',
                    {ctype => {0xA7 => [[], ['punct']], 0xB6 => [[], ['punct']],
                               0xAA => [['lower'], []], 0xBA => [['lower'], []]}}],
    iso_8859_16 => ['ISO-8859-16', 'iso-8859-16', 'SharpS', 'upper',
                    {ctype => {0xA7 => [[], ['punct']], 0xB6 => [[], ['punct']]}}],
    koi8_r => ['KOI8-R', 'koi8-r', 'Plain', 'lower', {}],
    koi8_u => ['KOI8-U', 'koi8-u', 'Plain', 'lower', {}],
    windows_1251 => ['Windows-1251', 'cp1251', 'Plain', 'lower',
                     {only_map => [[0xA8, 0xA8], [0xC0, 0xDF]],
                      ctype => {(map {; $_ => [[], [qw(graph print)]] } 0x88, 0x99, 0xB9),
                                0x98 => {set => ['cntrl']}, 0xA0 => [[], ['blank']],
                                (map {; $_ => [['punct'], []] } 0xA4, 0xA6, 0xA9, 0xAC, 0xAE, 0xB0, 0xB1, 0xB5),
                                0x09 => [['print'], []]}}],
);

sub mask { my $m = 0; $m |= 1 << $BIT{$_} for @_; $m }

# Classes of 00-7F, shared by every member.
sub ascii_classes {
    my ($c) = @_;
    my @k = ('ascii');
    push @k, 'cntrl' if $c < 0x20 || $c == 0x7F;
    push @k, 'blank' if $c == 0x09 || $c == 0x20;
    push @k, 'space' if ($c >= 0x09 && $c <= 0x0D) || $c == 0x20;
    push @k, 'newline' if $c == 0x0A;
    push @k, 'print' if $c == 0x20;
    my $ch = chr $c;
    if ($ch =~ /[0-9]/) { push @k, qw(digit graph print xdigit word alnum) }
    elsif ($ch =~ /[A-Za-z]/) {
        push @k, qw(alpha graph print word alnum), ($ch =~ /[A-Z]/ ? 'upper' : 'lower');
        push @k, 'xdigit' if $ch =~ /[A-Fa-f]/;
    }
    elsif ($ch eq '_') { push @k, qw(graph print punct word) }
    elsif ($c > 0x20 && $c < 0x7F) { push @k, qw(graph print punct) }
    return @k;
}

# Classes of a character by its Unicode general category.
sub unicode_classes {
    my ($u) = @_;
    return () unless defined $u;
    my $ch = chr $u;
    return (qw(alpha word alnum graph print), 'upper') if $ch =~ /[\p{Lu}\p{Lt}]/;
    return (qw(alpha word alnum graph print), 'lower') if $ch =~ /\p{Ll}/;
    return qw(alpha word alnum graph print) if $ch =~ /\p{L}/;
    return qw(digit word alnum graph print) if $ch =~ /\p{Nd}/;
    return qw(graph print word) if $ch =~ /\p{N}/;
    return qw(punct graph print) if $ch =~ /\p{P}/;
    return qw(graph print) if $ch =~ /\p{S}/;
    return qw(graph print word) if $ch =~ /\p{Mn}/;
    return qw(space blank print) if $ch =~ /\p{Zs}/;
    return 'cntrl' if $ch =~ /\p{Cc}/;
    return qw(graph print punct) if $ch =~ /\p{Cf}/;
    die sprintf "no class rule for U+%04X\n", $u;
}

sub hex_rows {
    my ($fmt, $per_row, @v) = @_;
    my @rows;
    while (my @chunk = splice @v, 0, $per_row) { push @rows, '    ' . join(', ', map { sprintf $fmt, $_ } @chunk) . ',' }
    return join "\n", @rows;
}

for my $module (sort keys %MEMBERS) {
    my ($name, $perl_enc, $fold, $order, $dep) = @{$MEMBERS{$module}};
    my (@uni, %byte_of);
    for my $b (0 .. 255) {
        my $s = chr $b;
        my $u = eval { Encode::decode($perl_enc, $s, Encode::FB_CROAK) };
        $uni[$b] = (defined $u && length $u == 1) ? ord $u : undef;
        $byte_of{$uni[$b]} = $b if defined $uni[$b];
    }

    my @lower = (0 .. 255);
    $lower[$_] = $_ + 0x20 for 0x41 .. 0x5A;
    my @pairs;  # [upper byte, lower byte]
    for my $b (0x80 .. 0xFF) {
        next unless defined $uni[$b] && chr($uni[$b]) =~ /[\p{Lu}\p{Lt}]/;
        my $l = lc chr $uni[$b];
        next unless length $l == 1 && defined $byte_of{ord $l} && $byte_of{ord $l} >= 0x80;
        $lower[$b] = $byte_of{ord $l};
        push @pairs, [$b, $lower[$b]];
    }
    $lower[$_->[0]] = $_->[1] for @{$dep->{lower_add} || []};
    push @pairs, @{$dep->{map_add} || []};
    my %drop = map {; "$_->[0]/$_->[1]" => 1 } @{$dep->{map_drop} || []};
    @pairs = grep { !$drop{"$_->[0]/$_->[1]"} } @pairs;
    if (my $only = $dep->{only_map}) {
        @pairs = grep { my $u = $_->[0]; grep { $u >= $_->[0] && $u <= $_->[1] } @$only } @pairs;
    }
    @pairs = map { $order eq 'upper' ? $_ : [$_->[1], $_->[0]] } @pairs;
    @pairs = sort { $a->[0] <=> $b->[0] } @pairs;
    @pairs = () if $fold eq 'AsciiOnly';

    my @ctype;
    for my $b (0 .. 255) {
        my @k = $b < 0x80 ? ascii_classes($b) : unicode_classes($uni[$b]);
        my $m = mask(@k);
        if (my $d = $dep->{ctype}{$b}) {
            my $was = $m;
            if (ref $d eq 'HASH') { $m = mask(@{$d->{set}}) }
            else { $m = ($m | mask(@{$d->[0]})) & ~mask(@{$d->[1]}) }
            printf STDERR "%s %02X: %04X -> %04X\n", $name, $b, $was, $m;
        }
        $ctype[$b] = $m;
    }

    (my $ident = $name) =~ s/-/_/g;
    my $lower_ref = $module eq 'iso_8859_1' ? 'OnigEncISO_8859_1_ToLowerCaseTable'
                  : $fold eq 'AsciiOnly' ? 'OnigEncAsciiToLowerCaseTable' : "Enc${ident}_ToLowerCaseTable";
    my $out = "// $name, a single-byte encoding.  Generated by tools/gen_single_byte.pl\n"
            . "// (perl tools/gen_single_byte.pl enc); edit the generator, not this file.\n"
            . "#include \"single_byte.h\"\n";
    $out .= "#include \"iso_8859_1_codes.h\"\n" if $module eq 'iso_8859_1';
    $out .= "\nnamespace {\n\n";
    if ($lower_ref =~ /^Enc/) {
        $out .= "const OnigUChar ${lower_ref}[256] = {\n" . hex_rows('0x%02x', 12, @lower) . "\n};\n\n";
    }
    $out .= "const unsigned short Enc${ident}_CtypeTable[256] = {\n" . hex_rows('0x%04x', 8, @ctype) . "\n};\n\n";
    my $map_ref = 'nullptr';
    if (@pairs) {
        my @items = map { sprintf '{0x%02x, 0x%02x}', @$_ } @pairs;
        $out .= "const OnigPairCaseFoldCodes CaseFoldMap[] = {\n" . hex_rows('%s', 6, @items) . "\n};\n\n";
        $map_ref = 'CaseFoldMap';
    }
    my $count = @pairs;
    $out .= "constexpr single_byte::Tables kTables = {$lower_ref, Enc${ident}_CtypeTable, $map_ref, $count};\n"
          . "constinit OnigEncodingType encoding_$ident =\n"
          . "    single_byte::record<kTables, single_byte::Fold::$fold>(\"$name\""
          . ($module eq 'iso_8859_1' ? ", iso_8859_1_case_fold_codes" : '') . ");\n\n"
          . "}  // namespace\n\n"
          . "extern \"C\" KX_EXPORT void Init_$module(void) { kx_enc_register(encoding_$ident.name, &encoding_$ident); }\n";
    open my $fh, '>', "$outdir/$module.cc" or die "$outdir/$module.cc: $!\n";
    print $fh $out;
    close $fh;
}
