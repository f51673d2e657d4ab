// Tests of the main window on Qt's offscreen platform: controls and layout, the delete
// command, the window operations seen from other threads, the worker buttons, a crawl of a
// loopback site driven from the window, closing during a crawl, and what the window tells
// the user: the title through a crawl, the status tooltip, the writers' and the desktop's
// reports, a table that holds still, readable cells and the keyboard.
#include <QApplication>
#include <QFile>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QStyleHints>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fetch/page_decoding.h"
#include "tests/support/test_http_server.h"
#include "window/desktop_service.h"
#include "window/hyperlink_button.h"
#include "window/main_window.h"
#include "window/result_table_model.h"
#include "window/result_table_view.h"
#include "window/status_label.h"
#include "window/window_title.h"
#include "writers/sitemap_writers.h"

namespace tovren {
namespace {

using namespace std::chrono_literals;
using testing::CapturedRequest;
using testing::Response;
using testing::TestHttpServer;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }
Text Gbk(const char* utf8) { return Utf8ToLocal(utf8); }

template <class T>
T* Find(MainWindow& window, const char* name) {
  return window.findChild<T*>(U(name));
}

ResultTableModel* ModelOf(MainWindow& window) {
  return static_cast<ResultTableModel*>(Find<QTableView>(window, "超级列表框__主")->model());
}

QStringList Column(MainWindow& window, int column) {
  ResultTableModel* model = ModelOf(window);
  QStringList shown;
  for (int row = 0; row < model->rowCount(); ++row) {
    shown << model->data(model->index(row, column), Qt::DisplayRole).toString();
  }
  return shown;
}

Text PageLink(int k) { return "http://site.localhost/page" + NumberToText(k) + ".html"; }
Text PageTitle(int k) { return Gbk("标题") + NumberToText(k); }

// Lists pages first..last the way the crawl does: the list entries as one step, then the
// row that names them.
void ListPages(MainWindow& window, RowPlace place, int first, int last) {
  CrawlState& state = window.crawler().state();
  for (int k = first; k <= last; ++k) {
    const std::uint64_t id = state.AppendRow(PageLink(k), PageTitle(k));
    window.port().InsertRow(place, ResultRow{NumberToText(k), PageLink(k), PageTitle(k), id});
  }
}

std::vector<Text> Links(const std::vector<int>& pages) {
  std::vector<Text> links;
  for (int k : pages) links.push_back(PageLink(k));
  return links;
}

std::vector<Text> Titles(const std::vector<int>& pages) {
  std::vector<Text> titles;
  for (int k : pages) titles.push_back(PageTitle(k));
  return titles;
}

// Records the addresses the window asks the desktop to open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

// Counts the queued calls delivered to the window thread's non-widget objects (widgets
// queue small calls of their own).
class MetaCallCounter : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MetaCall && !watched->isWidgetType()) ++count;
    return QObject::eventFilter(watched, event);
  }
};

// Answers every information message that comes up while it lives: records its caption and
// text and presses OK.
class MessageAnswerer : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
  };
  QList<Seen> seen;

  MessageAnswerer() {
    connect(&poll_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->property("answered").toBool()) return;
      box->setProperty("answered", true);
      seen.append(Seen{box->windowTitle(), box->text()});
      box->button(QMessageBox::Ok)->click();
    });
    poll_.start(20);
  }

 private:
  QTimer poll_;
};

// A desktop that records what it is asked to open and succeeds or fails as told.
class FakeDesktop : public DesktopService {
 public:
  explicit FakeDesktop(bool opens) : opens_(opens) {}
  QList<QUrl> asked;
  bool Open(const QUrl& address) override {
    asked.append(address);
    return opens_;
  }

 private:
  bool opens_;
};

// Holds requests until it is opened (or ten seconds have passed), so that a test can keep a
// crawl at work as long as it needs.
class Gate {
 public:
  void Wait() const { opened_.wait_for(10s); }
  void Open() { promise_.set_value(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
};

// A site whose home page links to /p1.html ... /p<pages>.html; each page has a title and is
// answered once `gate` is open.
void ServeGatedSite(TestHttpServer& server, int pages, const Gate& gate) {
  server.SetFallback([pages, &gate](const CapturedRequest& request) {
    Response response;
    if (request.target == "/") {
      response.body = "<html><head><title>Home page</title></head><body>";
      for (int k = 1; k <= pages; ++k) {
        response.body += "<a href=\"/p" + std::to_string(k) + ".html\">p</a>";
      }
      response.body += "</body></html>";
      return response;
    }
    gate.Wait();
    response.body = "<html><head><title>Page " + request.target + "</title></head></html>";
    return response;
  });
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> settings_dir_;
  std::unique_ptr<QTemporaryDir> folder_;

  std::filesystem::path Folder() const { return folder_->path().toStdString(); }

  std::unique_ptr<MainWindow> OpenWindow(DesktopService& desktop = SystemDesktop()) {
    return OpenWindowOn(Folder(), desktop);
  }

  static std::unique_ptr<MainWindow> OpenWindowOn(const std::filesystem::path& folder,
                                                  DesktopService& desktop = SystemDesktop()) {
    auto window = std::make_unique<MainWindow>(folder, desktop);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

  // Clicks display row `row` with the left button, as the user does before "删除".
  static bool ClickRow(MainWindow& window, int row) {
    auto* table = Find<QTableView>(window, "超级列表框__主");
    const QRect cell = table->visualRect(table->model()->index(row, 1));
    if (!cell.isValid()) return false;
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    return true;
  }

  static void StartCrawl(MainWindow& window, int port) {
    QTest::keyClicks(Find<QLineEdit>(window, "编辑框_网址"), QString("127.0.0.1:%1").arg(port));
    QTest::mouseClick(Find<QPushButton>(window, "按钮_开始"), Qt::LeftButton);
  }

  static QString Title(const char* state, int rows) {
    return U("Tovren Sitemap - %1 (%2 页)").arg(U(state)).arg(rows);
  }

  static QAction* DeleteAction(MainWindow& window) {
    auto* menu = Find<QMenu>(window, "弹出菜单");
    return menu != nullptr && menu->actions().size() == 1 ? menu->actions().first() : nullptr;
  }

 private slots:
  // The settings the window keeps (address history, 设置 choices) go to a folder of the test
  // run's own, never to the user's.
  void initTestCase() {
    settings_dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(settings_dir_->isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_->path());
  }

  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
  }

  void cleanup() { folder_.reset(); }

  void startUpState() {
    auto window = OpenWindow();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), U("Tovren Sitemap"));
    QCOMPARE(window->centralWidget()->size(), QSize(543, 368));
    QCOMPARE(Find<QLabel>(*window, "标签_显示")->text(), U("Tovren：网站地图生成工具"));
    QCOMPARE(Find<QLineEdit>(*window, "编辑框_网址")->text(), QString());

    auto* per_file = Find<QComboBox>(*window, "组合框1");
    QVERIFY(!per_file->isEditable());
    QCOMPARE(per_file->count(), 2);
    QCOMPARE(per_file->itemText(0), U("500"));
    QCOMPARE(per_file->itemData(0).toInt(), 500);
    QCOMPARE(per_file->itemText(1), U("1000"));
    QCOMPARE(per_file->itemData(1).toInt(), 1000);
    QCOMPARE(per_file->currentText(), U("500"));
    auto* scope = Find<QComboBox>(*window, "组合框2");
    QVERIFY(!scope->isEditable());
    QCOMPARE(scope->count(), 2);
    QCOMPARE(scope->itemText(0), U("首页及二级目录"));
    QCOMPARE(scope->itemText(1), U("网站全部链接"));
    QCOMPARE(scope->currentText(), U("首页及二级目录"));

    QtWindowPort& port = window->port();
    QCOMPARE(port.LinksPerFile(), 500);
    QVERIFY(port.CrawlScope() == Scope::kHomeAndSecondLevel);
    QCOMPARE(port.RowCount(), 0);
    QCOMPARE(port.ReadAddress(), Text());
    QCOMPARE(port.SelectedRow(), -1);

    auto* table = Find<QTableView>(*window, "超级列表框__主");
    QCOMPARE(table->model()->rowCount(), 0);
    const char* headers[] = {"序号", "链接", "标题"};
    const int widths[] = {50, 300, 260};
    QCOMPARE(table->model()->columnCount(), 3);
    for (int c = 0; c < 3; ++c) {
      QCOMPARE(table->model()->headerData(c, Qt::Horizontal).toString(), U(headers[c]));
      QCOMPARE(table->columnWidth(c), widths[c]);
    }

    for (QWidget* control : window->centralWidget()->findChildren<QWidget*>()) {
      QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    }
    for (QPushButton* button : window->centralWidget()->findChildren<QPushButton*>()) {
      QVERIFY2(button->cursor().shape() == Qt::PointingHandCursor,
               qPrintable(button->objectName()));
    }
  }

