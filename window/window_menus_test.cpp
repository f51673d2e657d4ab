// Tests of the window's menu bar on Qt's offscreen platform: the 设置 choices and the
// remembered addresses survive a restart, and a crawl started from the window obeys
// robots.txt and leaves out noindex pages as the menu says at the time. The settings go to a
// temporary folder (QSettings::setPath), never to the user's own.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTableView>
#include <QtTest>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/crawl_store.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_site.h"
#include "window/crawl_store_slot.h"
#include "window/desktop_service.h"
#include "window/hyperlink_button.h"
#include "window/main_window.h"
#include "window/report_dialog.h"
#include "window/report_table_model.h"
#include "window/result_table_model.h"
#include "window/window_settings.h"

namespace tovren {
namespace {

using namespace std::chrono_literals;
using testing::CapturedRequest;
using testing::Response;
using testing::TestHttpServer;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

QAction* MenuAction(MainWindow& window, const char* menu_title, const char* text) {
  for (QAction* menu_action : window.menuBar()->actions()) {
    if (menu_action->text() != U(menu_title) || menu_action->menu() == nullptr) continue;
    for (QAction* action : menu_action->menu()->actions()) {
      if (action->text() == U(text)) return action;
    }
  }
  return nullptr;
}

// The page `target` of a small site: its title names it, and it links to each of `links`.
std::string LinkingPage(const std::string& target, const std::vector<std::string>& links) {
  std::string body = "<html><head><title>Page " + target + "</title></head><body>";
  for (const std::string& link : links) body += "<a href=\"" + link + "\">x</a>";
  return body + "</body></html>";
}

// A home page linking to an open page, a page robots.txt disallows and a page that asks
// not to be indexed.
void ServeSite(TestHttpServer& server) {
  server.SetFallback([](const CapturedRequest& request) {
    Response response;
    const std::string& target = request.target;
    if (target == "/") {
      response.body =
          "<html><head><title>Home page</title></head><body><a href=\"/open.html\">o</a>"
          "<a href=\"/secret.html\">s</a><a href=\"/hidden.html\">h</a></body></html>";
    } else if (target == "/robots.txt") {
      response.headers = {{"Content-Type", "text/plain"}};
      response.body = "User-agent: *\nDisallow: /secret.html\n";
    } else if (target == "/hidden.html") {
      response.body = "<html><head><meta name=\"robots\" content=\"noindex\">"
                      "<title>Hidden page</title></head></html>";
    } else if (target == "/open.html" || target == "/secret.html") {
      response.body = "<html><head><title>Page " + target + "</title></head></html>";
    } else {
      response.status = 404;
      response.body = "<title>404</title>";
    }
    return response;
  });
}

// Records the addresses the window asks the desktop to open.
class RecordingDesktop : public DesktopService {
 public:
  QList<QUrl> asked;
  bool Open(const QUrl& address) override {
    asked.append(address);
    return true;
  }
};

bool Requested(const TestHttpServer& server, const std::string& target) {
  for (const CapturedRequest& request : server.Requests()) {
    if (request.target == target) return true;
  }
  return false;
}

QStringList Links(MainWindow& window) {
  auto* model = window.findChild<QAbstractItemModel*>();
  QStringList links;
  for (int row = 0; row < model->rowCount(); ++row) {
    links << model->data(model->index(row, 1), Qt::DisplayRole).toString();
  }
  return links;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The lines of a report file without their "ms" field (the fetch time, which differs from
// one crawl to the next), sorted: two crawls of one site list the same lines.
QStringList LinesWithoutTime(const std::filesystem::path& path) {
  QStringList lines = QString::fromUtf8(ReadFile(path)).split(U("\r\n"), Qt::SkipEmptyParts);
  for (QString& line : lines) {
    // address,status,final_address,title,listed,reason,found_on,bytes,ms,tries (no quoted
    // fields on the test's site)
    QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() > 8) fields.removeAt(8);
    line = fields.join(QLatin1Char(','));
  }
  lines.sort();
  return lines;
}

// The report dialog's rows as the report file words them: address, status, reason,
// found_on and bytes.
QStringList DialogRows(ReportDialog& dialog) {
  const QAbstractItemModel& model = dialog.model();
  QStringList rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    QStringList cells;
    for (int column : {ReportTableModel::kAddress, ReportTableModel::kStatus,
                       ReportTableModel::kReason, ReportTableModel::kFoundOn,
                       ReportTableModel::kBytes}) {
      cells << model.data(model.index(row, column), Qt::DisplayRole).toString();
    }
    rows << cells.join(QLatin1Char(','));
  }
  rows.sort();
  return rows;
}

// The same five fields from each line of a report file.
QStringList FileRows(const std::filesystem::path& path) {
  QStringList rows;
  const QStringList lines =
      QString::fromUtf8(ReadFile(path)).split(U("\r\n"), Qt::SkipEmptyParts);
  for (int i = 1; i < lines.size(); ++i) {
    // address,status,final_address,title,listed,reason,found_on,bytes,ms,tries (no quoted
    // fields on the test's site)
    const QStringList f = lines[i].split(QLatin1Char(','));
    rows << QStringList{f[0], f[1], f[5], f[6], f[7]}.join(QLatin1Char(','));
  }
  rows.sort();
  return rows;
}

int VisibleRows(ReportDialog& dialog, ReportFilter::Kind kind) {
  dialog.findChild<QComboBox*>(U("报告_筛选"))->setCurrentIndex(kind);
  return dialog.filter().rowCount();
}

// Triggers `action`, which opens a number dialog, and answers it with `value`. Returns the
// number the dialog showed when it opened, or -1 when no dialog came.
int AnswerNumber(QAction* action, int value) {
  int shown = -1;
  QTimer::singleShot(0, [&shown, value] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    shown = dialog->intValue();
    dialog->setIntValue(value);
    dialog->accept();
  });
  action->trigger();
  return shown;
}

// The targets the server was asked for, in order.
QStringList Targets(const TestHttpServer& server) {
  QStringList targets;
  for (const CapturedRequest& request : server.Requests()) {
    targets << QString::fromStdString(request.target);
  }
  return targets;
}

class WindowMenusTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> settings_dir_;
  std::unique_ptr<QTemporaryDir> data_dir_;
  std::unique_ptr<QTemporaryDir> folder_;

