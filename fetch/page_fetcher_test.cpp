// FetchPage against a real HTTP(S) server on 127.0.0.1: the request on the wire, POST,
// redirects, cookies across threads, the inactivity limit, failures, aborts, TLS and the
// body size cap.
#include "fetch/page_fetcher.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_http_server.h"

namespace tovren {
namespace {

using testing::CapturedRequest;
using testing::Response;
using testing::TestHttpServer;
using std::chrono::milliseconds;

// The outcome of one call of Fetch: the body, the value left in the Completed flag, the raw header
// block and the wall time in seconds. Fetch overwrites completed on every call, so its -1 start is
// never what a test sees.
struct Fetched {
  Bytes body;
  int completed = -1;
  Text headers;
  double seconds = 0;
};

// The FetchPage arguments the tests vary. User name and password are not among them, so Fetch
// always passes them empty.
struct FetchArgs {
  Text method;
  Text proxy;
  Text extra_headers;
  Text post_data;
  int timeout_seconds = 0;
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<int>* completed = nullptr;  // defaults to a local flag starting at 0
  std::string ca_file;  // trusted certificates for https; empty: the system's
};

// Runs one fetch and times it. Without a certificate file it calls FetchPage itself. With one, it
// fills a FetchRequest with the same arguments and calls FetchUrl, because FetchPage takes no
// certificate file. Either way the header block and the Completed outcome come back in the same
// fields, so a test's checks do not depend on which path ran.
Fetched Fetch(const Text& url, const FetchArgs& a = {}) {
  Fetched r;
  // A fetch whose caller passes no flag still gets one, starting at 0. A non-zero value on entry
  // would abort the fetch before anything is sent.
  std::atomic<int> local{0};
  std::atomic<int>* completed = a.completed != nullptr ? a.completed : &local;
  r.headers = "left over";  // must be replaced, also by an empty block
  const auto start = std::chrono::steady_clock::now();
  if (a.ca_file.empty()) {
    r.body = FetchPage(url, a.method, a.proxy, {}, {}, a.extra_headers, a.post_data,
                       a.timeout_seconds, &r.headers, completed, a.cancel);
  } else {
    // FetchPage's request with a trusted-certificate file: the same fetch, through FetchUrl.
    FetchRequest q;
    q.url = url;
    q.method = a.method;
    q.proxy = a.proxy;
    q.extra_headers = a.extra_headers;
    q.post_data = a.post_data;
    q.timeout_seconds = a.timeout_seconds;
    q.completed = completed;
    q.cancel = a.cancel;
    q.ca_file = a.ca_file;
    // Only the body and the header block are taken from the result. The Completed outcome is read
    // from the flag the request pointed at, below, as in the FetchPage branch.
    FetchResult result = FetchUrl(q);
    r.body = std::move(result.body);
    r.headers = std::move(result.headers);
  }
  // Measured on the steady clock, so the time bounds the tests check are not disturbed by changes
  // to the wall clock. The span covers the whole call.
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read after the call has returned, when the fetch has stored its outcome there: 1 for a body
  // read to its end, 0 otherwise.
  r.completed = completed->load();
  return r;
}

// A plain response with the given body. The status defaults to 200, and the other fields keep
// Response's defaults.
Response Body(std::string body, int status = 200) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The header lines of a captured request (without the request line), in order.
std::vector<std::string> HeaderLinesOf(const CapturedRequest& req) {
  // Splits the header block at each CRLF. A last line without CRLF is kept, and a blank line
  // inside the block becomes an empty entry. An empty block gives no lines at all.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < req.headers.size()) {
    size_t end = req.headers.find("\r\n", pos);
    if (end == std::string::npos) end = req.headers.size();
    lines.push_back(req.headers.substr(pos, end - pos));
    // Steps past the two CRLF bytes. After the last line, end is the block's size, so pos passes
    // the size and the loop ends.
    pos = end + 2;
  }
  return lines;
}

// Everything before the first CRLF of the raw request. With no CRLF, find returns npos and substr
// takes the whole string.
std::string RequestLine(const CapturedRequest& req) {
  return req.raw.substr(0, req.raw.find("\r\n"));
}

// Index of the first line that starts with `prefix` (letter case significant), or -1.
int LineIndex(const std::vector<std::string>& lines, const std::string& prefix) {
  // compare reads at most prefix.size() characters of the line, so a line shorter than the prefix
  // compares unequal. Only the first match counts.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The same search with letter case ignored, as HTTP header names are. The size check must come
// first, since this std::equal reads prefix.size() characters of the line without checking its
// end. Each char goes through unsigned char because std::tolower is undefined for negative values
// other than EOF, which bytes at or above 0x80 give where char is signed.
int LineIndexIgnoreCase(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), lines[i].begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A loopback port with nothing listening on it.
int ClosedLoopbackPort() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back. The
  // socket is closed without ever listening, so a connection to that port is refused rather than
  // left waiting.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A loopback listener that never accepts, with its queue filled by connections of its own:
// the kernel drops further connection attempts, so a client hangs while connecting.
class FullListener {
 public:
  // Asks for the smallest listen queue, and the filler connections take the room there is. The
  // sleep gives their handshakes time to land before a test connects.
  FullListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int& fd : fillers_) {
      // Non-blocking, so connect returns at once even when the queue is already full. A blocking
      // connect would hang here the way the test's client is meant to.
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    std::this_thread::sleep_for(milliseconds(100));  // let the queue fill
  }
  ~FullListener() {
    // The queue stays full until the fillers are closed together with the listener.
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  // The connections that fill the queue; -1 until the constructor opens them.
  int fillers_[3] = {-1, -1, -1};
};

// Checks the exact request line and header set of a plain GET. The Host line comes out
// lower-cased, while Referer repeats the address with its capitals. Accept, Referer and
// Accept-Language keep their order.
TEST(FetchPageTest, RequestOnTheWireLineByLine) {
  TestHttpServer server;
  server.Route("/A/b?x=1", Body("<html>ok</html>"));
  // Host written partly in capitals; "localhost" is resolved by the client to loopback.
  const std::string url = "http://LocalHost:" + std::to_string(server.port()) + "/A/b?x=1";
  Fetched r = Fetch(url);
  EXPECT_EQ(r.body, "<html>ok</html>");
  EXPECT_EQ(r.completed, 1);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(RequestLine(reqs[0]), "GET /A/b?x=1 HTTP/1.1");
  EXPECT_EQ(reqs[0].body, "");
  std::vector<std::string> lines = HeaderLinesOf(reqs[0]);
  const std::string want[] = {
      "Host: localhost:" + std::to_string(server.port()),
      std::string("User-Agent: ") + kAgentText,
      "Accept: */*",
      "Referer: " + url,  // exactly as given, not lower-cased
      "Accept-Language: zh-cn",
  };
  // Each wanted line must appear exactly as written, letter case included.
  for (const std::string& w : want) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << "missing line: " << w;
  }
  // Our three lines in this order.
  EXPECT_LT(LineIndex(lines, "Accept: "), LineIndex(lines, "Referer: "));
  EXPECT_LT(LineIndex(lines, "Referer: "), LineIndex(lines, "Accept-Language: "));
  // Nothing else but possibly cookies of earlier fetches to this host.
  for (const std::string& line : lines) {
    // Cookie lines are let through because the cookie store is process-wide. Cookies that other
    // tests in the same run set for this host may be sent too.
    bool expected = std::find(std::begin(want), std::end(want), line) != std::end(want) ||
                    line.compare(0, 8, "Cookie: ") == 0;
    EXPECT_TRUE(expected) << "unexpected line: " << line;
  }
  // Neither a compression offer nor an Expect line is sent, in any letter case.
  EXPECT_EQ(LineIndexIgnoreCase(lines, "Accept-Encoding"), -1);
  EXPECT_EQ(LineIndexIgnoreCase(lines, "Expect"), -1);
}

// The fallback echoes the request target, so each case sees exactly what went on the wire. An
// address without a path asks for /, and one without a scheme is still fetched over http. A space
// becomes %20, and bytes at or above 0x80 are percent-encoded in the path but left as they are in
// the query. Dot segments are sent unchanged.
TEST(FetchPageTest, AddressWithoutTargetOrWithSpacesOrGbkBytes) {
  TestHttpServer server;
  server.SetFallback([](const CapturedRequest& req) { return Body("target " + req.target); });
  const std::string base = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    std::string target;
  } cases[] = {
      {"http://" + base, "/"},
      {base + "/no-scheme", "/no-scheme"},
      {"http://" + base + "/a b", "/a%20b"},
      // GBK bytes: percent-encoded in the path, as written in the query.
      {"http://" + base + "/\xD6\xD0\xCE\xC4.html?q=\xB5\xDA b", "/%D6%D0%CE%C4.html?q=\xB5\xDA%20b"},
      {"http://" + base + "/a/../b/./c", "/a/../b/./c"},
  };
  for (const Case& c : cases) {
    // Cleared per case, so the checks of one case see only that case's request.
    server.ClearRequests();
    Fetched r = Fetch(c.url);
    EXPECT_EQ(r.body, "target " + c.target) << c.url;
    EXPECT_EQ(r.completed, 1) << c.url;
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.url;
    EXPECT_EQ(RequestLine(reqs[0]), "GET " + c.target + " HTTP/1.1") << c.url;
  }
}

