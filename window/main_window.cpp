#include "window/main_window.h"

#include <limits>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStringListModel>
#include <QTimer>
#include <QUrl>

#include "crawler/dedup_command.h"
#include "crawler/site_address.h"
#include "window/display_text.h"
#include "window/fit_font.h"
#include "window/hyperlink_button.h"
#include "window/layout_rule.h"
#include "window/report_dialog.h"
#include "window/report_texts.h"
#include "window/result_table_model.h"
#include "window/result_table_view.h"
#include "window/status_label.h"
#include "window/window_title.h"
#include "writers/sitemap_writers.h"

namespace tovren {

namespace {

// The search engines' sitemap submission pages. Yahoo's search is served by Bing, so
// "Yahoo提交" leads to Bing Webmaster Tools as well.
constexpr const char* kGoogleSubmission = "https://search.google.com/search-console/sitemaps";
constexpr const char* kBaiduSubmission = "https://ziyuan.baidu.com/linksubmit/index";
constexpr const char* kYahooSubmission = "https://www.bing.com/webmasters/sitemaps";

// The client size at which the layout rule gives the table its design size, 543 x 264 at
// (1, 88) with the 16 pixels of "By:" below it.
constexpr QSize kInitialClientSize{543, 368};

// The design sizes were made for a narrower font than most desktops use; a caption that
// would be cut off gets a smaller font instead, down to 8 pixels.
void ShrinkFontToFit(QWidget* widget, const QString& text, int padding) {
  const QFont font = FontToFit(widget->font(), text, widget->width(), padding, 8);
  if (font != widget->font()) widget->setFont(font);
}

// 关于: the program, its version, and the libraries it uses with their licences.
QString AboutText() {
  return QStringLiteral(
             "<p><b>Tovren Sitemap %1</b></p><p>网站地图生成工具</p>"
             "<p>使用的库及其许可证：</p><ul>"
             "<li>libcurl（curl 许可证）</li>"
             "<li>libidn2（LGPL-3.0+ / GPL-2.0+）</li>"
             "<li>libpsl（MIT）</li>"
             "<li>libxml2（MIT）</li>"
             "<li>gumbo（Apache-2.0）</li>"
             "<li>SQLite（公有领域）</li>"
             "<li>xxHash（BSD-2-Clause）</li>"
             "<li>Qt 6（LGPL-3.0）</li>"
             "<li>glibc iconv（LGPL-2.1+）</li></ul>")
      .arg(QStringLiteral(TOVREN_VERSION));
}

// The status bar's line: 已收录 N · 已读取 M · 失败 F · 用时 mm:ss.
QString RunCountsText(int listed, const CrawlEvents::Counts& counts, qint64 ms) {
  const qint64 seconds = ms / 1000;
  return QStringLiteral("已收录 %1 · 已读取 %2 · 失败 %3 · 用时 %4:%5")
      .arg(listed)
      .arg(counts.fetched)
      .arg(counts.failed)
      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

template <class Widget>
Widget* Place(Widget* widget, const char* name, QRect rect) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(rect);
  return widget;
}

QLabel* AddLabel(QWidget* parent, const char* name, QRect rect, const QString& text) {
  auto* label = Place(new QLabel(text, parent), name, rect);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ShrinkFontToFit(label, text, 0);
  return label;
}

QPushButton* AddButton(QWidget* parent, const char* name, QRect rect, const QString& text) {
  auto* button = Place(new QPushButton(text, parent), name, rect);
  button->setCursor(Qt::PointingHandCursor);
  ShrinkFontToFit(button, text, 8);
  return button;
}

HyperlinkButton* AddLink(QWidget* parent, const char* name, QRect rect, const QString& text,
                         const QString& address) {
  auto* link = Place(new HyperlinkButton(text, QUrl(address), parent), name, rect);
  ShrinkFontToFit(link, text, 0);
  return link;
}

}  // namespace

MainWindow::MainWindow(std::filesystem::path sitemap_folder, DesktopService& desktop,
                       QWidget* parent)
    : QMainWindow(parent), sitemap_folder_(std::move(sitemap_folder)), desktop_(&desktop) {
  if (sitemap_folder_.empty()) sitemap_folder_ = WindowSitemapFolder(settings_.OutputFolder());
  BuildControls();
  // The title, the status line and the status bar's count show one moment.
  title_ = new WindowTitle(this, controls_.model, controls_.status,
                           [this](int /*rows*/) { ShowRunCounts(); });
  port_ = std::make_unique<QtWindowPort>(controls_);
  port_->SetStatusSink([this](const QString& text) { title_->ShowStatus(text); });
  events_ = std::make_unique<CrawlEvents>(CrawlEvents::Handlers{
      .run_started =
          [this] {
            title_->SetPhase(CrawlPhase::kReading);
            run_clock_.start();
            run_active_ = true;
            ShowRunCounts();
          },
      .home_page_unreadable = [this](const Text& address,
                                     const QString& reason) { HomePageUnreadable(address, reason); },
      .idle = [this] { CrawlBecameIdle(); },
  });
  choices_ = std::make_unique<CrawlChoices>();
  // The report dialog reads the crawl through the same collector as the headless --report.
  report_ = std::make_unique<CrawlReport>(
      [this](const Text& target) { return choices_->RefusedByRobots(target); });
  observers_ = std::make_unique<ObserverPair>(*events_, *report_);
  store_ = std::make_unique<CrawlStoreSlot>(CrawlStoreFolder());
  CrawlOptions options;
  options.observer = observers_.get();
  // The crawl store of the run (保存抓取记录), when it is recorded; and the run it continues.
  options.memory = store_.get();
  options.resume = [this](const Text&) { return store_->TakeResumePoint(); };
  // robots.txt and noindex as the 设置 menu says at the moment the crawl asks.
  choices_->Install(options);
  // A site that is down must not replace a good sitemap: its home page is not listed.
  options.unreadable_home_ends_run = true;
  crawler_ = std::make_unique<Crawler>(*port_, sitemap_folder_, std::move(options));
  ConnectCommands();
  BuildMenus();
  controls_.status->ShowStatus(QStringLiteral("Tovren：网站地图生成工具"));
  // The menu bar and the status bar sit above and below the design area, which keeps its
  // design size.
  resize(kInitialClientSize +
         QSize(0, menuBar()->sizeHint().height() + statusBar()->sizeHint().height()));
  // No specified control is ever cut off: the design size is the least the window gets.
  central_->setMinimumSize(kInitialClientSize);
  ApplyLayoutRule();
  controls_.address->setFocus();
}

MainWindow::~MainWindow() { ShutDown(); }

void MainWindow::BuildControls() {
  central_ = new QWidget(this);
  central_->setObjectName(QStringLiteral("central"));
  QFont font = central_->font();
  font.setPixelSize(12);
  central_->setFont(font);
  setCentralWidget(central_);
  central_->installEventFilter(this);
  QWidget* w = central_;

  AddLabel(w, "标签2", {3, 4, 29, 22}, QStringLiteral("信息:"));
  controls_.status = Place(new StatusLabel(w), "标签_显示", {37, 1, 194, 24});
  controls_.start = AddButton(w, "按钮_开始", {234, 1, 64, 24}, QStringLiteral("开始"));
  AddButton(w, "按钮_开始1", {308, 1, 70, 24}, QStringLiteral("Google生成"));
  AddButton(w, "按钮_开始2", {388, 1, 70, 24}, QStringLiteral("Baidu生成"));
  AddButton(w, "按钮_开始3", {469, 1, 70, 24}, QStringLiteral("Yahoo生成"));

  AddLabel(w, "标签1", {3, 32, 29, 22}, QStringLiteral("网址:"));
  controls_.address = Place(new QLineEdit(w), "编辑框_网址", {38, 30, 193, 24});
  controls_.stop = AddButton(w, "按钮_停止", {233, 31, 64, 24}, QStringLiteral("停止"));
  AddButton(w, "按钮_开始4", {307, 31, 70, 24}, QStringLiteral("去重复排序"));
  AddButton(w, "按钮_目录", {386, 31, 70, 24}, QStringLiteral("地图目录"));
  AddLink(w, "超级链接框5", {469, 31, 70, 24}, QStringLiteral("使用帮助"),
          QString::fromLatin1(kCreditAddress));

  AddLabel(w, "标签_生成数1", {5, 61, 61, 24}, QStringLiteral("选择读取："));
  controls_.scope = Place(new QComboBox(w), "组合框2", {69, 61, 112, 20});
  controls_.scope->addItem(QStringLiteral("首页及二级目录"));
  controls_.scope->addItem(QStringLiteral("网站全部链接"));
  controls_.scope->setCurrentIndex(0);
  AddLabel(w, "标签_生成数", {193, 61, 46, 24}, QStringLiteral("生成数："));
  controls_.links_per_file = Place(new QComboBox(w), "组合框1", {247, 61, 51, 20});
  controls_.links_per_file->addItem(QStringLiteral("500"), 500);
  controls_.links_per_file->addItem(QStringLiteral("1000"), 1000);
  controls_.links_per_file->setCurrentIndex(0);
  AddLink(w, "超级链接框2", {307, 60, 70, 24}, QStringLiteral("Goole提交"),
          QString::fromLatin1(kGoogleSubmission));
  AddLink(w, "超级链接框1", {387, 60, 70, 24}, QStringLiteral("Baidu提交"),
          QString::fromLatin1(kBaiduSubmission));
  AddLink(w, "超级链接框3", {469, 60, 70, 24}, QStringLiteral("Yahoo提交"),
          QString::fromLatin1(kYahooSubmission));

  controls_.model = new ResultTableModel(this);
  auto* table = Place(new ResultTableView(w), "超级列表框__主", {1, 88, 543, 264});
  table->setModel(controls_.model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setShowGrid(false);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
  table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table->horizontalHeader()->setHighlightSections(false);
  table->SetColumnWidths(50, 300, 260);
  controls_.table = table;

  by_label_ = AddLabel(w, "标签_by", {464, 374, 16, 16}, QStringLiteral("By:"));
  credit_link_ = AddLink(w, "超级链接框4", {486, 368, 48, 24}, QStringLiteral("Tovren出品"),
                         QString::fromLatin1(kCreditAddress) + QLatin1Char('/'));

  row_menu_ = new QMenu(this);
  row_menu_->setObjectName(QStringLiteral("弹出菜单"));
  row_menu_->addAction(QStringLiteral("删除"), this, &MainWindow::DeleteMenuRow);
  // The menu hides before its command runs; the menu row is forgotten only after that.
  connect(row_menu_, &QMenu::aboutToHide, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (!row_menu_->isVisible()) {
        menu_row_ = QPersistentModelIndex();
        menu_entry_ = 0;
      }
    });
  });

  controls_.window = this;
}

