// The encoding names, aliases, replicas and dummies the system knows.  The
// declared names are defined on first use; the calls' order is part of the
// contract (an alias or replica names an encoding declared before it, or one
// that a module registers later).
#include "kestrin.h"

namespace {

// The declared names, each defined by its own module unless its entry names
// the module and entry point that define it, or says it needs none.
struct Declared {
    // Passed as it stands to whichever declare call the entry's other fields select; a row that
    // gives this alone leaves the others at their defaults.
    const char *name;
    // Null sends a multi-byte or module-defined entry to the plain declare call; each row that
    // sets it gives entry_point too, since both are passed on together.
    const char *feature = nullptr;      // the module defining it, when not its own
    // Lets one module define several names: Big5-HKSCS and Big5-UAO both name enc/big5 but differ
    // here.
    const char *entry_point = nullptr;  // that module's entry point for it
    // Tested before feature, so an entry with this set never has its feature read. The rows using
    // it take designated initialisers, which skip the two pointers and leave them null.
    bool single_byte = false;           // no module: a plain single-byte encoding
};

// The whole table is declared before the first row of the second one is applied, so an alias,
// replica or base there can refer to any name here.
const Declared declared[] = {
    {"ASCII-8BIT"},
    {"Big5"},
    {"Big5-HKSCS", "enc/big5", "Init_big5_hkscs"},
    {"Big5-UAO", "enc/big5", "Init_big5_uao"},
    {"CP949"},
    {"Emacs-Mule"},
    {"EUC-JP"},
    {"EUC-KR"},
    {"EUC-TW"},
    {"GB18030"},
    {"GBK"},
    {"ISO-8859-1"},
    {"ISO-8859-2"},
    {"ISO-8859-3"},
    {"ISO-8859-4"},
    {"ISO-8859-5"},
    {"ISO-8859-6"},
    {"ISO-8859-7"},
    {.name = "ISO-8859-8", .single_byte = true},
    {"ISO-8859-9"},
    {.name = "ISO-8859-10", .single_byte = true},
    {"ISO-8859-11"},
    {"ISO-8859-13"},
    {"ISO-8859-14"},
    {"ISO-8859-15"},
    {"ISO-8859-16"},
    {"KOI8-R"},
    {"KOI8-U"},
    {"Shift_JIS"},
    {"US-ASCII"},
    {"UTF-8"},
    {"UTF-16BE"},
    {"UTF-16LE"},
    {"UTF-32BE"},
    {"UTF-32LE"},
    {"Windows-31J"},
    {"Windows-1251"},
};

// Selects the call made for a row. Alias, Replica and Base rows use the target; the two dummy
// kinds ignore it. A kind added here also needs a case in Init_charsetlist, whose switch has no
// default and would pass over such rows silently.
enum Kind { Alias, Replica, Base, Dummy, UnicodeDummy };
struct Declaration {
    Kind kind;
    // A new name in Alias, Replica and dummy rows, but in Base rows one already declared by the
    // first table, such as Big5-UAO.
    const char *name;
    const char *target;
};

// Rows run top to bottom, so chains must stay in order: ISO-2022-JP is made as a dummy, then
// replicated as CP50220, and stateless-ISO-2022-JP comes before its KDDI replica. Sorting the
// table by name would break such chains. GB2312 appears only as a target; neither table declares
// it, so its rows rely on a module registering that name.
const Declaration declarations[] = {
    {Alias, "BINARY", "ASCII-8BIT"},
    {Replica, "IBM437", "ASCII-8BIT"},
    {Alias, "CP437", "IBM437"},
    {Replica, "IBM737", "ASCII-8BIT"},
    {Alias, "CP737", "IBM737"},
    {Replica, "IBM775", "ASCII-8BIT"},
    {Alias, "CP775", "IBM775"},
    {Replica, "CP850", "ASCII-8BIT"},
    {Alias, "IBM850", "CP850"},
    {Replica, "IBM852", "ASCII-8BIT"},
    {Replica, "CP852", "IBM852"},
    {Replica, "IBM855", "ASCII-8BIT"},
    {Replica, "CP855", "IBM855"},
    {Replica, "IBM857", "ASCII-8BIT"},
    {Alias, "CP857", "IBM857"},
    {Replica, "IBM860", "ASCII-8BIT"},
    {Alias, "CP860", "IBM860"},
    {Replica, "IBM861", "ASCII-8BIT"},
    {Alias, "CP861", "IBM861"},
    {Replica, "IBM862", "ASCII-8BIT"},
    {Alias, "CP862", "IBM862"},
    {Replica, "IBM863", "ASCII-8BIT"},
    {Alias, "CP863", "IBM863"},
    {Replica, "IBM864", "ASCII-8BIT"},
    {Alias, "CP864", "IBM864"},
    {Replica, "IBM865", "ASCII-8BIT"},
    {Alias, "CP865", "IBM865"},
    {Replica, "IBM866", "ASCII-8BIT"},
    {Alias, "CP866", "IBM866"},
    {Replica, "IBM869", "ASCII-8BIT"},
    {Alias, "CP869", "IBM869"},
    {Replica, "Windows-1258", "ASCII-8BIT"},
    {Alias, "CP1258", "Windows-1258"},
    {Replica, "GB1988", "ASCII-8BIT"},
    {Replica, "macCentEuro", "ASCII-8BIT"},
    {Replica, "macCroatian", "ASCII-8BIT"},
    {Replica, "macCyrillic", "ASCII-8BIT"},
    {Replica, "macGreek", "ASCII-8BIT"},
    {Replica, "macIceland", "ASCII-8BIT"},
    {Replica, "macRoman", "ASCII-8BIT"},
    {Replica, "macRomania", "ASCII-8BIT"},
    {Replica, "macThai", "ASCII-8BIT"},
    {Replica, "macTurkish", "ASCII-8BIT"},
    {Replica, "macUkraine", "ASCII-8BIT"},
    {Replica, "CP950", "Big5"},
    {Base, "Big5-HKSCS", "Big5"},
    {Alias, "Big5-HKSCS:2008", "Big5-HKSCS"},
    {Replica, "CP951", "Big5-HKSCS"},
    {Base, "Big5-UAO", "Big5"},
    {Replica, "stateless-ISO-2022-JP", "Emacs-Mule"},
    {Alias, "eucJP", "EUC-JP"},
    {Replica, "eucJP-ms", "EUC-JP"},
    {Alias, "euc-jp-ms", "eucJP-ms"},
    {Replica, "CP51932", "EUC-JP"},
    {Replica, "EUC-JP-2004", "EUC-JP"},
    {Alias, "EUC-JISX0213", "EUC-JP-2004"},
    {Alias, "eucKR", "EUC-KR"},
    {Alias, "eucTW", "EUC-TW"},
    {Alias, "EUC-CN", "GB2312"},
    {Alias, "eucCN", "GB2312"},
    {Replica, "GB12345", "GB2312"},
    {Alias, "CP936", "GBK"},
    {Dummy, "ISO-2022-JP", nullptr},
    {Alias, "ISO2022-JP", "ISO-2022-JP"},
    {Replica, "ISO-2022-JP-2", "ISO-2022-JP"},
    {Alias, "ISO2022-JP2", "ISO-2022-JP-2"},
    {Replica, "CP50220", "ISO-2022-JP"},
    {Replica, "CP50221", "ISO-2022-JP"},
    {Alias, "ISO8859-1", "ISO-8859-1"},
    {Replica, "Windows-1252", "ISO-8859-1"},
    {Alias, "CP1252", "Windows-1252"},
    {Alias, "ISO8859-2", "ISO-8859-2"},
    {Replica, "Windows-1250", "ISO-8859-2"},
    {Alias, "CP1250", "Windows-1250"},
    {Alias, "ISO8859-3", "ISO-8859-3"},
    {Alias, "ISO8859-4", "ISO-8859-4"},
    {Alias, "ISO8859-5", "ISO-8859-5"},
    {Alias, "ISO8859-6", "ISO-8859-6"},
    {Replica, "Windows-1256", "ISO-8859-6"},
    {Alias, "CP1256", "Windows-1256"},
    {Alias, "ISO8859-7", "ISO-8859-7"},
    {Replica, "Windows-1253", "ISO-8859-7"},
    {Alias, "CP1253", "Windows-1253"},
    {Alias, "ISO8859-8", "ISO-8859-8"},
    {Replica, "Windows-1255", "ISO-8859-8"},
    {Alias, "CP1255", "Windows-1255"},
    {Alias, "ISO8859-9", "ISO-8859-9"},
    {Replica, "Windows-1254", "ISO-8859-9"},
    {Alias, "CP1254", "Windows-1254"},
    {Alias, "ISO8859-10", "ISO-8859-10"},
    {Alias, "ISO8859-11", "ISO-8859-11"},
    {Replica, "TIS-620", "ISO-8859-11"},
    {Replica, "Windows-874", "ISO-8859-11"},
    {Alias, "CP874", "Windows-874"},
    {Alias, "ISO8859-13", "ISO-8859-13"},
    {Replica, "Windows-1257", "ISO-8859-13"},
    {Alias, "CP1257", "Windows-1257"},
    {Alias, "ISO8859-14", "ISO-8859-14"},
    {Alias, "ISO8859-15", "ISO-8859-15"},
    {Alias, "ISO8859-16", "ISO-8859-16"},
    {Alias, "CP878", "KOI8-R"},
    {Replica, "MacJapanese", "Shift_JIS"},
    {Alias, "MacJapan", "MacJapanese"},
    {Alias, "ASCII", "US-ASCII"},
    {Alias, "ANSI_X3.4-1968", "US-ASCII"},
    {Alias, "646", "US-ASCII"},
    {Dummy, "UTF-7", nullptr},
    {Alias, "CP65000", "UTF-7"},
    {Alias, "CP65001", "UTF-8"},
    {Replica, "UTF8-MAC", "UTF-8"},
    {Alias, "UTF-8-MAC", "UTF8-MAC"},
    {Alias, "UTF-8-HFS", "UTF8-MAC"},
    {UnicodeDummy, "UTF-16", nullptr},
    {UnicodeDummy, "UTF-32", nullptr},
    {Alias, "UCS-2BE", "UTF-16BE"},
    {Alias, "UCS-4BE", "UTF-32BE"},
    {Alias, "UCS-4LE", "UTF-32LE"},
    {Alias, "CP932", "Windows-31J"},
    {Alias, "csWindows31J", "Windows-31J"},
    {Alias, "SJIS", "Windows-31J"},
    {Alias, "PCK", "Windows-31J"},
    {Alias, "CP1251", "Windows-1251"},
    {Replica, "UTF8-DoCoMo", "UTF-8"},
    {Replica, "SJIS-DoCoMo", "Windows-31J"},
    {Replica, "UTF8-KDDI", "UTF-8"},
    {Replica, "SJIS-KDDI", "Windows-31J"},
    {Replica, "ISO-2022-JP-KDDI", "ISO-2022-JP"},
    {Replica, "stateless-ISO-2022-JP-KDDI", "stateless-ISO-2022-JP"},
    {Replica, "UTF8-SoftBank", "UTF-8"},
    {Replica, "SJIS-SoftBank", "Windows-31J"},
};

}  // namespace