// The want lists show the rule. Extra lines go first, then the defaults Accept, Referer and
// Accept-Language in that order, minus any whose name the extra lines already use. An extra
// Accept-Language goes to the front and leaves Accept and Referer behind it. REFERER in capitals
// still suppresses the default Referer.
TEST(FetchPageTest, ExtraHeadersComeFirstAndSuppressDefaults) {
  TestHttpServer server;
  server.Route("/", Body("x"));
  const std::string url = server.BaseUrl() + "/";
  struct Case {
    const char* extra;
    std::vector<std::string> want;  // the lines after Host and User-Agent, in order
  } cases[] = {
      {"accept: text/html\r\n",
       {"accept: text/html", "Referer: " + url, "Accept-Language: zh-cn"}},
      {"X-One: 1\r\nAccept-Language: en\r\n",
       {"X-One: 1", "Accept-Language: en", "Accept: */*", "Referer: " + url}},
      {"REFERER: elsewhere\r\n",
       {"REFERER: elsewhere", "Accept: */*", "Accept-Language: zh-cn"}},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    FetchArgs a;
    a.extra_headers = c.extra;
    Fetched r = Fetch(url, a);
    EXPECT_EQ(r.completed, 1) << c.extra;
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.extra;
    std::vector<std::string> lines = HeaderLinesOf(reqs[0]);
    // Removes Host, User-Agent and any Cookie lines, leaving the lines whose order the case fixes.
    // rfind with position 0 is a starts-with test.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) {
                                 return l.rfind("Host: ", 0) == 0 ||
                                        l.rfind("User-Agent: ", 0) == 0 ||
                                        l.rfind("Cookie: ", 0) == 0;
                               }),
                lines.end());
    EXPECT_EQ(lines, c.want) << c.extra;
  }
}

