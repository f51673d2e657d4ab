// FetchPage over libcurl, its transfers run on a TransferLoop's network thread.
//
// The calling thread prepares each fetch on an easy handle of its own (a few are kept per
// thread from fetch to fetch, since a thread may keep several fetches under way) and hands its
// transfers to the loop, whose multi handle keeps connections open between requests of every
// thread (keep-alive, HTTP/2 streams). Every thread shares one cookie jar
// (cookie_jar.h), and the DNS cache and TLS session cache through the process share handle.
// The loop removes a transfer when its inactivity deadline passes (every arriving piece of the
// response moves it forward) or when the caller, who asks its Completed and Cancel flags every
// 50 ms, aborts it; removing a transfer under way closes its connection.
#include "fetch/page_fetcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "fetch/cookie_jar.h"
#include "fetch/curl_handles.h"
#include "fetch/request_headers.h"
#include "fetch/transfer_loop.h"

namespace tovren {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 20;

// What the callbacks of one transfer write. Lives on FetchPage's stack for the transfer.
struct Transfer {
  Bytes body;
  Bytes headers;  // the header block of the latest response seen
  int timeout_ms = 0;
  Clock::time_point deadline;
  bool stopped = false;  // reading stopped early: the body reached kMaxBodyBytes (or no memory)

  void MoveDeadline() { deadline = Clock::now() + std::chrono::milliseconds(timeout_ms); }
};

// The callbacks return a count short of `n` to make libcurl end the transfer; no exception
// may leave them, since they are called from C.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.MoveDeadline();
  const size_t room = kMaxBodyBytes - std::min(kMaxBodyBytes, t.body.size());
  try {
    if (n > room) {
      t.body.append(data, room);  // keep what fits
      t.stopped = true;
      return room;
    }
    t.body.append(data, n);
  } catch (const std::bad_alloc&) {
    t.stopped = true;
    return 0;
  }
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.MoveDeadline();
  try {
    // A status line starts the block of a new response (after a redirect, a 100 Continue or
    // a proxy's CONNECT answer): only the final response's block is kept.
    if (n >= 5 && std::equal(data, data + 5, "HTTP/")) t.headers.clear();
    t.headers.append(data, n);
    // Room for the whole body at once when its length is announced (up to the cap), so a
    // large page is not held twice while its buffer grows.
    constexpr std::string_view kLength = "content-length:";
    if (n > kLength.size() && CompareText(std::string_view(data, kLength.size()), kLength,
                                          true) == 0) {
      const unsigned long long length = std::strtoull(data + kLength.size(), nullptr, 10);
      t.body.reserve(static_cast<size_t>(std::min<unsigned long long>(length, kMaxBodyBytes)));
    }
  } catch (const std::bad_alloc&) {
    t.stopped = true;
    return 0;
  }
  return n;
}

// The options every fetch shares, set once on a new easy handle.
bool SetFixedOptions(CURL* easy, const std::string& ca) {
  bool ok = true;
  auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_SHARE, ProcessCurlShare()));
  set(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  // A user name in an address is never sent (ParseClientAddress reports it to the gate).
  set(curl_easy_setopt(easy, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L));
  // Redirects are followed here, hop by hop, so that each target can be refused before
  // anything is sent to it.
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
  // HTTP/2 where a TLS server offers it (its streams share one connection), else HTTP/1.1.
  set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgentText));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody));
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader));
  if (!ca.empty()) set(curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str()));
  return ok;
}

// Easy handles kept from fetch to fetch (making one costs more than many a small page's
// transfer), a few per thread, since a thread may keep several fetches under way. A handle is
// never reset: every option a request sets is set (or cleared) for each request (SetOptions).
// Handles made under another trusted-certificate file are dropped, since libcurl cannot be
// told to go back to its default bundle.
struct SpareEasyHandles {
  std::string ca;
  std::vector<CurlEasy> handles;
};
constexpr size_t kSpareEasyHandles = 16;

SpareEasyHandles& SpareOfThisThread(const std::string& ca) {
  thread_local SpareEasyHandles spare;
  if (spare.ca != ca) {
    spare.handles.clear();
    spare.ca = ca;
  }
  return spare;
}

// A handle for a fetch under `ca`; null when libcurl cannot make one.
CurlEasy TakeEasy(const std::string& ca) {
  SpareEasyHandles& spare = SpareOfThisThread(ca);
  if (!spare.handles.empty()) {
    CurlEasy easy = std::move(spare.handles.back());
    spare.handles.pop_back();
    return easy;
  }
  CurlEasy easy(curl_easy_init());
  if (easy && !SetFixedOptions(easy.get(), ca)) easy.reset();
  return easy;
}