  std::unique_ptr<MainWindow> OpenWindow(const std::filesystem::path& folder,
                                         DesktopService& desktop = SystemDesktop()) {
    auto window = std::make_unique<MainWindow>(folder, desktop);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

  // Clicks 停止 when a run left its links (开始 would only say "正在读取中..."), types
  // `address` and clicks 开始, after the double-click interval of any earlier click.
  static void Start(MainWindow& window, const QString& address) {
    // The wait also lets the window take the last run's queued calls (Stop enabled).
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    auto* stop = window.findChild<QPushButton*>(U("按钮_停止"));
    if (stop->isEnabled()) QTest::mouseClick(stop, Qt::LeftButton);
    auto* box = window.findChild<QLineEdit*>(U("编辑框_网址"));
    box->clear();
    QTest::keyClicks(box, address);
    QTest::mouseClick(window.findChild<QPushButton*>(U("按钮_开始")), Qt::LeftButton);
  }

 private slots:
  void init() {
    settings_dir_ = std::make_unique<QTemporaryDir>();
    data_dir_ = std::make_unique<QTemporaryDir>();
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(settings_dir_->isValid() && data_dir_->isValid() && folder_->isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_->path());
    // The crawl stores go to the program's data folder: a temporary one.
    qputenv("XDG_DATA_HOME", data_dir_->path().toUtf8());
  }

  void menuHoldsTheSettings() {
    auto window = OpenWindow(folder_->path().toStdString());
    QVERIFY(window);
    for (const char* text : {"遵守 robots.txt", "排除 noindex 页面", "完整模式（按浏览器规则找链接）",
                             "保存抓取记录"}) {
      QAction* action = MenuAction(*window, "设置", text);
      QVERIFY2(action != nullptr, text);
      QVERIFY2(action->isCheckable() && !action->isChecked(), text);  // off by default
    }
    QVERIFY(MenuAction(*window, "设置", "输出文件夹…") != nullptr);
    // The menu bar is outside the design area, which keeps its size.
    QCOMPARE(window->centralWidget()->size(), QSize(543, 368));
    QCOMPARE(window->centralWidget()->geometry().top(), window->menuBar()->geometry().bottom() + 1);
  }

  // The choices, the output folder and the typed addresses are back in a new window.
  void settingsSurviveARestart() {
    TestHttpServer server;
    ServeSite(server);
    const QString chosen = folder_->filePath(U("输出"));
    const QString address = QString("127.0.0.1:%1").arg(server.port());
    const QString other = QString("localhost:%1").arg(server.port());
    const QString start_up = folder_->filePath(U("start-up"));
    {
      auto window = OpenWindow(start_up.toStdString());
      QVERIFY(window);
      MenuAction(*window, "设置", "遵守 robots.txt")->setChecked(true);
      MenuAction(*window, "设置", "排除 noindex 页面")->setChecked(true);
      MenuAction(*window, "设置", "完整模式（按浏览器规则找链接）")->setChecked(true);
      window->SetOutputFolder(chosen.toStdString());
      QCOMPARE(QString::fromStdString(window->sitemap_folder().string()), chosen);
      Start(*window, other);
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      Start(*window, address);
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      // 开始 makes the chosen folder, as it makes the default one, and no longer the folder
      // the window began with.
      QVERIFY(QFileInfo(chosen).isDir());
      QVERIFY(!QFileInfo::exists(start_up));
    }
    auto window = OpenWindow({});
    QVERIFY(window);
    QVERIFY(MenuAction(*window, "设置", "遵守 robots.txt")->isChecked());
    QVERIFY(MenuAction(*window, "设置", "排除 noindex 页面")->isChecked());
    QVERIFY(MenuAction(*window, "设置", "完整模式（按浏览器规则找链接）")->isChecked());
    QCOMPARE(QString::fromStdString(window->sitemap_folder().string()), chosen);
    QCompleter* completer = window->findChild<QLineEdit*>(U("编辑框_网址"))->completer();
    QVERIFY(completer != nullptr);
    auto* model = qobject_cast<QStringListModel*>(completer->model());
    QVERIFY(model != nullptr);
    QCOMPARE(model->stringList(), QStringList({address, other}));
    // An unchecked choice is kept as well.
    MenuAction(*window, "设置", "遵守 robots.txt")->setChecked(false);
    window.reset();
    window = OpenWindow({});
    QVERIFY(!MenuAction(*window, "设置", "遵守 robots.txt")->isChecked());
    QVERIFY(MenuAction(*window, "设置", "排除 noindex 页面")->isChecked());
  }

  // 帮助: 使用帮助 opens what the design's 使用帮助 link opens; 关于 names the version and
  // the libraries with their licences.
  void helpMenu() {
    RecordingDesktop desktop;
    auto window = OpenWindow(folder_->path().toStdString(), desktop);
    QVERIFY(window);
    QAction* help = MenuAction(*window, "帮助", "使用帮助");
    QAction* about = MenuAction(*window, "帮助", "关于");
    QVERIFY(help != nullptr && about != nullptr);
    help->trigger();
    auto* link = window->findChild<HyperlinkButton*>(U("超级链接框5"));
    QVERIFY(link != nullptr);
    QCOMPARE(desktop.asked, QList<QUrl>({link->address()}));

    QString shown;
    QTimer::singleShot(0, [&shown] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      shown = box->text();
      box->accept();
    });
    about->trigger();
    QVERIFY2(shown.contains(U("Tovren Sitemap " TOVREN_VERSION)), qPrintable(shown));
    for (const char* part : {"libcurl（curl 许可证）", "libidn2（LGPL-3.0+ / GPL-2.0+）",
                             "libpsl（MIT）", "libxml2（MIT）", "gumbo（Apache-2.0）",
                             "Qt 6（LGPL-3.0）", "glibc iconv（LGPL-2.1+）"}) {
      QVERIFY2(shown.contains(U(part)), part);
    }
  }

