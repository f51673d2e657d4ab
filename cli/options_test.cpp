/*
 * Table-driven tests of ParseHeadlessOptions and UsageText. Each case is one command line split on
 * spaces and parsed, then checked field by field against the expected options, outcome or error
 * text. Accepted lines pin the defaults and show that a later repeat wins. Error cases only
 * require that the message contains a given fragment and stays on one line, so the wording around
 * it may change. UsageText is checked for every option's synopsis and for its first line.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tovren {
namespace {

// Splits on runs of whitespace, so no argument built here can hold a space or be empty; an address
// with spaces is passed as a hand-built vector, and an empty value is written as "--opt=" instead.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Each row gives every checked field; the defaults show in the first row: per_file 500, no dedup,
// all three writes on, no out folder, not quiet.
TEST(ParseHeadlessOptions, AcceptedCommandLines) {
  struct Case {
    const char* args;
    const char* address;
    bool all;
    int per_file;
    bool dedup;
    const char* writes;  // which of x(ml), h(tml), t(xt) are on
    const char* out;
    bool quiet;
  } cases[] = {
      {"--crawl www.a.localhost", "www.a.localhost", false, 500, false, "xht", "", false},
      {"--crawl=www.a.localhost --all", "www.a.localhost", true, 500, false, "xht", "", false},
      {"--all --crawl x --per-file 1000", "x", true, 1000, false, "xht", "", false},
      {"--crawl x --per-file=500 --dedup", "x", false, 500, true, "xht", "", false},
      {"--crawl x --write xml", "x", false, 500, false, "x", "", false},
      {"--crawl x --write html,txt", "x", false, 500, false, "ht", "", false},
      {"--crawl x --write txt,xml,txt", "x", false, 500, false, "xt", "", false},
      {"--crawl x --write none", "x", false, 500, false, "", "", false},
      {"--crawl x --write none --write html", "x", false, 500, false, "h", "", false},
      {"--crawl x --out /tmp/o --quiet", "x", false, 500, false, "xht", "/tmp/o", true},
      {"--crawl x --out=rel/dir", "x", false, 500, false, "xht", "rel/dir", false},
      {"--crawl a --crawl b --per-file 1000 --per-file 500", "b", false, 500, false, "xht", "",
       false},
      // A value that looks like an option is still the value of the option before it.
      {"--out --all --crawl x", "x", false, 500, false, "xht", "--all", false},
  };
  // ASSERT ends the test at the first line that fails to parse, since its options would be
  // meaningless; the printed error names the reason.
  for (const Case& c : cases) {
    ParseResult r = ParseHeadlessOptions(Split(c.args));
    ASSERT_EQ(r.outcome, ParseOutcome::kRun) << c.args << ": " << r.error;
    const HeadlessOptions& o = r.options;
    EXPECT_EQ(o.address, c.address) << c.args;
    EXPECT_EQ(o.all_links, c.all) << c.args;
    EXPECT_EQ(o.per_file, c.per_file) << c.args;
    EXPECT_EQ(o.dedup, c.dedup) << c.args;
    // Rebuilds the write flags as letters in the fixed order x, h, t, so "--write txt,xml,txt"
    // compares as "xt" whatever order or repeats were typed.
    std::string writes = std::string(o.write_xml ? "x" : "") + (o.write_html ? "h" : "") +
                         (o.write_txt ? "t" : "");
    EXPECT_EQ(writes, c.writes) << c.args;
    EXPECT_EQ(o.out_dir, c.out) << c.args;
    EXPECT_EQ(o.quiet, c.quiet) << c.args;
  }
}

TEST(ParseHeadlessOptions, ReportRobotsNoindexCompleteAndState) {
  // The trailing fields have defaults, so the shorter rows only spell out report, robots and
  // noindex, and the rest must come back off, empty and false.
  struct Case {
    const char* args;
    const char* report;
    bool robots;
    bool noindex;
    bool complete = false;
    const char* state = "";
    bool resume = false;
  } cases[] = {
      {"--crawl x", "", false, false},
      {"--crawl x --report out/r.csv", "out/r.csv", false, false},
      {"--report=r.csv --crawl x --robots", "r.csv", true, false},
      {"--crawl x --noindex --robots --report a.csv --report b.csv", "b.csv", true, true},
      {"--complete --crawl x --all", "", false, false, true},
      {"--crawl x --state s.sqlite", "", false, false, false, "s.sqlite", false},
      {"--resume --crawl x --state=/var/lib/s.db", "", false, false, false, "/var/lib/s.db",
       true},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseHeadlessOptions(Split(c.args));
    ASSERT_EQ(r.outcome, ParseOutcome::kRun) << c.args << ": " << r.error;
    EXPECT_EQ(r.options.report, c.report) << c.args;
    EXPECT_EQ(r.options.robots, c.robots) << c.args;
    EXPECT_EQ(r.options.noindex, c.noindex) << c.args;
    EXPECT_EQ(r.options.complete, c.complete) << c.args;
    EXPECT_EQ(r.options.state, c.state) << c.args;
    EXPECT_EQ(r.options.resume, c.resume) << c.args;
  }
}

// The first row pins the defaults: no page limit (0), no depth limit (-1), no delay and a memory
// budget of 1024 MiB.
TEST(ParseHeadlessOptions, LimitsDelayAndMemory) {
  // One MiB in bytes; the sizes below are multiples of it, e.g. 1024K is 1024 * 1024 bytes,
  // exactly kMiB, and 2G or 2gb is 2048 * kMiB.
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    const char* args;
    int max_pages;
    int max_depth;
    int delay_ms;
    size_t max_memory;
  } cases[] = {
      {"--crawl x", 0, -1, 0, 1024 * kMiB},
      {"--crawl x --max-pages 300", 300, -1, 0, 1024 * kMiB},
      {"--crawl x --max-pages=1 --max-depth 0", 1, 0, 0, 1024 * kMiB},
      {"--crawl x --max-depth=7 --delay 200", 0, 7, 200, 1024 * kMiB},
      {"--crawl x --delay 0 --delay=600000", 0, -1, 600000, 1024 * kMiB},
      {"--crawl x --max-memory 512M", 0, -1, 0, 512 * kMiB},
      {"--crawl x --max-memory 2G", 0, -1, 0, 2048 * kMiB},
      {"--crawl x --max-memory=2gb", 0, -1, 0, 2048 * kMiB},
      {"--crawl x --max-memory 64", 0, -1, 0, 64 * kMiB},  // a bare number is MiB
      {"--crawl x --max-memory 1024K", 0, -1, 0, kMiB},
      {"--crawl x --max-memory 1mb", 0, -1, 0, kMiB},
      {"--crawl x --max-pages 2147483647", 2147483647, -1, 0, 1024 * kMiB},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseHeadlessOptions(Split(c.args));
    ASSERT_EQ(r.outcome, ParseOutcome::kRun) << c.args << ": " << r.error;
    EXPECT_EQ(r.options.max_pages, c.max_pages) << c.args;
    EXPECT_EQ(r.options.max_depth, c.max_depth) << c.args;
    EXPECT_EQ(r.options.delay_ms, c.delay_ms) << c.args;
    EXPECT_EQ(r.options.max_memory, c.max_memory) << c.args;
  }
}

// The first row pins the default of 4 connections; the last shows that a leading zero is accepted
// ("09" gives 9) and that the later repeat overrides the earlier 8.
TEST(ParseHeadlessOptions, Connections) {
  struct Case {
    const char* args;
    int connections;
  } cases[] = {
      {"--crawl x", 4},
      {"--crawl x --connections 1", 1},
      {"--crawl x --connections=16", 16},
      {"--connections 8 --crawl x --connections 09", 9},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseHeadlessOptions(Split(c.args));
    ASSERT_EQ(r.outcome, ParseOutcome::kRun) << c.args << ": " << r.error;
    EXPECT_EQ(r.options.connections, c.connections) << c.args;
  }
}

// Built by hand because Split would drop the surrounding spaces; the spaces and the multi-byte
// sequence must come back byte for byte.
TEST(ParseHeadlessOptions, AddressKeepsSpacesAndUtf8) {
  // The address box normalises spaces itself; the parser hands the text over untouched.
  ParseResult r = ParseHeadlessOptions({"--crawl", " www.\xE4\xB8\xAD.localhost "});
  ASSERT_EQ(r.outcome, ParseOutcome::kRun);
  EXPECT_EQ(r.options.address, " www.\xE4\xB8\xAD.localhost ");
}

// The rows fix the precedence: --help or --version ends parsing where it stands, so anything after
// it is never looked at, but an unknown option before it is already an error.
TEST(ParseHeadlessOptions, HelpAndVersion) {
  struct Case {
    const char* args;
    ParseOutcome want;
  } cases[] = {
      {"--help", ParseOutcome::kHelp},
      {"--version", ParseOutcome::kVersion},
      {"--crawl x --help", ParseOutcome::kHelp},
      {"--help --bogus", ParseOutcome::kHelp},
      {"--version --help", ParseOutcome::kVersion},
      {"--bogus --help", ParseOutcome::kUsageError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHeadlessOptions(Split(c.args)).outcome, c.want) << c.args;
  }
}

// Values are quoted back as typed, so an empty value shows as ''; the range rows pin the limits:
// --connections 1 to 16, --delay up to 600000, --max-pages up to 2147483647 (2147483648 fails),
// and --max-memory at least 1 MiB (512K fails while 1024K passes).
TEST(ParseHeadlessOptions, UsageErrorsNameTheProblem) {
  struct Case {
    const char* args;
    const char* in_message;
  } cases[] = {
      {"--all", "missing --crawl"},
      {"--dedup --write xml", "missing --crawl"},
      {"--crawl", "--crawl needs a value"},
      {"--crawl x --out", "--out needs a value"},
      {"--crawl x --out=", "--out needs a folder"},
      {"--crawl x --per-file", "--per-file needs a value"},
      {"--crawl x --per-file 200", "bad --per-file value '200'"},
      {"--crawl x --per-file 1000x", "bad --per-file value '1000x'"},
      {"--crawl x --per-file=", "bad --per-file value ''"},
      {"--crawl x --write pdf", "bad --write item 'pdf'"},
      {"--crawl x --write xml,", "bad --write item ''"},
      {"--crawl x --write xml,,txt", "bad --write item ''"},
      {"--crawl x --write XML", "bad --write item 'XML'"},
      {"--crawl x --write xml,none", "bad --write item 'none'"},
      {"--crawl x --write=", "bad --write item ''"},
      {"--crawl x --verbose", "unknown option --verbose"},
      {"--crawl x -q", "unknown option -q"},
      {"--crawl x extra", "unexpected argument 'extra'"},
      {"www.a.localhost", "unexpected argument 'www.a.localhost'"},
      {"--crawl x --all=yes", "--all takes no value"},
      {"--crawl x --report", "--report needs a value"},
      {"--crawl x --report=", "--report needs a file name"},
      {"--crawl x --robots=yes", "--robots takes no value"},
      {"--crawl x --noindex=1", "--noindex takes no value"},
      {"--crawl x --complete=yes", "--complete takes no value"},
      {"--crawl x --connections", "--connections needs a value"},
      {"--crawl x --connections 0", "bad --connections value '0' (use 1 to 16)"},
      {"--crawl x --connections 17", "bad --connections value '17'"},
      {"--crawl x --connections=-1", "bad --connections value '-1'"},
      {"--crawl x --connections 4x", "bad --connections value '4x'"},
      {"--crawl x --connections 100", "bad --connections value '100'"},
      {"--crawl x --state", "--state needs a value"},
      {"--crawl x --state=", "--state needs a file name"},
      {"--crawl x --state dir/", "--state needs a file name"},
      {"--crawl x --resume", "--resume needs --state FILE"},
      {"--crawl x --resume=yes --state s", "--resume takes no value"},
      {"--crawl=", "--crawl needs an address"},
      {"--crawl x:0", "not a web address: 'x:0'"},
      {"--crawl x:65536", "not a web address: 'x:65536'"},
      {"--crawl http://x:99999/", "not a web address"},
      {"--crawl u:p@x", "not a web address"},
      {"--crawl x --max-pages", "--max-pages needs a value"},
      {"--crawl x --max-pages 0", "bad --max-pages value '0'"},
      {"--crawl x --max-pages -5", "bad --max-pages value '-5'"},
      {"--crawl x --max-pages 1e3", "bad --max-pages value '1e3'"},
      {"--crawl x --max-pages 2147483648", "bad --max-pages value '2147483648'"},
      {"--crawl x --max-depth=", "bad --max-depth value ''"},
      {"--crawl x --max-depth -1", "bad --max-depth value '-1'"},
      {"--crawl x --delay 1.5", "bad --delay value '1.5'"},
      {"--crawl x --delay 600001", "bad --delay value '600001'"},
      {"--crawl x --max-memory 0", "bad --max-memory value '0'"},
      {"--crawl x --max-memory 512K", "bad --max-memory value '512K'"},
      {"--crawl x --max-memory 2T", "bad --max-memory value '2T'"},
      {"--crawl x --max-memory G", "bad --max-memory value 'G'"},
      {"--crawl x --max-memory 1.5G", "bad --max-memory value '1.5G'"},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseHeadlessOptions(Split(c.args));
    // Address rows show that port 0, ports above 65535 and a user-info part make the address
    // invalid, as do "--state dir/" ending in a slash and --resume without --state.
    EXPECT_EQ(r.outcome, ParseOutcome::kUsageError) << c.args;
    EXPECT_NE(r.error.find(c.in_message), std::string::npos) << c.args << " gave: " << r.error;
    // The reason must be a single line, as the ParseResult::error field promises.
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.args;
  }
}

// Every synopsis must appear together with its placeholder word, so renaming a placeholder in the
// usage text breaks this test.
TEST(UsageText, NamesEveryOption) {
  std::string usage = UsageText("tovren-sitemap");
  for (const char* option : {"--crawl ADDRESS", "--all", "--per-file N", "--dedup",
                             "--write LIST", "--out DIR", "--report FILE", "--robots",
                             "--noindex", "--complete", "--state FILE", "--resume",
                             "--max-pages N", "--max-depth N", "--delay MS", "--max-memory SIZE",
                             "--connections N", "--quiet", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // rfind starting at position 0 can only match at the start, so this checks a prefix and yields 0
  // on success.
  EXPECT_EQ(usage.rfind("Usage: tovren-sitemap --crawl ADDRESS", 0), 0u);
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace tovren
