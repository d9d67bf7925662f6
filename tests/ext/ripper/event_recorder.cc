/*
 * Builds a Ripper subclass from generated script text and runs sources through it, turning what
 * its handlers see into C++ structs. Data crosses between the two sides in script globals: record
 * sets $entry, $source and a fresh $events, the handlers append five-element arrays to $events,
 * and record converts these in order. The element order in the handlers must therefore match the
 * fields of Event. listing then renders the structs as text.
 */
#include "event_recorder.h"

#include <fstream>

namespace rip {

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    kx_require("ripper");
    // rec returns the token, so it stays the handler's value; note stores inspect text, since its
    // values may be arrays or nil.
    std::string code = "class Recorder < Ripper\n"
                       "  def rec(k, t); $events << [k.to_s, lineno, column, t, true]; t; end\n"
                       "  def note(k, v); $events << [k.to_s, lineno, column, v.inspect, false]; nil; end\n"
                       "  def on_parse_error(m); note(:parse_error, m); end\n"
                       "  def compile_error(m); note(:compile_error, m); end\n"
                       "  def warn(f, *a); note(:warn, [f] + a); end\n"
                       "  def warning(f, *a); note(:warning, [f] + a); end\n"
                       "  def on_magic_comment(k, v); note(:magic_comment, [k, v]); end\n"
                       "  def on_arg_ambiguous; note(:arg_ambiguous, nil); end\n"
                       "  def on_operator_ambiguous(op, s); note(:operator_ambiguous, [op, s]); end\n";
    // One handler per table key: "ident" adds "def on_ident(t); rec(:ident, t); end".
    VALUE names = kxt::eval("Ripper::SCANNER_EVENT_TABLE.keys.map { |k| k.to_s }");
    for (long i = 0; i < KARRAY_LEN(names); i++) {
        std::string n = kxt::text(kx_ary_entry(names, i));
        code += "  def on_" + n + "(t); rec(:" + n + ", t); end\n";
    }
    code += "end\n";
    kxt::eval(code);
}

std::vector<Event> record(const std::string &src, Source how, Entry entry) {
    setup();
    kx_gv_set("$entry", kx_id2sym(kx_intern(entry == Entry::Parse ? "parse" : "scan")));
    kx_gv_set("$events", kx_ary_new());
    if (how == Source::String) {
        kx_gv_set("$source", kxt::str(src));
        kxt::eval("Recorder.new($source.force_encoding(\"UTF-8\")).send($entry)");
    } else {
        std::string path = kxt::temp_path("ripper_source");
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before the script opens it.
        std::ofstream(path, std::ios::binary) << src;
        kx_gv_set("$source", kxt::str(path));
        kxt::eval("File.open($source, \"r:UTF-8\") { |f| Recorder.new(f).send($entry) }");
    }
    VALUE got = kx_gv_get("$events");
    std::vector<Event> events;
    for (long i = 0; i < KARRAY_LEN(got); i++) {
        VALUE e = kx_ary_entry(got, i);
        events.push_back({kxt::text(kx_ary_entry(e, 0)), NUM2LONG(kx_ary_entry(e, 1)), NUM2LONG(kx_ary_entry(e, 2)),
                          kxt::text(kx_ary_entry(e, 3)), KTEST(kx_ary_entry(e, 4))});
    }
    return events;
}

std::string listing(const std::vector<Event> &events) {
    std::string out;
    for (const Event &e : events) {
        out += e.name + " " + std::to_string(e.line) + ":" + std::to_string(e.column) + " ";
        // Scanner text is raw, and inspect keeps a newline token on one line as "\n"; the other
        // texts were inspected in note already.
        out += e.scanner ? kxt::inspect(kxt::str(e.text)) : e.text;
        out += "\n";
    }
    return out;
}

}  // namespace rip