// The method is matched in any case, so post and POST both send POST. Empty data sends no body and
// no Content-Type or Content-Length. A GET written as Get ignores the data entirely.
TEST(FetchPageTest, PostSendsDataWithTypeAndLengthOrNothingWhenEmpty) {
  TestHttpServer server;
  server.SetFallback([](const CapturedRequest& req) { return Body("got [" + req.body + "]"); });
  struct Case {
    const char* method;
    const char* data;
    const char* want_body;
    bool want_type_and_length;
  } cases[] = {
      {"post", "a=1&b=2", "got [a=1&b=2]", true},
      {"POST", "", "got []", false},
      {"Get", "ignored", "got []", false},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    FetchArgs a;
    a.method = c.method;
    a.post_data = c.data;
    Fetched r = Fetch(server.BaseUrl() + "/form", a);
    EXPECT_EQ(r.body, c.want_body) << c.method;
    EXPECT_EQ(r.completed, 1) << c.method;
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.method;
    // Only the Get case is a GET; the other two are POST in different letter case.
    const bool post = std::string(c.method) != "Get";
    EXPECT_EQ(RequestLine(reqs[0]), std::string(post ? "POST" : "GET") + " /form HTTP/1.1");
    std::vector<std::string> lines = HeaderLinesOf(reqs[0]);
    const int type = LineIndexIgnoreCase(lines, "Content-Type:");
    const int length = LineIndexIgnoreCase(lines, "Content-Length:");
    if (c.want_type_and_length) {
      ASSERT_NE(type, -1) << c.method;
      ASSERT_NE(length, -1) << c.method;
      EXPECT_EQ(lines[type], "Content-Type: application/x-www-form-urlencoded");
      // 7 is the size of a=1&b=2.
      EXPECT_EQ(lines[length], "Content-Length: 7");
      // The body's headers come after the default header lines.
      EXPECT_GT(length, LineIndex(lines, "Accept-Language: "));
    } else {
      EXPECT_EQ(type, -1) << c.method;
      EXPECT_EQ(length, -1) << c.method;
    }
    EXPECT_EQ(reqs[0].body, post ? c.data : "") << c.method;
    // With no Expect line, the body goes out with the headers instead of waiting for a 100
    // Continue.
    EXPECT_EQ(LineIndexIgnoreCase(lines, "Expect"), -1) << c.method;
  }
}

// Every case is refused before any connection is made. The cases are three methods that are
// neither GET nor POST, an empty address, two addresses with an empty host, and ports outside
// 1-65535. Each leaves an empty body and Completed 0, and the header block is emptied, replacing
// the helper's left-over text.
TEST(FetchPageTest, RequestsThatCannotBeMadeSendNothing) {
  TestHttpServer server;
  server.Route("/", Body("x"));
  const std::string base = server.BaseUrl();
  struct Case {
    std::string url;
    const char* method;
  } cases[] = {
      {base + "/", "HEAD"},
      {base + "/", "PUT"},
      {base + "/", "GETX"},
      {"", ""},
      {"http://", ""},
      {"http:///x", ""},
      // A port outside 1-65535 names no port: nothing falls back to port 80.
      {"http://127.0.0.1:0/", ""},
      {"http://127.0.0.1:65536/", ""},
      {"http://127.0.0.1:99999/", ""},
  };
  for (const Case& c : cases) {
    FetchArgs a;
    a.method = c.method;
    Fetched r = Fetch(c.url, a);
    EXPECT_EQ(r.body, "") << c.url << " " << c.method;
    EXPECT_EQ(r.completed, 0) << c.url << " " << c.method;
    EXPECT_EQ(r.headers, "") << c.url << " " << c.method;
  }
  // The method cases name this server's address, so an empty log shows they too sent nothing.
  EXPECT_TRUE(server.Requests().empty());
}

// Error statuses are answers like 200: the body comes back and Completed is 1. The header block
// starts with the status line and its reason phrase and carries a Content-Length equal to the body
// size. That is 22 for the 404 page and 0 for the empty 200. The block ends with the blank line.
TEST(FetchPageTest, ErrorPagesAreReturnedLikeAnyOther) {
  TestHttpServer server;
  struct Case {
    int status;
    const char* body;
    const char* status_line;
  } cases[] = {
      {404, "<title>missing</title>", "HTTP/1.1 404 Not Found\r\n"},
      {500, "<title>broken</title>", "HTTP/1.1 500 Internal Server Error\r\n"},
      {200, "", "HTTP/1.1 200 OK\r\n"},
  };
  for (const Case& c : cases) {
    const std::string target = "/s" + std::to_string(c.status);
    server.Route(target, Body(c.body, c.status));
    Fetched r = Fetch(server.BaseUrl() + target);
    EXPECT_EQ(r.body, c.body) << c.status;
    EXPECT_EQ(r.completed, 1) << c.status;
    EXPECT_EQ(r.headers.substr(0, std::string(c.status_line).size()), c.status_line);
    EXPECT_NE(r.headers.find("Content-Length: " + std::to_string(std::string(c.body).size()) +
                             "\r\n"),
              std::string::npos);
    // Guards the tail check. With fewer than four characters, size() - 4 would wrap and substr
    // would throw.
    ASSERT_GE(r.headers.size(), 4u);
    EXPECT_EQ(r.headers.substr(r.headers.size() - 4), "\r\n\r\n") << c.status;
  }
}

