// CrawlStoreSlot: the window's crawl store (设置 → 保存抓取记录): one store file per site in a
// folder of the program's data (CrawlStoreFolder), opened at 开始 for the typed site. The
// window's Crawler is made once, with this slot as its memory: every call goes to the
// recorder of the current run, and does nothing while no run is recorded (the setting off, or
// no run begun). The run steps are for the window thread; the memory calls come from every
// crawl thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "crawler/crawl_memory.h"
#include "crawler/resume_point.h"
#include "store/crawl_store.h"
#include "store/listed_before.h"
#include "store/resume_plan.h"
#include "store/store_recorder.h"

namespace tovren {

// Where the window keeps its stores: "crawls" in the program's data folder
// (QStandardPaths::AppDataLocation, ~/.local/share/Tovren/Tovren Sitemap on Linux).
std::filesystem::path CrawlStoreFolder();

class CrawlStoreSlot final : public CrawlMemory {
 public:
  explicit CrawlStoreSlot(std::filesystem::path folder);
  // Ends a run still recorded as stopped.
  ~CrawlStoreSlot() override;
  CrawlStoreSlot(const CrawlStoreSlot&) = delete;
  CrawlStoreSlot& operator=(const CrawlStoreSlot&) = delete;

  // Opens the store of `site_root` in the folder (made when missing), unless it is open
  // already; the store of another site is let go. Returns "" or why it cannot be used.
  std::string Open(const Text& site_root);
  // Whether the open store's last run did not finish (it was stopped or killed) and can be
  // continued.
  bool CanResume();
  // Begins recording a run of `scope` (its options in words: `options`), or with `resume`
  // continues the unfinished one, whose scope and reading mode it gives in `scope` and
  // `complete`. Returns "" or the error.
  std::string BeginRun(Scope& scope, bool& complete, const std::string& options, bool resume);
  // Records nothing more: the run is being stopped.
  void Freeze();
  // Commits what waits and ends the recorded run (finished, or stopped). Returns "" or the
  // error. Nothing when no run is recorded.
  std::string EndRun(bool finished);
  bool Recording() const;
  // "" or why the store could not be written (the crawl must then stop).
  std::string failure() const;

  // CrawlOptions::resume: the point of the continued run, once.
  std::optional<ResumePoint> TakeResumePoint();
  // What the last finished run of the current run's site listed, and whether the current run
  // (or the last one) was recorded: the report's change column.
  bool Compares() const;
  ListedBefore before() const;
  // A run that is not recorded begins: its report compares with nothing.
  void StopComparing();

  // CrawlMemory, handed to the recorder of the current run.
  std::optional<RememberedPage> Recall(const Text& address, ReadingMode mode, bool need_links,
                                       bool need_noindex) override;
  PageHistory HistoryOf(const FetchResult& page,
                        const std::optional<RememberedPage>& before) override;
  void PageRead(const Text& address, const FetchResult& page, const PageTaken& taken,
                const PageHistory& history) override;
  void PageKept(const Text& address, const RememberedPage& kept, bool links_used) override;
  void RunStopping() override { Freeze(); }
  bool WantsLinkSeen() const override { return false; }
  void AddressRecorded(const Text& address, const Text& found_on, int position) override;
  void PageFetched(const Text& address, const FetchFacts& facts) override;
  void PageJudged(const Text& address, PageVerdict verdict, const Text& title) override;
  void PageQueued(const PageRecord& record, const Text& address) override;
  void HomeLinksRecorded(int last_position) override;
  void PageDone(const PageRecord& record) override;
  void PageListed(const Text& address, std::uint64_t id) override;

 private:
  std::shared_ptr<StoreRecorder> Current() const;

  const std::filesystem::path folder_;
  std::unique_ptr<CrawlStore> store_;  // window thread
  Text site_root_;                     // window thread: the open store's site
  std::int64_t run_ = 0;               // window thread: the recorded run, 0 for none
  mutable std::mutex mutex_;
  std::optional<ResumePlan> plan_;           // guarded by mutex_
  std::shared_ptr<StoreRecorder> recorder_;  // guarded by mutex_
  bool compares_ = false;                    // guarded by mutex_
  ListedBefore before_;                      // guarded by mutex_
};

}  // namespace tovren
