// TestHttpServer: plain POSIX sockets on 127.0.0.1, one accept thread and one thread per
// connection, all owned and joined at destruction. Optional TLS through OpenSSL with a
// self-signed certificate made at start-up.
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/tls_test_cert.h"

namespace tovren::testing {
namespace {

// Any status not listed still gets a well-formed status line; for example, 429 goes out as
// "HTTP/1.1 429 Status".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Each byte goes through unsigned char before std::tolower, because a negative char value is not
// valid input to it.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// Value of the first header line named `name` (any case) in a "\r\n"-separated block,
// leading spaces removed; `found` tells whether there was one.
std::string HeaderValue(const std::string& headers, std::string_view name, bool* found) {
  *found = false;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find("\r\n", pos);
    // A last line with no "\r\n" after it is still examined.
    if (end == std::string::npos) end = headers.size();
    std::string_view line(headers.data() + pos, end - pos);
    size_t colon = line.find(':');
    // Lines without a colon are skipped, and only the part before the first colon is compared with
    // the name.
    if (colon != std::string_view::npos && EqualsIgnoreCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      // Only leading spaces and tabs are removed; the rest of the value is kept exactly.
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      *found = true;
      return std::string(value);
    }
    // Steps over the "\r\n". After the last line, pos passes the end and the loop stops with found
    // still false.
    pos = end + 2;
  }
  return {};
}

// Deleters let unique_ptr free OpenSSL objects with OpenSSL's own functions.
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

// One accepted connection: the socket and, in TLS mode, its SSL object. The socket is
// registered with the server so that destruction can shut it down and wake a blocked read.
class Connection {
 public:
  // With a null ctx, no SSL object is made and every read and write goes straight to the socket.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx != nullptr) {
      ssl_.reset(SSL_new(ctx));
      if (ssl_) SSL_set_fd(ssl_.get(), fd_);
    }
  }
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }

  // TLS handshake (nothing to do for plain HTTP); false when it fails.
  bool Handshake() {
    if (!ssl_) return true;
    // SSL_accept reports success only by returning 1; any other value counts as a failed
    // handshake.
    return SSL_accept(ssl_.get()) == 1;
  }

  // Reads some bytes; 0 at the end of the stream or on any failure.
  size_t Read(char* buf, size_t size) {
    if (ssl_) {
      // Errors and end of stream both come back as 0, so every caller treats a failure as the peer
      // having gone.
      int n = SSL_read(ssl_.get(), buf, static_cast<int>(size));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    for (;;) {
      ssize_t n = ::recv(fd_, buf, size, 0);
      // A read interrupted by a signal is retried instead of being taken for the end of the
      // stream.
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  // Writes all bytes; false on failure.
  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        int n = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
        if (n <= 0) return false;
        // Partial writes advance the view, so the loop continues until every byte has gone out.
        data.remove_prefix(static_cast<size_t>(n));
      } else {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
      }
    }
    return true;
  }

  // Closes so that the peer sees a reset (RST) instead of an orderly end.
  void Reset() {
    if (fd_ < 0) return;
    // SO_LINGER with l_onoff 1 and l_linger 0 makes close() discard unsent data and send RST.
    linger lin{};
    lin.l_onoff = 1;
    lin.l_linger = 0;
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    ssl_.reset();  // no close_notify: the point is an abrupt end
    ::close(fd_);
    fd_ = -1;
  }

  void Close() {
    // Setting fd_ to -1 after closing makes Close and Reset safe to call again, including from the
    // destructor.
    if (fd_ < 0) return;
    // SSL_shutdown sends close_notify so that a TLS client sees an orderly end.
    if (ssl_) SSL_shutdown(ssl_.get());
    ssl_.reset();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

struct TestHttpServer::Impl {
  bool tls = false;
  bool ipv6 = false;  // listen on [::1] instead of 127.0.0.1
  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};  // written at stop so that the accept thread's poll returns
  int port = 0;
  std::unique_ptr<SSL_CTX, SslCtxFree> ssl_ctx;
  std::filesystem::path cert_dir;
  std::string ca_file;

  // Atomic because the accept loop reads it without mu, while Stop sets it under mu for the
  // stop_cv predicate.
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  std::condition_variable stop_cv;                            // waits that end at stop
  std::map<std::string, Response> routes;                     // guarded by mu
  std::function<Response(const CapturedRequest&)> fallback;   // guarded by mu
  std::vector<CapturedRequest> requests;                      // guarded by mu
  // Sockets accepted and not yet unregistered; Stop shuts each one down so that blocked reads and
  // writes return.
  std::vector<int> open_fds;                                  // guarded by mu
  int connections = 0;  // connections accepted so far; touched by the accept thread only

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers;  // touched by the accept thread and, after it ended, the destructor
  std::thread accept_thread;

  void Start();
  void Stop();
  void AcceptLoop();
  void ReapFinishedWorkers();
  void Serve(int fd, int number);
  bool ReadRequest(Connection& conn, std::string& pending, CapturedRequest* out);
  Response Lookup(const CapturedRequest& request);
  // Sleeps up to `d`; false when the server began stopping meanwhile.
  bool SleepUnlessStopping(std::chrono::milliseconds d);
  bool Answer(Connection& conn, const CapturedRequest& request, const Response& response);
};

