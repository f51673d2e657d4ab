/*
 * Tests the headless progress output: the time and summary formatters, column fitting of
 * mixed-width UTF-8, and ProgressReporter in each mode. Output goes into a Capture sink that
 * appends every write to one string, so the tests compare exact bytes, control codes included.
 * Status texts go in as GBK bytes and are expected back as UTF-8. One test calls SetStatus from
 * several threads while the main thread polls. The result-table formatter is tested here too.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <thread>

#include "cli/table_output.h"

namespace tovren {
namespace {

// GBK bytes of the crawl's status texts used below.
const Text kRead5 = "\xD2\xD1\xB3\xC9\xB9\xA6\xB6\xC1\xC8\xA1" "5" "\xCC\xF5\xD3\xD0\xD0\xA7"
                    "\xC1\xB4\xBD\xD3";  // 已成功读取5条有效链接
// The expected UTF-8 form of kRead5: ten wide characters and one digit, 21 columns in all.
const char* kRead5Utf8 = "已成功读取5条有效链接";

// The rows sit on each range boundary: 59.99 is floored to 59.9, 60 switches to minutes, 3600
// switches to hours, and a negative time shows as zero.
TEST(FormatElapsed, Ranges) {
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "0.0 s"},       {0.46, "0.4 s"},          {12.39, "12.3 s"},
      {59.99, "59.9 s"},  {60, "1 min 00 s"},       {125.7, "2 min 05 s"},
      {3599.9, "59 min 59 s"}, {3600, "1 h 00 min"}, {3725, "1 h 02 min"},
      {-3, "0.0 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatElapsed(c.seconds), c.want) << c.seconds;
}

// Counts are given as {pages, visits, seconds}; 4.56 s is floored to 4.5 s, and a single file is
// written as "1 file".
TEST(FormatSummaryLine, CountsTimeAndFiles) {
  struct Case {
    ProgressCounts counts;
    bool interrupted;
    std::vector<std::string> files;
    const char* want;
  } cases[] = {
      {{120, 300, 4.56}, false, {"sitemap.xml", "index.html", "urllist.txt"},
       "done: 120 pages listed, 300 links visited in 4.5 s; wrote 3 files to /o: sitemap.xml "
       "index.html urllist.txt"},
      {{1, 0, 0.2}, false, {"urllist.txt"},
       "done: 1 pages listed, 0 links visited in 0.2 s; wrote 1 file to /o: urllist.txt"},
      {{7, 9, 61}, true, {}, "stopped: 7 pages listed, 9 links visited in 1 min 01 s; no files "
                             "written"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSummaryLine(c.counts, c.interrupted, c.files, "/o"), c.want) << c.want;
  }
  // A limit that ended the crawl is named first.
  EXPECT_EQ(FormatSummaryLine({300, 612, 2}, false, {"urllist.txt"}, "/o", "page limit 300 reached"),
            "stopped: page limit 300 reached; 300 pages listed, 612 links visited in 2.0 s; "
            "wrote 1 file to /o: urllist.txt");
  EXPECT_EQ(FormatSummaryLine({5, 9, 1}, true, {}, "/o", "memory limit reached"),
            "stopped: memory limit reached; 5 pages listed, 9 links visited in 1.0 s; no files "
            "written");
}

// Five columns hold two wide characters with one column left unused; a truncated sequence is
// copied one byte at a time, at one column per byte.
TEST(FitToColumns, CountsWideCharactersTwiceAndNeverSplitsOne) {
  struct Case {
    const char* in;
    int columns;
    const char* want;
  } cases[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 10, "abc"},
      {"已获取12条", 5, "已获"},      // 2 + 2 columns; the third character would need 6
      {"已获取12条", 7, "已获取1"},
      {"a已", 2, "a"},
      {"", 3, ""},
      {"\xE4\xB8", 5, "\xE4\xB8"},   // a cut sequence passes through byte by byte
  };
  for (const Case& c : cases) EXPECT_EQ(FitToColumns(c.in, c.columns), c.want) << c.in;
}

// The sink lambda captures this, so a Capture must outlive the reporter that writes into it.
struct Capture {
  std::string text;
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view s) { text.append(s); };
  }
};

// Time comes only from the counts' seconds, so the interval behaviour is deterministic: with an
// interval of 0.1, "b" at 0.05 is held back, and "c" replaces it before 0.12.
TEST(ProgressReporter, LinesModeWritesChangedTextsAtMostOncePerInterval) {
  Capture out;
  ProgressReporter p(ProgressReporter::Mode::kLines, out.Sink(), 80, 0.1);
  p.Poll({0, 0, 0.0});  // nothing set yet
  EXPECT_EQ(out.text, "");
  p.SetStatus("a");
  p.Poll({0, 0, 0.0});
  p.SetStatus("b");
  p.Poll({0, 0, 0.05});  // too soon after "a": held back
  p.SetStatus("c");
  p.Poll({0, 0, 0.12});  // "b" was replaced meanwhile and is never shown
  p.Poll({0, 0, 0.5});   // unchanged: nothing
  p.SetStatus("c");
  p.Poll({0, 0, 0.8});   // set again to the same text: nothing
  p.SetStatus("d");
  p.Poll({0, 0, 0.9});
  p.SetStatus(kRead5);
  // 0.95 is only 0.05 after "d" at 0.9, so kRead5 waits here until Finish writes it.
  p.Poll({0, 0, 0.95});  // held back
  EXPECT_EQ(out.text, "a\nc\nd\n");
  p.Finish();  // the held-back last status is not lost
  EXPECT_EQ(out.text, std::string("a\nc\nd\n") + kRead5Utf8 + "\n");
  // A second Finish finds the status already shown and writes nothing, and Notice still writes.
  p.Finish();
  p.Notice("done: x");
  EXPECT_EQ(out.text, std::string("a\nc\nd\n") + kRead5Utf8 + "\ndone: x\n");
}

TEST(ProgressReporter, TerminalModeRedrawsOneLineAndClearsItForNotices) {
  Capture out;
  // Width 200 keeps both lines whole; the elapsed 1.25 s is floored and shows as 1.2 s.
  ProgressReporter p(ProgressReporter::Mode::kTerminal, out.Sink(), 200);
  p.SetStatus(kRead5);
  p.Poll({5, 12, 1.25});
  p.Poll({6, 14, 1.5});
  std::string line1 = std::string(kRead5Utf8) + "  |  5 pages listed, 12 links visited, 1.2 s";
  std::string line2 = std::string(kRead5Utf8) + "  |  6 pages listed, 14 links visited, 1.5 s";
  EXPECT_EQ(out.text, "\r\x1b[K" + line1 + "\r\x1b[K" + line2);
  out.text.clear();
  p.Notice("note");
  EXPECT_EQ(out.text, "\r\x1b[Knote\n");
  out.text.clear();
  p.Finish();  // the line was cleared by the notice already
  EXPECT_EQ(out.text, "");
  // Poll draws the line again after the notice, so the next Finish has something to clear and the
  // output ends with the clear sequence.
  p.Poll({6, 14, 1.6});
  p.Finish();
  EXPECT_EQ(out.text.substr(out.text.size() - 4), "\r\x1b[K");
}

TEST(ProgressReporter, TerminalLineFitsTheWidth) {
  Capture out;
  ProgressReporter p(ProgressReporter::Mode::kTerminal, out.Sink(), 30);
  p.SetStatus(kRead5);
  p.Poll({5, 12, 1.0});
  // rfind at position 0 checks that the output starts with the four-byte redraw prefix, which
  // substr(4) then skips.
  ASSERT_EQ(out.text.rfind("\r\x1b[K", 0), 0u);
  // 29 columns: ten wide characters (20), "5", and 8 columns of "  |  5 pages".
  EXPECT_EQ(out.text.substr(4), std::string(kRead5Utf8) + "  |  5 p");
}

TEST(ProgressReporter, ControlBytesNeverReachTheTerminal) {
  // R is the three-byte replacement sequence that each control byte turns into, as the expected
  // texts below show.
  const std::string R = "\xEF\xBF\xBD";
  for (auto mode : {ProgressReporter::Mode::kLines, ProgressReporter::Mode::kTerminal}) {
    Capture out;
    ProgressReporter p(mode, out.Sink(), 200);
    p.SetStatus("x\x1b]52;c;QQ==\x07y\r\n\t\x7f");
    p.Poll({1, 2, 0.5});
    p.Notice("n\x1b[2Jm");
    std::string text = out.text;
    // Removes the reporter's own clear sequences, so any ESC left would have to have come through
    // from the status or the notice.
    for (size_t at; (at = text.find("\r\x1b[K")) != std::string::npos;) text.erase(at, 4);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    // ESC and BEL around the payload and the four trailing bytes CR, LF, TAB and DEL each become
    // one R, while the printable bytes stay.
    EXPECT_NE(text.find("x" + R + "]52;c;QQ==" + R + "y" + R + R + R + R), std::string::npos)
        << text;
    EXPECT_NE(text.find("n" + R + "[2Jm\n"), std::string::npos) << text;
  }
}

TEST(ProgressReporter, QuietModeWritesNothing) {
  Capture out;
  ProgressReporter p(ProgressReporter::Mode::kQuiet, out.Sink());
  p.SetStatus("a");
  p.Poll({1, 1, 1});
  p.Notice("done");
  p.Finish();
  EXPECT_EQ(out.text, "");
}

TEST(ProgressReporter, StatusFromManyThreadsWhilePolling) {
  Capture out;
  // An interval of 0 lets every changed status through; the threads race with Poll, so only the
  // shape of each line is checked, never which statuses appear.
  ProgressReporter p(ProgressReporter::Mode::kLines, out.Sink(), 80, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&p, t] {
      for (int i = 0; i < 2000; ++i) p.SetStatus("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (int i = 0; i < 200; ++i) p.Poll({0, 0, i * 1.0});
  for (auto& t : threads) t.join();
  p.Finish();
  // Every line written is one whole status text.
  size_t start = 0;
  while (start < out.text.size()) {
    size_t end = out.text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.text.substr(start, end - start);
    EXPECT_TRUE(line.size() >= 4 && line[0] == 't' && line[2] == '-') << line;
    start = end + 1;
  }
  // The last status set is some thread's final "-1999" text; after join, Finish writes it unless a
  // Poll already has, so such a line must appear.
  EXPECT_NE(out.text.find("-1999\n"), std::string::npos);
}

// Rows are written as tab-separated columns with the GBK title converted to UTF-8; in the title,
// CR, LF and TAB each become a space, and other control bytes and DEL each become the replacement
// sequence.
TEST(FormatResultTable, TabSeparatedUtf8OneLinePerRow) {
  struct Case {
    std::vector<ResultRow> rows;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{{"1", "http://a.localhost/", "\xCA\xD7\xD2\xB3", 0}},  // 首页
       "1\thttp://a.localhost/\t首页\n"},
      {{{"2", "http://a.localhost/x", "", 0}, {"1", "http://a.localhost/", "T", 0}},
       "2\thttp://a.localhost/x\t\n1\thttp://a.localhost/\tT\n"},
      // Line breaks and tabs kept in a title would break the row apart.
      {{{"3", "http://a.localhost/y", "\r\nMy\tPage\n", 0}}, "3\thttp://a.localhost/y\t  My Page \n"},
      // Escape sequences, the bell, other control bytes and DEL are shown, not obeyed.
      {{{"4", "http://a.localhost/z", "\x1b[31mRed\x07\x01\x7f", 0}},
       "4\thttp://a.localhost/z\t\xEF\xBF\xBD[31mRed\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatResultTable(c.rows), c.want) << c.want;
}

}  // namespace
}  // namespace tovren