// Covers a relative Location, an absolute one on the same server, and one that crosses to the
// https server. The trusting arguments are passed in every case, so all three go through FetchUrl
// rather than FetchPage.
TEST(FetchPageTest, RedirectsAreFollowedToTheFinalBody) {
  TestHttpServer server;
  TestHttpServer tls_server(true);
  FetchArgs trusting;
  trusting.ca_file = tls_server.CaFile();
  server.Route("/final", Body("final page"));
  tls_server.Route("/secure-final", Body("secure final page"));
  struct Case {
    int status;
    std::string location;
    const char* want;
  } cases[] = {
      {301, "/final", "final page"},
      {302, server.BaseUrl() + "/final", "final page"},
      {302, tls_server.BaseUrl() + "/secure-final", "secure final page"},
  };
  for (const Case& c : cases) {
    Response redirect = Body("moved", c.status);
    redirect.headers = {{"Location", c.location}};
    // Each case points /from at its own redirect before fetching.
    server.Route("/from", redirect);
    Fetched r = Fetch(server.BaseUrl() + "/from", trusting);
    EXPECT_EQ(r.body, c.want) << c.status << " " << c.location;
    EXPECT_EQ(r.completed, 1) << c.location;
    // The header block is that of the final response only.
    EXPECT_EQ(r.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.headers;
    // No Location line appears: the redirect response's headers are not carried into the block.
    EXPECT_EQ(r.headers.find("Location:"), std::string::npos) << r.headers;
  }
}

// Each fetch runs on a fresh thread that is joined before the next begins. The cookies /check
// sends can therefore only come from the process-wide store.
TEST(FetchPageTest, CookiesSetByOneFetchAreSentByLaterFetchesOnOtherThreads) {
  TestHttpServer server;
  Response set = Body("set");
  set.headers = {{"Set-Cookie", "tvsess=abc; path=/"}, {"Set-Cookie", "tvother=xyz"}};
  server.Route("/set", set);
  Response del = Body("deleted");
  // Max-Age=0 tells the client to drop the cookie at once.
  del.headers = {{"Set-Cookie", "tvsess=; Max-Age=0; path=/"}};
  server.Route("/delete", del);
  server.SetFallback([](const CapturedRequest&) { return Body("page"); });

  auto fetch_on_new_thread = [](const std::string& url) {
    Fetched r;
    std::thread t([&] { r = Fetch(url); });
    t.join();
    return r;
  };
  // Returns the Cookie line of the first request for the target. It is empty when that request
  // sent none, and a marker text when the server never saw the target. The marker holds no cookie
  // name, so the counts below come out 0 for it.
  auto cookie_line = [&server](const std::string& target) {
    for (const CapturedRequest& req : server.Requests()) {
      if (req.target != target) continue;
      std::vector<std::string> lines = HeaderLinesOf(req);
      int i = LineIndex(lines, "Cookie: ");
      return i == -1 ? std::string() : lines[i];
    }
    return std::string("(no request)");
  };
  // Counts occurrences, restarting the search one character after each hit. A count of exactly 1
  // shows a cookie is sent once, not repeated.
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  };

  EXPECT_EQ(fetch_on_new_thread(server.BaseUrl() + "/set").body, "set");
  EXPECT_EQ(fetch_on_new_thread(server.BaseUrl() + "/check").body, "page");
  const std::string sent = cookie_line("/check");
  EXPECT_EQ(count(sent, "tvsess=abc"), 1u) << sent;
  EXPECT_EQ(count(sent, "tvother=xyz"), 1u) << sent;

  // A cookie the server deletes stays deleted: the cookie pass does not bring it back.
  EXPECT_EQ(fetch_on_new_thread(server.BaseUrl() + "/delete").body, "deleted");
  EXPECT_EQ(fetch_on_new_thread(server.BaseUrl() + "/check-after").body, "page");
  const std::string after = cookie_line("/check-after");
  // Counting the bare name also catches an emptied tvsess= left in the store.
  EXPECT_EQ(count(after, "tvsess"), 0u) << after;
  EXPECT_EQ(count(after, "tvother=xyz"), 1u) << after;
}

// A site that floods the jar keeps at most 50 cookies of its host, the newest ones; a cookie
// over 4,096 bytes is never kept; a redirect's cookies are kept like any other.
TEST(FetchPageTest, CookieJarIsBoundedPerHost) {
  TestHttpServer server;
  server.SetFallback([](const CapturedRequest& req) {
    Response r = Body("page");
    // Only targets beginning with /p set cookies. substr(2) takes what follows, so /p3 sets c3_0
    // to c3_24 and huge3.
    if (req.target.rfind("/p", 0) == 0) {
      for (int j = 0; j < 25; ++j) {
        r.headers.push_back({"Set-Cookie", "c" + req.target.substr(2) + "_" + std::to_string(j) +
                                               "=" + std::string(100, 'v') + "; path=/"});
      }
      r.headers.push_back({"Set-Cookie", "huge" + req.target.substr(2) + "=" +
                                             std::string(5000, 'h') + "; path=/"});
    }
    return r;
  });
  Response hop = Body("", 302);
  hop.headers = {{"Location", "/landing"}, {"Set-Cookie", "fromhop=1; path=/"}};
  server.Route("/hop", hop);
  // A host name of its own, so the per-host limit is not shared with cookies other tests set on
  // 127.0.0.1.
  const std::string base = "http://flood.localhost:" + std::to_string(server.port());
  for (int k = 0; k < 10; ++k) ASSERT_EQ(Fetch(base + "/p" + std::to_string(k)).body, "page");
  // /hop answers 302 to /landing, so fromhop is a cookie kept from a redirect response. /landing
  // comes from the fallback and sets none.
  ASSERT_EQ(Fetch(base + "/hop").body, "page");
  ASSERT_EQ(Fetch(base + "/check").body, "page");

  std::string sent;
  for (const CapturedRequest& req : server.Requests()) {
    if (req.target != "/check") continue;
    const std::vector<std::string> lines = HeaderLinesOf(req);
    const int i = LineIndex(lines, "Cookie: ");
    ASSERT_NE(i, -1);
    sent = lines[i];
  }
  std::set<std::string> names;
  // Skips the 8 characters of the Cookie: prefix and splits the rest at each semicolon-space,
  // keeping the name before the equals sign. min turns npos into the end for the last pair, and at
  // jumps past the two-character separator.
  for (size_t at = sent.find("Cookie: ") + 8; at < sent.size();) {
    const size_t end = std::min(sent.find("; ", at), sent.size());
    const std::string pair = sent.substr(at, end - at);
    names.insert(pair.substr(0, pair.find('=')));
    at = end + 2;
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_TRUE(names.count("fromhop"));
  EXPECT_FALSE(names.count("c8_0")) << "the oldest went first";
  EXPECT_TRUE(names.count("c8_1"));
  EXPECT_TRUE(names.count("c9_24"));
  for (const std::string& name : names) {
    EXPECT_NE(name.rfind("huge", 0), 0u) << name;
    EXPECT_FALSE(name.rfind("c7_", 0) == 0) << name;
  }
}

// A body whose whole transfer takes longer than the limit is still read whole. Each piece arrives
// before the limit since the previous one runs out.
TEST(FetchPageTest, SlowBodyWithinTheLimitIsReadToItsEnd) {
  TestHttpServer server;
  struct Case {
    const char* name;
    int timeout_seconds;
    std::vector<std::string> pieces;
    int delay_ms;
  } cases[] = {
      // Each piece within 1 s of the one before; about 2.8 s in all.
      {"1 s limit", 1, {"<html>", "one ", "two ", "three ", "four", "</html>"}, 700},
      // 0 stands for 10 s: a pause of 1.2 s is well within it.
      {"0 means 10 s", 0, {"first ", "second"}, 1200},
  };
  for (const Case& c : cases) {
    Response slow;
    slow.pieces = c.pieces;
    slow.piece_delay = milliseconds(c.delay_ms);
    // Routing /slow again for each case gives it that case's pieces and delay.
    server.Route("/slow", slow);
    FetchArgs a;
    a.timeout_seconds = c.timeout_seconds;
    Fetched r = Fetch(server.BaseUrl() + "/slow", a);
    std::string whole;
    for (const std::string& p : c.pieces) whole += p;
    EXPECT_EQ(r.body, whole) << c.name;
    EXPECT_EQ(r.completed, 1) << c.name;
  }
}

// /stall delivers the first 4 body bytes, then waits 5 s; /silent never answers. With a 1 s limit
// both end after about a second with what had arrived, Completed 0 and an empty header block. The
// header block is empty even where part of the body came.
TEST(FetchPageTest, SilenceLongerThanTheLimitEndsTheFetchWithWhatArrived) {
  TestHttpServer server;
  Response stall = Body("0123456789");
  stall.stall_after = 4;
  stall.stall_for = std::chrono::seconds(5);
  server.Route("/stall", stall);
  Response silent;
  silent.never_answer = true;
  server.Route("/silent", silent);
  struct Case {
    const char* target;
    int timeout_seconds;
    const char* want_body;
    double min_seconds;
    double max_seconds;
  } cases[] = {
      {"/stall", 1, "0123", 0.9, 2.5},
      {"/silent", 1, "", 0.9, 2.5},
      // A negative limit lies in the past: the first poll ends the wait.
      {"/silent", -1, "", 0.0, 1.0},
  };
  for (const Case& c : cases) {
    FetchArgs a;
    a.timeout_seconds = c.timeout_seconds;
    Fetched r = Fetch(server.BaseUrl() + c.target, a);
    EXPECT_EQ(r.body, c.want_body) << c.target << " " << c.timeout_seconds;
    EXPECT_EQ(r.completed, 0) << c.target << " " << c.timeout_seconds;
    EXPECT_EQ(r.headers, "") << c.target;
    // The bounds bracket the limit and lie well under the 5 s stall, so the limit ended the fetch,
    // not the server.
    EXPECT_GE(r.seconds, c.min_seconds) << c.target << " " << c.timeout_seconds;
    EXPECT_LE(r.seconds, c.max_seconds) << c.target << " " << c.timeout_seconds;
  }
}

// The connection attempt never completes, so no byte ever arrives. The inactivity limit covers
// connecting too and ends the fetch after about one second.
TEST(FetchPageTest, SilenceWhileConnectingEndsAtTheLimitToo) {
  FullListener listener;
  FetchArgs a;
  a.timeout_seconds = 1;
  Fetched r = Fetch("http://127.0.0.1:" + std::to_string(listener.port()) + "/", a);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.completed, 0);
  EXPECT_GE(r.seconds, 0.9);
  EXPECT_LE(r.seconds, 2.5) << "ended by the limit, not by the client's connect time-out";
}