  // Every control at its design place, and where the layout rule puts the table, "By:" and
  // the credit link at the initial size and after enlarging the window by 100 x 100.
  void controlsAtDesignPlacesAndLayoutRule() {
    enum Kind { kLabel, kButton, kLink, kEdit, kCombo, kTable };
    struct Case {
      const char* name;
      Kind kind;
      const char* text;
      QRect at_start;
      QRect enlarged;
    } cases[] = {
        {"标签2", kLabel, "信息:", {3, 4, 29, 22}, {3, 4, 29, 22}},
        {"标签_显示", kLabel, "Tovren：网站地图生成工具", {37, 1, 194, 24}, {37, 1, 194, 24}},
        {"按钮_开始", kButton, "开始", {234, 1, 64, 24}, {234, 1, 64, 24}},
        {"按钮_开始1", kButton, "Google生成", {308, 1, 70, 24}, {308, 1, 70, 24}},
        {"按钮_开始2", kButton, "Baidu生成", {388, 1, 70, 24}, {388, 1, 70, 24}},
        {"按钮_开始3", kButton, "Yahoo生成", {469, 1, 70, 24}, {469, 1, 70, 24}},
        {"标签1", kLabel, "网址:", {3, 32, 29, 22}, {3, 32, 29, 22}},
        {"编辑框_网址", kEdit, "", {38, 30, 193, 24}, {38, 30, 193, 24}},
        {"按钮_停止", kButton, "停止", {233, 31, 64, 24}, {233, 31, 64, 24}},
        {"按钮_开始4", kButton, "去重复排序", {307, 31, 70, 24}, {307, 31, 70, 24}},
        {"按钮_目录", kButton, "地图目录", {386, 31, 70, 24}, {386, 31, 70, 24}},
        {"超级链接框5", kLink, "使用帮助", {469, 31, 70, 24}, {469, 31, 70, 24}},
        {"标签_生成数1", kLabel, "选择读取：", {5, 61, 61, 24}, {5, 61, 61, 24}},
        {"组合框2", kCombo, "首页及二级目录", {69, 61, 112, 20}, {69, 61, 112, 20}},
        {"标签_生成数", kLabel, "生成数：", {193, 61, 46, 24}, {193, 61, 46, 24}},
        {"组合框1", kCombo, "500", {247, 61, 51, 20}, {247, 61, 51, 20}},
        {"超级链接框2", kLink, "Goole提交", {307, 60, 70, 24}, {307, 60, 70, 24}},
        {"超级链接框1", kLink, "Baidu提交", {387, 60, 70, 24}, {387, 60, 70, 24}},
        {"超级链接框3", kLink, "Yahoo提交", {469, 60, 70, 24}, {469, 60, 70, 24}},
        // Client 543 x 368: width W, height H - 16 - 88; "By:" under the table; the link's
        // right edge at W - 2 and "By:" ending 2 pixels left of it.
        {"超级列表框__主", kTable, "", {1, 88, 543, 264}, {1, 88, 643, 364}},
        {"标签_by", kLabel, "By:", {475, 352, 16, 16}, {575, 452, 16, 16}},
        {"超级链接框4", kLink, "Tovren出品", {493, 349, 48, 24}, {593, 449, 48, 24}},
    };
    auto window = OpenWindow();
    QVERIFY(window);
    QCOMPARE(window->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(),
             static_cast<qsizetype>(std::size(cases)));
    auto check = [&](bool enlarged) {
      for (const Case& c : cases) {
        QWidget* control = Find<QWidget>(*window, c.name);
        QVERIFY2(control != nullptr, c.name);
        QCOMPARE(control->parentWidget(), window->centralWidget());
        const QRect want = enlarged ? c.enlarged : c.at_start;
        QVERIFY2(control->geometry() == want,
                 qPrintable(U(c.name) + (enlarged ? U(" enlarged") : U(" at start"))));
        QString text;
        switch (c.kind) {
          case kLabel: text = qobject_cast<QLabel*>(control)->text(); break;
          case kButton: text = qobject_cast<QPushButton*>(control)->text(); break;
          case kLink:
            QVERIFY2(dynamic_cast<HyperlinkButton*>(control) != nullptr, c.name);
            text = qobject_cast<QPushButton*>(control)->text();
            break;
          case kEdit: text = qobject_cast<QLineEdit*>(control)->text(); break;
          case kCombo: text = qobject_cast<QComboBox*>(control)->currentText(); break;
          case kTable: QVERIFY2(qobject_cast<QTableView*>(control) != nullptr, c.name); break;
        }
        QVERIFY2(text == U(c.text), c.name);
      }
    };
    check(false);
    window->resize(window->size() + QSize(100, 100));
    QTRY_COMPARE(window->centralWidget()->size(), QSize(643, 468));
    check(true);
  }

  void hyperlinksAndFolderOpenTheirAddresses() {
    const QString credit = QString::fromLatin1(kCreditAddress);
    struct Case {
      const char* control;
      QUrl want;
    } cases[] = {
        {"超级链接框2", QUrl("https://search.google.com/search-console/sitemaps")},
        {"超级链接框1", QUrl("https://ziyuan.baidu.com/linksubmit/index")},
        {"超级链接框3", QUrl("https://www.bing.com/webmasters/sitemaps")},
        {"超级链接框5", QUrl(credit)},
        {"超级链接框4", QUrl(credit + "/")},
        {"按钮_目录", QUrl::fromLocalFile(folder_->path())},
    };
    QVERIFY(!credit.endsWith('/'));
    UrlRecorder recorder;
    for (const char* scheme : {"http", "https", "file"}) {
      QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    }
    auto window = OpenWindow();
    QVERIFY(window);
    for (const Case& c : cases) {
      recorder.opened.clear();
      auto* control = Find<QPushButton>(*window, c.control);
      QVERIFY2(control != nullptr, c.control);
      QTest::mouseClick(control, Qt::LeftButton);
      QVERIFY2(recorder.opened == QList<QUrl>{c.want},
               qPrintable(U(c.control) + " opened " +
                          (recorder.opened.isEmpty() ? QString("nothing")
                                                     : recorder.opened.first().toString())));
    }
    for (const char* scheme : {"http", "https", "file"}) {
      QDesktopServices::unsetUrlHandler(scheme);
    }
  }

  // "删除" removes the clicked row and the list entries of that row's own link, whatever
  // the order of the rows; the other rows keep their numbers.
  void deleteRemovesTheRowsOwnEntry() {
    struct Case {
      const char* name;
      RowPlace place;
      int clicked_row;
      std::vector<int> pages_left;  // list order
      QStringList numbers_left;     // display order
    } cases[] = {
        {"rows in list order, third row", RowPlace::kEnd, 2, {1, 2, 4, 5}, {"1", "2", "4", "5"}},
        {"rows at the top, top row", RowPlace::kTop, 0, {1, 2, 3, 4}, {"4", "3", "2", "1"}},
        {"rows at the top, second row", RowPlace::kTop, 1, {1, 2, 3, 5}, {"5", "3", "2", "1"}},
        {"rows at the top, last row", RowPlace::kTop, 4, {2, 3, 4, 5}, {"5", "4", "3", "2"}},
    };
    for (const Case& c : cases) {
      auto window = OpenWindow();
      QVERIFY(window);
      ListPages(*window, c.place, 1, 5);
      QTRY_COMPARE(ModelOf(*window)->rowCount(), 5);
      QVERIFY2(ClickRow(*window, c.clicked_row), c.name);
      auto* menu = Find<QMenu>(*window, "弹出菜单");
      QTRY_VERIFY2(menu->isVisible(), c.name);
      QCOMPARE(window->port().SelectedRow(), c.clicked_row);
      QAction* remove = DeleteAction(*window);
      QVERIFY2(remove != nullptr && remove->text() == U("删除"), c.name);
      remove->trigger();
      menu->hide();

      const ListedSite lists = window->crawler().state().Rows();
      QVERIFY2(lists.Urls() == Links(c.pages_left), c.name);
      QVERIFY2(lists.Titles() == Titles(c.pages_left), c.name);
      QVERIFY2(Column(*window, 0) == c.numbers_left, c.name);
      QVERIFY2(window->port().RowCount() == 4, c.name);
    }
  }

