#include "window/crawl_choices.h"

#include <chrono>
#include <string>
#include <utility>

#include "crawler/noindex.h"
#include "crawler/robots_rules.h"
#include "crawler/site_address.h"
#include "crawler/site_gate.h"

namespace tovren {

CrawlChoices::Run::Run(Site site, RequestPacer& pacer, TransferLoop& transfers)
    : site(site),
      gate(std::move(site), std::string(kRobotsAgent), &cancel, &pacer, &transfers) {}

CrawlChoices::~CrawlChoices() { EndRun(); }

std::shared_ptr<CrawlChoices::Run> CrawlChoices::CurrentRun() const {
  std::scoped_lock lock(mutex_);
  return run_;
}

void CrawlChoices::Install(CrawlOptions& options) {
  options.may_fetch = [this](const Text& address) {
    if (!obey_robots_) return true;
    // The gate is kept alive by this copy while its file is read, even when a new run
    // replaces it meanwhile.
    const std::shared_ptr<Run> run = CurrentRun();
    return run == nullptr || run->gate.Allows(address);
  };
  options.leave_out = [this](const FetchResult& page) {
    return leave_out_noindex_ && PageAsksNoindex(page);
  };
  options.complete_mode = [this] { return complete_mode_.load(); };
  options.limits_of_run = [this] {
    CrawlLimits limits;
    limits.max_pages = max_pages_;
    // The menu's 0 means no limit: the home page alone is no crawl to ask for.
    limits.max_depth = max_depth_ > 0 ? max_depth_.load() : -1;
    limits.delay = std::chrono::milliseconds(request_gap_ms_);
    limits.connections = connections_;
    return limits;
  };
  options.pacer = &pacer_;
  options.transfers = &transfers_;
}

bool CrawlChoices::RefusedByRobots(const Text& target) const {
  if (!obey_robots_) return false;
  const std::shared_ptr<Run> run = CurrentRun();
  // A target off the site was refused for that; its robots.txt is never read.
  return run != nullptr && AddressOnSite(run->site, target) && !run->gate.Allows(target);
}

void CrawlChoices::BeginRun(const Text& address_box) {
  std::optional<Site> site = SiteOfTyped(address_box);
  std::shared_ptr<Run> next = site ? std::make_shared<Run>(std::move(*site), pacer_, transfers_) : nullptr;
  std::shared_ptr<Run> last;
  {
    std::scoped_lock lock(mutex_);
    last = std::exchange(run_, std::move(next));
  }
  if (last) last->cancel = true;
}

void CrawlChoices::EndRun() {
  const std::shared_ptr<Run> run = CurrentRun();
  if (run) run->cancel = true;
}

}  // namespace tovren
