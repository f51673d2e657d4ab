// ReportDialog: 报告 > 抓取报告…, a dialog beside the main window (not modal) that shows the
// crawl report of the current run — the rows of the headless mode's --report, from the same
// collector — while the crawl runs and after it. The table sorts by any column; the filter
// box keeps 全部, 已收录, 未收录 or 断链 rows, or with the crawl store 新增, 已变化 or 已消失
// ones; 导出… writes the report file and its broken-links file as one set. GUI thread only.
#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>

#include "cli/crawl_report.h"

class QComboBox;
class QLabel;
class QTableView;
class QTimer;

namespace tovren {

class ReportFilter;
class ReportTableModel;

class ReportDialog : public QDialog {
 public:
  struct Source {
    // The report of the crawl as it stands (any call may take a while on a large crawl).
    std::function<CrawlReportData()> snapshot;
    // Whether a crawl is at work: the rows are then taken again every kRefreshMs.
    std::function<bool()> crawl_running;
    // Where 导出… proposes to write.
    std::function<std::filesystem::path()> export_folder;
    // The pages in flight the crawl runs (or ran) with, stated on the count line; unset or
    // 0: not stated.
    std::function<int()> connections;
  };

  explicit ReportDialog(Source source, QWidget* parent = nullptr);

  // Takes the report again now (while the dialog is shown, this happens by itself).
  void Refresh();
  // Writes the report as `path` (UTF-8 CSV) and its broken-links file beside it, both or
  // neither; says what happened in the dialog, and in a message when it failed. Returns
  // whether both were written.
  bool ExportTo(const std::filesystem::path& path);

  ReportTableModel& model() { return *model_; }
  ReportFilter& filter() { return *filter_; }

  static constexpr int kRefreshMs = 1000;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ChooseExportFile();
  void ShowCounts(const CrawlReportData& data);

  const Source source_;
  ReportTableModel* model_;
  ReportFilter* filter_;
  QTableView* table_;
  QComboBox* kind_;
  QLabel* counts_;
  QLabel* note_;
  QTimer* refresh_;
  bool was_running_ = false;  // the crawl was at work at the last refresh
};

}  // namespace tovren