// wait_for with a predicate returns true once stopping is set. Stop sets it under mu before
// notifying, so a sleeper cannot miss the wake-up.
bool TestHttpServer::Impl::SleepUnlessStopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mu);
  return !stop_cv.wait_for(lock, d, [this] { return stopping.load(); });
}

// The TLS context is prepared before the socket so that a certificate failure throws before any
// thread exists.
void TestHttpServer::Impl::Start() {
  if (tls) {
    TlsTestCertificate cert = MakeTlsTestCertificate();
    cert_dir = cert.dir;
    ca_file = cert.cert_file;
    ssl_ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!ssl_ctx ||
        SSL_CTX_use_certificate_file(ssl_ctx.get(), cert.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ssl_ctx.get(), cert.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server: cannot load the TLS certificate");
    }
  }
  listen_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) throw std::runtime_error("test server: socket failed");
  int one = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed storage leaves the port at 0, so the kernel picks a free port, which getsockname
  // reads back below.
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (ipv6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *addr;
  }
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
      ::listen(listen_fd, 64) != 0) {
    ::close(listen_fd);
    throw std::runtime_error(ipv6 ? "test server: bind/listen on [::1] failed"
                                  : "test server: bind/listen on 127.0.0.1 failed");
  }
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&storage), &len);
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // The read end of this pipe is the second descriptor AcceptLoop polls; Stop writes to it to end
  // the wait at once.
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0) {
    ::close(listen_fd);
    throw std::runtime_error("test server: pipe failed");
  }
  // The thread starts last, once every descriptor it uses is open.
  accept_thread = std::thread([this] { AcceptLoop(); });
}

// The order matters. Connections are woken first, then the accept thread is joined, so that no new
// worker is added while the worker list is joined and cleared.
void TestHttpServer::Impl::Stop() {
  {
    std::scoped_lock lock(mu);
    stopping = true;
    // Wake every connection thread that waits in a read or a send.
    for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv.notify_all();
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_pipe[1], &byte, 1);
  }
  if (accept_thread.joinable()) accept_thread.join();
  // With the accept thread gone, nothing else touches workers.
  for (Worker& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
  workers.clear();
  // The loop goes over references, so each descriptor is also reset to -1.
  for (int& fd : {std::ref(listen_fd), std::ref(wake_pipe[0]), std::ref(wake_pipe[1])}) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // cert_dir is set only in TLS mode.
  if (!cert_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(cert_dir, ec);
  }
}