  // The status bar counts the run: pages listed, fetched and failed (a 404, a refused
  // connection), and its time; a new run counts from zero.
  void statusBarCountsTheRun() {
    TestHttpServer server;
    server.SetFallback([&server](const CapturedRequest& request) {
      Response response;
      if (request.target == "/") {
        response.body = "<html><head><title>Home page</title></head><body>"
                        "<a href=\"/a.html\">a</a><a href=\"/b.html\">b</a>"
                        "<a href=\"/missing.html\">m</a><a href=\"/reset.html\">r</a>"
                        "</body></html>";
      } else if (request.target == "/reset.html") {
        response.reset = true;
      } else if (request.target == "/missing.html") {
        response.status = 404;
        response.body = "<title>Not here</title>";
      } else {
        response.body = "<html><head><title>Page " + request.target + "</title></head></html>";
      }
      return response;
    });
    auto window = OpenWindow(folder_->path().toStdString());
    QVERIFY(window);
    auto* counts = window->statusBar()->findChild<QLabel*>(U("状态栏_计数"));
    QVERIFY(counts != nullptr);
    // Below the design area, which keeps its design size.
    QCOMPARE(window->centralWidget()->size(), QSize(543, 368));
    QVERIFY(window->statusBar()->geometry().top() > window->centralWidget()->geometry().bottom());
    const QRegularExpression want(U("^已收录 3 · 已读取 5 · 失败 2 · 用时 00:0\\d$"));
    for (int run = 0; run < 2; ++run) {
      server.ClearRequests();
      Start(*window, QString("127.0.0.1:%1").arg(server.port()));
      QTRY_VERIFY_WITH_TIMEOUT(Requested(server, "/b.html"), 10000);
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      QTRY_VERIFY2(want.match(counts->text()).hasMatch(), qPrintable(counts->text()));
    }
  }