void GiveBackEasy(const std::string& ca, CurlEasy easy) {
  if (!easy) return;
  SpareEasyHandles& spare = SpareOfThisThread(ca);
  if (spare.handles.size() < kSpareEasyHandles) spare.handles.push_back(std::move(easy));
}

// The host and port an address connects to, for telling hosts apart.
std::string HostAndPort(const ClientAddress& a) {
  std::string out = a.host;  // lower case already
  out += ':';
  out += std::to_string(a.port);
  return out;
}

struct Request {
  ClientAddress address;  // the current hop, as libcurl reads it
  std::string cookies;    // the Cookie header value sent with the current hop
  bool https = false;
  bool post = false;
  Text proxy;  // spaces removed; empty for a direct connection
  Text user_name;
  Text password;
  std::string credentials_host;  // the host the user name and password belong to
  Text post_data;
  CurlSlist headers;
};

// Builds the header list for libcurl from the header block. Lines with an empty value tell
// libcurl to leave out a header it would add on its own.
bool BuildHeaderList(const Text& Url, const Text& ExtraHeaders, Request& r) {
  const Text block = BuildRequestHeaderBlock(Url, ExtraHeaders, r.post, r.post_data);
  std::vector<Text> lines = HeaderLines(block);
  if (FindText(block, "Expect:", 1, true) == -1) lines.push_back("Expect:");
  if (r.post && r.post_data.empty()) {
    // An empty POST carries neither a Content-Type nor a Content-Length line.
    if (FindText(block, "Content-Type:", 1, true) == -1) lines.push_back("Content-Type:");
    if (FindText(block, "Content-Length:", 1, true) == -1) lines.push_back("Content-Length:");
  }
  for (const Text& line : lines) {
    if (!AppendSlist(r.headers, line.c_str())) return false;
  }
  return true;
}

// The options of one request, set on the thread's easy handle before each transfer; every
// option a request may set is set (or cleared) here, so nothing carries over from the last.
bool SetOptions(CURL* easy, Request& r, Transfer& t, char* error_buffer) {
  bool ok = true;
  auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, r.address.url.c_str()));
  // The cookies of the jar for this host and path (none: the option is cleared).
  r.cookies = ProcessCookieJar().CookieHeaderValue(r.address.host, r.address.target, r.https,
                                                   std::time(nullptr));
  set(curl_easy_setopt(easy, CURLOPT_COOKIE, r.cookies.empty() ? nullptr : r.cookies.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r.headers.get()));
  // Over TLS a new transfer waits for a connection under way to tell (by its handshake)
  // whether it can carry another stream, rather than open one more. Not over plain HTTP:
  // there libcurl learns it only from the first response, and a silent server would hold
  // every waiting transfer until its own deadline.
  set(curl_easy_setopt(easy, CURLOPT_PIPEWAIT, r.https ? 1L : 0L));
  set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer));
  // An empty proxy also keeps libcurl from taking one from the environment.
  set(curl_easy_setopt(easy, CURLOPT_PROXY, r.https ? "" : r.proxy.c_str()));
  // Credentials go only to the host they were given for, as a client that follows a
  // redirect to another host must behave.
  const bool own_host = HostAndPort(r.address) == r.credentials_host;
  const char* user = own_host && !r.user_name.empty() ? r.user_name.c_str() : nullptr;
  const char* password = own_host && !r.password.empty() ? r.password.c_str() : nullptr;
  set(curl_easy_setopt(easy, CURLOPT_USERNAME, user));
  set(curl_easy_setopt(easy, CURLOPT_PASSWORD, password));
  if (r.post) {
    set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(r.post_data.size())));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.post_data.data()));
  } else {
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  }
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t));
  return ok;
}

bool AbortRequested(const FetchRequest& q) {
  return (q.completed != nullptr && q.completed->load() != 0) ||
         (q.cancel != nullptr && q.cancel->load()) || (q.abandoned && q.abandoned());
}

// Results of libcurl for a request that may fare better when made again: no connection, no
// answer, a reset or a time-out.
bool TransientFailure(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_GOT_NOTHING ||
         code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
         code == CURLE_PARTIAL_FILE || code == CURLE_OPERATION_TIMEDOUT;
}

// Results of libcurl that mean the request could not even be made: no request was sent.
bool FailedBeforeSending(CURLcode code) {
  return code == CURLE_FAILED_INIT || code == CURLE_URL_MALFORMAT ||
         code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_OUT_OF_MEMORY ||
         code == CURLE_BAD_FUNCTION_ARGUMENT;
}

