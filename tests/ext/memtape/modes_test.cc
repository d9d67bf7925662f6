// Memtape opening modes, copies, closing, positioning, writing, bulk reads,
// truncation and encodings.
#include "memtape_test_support.h"

// A request the allocator cannot meet comes back as a null pointer, as it
// does without the address checker, so the host raises NoMemoryError for
// the positions far past the end.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using memtape_test::MemtapeTest;

// Each row pairs a script with the text it must give: the inspected result, or the error's class
// and message when the script raises. The first row needs its rewind, since the two writes leave
// the position at 6 + 5 = 11, the end, where a read would give an empty string. In the row on
// sync, the second answer is the value of the assignment itself, hence false.
TEST_F(MemtapeTest, RoundTripAndLookupOrder) {
    kxt::check_scripts({
        {"m = Memtape.new; m.write(\"hello\\n\"); m.write(\"world\"); m.rewind; m.read", "\"hello\\nworld\""},
        {"Memtape.ancestors.take(5)", "[Memtape, IO::writable, IO::readable, Enumerable, Data]"},
        {"Memtape.new.string.encoding == Encoding.default_external", "true"},
        {"Memtape.new.internal_encoding", "nil"},
        {"m = Memtape.new; m.puts(\"a\", 1); m.print(\"b\"); m << \"c\"; m.printf(\"%03d\", 7); m.string",
         "\"a\\n1\\nbc007\""},
        {"m = Memtape.new; [m.sync, m.sync = false, m.isatty, m.tty?, m.pid, m.fileno, m.fsync, m.flush == m]",
         "[true, false, false, false, nil, nil, 0, true]"},
        {"Memtape.new(\"x\").fcntl", "NotImplementedError: fcntl() function is unimplemented on this machine"},
    });
}

// A truncating mode empties the caller's own string, not a copy, so s is read back after the
// stream is made. For a frozen string the permission check has to come before the truncation: the
// row with the bare rescue shows "abc" intact after the refusal. Without a mode, a frozen string
// opens for reading alone instead of raising.
TEST_F(MemtapeTest, OpeningModes) {
    // In append mode the write goes to the end wherever the position is: with "ab" and pos = 0,
    // writing "cd" gives "abcd" and leaves the position at 4. The block form of open returns the
    // block's value, then closes the stream and lets go of its string, so string answers nil and
    // size raises. A stream that was allocated but not initialized raises on read and dup, yet
    // answers nil for internal_encoding.
    kxt::check_scripts({
        {"m = Memtape.new(\"ab\".freeze); [m.closed_read?, m.closed_write?]", "[false, true]"},
        {"Memtape.new(\"ab\".freeze).write(\"x\")", "IOError: not opened for writing"},
        {"s = \"abc\"; Memtape.new(s, \"w\"); s", "\"\""},
        {"s = \"abc\"; Memtape.new(s, \"r+\"); s", "\"abc\""},
        {"Memtape.new(\"abc\".freeze, \"w\")", "Errno::EACCES: Permission denied"},
        {"s = \"abc\".freeze; begin; Memtape.new(s, \"w\"); rescue; end; s", "\"abc\""},
        {"s = \"abc\"; Memtape.new(s, File::WRONLY | File::TRUNC); s", "\"\""},
        {"Memtape.new(\"abc\", File::WRONLY).read", "IOError: not opened for reading"},
        {"Memtape.new(\"abc\", \"r\").write(\"x\")", "IOError: not opened for writing"},
        {"Memtape.new(\"abc\", \"q\")", "ArgumentError: invalid access mode q"},
        {"s = \"ab\"; m = Memtape.new(s, \"a+\"); m.pos = 0; m.write(\"cd\"); [s, m.pos]", "[\"abcd\", 4]"},
        {"s = \"ab\"; m = Memtape.new(s, \"a\"); m.putc(\"z\"); s", "\"abz\""},
        {"m = Memtape.open(\"ab\") { |t| $t = t; t.read }; [m, $t.closed?, $t.string]", "[\"ab\", true, nil]"},
        {"Memtape.open(\"ab\") { |t| $t = t }; $t.size", "IOError: not opened"},
        {"Memtape.open(\"ab\").read", "\"ab\""},
        {"Memtape.allocate.read", "IOError: uninitialized stream"},
        {"Memtape.allocate.dup", "IOError: uninitialized stream"},
        {"Memtape.allocate.internal_encoding", "nil"},
    });
}