  void deleteIgnoresRightClickAndEmptySelection() {
    auto window = OpenWindow();
    QVERIFY(window);
    ListPages(*window, RowPlace::kEnd, 1, 3);
    QTRY_COMPARE(ModelOf(*window)->rowCount(), 3);
    auto* table = Find<QTableView>(*window, "超级列表框__主");
    auto* menu = Find<QMenu>(*window, "弹出菜单");
    QTest::mouseClick(table->viewport(), Qt::RightButton, {},
                      table->visualRect(table->model()->index(1, 1)).center());
    QTest::qWait(100);
    QVERIFY(!menu->isVisible());

    table->clearSelection();
    QCOMPARE(window->port().SelectedRow(), -1);
    DeleteAction(*window)->trigger();
    QVERIFY(window->crawler().state().Rows().Urls() == Links({1, 2, 3}));
    QCOMPARE(Column(*window, 0), QStringList({"1", "2", "3"}));
  }

  // A worker keeps putting rows at the top while the user deletes rows: each delete takes
  // the row the user picked and that row's own entries, and rows and lists stay in step.
  void deleteWhileWorkersAppend() {
    auto window = OpenWindow();
    QVERIFY(window);
    ListPages(*window, RowPlace::kTop, 1, 20);
    std::atomic<bool> worker_done{false};
    std::thread worker([&] {
      for (int k = 21; k <= 400; ++k) {
        ListPages(*window, RowPlace::kTop, k, k);
        if (k % 10 == 0) std::this_thread::sleep_for(1ms);
      }
      worker_done = true;
    });
    auto* table = Find<QTableView>(*window, "超级列表框__主");
    ResultTableModel* model = ModelOf(*window);
    auto shown = [model](const Text& link) {
      for (int row = 0; row < model->rowCount(); ++row) {
        if (model->Row(row).link == link) return true;
      }
      return false;
    };
    std::set<Text> deleted;
    int deletes = 0;
    while (!worker_done || deletes < 30) {
      QApplication::processEvents();
      if (model->rowCount() < 3) continue;
      const int row = model->rowCount() / 2;
      table->selectRow(row);
      const Text picked = model->Row(row).link;
      // Rows that arrive now, while the command waits its turn, move the picked row down.
      QApplication::processEvents();
      DeleteAction(*window)->trigger();
      ++deletes;
      deleted.insert(picked);
      QVERIFY(!shown(picked));
    }
    worker.join();
    QTRY_COMPARE(window->port().RowCount(), model->rowCount());
    QCOMPARE(model->rowCount(), 400 - deletes);

    const ListedSite lists = window->crawler().state().Rows();
    QCOMPARE(static_cast<int>(lists.Urls().size()), model->rowCount());
    std::set<std::uint64_t> row_ids;
    for (int row = 0; row < model->rowCount(); ++row) {
      const ResultRow& shown = model->Row(row);
      QVERIFY(deleted.count(shown.link) == 0);
      row_ids.insert(shown.entry_id);
      const auto at = std::find_if(lists.rows.begin(), lists.rows.end(),
                                   [&shown](const ListedPage& p) { return p.id == shown.entry_id; });
      QVERIFY(at != lists.rows.end());
      QCOMPARE(at->address, shown.link);
      QCOMPARE(at->title, shown.title);
    }
    QCOMPARE(row_ids.size(), lists.rows.size());
    const TextList urls = lists.Urls();
    for (const Text& link : deleted) {
      QVERIFY(std::find(urls.begin(), urls.end(), link) == urls.end());
    }
  }

  // A crawl thread reads the address box and the choices and makes changes while the
  // window thread is busy: none of these calls may wait for the window thread.
  void portReadsNeverWaitForTheWindowThread() {
    auto window = OpenWindow();
    QVERIFY(window);
    // Typed in three steps: key events carry Latin-1 characters only.
    auto* address = Find<QLineEdit>(*window, "编辑框_网址");
    QTest::keyClicks(address, " ");
    address->insert(U("例子"));
    QTest::keyClicks(address, ".com");
    Find<QComboBox>(*window, "组合框2")->setCurrentIndex(1);
    Find<QComboBox>(*window, "组合框1")->setCurrentIndex(1);
    QtWindowPort& port = window->port();
    struct Seen {
      Text address;
      int scope = -1;
      int per_file = -1;
      int rows = -1;
    };
    std::future<Seen> seen = std::async(std::launch::async, [&port] {
      Seen s;
      s.address = port.ReadAddress();
      s.scope = static_cast<int>(port.CrawlScope());
      s.per_file = port.LinksPerFile();
      port.SetStatus(Gbk("读取：例子.com"));
      port.EnableStop(false);
      port.InsertRow(RowPlace::kTop, ResultRow{"1", "http://x.localhost/", "t", 0});
      s.rows = port.RowCount();
      return s;
    });
    // This thread does not run its event loop while it waits.
    QVERIFY(seen.wait_for(5s) == std::future_status::ready);
    const Seen s = seen.get();
    QCOMPARE(s.address, Gbk(" 例子.com"));
    QCOMPARE(s.scope, 1);
    QCOMPARE(s.per_file, 1000);
    QCOMPARE(s.rows, 1);
    QTRY_COMPARE(Find<QLabel>(*window, "标签_显示")->text(), U("读取：例子.com"));
    QVERIFY(!Find<QPushButton>(*window, "按钮_停止")->isEnabled());
    QCOMPARE(Column(*window, 1), QStringList({"http://x.localhost/"}));
  }

  // Thousands of changes from a worker reach the window in order, through a handful of
  // queued calls; the status label shows the latest text only.
  void changesArriveInOrderAndCoalesced() {
    auto window = OpenWindow();
    QVERIFY(window);
    QtWindowPort& port = window->port();
    constexpr int kRows = 3000;
    std::vector<int> end_indexes;
    std::thread worker([&] {
      for (int i = 1; i <= kRows; ++i) {
        port.SetStatus(NumberToText(i));
        port.InsertRow(RowPlace::kTop, ResultRow{NumberToText(i), PageLink(i), "t", 0});
      }
      port.EnableStop(false);
      port.EnableStop(true);
      port.EnableStart(false);
      port.EnableStop(false);
      for (int i = 1; i <= 3; ++i) {
        end_indexes.push_back(port.InsertRow(RowPlace::kEnd, ResultRow{"e", PageLink(-i), "t", 0}));
      }
      port.DeleteRow(0);
    });
    worker.join();
    MetaCallCounter counter;
    QApplication::instance()->installEventFilter(&counter);
    QTRY_COMPARE(ModelOf(*window)->rowCount(), kRows + 3 - 1);
    QTest::qWait(50);
    QApplication::instance()->removeEventFilter(&counter);
    QVERIFY2(counter.count <= 2, qPrintable(QString::number(counter.count)));

    // The status text comes with the title's next refresh.
    QTRY_COMPARE(Find<QLabel>(*window, "标签_显示")->text(), QString::number(kRows));
    QVERIFY(!Find<QPushButton>(*window, "按钮_停止")->isEnabled());
    QVERIFY(!Find<QPushButton>(*window, "按钮_开始")->isEnabled());
    QCOMPARE(end_indexes, (std::vector<int>{kRows, kRows + 1, kRows + 2}));
    const QStringList numbers = Column(*window, 0);
    QCOMPARE(numbers.first(), QString::number(kRows - 1));  // row "3000" was deleted
    QCOMPARE(numbers.at(kRows - 2), U("1"));
    QCOMPARE(Column(*window, 1).last(), QString::fromStdString(PageLink(-3)));
    QCOMPARE(port.RowCount(), kRows + 2);

    // Counts stay right when a delete aims past the end or the table is replaced.
    std::thread again([&] {
      port.DeleteRow(kRows + 50);
      port.DeleteAllRows();
      port.InsertRow(RowPlace::kEnd, ResultRow{"1", PageLink(1), "t", 0});
      port.ReplaceAllRows({ResultRow{"1", PageLink(1), "t", 0}, ResultRow{"2", PageLink(2), "t", 0}});
    });
    again.join();
    QCOMPARE(port.RowCount(), 2);
    QTRY_COMPARE(ModelOf(*window)->rowCount(), 2);
    QCOMPARE(port.RowCount(), 2);
  }

