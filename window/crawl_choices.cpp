#include "window/crawl_choices.h"

#include <chrono>
#include <string>
#include <utility>

#include "crawler/noindex.h"
#include "crawler/robots_rules.h"
#include "crawler/site_address.h"

namespace tovren {

CrawlChoices::Run::Run(Site site, RequestPacer& pacer)
    : gate(std::move(site), std::string(kRobotsAgent), &cancel, &pacer) {}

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
  options.limits_of_run = [this] {
    CrawlLimits limits;
    limits.max_pages = max_pages_;
    // The menu's 0 means no limit: the home page alone is no crawl to ask for.
    limits.max_depth = max_depth_ > 0 ? max_depth_.load() : -1;
    limits.delay = std::chrono::milliseconds(request_gap_ms_);
    return limits;
  };
  options.pacer = &pacer_;
}

void CrawlChoices::BeginRun(const Text& address_box) {
  std::optional<Site> site = SiteOfTyped(address_box);
  std::shared_ptr<Run> next = site ? std::make_shared<Run>(std::move(*site), pacer_) : nullptr;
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