// The position lives in the shared record, so reading 3 bytes through the dup moves the original
// to 3, while closing the clone leaves the original open. Assigning string keeps a closed stream
// closed, but resets the position and line number and drops append mode: after "xy" is assigned to
// an "a+" stream, writing "q" gives "qy" at position 1, where appending would have given "xyq".
TEST_F(MemtapeTest, CopiesShareTheRecordButNotTheOpenBits) {
    kxt::check_scripts({
        {"m = Memtape.new(\"abcdef\"); c = m.dup; c.read(3); m.pos", "3"},
        {"m = Memtape.new(\"abcdef\"); c = m.clone; c.close; [m.closed?, c.closed?]", "[false, true]"},
        {"m = Memtape.new(\"abc\"); m.reopen(\"xyz\"); m.read", "\"xyz\""},
        {"m = Memtape.new(\"abc\"); o = Memtape.new(\"zz\"); m.reopen(o); m.read", "\"zz\""},
        {"m = Memtape.new(\"abc\"); m.reopen(\"q\", \"r\"); m.write(\"x\")", "IOError: not opened for writing"},
        {"m = Memtape.new(\"abc\"); m.close; m.string = \"xy\"; m.closed?", "true"},
        {"m = Memtape.new(\"abc\", \"a+\"); m.read(1); m.string = \"xy\"; m.write(\"q\"); [m.string, m.pos, m.lineno]",
         "[\"qy\", 1, 0]"},
        {"m = Memtape.new; m.send(:initialize_copy, m).equal?(m)", "true"},
        {"Memtape.new.reopen(3)", "TypeError: can't convert Fixnum into Memtape"},
    });
}

// The two directions close separately, and closed? answers true once both are shut. Closing a
// direction that is already shut, or that was not opened in the first place as with a frozen
// string, raises instead of being ignored. The error text tells the cases apart: a fully closed
// stream says "closed stream", while a half-closed one names the direction it lacks. Even eof?
// needs the reading side.
TEST_F(MemtapeTest, Closing) {
    kxt::check_scripts({
        {"m = Memtape.new(\"a\"); m.close; m.close", "IOError: closed stream"},
        {"m = Memtape.new(\"a\"); m.close_read; [m.closed_read?, m.closed?, m.closed_write?]", "[true, false, false]"},
        {"m = Memtape.new(\"a\"); m.close_read; m.close_write; m.closed?", "true"},
        {"m = Memtape.new(\"a\"); m.close_read; m.close_read", "IOError: closing non-duplex IO for reading"},
        {"Memtape.new(\"a\".freeze).close_write", "IOError: closing non-duplex IO for writing"},
        {"m = Memtape.new(\"a\"); m.close; m.seek(0)", "IOError: closed stream"},
        {"m = Memtape.new(\"a\"); m.close_read; m.eof?", "IOError: not opened for reading"},
        {"m = Memtape.new(\"ab\"); m.read(1); [m.eof?, m.read(1), m.eof]", "[false, \"b\", true]"},
    });
}

// Whence 0, 1 and 2 count from the start, the position and the end, and nil counts as the start.
// On "abc", seek(-1, 2) gives 3 - 1 = 2, and seek(-4, 2) is refused because 3 - 4 is below zero.
// There is no upper check against the length: position 100 is accepted, and there a plain read
// gives an empty string but a counted one gives nil. Rewind resets the line number along with the
// position.
TEST_F(MemtapeTest, Positioning) {
    kxt::check_scripts({
        {"m = Memtape.new(\"abc\"); m.seek(-1, 2); m.pos", "2"},
        {"m = Memtape.new(\"abc\"); m.seek(1); m.seek(1, 1); m.tell", "2"},
        {"m = Memtape.new(\"abc\"); m.seek(1, nil); m.pos", "1"},
        {"Memtape.new(\"abc\").seek(0, 3)", "Errno::EINVAL: Invalid argument - invalid whence"},
        {"Memtape.new(\"abc\").seek(-4, 2)", "Errno::EINVAL: Invalid argument"},
        {"Memtape.new(\"abc\").pos = -1", "Errno::EINVAL: Invalid argument"},
        {"m = Memtape.new(\"abc\"); m.pos = 100; [m.pos, m.eof?, m.read, m.read(1)]", "[100, true, \"\", nil]"},
        {"m = Memtape.new(\"a\\nb\\n\"); m.gets; m.gets; m.rewind; [m.pos, m.lineno]", "[0, 0]"},
        {"m = Memtape.new(\"abc\"); m.lineno = 7; m.gets; m.lineno", "8"},
    });
}

