// HeadlessStore: the crawl store of one headless crawl (--state FILE, --resume). It opens the
// store for the typed site, begins a run or continues the site's last unfinished one, records
// the crawl through its recorder, and ends the run. The main thread's object; the memory it
// hands out is called from the crawl's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crawler/crawler.h"
#include "store/crawl_store.h"
#include "store/listed_before.h"
#include "store/resume_plan.h"
#include "store/store_recorder.h"

namespace tovren {

class HeadlessStore {
 public:
  struct Opened {
    std::unique_ptr<HeadlessStore> store;  // null when the file cannot be used
    std::string error;   // why (naming the file)
    std::string notice;  // what the run does, when worth saying (nothing to resume ...)
  };
  // Opens `file` as the store of `site_root` and begins a run of `scope` (its options in
  // words: `options`), or with `resume` continues the last run when it is unfinished (in its
  // own scope).
  static Opened Open(const std::string& file, const Text& site_root, Scope scope,
                     const std::string& options, bool resume);
  ~HeadlessStore();

  // The run's scope: the continued run's own, else the one asked for.
  Scope scope() const { return scope_; }
  // The options of the continued run as it kept them ("--all --complete"), and whether it read
  // its pages in the complete mode.
  const std::string& options() const { return options_; }
  bool complete() const { return complete_; }
  bool continued() const { return plan_.has_value(); }
  // The crawl's memory (CrawlOptions::memory) and the source of the run to continue
  // (CrawlOptions::resume), which gives its point once.
  CrawlMemory& memory() { return *recorder_; }
  std::function<std::optional<ResumePoint>(const Text&)> ResumeSource();
  // What the last finished run listed (for the report's change column).
  const ListedBefore& before() const { return before_; }

  // Whether a commit failed (a full disk): the crawl must stop. failure() says why.
  bool Failed() const { return recorder_->Failed(); }
  std::string failure() const { return recorder_->failure(); }
  // Records nothing more: the crawl is being stopped.
  void Freeze() { recorder_->Freeze(); }
  // Commits what waits and marks the run finished (or stopped). Returns "" or why the store
  // could not be written.
  std::string End(bool finished);

 private:
  HeadlessStore() = default;

  std::unique_ptr<CrawlStore> store_;
  std::int64_t run_ = 0;
  Scope scope_ = Scope::kHomeAndSecondLevel;
  std::string options_;
  bool complete_ = false;
  std::optional<ResumePlan> plan_;
  bool resume_given_ = false;
  ListedBefore before_;
  std::unique_ptr<StoreRecorder> recorder_;
};

}  // namespace tovren