// Keeps the cookies that a response (a redirect's too) sets, in the process-wide jar, for
// the host that sent it.
void StoreCookies(const ClientAddress& from, const Bytes& headerBlock) {
  ProcessCookieJar().StoreFromHeaderBlock(from.host, from.scheme == "https", headerBlock,
                                          std::time(nullptr));
}

Text ToUpperAscii(const Text& t) {
  Text out = t;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int TimeoutMsFor(int TimeoutSeconds) {
  if (TimeoutSeconds == 0) return 10000;
  const long long ms = static_cast<long long>(TimeoutSeconds) * 1000;
  return static_cast<int>(std::clamp<long long>(ms, INT32_MIN, INT32_MAX));
}

// The redirect statuses that carry a Location to follow.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHttpScheme(const Text& url) {
  return TextBeginsWith(url, "http://", true) || TextBeginsWith(url, "https://", true);
}

// Marks `result` as a fetch that brought no usable body.
void Failed(FetchResult& result, std::string error) {
  result.body.clear();
  result.headers.clear();
  result.error = std::move(error);
}

}  // namespace

// One fetch from its first request to its final response. The constructor checks the request
// and starts its first transfer (or ends it there); Finish waits for each transfer and follows
// the redirects hop by hop. Every member is the owning thread's, but what the loop's thread
// writes through the callbacks (`t`) while a transfer is under way.
struct PendingFetch::State {
  explicit State(FetchRequest request);
  ~State();
  FetchResult Finish();

  // The checks and the request before the first transfer; false: nothing is sent.
  bool Prepare();
  // Sets the outcome; the fetch is over.
  void End(bool completed);
  // Starts the transfer of the current hop; false when the fetch ended instead.
  bool StartHop();

  const FetchRequest q;
  const Clock::time_point started = Clock::now();
  Clock::duration waited{0};  // spent in before_request, and by finished hops waiting for Finish
  FetchResult result;
  bool over = false;
  Request r;
  Transfer t;
  CurlEasy easy;
  TransferLoop& loop;
  TransferLoop::Started transfer;  // the hop under way, not yet waited for
  char error_buffer[CURL_ERROR_SIZE] = {};
};

PendingFetch::State::State(FetchRequest request)
    : q(std::move(request)), loop(q.loop != nullptr ? *q.loop : ProcessTransferLoop()) {
  if (Prepare()) {
    StartHop();
  } else {
    End(false);
  }
}

bool PendingFetch::State::Prepare() {
  // A fetch that is already asked to stop sends nothing.
  if (AbortRequested(q)) return false;
  const Text verb = ToUpperAscii(q.method);
  if (!verb.empty() && verb != "GET" && verb != "POST") {
    result.error = "unsupported method";
    return false;
  }
  if (auto address = ParseClientAddress(q.url)) {
    r.address = std::move(*address);
  } else {
    result.error = "malformed address";
    return false;
  }
  if (q.gate && !q.gate(r.address)) {
    result.gate_refused = true;
    result.error = "address outside the site";
    return false;
  }
  r.https = r.address.scheme == "https";
  r.post = verb == "POST";
  r.proxy = StripSpaces(q.proxy);
  r.user_name = q.user_name;
  r.password = q.password;
  r.credentials_host = HostAndPort(r.address);
  r.post_data = q.post_data;
  if (!BuildHeaderList(q.url, q.extra_headers, r)) return false;
  t.timeout_ms = TimeoutMsFor(q.timeout_seconds);
  easy = TakeEasy(q.ca_file);
  return static_cast<bool>(easy);
}

PendingFetch::State::~State() {
  // A transfer still under way is taken off the loop before its handle and buffers go.
  if (transfer) loop.Cancel(transfer);
  GiveBackEasy(q.ca_file, std::move(easy));
}

void PendingFetch::State::End(bool completed) {
  over = true;
  result.completed = completed;
  if (q.completed != nullptr) q.completed->store(completed ? 1 : 0);
  result.ms = std::chrono::duration<double, std::milli>(Clock::now() - started - waited).count();
}

bool PendingFetch::State::StartHop() {
  if (q.before_request) {
    const auto asked = Clock::now();
    const bool go = q.before_request();
    waited += Clock::now() - asked;
    if (!go || AbortRequested(q)) {
      result.error = "aborted";
      End(false);
      return false;
    }
  }
  error_buffer[0] = 0;
  t.body.clear();
  t.headers.clear();
  t.MoveDeadline();
  if (!SetOptions(easy.get(), r, t, error_buffer)) {
    End(false);
    return false;
  }
  transfer = loop.Start(easy.get(), &t.deadline, q.take_turn,
                        [this] { return AbortRequested(q); });
  return true;
}