void MainWindow::ConnectCommands() {
  auto button = [this](const char* name) {
    return central_->findChild<QPushButton*>(QString::fromUtf8(name));
  };
  connect(controls_.start, &QPushButton::clicked, this, [this] {
    // The second press of a double click is no second 开始 (which would ask the new run to
    // stop): a press within the desktop's double-click interval of the last one is ignored.
    if (last_start_.isValid() && last_start_.elapsed() < QApplication::doubleClickInterval()) {
      return;
    }
    last_start_.start();
    if (!BeginRun()) return;
    crawler_->StartCommand();
    // Busy now: a new run was queued, or the run at work goes on (perhaps asked to stop).
    if (!crawler_->IsIdle()) title_->SetPhase(CrawlPhase::kReading);
  });
  connect(controls_.stop, &QPushButton::clicked, this, &MainWindow::Stop);
  // Enter in the address box is a click on 开始 (which does nothing while it is disabled).
  connect(controls_.address, &QLineEdit::returnPressed, controls_.start, &QPushButton::click);

  using Writer = WriteReport (*)(const ListedSite&, int, const std::filesystem::path&);
  auto connect_writer = [&](const char* name, Writer writer) {
    connect(button(name), &QPushButton::clicked, this, [this, writer] {
      // The choices count as they stand at the click; the lists are copied by the task.
      const int per_file = port_->LinksPerFile();
      StartTask([this, writer, per_file, folder = sitemap_folder_] {
        WriteReport report = writer(crawler_->state().Rows(), per_file, folder);
        QMetaObject::invokeMethod(
            this, [this, report = std::move(report)] { ShowWriteReport(report); },
            Qt::QueuedConnection);
      });
    });
  };
  connect_writer("按钮_开始1", &WriteXmlSitemap);
  connect_writer("按钮_开始2", &WriteHtmlSitemap);
  connect_writer("按钮_开始3", &WriteUrlList);
  connect(button("按钮_开始4"), &QPushButton::clicked, this, [this] {
    StartTask([this] { RemoveDuplicatesAndSort(crawler_->state(), *port_); });
  });
  connect(button("按钮_目录"), &QPushButton::clicked, this, &MainWindow::OpenSitemapFolder);
  for (HyperlinkButton* link : central_->findChildren<HyperlinkButton*>()) {
    connect(link, &QPushButton::clicked, this,
            [this, link] { OpenOnDesktop(link->address(), link->address().toString()); });
  }
  connect(controls_.table, &QAbstractItemView::clicked, this, &MainWindow::ShowRowMenu);
}