  // 报告 > 抓取报告… shows the crawl report while the crawl runs (a page still being read is
  // "pending") and after it; its rows, its filter and its export agree with the --report
  // files of the headless mode for the same site.
  void reportDialogMatchesTheHeadlessReport() {
    TestHttpServer server;
    server.SetFallback([](const CapturedRequest& request) {
      Response response;
      const std::string& target = request.target;
      if (target == "/") {
        response.body = "<html><head><title>Home page</title></head><body>"
                        "<a href=\"/a.html\">a</a><a href=\"/b.html\">b</a>"
                        "<a href=\"/missing.html\">m</a><a href=\"/short.html\">s</a>"
                        "<a href=\"/reset.html\">r</a><a href=\"/slow.html\">w</a></body></html>";
      } else if (target == "/missing.html") {
        response.status = 404;
        response.body = "<title>Not here</title>";
      } else if (target == "/reset.html") {
        response.reset = true;
      } else if (target == "/short.html") {
        response.body = "<html><head><title>ab</title></head></html>";
      } else if (target == "/slow.html") {
        // Half the page, the rest after a while: the crawl is still at work meanwhile.
        response.pieces = {"<html><head><title>Slow page</title></head><body>",
                           std::string(2000, 'x') + "</body></html>"};
        response.piece_delay = 1500ms;
      } else {
        response.body = "<html><head><title>Page " + target + "</title></head></html>";
      }
      return response;
    });
    const QString address = QString("127.0.0.1:%1").arg(server.port());
    auto window = OpenWindow(folder_->path().toStdString());
    QVERIFY(window);
    Start(*window, address);
    QTRY_VERIFY_WITH_TIMEOUT(Requested(server, "/slow.html"), 10000);

    QAction* open = MenuAction(*window, "报告", "抓取报告…");
    QVERIFY(open != nullptr);
    open->trigger();
    ReportDialog* dialog = window->report_dialog();
    QVERIFY(dialog != nullptr && dialog->isVisible());
    QVERIFY(!dialog->isModal());
    // Live: the rows so far, with the page still being read waiting for its verdict.
    const QString slow = "http://" + address + "/slow.html";
    QTRY_VERIFY(DialogRows(*dialog).join('\n').contains(slow + ",,pending,"));
    // Not listed yet, but not "not listed" either: it is counted apart.
    QVERIFY(dialog->findChild<QLabel*>(U("报告_计数"))->text().contains(U(" · 待读取 ")));
    const int pending_rows = dialog->model().rowCount();
    int not_listed_pending = 0;
    VisibleRows(*dialog, ReportFilter::kNotListed);
    for (int row = 0; row < dialog->filter().rowCount(); ++row) {
      const QModelIndex reason = dialog->filter().index(row, ReportTableModel::kReason);
      not_listed_pending += dialog->filter().data(reason).toString() == U("pending") ? 1 : 0;
    }
    QCOMPARE(not_listed_pending, 0);
    VisibleRows(*dialog, ReportFilter::kAll);
    QVERIFY(pending_rows > 0);
    // The reset page is tried three times, a second and four seconds apart.
    QVERIFY(window->crawler().WaitUntilIdle(30s));
    QTRY_VERIFY(!DialogRows(*dialog).join('\n').contains(U("pending")));

    // The headless mode's report of the same site.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const std::filesystem::path headless = out.filePath("headless.csv").toStdString();
    QProcess program;
    program.start(QString::fromUtf8(TOVREN_PROGRAM),
                  {"--crawl", address, "--write", "none", "--quiet", "--report",
                   QString::fromStdString(headless.string())});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), 0);

    const QStringList rows = DialogRows(*dialog);
    QCOMPARE(rows.size(), 7);
    QCOMPARE(rows, FileRows(headless));
    QCOMPARE(VisibleRows(*dialog, ReportFilter::kListed), 4);     // home, a, b, slow
    QCOMPARE(VisibleRows(*dialog, ReportFilter::kNotListed), 3);  // missing, short, reset
    QCOMPARE(VisibleRows(*dialog, ReportFilter::kBroken), 2);     // missing, reset
    QCOMPARE(VisibleRows(*dialog, ReportFilter::kAll), 7);

    // Sorting by status puts the rows without one (the reset page) first.
    dialog->findChild<QTableView*>(U("报告_表格"))
        ->sortByColumn(ReportTableModel::kStatus, Qt::AscendingOrder);
    const QAbstractItemModel& shown = dialog->filter();
    QVERIFY(shown.data(shown.index(0, ReportTableModel::kAddress)).toString().endsWith("/reset.html"));
    QCOMPARE(shown.data(shown.index(6, ReportTableModel::kStatus)).toInt(), 404);

    const std::filesystem::path exported = out.filePath("dialog.csv").toStdString();
    QVERIFY(dialog->ExportTo(exported));
    QCOMPARE(LinesWithoutTime(exported), LinesWithoutTime(headless));
    QCOMPARE(ReadFile(out.filePath("dialog.broken.csv").toStdString()),
             ReadFile(out.filePath("headless.broken.csv").toStdString()));
    QVERIFY(ReadFile(out.filePath("dialog.broken.csv").toStdString()).find("/missing.html") !=
            std::string::npos);
  }

  // 保存抓取记录: each site's crawls go to its own store in the data folder; a recrawl asks
  // with the validators and its 304s give the same rows; the report dialog says what changed;
  // a stopped crawl can be continued (是) or begun afresh (否); a store that cannot be used
  // is reported and nothing is fetched.
  void crawlStoreKeepsEachSite() {
    testing::TestSite site;
    site.Add("/", [] {
      testing::SitePage p = testing::Page("Home", {"/a.html", "/b.html", "/c.html"});
      p.etag = "\"h1\"";
      return p;
    }());
    for (const char* path : {"/a.html", "/b.html", "/c.html"}) {
      testing::SitePage p = testing::Page(std::string("Page ") + path);
      p.etag = std::string("\"") + path + "\"";
      site.Add(path, p);
    }
    const QString address = QString::fromStdString(site.Base().substr(7));  // 127.0.0.1:PORT
    const std::filesystem::path store =
        CrawlStoreFolder() / StoreFileName(Text(site.Base()));
    auto window = OpenWindow(folder_->path().toStdString());
    QVERIFY(window);
    MenuAction(*window, "设置", "保存抓取记录")->setChecked(true);
    auto run = [&] {
      Start(*window, address);
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      QTRY_COMPARE(Links(*window).size(), 4);
    };
    run();
    QVERIFY(std::filesystem::exists(store));
    QCOMPARE(site.NotModifiedFor("/a.html"), 0);
    run();
    for (const char* path : {"/", "/a.html", "/b.html", "/c.html"}) {
      QVERIFY2(site.NotModifiedFor(path) == 1, path);
    }
    MenuAction(*window, "报告", "抓取报告…")->trigger();
    ReportDialog* dialog = window->report_dialog();
    QVERIFY(dialog != nullptr);
    QTRY_COMPARE(dialog->model().rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
      QCOMPARE(dialog->model().data(dialog->model().index(row, ReportTableModel::kChange), Qt::DisplayRole).toString(),
               U("unchanged"));
    }
    QCOMPARE(VisibleRows(*dialog, ReportFilter::kChanged), 0);
    QCOMPARE(VisibleRows(*dialog, ReportFilter::kNew), 0);
    VisibleRows(*dialog, ReportFilter::kAll);
    QVERIFY(dialog->findChild<QLabel*>(U("报告_计数"))->text().contains(U("已变化 0")));

    // A crawl stopped while /c.html is being read, then 开始: the question, answered each way.
    for (const char* answer : {"是", "否"}) {
      site.Hold("/c.html");
      Start(*window, address);
      QVERIFY(site.WaitHeld("/c.html", 10s));
      QVERIFY(window->crawler().WaitUntilIdle(100ms) == false);
      QTest::mouseClick(window->findChild<QPushButton*>(U("按钮_停止")), Qt::LeftButton);
      site.Release("/c.html");
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      QTest::qWait(QApplication::doubleClickInterval() + 50);
      site.server().ClearRequests();
      // The stopped run read its pages in the default mode; a continued one goes on in it.
      QAction* complete = MenuAction(*window, "设置", "完整模式（按浏览器规则找链接）");
      complete->setChecked(true);
      QString asked;
      QTimer::singleShot(0, this, [&asked, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        asked = box->text();
        for (QAbstractButton* button : box->buttons()) {
          if (button->text() == U(answer)) button->click();
        }
      });
      QTest::mouseClick(window->findChild<QPushButton*>(U("按钮_开始")), Qt::LeftButton);
      QCOMPARE(asked, U("继续上次未完成的抓取？"));
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      QTRY_COMPARE(Links(*window).size(), 4);
      // Continued, the pages read before the stop are not read again: only /c.html is.
      const bool continued = std::string(answer) == "是";
      QCOMPARE(site.RequestsFor("/"), continued ? 0 : 1);
      QCOMPARE(site.RequestsFor("/c.html"), 1);
      QCOMPARE(complete->isChecked(), !continued);
      complete->setChecked(false);
    }

    // Another site's address whose store is no store: told, nothing fetched.
    const QString other = QString("localhost:%1").arg(site.server().port());
    std::ofstream(CrawlStoreFolder() / StoreFileName("http://localhost:" +
                                                     std::to_string(site.server().port())))
        << "not a store";
    site.server().ClearRequests();
    QString told;
    // Answered as soon as it shows (Start waits a little before it clicks).
    auto* answer = new QTimer(window.get());
    connect(answer, &QTimer::timeout, this, [&told, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      told = box->text();
      answer->stop();
      box->button(QMessageBox::Ok)->click();
    });
    answer->start(20);
    Start(*window, other);
    QVERIFY2(told.startsWith(U("无法使用抓取记录：")), qPrintable(told));
    QVERIFY2(told.contains(U("not a crawl store of this program")), qPrintable(told));
    QTest::qWait(200);
    QCOMPARE(site.RequestCount(), 0);
  }

  // 页数上限…, 深度上限… and 请求间隔… ask for a number (0: none), count from the next 开始
  // and are kept for the next session.
  void limitsAndRequestGapAreAskedKeptAndObeyed() {
    TestHttpServer server;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;  // guarded by mutex
    server.SetFallback([&](const CapturedRequest& request) {
      {
        std::scoped_lock lock(mutex);
        arrivals.push_back(std::chrono::steady_clock::now());
      }
      std::vector<std::string> links;
      if (request.target == "/") {
        links = {"/a.html", "/b.html", "/c.html", "/d.html"};
      } else if (request.target == "/a.html") {
        links = {"/deeper.html"};
      }
      Response response;
      response.body = LinkingPage(request.target, links);
      return response;
    });
    const QString address = QString("127.0.0.1:%1").arg(server.port());
    {
      auto window = OpenWindow(folder_->path().toStdString());
      QVERIFY(window);
      QAction* pages = MenuAction(*window, "设置", "页数上限…");
      QAction* depth = MenuAction(*window, "设置", "深度上限…");
      QAction* gap = MenuAction(*window, "设置", "请求间隔…");
      QVERIFY(pages != nullptr && depth != nullptr && gap != nullptr);
      QCOMPARE(AnswerNumber(pages, 3), 0);  // none by default
      QCOMPARE(Targets(server).size(), 0);
      Start(*window, address);
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      QCOMPARE(Targets(server).size(), 3);
      QTRY_COMPARE(window->windowTitle(), U("Tovren Sitemap - 已停止 (3 页)"));

      // No page limit; one level below the home page, and 150 ms between requests.
      QCOMPARE(AnswerNumber(pages, 0), 3);
      QCOMPARE(AnswerNumber(depth, 1), 0);
      QCOMPARE(AnswerNumber(gap, 150), 0);
      server.ClearRequests();
      {
        std::scoped_lock lock(mutex);
        arrivals.clear();
      }
      Start(*window, address);
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      QStringList targets = Targets(server);
      targets.sort();
      QCOMPARE(targets, QStringList({"/", "/a.html", "/b.html", "/c.html", "/d.html"}));
      std::scoped_lock lock(mutex);
      std::sort(arrivals.begin(), arrivals.end());
      // Arrivals, not starts: a busy machine may hold one back a little (a tenth allowed).
      for (size_t i = 1; i < arrivals.size(); ++i) {
        QVERIFY2(arrivals[i] - arrivals[i - 1] >= 135ms, qPrintable(QString::number(i)));
      }
    }
    auto window = OpenWindow({});
    QVERIFY(window);
    QCOMPARE(AnswerNumber(MenuAction(*window, "设置", "页数上限…"), 0), 0);
    QCOMPARE(AnswerNumber(MenuAction(*window, "设置", "深度上限…"), 1), 1);
    QCOMPARE(AnswerNumber(MenuAction(*window, "设置", "请求间隔…"), 150), 150);
    WindowSettings settings;
    QCOMPARE(settings.MaxPages(), 0);
    QCOMPARE(settings.MaxDepth(), 1);
    QCOMPARE(settings.RequestGapMs(), 150);
  }

  // 同时连接数… asks for 1 to 16 (4 by default), counts from the next 开始 and is kept for the
  // next session.
  void connectionsAreAskedKeptAndObeyed() {
    TestHttpServer server;
    server.SetFallback([](const CapturedRequest& request) {
      std::vector<std::string> links;
      if (request.target == "/") links = {"/a.html", "/b.html", "/c.html", "/d.html", "/e.html"};
      Response response;
      response.body = LinkingPage(request.target, links);
      return response;
    });
    const QString address = QString("127.0.0.1:%1").arg(server.port());
    {
      auto window = OpenWindow(folder_->path().toStdString());
      QVERIFY(window);
      QAction* connections = MenuAction(*window, "设置", "同时连接数…");
      QVERIFY(connections != nullptr);
      QCOMPARE(AnswerNumber(connections, 1), 4);
      Start(*window, address);
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      QCOMPARE(Targets(server).size(), 6);
      // The four routines took turns on the one connection allowed.
      for (const CapturedRequest& request : server.Requests()) QCOMPARE(request.connection, 1);
      // The report states the pages in flight the crawl ran with.
      MenuAction(*window, "报告", "抓取报告…")->trigger();
      QVERIFY(window->report_dialog() != nullptr);
      window->report_dialog()->Refresh();
      QVERIFY(window->report_dialog()
                  ->findChild<QLabel*>(U("报告_计数"))
                  ->text()
                  .endsWith(U(" · 同时连接数 1")));
      // Out of range: the dialog keeps the number within 1 to 16.
      QCOMPARE(AnswerNumber(connections, 0), 1);
      QCOMPARE(AnswerNumber(connections, 17), 1);
      QCOMPARE(AnswerNumber(connections, 16), 16);
    }
    auto window = OpenWindow({});
    QVERIFY(window);
    QCOMPARE(AnswerNumber(MenuAction(*window, "设置", "同时连接数…"), 16), 16);
    QCOMPARE(WindowSettings().Connections(), 16);
  }

  // The last ten addresses, newest first, each once; blank text is not remembered.
  void recentAddressesNewestFirst() {
    WindowSettings settings;
    for (int k = 1; k <= 12; ++k) settings.RememberAddress(QString("site%1.example").arg(k));
    settings.RememberAddress(U("  site5.example "));
    settings.RememberAddress(U("   "));
    QStringList want = {U("site5.example")};
    for (int k = 12; k >= 3; --k) {  // 1 and 2 fell out when 11 and 12 came
      if (k != 5) want << QString("site%1.example").arg(k);
    }
    QCOMPARE(settings.RecentAddresses(), want);
  }

  // One window, one Crawler: each run reads robots.txt and noindex as the menu says at the
  // time, so a change between runs takes effect without a restart.
  void crawlFollowsTheMenu() {
    struct Case {
      const char* name;
      bool robots;
      bool noindex;
    } cases[] = {
        {"robots.txt obeyed", true, false},
        {"neither", false, false},
        {"noindex pages left out", false, true},
        {"both", true, true},
    };
    TestHttpServer server;
    ServeSite(server);
    auto window = OpenWindow(folder_->path().toStdString());
    QVERIFY(window);
    const QString address = QString("127.0.0.1:%1").arg(server.port());
    const QString base = "http://" + address;
    for (const Case& c : cases) {
      MenuAction(*window, "设置", "遵守 robots.txt")->setChecked(c.robots);
      MenuAction(*window, "设置", "排除 noindex 页面")->setChecked(c.noindex);
      server.ClearRequests();
      Start(*window, address);
      QTRY_VERIFY2_WITH_TIMEOUT(Requested(server, "/open.html"), c.name, 10000);
      QVERIFY2(window->crawler().WaitUntilIdle(10s), c.name);
      QTRY_VERIFY2(Links(*window).contains(base + "/open.html"), c.name);
      QApplication::processEvents();
      const QStringList links = Links(*window);
      QVERIFY2(Requested(server, "/robots.txt") == c.robots, c.name);
      QVERIFY2(Requested(server, "/secret.html") == !c.robots, c.name);
      QVERIFY2(links.contains(base + "/secret.html") == !c.robots, c.name);
      QVERIFY2(Requested(server, "/hidden.html"), c.name);
      QVERIFY2(links.contains(base + "/hidden.html") == !c.noindex, c.name);
    }
  }

  // 完整模式 finds the link a browser follows (written in single quotes), and the table shows
  // every character of a title at every depth, in both modes.
  void completeModeAndEveryCharacter() {
    const std::string title = "中文 한국어 é 😀 末";
    TestHttpServer server;
    server.SetFallback([title](const CapturedRequest& request) {
      Response response;
      response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      const std::string head = "<html><head><title>" + title + "</title></head><body>";
      if (request.target == "/") {
        response.body = head + "<a href='/quoted.html'>q</a><a href=\"/a.html\">a</a>";
      } else if (request.target == "/a.html") {
        response.body = head + "<a href=\"/b.html\">b</a>";
      } else if (request.target == "/quoted.html" || request.target == "/b.html") {
        response.body = head;
      } else {
        response.status = 404;
      }
      return response;
    });
    auto window = OpenWindow(folder_->path().toStdString());
    QVERIFY(window);
    const QString address = QString("127.0.0.1:%1").arg(server.port());
    const QString base = "http://" + address;
    const QString full = QString::fromStdString(title);
    const QString stripped = QString(full).remove(u' ');
    for (bool complete : {false, true}) {
      MenuAction(*window, "设置", "完整模式（按浏览器规则找链接）")->setChecked(complete);
      Start(*window, address);
      QTRY_VERIFY_WITH_TIMEOUT(Requested(server, "/b.html"), 10000);
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      const int want_rows = complete ? 4 : 3;
      auto* model = window->findChild<QAbstractItemModel*>();
      QTRY_COMPARE(model->rowCount(), want_rows);
      QMap<QString, QString> titles;
      for (int row = 0; row < model->rowCount(); ++row) {
        titles[model->data(model->index(row, 1), Qt::DisplayRole).toString()] =
            model->data(model->index(row, 2), Qt::DisplayRole).toString();
      }
      QMap<QString, QString> want{{base + "/", full},
                                  {base + "/a.html", complete ? full : stripped},
                                  {base + "/b.html", complete ? full : stripped}};
      if (complete) want[base + "/quoted.html"] = full;
      QCOMPARE(titles, want);
      server.ClearRequests();
    }
  }
};

}  // namespace
}  // namespace tovren

QTEST_MAIN(tovren::WindowMenusTest)
#include "window_menus_test.moc"