// Joins only threads whose done flag is set. Their lambda is past Serve, so the join returns at
// once.
void TestHttpServer::Impl::ReapFinishedWorkers() {
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

void TestHttpServer::Impl::AcceptLoop() {
  while (!stopping) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    // The timeout only paces the reaping of finished connection threads.
    int ready = ::poll(p, 2, 200);
    ReapFinishedWorkers();
    // A timeout, or a wake-pipe byte alone, goes back to the stopping check.
    if (ready <= 0 || (p[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::scoped_lock lock(mu);
      // The stopping check and the push use the same mu that Stop holds while shutting down
      // open_fds. Either Stop sees this socket or this loop sees stopping, so no socket escapes
      // the shutdown.
      if (stopping) {
        ::close(fd);
        break;
      }
      open_fds.push_back(fd);
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Connection numbers start at 1 and are copied into every request read on that connection.
    const int number = ++connections;
    workers.push_back(Worker{std::thread([this, fd, number, done] {
                               // OpenSSL writes without MSG_NOSIGNAL: a client that hangs
                               // up must give this thread EPIPE, not end the process.
                               sigset_t pipe_only;
                               sigemptyset(&pipe_only);
                               sigaddset(&pipe_only, SIGPIPE);
                               pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
                               Serve(fd, number);
                               done->store(true);
                             }),
                             done});
  }
}

// pending keeps bytes read past one request, so the next call on a kept-alive connection starts
// with them.
bool TestHttpServer::Impl::ReadRequest(Connection& conn, std::string& pending,
                                       CapturedRequest* out) {
  char buf[16384];
  size_t head_end;
  // Reads until the blank line that ends the head, however many reads that takes.
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    size_t n = conn.Read(buf, sizeof buf);
    if (n == 0) return false;
    pending.append(buf, n);
  }
  std::string head = pending.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  out->headers = line_end == std::string::npos ? std::string() : head.substr(line_end + 2);
  size_t sp1 = request_line.find(' ');
  // The second space is searched for after the first, so the target is exactly the text between
  // the two.
  size_t sp2 = request_line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  out->method = request_line.substr(0, sp1);
  out->target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);

  bool has_length = false;
  std::string length_text = HeaderValue(out->headers, "Content-Length", &has_length);
  // Without Content-Length the body is empty; strtoul also yields 0 for text that is not a number.
  size_t body_length = has_length ? std::strtoul(length_text.c_str(), nullptr, 10) : 0;
  // For example, a head of 100 bytes and Content-Length 5 give 100 + 4 (the blank line) + 5 = 109
  // bytes.
  size_t total = head_end + 4 + body_length;
  while (pending.size() < total) {
    size_t n = conn.Read(buf, sizeof buf);
    if (n == 0) return false;
    pending.append(buf, n);
  }
  out->raw = pending.substr(0, total);
  out->body = pending.substr(head_end + 4, body_length);
  // Only the consumed bytes are dropped, so a following pipelined request stays in pending.
  pending.erase(0, total);
  return true;
}

// Every request is recorded, including those answered by a route. A route is matched exactly on
// the target and wins over the fallback.
Response TestHttpServer::Impl::Lookup(const CapturedRequest& request) {
  std::function<Response(const CapturedRequest&)> fb;
  {
    std::scoped_lock lock(mu);
    requests.push_back(request);
    auto it = routes.find(request.target);
    if (it != routes.end()) return it->second;
    fb = fallback;
  }
  if (fb) return fb(request);  // called without the lock: it may use the server itself
  // Without a route or a fallback, the answer is a small 404 page.
  Response r;
  r.status = 404;
  r.body = "<html><head><title>404</title></head><body>not found</body></html>";
  return r;
}

bool TestHttpServer::Impl::Answer(Connection& conn, const CapturedRequest& request,
                                  const Response& response) {
  std::string body = response.body;
  // When pieces are given they replace body, so Content-Length below counts the joined pieces.
  if (!response.pieces.empty()) {
    body.clear();
    for (const std::string& p : response.pieces) body += p;
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     ReasonPhrase(response.status) + "\r\n";
  bool has_type = false;
  for (const auto& [name, value] : response.headers) {
    if (EqualsIgnoreCase(name, "Content-Type")) has_type = true;
  }
  // text/html is added only when the response names no Content-Type of its own.
  if (!has_type) head += "Content-Type: text/html\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";

  // A HEAD answer keeps the full Content-Length but sends no body.
  bool head_only = request.method == "HEAD";
  if (response.stall_after >= 0) {
    // For example, a 10-byte body with stall_after 4 sends the head and 4 bytes, then waits
    // stall_for or until stop.
    size_t first = std::min(body.size(), static_cast<size_t>(response.stall_after));
    if (!conn.WriteAll(head + (head_only ? std::string() : body.substr(0, first)))) return false;
    SleepUnlessStopping(response.stall_for);
    return false;  // the body is never finished: close the connection
  }
  if (head_only) return conn.WriteAll(head);
  if (response.pieces.empty()) return conn.WriteAll(head + body);
  if (!conn.WriteAll(head)) return false;
  for (size_t i = 0; i < response.pieces.size(); ++i) {
    // The delay comes between pieces, never before the first; a stop cuts it short and ends the
    // connection.
    if (i > 0 && !SleepUnlessStopping(response.piece_delay)) return false;
    if (!conn.WriteAll(response.pieces[i])) return false;
  }
  return true;
}

// Serves requests one after another on one connection, until the client closes, asks for close, a
// write fails or a special response ends it.
void TestHttpServer::Impl::Serve(int fd, int number) {
  Connection conn(fd, ssl_ctx.get());
  auto unregister = [this, fd] {
    std::scoped_lock lock(mu);
    open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
  };
  if (!conn.Handshake()) {
    unregister();  // before the close, so that Stop never shuts down a reused number
    return;
  }
  std::string pending;
  bool reset = false;
  for (;;) {
    CapturedRequest request;
    if (!ReadRequest(conn, pending, &request)) break;
    request.connection = number;
    Response response = Lookup(request);
    // A reset response sends nothing at all; the peer only sees an RST.
    if (response.reset) {
      reset = true;
      break;
    }
    // Raw bytes are sent exactly as given, and the connection then ends, with an RST when
    // reset_after_raw is set.
    if (!response.raw.empty()) {
      conn.WriteAll(response.raw);
      reset = response.reset_after_raw;
      break;
    }
    // The connection stays silent until the server stops, with a cap of 24 hours.
    if (response.never_answer) {
      SleepUnlessStopping(std::chrono::hours(24));
      break;
    }
    if (!Answer(conn, request, response)) break;
    bool has_close = false;
    std::string connection = HeaderValue(request.headers, "Connection", &has_close);
    // A client's "Connection: close" ends the loop after the response has been written.
    if (has_close && EqualsIgnoreCase(connection, "close")) break;
  }
  // As above, the socket leaves open_fds before it is closed, so Stop never shuts down a reused
  // number.
  unregister();
  if (reset) {
    conn.Reset();
  } else {
    conn.Close();
  }
}

TestHttpServer::TestHttpServer(bool tls, bool ipv6) : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  impl_->ipv6 = ipv6;
  // Start runs in the constructor and throws when the socket, pipe or certificate cannot be set
  // up.
  impl_->Start();
}

// Stopping joins every thread and closes every socket before impl_ is freed.
TestHttpServer::~TestHttpServer() { impl_->Stop(); }

int TestHttpServer::port() const { return impl_->port; }

std::string TestHttpServer::BaseUrl() const {
  if (impl_->ipv6) return "http://[::1]:" + std::to_string(impl_->port);
  return std::string(impl_->tls ? "https://localhost:" : "http://127.0.0.1:") +
         std::to_string(impl_->port);
}

std::string TestHttpServer::CaFile() const { return impl_->ca_file; }

// Replaces any earlier route for the same target; it applies to requests looked up afterwards.
void TestHttpServer::Route(const std::string& target, Response response) {
  std::scoped_lock lock(impl_->mu);
  impl_->routes[target] = std::move(response);
}

// A request already inside the old fallback finishes with it, since Lookup calls a copy.
void TestHttpServer::SetFallback(std::function<Response(const CapturedRequest&)> fallback) {
  std::scoped_lock lock(impl_->mu);
  impl_->fallback = std::move(fallback);
}

// Returns a copy, so requests that arrive later do not change it.
std::vector<CapturedRequest> TestHttpServer::Requests() const {
  std::scoped_lock lock(impl_->mu);
  return impl_->requests;
}

void TestHttpServer::ClearRequests() {
  std::scoped_lock lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace tovren::testing