void MainWindow::Stop() {
  // Fetches the stop aborts tell nothing about their pages.
  report_->MarkStopping();
  store_->Freeze();
  choices_->EndRun();
  crawler_->StopCommand();
  if (title_->phase() != CrawlPhase::kNone) title_->SetPhase(CrawlPhase::kStopped);
}

void MainWindow::BuildMenus() {
  QMenu* settings = menuBar()->addMenu(QStringLiteral("设置"));
  settings->setObjectName(QStringLiteral("菜单_设置"));
  robots_action_ = settings->addAction(QStringLiteral("遵守 robots.txt"));
  robots_action_->setCheckable(true);
  robots_action_->setChecked(settings_.ObeyRobots());
  choices_->SetObeyRobots(robots_action_->isChecked());
  connect(robots_action_, &QAction::toggled, this, [this](bool on) {
    choices_->SetObeyRobots(on);
    settings_.SetObeyRobots(on);
  });
  noindex_action_ = settings->addAction(QStringLiteral("排除 noindex 页面"));
  noindex_action_->setCheckable(true);
  noindex_action_->setChecked(settings_.LeaveOutNoindex());
  choices_->SetLeaveOutNoindex(noindex_action_->isChecked());
  connect(noindex_action_, &QAction::toggled, this, [this](bool on) {
    choices_->SetLeaveOutNoindex(on);
    settings_.SetLeaveOutNoindex(on);
  });
  complete_action_ = settings->addAction(QStringLiteral("完整模式（按浏览器规则找链接）"));
  complete_action_->setCheckable(true);
  complete_action_->setChecked(settings_.CompleteMode());
  choices_->SetCompleteMode(complete_action_->isChecked());
  connect(complete_action_, &QAction::toggled, this, [this](bool on) {
    choices_->SetCompleteMode(on);
    settings_.SetCompleteMode(on);
  });
  store_action_ = settings->addAction(QStringLiteral("保存抓取记录"));
  store_action_->setCheckable(true);
  store_action_->setChecked(settings_.KeepCrawlStore());
  connect(store_action_, &QAction::toggled, this,
          [this](bool on) { settings_.SetKeepCrawlStore(on); });
  // The limits and the gap between requests, asked for as numbers (0: none); they count from
  // the next 开始.
  settings->addSeparator();
  const struct {
    QString text;
    QString question;
    int least;
    int most;
    int (WindowSettings::*kept)() const;
    void (WindowSettings::*keep)(int);
    void (CrawlChoices::*apply)(int);
  } numbers[] = {
      {QStringLiteral("页数上限…"), QStringLiteral("最多读取多少页（0 为不限）："), 0,
       std::numeric_limits<int>::max(), &WindowSettings::MaxPages, &WindowSettings::SetMaxPages,
       &CrawlChoices::SetMaxPages},
      {QStringLiteral("深度上限…"), QStringLiteral("最多读取离首页几层链接的页面（0 为不限）："),
       0, std::numeric_limits<int>::max(), &WindowSettings::MaxDepth, &WindowSettings::SetMaxDepth,
       &CrawlChoices::SetMaxDepth},
      {QStringLiteral("请求间隔…"), QStringLiteral("两次请求之间至少间隔多少毫秒（0 为不间隔）："),
       0, static_cast<int>(kMostDelay.count()), &WindowSettings::RequestGapMs,
       &WindowSettings::SetRequestGapMs, &CrawlChoices::SetRequestGapMs},
      {QStringLiteral("同时连接数…"), QStringLiteral("同时读取多少个页面（1 至 16）："),
       kMinConnections, kMaxConnections, &WindowSettings::Connections,
       &WindowSettings::SetConnections, &CrawlChoices::SetConnections},
  };
  for (const auto& n : numbers) {
    (choices_.get()->*n.apply)((settings_.*n.kept)());
    AddNumberChoice(
        settings, n.text, n.question, n.least, n.most,
        [this, n] { return (settings_.*n.kept)(); },
        [this, n](int value) {
          (choices_.get()->*n.apply)(value);
          (settings_.*n.keep)(value);
        });
  }
  settings->addSeparator();
  settings->addAction(QStringLiteral("输出文件夹…"), this, &MainWindow::ChooseOutputFolder);

  // The address box offers the remembered addresses, newest first, matching anywhere.
  recent_addresses_ = new QStringListModel(settings_.RecentAddresses(), this);
  auto* completer = new QCompleter(recent_addresses_, this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  completer->setModelSorting(QCompleter::UnsortedModel);
  controls_.address->setCompleter(completer);

  run_counts_ = new QLabel(this);
  run_counts_->setObjectName(QStringLiteral("状态栏_计数"));
  statusBar()->addWidget(run_counts_);
  statusBar()->setSizeGripEnabled(false);
  // At most four updates a second, however fast the pages come.
  auto* refresh = new QTimer(this);
  connect(refresh, &QTimer::timeout, this, [this] {
    if (run_active_) ShowRunCounts();
    if (!store_failure_told_) {
      const std::string failure = store_->failure();
      if (!failure.empty()) StoreFailed(failure);
    }
  });
  refresh->start(250);

  QMenu* report = menuBar()->addMenu(QStringLiteral("报告"));
  report->setObjectName(QStringLiteral("菜单_报告"));
  report->addAction(QStringLiteral("抓取报告…"), this, &MainWindow::ShowReportDialog);

  QMenu* help = menuBar()->addMenu(QStringLiteral("帮助"));
  help->setObjectName(QStringLiteral("菜单_帮助"));
  // The same address as the design's 使用帮助 link.
  help->addAction(QStringLiteral("使用帮助"), this, [this] {
    const QUrl address(QString::fromLatin1(kCreditAddress));
    OpenOnDesktop(address, address.toString());
  });
  help->addAction(QStringLiteral("关于"), this, [this] {
    QMessageBox::about(this, QStringLiteral("关于 Tovren Sitemap"), AboutText());
  });
}

void MainWindow::ShowReportDialog() {
  if (report_dialog_ == nullptr) {
    report_dialog_ = new ReportDialog(
        ReportDialog::Source{
            .snapshot =
                [this] {
                  const bool over = crawler_->IsIdle();
                  const ListedSite rows = crawler_->state().Rows();
                  CrawlReportData data = report_->Finish(rows, over);
                  if (store_->Compares()) {
                    // Gone only once a crawl that was not stopped has looked everywhere.
                    const bool finished = over && !crawler_->state().StopRequested();
                    CompareWithBefore(data, rows, store_->before(), finished);
                  }
                  return data;
                },
            .crawl_running = [this] { return !crawler_->IsIdle(); },
            .export_folder = [this] { return sitemap_folder_; },
            .connections = [this] { return choices_->RunConnections(); },
        },
        this);
  }
  report_dialog_->show();
  report_dialog_->raise();
  report_dialog_->activateWindow();
}

void MainWindow::AddNumberChoice(QMenu* menu, const QString& text, const QString& question,
                                 int least, int most, std::function<int()> current,
                                 std::function<void(int)> keep) {
  QString title = text;
  title.chop(1);  // without its "…"
  menu->addAction(text, this, [this, title, question, least, most, current, keep] {
    bool ok = false;
    const int value =
        QInputDialog::getInt(this, title, question, current(), least, most, 1, &ok);
    if (ok) keep(value);
  });
}

void MainWindow::ShowRunCounts() {
  if (!run_clock_.isValid() || run_counts_ == nullptr) return;
  if (run_active_) run_ms_ = run_clock_.elapsed();
  // 已收录 is the row count the title shows.
  run_counts_->setText(RunCountsText(title_->shown_rows(), events_->RunCounts(), run_ms_));
}

void MainWindow::ChooseOutputFolder() {
  const QString chosen = QFileDialog::getExistingDirectory(
      this, QStringLiteral("输出文件夹"), QString::fromStdString(sitemap_folder_.string()));
  if (!chosen.isEmpty()) SetOutputFolder(chosen.toStdString());
}

void MainWindow::SetOutputFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  sitemap_folder_ = folder;
  settings_.SetOutputFolder(folder);
  // 开始 creates the folder the writers will use, not the one the window began with.
  crawler_->SetSitemapFolder(folder);
}

