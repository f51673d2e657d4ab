// WindowSettings: the window's choices kept between sessions with QSettings (an INI file of
// organisation "Tovren", application "Tovren Sitemap": on Linux
// ~/.config/Tovren/Tovren Sitemap.ini, or where QSettings::setPath points the user scope):
// whether robots.txt is obeyed, whether noindex pages are left out, whether the crawl runs in
// the complete mode, the page and depth limits, the request gap and the connections, the chosen output folder
// and the last addresses typed. Each read and write goes to QSettings at once, so a window
// made after another was destroyed finds its choices. Window thread only.
#pragma once

#include <QStringList>

#include <filesystem>

namespace tovren {

class WindowSettings {
 public:
  // How many addresses the address box remembers.
  static constexpr int kRecentAddresses = 10;

  bool ObeyRobots() const;
  void SetObeyRobots(bool obey);
  bool LeaveOutNoindex() const;
  void SetLeaveOutNoindex(bool leave_out);
  bool CompleteMode() const;
  // 保存抓取记录: each site's crawls are kept in its crawl store.
  bool KeepCrawlStore() const;
  void SetKeepCrawlStore(bool keep);
  void SetCompleteMode(bool complete);

  // The page limit and the depth limit of a crawl (0: none, the default) and the least time
  // between two requests' starts in milliseconds (default 0). A value kept out of range
  // (edited by hand) reads as the default.
  int MaxPages() const;
  void SetMaxPages(int pages);
  int MaxDepth() const;
  void SetMaxDepth(int depth);
  int RequestGapMs() const;
  void SetRequestGapMs(int ms);
  // The pages in flight and connections open at once, 1-16 (default 4); a value kept out of
  // range reads as the default.
  int Connections() const;
  void SetConnections(int connections);

  // The folder picked with 输出文件夹…; empty when none was picked (the default applies).
  std::filesystem::path OutputFolder() const;
  void SetOutputFolder(const std::filesystem::path& folder);

  // The remembered addresses, newest first, at most kRecentAddresses.
  QStringList RecentAddresses() const;
  // Puts `address` (trimmed; ignored when empty) first, dropping an older equal entry and
  // the oldest beyond kRecentAddresses. Returns the new list.
  QStringList RememberAddress(const QString& address);
};

}  // namespace tovren
