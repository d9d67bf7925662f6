// The round trip of source text: the scanner events of any source, put in
// source order, give back its bytes, from a String or an IO alike; over
// hand-written programs, the script snippets of the project's own tests,
// and seeded mutations of them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "event_recorder.h"

namespace {

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The C string literals that open a row of a test table ({"...", ...}),
// decoded: the project's script snippets.
std::vector<std::string> table_snippets(const std::string &cc) {
    std::vector<std::string> out;
    for (size_t at = cc.find("{\""); at != std::string::npos; at = cc.find("{\"", at + 1)) {
        std::string s;
        size_t i = at + 1;
        bool closed = false;
        while (i < cc.size() && cc[i] == '"') {
            for (i++; i < cc.size() && cc[i] != '"'; i++) {
                if (cc[i] != '\\') {
                    s += cc[i];
                    continue;
                }
                char e = cc[++i];
                switch (e) {
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case 'r': s += '\r'; break;
                case '0': s += '\0'; break;
                case 'x': {
                    int v = 0, n = 0;
                    for (; n < 2 && std::isxdigit((unsigned char)cc[i + 1]); n++)
                        v = v * 16 + std::stoi(std::string(1, cc[++i]), nullptr, 16);
                    s += (char)v;
                    break;
                }
                default: s += e;
                }
            }
            closed = i < cc.size();
            i++;
            while (i < cc.size() && std::isspace((unsigned char)cc[i])) i++;
        }
        if (closed && s.size() > 3) out.push_back(s);
    }
    return out;
}

// The files under dir with the extension, in name order (the seeded
// mutations pick from the corpus by index).
std::vector<std::filesystem::path> files_under(const std::filesystem::path &dir, const char *extension) {
    std::vector<std::filesystem::path> paths;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().extension() == extension) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

const std::filesystem::path root = KESTRIN_SOURCE_DIR;

std::vector<std::string> corpus() {
    std::vector<std::string> sources;
    for (const auto &path : files_under(root / "tests/ext/ripper/corpus", ".kx")) sources.push_back(read_file(path));
    sources.push_back(read_file(root / "bench/psych/count_events.kx"));
    for (const auto &path : files_under(root / "tests", ".cc")) {
        if (path.parent_path().filename() == "ripper") continue;
        for (std::string &s : table_snippets(read_file(path))) sources.push_back(std::move(s));
    }
    return sources;
}

bool stopped_with_reason(const std::vector<rip::Event> &events, const std::string &src, size_t reported) {
    for (const rip::Event &e : events)
        if (e.name == "compile_error" || e.name == "parse_error" || e.name == "__end__") return true;
    char next = src[reported];
    return next == '\0' || next == '\004' || next == '\032';
}

// The line the lexer reads after each line: the next one, or after a line
// that opened heredocs, the line after their last terminator.
std::map<long, long> resumed_lines(const std::vector<rip::Event> &events) {
    std::map<long, long> resume;
    std::vector<long> open;
    for (const rip::Event &e : events) {
        if (e.name == "heredoc_beg") open.push_back(e.line);
        if (e.name != "heredoc_end" || open.empty()) continue;
        long &after = resume[open.back()];
        after = std::max(after, e.line + 1);
        open.pop_back();
    }
    return resume;
}

// The round trip of one source: every scanner text stands in the source
// at the line and column its event reported (a text that runs past its
// line goes on where the lexer read on), no byte is reported twice, and
// every byte is reported unless the lexer stopped early with the reason
// reported.  String and IO sources give the same events.  Returns how many
// bytes from the start were reported.
size_t check_round_trip(const std::string &src) {
    std::vector<rip::Event> events = rip::record(src, rip::Source::String);
    EXPECT_EQ(rip::listing(rip::record(src, rip::Source::IO)), rip::listing(events)) << src;
    std::vector<size_t> line_starts{0};
    for (size_t i = 0; i < src.size(); i++)
        if (src[i] == '\n') line_starts.push_back(i + 1);
    const long bom = src.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    const std::map<long, long> resume = resumed_lines(events);
    std::vector<std::pair<size_t, size_t>> spans;
    for (const rip::Event &e : events) {
        if (!e.scanner) continue;
        EXPECT_FALSE(e.text.empty()) << e.name << " in\n" << src;
        long line = e.line;
        long column = e.column + (line == 1 ? bom : 0);
        for (size_t i = 0; i < e.text.size();) {
            if (line < 1 || (size_t)line > line_starts.size()) {
                ADD_FAILURE() << e.name << " reaches line " << line << " in\n" << src;
                break;
            }
            size_t at = line_starts[(size_t)line - 1] + (size_t)column;
            size_t nl = e.text.find('\n', i);
            size_t len = (nl == std::string::npos ? e.text.size() : nl + 1) - i;
            EXPECT_EQ(src.compare(at, len, e.text, i, len), 0)
                << e.name << " " << e.line << ":" << e.column << " in\n" << src;
            spans.emplace_back(at, len);
            i += len;
            auto jump = resume.find(line);
            line = jump == resume.end() ? line + 1 : jump->second;
            column = 0;
        }
    }
    std::sort(spans.begin(), spans.end());
    size_t covered = 0;
    for (size_t i = 0; i < spans.size(); i++) {
        if (i > 0) {
            EXPECT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first) << "reported twice in\n" << src;
        }
        covered += spans[i].second;
    }
    if (covered == src.size()) return covered;
    size_t first_gap = 0;
    for (const auto &span : spans) {
        if (span.first != first_gap) break;
        first_gap += span.second;
    }
    EXPECT_TRUE(stopped_with_reason(events, src, first_gap)) << "bytes not reported, no reason given:\n" << src;
    return first_gap;
}