bool MainWindow::BeginRun() {
  // A 开始 while a crawl is at work only asks it to stop: what it does from now on tells
  // nothing of its pages.
  if (crawler_->state().VisitedCount() > 3) {
    store_->Freeze();
    return true;
  }
  if (!BeginStoreRun()) return false;
  recent_addresses_->setStringList(settings_.RememberAddress(controls_.address->text()));
  choices_->BeginRun(port_->ReadAddress());
  return true;
}

bool MainWindow::BeginStoreRun() {
  store_failure_told_ = false;
  const Text typed = TypedAddress(port_->ReadAddress());
  const Text site_root = typed.empty() ? Text() : CanonicalSiteRoot(SiteRootOf(typed));
  // Without the setting, or without a site, the run is not recorded.
  if (!store_action_->isChecked() || site_root.empty() || !SiteOfRoot(site_root)) {
    store_->StopComparing();
    return true;
  }
  // The last run may have ended without its idle event seen yet.
  EndStoreRun();
  const std::string error = store_->Open(site_root);
  if (!error.empty()) {
    port_->ShowInformationNow(QStringLiteral("无法使用抓取记录：") + QString::fromStdString(error));
    return false;
  }
  bool resume = false;
  if (store_->CanResume()) {
    QMessageBox ask(QMessageBox::Question, QStringLiteral("信息："),
                    QStringLiteral("继续上次未完成的抓取？"), QMessageBox::NoButton, this);
    QAbstractButton* yes = ask.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    ask.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    ask.exec();
    resume = ask.clickedButton() == yes;
  }
  Scope scope = port_->CrawlScope();
  bool complete = complete_action_->isChecked();
  QStringList words;
  if (scope == Scope::kWholeSite) words << QStringLiteral("--all");
  if (robots_action_->isChecked()) words << QStringLiteral("--robots");
  if (noindex_action_->isChecked()) words << QStringLiteral("--noindex");
  if (complete) words << QStringLiteral("--complete");
  const std::string begun =
      store_->BeginRun(scope, complete, words.join(' ').toStdString(), resume);
  if (!begun.empty()) {
    port_->ShowInformationNow(QStringLiteral("无法使用抓取记录：") + QString::fromStdString(begun));
    return false;
  }
  // A continued run goes on in its own scope and reading mode.
  if (resume) {
    controls_.scope->setCurrentIndex(scope == Scope::kWholeSite ? 1 : 0);
    complete_action_->setChecked(complete);
  }
  return true;
}