// A refused connection and a reset count as a request without a response: Completed is 1, with an
// empty body and no header block. The 5 s limit against the 4 s bound shows the client reported
// the error at once.
TEST(FetchPageTest, RefusedOrResetConnectionGivesWhatArrivedAsCompleted) {
  TestHttpServer server;
  Response reset;
  reset.reset = true;
  server.Route("/reset", reset);
  struct Case {
    std::string url;
    const char* want_body;
    bool want_headers;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/", "", false},
      {server.BaseUrl() + "/reset", "", false},
  };
  for (const Case& c : cases) {
    FetchArgs a;
    a.timeout_seconds = 5;
    Fetched r = Fetch(c.url, a);
    EXPECT_EQ(r.body, c.want_body) << c.url;
    EXPECT_EQ(r.completed, 1) << c.url;
    EXPECT_EQ(r.headers.rfind("HTTP/1.1 200 OK\r\n", 0) == 0, c.want_headers) << c.url;
    EXPECT_LT(r.seconds, 4.0) << c.url << ": reported by the client, not by the limit";
  }
}

// The server tags each request with the connection it came on. The two /ok fetches and the /stall
// one share a kept-alive connection. After the abort, the rest of the stalled body is still due on
// that connection, so the next fetch must come on a new one.
TEST(FetchPageTest, ConnectionsAreReusedButNeverAfterAnAbort) {
  TestHttpServer server;
  server.Route("/ok", Body("ok"));
  Response stall = Body("0123456789");
  stall.stall_after = 4;
  stall.stall_for = std::chrono::seconds(5);
  server.Route("/stall", stall);
  FetchArgs quick;
  quick.timeout_seconds = 1;

  EXPECT_EQ(Fetch(server.BaseUrl() + "/ok").body, "ok");
  EXPECT_EQ(Fetch(server.BaseUrl() + "/ok").body, "ok");
  Fetched aborted = Fetch(server.BaseUrl() + "/stall", quick);
  EXPECT_EQ(aborted.completed, 0);
  Fetched after = Fetch(server.BaseUrl() + "/ok");
  EXPECT_EQ(after.body, "ok");
  EXPECT_EQ(after.completed, 1);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].connection, reqs[0].connection) << "kept alive between fetches";
  EXPECT_EQ(reqs[2].connection, reqs[0].connection);
  EXPECT_NE(reqs[3].connection, reqs[2].connection) << "the aborted connection is closed";
}

// Eight threads make ten fetches each, every fetch with its own target and cookie. wrong counts
// replies that were incomplete or came back for another target. The log must then hold 80
// requests, one per fetch.
TEST(FetchPageTest, ManyThreadsFetchAtOnce) {
  TestHttpServer server;
  server.SetFallback([](const CapturedRequest& req) {
    Response r = Body("page " + req.target);
    r.headers = {{"Set-Cookie", "tvmany" + req.target.substr(1) + "=1"}};
    return r;
  });
  constexpr int kThreads = 8;
  constexpr int kFetches = 10;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFetches; ++i) {
        const std::string target = "/t" + std::to_string(t) + "-" + std::to_string(i);
        Fetched r = Fetch(server.BaseUrl() + target);
        if (r.body != "page " + target || r.completed != 1) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.Requests().size(), static_cast<size_t>(kThreads * kFetches));
}

