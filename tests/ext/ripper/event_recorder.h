// Test support for the event parser: a Ripper subclass that records every
// scanner event with its position, and the problems and lexer-reported
// parser events, for tables of expected events and round-trip checks.
#ifndef KESTRIN_TESTS_EXT_RIPPER_EVENT_RECORDER_H
#define KESTRIN_TESTS_EXT_RIPPER_EVENT_RECORDER_H

#include <string>
#include <vector>

#include "kx_test.h"

namespace rip {

struct Event {
    std::string name;
    long line;
    long column;
    std::string text;   // the scanner text, or the inspect text of the other events' values
    bool scanner;       // one of Ripper::SCANNER_EVENT_TABLE
};

// Loads ripper and defines the Recorder class (once).
void setup();

enum class Source { String, IO };

// Through the grammar (parse), or the tokens alone (scan).
enum class Entry { Parse, Scan };

// The events of one run over src, in the order they were reported.
std::vector<Event> record(const std::string &src, Source how = Source::String, Entry entry = Entry::Parse);

// One event a line: "name line:col text" (texts as inspect shows them).
std::string listing(const std::vector<Event> &events);

}  // namespace rip

#endif