void MainWindow::EndStoreRun() {
  const bool finished = crawler_->IsIdle() && !crawler_->state().StopRequested();
  const std::string error = store_->EndRun(finished);
  if (!error.empty() && !store_failure_told_) StoreFailed(error);
}

void MainWindow::StoreFailed(const std::string& failure) {
  store_failure_told_ = true;
  // As 停止: the crawl stops, what it collected stays and can be written.
  if (!crawler_->IsIdle()) Stop();
  port_->ShowInformationNow(QStringLiteral("无法写入抓取记录，抓取已停止：") +
                            QString::fromStdString(failure));
}

void MainWindow::OpenSitemapFolder() {
  const QString folder = QString::fromStdString(sitemap_folder_.string());
  // The path as the user would type it, with the trailing separator of a folder.
  const QString shown = QDir::toNativeSeparators(QDir::cleanPath(folder) + QLatin1Char('/'));
  // A missing folder is reported here: not every desktop reports it.
  if (!QFileInfo(folder).isDir()) {
    port_->ShowInformationNow(CannotOpenMessage(shown) +
                              QStringLiteral("：文件夹不存在（还没有生成文件）"));
    return;
  }
  OpenOnDesktop(QUrl::fromLocalFile(folder), shown);
}

void MainWindow::OpenOnDesktop(const QUrl& address, const QString& shown) {
  if (!desktop_->Open(address)) {
    port_->ShowInformationNow(CannotOpenMessage(shown) +
                              QStringLiteral("：没有可用的文件管理器/浏览器"));
  }
}