// A write past the end first fills the gap with NUL bytes: "ab" at position 5 gains three of them
// before "xy". Inside the string it overwrites, and it grows the string when the text runs over
// the end. An empty write returns 0 before the string is checked for being modifiable, so it
// succeeds on a frozen one.
TEST_F(MemtapeTest, Writing) {
    kxt::check_scripts({
        {"s = \"ab\"; m = Memtape.new(s); m.pos = 5; m.write(\"xy\"); s", "\"ab\\u0000\\u0000\\u0000xy\""},
        {"s = \"abcdef\"; m = Memtape.new(s); m.pos = 2; [m.write(\"XY\"), s, m.pos]", "[2, \"abXYef\", 4]"},
        {"s = \"abc\"; m = Memtape.new(s); m.pos = 2; m.write(\"XYZ\"); s", "\"abXYZ\""},
        {"m = Memtape.new; m.write(42); m.write(:s); m.string", "\"42s\""},
        {"s = \"ab\"; m = Memtape.new(s); s.freeze; m.write(\"\")", "0"},
        {"s = \"ab\"; m = Memtape.new(s); s.freeze; m.write(\"x\")", "IOError: not modifiable string"},
        {"m = Memtape.new(\"\".force_encoding(\"UTF-16LE\")); m.write(\"h\\u00e9\"); m.string.bytes",
         "[104, 0, 233, 0]"},
        {"m = Memtape.new(\"\".force_encoding(\"ASCII-8BIT\")); m.write(\"\\u00e9\"); m.string.bytes", "[195, 169]"},
        // Text in UTF-16 or UTF-32 is converted even when every byte is ASCII.
        {"m = Memtape.new(\"\"); m.write(\"hi\".encode(\"UTF-16LE\")); m.write(\"!\".encode(\"UTF-32BE\")); "
         "[m.string, m.string.encoding]",
         "[\"hi!\", #<Encoding:UTF-8>]"},
        {"m = Memtape.new(\"\".force_encoding(\"UTF-16BE\")); m.write(\"hi\".encode(\"UTF-16LE\")); m.string.bytes",
         "[0, 104, 0, 105]"},
        // Bytes that do not convert are written as they are.
        {"m = Memtape.new(\"\"); [m.write(\"\\xFF\\x00\".force_encoding(\"BINARY\")), m.string.bytes]", "[2, [255, 0]]"},
        {"m = Memtape.new(\"\"); m.write(\"a\\xFF\"); m.write(\"\\xE9\".force_encoding(\"ISO-8859-1\")); m.string.bytes",
         "[97, 255, 195, 169]"},
        {"s = \"\"; m = Memtape.new(s); [m.putc(\"xyz\"), m.putc(0x141), s]", "[\"xyz\", 321, \"xA\"]"},
        {"s = \"ab\"; m = Memtape.new(s); m.pos = 3; m.putc(\"z\"); s", "\"ab\\u0000z\""},
    });
}

// The append path of write carries the text's taint just as the overwrite
// path does; the stream's own taint is carried by both.
TEST_F(MemtapeTest, WritingCarriesTaintOnBothPaths) {
    // The starting string picks the path: with "" the position is already at the end, so the write
    // appends, and with "xyz" it overwrites from 0. The third row is the control, showing that an
    // untainted write to an untainted stream adds no taint.
    kxt::check_scripts({
        {"m = Memtape.new(\"\"); m.write(\"ab\".taint); m.string.tainted?", "true"},
        {"m = Memtape.new(\"xyz\"); m.write(\"ab\".taint); m.string.tainted?", "true"},
        {"m = Memtape.new(\"xyz\"); m.write(\"ab\"); m.string.tainted?", "false"},
        {"m = Memtape.new(\"\").taint; m.write(\"ab\"); m.string.tainted?", "true"},
        {"m = Memtape.new(\"\").taint; m.dup.tainted?", "true"},
    });
}

// Positions are checked before the string grows: a write far past the end
// fails to allocate, one whose end would pass the largest length raises,
// and neither touches the string.
TEST_F(MemtapeTest, HugePositionsRaiseWithoutCorruption) {
    // 2**63 - 1 is the largest signed 64-bit value, so adding the 2 bytes of "xy" would wrap; the
    // end has to be checked before it is computed. At 2**62 the sum still fits and the allocation
    // is what fails, which is why that row expects NoMemoryError. The first three rows return s
    // after the rescue to show it still holds "abc". The relative seek must catch the same
    // overflow when it adds 1 to the position.
    kxt::check_scripts({
        {"s = \"abc\"; m = Memtape.new(s); m.pos = 2**63 - 1; begin; m.write(\"xy\"); rescue => e; end; [e.class, s]",
         "[ArgumentError, \"abc\"]"},
        {"s = \"abc\"; m = Memtape.new(s); m.pos = 2**63 - 1; begin; m.putc(\"xy\"); rescue => e; end; "
         "[e.class, s]",
         "[ArgumentError, \"abc\"]"},
        {"s = \"abc\"; m = Memtape.new(s); m.pos = 2**62; begin; m.write(\"x\"); rescue NoMemoryError; end; s",
         "\"abc\""},
        {"m = Memtape.new(\"abc\"); m.seek(2**63 - 1); m.seek(1, 1)", "Errno::EINVAL: Invalid argument"},
        {"m = Memtape.new(\"abc\"); m.pos = 2**63 - 2; m.ungetbyte(\"xyz\")", "NoMemoryError: failed to allocate memory"},
    });
}

