/*
 * Keeps the window's choices in one INI file in the user's scope, opening a fresh QSettings for
 * every read and write so that nothing is cached in the object. Setters store values as given, and
 * getters check them on the way out. A missing, non-numeric or out-of-range number reads as its
 * default. The recent-address list loses empty entries and is cut to kRecentAddresses on every
 * read, and RememberAddress starts from that read before writing the list back.
 */
#include "window/window_settings.h"

#include <QSettings>
#include <QString>

#include "fetch/transfer_loop.h"

namespace tovren {

namespace {

constexpr const char* kRobotsKey = "crawl/obeyRobots";
constexpr const char* kNoindexKey = "crawl/leaveOutNoindex";
constexpr const char* kCompleteKey = "crawl/completeMode";
constexpr const char* kStoreKey = "crawl/keepStore";
constexpr const char* kMaxPagesKey = "crawl/maxPages";
constexpr const char* kMaxDepthKey = "crawl/maxDepth";
constexpr const char* kRequestGapKey = "crawl/requestGapMs";
constexpr const char* kConnectionsKey = "crawl/connections";
constexpr const char* kFolderKey = "output/folder";
constexpr const char* kAddressesKey = "addresses/recent";

// Each caller gets its own QSettings with the same organisation and application names, so a value
// written by one call is what the next call reads.
QSettings Store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovren"),
                   QStringLiteral("Tovren Sitemap"));
}

// A count kept under `key`; 0 when there is none or it is no number from 0 up.
int CountAt(const char* key) {
  bool ok = false;
  // toInt clears ok for a value that is no number, so a stored "abc" gives 0 through ok, and a
  // stored -3 gives 0 through the sign test.
  const int value = Store().value(key, 0).toInt(&ok);
  return ok && value >= 0 ? value : 0;
}

}  // namespace

bool WindowSettings::ObeyRobots() const { return Store().value(kRobotsKey, false).toBool(); }

void WindowSettings::SetObeyRobots(bool obey) { Store().setValue(kRobotsKey, obey); }

bool WindowSettings::LeaveOutNoindex() const {
  return Store().value(kNoindexKey, false).toBool();
}

void WindowSettings::SetLeaveOutNoindex(bool leave_out) {
  Store().setValue(kNoindexKey, leave_out);
}

bool WindowSettings::CompleteMode() const { return Store().value(kCompleteKey, false).toBool(); }

void WindowSettings::SetCompleteMode(bool complete) { Store().setValue(kCompleteKey, complete); }
int WindowSettings::MaxPages() const { return CountAt(kMaxPagesKey); }
void WindowSettings::SetMaxPages(int pages) { Store().setValue(kMaxPagesKey, pages); }
int WindowSettings::MaxDepth() const { return CountAt(kMaxDepthKey); }
void WindowSettings::SetMaxDepth(int depth) { Store().setValue(kMaxDepthKey, depth); }
int WindowSettings::RequestGapMs() const { return CountAt(kRequestGapKey); }
void WindowSettings::SetRequestGapMs(int ms) { Store().setValue(kRequestGapKey, ms); }
int WindowSettings::Connections() const {
  bool ok = false;
  const int value = Store().value(kConnectionsKey, kDefaultConnections).toInt(&ok);
  // A value outside kMinConnections..kMaxConnections, or one that cannot be read, falls back to
  // kDefaultConnections rather than being clamped to the nearer limit.
  return ok && value >= kMinConnections && value <= kMaxConnections ? value
                                                                    : kDefaultConnections;
}
void WindowSettings::SetConnections(int connections) {
  Store().setValue(kConnectionsKey, connections);
}

bool WindowSettings::KeepCrawlStore() const { return Store().value(kStoreKey, false).toBool(); }

void WindowSettings::SetKeepCrawlStore(bool keep) { Store().setValue(kStoreKey, keep); }

std::filesystem::path WindowSettings::OutputFolder() const {
  const QString folder = Store().value(kFolderKey).toString();
  return folder.isEmpty() ? std::filesystem::path() : std::filesystem::path(folder.toStdString());
}

void WindowSettings::SetOutputFolder(const std::filesystem::path& folder) {
  Store().setValue(kFolderKey, QString::fromStdString(folder.string()));
}

QStringList WindowSettings::RecentAddresses() const {
  QStringList addresses = Store().value(kAddressesKey).toStringList();
  // Empty entries are dropped before the cut, so a stored list of twelve with one blank still
  // yields ten addresses.
  addresses.removeAll(QString());
  while (addresses.size() > kRecentAddresses) addresses.removeLast();
  return addresses;
}

QStringList WindowSettings::RememberAddress(const QString& address) {
  QStringList addresses = RecentAddresses();
  const QString typed = address.trimmed();
  // A blank or all-space entry changes nothing and is not written.
  if (typed.isEmpty()) return addresses;
  addresses.removeAll(typed);
  // Removing every equal entry before prepending keeps the list free of duplicates: with [b, a]
  // stored, " a " gives [a, b].
  addresses.prepend(typed);
  while (addresses.size() > kRecentAddresses) addresses.removeLast();
  Store().setValue(kAddressesKey, addresses);
  return addresses;
}

}  // namespace tovren