void MainWindow::CrawlBecameIdle() {
  // The last counts of a run that ended, and its time stops.
  if (!shut_down_ && run_active_ && crawler_->IsIdle()) {
    ShowRunCounts();
    run_active_ = false;
    if (report_dialog_ != nullptr && report_dialog_->isVisible()) report_dialog_->Refresh();
  }
  // The event may come from a run that a new Start has followed already.
  if (!shut_down_ && crawler_->IsIdle() && store_->Recording()) EndStoreRun();
  if (shut_down_ || !crawler_->IsIdle() || title_->phase() != CrawlPhase::kReading) return;
  // A run that ran out of work leaves StopFlag at 0; Stop, or Start while occupied, set it.
  const bool stopped = crawler_->state().StopRequested();
  title_->SetPhase(stopped ? CrawlPhase::kStopped : CrawlPhase::kFinished);
}

void MainWindow::HomePageUnreadable(const Text& address, const QString& reason) {
  // "/" is the home page of a run without any address, which the status line reports.
  if (shut_down_ || address == "/") return;
  title_->SetPhase(CrawlPhase::kUnreadable);
  port_->ShowInformationNow(UnreadableMessage(ToDisplay(address)) + QStringLiteral("：") + reason);
}

void MainWindow::ShowWriteReport(const WriteReport& report) {
  if (shut_down_) return;
  const QString failures = WriteFailureMessage(report);
  // A failed write replaces any earlier note (an old "已生成" would tell the opposite).
  const QString note = failures.isEmpty() ? WriteNote(report) : QStringLiteral("无法写入");
  if (!note.isEmpty()) title_->ShowNote(note);
  if (!failures.isEmpty()) port_->ShowInformationNow(failures);
}