// A counted read returns binary text, since a byte count may split a character, while a read
// without a count keeps the string's encoding. At the end, read(0) and a plain read give an empty
// string but read(1) gives nil; sysread, readpartial and read_nonblock raise EOFError there
// instead.
TEST_F(MemtapeTest, BulkReads) {
    // A buffer is overwritten even when the answer is nil, so stale "zz" does not survive a read
    // at the end. The b.dup in the "abcd" row is needed because the second read refills the same
    // buffer; without it the first element would show "cd" too.
    kxt::check_scripts({
        {"m = Memtape.new(\"abc\"); m.read(2)", "\"ab\""},
        {"m = Memtape.new(\"\\u00e9t\\u00e9\"); [m.read(2).encoding, m.read.encoding]", "[#<Encoding:ASCII-8BIT>, #<Encoding:UTF-8>]"},
        {"m = Memtape.new(\"abc\"); m.read; [m.read(0), m.read(0).encoding, m.read(1), m.read]",
         "[\"\", #<Encoding:ASCII-8BIT>, nil, \"\"]"},
        {"m = Memtape.new(\"abc\"); m.read; b = \"zz\"; [m.read(1, b), b]", "[nil, \"\"]"},
        {"m = Memtape.new(\"abc\"); m.read; b = \"zz\"; [m.read(nil, b).equal?(b), b]", "[true, \"\"]"},
        {"m = Memtape.new(\"abcd\"); b = \"zzzzzz\"; m.read(2, b); [b.dup, m.read(nil, b), b, m.pos]", "[\"ab\", \"cd\", \"cd\", 4]"},
        {"m = Memtape.new(\"abc\"); m.read(10, b = \"\"); b", "\"abc\""},
        {"Memtape.new(\"abc\").read(-1)", "ArgumentError: negative length -1 given"},
        {"Memtape.new(\"abc\").read(1, \"\", 3)", "ArgumentError: wrong number of arguments (3 for 0)"},
        {"m = Memtape.new(\"abc\"); [m.sysread(2), m.readpartial(5), m.read_nonblock(1)]", "EOFError: end of file reached"},
        {"m = Memtape.new(\"abc\"); [m.sysread(2), m.readpartial(5)]", "[\"ab\", \"c\"]"},
    });
}

// A zero-length read into a buffer at a position past the end leaves an
// empty buffer: the remaining count is clipped at zero.
TEST_F(MemtapeTest, ZeroLengthReadPastTheEndEmptiesTheBuffer) {
    // With 3 bytes and position 10 the remaining count would be 3 - 10 = -7 if it were not
    // clipped. The second row sits exactly at the end, where the count is 0 without clipping. The
    // position stays where it was in both.
    kxt::check_scripts({
        {"m = Memtape.new(\"abc\"); m.pos = 10; b = \"zz\"; [m.read(0, b), b, m.pos]", "[\"\", \"\", 10]"},
        {"m = Memtape.new(\"abc\"); m.pos = 3; b = \"zz\"; [m.read(0, b), m.pos]", "[\"\", 3]"},
    });
}

// truncate also lengthens: "ab" cut to 5 gains three NUL bytes, and the position stays at 1. It
// returns the length it was given, rejects a negative one, and needs the stream to be open for
// writing. The binmode row shows that neither the encoding nor the bytes change.
TEST_F(MemtapeTest, SizeTruncateAndEncodings) {
    kxt::check_scripts({
        {"s = \"ab\"; m = Memtape.new(s); m.pos = 1; [m.truncate(5), s, m.pos, m.size, m.length]",
         "[5, \"ab\\u0000\\u0000\\u0000\", 1, 5, 5]"},
        {"s = \"abcd\"; m = Memtape.new(s); m.truncate(1); s", "\"a\""},
        {"Memtape.new(\"ab\").truncate(-1)", "Errno::EINVAL: Invalid argument - negative length"},
        {"Memtape.new(\"ab\".freeze).truncate(1)", "IOError: not opened for writing"},
        {"m = Memtape.new(\"ab\".force_encoding(\"ASCII-8BIT\")); m.set_encoding(nil); m.string.encoding == Encoding.default_external", "true"},
        {"m = Memtape.new(\"ab\"); m.set_encoding(\"EUC-JP\", \"UTF-8\", {}); m.external_encoding", "#<Encoding:EUC-JP>"},
        {"m = Memtape.new(\"\\u00e9\"); m.binmode; [m.external_encoding, m.string.bytesize]", "[#<Encoding:UTF-8>, 2]"},
    });
}

}  // namespace
