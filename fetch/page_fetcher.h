// FetchPage: one HTTP(S) request for a page, bounded by an inactivity limit.
// Safe to call from any number of threads at once. The calling thread waits while the
// request's transfers run on a TransferLoop's network thread (transfer_loop.h); nothing is
// left running when it returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "fetch/client_address.h"
#include "fetch/transfer_loop.h"
#include "text/text.h"

namespace tovren {

// The agent text sent as User-Agent.
inline constexpr const char* kAgentText =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; QQDownload 618)";

// A body larger than this is cut: the fetch stops reading and returns what it has.
inline constexpr size_t kMaxBodyBytes = 32u * 1024u * 1024u;

// One fetch as the crawler asks for it: the address and the FetchPage arguments, plus a
// redirect policy.
struct FetchRequest {
  Text url;
  Text method;
  Text proxy;
  Text user_name;
  Text password;
  Text extra_headers;
  Text post_data;
  int timeout_seconds = 0;
  // Optional, as for FetchPage: an abort request (in) and the outcome (out), and a cancel flag.
  std::atomic<int>* completed = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  // Optional, asked at every poll, and on the network thread just before each request
  // leaves the loop's queue (so it must be safe to call from any thread): true aborts the
  // fetch as `cancel` does (a crawl's fetch whose run was stopped or replaced).
  std::function<bool()> abandoned;
  // Asked with the absolute address of every redirect target before anything is sent to it;
  // false refuses the redirect: the fetch ends there without connecting to the target.
  // Empty: every http/https redirect is followed.
  std::function<bool(const Text& target)> may_follow;
  // Asked for every request of the fetch, the first one and each redirect hop, with the
  // address exactly as libcurl will read it, before anything is sent; false refuses it and
  // the fetch ends there without connecting. Empty: every address is allowed.
  std::function<bool(const ClientAddress& address)> gate;
  // The file of trusted certificates an https server is verified against; empty: the
  // system's default bundle. (Tests trust their own loopback server with it.)
  std::string ca_file;
  // Called on the calling thread before each request of the fetch is sent (the first and
  // every redirect hop), after the gate passed it; it may wait (a crawl spacing its
  // requests). False ends the fetch there as aborted, with nothing sent. The time it takes
  // does not count in FetchResult::ms. Empty: requests go at once.
  std::function<bool()> before_request;
  // Asked on the network thread when each request of the fetch is about to be sent (after
  // before_request), so that a turn is taken at the moment the request really starts: true
  // sends it now; false keeps it waiting in the loop's queue until *at, then asks again.
  // Empty: requests go when their connection allows.
  TransferLoop::TakeTurn take_turn;
  // The network thread the fetch's transfers run on (a crawl's own, bounding its
  // connections); null: the process's (ProcessTransferLoop).
  TransferLoop* loop = nullptr;
};

// What a fetch brought back.
struct FetchResult {
  Bytes body;          // the final response's body (empty after a refused redirect)
  Text headers;        // the final response's raw header block ("" when none arrived)
  int status = 0;      // the final response's HTTP status; 0 when no response arrived
  Text final_url;      // the address of the final response when a redirect was followed
  Text refused_redirect;  // the redirect target that may_follow refused, else ""
  int redirects = 0;   // redirects followed
  bool completed = false;  // the body was read to its end (see FetchPage's Completed)
  // A response began but did not arrive whole: fewer bytes than its Content-Length, a reset
  // in mid-body, a bad or missing last chunk. `body` holds what came; `completed` is false.
  bool cut_short = false;
  bool gate_refused = false;  // the gate refused the first address (nothing was sent)
  std::string error;   // why no (complete) response came, in libcurl's words; "" otherwise
  // The failure may pass if the page is asked for again: no connection or no answer, a
  // reset, a time-out (of libcurl's or of the inactivity limit), a response cut short. Not
  // set for an abort, a refusal, an unknown host or the size cap.
  bool transient = false;
  double ms = 0;       // wall time of the whole fetch, without before_request's waits
  // How many times the page was asked for: FetchUrl makes one try; a caller that tries again
  // keeps its count here.
  int tries = 1;
};

// The fetch behind FetchPage, with the final status, address and error reported. Redirects
// (301, 302, 303, 307, 308) are followed one by one, at most 20, each target first offered to
// `may_follow`; 303, and 301/302 after a POST, continue as GET. A refused redirect, a target
// that is not http/https, or too many redirects end the fetch with an empty body and
// `completed` false. The gate is asked before the first request and before each redirect
// hop. Everything else is as FetchPage states below.
FetchResult FetchUrl(const FetchRequest& request);

// FetchUrl in two steps, so that one thread can keep several fetches under way on the loop:
// the constructor checks the request and hands its first transfer to the loop (after the gate
// and before_request, on the calling thread), and returns without waiting for it; Finish
// waits for it, follows the redirects as FetchUrl does, and gives what FetchUrl would have
// given. The request's abort tests are asked while Finish waits. Destroyed unfinished, the
// fetch is ended at once: its transfer is removed from the loop (its connection closed) and
// nothing it brought is kept. The request's callbacks and whatever they point to must outlive
// the fetch. Movable; Finish once, on any thread.
class PendingFetch {
 public:
  explicit PendingFetch(FetchRequest request);
  ~PendingFetch();
  PendingFetch(PendingFetch&&) noexcept;
  PendingFetch& operator=(PendingFetch&&) noexcept;
  FetchResult Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fetches `Url` and returns the body bytes exactly as delivered (redirects followed, also
// from http to https; the body of the final response, whatever its status). The request goes
// to the host and port that ParseClientAddress reads from `Url`; "https://" is fetched over
// TLS with the server's certificate verified. An address it cannot parse (e.g. "", an empty
// host, a port outside 1-65535) sends nothing: empty body, *Completed = 0. A body beyond
// kMaxBodyBytes is cut there, *Completed 0; so is a body that arrived cut short.
//  - Method: "" or "GET" (any case): GET. "POST" (any case): POST with PostData. Anything
//    else: nothing is sent, empty body, *Completed = 0.
//  - Proxy: host:port used for plain-HTTP addresses when non-empty after StripSpaces.
//  - ExtraHeaders: "Name: value\r\n" lines sent before the default Accept, Referer and
//    Accept-Language lines; a line of the same name (any case) suppresses the default.
//  - TimeoutSeconds: inactivity limit; 0 means 10 seconds. The limit is on silence: every
//    arriving chunk moves the deadline forward. On expiry the transfer is aborted and the
//    bytes read so far are returned.
//  - ResponseHeaders: when given, emptied at entry and set to the raw header block of the
//    final response (status line and header lines, each ending "\r\n", then an empty line).
//  - Completed: in: a non-zero value (also one stored by another thread during the fetch)
//    aborts at the next poll. Out: 1 when the body was read to its end (also when the request
//    got no response at all, e.g. a refused connection), else 0 (also for a response that
//    arrived cut short).
//  - Cancel: optional; when it becomes true the fetch aborts at the next poll (used to stop
//    all running fetches at exit).
// Cookies set by any response are kept in one process-wide store and sent with later
// requests to the same host, from any thread.
Bytes FetchPage(const Text& Url, const Text& Method = {}, const Text& Proxy = {},
                const Text& UserName = {}, const Text& Password = {},
                const Text& ExtraHeaders = {}, const Text& PostData = {},
                int TimeoutSeconds = 0, Text* ResponseHeaders = nullptr,
                std::atomic<int>* Completed = nullptr,
                const std::atomic<bool>* Cancel = nullptr);

}  // namespace tovren
