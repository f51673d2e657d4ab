/*
 * Turns crawl states, fetch facts and write reports into the Chinese texts the window shows in its
 * title and message boxes. CrawlTitle passes each phase's words through NoteTitle, so every title
 * but the idle one carries the program name as a prefix. WriteFailureMessage formats each failure
 * with PathText and WriteFailureReason, and caps how many files it names. Each function only
 * formats its arguments; the only shared state is the constants in the anonymous namespace.
 */
#include "window/report_texts.h"

#include <QDir>

#include <cerrno>
#include <cstring>

#include "crawler/page_verdict.h"

namespace tovren {

namespace {

const QString kProgram = QStringLiteral("Tovren Sitemap");
// A message box stays readable with this many failed files named; the rest are counted.
constexpr size_t kFailuresNamed = 5;

// fromStdString reads the narrow path string as UTF-8, and toNativeSeparators turns '/' into the
// platform's separator, for example '\' on Windows.
QString PathText(const std::filesystem::path& path) {
  return QDir::toNativeSeparators(QString::fromStdString(path.string()));
}

}  // namespace

QString CrawlTitle(CrawlPhase phase, int rows) {
  // Built up front for every phase, though kNone and kUnreadable do not use it.
  const QString pages = QStringLiteral(" (%1 页)").arg(rows);
  switch (phase) {
    case CrawlPhase::kNone: return kProgram;
    case CrawlPhase::kReading: return NoteTitle(QStringLiteral("正在读取") + pages);
    case CrawlPhase::kFinished: return NoteTitle(QStringLiteral("读取完成") + pages);
    case CrawlPhase::kStopped: return NoteTitle(QStringLiteral("已停止") + pages);
    case CrawlPhase::kUnreadable: return NoteTitle(QStringLiteral("无法读取"));
  }
  // Reached only when `phase` holds a value outside the enumerators, for example one cast from an
  // int; the bare program name is the fallback.
  return kProgram;
}

QString NoteTitle(const QString& note) { return kProgram + QStringLiteral(" - ") + note; }

QString UnreadableReason(const FetchFacts& facts, bool body_empty) {
  switch (HomePageFaultOf(facts, body_empty)) {
    case HomePageFault::kNone: return {};
    case HomePageFault::kRedirectOffSite: return QStringLiteral("跳转到了站外");
    case HomePageFault::kCutShort: return QStringLiteral("内容不完整");
    case HomePageFault::kNoResponse: {
      // libcurl's words for the common ways a request gets no answer.
      const QString error = QString::fromStdString(facts.error).toLower();
      if (error.contains(QStringLiteral("refused")) ||
          error.contains(QStringLiteral("couldn't connect")) ||
          error.contains(QStringLiteral("failed to connect"))) {
        return QStringLiteral("连接被拒绝");
      }
      if (error.contains(QStringLiteral("resolve"))) return QStringLiteral("找不到该网站");
      return QStringLiteral("没有应答");
    }
    // A 503 status gives "服务器返回 503".
    case HomePageFault::kHttpStatus: return QStringLiteral("服务器返回 %1").arg(facts.status);
    case HomePageFault::kEmptyBody: return QStringLiteral("页面是空的");
  }
  return {};
}

QString WriteNote(const WriteReport& report) {
  if (report.written.empty()) {
    // Nothing written and nothing failed means the list was empty. Nothing written with failures
    // gives "", because the failures are reported separately.
    return report.failed.empty() ? QStringLiteral("列表为空，未生成文件") : QString();
  }
  const QString first = QString::fromStdString(report.written.front().filename().string());
  if (report.written.size() == 1) return QStringLiteral("已生成 %1").arg(first);
  // Three files whose first is sitemap.xml give "已生成 sitemap.xml 等 3 个文件".
  return QStringLiteral("已生成 %1 等 %2 个文件").arg(first).arg(report.written.size());
}

QString WriteFailureReason(const std::string& reason) {
  // The reasons come as the C library words them for an errno value (strerror, in the
  // process's own language): the common ones are told in plain Chinese, the system's own
  // text follows as it is.
  struct Known {
    int code;
    const char* chinese;
  };
  static const Known kKnown[] = {
      {EACCES, "没有写入权限"},  {EPERM, "没有写入权限"},   {ENOSPC, "磁盘已满"},
      {EDQUOT, "磁盘已满"},      {EROFS, "只读文件系统"},   {ENOTDIR, "路径中有同名文件"},
      {EISDIR, "目标是一个文件夹"}, {ENAMETOOLONG, "文件名太长"}, {EEXIST, "路径中有同名文件"},
  };
  // strerror words its text in the locale's encoding, hence fromLocal8Bit rather than UTF-8.
  const QString system = QString::fromLocal8Bit(reason);
  for (const Known& known : kKnown) {
    // Matches by exact text against this process's own strerror, so a reason worded in another
    // locale falls through to the raw text. Several codes share one Chinese phrase, for example
    // EACCES and EPERM.
    if (reason == std::strerror(known.code)) {
      return QString::fromUtf8(known.chinese) + QStringLiteral("（") + system + QStringLiteral("）");
    }
  }
  return system;
}

QString WriteFailureMessage(const WriteReport& report) {
  QStringList lines;
  for (size_t i = 0; i < report.failed.size() && i < kFailuresNamed; ++i) {
    const WriteFailure& failure = report.failed[i];
    lines << QStringLiteral("无法写入 %1：%2")
                 .arg(PathText(failure.file), WriteFailureReason(failure.reason));
  }
  if (report.failed.size() > kFailuresNamed) {
    // With 8 failures, 5 are named and this line counts the other 3.
    lines << QStringLiteral("另有 %1 个文件未能写入").arg(report.failed.size() - kFailuresNamed);
  }
  // An empty failure list gives "".
  return lines.join(QLatin1Char('\n'));
}

QString UnreadableMessage(const QString& address) {
  return QStringLiteral("无法读取 ") + address;
}

QString CannotOpenMessage(const QString& what) { return QStringLiteral("无法打开 ") + what; }

}  // namespace tovren