// A flag already at 1 aborts before anything is sent, and the flag is set to 0 as the outcome. In
// the loop, a second thread sets Completed or Cancel after 300 ms. The fetch would otherwise wait
// out the default 10 s, so it must end between 0.25 s and 3 s.
TEST(FetchPageTest, CompletedOrCancelAbortsTheFetch) {
  TestHttpServer server;
  Response silent;
  silent.never_answer = true;
  server.Route("/silent", silent);

  // Already set on entry: nothing is sent.
  {
    std::atomic<int> completed{1};
    FetchArgs a;
    a.completed = &completed;
    Fetched r = Fetch(server.BaseUrl() + "/silent", a);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.completed, 0);
    EXPECT_TRUE(server.Requests().empty());
  }
  // Set by another thread during a fetch that would otherwise wait 10 s.
  struct Case {
    const char* name;
    bool use_cancel;
  } cases[] = {{"Completed", false}, {"Cancel", true}};
  for (const Case& c : cases) {
    std::atomic<int> completed{0};
    std::atomic<bool> cancel{false};
    FetchArgs a;
    a.completed = &completed;
    a.cancel = &cancel;
    std::thread stopper([&] {
      std::this_thread::sleep_for(milliseconds(300));
      if (c.use_cancel) {
        cancel = true;
      } else {
        completed = 1;
      }
    });
    Fetched r = Fetch(server.BaseUrl() + "/silent", a);
    stopper.join();
    EXPECT_EQ(r.body, "") << c.name;
    EXPECT_EQ(r.completed, 0) << c.name;
    EXPECT_GE(r.seconds, 0.25) << c.name;
    EXPECT_LT(r.seconds, 3.0) << c.name;
  }
}

// The server's certificate is self-signed. Without its CA file the handshake fails before any HTTP
// request, so the server logs none. With the file the page arrives, and with another test server's
// CA file the handshake fails again.
TEST(FetchPageTest, HttpsIsVerifiedAgainstTheTrustedCertificates) {
  TestHttpServer tls_server(true);
  tls_server.Route("/s", Body("secret page"));
  const std::string url = tls_server.BaseUrl() + "/s";
  {
    // The self-signed certificate is not trusted: no response.
    Fetched r = Fetch(url);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.completed, 1) << "a failed handshake counts as a request without response";
    EXPECT_EQ(r.headers, "");
    EXPECT_TRUE(tls_server.Requests().empty());
  }
  {
    FetchArgs trusting;
    trusting.ca_file = tls_server.CaFile();
    Fetched r = Fetch(url, trusting);
    EXPECT_EQ(r.body, "secret page");
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    ASSERT_EQ(tls_server.Requests().size(), 1u);
    EXPECT_EQ(RequestLine(tls_server.Requests()[0]), "GET /s HTTP/1.1");
  }
  {
    // Another server's certificate does not vouch for this one.
    TestHttpServer other(true);
    FetchArgs trusting_other;
    trusting_other.ca_file = other.CaFile();
    tls_server.ClearRequests();
    Fetched r = Fetch(url, trusting_other);
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(tls_server.Requests().empty());
  }
}

// The proxy's address has spaces around it, which are stripped. The proxy receives the full
// address as its request target, as an HTTP proxy is sent it. The proxy sees one request in all,
// since only the first block uses it.
TEST(FetchPageTest, ProxyIsUsedForHttpWhenGiven) {
  TestHttpServer proxy;
  proxy.SetFallback([](const CapturedRequest& req) { return Body("via proxy " + req.target); });
  TestHttpServer direct;
  direct.Route("/d", Body("direct"));
  {
    FetchArgs a;
    a.proxy = " 127.0.0.1:" + std::to_string(proxy.port()) + " ";
    // The client hands the name to the proxy and never looks it up itself.
    Fetched r = Fetch("http://proxied.localhost/x", a);
    EXPECT_EQ(r.body, "via proxy http://proxied.localhost/x");
    EXPECT_EQ(r.completed, 1);
  }
  {
    FetchArgs a;
    a.proxy = "   ";  // only spaces: a direct connection
    Fetched r = Fetch(direct.BaseUrl() + "/d", a);
    EXPECT_EQ(r.body, "direct");
  }
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

// Every 4096th byte is set to a digit counting blocks modulo 10: byte 4096 is 1, and byte 40960 is
// 0 again. A cut body with bytes missing or repeated would then not equal the prefix of the same
// size.
TEST(FetchPageTest, BodyBeyondTheCapIsCut) {
  TestHttpServer server;
  std::string big(kMaxBodyBytes + 100000, 'a');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('0' + (i / 4096) % 10);
  server.Route("/big", Body(big));
  Fetched r = Fetch(server.BaseUrl() + "/big");
  EXPECT_EQ(r.completed, 0);
  ASSERT_EQ(r.body.size(), kMaxBodyBytes);
  EXPECT_TRUE(r.body == std::string_view(big).substr(0, kMaxBodyBytes));
}

// FetchUrl: the final status and address, the redirect policy and the reason a fetch failed.
TEST(FetchUrlTest, ReportsStatusFinalAddressAndError) {
  TestHttpServer server;
  server.Route("/ok", Body("fine"));
  server.Route("/gone", Body("<title>gone</title>", 410));
  Response hop = Body("moved", 302);
  hop.headers = {{"Location", "/ok"}};
  server.Route("/hop", hop);
  struct Case {
    std::string url;
    int status;
    std::string final_url;
    int redirects;
    bool completed;
    bool has_error;
  } cases[] = {
      {server.BaseUrl() + "/ok", 200, "", 0, true, false},
      {server.BaseUrl() + "/gone", 410, "", 0, true, false},
      {server.BaseUrl() + "/hop", 200, server.BaseUrl() + "/ok", 1, true, false},
      {"http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/", 0, "", 0, true, true},
  };
  for (const Case& c : cases) {
    FetchRequest q;
    q.url = c.url;
    const FetchResult r = FetchUrl(q);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.final_url, c.final_url) << c.url;
    EXPECT_EQ(r.redirects, c.redirects) << c.url;
    EXPECT_EQ(r.completed, c.completed) << c.url;
    EXPECT_EQ(!r.error.empty(), c.has_error) << c.url << ": " << r.error;
  }
}

