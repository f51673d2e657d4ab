/*
 * Builds the report dialog: a ReportTableModel behind a ReportFilter proxy, a kind box that drives
 * the filter, a count line, an export button and a note line. A timer fires every kRefreshMs and,
 * while the dialog is visible, takes a fresh snapshot from the source as long as the crawl runs
 * and once more after it stops; showing the dialog refreshes too. Each refresh replaces every
 * model row and rewrites the count line. Export writes its own new snapshot through
 * WriteReportFiles and reports the outcome in the note, and on failure in a message box as well.
 */
#include "window/report_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "window/report_table_model.h"
#include "window/report_texts.h"

namespace tovren {

namespace {

// QString::fromStdString reads the path's narrow string as UTF-8.
QString Path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

ReportDialog::ReportDialog(Source source, QWidget* parent)
    : QDialog(parent), source_(std::move(source)) {
  setObjectName(QStringLiteral("抓取报告"));
  setWindowTitle(QStringLiteral("抓取报告"));
  setModal(false);
  resize(820, 480);

  model_ = new ReportTableModel(this);
  filter_ = new ReportFilter(this);
  filter_->setSourceModel(model_);

  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("报告_筛选"));
  // In the order of ReportFilter::Kind.
  kind_->addItems({QStringLiteral("全部"), QStringLiteral("已收录"), QStringLiteral("未收录"),
                   QStringLiteral("断链"), QStringLiteral("新增"), QStringLiteral("已变化"),
                   QStringLiteral("已消失")});
  // The new index is cast to Kind unchecked, so choosing 断链 (index 3) gives kBroken only while the
  // item list keeps the enum's order.
  connect(kind_, &QComboBox::currentIndexChanged, this,
          [this](int index) { filter_->SetKind(static_cast<ReportFilter::Kind>(index)); });
  counts_ = new QLabel(this);
  counts_->setObjectName(QStringLiteral("报告_计数"));
  auto* export_button = new QPushButton(QStringLiteral("导出…"), this);
  export_button->setObjectName(QStringLiteral("报告_导出"));
  connect(export_button, &QPushButton::clicked, this, &ReportDialog::ChooseExportFile);

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("报告_表格"));
  table_->setModel(filter_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(-1, Qt::AscendingOrder);  // the crawl's order until a header is clicked
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  // Word wrap is off, so each row shows one line: the font's height plus 4 pixels.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  QHeaderView* header = table_->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Address and found-on share the leftover width, the numeric and change columns fit their
  // contents, and the reason column starts at 140 pixels and stays resizable by the user.
  header->setSectionResizeMode(ReportTableModel::kAddress, QHeaderView::Stretch);
  header->setSectionResizeMode(ReportTableModel::kFoundOn, QHeaderView::Stretch);
  for (int column : {ReportTableModel::kStatus, ReportTableModel::kBytes, ReportTableModel::kMs,
                     ReportTableModel::kChange}) {
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  header->resizeSection(ReportTableModel::kReason, 140);

  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("报告_说明"));

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("显示："), this));
  top->addWidget(kind_);
  top->addWidget(counts_, 1);
  top->addWidget(export_button);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(table_, 1);
  layout->addWidget(note_);

  refresh_ = new QTimer(this);
  connect(refresh_, &QTimer::timeout, this, [this] {
    // The rows of a finished crawl stay as they are; one more look catches its last pages.
    const bool running = source_.crawl_running();
    // Refresh updates was_running_, so when the crawl stops, one tick still sees it true,
    // refreshes once and clears it; later ticks do nothing. Ticks while hidden are skipped, and
    // showEvent catches up.
    if (isVisible() && (running || was_running_)) Refresh();
  });
  refresh_->start(kRefreshMs);
}

void ReportDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Without this, a reopened dialog would show stale rows until the next tick.
  Refresh();
}

void ReportDialog::Refresh() {
  // Read before the snapshot, so a crawl that ends during a long snapshot still gets one more
  // refresh on the next tick.
  was_running_ = source_.crawl_running();
  CrawlReportData data = source_.snapshot();
  ShowCounts(data);
  // The view stays where the user scrolled it while new rows come in.
  const int scrolled = table_->verticalScrollBar()->value();
  // SetRows resets the model, which would put the view back at the top; if the new rows are fewer,
  // the restored value is clamped to the scroll bar's maximum.
  model_->SetRows(std::move(data.rows));
  table_->verticalScrollBar()->setValue(scrolled);
}

void ReportDialog::ShowCounts(const CrawlReportData& data) {
  long long listed = 0;
  long long pending = 0;
  // Counts come from the whole snapshot, not from the filtered view.
  for (const ReportRow& row : data.rows) {
    listed += row.reason == ReportReason::kListed ? 1 : 0;
    pending += row.reason == ReportReason::kPending ? 1 : 0;
  }
  const long long all = static_cast<long long>(data.rows.size());
  QString text = QStringLiteral("共 %1 个地址 · 已收录 %2 · 未收录 %3")
                     .arg(all)
                     .arg(listed)
                     .arg(all - listed - pending);
  if (pending > 0) text += QStringLiteral(" · 待读取 %1").arg(pending);
  // Broken links are counted from the snapshot's separate broken list, not from the rows.
  text += QStringLiteral(" · 断链 %1").arg(data.broken.size());
  if (data.with_changes) {
    long long added = 0, changed = 0, gone = 0;
    for (const ReportRow& row : data.rows) {
      added += row.change == ReportChange::kNew ? 1 : 0;
      changed += row.change == ReportChange::kChanged ? 1 : 0;
      gone += row.change == ReportChange::kGone ? 1 : 0;
    }
    text += QStringLiteral(" · 新增 %1 · 已变化 %2 · 已消失 %3").arg(added).arg(changed).arg(gone);
  }
  // An unset connections function and a value of 0 both leave this part out.
  if (const int connections = source_.connections ? source_.connections() : 0; connections > 0) {
    text += QStringLiteral(" · 同时连接数 %1").arg(connections);
  }
  counts_->setText(text);
}

void ReportDialog::ChooseExportFile() {
  const std::filesystem::path proposed = source_.export_folder() / "report.csv";
  const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("导出抓取报告"),
                                                      Path(proposed),
                                                      QStringLiteral("CSV 文件 (*.csv)"));
  // An empty name means the user cancelled the file dialog.
  if (!chosen.isEmpty()) ExportTo(chosen.toStdString());
}

bool ReportDialog::ExportTo(const std::filesystem::path& path) {
  // A fresh snapshot is written, not the table's rows, so the export ignores the filter and sort
  // and includes rows that came in since the last refresh.
  const FileSetOutcome outcome = WriteReportFiles(path, source_.snapshot());
  if (!outcome.failure) {
    note_->setText(QStringLiteral("已导出 %1 和 %2")
                       .arg(Path(path.filename()),
                            Path(std::filesystem::path(BrokenLinksPath(path.string())).filename())));
    return true;
  }
  // The failure is shown twice: in the note, which stays, and in a message box.
  const QString message = QStringLiteral("无法写入 ") + Path(outcome.failure->file) +
                          QStringLiteral("：") + WriteFailureReason(outcome.failure->reason);
  note_->setText(message);
  QMessageBox::information(this, QStringLiteral("Tovren Sitemap"), message);
  return false;
}

}  // namespace tovren