void MainWindow::StartTask(std::function<void()> task) {
  if (shut_down_) return;
  workers_.Start(std::move(task));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == central_ && event->type() == QEvent::Resize) ApplyLayoutRule();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::ApplyLayoutRule() {
  const TailPlacement placed = PlaceTail(central_->size(), controls_.table->geometry(),
                                         by_label_->geometry(), credit_link_->geometry());
  controls_.table->setGeometry(placed.table);
  by_label_->setGeometry(placed.by);
  credit_link_->setGeometry(placed.credit);
}

void MainWindow::ShowRowMenu(const QModelIndex& index) {
  // Only the left button emits clicked(); the click has already selected the row.
  if (!index.isValid()) return;
  controls_.table->selectRow(index.row());
  menu_row_ = QPersistentModelIndex(index);
  menu_entry_ = controls_.model->Row(index.row()).entry_id;
  row_menu_->popup(QCursor::pos());
}

int MainWindow::RowToDelete() const {
  const ResultTableModel& model = *controls_.model;
  if (menu_row_.isValid()) return menu_row_.row();
  // The table was rebuilt (duplicate removal) while the menu was open.
  if (menu_entry_ != 0) return model.FindEntry(menu_entry_);
  return port_->SelectedRow();
}

void MainWindow::DeleteMenuRow() {
  const int row = RowToDelete();
  menu_row_ = QPersistentModelIndex();
  menu_entry_ = 0;
  if (row < 0 || row >= controls_.model->size()) return;
  // The row names its own list entry, so the entry removed is the one the row shows even
  // when rows were inserted at the top or workers appended meanwhile.
  const std::uint64_t entry = controls_.model->Row(row).entry_id;
  if (entry != 0) crawler_->state().RemoveRow(entry);
  port_->TakeRowNow(row);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  ShutDown();
  event->accept();
}

void MainWindow::ShutDown() {
  if (shut_down_) return;
  shut_down_ = true;
  // Order matters: the port stops first, so that no crawl thread can wait for this
  // thread while it waits for them below.
  port_->BeginClosing();
  report_->MarkStopping();
  store_->Freeze();
  choices_->EndRun();
  crawler_->CloseCommand();
  store_->EndRun(false);
  workers_.JoinAll();
}

}  // namespace tovren
