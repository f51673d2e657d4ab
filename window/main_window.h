// MainWindow: the program's one window. It builds the controls at their design places,
// keeps the result table and the credit line placed on resize, and hands every command to
// the core: Start/Stop to the Crawler, the four worker buttons to threads it owns, the
// delete command to the crawl state and the table. Its title tells the state of the crawl
// and what the writers did; information messages tell what could not be read, written or
// opened. GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>

#include <QPersistentModelIndex>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "cli/crawl_report.h"
#include "crawler/crawl_observer_pair.h"
#include "crawler/crawler.h"
#include "text/owned_threads.h"
#include "window/crawl_choices.h"
#include "window/crawl_store_slot.h"
#include "window/crawl_events.h"
#include "window/desktop_service.h"
#include "window/output_folder.h"
#include "window/qt_window_port.h"
#include "window/window_settings.h"
#include "writers/output_rules.h"
#include "writers/sitemap_writers.h"

class QAction;
class QLabel;
class QMenu;
class QStringListModel;

namespace tovren {

class ReportDialog;
class WindowTitle;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The sitemap files go to `sitemap_folder` (created by Start), which 地图目录 opens; empty:
  // the folder chosen in the settings (输出文件夹…), else the default WindowSitemapFolder.
  // Folders and addresses are opened through `desktop`, which must outlive the window.
  // The settings (设置 menu, remembered addresses) are read from WindowSettings.
  explicit MainWindow(std::filesystem::path sitemap_folder = {},
                      DesktopService& desktop = SystemDesktop(), QWidget* parent = nullptr);
  // Shuts down like a close request if none came.
  ~MainWindow() override;

  Crawler& crawler() { return *crawler_; }
  QtWindowPort& port() { return *port_; }
  // Waits for every task started by the four worker buttons.
  void JoinWorkers() { workers_.JoinAll(); }
  // The report dialog once 抓取报告… has opened it, else null.
  ReportDialog* report_dialog() { return report_dialog_; }
  // Where the writers put their files and what 地图目录 opens.
  const std::filesystem::path& sitemap_folder() const { return sitemap_folder_; }
  // 输出文件夹… once a folder was picked: used from the next writer button on, and kept.
  void SetOutputFolder(const std::filesystem::path& folder);

 protected:
  // Stops the crawl (aborting fetches, waiting a bounded time), waits for the worker
  // buttons' tasks, and lets the window close. Window operations asked for from then on
  // are dropped.
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  // 停止: the crawl stops at once; what it collected stays.
  void Stop();
  // The menu bar above the design area (设置, 报告, 帮助); its commands.
  void BuildMenus();
  // 报告 > 抓取报告…: shows the report dialog (made on first use) and brings it to the front.
  void ShowReportDialog();
  void ChooseOutputFolder();
  // Adds to `menu` the item `text`, which asks for a whole number from `least` to `most`,
  // shows `current()` to begin with and hands a number given to `keep`.
  void AddNumberChoice(QMenu* menu, const QString& text, const QString& question, int least,
                       int most, std::function<int()> current, std::function<void(int)> keep);
  // The status bar below the design area: the counts of the current run and its time.
  void ShowRunCounts();
  // A 开始 that counts: the addresses remembered, a robots.txt gate for the typed site, and
  // with 保存抓取记录 the site's crawl store. Returns false when the crawl must not start (the
  // store cannot be used; the user was told why).
  bool BeginRun();
  // With 保存抓取记录, the store of the typed site for a new run: opened, and the unfinished
  // run continued when the user wants it ("继续上次未完成的抓取？"). False when it cannot be used.
  bool BeginStoreRun();
  // The crawl became idle or stopped: the store's run ends (finished unless stopped).
  void EndStoreRun();
  // A commit of the store failed (a full disk): the crawl stops as after 停止, and the user is
  // told once.
  void StoreFailed(const std::string& failure);
  void ConnectCommands();
  void ApplyLayoutRule();
  void ShowRowMenu(const QModelIndex& index);
  void DeleteMenuRow();
  // The display row "删除" acts on: the row the menu was opened on, wherever it has moved;
  // without a menu row, the first selected row. -1 for none.
  int RowToDelete() const;
  void StartTask(std::function<void()> task);
  void ShutDown();
  // Crawl events, on the window thread.
  void CrawlBecameIdle();
  void HomePageUnreadable(const Text& address, const QString& reason);
  void ShowWriteReport(const WriteReport& report);
  // Asks the desktop to open `address`; when it cannot, says so, naming `shown`.
  void OpenOnDesktop(const QUrl& address, const QString& shown);
  void OpenSitemapFolder();

  std::filesystem::path sitemap_folder_;
  DesktopService* desktop_;
  WindowControls controls_;
  WindowTitle* title_ = nullptr;
  QWidget* central_ = nullptr;
  QWidget* by_label_ = nullptr;      // 标签_by
  QWidget* credit_link_ = nullptr;   // 超级链接框4
  QMenu* row_menu_ = nullptr;
  // The row the open menu was opened on: its place (following inserts and removals) and the
  // list entry it shows (which finds it again after the table was rebuilt).
  QPersistentModelIndex menu_row_;
  std::uint64_t menu_entry_ = 0;
  bool shut_down_ = false;
  QElapsedTimer last_start_;  // the last 开始 that counted
  WindowSettings settings_;
  QAction* robots_action_ = nullptr;   // 设置 > 遵守 robots.txt
  QAction* noindex_action_ = nullptr;  // 设置 > 排除 noindex 页面
  QAction* store_action_ = nullptr;    // 设置 > 保存抓取记录
  bool store_failure_told_ = false;    // the current run's store failure was shown
  QAction* complete_action_ = nullptr;  // 设置 > 完整模式（按浏览器规则找链接）
  QStringListModel* recent_addresses_ = nullptr;  // the address box's completion
  QLabel* run_counts_ = nullptr;  // in the status bar
  ReportDialog* report_dialog_ = nullptr;
  QElapsedTimer run_clock_;       // since the current run began; invalid before any
  qint64 run_ms_ = 0;             // the time of the run, frozen once the crawl is idle
  bool run_active_ = false;

  // Declared in this order so that the worker tasks are joined first, then the crawl's
  // threads, and the port and the observer they all report to go last.
  std::unique_ptr<QtWindowPort> port_;
  std::unique_ptr<CrawlChoices> choices_;  // asked by the crawl's options
  std::unique_ptr<CrawlEvents> events_;
  std::unique_ptr<CrawlReport> report_;       // the report dialog's collector
  std::unique_ptr<ObserverPair> observers_;   // events_ and report_: the crawl's observer
  std::unique_ptr<CrawlStoreSlot> store_;     // the crawl's memory (保存抓取记录)
  std::unique_ptr<Crawler> crawler_;
  ThreadGroup workers_;
};

}  // namespace tovren
