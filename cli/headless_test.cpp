// Runs the program's headless mode as a child process against a loopback test server and
// checks its exit status, stdout table, stderr and files.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "store/crawl_store.h"
#include "tests/support/scripted_answers.h"
#include "tests/support/test_http_server.h"

// The process environment declared by POSIX; the Child constructor copies its entries into the
// child's envp, so the program sees this process's variables plus the test's own.
extern char** environ;

namespace tovren {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Response;
using testing::TestHttpServer;

// Reads the whole file as bytes, so CRLF line ends and zero bytes survive. A file that does not
// exist or cannot be opened yields an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on '\n' only, so each line of a CRLF file keeps its '\r', and callers reading report or
// urllist files either strip it or expect it. Text that ends in '\n' gives no trailing empty line,
// and empty text gives no lines: "a\r\nb\r\n" → {"a\r", "b\r"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Names in `folder` of the temporary files a sitemap set is written to.
std::vector<std::string> TempFilesIn(const fs::path& folder) {
  // The error_code form makes a folder that does not exist yet list as empty instead of throwing.
  // The signal tests poll `out` before the child has created it.
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 can only match at the start, so this tests for the ".tovren-" prefix.
    if (name.rfind(".tovren-", 0) == 0) names.push_back(name);
  }
  return names;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    // When no tab is left, tab is npos and substr takes the rest of the line.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Where a child's stdout and stderr go.
struct Streams {
  // A file, closed, /dev/full, or a pipe whose reader has gone.
  enum class Out { kFile, kClosed, kFull, kBrokenPipe } out = Out::kFile;
  bool stderr_terminal = false;  // stderr is a pseudo-terminal instead of a file
};

// A child process running the program, with stdout and stderr going to files (or as
// `streams` says) and `env` ("NAME=value") added to this process's environment. Unless `env`
// sets TOVREN_TEST_RETRY_WAIT_MS itself, a failed fetch is tried again after 1 ms instead of
// seconds: most tests are not about the waits.
class Child {
 public:
  // Builds argv and envp, points the child's fds 1 and 2 where `streams` says through spawn file
  // actions, and spawns at once; started() tells whether the spawn worked. Output files go into
  // `dir`, and the child's working directory is left unchanged.
  Child(const std::vector<std::string>& args, const fs::path& dir,
        const std::vector<std::string>& env = {}, Streams streams = {})
      : dir_(dir) {
    std::vector<std::string> argv_text{TOVREN_PROGRAM_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argv_text's strings, which must outlive the posix_spawn call; data() gives
    // the non-const char* the call takes.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (streams.out) {
      case Streams::Out::kFile:
        // O_TRUNC matters because many children in one test share one folder. Each child starts
        // with empty stdout and stderr files, so Stdout() and Stderr() show only its own run.
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case Streams::Out::kClosed:
        // With fd 1 closed, the child's writes to stdout fail with EBADF, and the next file it
        // opens may be given descriptor 1. FailedWritesToStdoutExitWith1 checks that the table
        // never lands in such a file.
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
      case Streams::Out::kFull:
        // Every write to /dev/full fails with ENOSPC, which gives the "No space left on device"
        // case.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
      case Streams::Out::kBrokenPipe:
        // O_CLOEXEC keeps both ends out of this and later children. dup2 gives the child a copy at
        // fd 1 without the close-on-exec flag, so only that copy survives the exec. If pipe2
        // fails, stdout stays as inherited.
        if (pipe2(pipe_, O_CLOEXEC) == 0) {
          close(pipe_[0]);  // the reader is gone before anything is written
          posix_spawn_file_actions_adddup2(&actions, pipe_[1], 1);
        }
        break;
    }
    if (streams.stderr_terminal) {
      // The master side stays with this process. grantpt and unlockpt must succeed before the
      // slave named by ptsname can be opened as the child's fd 2, and O_NOCTTY keeps it from
      // becoming a controlling terminal. If any step fails, stderr stays as inherited and no
      // reader runs.
      terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (terminal_ >= 0 && grantpt(terminal_) == 0 && unlockpt(terminal_) == 0) {
        posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal_), O_RDWR | O_NOCTTY, 0);
        // Read all along, so that a full terminal buffer never holds the child up.
        terminal_reader_ = std::thread([this] {
          char buffer[4096];
          ssize_t n;
          // The loop goes on through EINTR and ends on end of file or any other read error. On
          // Linux the master gets such an error once every copy of the slave is closed, that is,
          // once the child has exited.
          while ((n = read(terminal_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) terminal_text_.append(buffer, static_cast<size_t>(n));
          }
        });
      }
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // env's entries come after the inherited ones. The retry-wait default is added only when no
    // entry starts with the name, so even "TOVREN_TEST_RETRY_WAIT_MS=" with an empty value turns
    // off the 1 ms default.
    std::vector<std::string> env_text = env;
    constexpr std::string_view kRetryWait = "TOVREN_TEST_RETRY_WAIT_MS=";
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.rfind(kRetryWait, 0) == 0; })) {
      env_text.push_back(std::string(kRetryWait) + "1");
    }
    std::vector<char*> envp;
    // environ's strings are borrowed, not copied; nothing here changes the environment before the
    // spawn call uses them.
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn, unlike posix_spawnp, takes argv[0] as a path without a PATH search. A nonzero
    // rc leaves pid_ at -1, so started() is false.
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed after the spawn, leaving the child as the only
    // writer. The read end was closed before, so the child's writes find no reader.
    if (pipe_[1] >= 0) close(pipe_[1]);
    if (rc != 0) pid_ = -1;
  }
  // A child still running, after a failed ASSERT or a timed-out Wait, is killed and reaped here so
  // no process outlives the test. The order matters: the kill closes the child's side of the
  // terminal, which ends the reader's read, so the join cannot hang, and the master is closed only
  // after the reader has stopped using it.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (terminal_reader_.joinable()) terminal_reader_.join();
    if (terminal_ >= 0) close(terminal_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // pid_ is positive only between a successful spawn and the Wait that reaps the child.
  bool started() const { return pid_ > 0; }
  // Sends `sig` to the child; the tests call it only before Wait has reaped the child.
  void Signal(int sig) { kill(pid_, sig); }

  // The exit status (128 + signal number for a killed child), or -1 when the child is still
  // running after `limit` (it is then killed).
  int Wait(std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      // Polls with WNOHANG every 10 ms until `limit`. On a reap, pid_ becomes -1, so the
      // destructor neither kills nor waits again. A child ended by SIGINT gives 128 + 2 = 130, and
      // one ended by SIGTERM gives 128 + 15 = 143.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        // Without WUNTRACED a stopped child is never reported, so a status that is not an exit is
        // a death by signal.
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      // On timeout -1 comes back with the child still running; the destructor's SIGKILL ends it.
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
  }
  // The files are complete only after Wait; while the child runs they hold what it has written so
  // far. With stdout closed, full or a broken pipe, no stdout file is opened for this child.
  std::string Stdout() const { return ReadFile(dir_ / "stdout"); }
  std::string Stderr() const { return ReadFile(dir_ / "stderr"); }
  // What the child wrote to its terminal; call after Wait() (the reader ends when the child's
  // side of the terminal is closed).
  std::string Terminal() {
    // join blocks until the reader's read ends, which happens once the child has exited.
    if (terminal_reader_.joinable()) terminal_reader_.join();
    return terminal_text_;
  }

 private:
  fs::path dir_;
  // -1 when no child is running or the spawn failed.
  pid_t pid_ = -1;
  // Master side of the pseudo-terminal, or -1 when stderr goes to a file.
  int terminal_ = -1;
  // Pipe for kBrokenPipe; both ends are closed by the end of the constructor.
  int pipe_[2] = {-1, -1};
  std::thread terminal_reader_;
  std::string terminal_text_;  // written by terminal_reader_ until it is joined
};

// Each test gets a fresh folder under /tmp for the children's output files, plus the loopback
// server that the fixture owns.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/tovren_cli_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the folder together with every file the children and the test put in it.
  void TearDown() override { fs::remove_all(dir_); }

  // An HTML page whose Content-Type declares GBK, with the body sent as the given bytes.
  // Page("Home", "") gives "<html><head><title>Home</title></head><body></body></html>".
  static Response Page(const std::string& title, const std::string& body) {
    Response r;
    r.headers = {{"Content-Type", "text/html; charset=gbk"}};
    r.body = "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
    return r;
  }
  static Response TextFile(const std::string& text) {
    Response r;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = text;
    return r;
  }
  // href goes in unescaped and every link text is "x", so links differ only in their addresses.
  static std::string Link(const std::string& href) { return "<a href=\"" + href + "\">x</a>"; }

  // Host typed into the address box: a *.localhost name libcurl sends to 127.0.0.1.
  std::string Address() const {
    return "www.clisite.localhost:" + std::to_string(server_.port());
  }
  std::string Root() const { return "http://" + Address(); }

  // A small site: home → a, b, bad (title with 404); a → deep; deep → deeper.
  void ServeSmallSite() {
    // Home links a, b (relative, so it resolves to /b.html) and bad; a links deep; deep links
    // deeper. A default second-level crawl therefore lists four pages and --all lists five.
    // bad.html is left out by its title, so hidden.html, linked only from it, is never listed.
    server_.Route("/", Page("Home", Link("/a.html") + Link("b.html") + Link("/bad.html") +
                                        Link("style.css")));
    server_.Route("/a.html", Page("Page A", Link("/deep.html") + Link("/b.html")));
    server_.Route("/b.html", Page("Page B", Link("/a.html")));
    server_.Route("/bad.html", Page("Error 404", Link("/hidden.html")));
    server_.Route("/deep.html", Page("Deep page", Link("/deeper.html")));
    server_.Route("/deeper.html", Page("Deeper page", ""));
    server_.Route("/hidden.html", Page("Hidden page", ""));
  }

  // Full addresses for paths on this server: {"/", "/a.html"} → {Root() + "/", Root() +
  // "/a.html"}.
  std::set<std::string> Urls(std::initializer_list<const char*> paths) const {
    std::set<std::string> out;
    for (const char* p : paths) out.insert(Root() + p);
    return out;
  }

  fs::path dir_;
  TestHttpServer server_;
};

// Each bad command line must fail with exit 2 before any fetch. The first stderr line starts with
// "tovren-sitemap: " and the case's message, the usage text follows, and stdout stays empty.
TEST_F(HeadlessTest, UsageErrorsExitWith2AndPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--all"}, "missing --crawl"},
      {{"--crawl", "x.localhost", "--per-file", "300"}, "bad --per-file value '300'"},
      {{"--crawl", "x.localhost", "--write", "xml,pdf"}, "bad --write item 'pdf'"},
      {{"--crawl", "x.localhost", "--bogus"}, "unknown option --bogus"},
      {{"--crawl"}, "option --crawl needs a value"},
      {{"--crawl", ""}, "option --crawl needs an address"},
      {{"--crawl", "  "}, "option --crawl needs an address"},
      {{"--crawl", "x.localhost:0"}, "not a web address: 'x.localhost:0'"},
      {{"--crawl", "x.localhost:65536"}, "not a web address: 'x.localhost:65536'"},
      {{"--crawl", "user@x.localhost"}, "not a web address: 'user@x.localhost'"},
  };
  for (const Case& c : cases) {
    Child child(c.args, dir_);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Wait(), 2) << c.message;
    std::vector<std::string> err = Lines(child.Stderr());
    ASSERT_FALSE(err.empty()) << c.message;
    // This is a prefix match, so the first line may go on after the expected message.
    EXPECT_EQ(err[0].rfind(std::string("tovren-sitemap: ") + c.message, 0), 0u) << err[0];
    EXPECT_NE(child.Stderr().find("Usage: tovren-sitemap --crawl ADDRESS"), std::string::npos);
    EXPECT_EQ(child.Stdout(), "") << c.message;
  }
  // Checked once after all ten cases: no run made a request.
  EXPECT_TRUE(server_.Requests().empty());
}