// The corpus runs in groups, every kGroups-th source from a start, so that
// each group is a test case of its own and ends in bounded time also when
// the collector runs at every allocation.
constexpr size_t kGroups = 16;

class RoundTripGroup : public testing::TestWithParam<size_t> {};

TEST_P(RoundTripGroup, ProgramsAndTestSnippets) {
    std::vector<std::string> sources = corpus();
    ASSERT_GT(sources.size(), 500u);
    size_t exact = 0, count = 0;
    for (size_t i = GetParam(); i < sources.size(); i += kGroups, count++)
        exact += check_round_trip(sources[i]) == sources[i].size();
    // Nearly every snippet lexes to the end, in every group.
    EXPECT_GT(exact * 10, count * 9) << exact << " of " << count;
}

INSTANTIATE_TEST_SUITE_P(Corpus, RoundTripGroup, testing::Range<size_t>(0, kGroups));

// The programs lex up to their end marker.
TEST(RoundTrip, ProgramsUpToTheirEnd) {
    for (const auto &path : files_under(root / "tests/ext/ripper/corpus", ".kx")) {
        std::string src = read_file(path);
        size_t end = src.find("\n__END__\n");
        EXPECT_EQ(check_round_trip(src), end == std::string::npos ? src.size() : end + 9) << path;
    }
}

// Byte-level mutations, biased towards the bytes that open and close
// literals and lines, from a fixed seed.
TEST(RoundTrip, SeededMutations) {
    std::vector<std::string> sources = corpus();
    std::mt19937 rng(20261227);
    const std::string biased = "'\"`\\#{}<<-%?:=\n\r\t $@/([|&*.0xe_\x80\xe3\xff";
    int mutants = 0;
    for (size_t n = 0; n < 400; n++) {
        std::string src = sources[rng() % sources.size()];
        if (src.size() > 2000) src.resize(2000);
        int edits = 1 + (int)(rng() % 4);
        for (int k = 0; k < edits && !src.empty(); k++) {
            size_t at = rng() % src.size();
            char c = rng() % 3 ? biased[rng() % biased.size()] : (char)(rng() % 256);
            switch (rng() % 3) {
            case 0: src.insert(src.begin() + (long)at, c); break;
            case 1: src.erase(at, 1); break;
            default: src[at] = c;
            }
        }
        check_round_trip(src);
        mutants++;
    }
    EXPECT_EQ(mutants, 400);
}

}  // namespace