  // The information message: caption "信息：", information icon, one OK button; a worker
  // that asks for it waits until it is dismissed, or until the window closes.
  void informationMessageWaitsAndGivesUpOnClose() {
    auto window = OpenWindow();
    QVERIFY(window);
    struct Seen {
      QString title, text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      QMessageBox::StandardButtons buttons;
      bool caller_waited = false;
    };
    // The box runs its own event loop; a timer inside that loop inspects and answers it.
    auto answer_box = [](Seen& seen, std::atomic<bool>& returned, std::function<void(QMessageBox*)> act) {
      auto* poll = new QTimer;
      poll->setInterval(20);
      QObject::connect(poll, &QTimer::timeout, [poll, &seen, &returned, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        poll->stop();
        poll->deleteLater();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        QTimer::singleShot(200, box, [&seen, &returned, box, act] {
          seen.caller_waited = !returned;
          act(box);
        });
        // Should `act` leave the box open, dismiss it later so that the test fails instead
        // of waiting in the box's event loop for ever.
        QTimer::singleShot(5000, box, [box] { box->reject(); });
      });
      poll->start();
    };

    Seen first;
    std::atomic<bool> first_returned{false};
    answer_box(first, first_returned,
               [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton); });
    std::thread caller([&] {
      window->port().ShowInformation(Gbk("正在读取中..."));
      first_returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(first_returned, 10000);
    caller.join();
    QCOMPARE(first.title, U("信息："));
    QCOMPARE(first.text, U("正在读取中..."));
    QCOMPARE(first.icon, QMessageBox::Information);
    QCOMPARE(first.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(first.caller_waited);

    Seen second;
    std::atomic<bool> second_returned{false};
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> closed_at{-1};
    std::atomic<qint64> returned_at{-1};
    answer_box(second, second_returned, [&](QMessageBox*) {
      closed_at = clock.elapsed();
      window->close();
    });
    std::thread closer([&] {
      window->port().ShowInformation(Gbk("正在读取中..."));
      returned_at = clock.elapsed();
      second_returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(second_returned, 10000);
    closer.join();
    QVERIFY(second.caller_waited);
    QVERIFY(closed_at >= 0);
    QVERIFY2(returned_at - closed_at < 2000,
             qPrintable(QString("returned %1 ms after the close").arg(returned_at - closed_at)));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!window->isVisible());

    // Once closed, the port answers at once, without the window thread's help.
    std::atomic<bool> late_returned{false};
    std::thread late([&] {
      window->port().ShowInformation(Gbk("x"));
      window->port().SetStatus("late");
      late_returned = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!late_returned && waited.elapsed() < 3000) std::this_thread::sleep_for(10ms);
    const bool prompt = late_returned;
    // Should the caller be stuck after all, answer its message so that the test can end.
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    dismiss.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(late_returned, 10000);
    late.join();
    QVERIFY(prompt);
  }

  // The worker buttons run their routines on threads of the window's own, with the
  // current choice of links per file and the window's sitemap folder.
  void workerButtonsRunTheirRoutines() {
    struct Case {
      const char* button;
      int per_file_index;
      QStringList want_files;
    } cases[] = {
        {"按钮_开始1", 0, {"sitemap.xml", "sitemap1.xml", "sitemap_index.xml"}},
        {"按钮_开始1", 1, {"sitemap.xml", "sitemap_index.xml"}},
        {"按钮_开始2", 0, {"index.html", "sitemap1.html"}},
        {"按钮_开始2", 1, {"index.html"}},
        {"按钮_开始3", 0, {"urllist.txt", "urllist1.txt"}},
        {"按钮_开始3", 1, {"urllist.txt"}},
    };
    for (const Case& c : cases) {
      init();
      auto window = OpenWindow();
      QVERIFY(window);
      ListPages(*window, RowPlace::kEnd, 1, 501);
      Find<QComboBox>(*window, "组合框1")->setCurrentIndex(c.per_file_index);
      QTest::mouseClick(Find<QPushButton>(*window, c.button), Qt::LeftButton);
      window->JoinWorkers();
      const QStringList files = QDir(folder_->path()).entryList(QDir::Files, QDir::Name);
      QStringList want = c.want_files;
      want.sort();
      QVERIFY2(files == want, qPrintable(U(c.button) + " " + QString::number(c.per_file_index) +
                                         " wrote " + files.join(',')));
    }

    auto window = OpenWindow();
    QVERIFY(window);
    // Links of different lengths, so that the order after sorting is fixed.
    for (int k : {300, 20, 1, 20}) ListPages(*window, RowPlace::kTop, k, k);
    QTRY_COMPARE(ModelOf(*window)->rowCount(), 4);
    QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始4"), Qt::LeftButton);
    window->JoinWorkers();
    QTRY_COMPARE(ModelOf(*window)->rowCount(), 3);
    QTRY_COMPARE(Find<QLabel>(*window, "标签_显示")->text(), U("去重复后有3条有效链接"));
    QCOMPARE(Column(*window, 0), QStringList({"1", "2", "3"}));
    QCOMPARE(Column(*window, 1),
             QStringList({QString::fromStdString(PageLink(1)), QString::fromStdString(PageLink(20)),
                          QString::fromStdString(PageLink(300))}));
    QVERIFY(window->crawler().state().Rows().Urls() == Links({1, 20, 300}));
    QCOMPARE(window->port().RowCount(), 3);
  }

  // A crawl started from the window: the address typed into the box, Start clicked, rows
  // and progress arriving from the crawl's threads; Stop afterwards.
  void crawlFromTheWindow() {
    TestHttpServer server;
    server.SetFallback([](const CapturedRequest& request) {
      Response response;
      const std::string& target = request.target;
      if (target == "/") {
        response.body = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                        "charset=gb2312\"><title>" + Gbk("首页标题") + "</title></head><body>";
        for (int k = 1; k <= 4; ++k) {
          response.body += "<a href=\"/p" + std::to_string(k) + ".html\">p</a>";
        }
        response.body += "</body></html>";
      } else if (target.size() == 8 && target.compare(0, 2, "/p") == 0) {
        response.body = "<html><head><title>Page " + target.substr(2, 1) +
                        "</title></head><body><a href=\"/q" + target.substr(2, 1) +
                        ".html\">q</a></body></html>";
      } else if (target.size() == 8 && target.compare(0, 2, "/q") == 0) {
        response.body = "<html><head><title>Leaf " + target.substr(2, 1) + "</title></head></html>";
      } else {
        response.status = 404;
        response.body = "<title>404</title>";
      }
      return response;
    });
    auto window = OpenWindow();
    QVERIFY(window);
    const QString address = QString("127.0.0.1:%1").arg(server.port());
    QTest::keyClicks(Find<QLineEdit>(*window, "编辑框_网址"), address);
    QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始"), Qt::LeftButton);

    ResultTableModel* model = ModelOf(*window);
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 9, 20000);
    QVERIFY(window->crawler().WaitUntilIdle(10s));
    QApplication::processEvents();
    QCOMPARE(model->rowCount(), 9);
    QCOMPARE(window->port().RowCount(), 9);

    const QString base = "http://" + address;
    std::set<QString> want_links = {base + "/"};
    for (int k = 1; k <= 4; ++k) {
      want_links.insert(base + QString("/p%1.html").arg(k));
      want_links.insert(base + QString("/q%1.html").arg(k));
    }
    const QStringList links = Column(*window, 1);
    QCOMPARE(std::set<QString>(links.begin(), links.end()), want_links);
    const int home = static_cast<int>(links.indexOf(base + "/"));
    QCOMPARE(Column(*window, 0).at(home), U("1"));
    QCOMPARE(Column(*window, 2).at(home), U("首页标题"));
    QCOMPARE(Column(*window, 2).at(static_cast<int>(links.indexOf(base + "/p2.html"))), U("Page2"));
    QTRY_VERIFY(QRegularExpression(U("^已成功读取\\d+条有效链接$"))
                    .match(Find<QLabel>(*window, "标签_显示")->text())
                    .hasMatch());
    QCOMPARE(window->crawler().state().Rows().Urls().size(), size_t{9});

    QTest::mouseClick(Find<QPushButton>(*window, "按钮_停止"), Qt::LeftButton);
    QTRY_VERIFY(!Find<QPushButton>(*window, "按钮_停止")->isEnabled());
    QVERIFY(Find<QPushButton>(*window, "按钮_开始")->isEnabled());
    QCOMPARE(model->rowCount(), 9);  // Stop keeps what was collected
  }

  // Closing while pages are being fetched from a site that never answers: the window closes
  // promptly, the crawl's threads end, and tearing the window down does not hang.
  void closeDuringCrawlReturnsPromptly() {
    TestHttpServer server;
    server.SetFallback([](const CapturedRequest& request) {
      Response response;
      if (request.target == "/") {
        response.body = "<html><head><title>Home</title></head><body>"
                        "<a href=\"/s1.html\">1</a><a href=\"/s2.html\">2</a>"
                        "<a href=\"/s3.html\">3</a><a href=\"/s4.html\">4</a></body></html>";
      } else {
        response.never_answer = true;
      }
      return response;
    });
    auto has_slow_request = [&server] {
      for (const CapturedRequest& r : server.Requests()) {
        if (r.target.rfind("/s", 0) == 0) return true;
      }
      return false;
    };
    auto window = OpenWindow();
    QVERIFY(window);
    QTest::keyClicks(Find<QLineEdit>(*window, "编辑框_网址"),
                     QString("127.0.0.1:%1").arg(server.port()));
    QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(has_slow_request(), 10000);
    QTRY_COMPARE(ModelOf(*window)->rowCount(), 1);
    QVERIFY(!window->crawler().IsIdle());

    QElapsedTimer timer;
    timer.start();
    QVERIFY(window->close());
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window->crawler().IsIdle(), 5000);
    timer.restart();
    window.reset();
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
  }

  // The title through a crawl: nothing before the first run, 正在读取 while pages are read,
  // 读取完成 once the crawl is idle by itself, 已停止 after Stop; N is the row count.
  void titleFollowsAFinishedCrawl() {
    TestHttpServer server;
    Gate gate;
    ServeGatedSite(server, 2, gate);
    auto window = OpenWindow();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), U("Tovren Sitemap"));
    StartCrawl(*window, server.port());
    // The home page is listed; its two pages wait at the gate.
    QTRY_COMPARE(window->windowTitle(), Title("正在读取", 1));
    gate.Open();
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), Title("读取完成", 3), 10000);
    QCOMPARE(ModelOf(*window)->rowCount(), 3);
    QVERIFY(window->crawler().IsIdle());

    QTest::mouseClick(Find<QPushButton>(*window, "按钮_停止"), Qt::LeftButton);
    QCOMPARE(window->windowTitle(), Title("已停止", 3));
    // A new run from the stopped state reads again (on a loaded machine it may be over
    // before the click returns; the title says 正在读取 all the same, if briefly).
    QSignalSpy titles(window.get(), &QWidget::windowTitleChanged);
    // Past the double-click interval of the first 开始: a press of its own.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), Title("读取完成", 3), 10000);
    bool reading_shown = false;
    for (const QList<QVariant>& change : titles) {
      reading_shown |= change.at(0).toString().startsWith(U("Tovren Sitemap - 正在读取 ("));
    }
    QVERIFY(reading_shown);
  }

  // Stop while pages are being read shows 已停止 at once, and the crawl's end does not turn
  // it into 读取完成. A click on 开始 while the run is occupied asks it to stop as well.
  void titleTellsAStoppedCrawl() {
    struct Case {
      const char* name;
      bool with_stop_button;  // else: 开始 while occupied, then "正在读取中..."
    } cases[] = {{"停止", true}, {"开始 while occupied", false}};
    for (const Case& c : cases) {
      TestHttpServer server;
      Gate gate;
      ServeGatedSite(server, 4, gate);
      auto window = OpenWindow();
      QVERIFY(window);
      MessageAnswerer answerer;
      StartCrawl(*window, server.port());
      QTRY_VERIFY2(window->windowTitle() == Title("正在读取", 1), c.name);
      if (c.with_stop_button) {
        QTest::mouseClick(Find<QPushButton>(*window, "按钮_停止"), Qt::LeftButton);
        QVERIFY2(window->windowTitle() == Title("已停止", 1), c.name);
      } else {
        // Past the double-click interval: a press of its own.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始"), Qt::LeftButton);
        QVERIFY2(answerer.seen.size() == 1 && answerer.seen[0].text == U("正在读取中..."),
                 c.name);
        QVERIFY2(window->windowTitle() == Title("正在读取", 1), c.name);
      }
      gate.Open();
      QVERIFY2(window->crawler().WaitUntilIdle(10s), c.name);
      QTest::qWait(WindowTitle::kRefreshMs + 100);
      const int rows = ModelOf(*window)->rowCount();
      QVERIFY2(window->windowTitle() == Title("已停止", rows),
               qPrintable(U(c.name) + ": " + window->windowTitle()));
    }
  }

  // 停止 on a home page that never answers aborts its fetch: a 开始 for another site right
  // after reads that site's home page at once, and nothing of the stopped run shows.
  void stopAbortsAHangingFetch() {
    TestHttpServer silent;
    Response never;
    never.never_answer = true;
    silent.Route("/", never);
    TestHttpServer good;
    Response home;
    home.body = "<html><head><title>Good home</title></head></html>";
    good.Route("/", home);
    auto window = OpenWindow();
    QVERIFY(window);
    MessageAnswerer answerer;
    StartCrawl(*window, silent.port());
    QTRY_VERIFY(!silent.Requests().empty());
    QTest::mouseClick(Find<QPushButton>(*window, "按钮_停止"), Qt::LeftButton);
    auto* address = Find<QLineEdit>(*window, "编辑框_网址");
    address->clear();
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QElapsedTimer clock;
    clock.start();
    StartCrawl(*window, good.port());
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), Title("读取完成", 1), 10000);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(ModelOf(*window)->Row(0).link, Text("http://127.0.0.1:" + std::to_string(good.port()) + "/"));
    QTest::qWait(300);
    QVERIFY(answerer.seen.empty());
    QCOMPARE(ModelOf(*window)->rowCount(), 1);
  }

  // The second press of a double click on 开始 is no 开始 while occupied: no "正在读取中...",
  // no stop, and the crawl reads every page.
  void doubleClickOnStartIsOneClick() {
    // A long interval, so that the second press falls within it however long a busy
    // machine takes to show the first run's row.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(10000);
    struct Restore {
      QStyleHints* hints;
      int interval;
      ~Restore() { hints->setMouseDoubleClickInterval(interval); }
    } restore{hints, interval};
    TestHttpServer server;
    Gate gate;
    ServeGatedSite(server, 4, gate);
    auto window = OpenWindow();
    QVERIFY(window);
    MessageAnswerer answerer;
    StartCrawl(*window, server.port());
    QTRY_VERIFY(window->windowTitle() == Title("正在读取", 1));
    QTest::qWait(80);
    QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始"), Qt::LeftButton);
    gate.Open();
    QVERIFY(window->crawler().WaitUntilIdle(10s));
    QTRY_COMPARE(window->windowTitle(), Title("读取完成", 5));
    QVERIFY(answerer.seen.empty());
  }

  // A home page that cannot be read (a refused connection, a 503 with an error page, an
  // empty body, no answer at all) is a failed crawl: the message names the address and a reason in Chinese, the
  // title says 无法读取, no row is listed, and a writer then replaces nothing.
  void unreadableHomePageIsAFailedCrawl() {
    int closed_port = 0;
    {
      TestHttpServer server;
      closed_port = server.port();
    }
    TestHttpServer down;
    Response unavailable;
    unavailable.status = 503;
    unavailable.body = "<html><head><title>503 Service Unavailable</title></head><body>"
                       "<a href=\"/a.html\">a</a></body></html>";
    down.Route("/", unavailable);
    down.Route("/a.html", Response{});
    TestHttpServer empty;
    empty.Route("/", Response{});
    // Silent: the request is read and never answered, until the page fetch's inactivity
    // limit (10 s) gives up.
    TestHttpServer silent;
    Response never;
    never.never_answer = true;
    silent.Route("/", never);
    struct Case {
      const char* name;
      int port;
      const char* reason;
    } cases[] = {
        {"refused", closed_port, "连接被拒绝"},
        {"503 with a page", down.port(), "服务器返回 503"},
        {"empty body", empty.port(), "页面是空的"},
        {"silent", silent.port(), "没有应答"},
    };
    for (const Case& c : cases) {
      init();
      // A good sitemap of an earlier day must survive.
      {
        QFile earlier(folder_->filePath("sitemap.xml"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("good earlier sitemap");
      }
      auto window = OpenWindow();
      QVERIFY(window);
      MessageAnswerer answerer;
      StartCrawl(*window, c.port);
      // A silent server costs three tries of the 10 s inactivity limit, 1 s and 4 s apart.
      QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 60000);
      QCOMPARE(answerer.seen[0].title, U("信息："));
      QVERIFY2(answerer.seen[0].text ==
                   U("无法读取 http://127.0.0.1:%1/：%2").arg(c.port).arg(U(c.reason)),
               qPrintable(U(c.name) + ": " + answerer.seen[0].text));
      QVERIFY(window->crawler().WaitUntilIdle(10s));
      QTest::qWait(100);
      QVERIFY2(window->windowTitle() == U("Tovren Sitemap - 无法读取"),
               qPrintable(U(c.name) + ": " + window->windowTitle()));
      QCOMPARE(ModelOf(*window)->rowCount(), 0);
      QVERIFY(window->crawler().state().Rows().rows.empty());
      QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始1"), Qt::LeftButton);
      window->JoinWorkers();
      QTRY_COMPARE(window->windowTitle(), U("Tovren Sitemap - 列表为空，未生成文件"));
      QFile kept(folder_->filePath("sitemap.xml"));
      QVERIFY(kept.open(QIODevice::ReadOnly));
      QCOMPARE(kept.readAll(), QByteArray("good earlier sitemap"));
      QCOMPARE(answerer.seen.size(), 1);
      // The error page's links are not read (the home page may have been asked for again).
      for (const CapturedRequest& request : down.Requests()) QVERIFY2(request.target == "/", c.name);
    }
  }

  // Rows arriving fast change the title at most four times a second, and it still follows.
  void titleCountsRowsAFewTimesASecond() {
    QWidget widget;
    ResultTableModel model;
    StatusLabel status(&widget);
    WindowTitle title(&widget, &model, &status);
    title.SetPhase(CrawlPhase::kReading);
    QSignalSpy changes(&widget, &QWidget::windowTitleChanged);
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= 100; ++i) {
      model.InsertTop({ResultRow{NumberToText(i), PageLink(i), "t", 0}});
      QTest::qWait(10);
    }
    const qint64 elapsed = clock.elapsed();
    QTRY_COMPARE(widget.windowTitle(), Title("正在读取", 100));
    QVERIFY2(changes.count() >= 2, qPrintable(QString::number(changes.count())));
    QVERIFY2(changes.count() <= elapsed / WindowTitle::kRefreshMs + 2,
             qPrintable(QString("%1 changes in %2 ms").arg(changes.count()).arg(elapsed)));

    // A note stays while rows keep coming, then gives way to the count.
    title.ShowNote(U("已生成 sitemap.xml 等 2 个文件"));
    QCOMPARE(widget.windowTitle(), U("Tovren Sitemap - 已生成 sitemap.xml 等 2 个文件"));
    model.InsertTop({ResultRow{"101", PageLink(101), "t", 0}});
    QTest::qWait(WindowTitle::kRefreshMs * 2);
    QCOMPARE(widget.windowTitle(), U("Tovren Sitemap - 已生成 sitemap.xml 等 2 个文件"));
    QTRY_COMPARE_WITH_TIMEOUT(widget.windowTitle(), Title("正在读取", 101),
                              WindowTitle::kNoteHoldMs + 1000);
    title.ShowNote(U("x"));
    title.SetPhase(CrawlPhase::kFinished);
    QCOMPARE(widget.windowTitle(), Title("读取完成", 101));
  }

  // The title's count, the status line's and the status bar's are shown in one refresh: at no
  // moment does one run ahead of another, however fast rows and status texts come. A count
  // of the duplicate removal gives way to the present one once rows or the state change.
  void titleStatusAndBarTellOneMoment() {
    QWidget widget;
    widget.resize(543, 368);
    ResultTableModel model;
    StatusLabel status(&widget);
    status.setGeometry(37, 1, 194, 24);
    int bar = -1;
    WindowTitle title(&widget, &model, &status, [&bar](int rows) { bar = rows; });
    title.SetPhase(CrawlPhase::kReading);
    const QRegularExpression title_count(U("\\((\\d+) 页\\)$"));
    const QRegularExpression status_count(U("^已成功读取(\\d+)条有效链接$"));
    auto count_in = [](const QRegularExpression& pattern, const QString& text) {
      const QRegularExpressionMatch match = pattern.match(text);
      return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    int checked = 0;
    for (int i = 1; i <= 300; ++i) {
      // As a drain of the window port delivers them: the row, then the text counting it.
      model.InsertTop({ResultRow{NumberToText(i), PageLink(i), "t", 0}});
      title.ShowStatus(QString("已成功读取%1条有效链接").arg(i));
      QTest::qWait(5);
      const int shown = count_in(status_count, status.toolTip());
      if (shown < 0) continue;  // no status text shown yet
      QCOMPARE(count_in(title_count, widget.windowTitle()), shown);
      QCOMPARE(bar, shown);
      ++checked;
    }
    QVERIFY2(checked > 100, qPrintable(QString::number(checked)));
    QTRY_COMPARE(status.toolTip(), U("已成功读取300条有效链接"));

    struct Case {
      const char* name;
      std::function<void()> change;
      const char* status;
    } cases[] = {
        {"a row came", [&] { model.InsertTop({ResultRow{"301", PageLink(301), "t", 0}}); },
         "已成功读取301条有效链接"},
        {"the run finished", [&] { title.SetPhase(CrawlPhase::kFinished); },
         "已成功读取301条有效链接"},
    };
    for (const Case& c : cases) {
      title.ShowStatus(U("去重复后有300条有效链接"));
      QTRY_COMPARE(status.toolTip(), U("去重复后有300条有效链接"));
      QTest::qWait(WindowTitle::kRefreshMs + 50);
      QCOMPARE(status.toolTip(), U("去重复后有300条有效链接"));  // nothing changed yet
      c.change();
      QTRY_COMPARE_WITH_TIMEOUT(status.toolTip(), U(c.status), 2000);
      QCOMPARE(count_in(title_count, widget.windowTitle()), 301);
    }
  }

  // The status label keeps its place and size; a text too wide for it is shown whole in the
  // tooltip and in a smaller, still legible font; a short one in the full size again.
  void statusShowsWholeTextInTooltipAndFits() {
    auto window = OpenWindow();
    QVERIFY(window);
    auto* label = Find<QLabel>(*window, "标签_显示");
    const int full_size = label->font().pixelSize();
    QCOMPARE(label->toolTip(), U("Tovren：网站地图生成工具"));
    const QString progress = U("已获取17634条 已读取17470条有效链接");
    QVERIFY(QFontMetrics(window->centralWidget()->font()).horizontalAdvance(progress) > 194);

    window->port().SetStatus(Gbk("已获取17634条 已读取17470条有效链接"));
    QTRY_COMPARE(label->text(), progress);
    QCOMPARE(label->toolTip(), progress);
    QCOMPARE(label->geometry(), QRect(37, 1, 194, 24));
    QVERIFY(label->font().pixelSize() < full_size);
    QVERIFY(label->font().pixelSize() >= StatusLabel::kSmallestPixels);
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(progress) <= 194 ||
            label->font().pixelSize() == StatusLabel::kSmallestPixels);

    window->port().SetStatus(Gbk("已成功读取5条有效链接"));
    QTRY_COMPARE(label->text(), U("已成功读取5条有效链接"));
    QCOMPARE(label->toolTip(), U("已成功读取5条有效链接"));
    QCOMPARE(label->font().pixelSize(), full_size);
    // Too long even at the smallest size: the caption ends in "…", the tooltip holds it all.
    const QString longest = U("已获取17634条 已读取17470条有效链接，另有很多很多很多很多很多很多的文字");
    window->port().SetStatus(Gbk("已获取17634条 已读取17470条有效链接，另有很多很多很多很多很多很多的文字"));
    QTRY_COMPARE(label->toolTip(), longest);
    QCOMPARE(label->font().pixelSize(), StatusLabel::kSmallestPixels);
    QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= 194);
  }

  // After a writer thread ends the title names the first file and the count of files it put
  // into the (fresh) folder; an empty list and a failed write are told too.
  void writersReportWhatTheyDid() {
    struct Case {
      const char* button;
      int per_file_index;
      int pages;
      const char* note;  // %1: the number of files in the folder afterwards
    } cases[] = {
        {"按钮_开始1", 0, 501, "已生成 sitemap.xml 等 %1 个文件"},
        {"按钮_开始2", 0, 501, "已生成 index.html 等 %1 个文件"},
        {"按钮_开始2", 1, 501, "已生成 index.html"},  // one file: its name alone
        {"按钮_开始3", 0, 3, "已生成 urllist.txt"},
        {"按钮_开始1", 0, 0, "列表为空，未生成文件"},
    };
    for (const Case& c : cases) {
      init();
      auto window = OpenWindow();
      QVERIFY(window);
      if (c.pages > 0) ListPages(*window, RowPlace::kEnd, 1, c.pages);
      Find<QComboBox>(*window, "组合框1")->setCurrentIndex(c.per_file_index);
      QTest::mouseClick(Find<QPushButton>(*window, c.button), Qt::LeftButton);
      window->JoinWorkers();
      const qsizetype files = QDir(folder_->path()).entryList(QDir::Files).size();
      QVERIFY2(c.pages == 0 || files >= 1 + (c.pages > 500 && c.per_file_index == 0), c.button);
      QString note = U(c.note);
      if (note.contains("%1")) note = note.arg(files);
      QTRY_VERIFY2(window->windowTitle() == U("Tovren Sitemap - ") + note,
                   qPrintable(U(c.button) + " " + window->windowTitle()));
    }

    // A failed write after a good one: the folder the first write made is replaced by a plain
    // file. The title drops the earlier note, and the message names the file and a Chinese
    // reason, with the system's words after it.
    const QString folder = folder_->filePath("later-a-file");
    auto window = OpenWindowOn(folder.toStdString());
    QVERIFY(window);
    ListPages(*window, RowPlace::kEnd, 1, 3);
    MessageAnswerer answerer;
    QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始1"), Qt::LeftButton);
    window->JoinWorkers();
    QTRY_VERIFY(window->windowTitle().startsWith(U("Tovren Sitemap - 已生成 sitemap.xml")));
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::mouseClick(Find<QPushButton>(*window, "按钮_开始1"), Qt::LeftButton);
    window->JoinWorkers();
    QTRY_COMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, U("信息："));
    const QString text = answerer.seen[0].text;
    const QRegularExpression names_file_and_reason(
        "^" + QRegularExpression::escape(U("无法写入 ") + QDir::toNativeSeparators(folder)) +
        U("\\S*：.+"));
    QVERIFY2(names_file_and_reason.match(text).hasMatch(), qPrintable(text));
    QVERIFY2(text.contains(U("路径中有同名文件（")), qPrintable(text));
    QTRY_COMPARE(window->windowTitle(), U("Tovren Sitemap - 无法写入"));
  }

  // When the desktop cannot open the folder or an address, the information message names it.
  void failedOpenIsReported() {
    struct Case {
      const char* control;
      QString shown;
    } cases[] = {
        {"按钮_目录", QDir::toNativeSeparators(folder_->path() + "/")},
        {"超级链接框2", "https://search.google.com/search-console/sitemaps"},
        {"超级链接框4", QString::fromLatin1(kCreditAddress) + "/"},
    };
    FakeDesktop failing(false);
    FakeDesktop opening(true);
    auto window = OpenWindow(failing);
    auto quiet = OpenWindow(opening);
    QVERIFY(window && quiet);
    for (const Case& c : cases) {
      MessageAnswerer answerer;
      failing.asked.clear();
      QTest::mouseClick(Find<QPushButton>(*window, c.control), Qt::LeftButton);
      QVERIFY2(failing.asked.size() == 1, c.control);
      QTRY_VERIFY2(answerer.seen.size() == 1, c.control);
      QVERIFY2(answerer.seen[0].title == U("信息："), c.control);
      QVERIFY2(answerer.seen[0].text == U("无法打开 ") + c.shown + U("：没有可用的文件管理器/浏览器"),
               qPrintable(U(c.control) + ": " + answerer.seen[0].text));

      QTest::mouseClick(Find<QPushButton>(*quiet, c.control), Qt::LeftButton);
      QTest::qWait(100);
      QVERIFY2(answerer.seen.size() == 1, c.control);
    }
    QCOMPARE(opening.asked.size(), 3);

    // A folder that is not there (no crawl started yet) is reported without the desktop.
    const QString missing = folder_->filePath("missing");
    auto fresh = OpenWindowOn(missing.toStdString(), opening);
    QVERIFY(fresh);
    opening.asked.clear();
    MessageAnswerer answerer;
    QTest::mouseClick(Find<QPushButton>(*fresh, "按钮_目录"), Qt::LeftButton);
    QTRY_COMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, U("无法打开 ") + QDir::toNativeSeparators(missing + "/") +
                                        U("：文件夹不存在（还没有生成文件）"));
    QVERIFY(opening.asked.isEmpty());
  }

  // Rows inserted at the top: followed at the very top with nothing selected; otherwise the
  // first visible row and the selection stay where they are on screen.
  void tableHoldsStillWhileRowsArriveAtTheTop() {
    struct Case {
      const char* name;
      int scrolled_to;   // first visible row before the insert
      int selected;      // -1: none
      int want_first;    // first visible row after 30 rows came in
    } cases[] = {
        {"at the top, nothing selected", 0, -1, 0},
        {"scrolled away", 50, -1, 80},
        {"at the top, a row selected", 0, 5, 30},
        {"scrolled away, a row selected", 40, 45, 70},
    };
    for (const Case& c : cases) {
      auto window = OpenWindow();
      QVERIFY(window);
      auto* view = Find<ResultTableView>(*window, "超级列表框__主");
      ResultTableModel* model = ModelOf(*window);
      ListPages(*window, RowPlace::kTop, 1, 200);
      QTRY_COMPARE(model->rowCount(), 200);
      view->verticalScrollBar()->setValue(c.scrolled_to);
      if (c.selected >= 0) view->selectRow(c.selected);
      const Text first_link = model->Row(c.scrolled_to).link;
      const Text selected_link = c.selected >= 0 ? model->Row(c.selected).link : Text();
      // From a crawl thread, as the workers insert them.
      std::thread worker([&] { ListPages(*window, RowPlace::kTop, 201, 230); });
      worker.join();
      QTRY_COMPARE(model->rowCount(), 230);
      QVERIFY2(view->FirstVisibleRow() == c.want_first,
               qPrintable(U(c.name) + QString(": first visible %1").arg(view->FirstVisibleRow())));
      if (c.want_first == 0) {
        QVERIFY2(model->Row(0).link == PageLink(230), c.name);
      } else {
        QVERIFY2(model->Row(view->FirstVisibleRow()).link == first_link, c.name);
      }
      if (c.selected >= 0) {
        const int row = window->port().SelectedRow();
        QVERIFY2(row == c.selected + 30 && model->Row(row).link == selected_link, c.name);
        const QRect cell = view->visualRect(model->index(row, 1));
        QVERIFY2(view->viewport()->rect().contains(cell.center()), c.name);
      }
      // A row removed above the first visible row takes its place in the scroll position.
      if (c.want_first > 0) {
        const Text top_link = model->Row(c.want_first).link;
        window->port().DeleteRow(2);
        QTRY_COMPARE(model->rowCount(), 229);
        QVERIFY2(view->FirstVisibleRow() == c.want_first - 1 &&
                     model->Row(c.want_first - 1).link == top_link,
                 c.name);
      }
    }
  }

  // "删除" takes the row the menu was opened on, even when rows came in at the top or the
  // table was rebuilt meanwhile, and the view stays where it was.
  void deleteTakesTheClickedRowAndKeepsTheView() {
    struct Case {
      const char* name;
      bool insert_meanwhile;
      bool rebuild_meanwhile;
    } cases[] = {
        {"nothing meanwhile", false, false},
        {"rows at the top meanwhile", true, false},
        {"table rebuilt meanwhile", false, true},
    };
    for (const Case& c : cases) {
      auto window = OpenWindow();
      QVERIFY(window);
      auto* view = Find<ResultTableView>(*window, "超级列表框__主");
      ResultTableModel* model = ModelOf(*window);
      ListPages(*window, RowPlace::kTop, 1, 300);
      QTRY_COMPARE(model->rowCount(), 300);
      view->verticalScrollBar()->setValue(100);
      QVERIFY2(ClickRow(*window, 103), c.name);
      auto* menu = Find<QMenu>(*window, "弹出菜单");
      QTRY_VERIFY2(menu->isVisible(), c.name);
      const Text clicked = model->Row(103).link;
      if (c.insert_meanwhile) {
        ListPages(*window, RowPlace::kTop, 301, 305);
        QTRY_COMPARE(model->rowCount(), 305);
      }
      if (c.rebuild_meanwhile) {
        std::vector<ResultRow> rows;
        for (int row = model->rowCount() - 1; row >= 0; --row) rows.push_back(model->Row(row));
        window->port().ReplaceAllRows(std::move(rows));
        QTRY_COMPARE(model->Row(0).link, PageLink(1));
      }
      const int first = view->FirstVisibleRow();
      const Text first_link = model->Row(first).link;
      DeleteAction(*window)->trigger();
      menu->hide();

      const ListedSite lists = window->crawler().state().Rows();
      const TextList urls = lists.Urls();
      QVERIFY2(std::find(urls.begin(), urls.end(), clicked) == urls.end(), c.name);
      QVERIFY2(lists.Urls().size() == static_cast<size_t>(model->rowCount()), c.name);
      QVERIFY2(model->FindEntry(0) < 0, c.name);
      bool shown = false;
      for (int row = 0; row < model->rowCount(); ++row) shown |= model->Row(row).link == clicked;
      QVERIFY2(!shown, c.name);
      if (!c.rebuild_meanwhile) {
        QApplication::processEvents();
        QVERIFY2(view->FirstVisibleRow() == first && model->Row(first).link == first_link,
                 qPrintable(U(c.name) + QString(": first visible %1, was %2")
                                            .arg(view->FirstVisibleRow())
                                            .arg(first)));
      }
    }
  }

  // Cells read as a browser shows them; the lists keep the texts as held, and the link's
  // tooltip shows the address as held. "标题" reaches the right edge, the others keep their
  // widths.
  void cellsReadableAndTitleColumnReachesTheEdge() {
    auto window = OpenWindow();
    QVERIFY(window);
    const Text link = "http://a.localhost/%E5%85%B3%E4%BA%8E.html?q=%20";
    const Text title = Gbk("关于 &amp; 我们\r\n\t&#8212; 首页");
    {
      CrawlState& state = window->crawler().state();
      const std::uint64_t id = state.AppendRow(link, title);
      window->port().InsertRow(RowPlace::kTop, ResultRow{"1", link, title, id});
    }
    ResultTableModel* model = ModelOf(*window);
    QTRY_COMPARE(model->rowCount(), 1);
    QCOMPARE(model->data(model->index(0, 1), Qt::DisplayRole).toString(),
             U("http://a.localhost/关于.html?q=%20"));
    QCOMPARE(model->data(model->index(0, 1), Qt::ToolTipRole).toString(),
             QString::fromStdString(link));
    QCOMPARE(model->data(model->index(0, 2), Qt::DisplayRole).toString(), U("关于 & 我们 — 首页"));
    const ListedSite lists = window->crawler().state().Rows();
    QVERIFY(lists.Urls() == std::vector<Text>{link});
    QVERIFY(lists.Titles() == std::vector<Text>{title});

    auto* view = Find<ResultTableView>(*window, "超级列表框__主");
    QCOMPARE(view->columnWidth(2), 260);  // the design width, wider than what is left
    window->resize(window->size() + QSize(300, 0));
    QTRY_COMPARE(window->centralWidget()->width(), 843);
    QTRY_COMPARE(view->columnWidth(0) + view->columnWidth(1) + view->columnWidth(2),
                 view->viewport()->width());
    QCOMPARE(view->columnWidth(0), 50);
    // Link and title share the extra width.
    QVERIFY(view->columnWidth(1) > 300);
    QVERIFY(view->columnWidth(2) > 260);
    QVERIFY(std::abs((view->columnWidth(1) - 300) - (view->columnWidth(2) - 260)) <= 1);
    QTRY_VERIFY(!view->horizontalScrollBar()->isVisible());
    // A link column sized by hand keeps its width, and leaves its room to the title.
    view->setColumnWidth(1, 200);
    QCOMPARE(view->columnWidth(2), view->viewport()->width() - 250);
  }

  // The design size is the least the window gets: no specified control is ever cut off.
  void windowIsNeverSmallerThanItsDesign() {
    auto window = OpenWindow();
    QVERIFY(window);
    window->resize(400, 250);
    QTest::qWait(50);
    QVERIFY2(window->centralWidget()->width() >= 543 && window->centralWidget()->height() >= 368,
             qPrintable(QString("%1x%2").arg(window->centralWidget()->width())
                            .arg(window->centralWidget()->height())));
    for (const char* name : {"按钮_开始3", "超级链接框5", "按钮_目录"}) {
      QWidget* control = window->centralWidget()->findChild<QWidget*>(QString::fromUtf8(name));
      QVERIFY2(control != nullptr, name);
      QVERIFY2(window->centralWidget()->rect().contains(control->geometry()), name);
    }
  }

  // The address box has the focus at start-up, and Enter in it runs 开始.
  void addressBoxHasFocusAndEnterStarts() {
    TestHttpServer server;
    Gate gate;
    gate.Open();
    ServeGatedSite(server, 1, gate);
    auto window = OpenWindow();
    QVERIFY(window);
    auto* address = Find<QLineEdit>(*window, "编辑框_网址");
    QCOMPARE(window->focusWidget(), address);
    QTRY_COMPARE(QApplication::focusWidget(), address);
    QTest::keyClicks(address, QString("127.0.0.1:%1").arg(server.port()));
    QTest::keyClick(address, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(ModelOf(*window)->rowCount(), 2, 10000);
    QCOMPARE(Column(*window, 2).contains(U("Home page")), true);
  }

  // Without a display the program says how to use the headless mode instead of aborting.
  void startsWithoutDisplayExplains() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(name);
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QString::fromUtf8(TOVREN_PROGRAM), {});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString error = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(error.contains("--crawl ADDRESS") && error.contains("--help"), qPrintable(error));
    QCOMPARE(error.count('\n'), 1);
  }
};

}  // namespace tovren

QTEST_MAIN(tovren::MainWindowTest)
#include "main_window_test.moc"