// --help and --version are answers, not errors: exit 0, text on stdout starting with the expected
// words, and nothing on stderr. TOVREN_VERSION is joined to the literal by string-literal
// concatenation.
TEST_F(HeadlessTest, HelpAndVersionGoToStdout) {
  struct Case {
    const char* arg;
    const char* starts;
  } cases[] = {{"--help", "Usage: tovren-sitemap"}, {"--version", "tovren-sitemap " TOVREN_VERSION}};
  for (const Case& c : cases) {
    Child child({c.arg}, dir_);
    EXPECT_EQ(child.Wait(), 0) << c.arg;
    EXPECT_EQ(child.Stdout().rfind(c.starts, 0), 0u) << c.arg << ": " << child.Stdout();
    EXPECT_EQ(child.Stderr(), "") << c.arg;
  }
}

// Runs the crawl four ways and checks the table, the stderr summary and the written files of each
// run.
TEST_F(HeadlessTest, CrawlsBothScopesAndPrintsTheTable) {
  ServeSmallSite();
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::set<std::string> want;
    // Default text for a case without --connections: the summary then shows 4 connections.
    const char* connections = "; 4 connections";
  } cases[] = {
      // Second level: deep.html is listed from a.html, but its own links are not read.
      {"second level", {}, Urls({"/", "/a.html", "/b.html", "/deep.html"})},
      {"all links", {"--all"}, Urls({"/", "/a.html", "/b.html", "/deep.html", "/deeper.html"})},
      {"all links, one connection", {"--all", "--connections", "1"},
       Urls({"/", "/a.html", "/b.html", "/deep.html", "/deeper.html"}), "; 1 connection"},
      {"all links, 16 connections", {"--all", "--connections=16"},
       Urls({"/", "/a.html", "/b.html", "/deep.html", "/deeper.html"}), "; 16 connections"},
  };
  for (const Case& c : cases) {
    fs::path out = dir_ / "out";
    std::vector<std::string> args{"--crawl", Address(), "--out", out.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Child child(args, dir_);
    ASSERT_EQ(child.Wait(), 0) << c.name << ": " << child.Stderr();

    std::set<std::string> links;
    // Each stdout row is number, address and title, separated by tabs. insert().second is false
    // for an address listed twice.
    for (const std::string& line : Lines(child.Stdout())) {
      std::vector<std::string> f = Fields(line);
      ASSERT_EQ(f.size(), 3u) << c.name << ": " << line;
      EXPECT_TRUE(links.insert(f[1]).second) << c.name << ": listed twice: " << f[1];
      // The home page is row 1, with its title as served.
      if (f[1] == Root() + "/") {
        EXPECT_EQ(f[0], "1");
        EXPECT_EQ(f[2], "Home");
      }
      if (f[1] == Root() + "/deep.html") {
        EXPECT_EQ(f[2], "Deeppage") << "spaces are stripped";
      }
    }
    EXPECT_EQ(links, c.want) << c.name;

    // stderr is not a terminal here: status texts on lines of their own, then the summary.
    std::string err = child.Stderr();
    EXPECT_NE(err.find("已成功读取"), std::string::npos) << c.name << ": " << err;
    std::vector<std::string> err_lines = Lines(err);
    ASSERT_FALSE(err_lines.empty());
    // The summary's count equals the expected set: "done: 4 pages listed" for the second level and
    // 5 with --all. It also names all four files and has no "left out" note.
    EXPECT_EQ(err_lines.back().rfind("done: " + std::to_string(c.want.size()) + " pages listed", 0),
              0u) << err_lines.back();
    EXPECT_NE(err_lines.back().find("sitemap.xml sitemap_index.xml index.html urllist.txt"),
              std::string::npos)
        << err_lines.back();
    EXPECT_EQ(err_lines.back().find("left out"), std::string::npos) << err_lines.back();
    EXPECT_NE(err_lines.back().find(c.connections), std::string::npos) << err_lines.back();

    // urllist.txt: every listed link and nothing else (no address of another host).
    std::vector<std::string> txt = Lines(ReadFile(out / "urllist.txt"));
    ASSERT_EQ(txt.size(), c.want.size()) << c.name;
    std::set<std::string> in_txt;
    // Each urllist line ends in the '\r' of its CRLF; dropping the last byte leaves the address.
    for (const std::string& line : txt) in_txt.insert(line.substr(0, line.size() - 1));
    EXPECT_EQ(in_txt, c.want) << c.name;
    EXPECT_TRUE(fs::exists(out / "sitemap.xml")) << c.name;
    EXPECT_TRUE(fs::exists(out / "sitemap_index.xml")) << c.name;
    EXPECT_TRUE(fs::exists(out / "index.html")) << c.name;
    // The same out folder serves the next case, so it is emptied here.
    fs::remove_all(out);
  }
}

TEST_F(HeadlessTest, DedupNumbersRowsInLengthOrder) {
  // Both second-level pages link to the same third page in two letter cases; the link visit
  // treats them as one, and the table after --dedup is numbered 1..n by link length.
  server_.Route("/", Page("Home", Link("/second-long-name.html") + Link("/s2.html")));
  server_.Route("/second-long-name.html", Page("Second one", Link("/t.html")));
  server_.Route("/s2.html", Page("Second two", Link("/T.html") + Link("/t.html")));
  server_.Route("/t.html", Page("Third", ""));
  server_.Route("/T.html", Page("Third", ""));
  Child child({"--crawl", Address(), "--dedup", "--write", "none"}, dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  std::vector<std::string> lines = Lines(child.Stdout());
  // The rows are the home page, the long-named page, s2 and one third page: the two letter cases
  // of t.html count once, which makes four rows.
  ASSERT_EQ(lines.size(), 4u) << child.Stdout();
  size_t last_length = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> f = Fields(lines[i]);
    ASSERT_EQ(f.size(), 3u);
    // Row i carries number i + 1 and an address no shorter than the row before, so the numbering
    // follows length order.
    EXPECT_EQ(f[0], std::to_string(i + 1));
    EXPECT_GE(f[1].size(), last_length) << lines[i];
    last_length = f[1].size();
  }
  EXPECT_EQ(Fields(lines[0])[1], Root() + "/");
  // The stderr status text carries the count after dedup, 4.
  EXPECT_NE(child.Stderr().find("去重复后有4条有效链接"), std::string::npos) << child.Stderr();
  EXPECT_NE(child.Stderr().find("no files written"), std::string::npos) << child.Stderr();
}

// With --quiet and --write none, stderr is fully empty (no status texts, no summary). stdout holds
// only the small site's four rows, and nothing is written under the given --out.
TEST_F(HeadlessTest, QuietWithoutWritersPrintsOnlyTheTable) {
  ServeSmallSite();
  fs::path out = dir_ / "out";
  Child child({"--crawl", Address(), "--quiet", "--write", "none", "--out", out.string()}, dir_);
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Stderr(), "");
  EXPECT_EQ(Lines(child.Stdout()).size(), 4u) << child.Stdout();
  EXPECT_FALSE(fs::exists(out / "sitemap.xml"));
  EXPECT_FALSE(fs::exists(out / "urllist.txt"));
}

TEST_F(HeadlessTest, WriterSubsetAndPerFile) {
  // 600 second-level pages with 500 links a file give two files of each requested kind.
  std::string home;
  for (int i = 0; i < 600; ++i) {
    std::string path = "/p" + std::to_string(i) + ".html";
    home += Link(path);
    // Titles without digits: "Page 400" would be taken for an error page.
    std::string name{char('a' + i / 26 % 26), char('a' + i % 26)};
    // Two letters from i, namely i / 26 % 26 and i % 26: i = 27 → "bb", i = 599 → "xb". They
    // differ for every i below 676, so no two titles repeat.
    server_.Route(path, Page("Page " + name, ""));
  }
  server_.Route("/", Page("Home", home));
  struct Case {
    const char* per_file;
    std::vector<const char*> want;
    std::vector<const char*> absent;
  } cases[] = {
      {"500", {"sitemap.xml", "sitemap1.xml", "sitemap_index.xml", "urllist.txt", "urllist1.txt"},
       {"index.html", "sitemap2.xml"}},
      {"1000", {"sitemap.xml", "sitemap_index.xml", "urllist.txt"},
       {"index.html", "sitemap1.xml", "urllist1.txt"}},
  };
  // 601 addresses at 500 a file need two files of each kind (500 + 101), so sitemap1.xml and
  // urllist1.txt appear and sitemap2.xml does not. At 1000 a file there is one of each. index.html
  // is absent because only xml and txt are asked for.
  for (const Case& c : cases) {
    fs::path out = dir_ / (std::string("out") + c.per_file);
    Child child({"--crawl", Address(), "--write", "xml,txt", "--per-file", c.per_file, "--out",
                 out.string(), "--quiet"},
                dir_);
    ASSERT_EQ(child.Wait(), 0) << c.per_file;
    // 601 rows: the home page and the 600 second-level pages.
    EXPECT_EQ(Lines(child.Stdout()).size(), 601u) << c.per_file;
    for (const char* f : c.want) EXPECT_TRUE(fs::exists(out / f)) << c.per_file << " " << f;
    for (const char* f : c.absent) EXPECT_FALSE(fs::exists(out / f)) << c.per_file << " " << f;
  }
}

