/*
 * Turns a robots.txt fetch into rules and keeps one file per origin for a crawl. FileOf finds or
 * creates the origin's Host under mutex_, then fetches inside call_once, so each origin is fetched
 * once while other origins can be read in parallel. The fetch passes the site gate and follows at
 * most five redirects. With a pacer, it waits for a request turn and then takes one. Allows and
 * WhyDenied read the stored file, and a file's Crawl-delay raises the pacer's gap.
 */
#include "crawler/robots_gate.h"

#include <algorithm>
#include <thread>

namespace tovren {
namespace {

// RFC 9309 asks crawlers to follow at least five redirects of a robots.txt.
constexpr int kMaxRobotsRedirects = 5;

// Waits until `until`, looking at `cancel` (may be null) every 50 ms. Returns false when it
// was set.
bool WaitUnlessCancelled(RequestPacer::Clock::time_point until, const std::atomic<bool>* cancel) {
  // The wait polls every 50 ms, or less when the deadline is nearer, so a cancel is noticed within
  // about 50 ms.
  for (;;) {
    if (cancel != nullptr && cancel->load()) return false;
    const auto now = RequestPacer::Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(
        std::min<RequestPacer::Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

}  // namespace

RobotsFile RobotsFileOf(const FetchResult& fetched, std::string_view agent) {
  const int status = fetched.status;
  // A redirect that was refused or left unfollowed gives empty rules, so the whole host is
  // allowed.
  if (!fetched.refused_redirect.empty() || (status >= 300 && status < 400)) {
    return RobotsFile{RobotsRules(), "robots.txt redirects where the crawl does not follow"};
  }
  if (status >= 200 && status < 300) {
    // A body cut short past kRobotsParseLimit is still parsed, because Parse reads no further than
    // that limit anyway.
    if (!fetched.completed && fetched.body.size() < kRobotsParseLimit) {
      return RobotsFile{RobotsRules::DisallowAll(),
                        "robots.txt could not be read to its end (" + fetched.error +
                            "): the whole host is off limits"};
    }
    return RobotsFile{RobotsRules::Parse(fetched.body, agent), ""};
  }
  // A 4xx status, such as 404, means there is no file, so there are no rules.
  if (status >= 400 && status < 500) return RobotsFile{RobotsRules(), ""};
  // Status 0 with an empty error reads "no answer", and a 503 reads "HTTP 503".
  const std::string why = status == 0 ? (fetched.error.empty() ? std::string("no answer")
                                                               : fetched.error)
                                      : "HTTP " + std::to_string(status);
  return RobotsFile{RobotsRules::DisallowAll(),
                    "robots.txt could not be read (" + why + "): the whole host is off limits"};
}

RobotsGate::RobotsGate(Site site, std::string agent, const std::atomic<bool>* cancel,
                       RequestPacer* pacer, TransferLoop* transfers)
    : site_(std::move(site)),
      agent_(std::move(agent)),
      cancel_(cancel),
      pacer_(pacer),
      transfers_(transfers) {}

const RobotsFile& RobotsGate::FileOf(const std::string& origin) {
  std::shared_ptr<Host> host;
  {
    std::scoped_lock lock(mutex_);
    // operator[] inserts an empty slot for a new origin. The shared_ptr keeps the Host alive after
    // the lock is released.
    std::shared_ptr<Host>& slot = hosts_[origin];
    if (!slot) slot = std::make_shared<Host>();
    host = slot;
  }
  // Outside mutex_: other hosts' files can be read at the same time; callers for this host
  // wait in call_once until its file is in.
  std::call_once(host->read, [&] {
    int redirects = 0;
    FetchRequest request;
    request.url = origin + "/robots.txt";
    request.cancel = cancel_;
    request.loop = transfers_;
    request.gate = [this](const ClientAddress& address) { return GatePasses(site_, address); };
    // The sixth redirect is refused, which RobotsFileOf turns into empty rules.
    request.may_follow = [&](const Text&) { return ++redirects <= kMaxRobotsRedirects; };
    if (pacer_ != nullptr) {
      // This waits without taking the turn; take_turn takes it on the network thread just before
      // the request is sent.
      request.before_request = [this] {
        return pacer_->WaitForTurn([this](RequestPacer::Clock::time_point until) {
          return WaitUnlessCancelled(until, cancel_);
        });
      };
      request.take_turn = [this](RequestPacer::Clock::time_point* at) {
        return pacer_->TryStart(at);
      };
    }
    host->file = RobotsFileOf(FetchUrl(request), agent_);
    // A Crawl-delay of 120 s raises the gap only to 30 s, and RaiseGap never lowers a gap.
    if (pacer_ != nullptr) pacer_->RaiseGap(std::min(host->file.rules.CrawlDelay(), kMostCrawlDelay));
    // The counter also grows for reads that failed or were cancelled.
    ++files_read_;
  });
  // The reference stays valid because hosts_ holds the Host and entries are never erased.
  return host->file;
}

bool RobotsGate::Allows(const std::string& address) {
  const std::string origin = RobotsOriginOf(address);
  // An address without "://" has no origin, so it is allowed without reading any file.
  if (origin.empty()) return true;  // nothing that could be fetched
  return FileOf(origin).rules.Allows(RobotsPathOf(address));
}

std::string RobotsGate::WhyDenied(const std::string& address) {
  const std::string origin = RobotsOriginOf(address);
  // With no origin, no file is read and the message has no note.
  const std::string& note = origin.empty() ? std::string() : FileOf(origin).note;
  return note.empty() ? "disallowed by robots.txt" : "disallowed by robots.txt: " + note;
}

int RobotsGate::FilesRead() const { return files_read_.load(); }

}  // namespace tovren