// A response that began and broke off is no page: every way a body can end early is told
// apart from a whole one, and FetchPage's Completed says 0.
TEST(FetchUrlTest, ResponseCutShortIsNotComplete) {
  // Each case has the server send one raw response. The first four break off: 9 body bytes of a
  // promised 5000, the same ended by a reset, chunks without the final zero-size chunk, and a
  // chunk size that is not hexadecimal. The last three are whole, including a body with no length
  // that ends when the connection closes.
  TestHttpServer server;
  // The server closes the connection after each answer; "Connection: close" says so, so that
  // the next case never goes out on a connection the server is closing (a reset that would
  // belong to no case).
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string raw;
    bool reset;
    bool cut;
  } cases[] = {
      {"short of its Content-Length", head + "Content-Length: 5000\r\n\r\n<html>300", false, true},
      {"reset in mid-body", head + "Content-Length: 5000\r\n\r\n<html>300", true, true},
      {"no last chunk", chunked + "5\r\nhello\r\n", false, true},
      {"bad chunk size", chunked + "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n", false, true},
      {"whole chunked body", chunked + "5\r\nhello\r\n0\r\n\r\n", false, false},
      {"whole body, then closed", head + "Content-Length: 5\r\n\r\nhello", false, false},
      {"no length, ended by the close", head + "\r\nhello", false, false},
  };
  for (const Case& c : cases) {
    Response r;
    r.raw = c.raw;
    r.reset_after_raw = c.reset;
    // The case's index in the array, so each case gets a route of its own.
    const std::string target = "/case" + std::to_string(&c - cases);
    server.Route(target, r);
    FetchRequest q;
    q.url = server.BaseUrl() + target;
    q.timeout_seconds = 5;
    const FetchResult got = FetchUrl(q);
    EXPECT_EQ(got.cut_short, c.cut) << c.name << ": " << got.error;
    EXPECT_EQ(got.completed, !c.cut) << c.name;
    EXPECT_EQ(got.status, 200) << c.name;
    EXPECT_EQ(got.error.empty(), !c.cut) << c.name << ": " << got.error;
    if (!c.cut) {
      EXPECT_EQ(got.body, "hello") << c.name;
    }

    std::atomic<int> completed{0};
    Fetch(server.BaseUrl() + target);
    // The same response through FetchPage must leave Completed at 0 for exactly the cut cases.
    FetchPage(server.BaseUrl() + target, {}, {}, {}, {}, {}, {}, 5, nullptr, &completed);
    EXPECT_EQ(completed.load(), c.cut ? 0 : 1) << c.name;
  }
}

// The gate sees every request of a fetch, the first and each redirect hop, as libcurl
// reads it, and a refused one sends nothing.
TEST(FetchUrlTest, GateIsAskedForEveryHopBeforeItIsSent) {
  // The gate logs host, port and whether user info was read. It lets through only this site's port
  // without user info. A plain redirect chain is asked about twice, once per request.
  TestHttpServer site;
  TestHttpServer other;
  other.SetFallback([](const CapturedRequest&) { return Body("other"); });
  const std::string other_port = std::to_string(other.port());
  Response hop = Body("", 302);
  hop.headers = {{"Location", "/next"}};
  site.Route("/hop", hop);
  site.Route("/next", Body("next page"));
  // libcurl reads "site\\" as a user name: the host is the other server.
  Response sneaky = Body("", 301);
  sneaky.headers = {{"Location", "http://127.0.0.1:" + std::to_string(site.port()) +
                                     "\\@127.0.0.1:" + other_port + "/pwn"}};
  site.Route("/sneaky", sneaky);

  std::vector<std::string> asked;
  FetchRequest q;
  q.gate = [&](const ClientAddress& a) {
    asked.push_back(a.host + ":" + std::to_string(a.port) + (a.user_info ? " user" : ""));
    return a.port == site.port() && !a.user_info;
  };
  q.url = site.BaseUrl() + "/hop";
  FetchResult r = FetchUrl(q);
  EXPECT_EQ(r.body, "next page");
  const std::string here = "127.0.0.1:" + std::to_string(site.port());
  EXPECT_EQ(asked, (std::vector<std::string>{here, here}));

  asked.clear();
  q.url = site.BaseUrl() + "/sneaky";
  r = FetchUrl(q);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.refused_redirect.empty());
  // The second entry shows the gate judged the address libcurl would connect to, the other server
  // with user info, and refused that hop. The refused target is then recorded.
  EXPECT_EQ(asked, (std::vector<std::string>{here, "127.0.0.1:" + other_port + " user"}));

  asked.clear();
  q.url = "http://127.0.0.1:" + other_port + "/";
  r = FetchUrl(q);
  // A refused first address sets gate_refused. The other server's empty log, checked after both
  // refused fetches, shows neither reached it.
  EXPECT_TRUE(r.gate_refused);
  EXPECT_FALSE(r.completed);
  EXPECT_TRUE(other.Requests().empty());
}

// The error text tells an abort from the inactivity limit. Setting cancel after 200 ms gives
// aborted, and a 1 s limit on the same silent page gives the time-limit text.
TEST(FetchUrlTest, SaysWhyAFetchWasCutShort) {
  TestHttpServer server;
  Response silent;
  silent.never_answer = true;
  server.Route("/silent", silent);
  std::atomic<bool> cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(milliseconds(200));
    cancel = true;
  });
  FetchRequest q;
  q.url = server.BaseUrl() + "/silent";
  q.cancel = &cancel;
  const FetchResult cancelled = FetchUrl(q);
  canceller.join();
  EXPECT_EQ(cancelled.error, "aborted");
  q.cancel = nullptr;
  q.timeout_seconds = 1;
  EXPECT_EQ(FetchUrl(q).error, "no data within the time limit");
}