// The out folder would sit under a regular file, so it cannot be created. The run must fail with
// exit 1, with the folder's path in the message, before any output or request.
TEST_F(HeadlessTest, OutFolderThatCannotBeCreatedExitsWith1BeforeCrawling) {
  ServeSmallSite();
  std::ofstream(dir_ / "plain-file") << "x";
  fs::path out = dir_ / "plain-file" / "sub";
  Child child({"--crawl", Address(), "--out", out.string()}, dir_);
  EXPECT_EQ(child.Wait(), 1);
  std::string err = child.Stderr();
  EXPECT_NE(err.find("cannot create folder " + out.string() + ": "), std::string::npos) << err;
  EXPECT_EQ(child.Stdout(), "");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HeadlessTest, FileThatCannotBeWrittenExitsWith1AndTheOthersAreWritten) {
  ServeSmallSite();
  fs::path out = dir_ / "out";
  // A non-empty folder where sitemap.xml belongs: no file can take its place.
  fs::create_directories(out / "sitemap.xml" / "inside");
  Child child({"--crawl", Address(), "--out", out.string()}, dir_);
  // Exit 1 for the one failed file; the table and the other writers' files still come out.
  EXPECT_EQ(child.Wait(), 1);
  std::string err = child.Stderr();
  EXPECT_NE(err.find("tovren-sitemap: cannot write " + (out / "sitemap.xml").string() + ": "),
            std::string::npos)
      << err;
  // None of the XML set is put in place; the other sets are written.
  EXPECT_FALSE(fs::exists(out / "sitemap_index.xml"));
  EXPECT_TRUE(fs::is_regular_file(out / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(out / "urllist.txt"));
  // The failed XML set must leave no temporary file behind.
  EXPECT_EQ(TempFilesIn(out), std::vector<std::string>{});
  EXPECT_EQ(Lines(child.Stdout()).size(), 4u) << "the table is printed all the same";
}

// A site whose 40 second-level pages each take 0.3 s, so a crawl lasts several seconds.
void ServeSlowSite(TestHttpServer& server, bool never_answer) {
  // Home answers at once and links all 40 pages. Each slow page comes as two pieces with
  // piece_delay set to 300 ms. With never_answer the server gives no reply at all, so such a crawl
  // ends only when it is stopped.
  std::string home;
  for (int i = 0; i < 40; ++i) {
    std::string path = "/slow" + std::to_string(i) + ".html";
    home += "<a href=\"" + path + "\">x</a>";
    Response r;
    if (never_answer) {
      r.never_answer = true;
    } else {
      r.pieces = {"<html><head><title>Slow page ",
                  std::to_string(i) + "</title></head><body></body></html>"};
      r.piece_delay = 300ms;
    }
    server.Route(path, r);
  }
  Response root;
  root.body = "<html><head><title>Slow home</title></head><body>" + home + "</body></html>";
  server.Route("/", root);
}

// Polls the server's request log every 10 ms until it holds at least n requests; returns false
// when `limit` passes first.
bool WaitForRequests(const TestHttpServer& server, size_t n, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (server.Requests().size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A first SIGINT ends the crawl with exit 0 and writes what was collected.
TEST_F(HeadlessTest, InterruptStopsTheCrawlAndWritesWhatWasCollected) {
  ServeSlowSite(server_, false);
  fs::path out = dir_ / "out";
  Child child({"--crawl", Address(), "--all", "--dedup", "--out", out.string()}, dir_);
  // Five requests seen means the home page was read and slow pages are in progress when the signal
  // comes.
  ASSERT_TRUE(WaitForRequests(server_, 5, 20s));
  child.Signal(SIGINT);
  ASSERT_EQ(child.Wait(30s), 0) << child.Stderr();

  std::vector<std::string> rows = Lines(child.Stdout());
  EXPECT_GE(rows.size(), 1u);
  // All 40 pages plus home would make 41 rows; fewer shows the crawl stopped early.
  EXPECT_LT(rows.size(), 41u) << "the crawl went on after the interrupt";
  // Nothing is fetched after the stop but the pages that were being read.
  EXPECT_LE(server_.Requests().size(), 5u + 2u + 2u);
  std::string err = child.Stderr();
  EXPECT_NE(err.find("interrupted: stopping the crawl"), std::string::npos) << err;
  // The summary counts exactly the rows printed, e.g. "stopped: 3 pages listed".
  EXPECT_EQ(Lines(err).back().rfind("stopped: " + std::to_string(rows.size()) + " pages listed", 0),
            0u) << err;
  // What was collected is written: the table's links, one a line.
  std::vector<std::string> txt = Lines(ReadFile(out / "urllist.txt"));
  ASSERT_EQ(txt.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // urllist keeps the table's order, each address followed by the '\r' of its CRLF.
    EXPECT_EQ(txt[i], Fields(rows[i])[1] + "\r") << i;
  }
}

TEST_F(HeadlessTest, SecondSignalExitsAtOnceWith128PlusItsNumber) {
  // Pages that never answer; the first signal stops the crawl, and the second comes while the
  // collected set is being written (the writer is held between its temporary files and the
  // renames).
  ServeSlowSite(server_, true);
  struct Case {
    const char* name;
    int first;
    int second;
    int want;
  } cases[] = {
      {"Ctrl-C twice", SIGINT, SIGINT, 130},
      {"SIGTERM twice", SIGTERM, SIGTERM, 143},
      {"Ctrl-C, then SIGTERM", SIGINT, SIGTERM, 143},
  };
  // Each case stops the crawl with `first`, waits until the writer has put its two temporary files
  // in `out`, then sends `second`. The exit status is 128 plus the second signal's number: SIGINT
  // then SIGTERM gives 143. It must come within 3 s, far short of the 30 s pause.
  for (const Case& c : cases) {
    fs::path out = dir_ / "out";
    // Clearing the log makes WaitForRequests count this case's requests only.
    server_.ClearRequests();
    Child child({"--crawl", Address(), "--out", out.string(), "--write", "xml"}, dir_,
                {"TOVREN_TEST_PAUSE_BEFORE_COMMIT_MS=30000"});
    ASSERT_TRUE(WaitForRequests(server_, 2, 20s)) << c.name;
    child.Signal(c.first);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (TempFilesIn(out).size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // Two temporary files, one each for sitemap.xml and sitemap_index.xml, as --write xml asks.
    ASSERT_EQ(TempFilesIn(out).size(), 2u) << c.name << ": the stop did not reach the writing";
    child.Signal(c.second);
    EXPECT_EQ(child.Wait(3s), c.want) << c.name << ": " << child.Stderr();
    // The exit removes the temporary files and renames none of them into place.
    EXPECT_EQ(TempFilesIn(out), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(fs::exists(out / "sitemap.xml")) << c.name;
    fs::remove_all(out);
  }
}

TEST_F(HeadlessTest, SecondInterruptWhileWritingLeavesNoTemporaryFile) {
  ServeSmallSite();
  fs::path out = dir_ / "out";
  fs::create_directories(out);
  // An earlier sitemap.xml that an interrupted write must leave as it is.
  std::ofstream(out / "sitemap.xml") << "earlier set";
  // Test hook: the writer waits between writing its temporary files and putting them in
  // place, so that the interrupts arrive while the set is being written.
  Child child({"--crawl", Address(), "--out", out.string(), "--write", "xml"}, dir_,
              {"TOVREN_TEST_PAUSE_BEFORE_COMMIT_MS=30000"});
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (TempFilesIn(out).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(TempFilesIn(out).size(), 2u) << "sitemap.xml and sitemap_index.xml being written";
  child.Signal(SIGINT);
  // The pause lets the first SIGINT be handled before the second is sent; two pending signals of
  // one kind can merge into one.
  std::this_thread::sleep_for(100ms);
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(3s), 130) << child.Stderr();
  EXPECT_EQ(TempFilesIn(out), std::vector<std::string>{});
  // Neither file of the set was put in place.
  EXPECT_EQ(ReadFile(out / "sitemap.xml"), "earlier set");
  EXPECT_FALSE(fs::exists(out / "sitemap_index.xml"));
}

// A loopback port that nothing listens on: bound once, then closed.
int ClosedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
  // After the close nothing listens there, so a connection to it is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Lower-case hexadecimal with no prefix, the form of a chunk-size line in chunked transfer coding:
// 255 → "ff", 4096 → "1000".
std::string Hex(size_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%zx", n);
  return buffer;
}

TEST_F(HeadlessTest, HomePageThatCannotBeReadReplacesNoFileAndExitsWith3) {
  fs::path out = dir_ / "out";
  fs::create_directories(out);
  const char* kEarlier[] = {"sitemap.xml", "index.html", "urllist.txt"};
  // Each earlier file holds "good earlier " and its own name, so any replacement would show.
  for (const char* name : kEarlier) std::ofstream(out / name) << "good earlier " << name;
  // An address on the closed port, for the refused-connection case.
  const std::string down = "www.down.localhost:" + std::to_string(ClosedPort());

  Response empty;
  empty.body = "";
  Response reset;
  reset.reset = true;
  Response not_found = Page("Not here", Link("/a.html") + Link("/b.html"));
  not_found.status = 404;
  Response unavailable = Page("Maintenance", Link("/a.html"));
  unavailable.status = 503;
  Response blank;
  blank.body = " \r\n\t \n";
  // A page that arrives cut short: its first bytes hold links, the rest never comes.
  const std::string start = "<html><head><title>Cut home</title></head><body>" +
                            Link("/a.html") + Link("/b.html");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  Response short_body;
  // The header promises 5000 bytes but only `start` follows, so the body is cut short.
  // reset_in_body sends the same bytes and then resets the connection.
  short_body.raw = head + "Content-Length: 5000\r\n\r\n" + start;
  Response reset_in_body = short_body;
  reset_in_body.reset_after_raw = true;
  Response no_last_chunk;
  // One chunk holding `start` and no terminating zero-size chunk, so the body never ends properly.
  no_last_chunk.raw = head + "Transfer-Encoding: chunked\r\n\r\n" +
                      Hex(start.size()) + "\r\n" + start + "\r\n";
  struct Case {
    const char* name;
    std::string address;
    Response home;
    std::string reason;  // the reason as printed; "*" for any transfer error text
  } cases[] = {
      {"status 404, with links", Address(), not_found, "HTTP 404"},
      {"status 503", Address(), unavailable, "HTTP 503"},
      {"empty body", Address(), empty, "HTTP 200 with an empty body"},
      {"white space alone", Address(), blank, "HTTP 200 with an empty body"},
      {"cut after 300 of 5,000 bytes", Address(), short_body, "*"},
      {"reset in mid-body", Address(), reset_in_body, "*"},
      {"no last chunk", Address(), no_last_chunk, "*"},
      {"connection reset", Address(), reset, "*"},
      {"connection refused", down, Response{}, "*"},
  };
  // For each home-page failure: exit 3, empty stdout, and a last stderr line "cannot read the home
  // page …: <reason>; no file written". The earlier files stay unchanged, no report or temporary
  // file appears, and no request other than "/" is made.
  for (const Case& c : cases) {
    // /a.html is routed so that any follow of the home page's links would succeed and show in the
    // request log.
    server_.Route("/", c.home);
    server_.Route("/a.html", Page("Page A", ""));
    server_.ClearRequests();
    const fs::path report = dir_ / "report.csv";
    Child child({"--crawl", c.address, "--all", "--out", out.string(), "--report",
                 report.string()},
                dir_);
    EXPECT_EQ(child.Wait(), 3) << c.name << ": " << child.Stderr();
    EXPECT_EQ(child.Stdout(), "") << c.name;
    const std::vector<std::string> err = Lines(child.Stderr());
    ASSERT_FALSE(err.empty()) << c.name;
    const std::string head = "tovren-sitemap: cannot read the home page http://" + c.address + "/: ";
    const std::string tail = "; no file written";
    const std::string& last = err.back();
    ASSERT_EQ(last.rfind(head, 0), 0u) << c.name << ": " << last;
    ASSERT_GE(last.size(), head.size() + tail.size()) << c.name << ": " << last;
    // The reason is the text between head and tail: "…/: HTTP 404; no file written" gives "HTTP
    // 404".
    const std::string reason =
        last.substr(head.size(), last.size() - head.size() - tail.size());
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail) << c.name << ": " << last;
    // Transfer failures give texts that vary by system, so only some text is required; for the raw
    // responses it must start with "cut short".
    if (c.reason == "*") {
      EXPECT_GT(reason.size(), 3u) << c.name << ": " << last;
      if (!c.home.raw.empty()) {
        EXPECT_EQ(reason.rfind("cut short", 0), 0u) << c.name << ": " << last;
      }
    } else {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
    for (const std::string& line : err) {
      // No "done:" line: a failed home page prints no summary.
      EXPECT_EQ(line.find("done:"), std::string::npos) << c.name << ": no summary: " << line;
    }
    for (const char* name : kEarlier) {
      EXPECT_EQ(ReadFile(out / name), std::string("good earlier ") + name) << c.name;
    }
    EXPECT_FALSE(fs::exists(out / "sitemap_index.xml")) << c.name;
    EXPECT_FALSE(fs::exists(report)) << c.name;
    EXPECT_EQ(TempFilesIn(out), std::vector<std::string>{}) << c.name;
    // Nothing is fetched once the home page has failed, links or not.
    for (const auto& request : server_.Requests()) {
      EXPECT_EQ(request.target, "/") << c.name;
    }
  }
}

// A site whose second-level pages trickle one byte every 5 seconds, or never answer.
void ServeStuckSite(TestHttpServer& server, bool never_answer) {
  // Each stuck page's 64 bytes come one per piece, 5 s apart, which would take over five minutes;
  // with never_answer nothing comes at all. The home page links six such pages.
  std::string home;
  for (int i = 0; i < 6; ++i) {
    std::string path = "/stuck" + std::to_string(i) + ".html";
    home += "<a href=\"" + path + "\">x</a>";
    Response r;
    if (never_answer) {
      r.never_answer = true;
    } else {
      const std::string page = "<html><head><title>Stuck page</title></head><body></body></html>";
      for (char c : page) r.pieces.push_back(std::string(1, c));
      r.piece_delay = 5s;
    }
    server.Route(path, r);
  }
  Response root;
  root.body = "<html><head><title>Stuck home</title></head><body>" + home + "</body></html>";
  server.Route("/", root);
}

TEST_F(HeadlessTest, FirstSignalStopsAtOnceAbortsFetchesAndWritesTheCollectedSet) {
  struct Case {
    const char* name;
    int signal;
    bool never_answer;
  } cases[] = {
      {"Ctrl-C, trickling pages", SIGINT, false},
      {"Ctrl-C, pages never answer", SIGINT, true},
      {"SIGTERM, trickling pages", SIGTERM, false},
      {"SIGTERM, pages never answer", SIGTERM, true},
  };
  for (const Case& c : cases) {
    // Each case has its own server, so its routes and request log start fresh.
    TestHttpServer server;
    ServeStuckSite(server, c.never_answer);
    const std::string address = "www.clisite.localhost:" + std::to_string(server.port());
    fs::path out = dir_ / "out";
    const fs::path report = dir_ / "report.csv";
    Child child({"--crawl", address, "--out", out.string(), "--report", report.string()}, dir_);
    // The home page and the first page of each second-level worker are being read.
    ASSERT_TRUE(WaitForRequests(server, 3, 20s)) << c.name;
    // A short pause so the fetches are surely under way when the signal comes.
    std::this_thread::sleep_for(300ms);
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(c.signal);
    // Before, a trickling page held the stop for minutes and a silent one for the whole
    // fetch limit; now the fetches are aborted.
    ASSERT_EQ(child.Wait(5s), 0) << c.name << ": " << child.Stderr();
    // Printed for the log only; the bound is the Wait limit above.
    std::printf("%s: exit %.2f s after the signal\n", c.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());

    const std::string err = child.Stderr();
    EXPECT_NE(err.find(c.signal == SIGINT ? "interrupted: stopping the crawl"
                                          : "interrupted by SIGTERM: stopping the crawl"),
              std::string::npos)
        << c.name << ": " << err;
    // Only the home page was read: one row, one urllist line, and "stopped: 1 pages listed".
    EXPECT_EQ(Lines(err).back().rfind("stopped: 1 pages listed", 0), 0u) << c.name << ": " << err;
    EXPECT_EQ(Lines(ReadFile(out / "urllist.txt")).size(), 1u) << c.name;
    EXPECT_EQ(Lines(child.Stdout()).size(), 1u) << c.name;
    // The pages that were being read, and those never reached, are "not fetched: stopped".
    const std::vector<std::string> rows = Lines(ReadFile(report));
    // Header, home page and six stuck pages make eight lines. From index 2 on, each stuck page's
    // row names the home page as found_on and leaves bytes, ms and tries empty.
    ASSERT_EQ(rows.size(), 8u) << c.name;
    for (size_t i = 2; i < rows.size(); ++i) {
      EXPECT_NE(rows[i].find(",no,not fetched: stopped,http://" + address + "/,,,\r"),
                std::string::npos)
          << c.name << ": " << rows[i];
    }
    // report.broken.csv is named after the report path. Stopped pages are not broken links, so it
    // holds only the header.
    EXPECT_EQ(ReadFile(fs::path(dir_ / "report.broken.csv")), "address,status,linked_from\r\n")
        << c.name;
    fs::remove_all(out);
  }
}

TEST_F(HeadlessTest, SignalBeforeTheHomePageWasReadWritesNothing) {
  Response silent;
  silent.never_answer = true;
  struct Case {
    const char* name;
    const char* silent_target;
    std::vector<std::string> extra;
  } cases[] = {
      {"home page never answers", "/", {}},
      {"robots.txt never answers", "/robots.txt", {"--robots"}},
  };
  for (const Case& c : cases) {
    TestHttpServer server;
    server.Route("/", Page("Home", ""));
    // The silent target is either the home page or, with --robots, robots.txt, which is fetched
    // before it.
    server.Route(c.silent_target, silent);
    fs::path out = dir_ / "out";
    fs::create_directories(out);
    std::ofstream(out / "urllist.txt") << "good earlier list";
    std::vector<std::string> args{"--crawl", "www.clisite.localhost:" + std::to_string(server.port()),
                                  "--out", out.string(), "--report", (dir_ / "r.csv").string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Child child(args, dir_);
    // One request means the silent one is pending; 200 ms later the signal comes.
    ASSERT_TRUE(WaitForRequests(server, 1, 20s)) << c.name;
    std::this_thread::sleep_for(200ms);
    child.Signal(SIGINT);
    // With no home page read, the stop exits with 128 + SIGINT = 130 instead of 0, and nothing
    // earlier is replaced or written.
    EXPECT_EQ(child.Wait(5s), 130) << c.name << ": " << child.Stderr();
    EXPECT_EQ(Lines(child.Stderr()).back(),
              "tovren-sitemap: stopped before the home page was read; no file written")
        << c.name;
    EXPECT_EQ(ReadFile(out / "urllist.txt"), "good earlier list") << c.name;
    EXPECT_FALSE(fs::exists(out / "sitemap.xml")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "r.csv")) << c.name;
    EXPECT_EQ(child.Stdout(), "") << c.name;
    fs::remove_all(out);
  }
}

TEST_F(HeadlessTest, FailedWritesToStdoutExitWith1) {
  ServeSmallSite();
  struct Case {
    const char* name;
    Streams::Out out;
    const char* reason;
  } cases[] = {
      {"closed stdout", Streams::Out::kClosed, "Bad file descriptor"},
      {"full disk", Streams::Out::kFull, "No space left on device"},
      {"reader gone", Streams::Out::kBrokenPipe, "Broken pipe"},
  };
  for (const Case& c : cases) {
    fs::path out = dir_ / "out";
    // Streams{c.out} still sends stderr to its file, so the error message can be read.
    Child child({"--crawl", Address(), "--out", out.string()}, dir_, {}, Streams{c.out});
    EXPECT_EQ(child.Wait(), 1) << c.name;
    const std::string err = child.Stderr();
    // The message ends with the system's text for the write error, e.g. "Broken pipe" for EPIPE.
    EXPECT_NE(err.find(std::string("tovren-sitemap: cannot write the table to stdout: ") +
                       c.reason + "\n"),
              std::string::npos)
        << c.name << ": " << err;
    // The files are written all the same, and none of them took the table in.
    const std::string txt = ReadFile(out / "urllist.txt");
    EXPECT_EQ(Lines(txt).size(), 4u) << c.name;
    // "\tHome" appears only in the table's home row; finding it in a file would mean a write meant
    // for stdout went there.
    for (const char* name : {"urllist.txt", "sitemap.xml", "index.html"}) {
      EXPECT_EQ(ReadFile(out / name).find("\tHome"), std::string::npos) << c.name << " " << name;
    }
    fs::remove_all(out);

    // --help writes to stdout too and must fail the same way, with exit 1.
    Child help({"--help"}, dir_, {}, Streams{c.out});
    EXPECT_EQ(help.Wait(), 1) << c.name;
    EXPECT_NE(help.Stderr().find(std::string("cannot write to stdout: ") + c.reason),
              std::string::npos)
        << c.name << ": " << help.Stderr();
  }
}

// Whether `text` holds a control byte other than tab and line feed, or DEL.
bool HoldsControlBytes(const std::string& text) {
  // Bytes 0x80 and up are not counted, so UTF-8 text such as the replacement character passes.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t' && c != '\n') || b == 0x7F;
  });
}

TEST_F(HeadlessTest, ControlBytesFromPagesAndAddressesArePrintedAsReplacementCharacters) {
  // Page titles that would recolour the terminal, rename its window, fill the clipboard
  // (OSC 52) and ring its bell; and an address whose status text carries an escape.
  server_.Route("/", Page("Home\x1b[2J", Link("/red.html") + Link("/clip.html") +
                                             Link("/misc.html")));
  server_.Route("/red.html", Page("\x1b[31mRed\x1b[0m", ""));
  server_.Route("/clip.html", Page("Clip\x1b]52;c;cHduZWQ=\x07", ""));
  // The literal is split because a hex escape takes every following hex digit: "\x01B" would be
  // one escape.
  server_.Route("/misc.html", Page("A\x01" "B\x7f" "C\x08" "D\tE", ""));
  // U+FFFD, the replacement character, in UTF-8; each control byte of a title becomes one.
  const std::string R = "\xEF\xBF\xBD";
  // The tab in the misc title comes out as a space ("D\tE" → "D E"), since tabs separate the
  // table's fields.
  std::map<std::string, std::string> want = {
      {"/", "Home" + R + "[2J"},
      {"/red.html", R + "[31mRed" + R + "[0m"},
      {"/clip.html", "Clip" + R + "]52;c;cHduZWQ=" + R},
      {"/misc.html", "A" + R + "B" + R + "C" + R + "D E"},
  };
  Child child({"--crawl", Address(), "--write", "none"}, dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  const std::string table = child.Stdout();
  EXPECT_FALSE(HoldsControlBytes(table)) << table;
  for (const std::string& line : Lines(table)) {
    const std::vector<std::string> f = Fields(line);
    ASSERT_EQ(f.size(), 3u) << line;
    // The row's address minus Root() gives the path key, e.g. "/red.html".
    const std::string path = f[1].substr(Root().size());
    ASSERT_TRUE(want.count(path)) << line;
    EXPECT_EQ(f[2], want[path]) << path;
    // Erasing each matched path makes a repeated row fail the count check and leaves only unseen
    // paths for the final check.
    want.erase(path);
  }
  EXPECT_TRUE(want.empty());

  // The typed address goes into the status text "读取：…"; its page answers slowly, so that a
  // terminal sees the progress line with it.
  Response slow = Page("Slow home", "");
  // Two pieces 400 ms apart keep the home page in progress long enough for a terminal to show a
  // progress line.
  slow.pieces = {slow.body.substr(0, 10), slow.body.substr(10)};
  slow.piece_delay = 400ms;
  // The fallback answers every target, including the path that carries control bytes.
  server_.SetFallback([slow](const testing::CapturedRequest&) { return slow; });
  const std::string hostile = Address() + "/x\x1b]0;owned\x07";
  // Runs once with stderr to a file and once to a pseudo-terminal. Both times the typed address
  // must appear in the status text with its control bytes replaced.
  for (bool terminal : {false, true}) {
    Child run({"--crawl", hostile, "--write", "none"}, dir_, {},
              Streams{Streams::Out::kFile, terminal});
    ASSERT_EQ(run.Wait(), 0) << terminal;
    std::string err = terminal ? run.Terminal() : run.Stderr();
    EXPECT_NE(err.find("读取：" + Address() + "/x" + R + "]0;owned" + R), std::string::npos)
        << terminal << ": " << err;
    if (terminal) {
      // The progress line's own "clear the line" sequence is the only escape left.
      for (size_t at; (at = err.find("\x1b[K")) != std::string::npos;) err.erase(at, 3);
      for (size_t at; (at = err.find('\r')) != std::string::npos;) err.erase(at, 1);
      // With its own sequences removed, the progress line must still show its "pages listed"
      // count.
      EXPECT_NE(err.find("pages listed"), std::string::npos) << "a progress line was drawn";
    }
    EXPECT_FALSE(HoldsControlBytes(err)) << terminal << ": " << err;
    EXPECT_FALSE(HoldsControlBytes(run.Stdout())) << terminal;
  }
}

// The rows of a report file, each split into its fields (no field of these tests is quoted
// unless `quoted` says so).
std::map<std::string, std::vector<std::string>> ReportRows(const std::string& csv,
                                                           const std::string& root) {
  // Skips the header line, drops each line's '\r' and splits on every comma. Each row is keyed by
  // its address minus `root`, so the home page's key is "/", and a later row with the same key
  // replaces an earlier one.
  std::map<std::string, std::vector<std::string>> rows;
  std::vector<std::string> lines = Lines(csv);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
      size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rows[fields[0].substr(root.size())] = fields;
  }
  return rows;
}

// An address longer than 2,048 bytes is neither fetched nor followed, so it never reaches the
// table or the files; the report says why.
TEST_F(HeadlessTest, AddressesTooLongAreNeitherFetchedNorListed) {
  // 2,100 'a's after the path make a target that, with Root() in front, is well past 2,048 bytes.
  const std::string long_target = "/long.html?q=" + std::string(2100, 'a');
  server_.Route("/", Page("Home", Link("/a.html") + Link(long_target)));
  server_.Route("/a.html", Page("Page A", ""));
  server_.Route(long_target, Page("Long one", ""));
  fs::path out = dir_ / "out";
  const fs::path report = dir_ / "crawl.csv";
  Child child({"--crawl", Address(), "--out", out.string(), "--report", report.string()}, dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  // Two rows: the home page and /a.html.
  EXPECT_EQ(Lines(child.Stdout()).size(), 2u) << child.Stdout();
  for (const auto& request : server_.Requests()) {
    // Every requested target fits the 2,048-byte limit once Root() is put in front.
    EXPECT_LE(request.target.size(), 2048u - Root().size());
  }
  EXPECT_EQ(ReadFile(out / "urllist.txt").find(long_target), std::string::npos);
  // The summary has no "left out of the XML files" note, since the long address never got that
  // far.
  EXPECT_EQ(Lines(child.Stderr()).back().find("left out of the XML files"), std::string::npos);
  auto rows = ReportRows(ReadFile(report), Root());
  ASSERT_TRUE(rows.count(long_target));
  const std::vector<std::string>& f = rows[long_target];
  ASSERT_EQ(f.size(), 10u);
  EXPECT_EQ(f[1], "");  // no status: never asked for
  EXPECT_EQ(f[4], "no");
  EXPECT_EQ(f[5], "address too long");
  EXPECT_EQ(f[6], Root() + "/");
  EXPECT_EQ(f[7], "");
}

TEST_F(HeadlessTest, ReportGivesEveryAddressItsStatusAndReasonAndListsBrokenLinks) {
  const std::string kNotFoundTitle = "无法找到该页";  // a page without a charset is read as UTF-8
  // Home links nine addresses in this order; the report's order array mirrors it, with nf.html
  // (found on ok.html) last.
  server_.Route("/", Page("Home", Link("/ok.html") + Link("/missing.html") + Link("/err.html") +
                                      Link("/t404.html") + Link("/t400.html") +
                                      Link("/short.html") + Link("/off.html") +
                                      Link("/reset.html") + Link("/quote.html")));
  // ok.html links a new page and missing.html twice, once in other letters.
  server_.Route("/ok.html", Page("Fine page", Link("/nf.html") + Link("/missing.html") +
                                                  Link("/MISSING.html")));
  Response missing = Page("Missing", "");
  missing.status = 404;
  server_.Route("/missing.html", missing);
  Response error = Page("Broken", "");
  error.status = 500;
  server_.Route("/err.html", error);
  server_.Route("/t404.html", Page("Error 404 here", ""));
  server_.Route("/t400.html", Page("Code 400 page", ""));
  server_.Route("/short.html", Page("ab", ""));
  Response off;
  off.status = 302;
  // A redirect to another host, which is not followed.
  off.headers = {{"Location", "http://elsewhere.localhost:1/x.html"}};
  server_.Route("/off.html", off);
  Response reset;
  reset.reset = true;
  server_.Route("/reset.html", reset);
  // A title with a comma, quotes and a leading '='.
  server_.Route("/quote.html", Page("=cmd,\"x\"", ""));
  server_.Route("/nf.html", Page(kNotFoundTitle, ""));

  fs::path out = dir_ / "out";
  const fs::path report = dir_ / "reports" / "crawl.csv";
  Child child({"--crawl", Address(), "--out", out.string(), "--report", report.string()}, dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();

  const std::string csv = ReadFile(report);
  // The report starts with a CRLF header naming ten columns.
  ASSERT_EQ(csv.rfind("address,status,final_address,title,listed,reason,found_on,bytes,ms,tries\r\n", 0),
            0u)
      << csv;
  // One line per address, in the order the crawl recorded them: the home page, its links in
  // page order, then what the visits recorded.
  const std::vector<std::string> lines = Lines(csv);
  const char* order[] = {"/", "/ok.html", "/missing.html", "/err.html", "/t404.html",
                         "/t400.html", "/short.html", "/off.html", "/reset.html",
                         "/quote.html", "/nf.html"};
  // The header plus one line per address; the MISSING.html link adds no line of its own.
  ASSERT_EQ(lines.size(), std::size(order) + 1) << csv;
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(lines[i + 1].rfind(Root() + order[i] + ",", 0), 0u) << lines[i + 1];
  }

  const std::string home = Root() + "/";
  const std::string ok = Root() + "/ok.html";
  // Expected byte count of a page as Page builds it; size_of("ab", "") is the length of the whole
  // HTML text around "ab".
  auto size_of = [](const std::string& title, const std::string& body) {
    return std::to_string(Page(title, body).body.size());
  };
  struct Want {
    const char* path;
    const char* status;
    std::string final_address;
    std::string title;
    const char* listed;
    std::string reason;
    std::string found_on;
    std::string bytes;  // "-": not checked
  } wants[] = {
      {"/", "200", "", "Home", "yes", "", "", "-"},
      {"/ok.html", "200", "", "Finepage", "yes", "", home, "-"},
      {"/missing.html", "404", "", "Missing", "no", "http 404", home, size_of("Missing", "")},
      {"/err.html", "500", "", "Broken", "no", "http 500", home, size_of("Broken", "")},
      {"/t404.html", "200", "", "Error404here", "no", "title 404", home, "-"},
      {"/t400.html", "200", "", "Code400page", "no", "title 400", home, "-"},
      {"/short.html", "200", "", "ab", "no", "title short", home, size_of("ab", "")},
      {"/off.html", "302", "http://elsewhere.localhost:1/x.html", "", "no", "redirect off-site",
       home, "0"},
      {"/reset.html", "", "", "", "no", "no response", home, "0"},
      {"/nf.html", "200", "", "无法找到该页", "no", "title 无法找到该页", ok, "-"},
  };
  // quote.html is not in `wants`: its quoted title holds a comma, which ReportRows would split, so
  // it is checked as raw text below.
  auto rows = ReportRows(csv, Root());
  for (const Want& w : wants) {
    ASSERT_TRUE(rows.count(w.path)) << w.path;
    const std::vector<std::string>& f = rows[w.path];
    ASSERT_EQ(f.size(), 10u) << w.path;
    EXPECT_EQ(f[1], w.status) << w.path;
    EXPECT_EQ(f[2], w.final_address) << w.path;
    EXPECT_EQ(f[3], w.title) << w.path;
    EXPECT_EQ(f[4], w.listed) << w.path;
    EXPECT_EQ(f[5], w.reason) << w.path;
    EXPECT_EQ(f[6], w.found_on) << w.path;
    if (w.bytes != "-") {
      EXPECT_EQ(f[7], w.bytes) << w.path;
    }
    // The ms column is filled even for a fetch that got no response.
    EXPECT_FALSE(f[8].empty()) << w.path << ": the fetch time";
  }
  // A title with a comma and quotes is quoted, and one that a spreadsheet would run as a
  // formula is defused.
  EXPECT_NE(csv.find(Root() + "/quote.html,200,,\"'=cmd,\"\"x\"\"\",yes,," + home + ","),
            std::string::npos)
      << csv;

  // Each broken link with every page that links to it, in recorded order; a link in other
  // letters ("/MISSING.html") is the same address for the crawl.
  EXPECT_EQ(ReadFile(dir_ / "reports" / "crawl.broken.csv"),
            "address,status,linked_from\r\n" +
                Root() + "/missing.html,404," + home + "\r\n" +
                Root() + "/missing.html,404," + ok + "\r\n" +
                Root() + "/err.html,500," + home + "\r\n" +
                Root() + "/reset.html,," + home + "\r\n");

  const std::string summary = Lines(child.Stderr()).back();
  // Three listed (home, ok.html, quote.html) and eight left out, each reason counted once; the
  // four broken-link rows cover three broken addresses.
  EXPECT_NE(summary.find("; report: 3 listed, 8 not listed (http 404: 1, http 500: 1, title 404: 1, "
                         "title 400: 1, title short: 1, title 无法找到该页: 1, redirect off-site: 1, "
                         "no response: 1), 3 broken links"),
            std::string::npos)
      << summary;
  // stdout holds the three listed pages.
  EXPECT_EQ(Lines(child.Stdout()).size(), 3u);
}

// A page whose response broke off is no page: it is not listed, its links are not read, and
// the report says "cut short". A broken link is reported as found on the page whose body held
// it (after that page's redirect), and a zero byte in a body ends neither its links nor its
// title. A body that is not HTML gives no links.
TEST_F(HeadlessTest, CutShortPagesRedirectedLinkersZeroBytesAndNonHtmlBodies) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  server_.Route("/", Page("Home", Link("/cut.html") + Link("/moved.html") +
                                      Link("/nul.html") + Link("/notes.txt")));
  Response cut;
  // The header promises 5000 bytes but the body stops after the link, so the page is cut short.
  cut.raw = head + "Content-Length: 5000\r\n\r\n<html><head><title>Cut page</title>" +
            Link("/only-in-cut.html");
  server_.Route("/cut.html", cut);
  Response moved;
  moved.status = 301;
  moved.headers = {{"Location", "/target/index.html"}};
  server_.Route("/moved.html", moved);
  // "../gone.html" resolves against /target/index.html to /gone.html, so the broken link is
  // charged to the redirect's target.
  server_.Route("/target/index.html", Page("Target page", Link("../gone.html")));
  Response gone = Page("Gone", "");
  gone.status = 404;
  server_.Route("/gone.html", gone);
  Response nul;
  nul.headers = {{"Content-Type", "text/html"}};
  // '\0' is appended as a char because inside a string literal it would end the C string there.
  nul.body = std::string("<html>") + '\0' + "<head><title>Zero byte page</title></head>" +
             '\0' + "<body>" + Link("/after-nul.html") + "</body></html>";
  server_.Route("/nul.html", nul);
  server_.Route("/after-nul.html", Page("After the zero byte", ""));
  server_.Route("/notes.txt", TextFile("see <a href=\"/from-text.html\">x</a>"));
  server_.Route("/only-in-cut.html", Page("Only in cut", ""));
  server_.Route("/from-text.html", Page("From text", ""));

  const fs::path report = dir_ / "crawl.csv";
  Child child({"--crawl", Address(), "--all", "--write", "none", "--report", report.string()},
              dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  // The set of targets the server saw, however often each was asked for.
  std::set<std::string> asked;
  for (const auto& request : server_.Requests()) asked.insert(request.target);
  EXPECT_FALSE(asked.count("/only-in-cut.html")) << "links of a page cut short are not read";
  EXPECT_FALSE(asked.count("/from-text.html")) << "a text file holds no links";
  EXPECT_TRUE(asked.count("/after-nul.html"));

  std::set<std::string> listed;
  // Drops the row number and joins address and title with a space for the set lookup.
  for (const std::string& line : Lines(child.Stdout())) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string rest = line.substr(tab + 1);
    std::replace(rest.begin(), rest.end(), '\t', ' ');
    listed.insert(rest);
  }
  EXPECT_TRUE(listed.count(Root() + "/nul.html Zerobytepage")) << child.Stdout();
  EXPECT_TRUE(listed.count(Root() + "/after-nul.html Afterthezerobyte")) << child.Stdout();
  EXPECT_FALSE(listed.count(Root() + "/cut.html Cutpage")) << child.Stdout();

  auto rows = ReportRows(ReadFile(report), Root());
  ASSERT_TRUE(rows.count("/cut.html"));
  EXPECT_EQ(rows["/cut.html"][5], "cut short");
  // The cut page counts as broken with its 200 status; gone.html is charged to /target/index.html,
  // not /moved.html.
  EXPECT_EQ(ReadFile(dir_ / "crawl.broken.csv"),
            "address,status,linked_from\r\n" + Root() + "/cut.html,200," + Root() + "/\r\n" +
                Root() + "/gone.html,404," + Root() + "/target/index.html\r\n");
}

// A site typed as an IPv6 literal is crawled like any other, and is that host and port
// alone.
// A --state file the program cannot use stops it before anything is fetched (exit 2), and the
// file is left exactly as it was.
TEST_F(HeadlessTest, StateFileThatCannotBeUsedExitsWith2AndIsLeftUntouched) {
  ServeSmallSite();
  const fs::path other_site = dir_ / "other.sqlite";
  // A store made for another site's address: a real store, but not this site's.
  ASSERT_TRUE(CrawlStore::Open(other_site, "http://other.localhost").store);
  const fs::path text = dir_ / "notes.txt";
  std::ofstream(text) << "not a store\n";
  const fs::path busy = dir_ / "busy.sqlite";
  // `held` stays open until the test ends, so each child finds this file in use.
  StoreOpening held = CrawlStore::Open(busy, Root());  // this process holds it
  ASSERT_TRUE(held.store) << held.message;
  struct Case {
    fs::path file;
    const char* message;
  } cases[] = {
      {other_site, "the crawl store of another site"},
      {text, "not a crawl store of this program"},
      {busy, "in use by another crawl"},
      {dir_ / "no" / "such" / "folder" / "s.sqlite", "cannot be opened"},
  };
  for (const Case& c : cases) {
    // The file's bytes before the run are compared after it; for the path in a missing folder both
    // reads give "".
    const std::string before = ReadFile(c.file);
    Child child({"--crawl", Address(), "--state", c.file.string(), "--out", (dir_ / "out").string()},
                dir_);
    EXPECT_EQ(child.Wait(), 2) << c.message;
    EXPECT_NE(child.Stderr().find(c.message), std::string::npos) << child.Stderr();
    EXPECT_NE(child.Stderr().find(c.file.string()), std::string::npos) << child.Stderr();
    EXPECT_EQ(child.Stdout(), "");
    EXPECT_EQ(ReadFile(c.file), before) << c.message;
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(fs::exists(dir_ / "out" / "sitemap.xml"));
}

// With --state the report tells what changed since the last finished crawl, and so does the
// summary line; --resume with nothing unfinished just crawls.
TEST_F(HeadlessTest, StateGivesTheReportAChangeColumn) {
  ServeSmallSite();
  const fs::path state = dir_ / "site.sqlite";
  // Runs one full crawl with --state and a report named after `name`. Returns the report text and
  // the last stderr line, which is the summary.
  auto crawl = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args{"--crawl",  Address(),  "--all", "--state", state.string(),
                                  "--report", (dir_ / (name + ".csv")).string(),
                                  "--write",  "none"};
    args.insert(args.end(), extra.begin(), extra.end());
    Child child(args, dir_);
    EXPECT_EQ(child.Wait(), 0) << child.Stderr();
    return std::make_pair(ReadFile(dir_ / (name + ".csv")), Lines(child.Stderr()).back());
  };
  auto [first, first_summary] = crawl("first", {});
  // With --state the header gains an eleventh column, change.
  EXPECT_EQ(first.substr(0, first.find("\r\n")),
            "address,status,final_address,title,listed,reason,found_on,bytes,ms,tries,change");
  EXPECT_NE(first.find(Root() + "/deeper.html,200,,Deeperpage,yes,,"), std::string::npos);
  EXPECT_NE(first_summary.find("; no earlier finished crawl: 5 new"), std::string::npos)
      << first_summary;

  // deep.html and deeper.html lose their only path from home, and b.html gets a new title.
  server_.Route("/a.html", Page("Page A", Link("/b.html")));  // deep.html no longer linked
  server_.Route("/b.html", Page("Page B again", Link("/a.html")));
  auto [second, second_summary] = crawl("second", {"--resume"});
  // An init-capture, because C++17 cannot capture a structured binding by name. Searching for
  // "\r\n" + address + "," finds only the row that starts with the address, never one where it is
  // the found_on field. Returns the row without its CRLF, or "" when absent.
  auto line_of = [&second = second](const std::string& address) {
    const size_t at = second.find("\r\n" + address + ",");
    return at == std::string::npos ? std::string()
                                   : second.substr(at + 2, second.find("\r\n", at + 2) - at - 2);
  };
  // change is the last column, after the final comma.
  EXPECT_EQ(line_of(Root() + "/").substr(line_of(Root() + "/").rfind(',') + 1), "unchanged");
  EXPECT_EQ(line_of(Root() + "/a.html").substr(line_of(Root() + "/a.html").rfind(',') + 1),
            "changed");
  // A page from the earlier crawl that is no longer reached gets a row with only listed "no",
  // reason "not linked" and change "gone".
  EXPECT_EQ(line_of(Root() + "/deep.html"), Root() + "/deep.html,,,,no,not linked,,,,,gone");
  EXPECT_EQ(line_of(Root() + "/deeper.html"), Root() + "/deeper.html,,,,no,not linked,,,,,gone");
  EXPECT_NE(second_summary.find(": 0 new, 2 changed, 2 gone"), std::string::npos)
      << second_summary;
  EXPECT_NE(second_summary.find("report: 3 listed, 1 not listed"), std::string::npos)
      << second_summary;
}

TEST_F(HeadlessTest, Ipv6LiteralSiteIsCrawled) {
  // A second server on IPv6 loopback; its BaseUrl is what the program is given.
  TestHttpServer v6(/*tls=*/false, /*ipv6=*/true);
  const std::string root = v6.BaseUrl();
  v6.Route("/", Page("Home", Link("/a.html") + Link("b.html") +
                              Link("http://127.0.0.1:" + std::to_string(v6.port()) + "/c.html")));
  v6.Route("/a.html", Page("Page A", Link("/deep.html")));
  v6.Route("/b.html", Page("Page B", ""));
  v6.Route("/deep.html", Page("Deep page", ""));
  Child child({"--crawl", root, "--all", "--write", "none"}, dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  std::set<std::string> links;
  for (const std::string& line : Lines(child.Stdout())) {
    const size_t tab = line.find('\t');
    links.insert(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  EXPECT_EQ(links, (std::set<std::string>{root + "/", root + "/a.html", root + "/b.html",
                                          root + "/deep.html"}))
      << child.Stdout();
  // The fixture's own server got no request.
  EXPECT_TRUE(server_.Requests().empty());
}

// With --noindex a home page that asks not to be indexed is not listed, and the report says
// why; its links are still read.
TEST_F(HeadlessTest, NoindexHomePageIsNotListedButItsLinksAreRead) {
  // The home page's meta robots tag asks for noindex.
  server_.Route("/", Page("Home", "<meta name=\"robots\" content=\"noindex\">" +
                                      Link("/a.html")));
  server_.Route("/a.html", Page("Page A", ""));
  const fs::path report = dir_ / "crawl.csv";
  Child child({"--crawl", Address(), "--noindex", "--write", "none", "--report",
               report.string()},
              dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  const std::vector<std::string> lines = Lines(child.Stdout());
  ASSERT_EQ(lines.size(), 1u) << child.Stdout();
  // The single row is /a.html, reached through the unlisted home page.
  EXPECT_NE(lines[0].find(Root() + "/a.html\tPageA"), std::string::npos) << lines[0];
  auto rows = ReportRows(ReadFile(report), Root());
  ASSERT_TRUE(rows.count("/"));
  EXPECT_EQ(rows["/"][4], "no");
  EXPECT_EQ(rows["/"][5], "noindex");
}

TEST_F(HeadlessTest, NoReportNoRobotsNoNoindexUnlessAskedFor) {
  // A robots.txt that disallows everything and a noindex header; each counts only when asked for.
  server_.Route("/robots.txt", TextFile("User-agent: *\nDisallow: /\n"));
  Response noindex = Page("Hidden page", "");
  noindex.headers.push_back({"X-Robots-Tag", "noindex"});
  server_.Route("/", Page("Home", Link("/hidden.html")));
  server_.Route("/hidden.html", noindex);
  Child child({"--crawl", Address(), "--write", "none"}, dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  EXPECT_EQ(Lines(child.Stdout()).size(), 2u) << "both pages are listed";
  for (const auto& request : server_.Requests()) EXPECT_NE(request.target, "/robots.txt");
  EXPECT_EQ(Lines(child.Stderr()).back().find("report:"), std::string::npos);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  // Only the child's two stream files are in the test folder: no report or output file appeared
  // there.
  EXPECT_EQ(files, (std::vector<std::string>{"stderr", "stdout"}));
}

TEST_F(HeadlessTest, RobotsAndNoindexLeavePagesOutAndTheReportSaysWhy) {
  // A group for Tovren: its rules alone apply, so /private/ (closed to "*") stays open.
  server_.Route("/robots.txt", TextFile("User-agent: *\n"
                                        "Disallow: /private/\n"
                                        "\n"
                                        "User-agent: Tovren\n"
                                        "Disallow: /secret\n"
                                        "Allow: /secret/open.html\n"));
  // Home links pages under each rule: closed for "*", closed for Tovren, reopened by Allow, a
  // redirect into the closed part, and two noindex pages.
  server_.Route("/", Page("Home", Link("/private/p.html") + Link("/secret.html") +
                                      Link("/secret/open.html") + Link("/jump.html") +
                                      Link("/meta.html") + Link("/header.html")));
  server_.Route("/private/p.html", Page("Private page", ""));
  server_.Route("/secret.html", Page("Secret page", ""));
  server_.Route("/secret/open.html", Page("Open secret", ""));
  Response jump;
  jump.status = 301;
  // The redirect target /secret2.html falls under the Tovren group's "Disallow: /secret", so the
  // redirect is not followed.
  jump.headers = {{"Location", Root() + "/secret2.html"}};
  server_.Route("/jump.html", jump);
  server_.Route("/secret2.html", Page("Second secret", ""));
  // The tag's names and values are in capitals, and "NOINDEX, follow" still lets its links be
  // read.
  server_.Route("/meta.html",
                Page("Meta page", "<META CONTENT=\"NOINDEX, follow\" NAME=\"Robots\">" +
                                      Link("/behind.html")));
  server_.Route("/behind.html", Page("Behind the meta page", ""));
  Response header = Page("Header page", "");
  header.headers.push_back({"X-Robots-Tag", "noindex"});
  server_.Route("/header.html", header);

  fs::path out = dir_ / "out";
  const fs::path report = dir_ / "report.csv";
  Child child({"--crawl", Address(), "--robots", "--noindex", "--out", out.string(), "--report",
               report.string()},
              dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();

  std::set<std::string> listed;
  for (const std::string& line : Lines(child.Stdout())) listed.insert(Fields(line)[1]);
  // Listed: home, the page under /private/ (closed only for "*"), the allowed page under /secret,
  // and the page behind meta.html.
  EXPECT_EQ(listed, Urls({"/", "/private/p.html", "/secret/open.html", "/behind.html"}));
  std::set<std::string> in_txt;
  for (const std::string& line : Lines(ReadFile(out / "urllist.txt"))) in_txt.insert(line);
  for (const char* gone : {"/secret.html", "/secret2.html", "/meta.html", "/header.html"}) {
    // urllist lines keep their '\r', so the lookup appends one.
    EXPECT_EQ(in_txt.count(Root() + gone + "\r"), 0u) << gone;
    EXPECT_EQ(ReadFile(out / "sitemap.xml").find(Root() + gone), std::string::npos) << gone;
  }
  EXPECT_EQ(in_txt.count(Root() + "/behind.html\r"), 1u);

  // robots.txt is read once; what it disallows is never requested, redirect targets included.
  int robots_reads = 0;
  for (const auto& request : server_.Requests()) {
    robots_reads += request.target == "/robots.txt";
    EXPECT_NE(request.target, "/secret.html");
    EXPECT_NE(request.target, "/secret2.html");
  }
  EXPECT_EQ(robots_reads, 1);

  auto rows = ReportRows(ReadFile(report), Root());
  struct Want {
    const char* path;
    const char* status;
    const char* listed;
    const char* reason;
  } wants[] = {
      {"/secret.html", "", "no", "robots"},
      {"/jump.html", "301", "no", "robots"},
      {"/meta.html", "200", "no", "noindex"},
      {"/header.html", "200", "no", "noindex"},
      {"/behind.html", "200", "yes", ""},
      {"/private/p.html", "200", "yes", ""},
  };
  for (const Want& w : wants) {
    ASSERT_TRUE(rows.count(w.path)) << w.path;
    EXPECT_EQ(rows[w.path][1], w.status) << w.path;
    EXPECT_EQ(rows[w.path][4], w.listed) << w.path;
    EXPECT_EQ(rows[w.path][5], w.reason) << w.path;
  }
  // The redirect's final address is its disallowed target.
  EXPECT_EQ(rows["/jump.html"][2], Root() + "/secret2.html");
  EXPECT_NE(Lines(child.Stderr()).back().find("report: 4 listed, 4 not listed (robots: 2, noindex: 2)"),
            std::string::npos)
      << child.Stderr();
}

TEST_F(HeadlessTest, RobotsTxtThatCannotBeReadFollowsTheRfc) {
  Response missing;
  missing.status = 404;
  Response forbidden;
  forbidden.status = 403;
  Response failing;
  failing.status = 503;
  Response reset;
  reset.reset = true;
  Response moved;
  moved.status = 301;
  moved.headers = {{"Location", "http://other.localhost:1/robots.txt"}};
  // The header promises 400 bytes but fewer follow.
  Response cut;
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 400\r\n\r\n"
            "User-agent: *\nDisallow: /private/\n";
  struct Case {
    const char* name;
    Response robots;
    int want_exit;
    const char* reason;  // in the exit-3 line
  } cases[] = {
      {"404: no rules", missing, 0, ""},
      {"403: no rules", forbidden, 0, ""},
      {"redirect off the site: no rules", moved, 0, ""},
      {"503: all disallowed", failing, 3, "disallowed by robots.txt: robots.txt could not be read "
                                          "(HTTP 503): the whole host is off limits"},
      {"no answer: all disallowed", reset, 3, "disallowed by robots.txt: robots.txt could not be "
                                              "read ("},
      {"cut short: all disallowed", cut, 3, "disallowed by robots.txt: robots.txt could not be "
                                           "read to its end ("},
  };
  // A robots.txt that is missing, forbidden or redirected off the site gives no rules, and both
  // pages are listed. A server error, no answer or a cut body puts the whole host off limits, so
  // the home page cannot be read and the run exits 3 having asked only for robots.txt.
  for (const Case& c : cases) {
    server_.Route("/robots.txt", c.robots);
    server_.Route("/", Page("Home", Link("/a.html")));
    server_.Route("/a.html", Page("Page A", ""));
    server_.ClearRequests();
    Child child({"--crawl", Address(), "--robots", "--write", "none"}, dir_);
    EXPECT_EQ(child.Wait(), c.want_exit) << c.name << ": " << child.Stderr();
    if (c.want_exit == 0) {
      EXPECT_EQ(Lines(child.Stdout()).size(), 2u) << c.name;
    } else {
      EXPECT_NE(child.Stderr().find("cannot read the home page " + Root() + "/: " + c.reason),
                std::string::npos)
          << c.name << ": " << child.Stderr();
      for (const auto& request : server_.Requests()) {
        EXPECT_EQ(request.target, "/robots.txt") << c.name;
      }
    }
  }
}

// The links and their texts of an HTML sitemap page, as libxml2's HTML parser reads the page
// in GBK: each character reference is the character it stands for.
std::map<std::string, std::string> HtmlSitemapItems(const std::string& page) {
  // Parses the page as GBK with network access off and messages silenced, then walks the tree
  // depth-first with an explicit stack. Each <a> with an href maps that href to its whole text
  // content. A failed parse gives an empty map, and a later link with the same href replaces an
  // earlier one.
  std::map<std::string, std::string> items;
  htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), "index.html", "GBK",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc == nullptr) return items;
  std::vector<xmlNodePtr> stack{xmlDocGetRootElement(doc)};
  while (!stack.empty()) {
    xmlNodePtr node = stack.back();
    stack.pop_back();
    for (xmlNodePtr child = node == nullptr ? nullptr : node->children; child; child = child->next) {
      stack.push_back(child);
    }
    if (node == nullptr || node->type != XML_ELEMENT_NODE ||
        std::string(reinterpret_cast<const char*>(node->name)) != "a") {
      continue;
    }
    xmlChar* href = xmlGetProp(node, reinterpret_cast<const xmlChar*>("href"));
    xmlChar* text = xmlNodeGetContent(node);
    if (href != nullptr && text != nullptr) {
      items[reinterpret_cast<const char*>(href)] = reinterpret_cast<const char*>(text);
    }
    // Both libxml2 strings are freed whether or not the pair was stored.
    xmlFree(href);
    xmlFree(text);
  }
  xmlFreeDoc(doc);
  return items;
}

// A title of characters GBK has and lacks, on the home page, a second-level page and a page a
// link visit reads, in both modes: the table on stdout and the report (UTF-8) keep every
// character, and the HTML sitemap (GBK with references) gives each back to an HTML parser.
TEST_F(HeadlessTest, EveryCharacterOfATitleReachesStdoutTheReportAndTheHtmlSitemap) {
  // The title mixes Chinese, Korean, an accented letter and an emoji; `stripped` is the same title
  // without spaces.
  const std::string title = "中文 한국어 é 😀 末";
  const std::string stripped = "中文한국어é😀末";
  auto utf8_page = [](const std::string& head, const std::string& body) {
    Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = "<html><head>" + head + "</head><body>" + body + "</body></html>";
    return r;
  };
  const std::string t = "<title>" + title + "</title>";
  server_.Route("/", utf8_page(t, Link("/a.html")));
  server_.Route("/a.html", utf8_page(t, Link("/b.html") + Link("/c.html") + Link("/t.txt")));
  server_.Route("/b.html", utf8_page(t, ""));
  // c.html names /b.html as its canonical address.
  server_.Route("/c.html", utf8_page("<title>Canon page</title><link rel=\"canonical\" href=\"/b.html\">", ""));
  server_.Route("/t.txt", TextFile("plain"));

  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> listed;           // path: title
    std::map<std::string, std::string> reasons;          // path: report reason
  } cases[] = {
      {"default", {},
       {{"/", title}, {"/a.html", stripped}, {"/b.html", stripped}, {"/c.html", "Canonpage"}},
       {{"/t.txt", "title short"}}},
      {"complete", {"--complete"},
       {{"/", title}, {"/a.html", title}, {"/b.html", title}},
       {{"/c.html", "canonical"}, {"/t.txt", "not html"}}},
  };
  // In the default mode the home title keeps its spaces and the others lose them; c.html is listed
  // under its own title, and t.txt is left out as "title short". --complete keeps every title
  // whole and leaves c.html out as "canonical" and t.txt as "not html".
  for (const Case& c : cases) {
    const fs::path out = dir_ / c.name;
    const fs::path report = dir_ / (std::string(c.name) + ".csv");
    std::vector<std::string> args{"--crawl", Address(), "--out", out.string(), "--report", report.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Child child(args, dir_);
    ASSERT_EQ(child.Wait(), 0) << c.name << ": " << child.Stderr();

    std::map<std::string, std::string> want;
    for (const auto& [path, page_title] : c.listed) want[Root() + path] = page_title;
    std::map<std::string, std::string> table;
    for (const std::string& line : Lines(child.Stdout())) {
      const std::vector<std::string> f = Fields(line);
      ASSERT_EQ(f.size(), 3u) << c.name << ": " << line;
      table[f[1]] = f[2];
    }
    EXPECT_EQ(table, want) << c.name;

    // Each listed link's text, as the HTML parser gives it back from the GBK file, must equal the
    // title in the table.
    std::map<std::string, std::string> items = HtmlSitemapItems(ReadFile(out / "index.html"));
    for (const auto& [link, page_title] : want) {
      EXPECT_EQ(items[link], page_title) << c.name << ": " << link;
    }
    // The HTML sitemap holds no replacement character, so no character of a title was lost on the
    // way.
    EXPECT_EQ(ReadFile(out / "index.html").find("\xEF\xBF\xBD"), std::string::npos);

    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : Lines(ReadFile(report))) {
      std::vector<std::string> fields;
      // Drops the final '\r' and splits on commas; rows are keyed by full address, the header
      // included.
      std::istringstream in(line.substr(0, line.size() - 1));
      for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
      if (fields.size() >= 6) rows[fields[0]] = fields;
    }
    for (const auto& [link, page_title] : want) {
      ASSERT_EQ(rows.count(link), 1u) << c.name << ": " << link;
      EXPECT_EQ(rows[link][3], page_title) << c.name << ": " << link;
      EXPECT_EQ(rows[link][4], "yes") << c.name << ": " << link;
    }
    for (const auto& [path, reason] : c.reasons) {
      ASSERT_EQ(rows.count(Root() + path), 1u) << c.name << ": " << path;
      EXPECT_EQ(rows[Root() + path][4], "no") << c.name << ": " << path;
      EXPECT_EQ(rows[Root() + path][5], reason) << c.name << ": " << path;
    }
  }
}

// ---- Traps, limits, retries and a polite pace

// Every page links the next two numbers of a query that never ends.
Response QueryTrapPage(const std::string& target) {
  // n is read after "n=": "/list?n=5" links n=6 and n=7, and a target without it, such as "/",
  // counts as 0. Every page thus leads to new addresses without end.
  const size_t at = target.find("n=");
  const long n = at == std::string::npos ? 0 : std::stol(target.substr(at + 2));
  Response r;
  r.headers = {{"Content-Type", "text/html"}};
  r.body = "<html><head><title>List page " + std::to_string(n) + "</title></head><body>" +
           "<a href=\"/list?n=" + std::to_string(n + 1) + "\">x</a><a href=\"/list?n=" +
           std::to_string(n + 2) + "\">y</a></body></html>";
  return r;
}

TEST_F(HeadlessTest, DeepLinkTrapEndsWithinTheAddressLimitWithoutOptions) {
  // Every request gets a page linking the relative "deep/", so each page's address is one "deep/"
  // longer than its parent's: /, /deep/, /deep/deep/ and so on. At 5 bytes a level, a root near 35
  // bytes reaches 2,048 bytes after about 400 levels, hence more than 300 arrivals.
  testing::ScriptedAnswers script(server_, [](const std::string&, int) {
    return Page("Calendar", Link("deep/"));
  });
  Child child({"--crawl", Address(), "--all", "--write", "txt", "--out", (dir_ / "out").string()},
              dir_);
  ASSERT_EQ(child.Wait(120s), 0) << child.Stderr();
  const std::vector<testing::ScriptedAnswers::Arrival> log = script.Log();
  ASSERT_GT(log.size(), 300u);
  // Every fetched address fits the limit; a failure shows only the target's first 30 bytes.
  for (const auto& a : log) EXPECT_LE((Root() + a.target).size(), 2048u) << a.target.substr(0, 30);
  // Each arrival is one listed row: no fetched page was left out.
  EXPECT_EQ(Lines(child.Stdout()).size(), log.size());
  // The run ends with "done:", not "stopped:": the address limit ends the trap without a limit
  // being reported.
  EXPECT_EQ(Lines(child.Stderr()).back().rfind("done: ", 0), 0u) << child.Stderr();
}

TEST_F(HeadlessTest, EndlessQueryTrapStopsAtThePageLimitAndWritesWhatItRead) {
  testing::ScriptedAnswers script(server_, [](const std::string& target, int) {
    return QueryTrapPage(target);
  });
  const fs::path out = dir_ / "out";
  const fs::path report = dir_ / "crawl.csv";
  Child child({"--crawl", Address(), "--all", "--max-pages", "300", "--out", out.string(),
               "--report", report.string()},
              dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  // With --max-pages 300, exactly 300 requests reach the server.
  EXPECT_EQ(script.Log().size(), 300u);
  const std::string last = Lines(child.Stderr()).back();
  EXPECT_EQ(last.rfind("stopped: page limit 300 reached; 300 pages listed, ", 0), 0u) << last;
  // urllist.txt, sitemap.xml, sitemap_index.xml and index.html: four files by default.
  EXPECT_NE(last.find("wrote 4 files"), std::string::npos) << last;
  EXPECT_EQ(Lines(child.Stdout()).size(), 300u);
  EXPECT_EQ(Lines(ReadFile(out / "urllist.txt")).size(), 300u);
  // The addresses found but not read are in the report, never fetched.
  auto rows = ReportRows(ReadFile(report), Root());
  // The report also holds addresses that were found but never fetched; removing those marked "not
  // fetched: stopped" leaves the 300 fetched.
  EXPECT_GT(rows.size(), 300u);
  int stopped = 0;
  for (const auto& [path, f] : rows) stopped += f[5] == "not fetched: stopped" ? 1 : 0;
  EXPECT_EQ(rows.size() - stopped, 300u);
}

TEST_F(HeadlessTest, MemoryLimitStopsAnEndlessCrawl) {
  testing::ScriptedAnswers script(server_, [](const std::string& target, int) {
    return QueryTrapPage(target);
  });
  // The endless query trap again, ended by the memory limit instead of a page limit.
  Child child({"--crawl", Address(), "--all", "--max-memory", "1M", "--write", "txt", "--out",
               (dir_ / "out").string()},
              dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  const std::string last = Lines(child.Stderr()).back();
  EXPECT_EQ(last.rfind("stopped: memory limit reached; ", 0), 0u) << last;
  // More than 100 pages are read before the limit is reached.
  EXPECT_GT(Lines(child.Stdout()).size(), 100u);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "urllist.txt"));
}

TEST_F(HeadlessTest, MaxDepthLeavesOutDeeperPagesWithTheReasonTooDeep) {
  server_.Route("/", Page("Home", Link("/d1.html")));
  server_.Route("/d1.html", Page("Depth one", Link("/d2.html")));
  server_.Route("/d2.html", Page("Depth two", Link("/d3.html")));
  server_.Route("/d3.html", Page("Depth three", ""));
  const fs::path report = dir_ / "crawl.csv";
  // With --max-depth 1, only home (depth 0) and /d1.html (depth 1) are read and listed. /d2.html,
  // found on d1, is reported "too deep" but never asked for, and /d3.html, linked only from d2, is
  // never known.
  Child child({"--crawl", Address(), "--all", "--max-depth", "1", "--write", "none", "--report",
               report.string()},
              dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  EXPECT_EQ(Lines(child.Stdout()).size(), 2u);
  for (const auto& request : server_.Requests()) EXPECT_NE(request.target, "/d2.html");
  EXPECT_EQ(Lines(child.Stderr()).back().rfind("done: ", 0), 0u) << "no limit stopped it";
  auto rows = ReportRows(ReadFile(report), Root());
  ASSERT_TRUE(rows.count("/d2.html"));
  EXPECT_EQ(rows["/d2.html"][5], "too deep");
  EXPECT_EQ(rows["/d2.html"][6], Root() + "/d1.html");
  EXPECT_FALSE(rows.count("/d3.html")) << "a page not read has no links";
}

// A page that answers 503 once, one that answers 429 with Retry-After: 1 once, one that
// fails three times and one that is gone: only the last answer counts.
TEST_F(HeadlessTest, HiccupsAreTriedAgainAndTheReportCountsTheTries) {
  // `before` counts this target's earlier requests, so 0 marks the first answer. once and busy
  // fail only their first request, down fails every time, and gone answers 404 every time.
  testing::ScriptedAnswers script(server_, [](const std::string& target, int before) {
    Response busy = Page("Busy", "");
    if (target == "/") {
      return Page("Home", Link("/once.html") + Link("/busy.html") + Link("/down.html") +
                              Link("/gone.html"));
    }
    if (target == "/once.html" && before == 0) {
      busy.status = 503;
      return busy;
    }
    if (target == "/busy.html" && before == 0) {
      busy.status = 429;
      busy.headers.push_back({"Retry-After", "1"});
      return busy;
    }
    if (target == "/down.html") {
      busy.status = 503;
      return busy;
    }
    if (target == "/gone.html") {
      busy.status = 404;
      return busy;
    }
    return Page("Page " + target, "");
  });
  const fs::path report = dir_ / "crawl.csv";
  Child child({"--crawl", Address(), "--write", "none", "--report", report.string()}, dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  EXPECT_EQ(Lines(child.Stdout()).size(), 3u) << "home, once and busy";
  // The 429's "Retry-After: 1" holds the second request back at least a second, even though the
  // tests' retry wait is 1 ms.
  EXPECT_GE(script.FirstGap("/busy.html"), 1000ms) << "Retry-After: 1";
  // down.html is asked three times, the most tries; gone.html's 404 is not tried again.
  EXPECT_EQ(script.Asked("/down.html"), 3);
  EXPECT_EQ(script.Asked("/gone.html"), 1);
  struct Want {
    const char* path;
    const char* status;
    const char* listed;
    const char* reason;
    const char* tries;
  } wants[] = {
      {"/once.html", "200", "yes", "", "2"},
      {"/busy.html", "200", "yes", "", "2"},
      {"/down.html", "503", "no", "http 503", "3"},
      {"/gone.html", "404", "no", "http 404", "1"},
  };
  auto rows = ReportRows(ReadFile(report), Root());
  for (const Want& w : wants) {
    ASSERT_TRUE(rows.count(w.path)) << w.path;
    const std::vector<std::string>& f = rows[w.path];
    ASSERT_EQ(f.size(), 10u) << w.path;
    EXPECT_EQ(f[1], w.status) << w.path;
    EXPECT_EQ(f[4], w.listed) << w.path;
    EXPECT_EQ(f[5], w.reason) << w.path;
    // The tries column counts the requests made for the address.
    EXPECT_EQ(f[9], w.tries) << w.path;
  }
  EXPECT_NE(ReadFile(dir_ / "crawl.broken.csv").find(Root() + "/down.html,503,"), std::string::npos);
  const std::string last = Lines(child.Stderr()).back();
  // A 429 also slows the whole crawl, and the summary reports it.
  EXPECT_NE(last.find("; slowed down after HTTP 429: 250 ms between requests"), std::string::npos)
      << last;
}

// The real waits, without the tests' short ones: a second before the second try.
TEST_F(HeadlessTest, TheSecondTryComesASecondLater) {
  testing::ScriptedAnswers script(server_, [](const std::string& target, int before) {
    if (target == "/") return Page("Home", Link("/a.html"));
    Response r = Page("Page A", "");
    if (before == 0) r.status = 502;
    return r;
  });
  // An empty TOVREN_TEST_RETRY_WAIT_MS still starts with the name, so Child adds no 1 ms default.
  Child child({"--crawl", Address(), "--write", "none"}, dir_, {"TOVREN_TEST_RETRY_WAIT_MS="});
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  EXPECT_EQ(Lines(child.Stdout()).size(), 2u);
  // With the real wait, one to four seconds pass between the first request and the second.
  EXPECT_GE(script.FirstGap("/a.html"), 1000ms);
  EXPECT_LT(script.FirstGap("/a.html"), 4000ms);
}

// The home page is tried again too: exit status 3 comes only after its last try.
TEST_F(HeadlessTest, HomePageIsTriedAgainBeforeItCountsAsUnreadable) {
  // With two failures the third request succeeds: exit 0 and one row. With three, every try fails:
  // exit 3 and no rows. Both runs make three requests for "/".
  for (const int failures : {2, 3}) {
    testing::ScriptedAnswers script(server_, [failures](const std::string&, int before) {
      Response r = Page("Home", "");
      if (before < failures) r.status = 503;
      return r;
    });
    Child child({"--crawl", Address(), "--write", "none"}, dir_);
    EXPECT_EQ(child.Wait(), failures < 3 ? 0 : 3) << failures << ": " << child.Stderr();
    EXPECT_EQ(script.Asked("/"), 3) << failures;
    EXPECT_EQ(Lines(child.Stdout()).size(), failures < 3 ? 1u : 0u) << failures;
  }
}

// A signal during a long Retry-After wait ends it at once: the crawl of a second-level page
// stops and writes what it has; a home page that was never read writes nothing.
TEST_F(HeadlessTest, SignalDuringARetryAfterWaitEndsItAtOnce) {
  // In the second pass `waiting` is "/". A 503 with "Retry-After: 30" keeps the crawl waiting half
  // a minute unless the signal ends the wait.
  for (const bool home : {false, true}) {
    const std::string waiting = home ? "/" : "/wait.html";
    testing::ScriptedAnswers script(server_, [&waiting](const std::string& target, int) {
      Response r = Page("Page", Link("/wait.html"));
      if (target == waiting) {
        r.status = 503;
        r.headers.push_back({"Retry-After", "30"});
      }
      return r;
    });
    Child child({"--crawl", Address(), "--write", "txt", "--out", (dir_ / "out").string()}, dir_);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (script.Asked(waiting) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(300ms);  // inside the wait now
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    // The stop must come within a second of the signal, with no second request. The exit is 0 when
    // the waiting page was a second-level one, and 130 when it was the home page, never read.
    EXPECT_EQ(child.Wait(5s), home ? 130 : 0) << waiting << ": " << child.Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s) << waiting;
    EXPECT_EQ(script.Asked(waiting), 1) << waiting;
  }
}

TEST_F(HeadlessTest, DelayKeepsTheStartsOfRequestsApart) {
  std::string links;
  // Home and 19 pages, each page linking all 19.
  for (int i = 1; i <= 19; ++i) links += Link("/p" + std::to_string(i) + ".html");
  testing::ScriptedAnswers script(server_, [&links](const std::string& target, int) {
    return Page(target == "/" ? "Home" : "Page " + target, links);
  });
  Child child({"--crawl", Address(), "--all", "--delay", "200", "--write", "none"}, dir_);
  ASSERT_EQ(child.Wait(), 0) << child.Stderr();
  // 20 requests: home and the 19 pages, each asked for once.
  EXPECT_EQ(script.Log().size(), 20u);
  // The server sees when a request arrives, not when it started: on a busy machine the
  // scheduler may hold one arrival back by some milliseconds. A tenth of the gap is allowed
  // for that (without the delay the requests come within a millisecond of one another).
  EXPECT_GE(script.ShortestGap(), 180ms);
}

// With --robots, the site's Crawl-delay counts when it is larger than --delay; without it,
// robots.txt is not read and nothing waits.
TEST_F(HeadlessTest, CrawlDelayOfRobotsTxtSpacesTheRequests) {
  struct Case {
    std::vector<std::string> options;
    std::chrono::milliseconds least;
    std::chrono::milliseconds most;
  } cases[] = {
      {{"--robots"}, 270ms, 5000ms},  // a tenth allowed, as above
      {{"--robots", "--delay", "100"}, 270ms, 5000ms},
      {{"--robots", "--delay", "500"}, 450ms, 5000ms},
      {{}, 0ms, 250ms},
  };
  // Crawl-delay 0.3 is 300 ms, and 270 ms allows a tenth less. The robots delay outweighs --delay
  // 100, while --delay 500 outweighs it (450 ms with the tenth). Without --robots nothing waits,
  // and the four requests fit in 250 ms.
  for (const Case& c : cases) {
    testing::ScriptedAnswers script(server_, [](const std::string& target, int) {
      if (target == "/robots.txt") return TextFile("User-agent: *\nCrawl-delay: 0.3\n");
      return Page("Page " + target, Link("/a.html") + Link("/b.html") + Link("/c.html"));
    });
    std::vector<std::string> args = {"--crawl", Address(), "--all", "--write", "none"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child child(args, dir_);
    ASSERT_EQ(child.Wait(), 0) << child.Stderr();
    // Four rows: home, a, b and c.
    EXPECT_EQ(Lines(child.Stdout()).size(), 4u);
    const auto log = script.Log();
    // With --robots the first request is robots.txt, before the home page.
    EXPECT_EQ(log.front().target, c.options.empty() ? "/" : "/robots.txt");
    EXPECT_GE(script.ShortestGap(), c.least) << c.options.size();
    // The upper bound applies to the span from the first request to the last.
    EXPECT_LE(log.back().at - log.front().at, c.most) << c.options.size();
  }
}

}  // namespace
}  // namespace tovren