extern "C" KX_EXPORT void Init_charsetlist(void) {
    for (const Declared &d : declared) {
        // The tests run from most to least special: ISO-8859-8 stops here, Big5-UAO goes to the
        // module call with enc/big5 and Init_big5_uao, and UTF-8, with neither field set, reaches
        // the plain call.
        if (d.single_byte) kx_charsetlist_declare_single_byte(d.name);
        else if (d.feature) kx_charsetlist_declare_in(d.name, d.feature, d.entry_point);
        else kx_charsetlist_declare(d.name);
    }
    // Runs second because its Base rows name Big5-HKSCS and Big5-UAO, which the loop above
    // declares.
    for (const Declaration &d : declarations) {
        switch (d.kind) {
        case Alias: kx_charsetlist_alias(d.name, d.target); break;
        case Replica: kx_charsetlist_replicate(d.name, d.target); break;
        // Both names are declared by now, so this links them rather than adding one: Big5-HKSCS
        // gets Big5 as its base.
        case Base: kx_enc_set_base(d.name, d.target); break;
        case Dummy: kx_charsetlist_dummy(d.name); break;
        // The dummy has to be created first, since its return value is what gets marked as
        // Unicode; UTF-16 and UTF-32 take this path, while UTF-7 stays an ordinary dummy.
        case UnicodeDummy: kx_charsetlist_set_unicode(kx_charsetlist_dummy(d.name)); break;
        }
    }
}