// may_follow is offered the absolute target before anything is sent there. Refused, the fetch
// keeps the redirect's own status 301, returns no body, is not complete, and records the target.
// Allowed, it reaches the page and reports it as final_url.
TEST(FetchUrlTest, RefusedRedirectNeverReachesItsTarget) {
  TestHttpServer site;
  TestHttpServer foreign;
  foreign.SetFallback([](const CapturedRequest&) { return Body("foreign page"); });
  const std::string foreign_url =
      "http://evil.localhost:" + std::to_string(foreign.port()) + "/page";
  Response away = Body("moved", 301);
  away.headers = {{"Location", foreign_url}};
  site.Route("/away", away);
  std::vector<Text> asked;
  FetchRequest q;
  q.url = site.BaseUrl() + "/away";
  q.may_follow = [&asked](const Text& target) {
    asked.push_back(target);
    return false;
  };
  const FetchResult r = FetchUrl(q);
  EXPECT_EQ(asked, std::vector<Text>{foreign_url});
  EXPECT_EQ(r.refused_redirect, foreign_url);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.status, 301);
  EXPECT_TRUE(foreign.Requests().empty());

  // The same redirect, allowed, reaches the page.
  q.may_follow = [](const Text&) { return true; };
  const FetchResult followed = FetchUrl(q);
  EXPECT_EQ(followed.body, "foreign page");
  EXPECT_EQ(followed.final_url, foreign_url);
  EXPECT_EQ(foreign.Requests().size(), 1u);
}

// A page that redirects to itself is followed 20 times: the first request plus 20 hops make 21,
// then the fetch ends without a body. Below, the fallback echoes method and body. After a 303 the
// POST goes on as a GET with no body; after a 307 it stays a POST with its data.
TEST(FetchUrlTest, RedirectChainsEndAtTheLimitAndPostTurnsIntoGetOn303) {
  TestHttpServer server;
  Response loop = Body("again", 302);
  loop.headers = {{"Location", "/loop"}};
  server.Route("/loop", loop);
  FetchRequest q;
  q.url = server.BaseUrl() + "/loop";
  FetchResult r = FetchUrl(q);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.redirects, 20);
  EXPECT_EQ(server.Requests().size(), 21u);

  Response see_other = Body("", 303);
  see_other.headers = {{"Location", "/result"}};
  server.Route("/form", see_other);
  Response keep = Body("", 307);
  keep.headers = {{"Location", "/result"}};
  server.Route("/keep", keep);
  server.SetFallback([](const CapturedRequest& req) { return Body(req.method + " " + req.body); });
  for (const auto& [target, want] :
       {std::pair{"/form", "GET "}, std::pair{"/keep", "POST a=1"}}) {
    FetchRequest post;
    post.url = server.BaseUrl() + target;
    post.method = "POST";
    post.post_data = "a=1";
    EXPECT_EQ(FetchUrl(post).body, want) << target;
  }
}

// Which failures a later try may not meet: no connection, a reset, silence past the limit,
// a response cut short. An answer with an error status is an answer; an abort, a refused
// gate and the size cap are not hiccups.
TEST(FetchUrlTest, MarksTheFailuresALaterTryMayNotMeet) {
  TestHttpServer server;
  Response reset;
  reset.reset = true;
  server.Route("/reset", reset);
  Response silent;
  silent.never_answer = true;
  server.Route("/silent", silent);
  Response cut;
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part";
  server.Route("/cut", cut);
  server.Route("/busy", Body("<title>Busy</title>", 503));
  server.Route("/big", Body(std::string(kMaxBodyBytes + 10, 'x')));
  const std::atomic<bool> cancelled{true};
  struct Case {
    const char* name;
    std::string url;
    bool cancel;
    bool gate_refuses;
    bool transient;
  } cases[] = {
      {"refused connection", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/",
       false, false, true},
      {"reset", server.BaseUrl() + "/reset", false, false, true},
      {"silence past the limit", server.BaseUrl() + "/silent", false, false, true},
      {"cut short", server.BaseUrl() + "/cut", false, false, true},
      {"503 answer", server.BaseUrl() + "/busy", false, false, false},
      {"aborted", server.BaseUrl() + "/silent", true, false, false},
      {"gate refused", server.BaseUrl() + "/busy", false, true, false},
      {"size cap", server.BaseUrl() + "/big", false, false, false},
  };
  for (const Case& c : cases) {
    FetchRequest q;
    q.url = c.url;
    q.timeout_seconds = 1;
    if (c.cancel) q.cancel = &cancelled;
    if (c.gate_refuses) q.gate = [](const ClientAddress&) { return false; };
    const FetchResult r = FetchUrl(q);
    EXPECT_EQ(r.transient, c.transient) << c.name << ": " << r.error;
    // FetchUrl itself makes one try whatever the outcome, so tries stays 1.
    EXPECT_EQ(r.tries, 1) << c.name;
  }
}

// before_request runs before every request of a fetch, each redirect hop too; false ends the
// fetch with nothing sent, and the time it takes is not the fetch's.
TEST(FetchUrlTest, BeforeRequestRunsBeforeEveryHopAndMayEndTheFetch) {
  // The hook logs how many requests the server had seen: 0 before the first request and 1 before
  // the redirect hop. Each call sleeps 300 ms, yet ms stays under 300, so the hook's time is left
  // out of the fetch's.
  TestHttpServer server;
  Response hop;
  hop.status = 302;
  hop.headers = {{"Location", "/two"}};
  server.Route("/one", hop);
  server.Route("/two", Body("two"));
  std::vector<size_t> seen;  // requests the server had when the hook ran
  FetchRequest q;
  q.url = server.BaseUrl() + "/one";
  q.before_request = [&] {
    seen.push_back(server.Requests().size());
    std::this_thread::sleep_for(milliseconds(300));
    return true;
  };
  const FetchResult r = FetchUrl(q);
  EXPECT_EQ(r.body, "two");
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1}));
  EXPECT_LT(r.ms, 300) << "the waits are not the fetch's time";

  server.ClearRequests();
  int asked = 0;
  q.before_request = [&] { return ++asked > 1; };  // the first hop may not go
  // The first call returns false, so the fetch ends before its first request. It ends as an abort
  // with status 0 and is not marked transient.
  const FetchResult ended = FetchUrl(q);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(ended.completed);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.error, "aborted");
  EXPECT_FALSE(ended.transient);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace tovren