// Programs generated from the grammar's main forms, from a fixed seed: each
// parses without a syntax error to a program event, and passes the round trip.
class ProgramGenerator {
  public:
    explicit ProgramGenerator(uint32_t seed) : rng_(seed) {}
    std::string program() {
        std::string out;
        for (int i = 0, n = 1 + pick(4); i < n; i++) out += (pick(3) ? stmt(3) : definition()) + (pick(2) ? "\n" : "; ");
        return out;
    }

  private:
    int pick(int n) { return (int)(rng_() % (uint32_t)n); }
    std::string name() { return std::string(1, "abcxyz"[pick(6)]); }
    std::string body(int d) { return pick(3) ? stmt(d - 1) : stmt(d - 1) + "; " + stmt(d - 1); }
    std::string expr(int d) {
        if (d <= 0) return pick(2) ? std::to_string(pick(100)) : name();
        static const char *const ops[] = {"+", "-", "*", "/", "%", "**", "<", ">=", "==", "!=", "&&", "||",
                                          "<<", "&", "|", "^", "<=>", "=~", "..", "..."};
        switch (pick(14)) {
        case 0: return "(" + expr(d - 1) + " " + ops[pick(20)] + " " + expr(d - 1) + ")";
        case 1: return "(" + expr(d - 1) + ")";
        case 2: return "-" + expr(d - 1);
        case 3: return "!" + expr(d - 1);
        case 4: return expr(d - 1) + " ? " + expr(d - 1) + " : " + expr(d - 1);
        case 5: return name() + ".m" + name() + "(" + expr(d - 1) + ", *" + name() + ")";
        case 6: return "\"s#{" + expr(d - 1) + "}t\"";
        case 7: return "[" + expr(d - 1) + ", " + expr(d - 1) + "]";
        case 8: return "({" + name() + ": " + expr(d - 1) + ", 'k' => " + expr(d - 1) + "})";
        case 9: return name() + ".map { |p, (q, *r)| " + expr(d - 1) + " }";
        case 10: return "->(p, o = 1) { " + expr(d - 1) + " }";
        case 11: return "defined?(" + expr(d - 1) + ")";
        case 12: return expr(d - 1) + "[" + expr(d - 1) + "]";
        default: return "(:" + name() + " == %w[a b] || /r#{" + name() + "}x/i)";
        }
    }
    // Methods, classes and heredocs at the top level only: inside a method a
    // class is an error, and a heredoc's body takes the lines after it.
    std::string definition() {
        switch (pick(3)) {
        case 0: return "def " + name() + "(a, b = 1, *r, k: 2, &blk)\n" + body(3) + "\nend";
        case 1: return "class C" + name() + " < D\n" + body(3) + "\nend";
        default: return "x = <<-E\n  h #{" + expr(2) + "}\n  E\n";
        }
    }
    std::string stmt(int d) {
        if (d <= 0) return expr(1);
        switch (pick(10)) {
        case 0: return name() + " = " + expr(d);
        case 1: return name() + " += " + expr(d - 1);
        case 2: return name() + ", *" + name() + " = " + expr(d - 1) + ", " + expr(d - 1);
        case 3: return "if " + expr(d - 1) + " then " + body(d) + " elsif " + expr(d - 1) + "\n" + body(d) +
                       " else " + body(d) + " end";
        case 4: return "while " + expr(d - 1) + " do " + body(d) + " end";
        case 5: return "begin\n" + body(d) + "\nrescue E => e\n" + body(d) + "\nensure\n" + body(d) + "\nend";
        case 6: return "case " + expr(d - 1) + "\nwhen 1, 2 then " + body(d) + "\nelse " + body(d) + "\nend";
        case 7: return stmt(d - 1) + " if " + expr(d - 1);
        case 8: return "m" + name() + " " + expr(d - 1) + " do |q| " + body(d) + " end";
        default: return expr(d);
        }
    }
    std::mt19937 rng_;
};

TEST(RoundTrip, GeneratedPrograms) {
    ProgramGenerator gen(20261227);
    for (int n = 0; n < 60; n++) {
        std::string src = gen.program();
        std::vector<rip::Event> events = rip::record(src);
        for (const rip::Event &e : events) EXPECT_NE(e.name, "parse_error") << e.text << " in\n" << src;
        EXPECT_EQ(check_round_trip(src), src.size()) << src;
    }
}