FetchResult PendingFetch::State::Finish() {
  const std::function<bool()> abort = [this] { return AbortRequested(q); };
  while (!over) {
    CURLcode code = CURLE_OK;
    Clock::time_point ended_at;
    const TransferLoop::End end = loop.Wait(transfer, abort, &code, &ended_at);
    transfer.reset();
    // A hop that ended before its fetch was asked for (a fetch started ahead) did not wait
    // for the server meanwhile.
    const auto now = Clock::now();
    if (ended_at < now && ended_at.time_since_epoch().count() != 0) waited += now - ended_at;
    const bool cut_off = end != TransferLoop::End::kFinished;

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    if (cut_off || t.stopped || FailedBeforeSending(code)) {
      result.body = std::move(t.body);
      if (cut_off) {
        // Asked to stop (Completed or Cancel), or the silence outlasted the limit.
        const bool asked = end == TransferLoop::End::kAborted;
        result.error = asked ? "aborted" : "no data within the time limit";
        result.transient = !asked;
      } else {
        result.error = t.stopped ? "body cut at the size limit" : curl_easy_strerror(code);
      }
      End(false);
      break;
    }
    // Finished, also when libcurl reports a refused connection, an unknown host, a reset or
    // a failed read: the caller gets what arrived, read to the end the client reached.
    if (code != CURLE_OK) {
      result.error = error_buffer[0] != 0 ? error_buffer : curl_easy_strerror(code);
      result.transient = status != 0 || TransientFailure(code);
      if (status != 0) {
        // A response began and then broke off (a short body, a reset, a bad last chunk):
        // what arrived is no page.
        result.cut_short = true;
        result.headers = std::move(t.headers);
        result.body = std::move(t.body);
        End(false);
        break;
      }
    }

    char* location = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (code == CURLE_OK && IsRedirect(status) && location != nullptr) {
      StoreCookies(r.address, t.headers);
      const Text target = location;
      std::optional<ClientAddress> next;
      const char* refusal = nullptr;
      if (!IsHttpScheme(target) || !(next = ParseClientAddress(target))) {
        refusal = "redirect to a non-HTTP address";
      } else if (result.redirects >= kMaxRedirects) {
        refusal = "too many redirects";
      } else if ((q.gate && !q.gate(*next)) || (q.may_follow && !q.may_follow(target))) {
        result.refused_redirect = target;
        refusal = "redirect refused";
      }
      if (refusal != nullptr) {
        Failed(result, refusal);
        End(false);
        break;
      }
      ++result.redirects;
      result.final_url = target;
      r.address = std::move(*next);
      r.https = r.address.scheme == "https";
      if (r.post && (status == 303 || status == 301 || status == 302)) {
        // Continues as a GET: without a body, so without the body's header lines.
        r.post = false;
        r.post_data.clear();
        r.headers.reset();
        if (!BuildHeaderList(q.url, q.extra_headers, r)) {
          End(false);
          break;
        }
      }
      StartHop();
      continue;
    }

    // The cookies belong to the host that sent the final response, which after a redirect
    // may differ from the one first asked.
    StoreCookies(r.address, t.headers);
    result.headers = std::move(t.headers);
    result.body = std::move(t.body);
    End(true);
  }
  return std::move(result);
}

PendingFetch::PendingFetch(FetchRequest request)
    : state_(std::make_unique<State>(std::move(request))) {}

PendingFetch::~PendingFetch() = default;
PendingFetch::PendingFetch(PendingFetch&&) noexcept = default;
PendingFetch& PendingFetch::operator=(PendingFetch&&) noexcept = default;

FetchResult PendingFetch::Finish() {
  FetchResult result = state_->Finish();
  state_.reset();
  return result;
}

FetchResult FetchUrl(const FetchRequest& q) { return PendingFetch(q).Finish(); }

Bytes FetchPage(const Text& Url, const Text& Method, const Text& Proxy, const Text& UserName,
                const Text& Password, const Text& ExtraHeaders, const Text& PostData,
                int TimeoutSeconds, Text* ResponseHeaders, std::atomic<int>* Completed,
                const std::atomic<bool>* Cancel) {
  if (ResponseHeaders != nullptr) ResponseHeaders->clear();
  FetchRequest request;
  request.url = Url;
  request.method = Method;
  request.proxy = Proxy;
  request.user_name = UserName;
  request.password = Password;
  request.extra_headers = ExtraHeaders;
  request.post_data = PostData;
  request.timeout_seconds = TimeoutSeconds;
  request.completed = Completed;
  request.cancel = Cancel;
  FetchResult result = FetchUrl(request);
  if (ResponseHeaders != nullptr) *ResponseHeaders = std::move(result.headers);
  return std::move(result.body);
}

}  // namespace tovren
